#include "platform/simulated/simulated_platform.h"

namespace sim {

win::HANDLE SimulatedPlatform::CreateReplacementFile(const win::WCHAR*) {
  SetLastError(win::ERROR_NOT_SUPPORTED);
  return win::INVALID_HANDLE_VALUE;
}

win::BOOL SimulatedPlatform::CommitReplacementFile(win::HANDLE, const win::WCHAR*) {
  SetLastError(win::ERROR_NOT_SUPPORTED);
  return win::FALSE;
}

}  // namespace sim
