/*
 * Keeps one error code per thread, returned by reference so callers can assign it.
 */
#include "platform/posix/last_error.h"

namespace posix {

win::DWORD& LastError() {
  thread_local win::DWORD code = 0;
  return code;
}

win::DWORD ErrorFromErrno(int) { return win::ERROR_INVALID_FUNCTION; }

}  // namespace posix
