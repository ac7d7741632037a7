// The program on Linux: the real platform, then the process as the program
// defines it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "entry/process_entry.h"
#include "platform/posix/posix_platform.h"

namespace {

// Throwing std::bad_alloc itself takes memory. Where the heap cannot grow at
// all, the library's own emergency pool was never had either, and a throw
// would end the process in std::terminate. A block held from the start is
// given back at the first allocation that fails, so that the exception, the
// unwinding and the failure line can be had.
constexpr std::size_t kReserveSize = 64 * 1024;
void* reserve = nullptr;

void ReleaseReserve() {
  std::free(reserve);
  reserve = nullptr;
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

// No memory to start at all: said without needing any, and the run ends as
// a failed one, before anything is touched.
void SayNoMemoryToStart() {
  static const char kLine[] = "wexlor: not enough memory to start\n";
  const ssize_t ignored = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  (void)ignored;
}

[[noreturn]] void NoMemoryToStart() {
  SayNoMemoryToStart();
  _exit(static_cast<unsigned char>(-3));
}

posix::PosixPlatform* MakePlatform() {
  try {
    static posix::PosixPlatform platform;
    return &platform;
  } catch (const std::bad_alloc&) {
    NoMemoryToStart();
  }
}

}  // namespace

int main(int argc, char** argv) {
  reserve = std::malloc(kReserveSize);
  if (reserve == nullptr) NoMemoryToStart();
  std::set_new_handler(ReleaseReserve);
  posix::PosixPlatform& platform = *MakePlatform();
  bool running = false;
  try {
    std::string error = platform.Initialise(argc, argv);
    if (!error.empty()) {
      std::fprintf(stderr, "wexlor: %s\n", error.c_str());
      return 2;
    }
    running = true;
    ProcessEntry(platform, {.file = "wexlor", .command = "wexlor"});
  } catch (const std::bad_alloc&) {
    // Memory the run could not have: a failed run (-3), never an abort; the
    // terminal is put back and no output is committed.
    if (!running) SayNoMemoryToStart();
    platform.ExitProcess(static_cast<win::UINT>(-3));
  }
}
