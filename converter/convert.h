#pragma once

#include <string_view>

#include "converter/file_channel.h"
#include "support/system.h"

enum class ConversionOutcome {
  Complete,      // input read to its end, every block written
  InputFailed,   // the input could not be opened or read to its end
  OutputFailed,  // the output could not be opened or a write failed
  AlreadyWide,   // the input begins with a UTF-16 mark: nothing was written
  SameFile,      // the output opened is the input itself: nothing was written
};

// Converts InFile into OutFile (FF FE, then UTF-16LE) and, unless quiet,
// prints the report line with the two byte counts. The output takes the
// place of an earlier file of its name only when the conversion is
// complete. An input that is UTF-16 already (FF FE or FE FF in front) is
// not converted and no output is opened; under UTF-8 a signature in front
// of the input is its own mark and is not converted again. Unless quiet, a
// note follows the report when bytes of the input were not valid in the
// code page.
// `checked_output`: what the checks found at OutFile's name, which its open
// must find again (FileChannels::FileOpen). `error` (optional) gets the
// system's code for the failure of the file that failed, 0 when the system
// gave none.
ConversionOutcome ConvertFile(System& system, std::string_view in_file, std::string_view out_file,
                              bool quiet, const CheckedName* checked_output = nullptr,
                              win::DWORD* error = nullptr);

// The report line: the bytes read through channel 1 and written through
// channel 2, -1 for a channel that is not open or neither a disk file nor
// a pipe.
void PrintReport(System& system, const FileChannels& files);
