/*
 * Refuses both steps of replacing a file: each sets the last error to ERROR_NOT_SUPPORTED and
 * returns its failure value.
 */
#include "platform/posix/last_error.h"
#include "platform/posix/posix_platform.h"

namespace posix {

using namespace win;

HANDLE PosixPlatform::CreateReplacementFile(const WCHAR*) {
  LastError() = ERROR_NOT_SUPPORTED;
  return INVALID_HANDLE_VALUE;
}

BOOL PosixPlatform::CommitReplacementFile(HANDLE, const WCHAR*) {
  LastError() = ERROR_NOT_SUPPORTED;
  return FALSE;
}

}  // namespace posix
