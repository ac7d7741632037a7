// The process: start-up facts and the ways it ends.
//
// ExitProcess restores the terminal and ends with the low 8 bits of the
// status.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

// A build with AddressSanitizer checks for leaks where the process really
// ends, since _exit skips the check the sanitizer makes at exit.
#if defined(__SANITIZE_ADDRESS__)
#define WEXLOR_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WEXLOR_LEAK_CHECK 1
#endif
#endif
#ifdef WEXLOR_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/encoding/code_page.h"
#include "platform/posix/base/ending_signals.h"
#include "platform/posix/console/console_signals.h"
#include "platform/posix/console/terminal.h"
#include "platform/posix/console/terminal_modes.h"
#include "platform/posix/files/files.h"
#include "platform/posix/files/path_walk.h"
#include "platform/posix/files/replacement_files.h"
#include "platform/posix/keyboard/keyboard.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/process/rebuild_command_line.h"

namespace posix {

using namespace win;

PosixPlatform::PosixPlatform()
    : terminal_(std::make_unique<Terminal>(tty_)),
      keyboard_(std::make_unique<Keyboard>(tty_)),
      files_(std::make_unique<Files>(tty_)),
      replacements_(std::make_unique<ReplacementFiles>()) {
  for (int fd = 0; fd < 3; ++fd) standard_open_[fd] = fcntl(fd, F_GETFD) != -1;
  // Before the process opens anything of its own: /dev/fd/N reaches only
  // these.
  NoteCallerDescriptors();
}

PosixPlatform::~PosixPlatform() = default;

std::string PosixPlatform::Initialise(int argc, char** argv) {
  // From the first moment on, no signal ends the process without putting
  // the terminal back and removing an unfinished output.
  GuardTerminalSettings();
  std::string error;
  code_page_ = encoding::CodePage::ForProcess(&error);
  if (code_page_ == nullptr) return error;
  command_line_ = RebuildCommandLine(argc, argv);
  return {};
}

BOOL PosixPlatform::GetVersionExA(OSVERSIONINFOA* info) {
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) return FALSE;
  info->dwMajorVersion = 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 0;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = '\0';
  return TRUE;
}

int PosixPlatform::MessageBoxA(HANDLE, const CHAR* text, const CHAR*, UINT) {
  std::fprintf(stderr, "%s\n", text != nullptr ? text : "");
  return IDOK;
}

const WCHAR* PosixPlatform::GetCommandLineW() { return command_line_.c_str(); }

ULONGLONG PosixPlatform::GetTickCount64() {
  // The monotonic clock: a change of the wall clock does not move it.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u +
         static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

void PosixPlatform::ExitProcess(UINT status) {
  Modes().RestoreAll();
  RunEndCleanups();
#ifdef WEXLOR_LEAK_CHECK
  // The leak check stops the process's threads through /proc; where /proc
  // is hidden it could only fail.
  if (access("/proc/self/task", R_OK) == 0) __lsan_do_leak_check();
#endif
  _exit(static_cast<int>(status & 0xFF));
}

}  // namespace posix
