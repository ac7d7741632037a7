#include "platform/simulated/simulated_platform.h"

namespace sim {

win::BOOL SimulatedPlatform::PeekConsoleInputW(win::HANDLE, win::INPUT_RECORD*, win::DWORD, win::DWORD*) {
  return 0;
}

win::BOOL SimulatedPlatform::ReadConsoleInputW(win::HANDLE, win::INPUT_RECORD*, win::DWORD, win::DWORD*) {
  return 0;
}

void SimulatedPlatform::Sleep(win::DWORD) {}

}  // namespace sim
