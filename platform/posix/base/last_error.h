// The thread's last error, as GetLastError reports it, shared by the parts
// of the posix platform.
#pragma once

#include <cerrno>

#include "platform/platform.h"

namespace posix {

// Defined here, so that every call reaches it without a call of its own:
// the file calls of a conversion set and read it several times a block.
inline thread_local win::DWORD last_error_code = 0;
inline win::DWORD& LastError() { return last_error_code; }
// The Windows error code that matches an errno value.
win::DWORD ErrorFromErrno(int error);
inline void SetErrorFromErrno() { LastError() = ErrorFromErrno(errno); }

}  // namespace posix
