#include "platform/simulated/simulated_platform.h"

#include "platform/posix/code_page.h"

namespace sim {

SimulatedPlatform::SimulatedPlatform(int width, int height, const char*, win::WORD attribute)
    : width_(width), height_(height), cells_(static_cast<size_t>(width * height), win::CHAR_INFO{u' ', attribute}) {}

SimulatedPlatform::~SimulatedPlatform() = default;

win::BOOL SimulatedPlatform::GetVersionExA(win::OSVERSIONINFOA*) {
  return 0;
}

int SimulatedPlatform::MessageBoxA(win::HANDLE, const win::CHAR*, const win::CHAR*, win::UINT) {
  return 0;
}

const win::WCHAR* SimulatedPlatform::GetCommandLineW() {
  return command_line.c_str();
}

win::BOOL SimulatedPlatform::MessageBeep(win::UINT) {
  return 0;
}

void SimulatedPlatform::ExitProcess(win::UINT status) {
  exit_status = status;
  throw ProcessExit{status};
}

}  // namespace sim
