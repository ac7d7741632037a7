#include "platform/simulated/simulated_platform.h"

namespace sim {

win::HANDLE SimulatedPlatform::CreateFileW(const win::WCHAR*, win::DWORD, win::DWORD, win::SECURITY_ATTRIBUTES*, win::DWORD, win::DWORD, win::HANDLE) {
  return win::INVALID_HANDLE_VALUE;
}

win::DWORD SimulatedPlatform::GetFileType(win::HANDLE) {
  return 0;
}

win::DWORD SimulatedPlatform::SetFilePointer(win::HANDLE, win::LONG, win::LONG*, win::DWORD) {
  return 0;
}

win::BOOL SimulatedPlatform::ReadFile(win::HANDLE, void*, win::DWORD, win::DWORD*, void*) {
  return 0;
}

win::BOOL SimulatedPlatform::WriteFile(win::HANDLE, const void*, win::DWORD, win::DWORD*, void*) {
  return 0;
}

win::BOOL SimulatedPlatform::SetEndOfFile(win::HANDLE) {
  return 0;
}

win::BOOL SimulatedPlatform::GetFileInformationByHandle(win::HANDLE, win::BY_HANDLE_FILE_INFORMATION*) {
  return 0;
}

win::BOOL SimulatedPlatform::CloseHandle(win::HANDLE) {
  return 0;
}

win::UINT SimulatedPlatform::SetErrorMode(win::UINT) {
  return 0;
}

void SimulatedPlatform::SetLastError(win::DWORD) {}

win::DWORD SimulatedPlatform::GetLastError() {
  return 0;
}

win::HANDLE SimulatedPlatform::FindFirstFileW(const win::WCHAR*, win::WIN32_FIND_DATAW*) {
  return win::INVALID_HANDLE_VALUE;
}

win::BOOL SimulatedPlatform::FindClose(win::HANDLE) {
  return 0;
}

win::BOOL SimulatedPlatform::DeleteFileA(const win::CHAR*) {
  return 0;
}

}  // namespace sim
