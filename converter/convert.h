#pragma once

#include <string_view>

#include "support/system.h"

enum class ConversionOutcome {
  Complete,      // input read to its end, every block written
  InputFailed,   // the input could not be opened or read to its end
  OutputFailed,  // the output could not be opened or a write failed
};

// Converts InFile into OutFile (FF FE, then UTF-16LE) and, unless quiet,
// prints the report line with the two byte counts.
ConversionOutcome ConvertFile(System& system, std::string_view in_file, std::string_view out_file,
                              bool quiet);
