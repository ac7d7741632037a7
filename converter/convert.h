#pragma once

#include <string_view>

#include "converter/file_channel.h"
#include "support/system.h"

enum class ConversionOutcome {
  Complete,      // input read to its end, every block written
  InputFailed,   // the input could not be opened or read to its end
  OutputFailed,  // the output could not be opened or a write failed
};

// Converts InFile into OutFile (FF FE, then UTF-16LE) and, unless quiet,
// prints the report line with the two byte counts. The output takes the
// place of an earlier file of its name only when the conversion is
// complete.
ConversionOutcome ConvertFile(System& system, std::string_view in_file, std::string_view out_file,
                              bool quiet);

// The report line: the bytes read through channel 1 and written through
// channel 2, -1 for a channel that is not open or not a disk file.
void PrintReport(System& system, const FileChannels& files);
