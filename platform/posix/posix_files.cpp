/*
 * Opening and searching yield INVALID_HANDLE_VALUE, and the calls on a handle report failure or an
 * unknown type, leaving output arguments and the last error as they were. State lives only in the
 * error mode, kept per platform object, and in the last error, which SetLastError and GetLastError
 * both reach through LastError().
 */
#include "platform/posix/files.h"
#include "platform/posix/last_error.h"
#include "platform/posix/posix_platform.h"

namespace posix {

using namespace win;

HANDLE PosixPlatform::CreateFileW(const WCHAR*, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD,
                                  HANDLE) {
  return INVALID_HANDLE_VALUE;
}
DWORD PosixPlatform::GetFileType(HANDLE) { return FILE_TYPE_UNKNOWN; }
DWORD PosixPlatform::SetFilePointer(HANDLE, LONG, LONG*, DWORD) {
  return INVALID_SET_FILE_POINTER;
}
BOOL PosixPlatform::ReadFile(HANDLE, void*, DWORD, DWORD*, void*) { return FALSE; }
BOOL PosixPlatform::WriteFile(HANDLE, const void*, DWORD, DWORD*, void*) { return FALSE; }
BOOL PosixPlatform::SetEndOfFile(HANDLE) { return FALSE; }
BOOL PosixPlatform::GetFileInformationByHandle(HANDLE, BY_HANDLE_FILE_INFORMATION*) {
  return FALSE;
}
BOOL PosixPlatform::CloseHandle(HANDLE) { return FALSE; }
// Hands back the old mode so that a caller can restore it: from the initial 0, SetErrorMode(1)
// returns 0, and SetErrorMode(0) after it returns 1.
UINT PosixPlatform::SetErrorMode(UINT mode) {
  UINT previous = error_mode_;
  error_mode_ = mode;
  return previous;
}
void PosixPlatform::SetLastError(DWORD code) { LastError() = code; }
DWORD PosixPlatform::GetLastError() { return LastError(); }
HANDLE PosixPlatform::FindFirstFileW(const WCHAR*, WIN32_FIND_DATAW*) {
  return INVALID_HANDLE_VALUE;
}
BOOL PosixPlatform::FindClose(HANDLE) { return FALSE; }
BOOL PosixPlatform::DeleteFileA(const CHAR*) { return FALSE; }

}  // namespace posix
