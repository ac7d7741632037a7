// The program passes the interface's constants and records to the system
// unchanged, so on Windows each must be the system's own number or size.
// This file holds no code: it stops the build when one differs.
//
// The system's header defines these names as macros, so each value of the
// interface is first kept under a name of its own, before that header.
// Not here: the invalid handle, a pointer on the system's side that turns
// into the interface's -1 when converted, and two values that the system's
// header does not name.
#include <type_traits>

#include "platform/platform.h"

// clang-format off
#define WEXLOR_SHARED_VALUES(X)                                                             \
  X(TRUE) X(FALSE) X(STD_INPUT_HANDLE) X(STD_OUTPUT_HANDLE) X(STD_ERROR_HANDLE)             \
  X(GENERIC_READ) X(GENERIC_WRITE) X(FILE_SHARE_READ) X(FILE_SHARE_WRITE)                   \
  X(OPEN_EXISTING) X(OPEN_ALWAYS) X(FILE_ATTRIBUTE_READONLY) X(FILE_ATTRIBUTE_DIRECTORY)    \
  X(FILE_ATTRIBUTE_NORMAL) X(FILE_TYPE_UNKNOWN) X(FILE_TYPE_DISK) X(FILE_TYPE_CHAR)         \
  X(FILE_TYPE_PIPE) X(FILE_BEGIN) X(INVALID_SET_FILE_POINTER) X(SEM_FAILCRITICALERRORS)     \
  X(SEM_NOOPENFILEERRORBOX) X(ERROR_SUCCESS) X(ERROR_INVALID_FUNCTION)                      \
  X(ERROR_FILE_NOT_FOUND) X(ERROR_PATH_NOT_FOUND) X(ERROR_TOO_MANY_OPEN_FILES)              \
  X(ERROR_ACCESS_DENIED) X(ERROR_INVALID_HANDLE) X(ERROR_ARENA_TRASHED)                     \
  X(ERROR_NOT_ENOUGH_MEMORY) X(ERROR_INVALID_BLOCK) X(ERROR_BAD_ENVIRONMENT)                \
  X(ERROR_WRITE_PROTECT) X(ERROR_NOT_READY) X(ERROR_SEEK) X(ERROR_WRITE_FAULT)              \
  X(ERROR_READ_FAULT) X(ERROR_SHARING_VIOLATION) X(ERROR_HANDLE_EOF) X(ERROR_NOT_SUPPORTED) \
  X(ERROR_FILE_EXISTS) X(ERROR_INVALID_PARAMETER) X(ERROR_BROKEN_PIPE) X(ERROR_DISK_FULL)   \
  X(ERROR_INSUFFICIENT_BUFFER)                                                              \
  X(ERROR_INVALID_NAME) X(ERROR_NEGATIVE_SEEK) X(ERROR_SEEK_ON_DEVICE)                      \
  X(ERROR_DIR_NOT_EMPTY) X(ERROR_ALREADY_EXISTS) X(ERROR_NO_DATA) X(ERROR_PIPE_NOT_CONNECTED) \
  X(ERROR_FILENAME_EXCED_RANGE)                                                             \
  X(ERROR_NO_UNICODE_TRANSLATION) X(ERROR_DIRECTORY) X(ERROR_TOO_MANY_LINKS)                \
  X(ERROR_CANT_RESOLVE_FILENAME) X(ENABLE_PROCESSED_OUTPUT) X(ENABLE_WRAP_AT_EOL_OUTPUT)    \
  X(CTRL_C_EVENT) X(CTRL_BREAK_EVENT) X(CTRL_CLOSE_EVENT) X(CTRL_LOGOFF_EVENT)              \
  X(CTRL_SHUTDOWN_EVENT) X(KEY_EVENT) X(MOUSE_EVENT) X(WINDOW_BUFFER_SIZE_EVENT)            \
  X(MENU_EVENT) X(FOCUS_EVENT) X(RIGHT_ALT_PRESSED) X(LEFT_ALT_PRESSED)                     \
  X(RIGHT_CTRL_PRESSED) X(LEFT_CTRL_PRESSED) X(SHIFT_PRESSED) X(CAPSLOCK_ON)                \
  X(ENHANCED_KEY) X(CP_ACP) X(CP_UTF8) X(MB_PRECOMPOSED) X(MB_ERR_INVALID_CHARS) X(WC_NO_BEST_FIT_CHARS) \
  X(VER_PLATFORM_WIN32s) X(VER_PLATFORM_WIN32_WINDOWS) X(VER_PLATFORM_WIN32_NT) X(MB_OK)    \
  X(MB_TASKMODAL) X(MB_SETFOREGROUND) X(IDOK) X(MAX_PATH)
// clang-format on

#define WEXLOR_KEEP(name) constexpr auto kept_##name = win::name;
namespace {
WEXLOR_SHARED_VALUES(WEXLOR_KEEP)
}  // namespace
#undef WEXLOR_KEEP

#ifndef NOMINMAX  // the C++ library may have asked for it already
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#define WEXLOR_SAME(name)                                                                     \
  static_assert(kept_##name == static_cast<std::remove_const_t<decltype(kept_##name)>>(name), \
                #name);
WEXLOR_SHARED_VALUES(WEXLOR_SAME)
#undef WEXLOR_SAME

// The program tells the system the size of its version record, and numbers
// cross between the two sides one to one.
static_assert(sizeof(win::OSVERSIONINFOA) == sizeof(::OSVERSIONINFOA));
static_assert(sizeof(win::HANDLE) == sizeof(::HANDLE));
static_assert(sizeof(win::DWORD) == sizeof(::DWORD));
static_assert(sizeof(win::LONG) == sizeof(::LONG));
static_assert(sizeof(win::BOOL) == sizeof(::BOOL));
