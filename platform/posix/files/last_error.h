// The thread's last error, as GetLastError reports it, shared by the parts
// of the posix platform.
#pragma once

#include <cerrno>

#include "platform/platform.h"

namespace posix {

win::DWORD& LastError();
// The Windows error code that matches an errno value.
win::DWORD ErrorFromErrno(int error);
inline void SetErrorFromErrno() { LastError() = ErrorFromErrno(errno); }

}  // namespace posix
