/*
 * Stands in for the system's process-level calls, answering from fields of the object and
 * recording what the program did. Failures are planned in advance: FailCall stores a fault under a
 * function's name, and a call that supports this asks Injected first, which spends the fault and
 * sets last_error_. Message boxes, beeps and the exit status are kept in fields, where they can be
 * read after the run.
 */
#include "platform/simulated/simulated_platform.h"

#include "platform/encoding/code_page.h"
#include "platform/encoding/utf8.h"

namespace sim {

// The window's edges are inclusive, hence the minus one: 80 by 25 cells give a right edge of 79
// and a bottom edge of 24.
SimulatedPlatform::SimulatedPlatform(int width, int height, const char* code_page,
                                     win::WORD attribute)
    : attributes(attribute),
      window{0, 0, static_cast<win::SHORT>(width - 1), static_cast<win::SHORT>(height - 1)},
      width_(width),
      height_(height),
      cells_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
             win::CHAR_INFO{u' ', attribute}) {
  std::string error;
  code_page_ = encoding::CodePage::Open(code_page, &error);
}

SimulatedPlatform::~SimulatedPlatform() = default;

void SimulatedPlatform::FailCall(const std::string& function, win::DWORD error, int skip,
                                 int times) {
  // Arming a function again replaces its earlier fault, counters included.
  faults_[function] = Fault{error, skip, times};
}

// Skips are used up before failures. With skip 2 and times 1, two calls pass, the third fails and
// the fourth passes again. A negative times is never counted down, so the call keeps failing.
bool SimulatedPlatform::Injected(const std::string& function) {
  auto found = faults_.find(function);
  if (found == faults_.end()) return false;
  Fault& fault = found->second;
  if (fault.skip > 0) {
    --fault.skip;
    return false;
  }
  if (fault.times == 0) return false;
  if (fault.times > 0) --fault.times;
  last_error_ = fault.error;
  return true;
}

bool SimulatedPlatform::IsScreen(win::HANDLE handle) const {
  return (handle == kStdOutput && stdout_is_console) || (handle == kStdError && stderr_is_console);
}

std::string SimulatedPlatform::Utf8Name(const win::WCHAR* name) const {
  return name == nullptr ? std::string() : unicode::Utf16ToUtf8(name);
}

win::BOOL SimulatedPlatform::GetVersionExA(win::OSVERSIONINFOA* info) {
  // The system refuses a record whose size field does not match.
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(win::OSVERSIONINFOA)) {
    // Checked ahead of Injected, so a bad record does not use up a planned failure.
    last_error_ = win::ERROR_INVALID_PARAMETER;
    return win::FALSE;
  }
  if (Injected("GetVersionExA")) return win::FALSE;
  info->dwPlatformId = platform_id;
  if (platform_id == win::VER_PLATFORM_WIN32_NT) {
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 19045;
  } else {
    info->dwMajorVersion = 4;
    info->dwMinorVersion = 10;
    info->dwBuildNumber = 2222;
  }
  info->szCSDVersion[0] = 0;
  return win::TRUE;
}

int SimulatedPlatform::MessageBoxA(win::HANDLE, const win::CHAR* text, const win::CHAR* caption,
                                   win::UINT type) {
  message_boxes.push_back(MessageBoxCall{text != nullptr ? text : "", caption != nullptr, type});
  return win::IDOK;
}

const win::WCHAR* SimulatedPlatform::GetCommandLineW() {
  return command_line.c_str();
}

win::BOOL SimulatedPlatform::MessageBeep(win::UINT) {
  ++beeps;
  transcript.push_back("beep");
  return win::TRUE;
}

void SimulatedPlatform::ExitProcess(win::UINT status) {
  exit_status = status;
  // The real call never returns; throwing keeps that promise to the caller while letting the
  // process that hosts the simulation live on.
  throw ProcessExit{status};
}

}  // namespace sim
