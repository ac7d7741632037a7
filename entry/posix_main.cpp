// The program on Linux: the real platform, then the process as the program
// defines it.
#include <cstdio>
#include <new>

#include "entry/process_entry.h"
#include "platform/posix/posix_platform.h"

int main(int argc, char** argv) {
  static posix::PosixPlatform platform;
  std::string error = platform.Initialise(argc, argv);
  if (!error.empty()) {
    std::fprintf(stderr, "wexlor: %s\n", error.c_str());
    return 2;
  }
  try {
    ProcessEntry(platform, {.file = "wexlor", .command = "wexlor"});
  } catch (const std::bad_alloc&) {
    // Memory the run could not have: a failed run (-3), never an abort; the
    // terminal is put back and no output is committed.
    platform.ExitProcess(static_cast<win::UINT>(-3));
  }
}
