#include "platform/simulated/simulated_platform.h"

namespace sim {

int SimulatedPlatform::MultiByteToWideChar(win::UINT, win::DWORD, const win::CHAR*, int, win::WCHAR*, int) {
  return 0;
}

int SimulatedPlatform::WideCharToMultiByte(win::UINT, win::DWORD, const win::WCHAR*, int, win::CHAR*, int, const win::CHAR*, win::BOOL*) {
  return 0;
}

win::DWORD SimulatedPlatform::CharUpperBuffW(win::WCHAR*, win::DWORD) {
  return 0;
}

int SimulatedPlatform::GetAnsiIncompleteTail(const win::CHAR*, int) {
  return 0;
}

}  // namespace sim
