/*
 * Text calls that convert nothing: both conversions return 0 with their buffers untouched, no tail
 * counts as incomplete, and upper-casing returns the given length, text unchanged.
 */
#include "platform/posix/code_page.h"
#include "platform/posix/posix_platform.h"

namespace posix {

using namespace win;

int PosixPlatform::MultiByteToWideChar(UINT, DWORD, const CHAR*, int, WCHAR*, int) { return 0; }
int PosixPlatform::WideCharToMultiByte(UINT, DWORD, const WCHAR*, int, CHAR*, int, const CHAR*,
                                       BOOL*) {
  return 0;
}
DWORD PosixPlatform::CharUpperBuffW(WCHAR*, DWORD length) { return length; }
int PosixPlatform::GetAnsiIncompleteTail(const CHAR*, int) { return 0; }

}  // namespace posix
