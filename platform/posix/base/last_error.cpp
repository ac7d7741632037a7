#include "platform/posix/base/last_error.h"

namespace posix {

// The caller that knows more refines two of these: a missing folder on the
// way to a name is ERROR_PATH_NOT_FOUND (only the file system call that took
// the name can tell), and EIO is ERROR_WRITE_FAULT for a write.
win::DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return win::ERROR_SUCCESS;
    case ENOENT:
      return win::ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return win::ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:  // a folder opened as a file
      return win::ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return win::ERROR_DISK_FULL;
    case EROFS:
      return win::ERROR_WRITE_PROTECT;
    case ENAMETOOLONG:
      return win::ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return win::ERROR_TOO_MANY_OPEN_FILES;
    case ESPIPE:
      return win::ERROR_SEEK_ON_DEVICE;
    case EBADF:
    case ENOTTY:  // a console call on something that is no terminal
      return win::ERROR_INVALID_HANDLE;
    case EIO:
      return win::ERROR_READ_FAULT;
    case EEXIST:
      return win::ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return win::ERROR_DIR_NOT_EMPTY;
    case ELOOP:
      return win::ERROR_CANT_RESOLVE_FILENAME;
    case ENOMEM:
      return win::ERROR_NOT_ENOUGH_MEMORY;
    case EPIPE:
      return win::ERROR_BROKEN_PIPE;
    case EINVAL:
      return win::ERROR_INVALID_PARAMETER;
    case EBUSY:
    case ETXTBSY:
      return win::ERROR_SHARING_VIOLATION;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return win::ERROR_NOT_READY;
    case EMLINK:
      return win::ERROR_TOO_MANY_LINKS;
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
      return win::ERROR_NOT_SUPPORTED;
    default:
      // Never one of the codes the program takes as a corrupted process
      // (7, 9, 10), and never success.
      return win::ERROR_INVALID_FUNCTION;
  }
}

}  // namespace posix
