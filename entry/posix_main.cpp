// The program on Linux: the real platform, then the process as the program
// defines it.
#include <cstdio>

#include "entry/process_entry.h"
#include "platform/posix/posix_platform.h"

int main(int argc, char** argv) {
  static posix::PosixPlatform platform;
  std::string error = platform.Initialise(argc, argv);
  if (!error.empty()) {
    std::fprintf(stderr, "wexlor: %s\n", error.c_str());
    return 2;
  }
  ProcessEntry(platform, {.file = "wexlor", .command = "wexlor"});
}
