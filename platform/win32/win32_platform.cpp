// Each function hands its call to the system and translates between the
// interface's types and the system's. The interface's constants are the
// system's numbers (win32_values.cpp proves it), so flags, access rights,
// error codes and event types pass through unchanged.
//
// The system's header comes after ours and defines most of the interface's
// constant names as macros, so below it this file names only the system's
// constants, and the system's functions always with "::" (inside a member,
// the bare name would be the member itself).
//
// The types translated are the handles, the key-only INPUT_RECORD and the
// attributes-only find record. Added here:
// - the replacement file: a temporary file wexNNNN.tmp made with CREATE_NEW in
//   the destination's folder, committed with MoveFileExW(MOVEFILE_WRITE_THROUGH,
//   and MOVEFILE_REPLACE_EXISTING only where a file had the name when the
//   replacement was made), deleted when closed uncommitted; a read-only
//   destination is refused; an existing destination that is a link is
//   followed with GetFinalPathNameByHandleW, so the file it names is replaced
//   in its folder, and a link whose target is not there yet is read
//   (FSCTL_GET_REPARSE_POINT) so that its target is made;
// - names whose full path is MAX_PATH or longer reach the system in their
//   "\\?\" form (LongForm), in every file call;
// - a file's text in pieces: the system's MultiByteToWideChar on each
//   piece, with the bytes of a character the piece leaves unfinished (the
//   shared UTF-8 rule of platform/encoding/utf8.h under code page 65001,
//   IsDBCSLeadByteEx under a double-byte one) waiting in front of the next;
//   the system's ANSI code page never has shift states, so nothing else
//   goes on. Shown names are walked by the same rules. The Linux-only mends (terminal modes restored,
//   control codes drawn as glyphs, WEXLOR_CODEPAGE) are not here: the console
//   and the code page are the system's own.
#include "platform/win32/win32_platform.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/encoding/utf8.h"

#ifndef NOMINMAX  // the C++ library may have asked for it already
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace win32 {

namespace {

static_assert(sizeof(wchar_t) == sizeof(win::WCHAR), "wide text is UTF-16 on both sides");

::HANDLE Native(win::HANDLE handle) { return reinterpret_cast<::HANDLE>(handle); }
win::HANDLE Ours(::HANDLE handle) { return reinterpret_cast<win::HANDLE>(handle); }
const wchar_t* Native(const win::WCHAR* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* Native(win::WCHAR* text) { return reinterpret_cast<wchar_t*>(text); }

::COORD Native(win::COORD coord) { return {coord.X, coord.Y}; }
win::COORD Ours(::COORD coord) { return {coord.X, coord.Y}; }
::SMALL_RECT Native(const win::SMALL_RECT& rect) {
  return {rect.Left, rect.Top, rect.Right, rect.Bottom};
}
win::SMALL_RECT Ours(const ::SMALL_RECT& rect) {
  return {rect.Left, rect.Top, rect.Right, rect.Bottom};
}
::CHAR_INFO Native(const win::CHAR_INFO& cell) {
  ::CHAR_INFO native{};
  native.Char.UnicodeChar = static_cast<wchar_t>(cell.UnicodeChar);
  native.Attributes = cell.Attributes;
  return native;
}

// Of a record that is not a key event only the type is kept.
win::INPUT_RECORD Ours(const ::INPUT_RECORD& record) {
  win::INPUT_RECORD ours{};
  ours.EventType = record.EventType;
  if (record.EventType == KEY_EVENT) {
    const ::KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    ours.KeyEvent.bKeyDown = key.bKeyDown;
    ours.KeyEvent.wRepeatCount = key.wRepeatCount;
    ours.KeyEvent.wVirtualKeyCode = key.wVirtualKeyCode;
    ours.KeyEvent.wVirtualScanCode = key.wVirtualScanCode;
    ours.KeyEvent.UnicodeChar = static_cast<win::WCHAR>(key.uChar.UnicodeChar);
    ours.KeyEvent.dwControlKeyState = key.dwControlKeyState;
  }
  return ours;
}

// Room for the system's form of a few records or cells on the stack; the
// program's own calls (one record, a row of at most 255 cells) never need
// more, so they allocate nothing.
template <typename T, std::size_t kSmall>
class Staging {
 public:
  explicit Staging(std::size_t count) {
    if (count > kSmall) large_.resize(count);
  }
  T* data() { return large_.empty() ? small_.data() : large_.data(); }

 private:
  std::array<T, kSmall> small_{};
  std::vector<T> large_;
};

template <typename Call>
win::BOOL TakeRecords(Call call, win::INPUT_RECORD* records, win::DWORD length, win::DWORD* count) {
  Staging<::INPUT_RECORD, 16> native(length);
  DWORD taken = 0;
  const BOOL ok = call(native.data(), length, &taken);
  if (ok) {
    for (DWORD i = 0; i < taken && i < length; ++i) records[i] = Ours(native.data()[i]);
  }
  if (count != nullptr) *count = ok ? taken : 0;
  return ok;
}

// The system calls a control handler with its own calling convention, so
// the program's handler is reached through this one. The program registers
// a single handler; the system's thread reads it without a lock.
std::atomic<win::PHANDLER_ROUTINE> control_handler{nullptr};

BOOL WINAPI ControlTrampoline(DWORD event) {
  const win::PHANDLER_ROUTINE handler = control_handler.load();
  return handler != nullptr ? handler(event) : FALSE;
}

// The folder a temporary file beside `path` goes into. "C:name" lies in the
// current folder of drive C, which "C:." names.
// The file an existing destination finally is, through any links (a
// symbolic link; under Wine, a link of the Linux file system): it is
// replaced in its own folder, and the link stays. The name as given where
// the destination does not exist or cannot be looked at.
// A name as the system's file calls take it whatever its length: one whose
// full path is MAX_PATH or longer is given in its "\\?\" form, made from
// the full path (where "/", "." and ".." are already resolved, as that form
// no longer does). Shorter names are left as they are: in that form "NUL"
// or a trailing dot would name other things.
std::u16string LongForm(const win::WCHAR* name) {
  if (name == nullptr) return {};
  const std::u16string_view given(name);
  if (given.starts_with(u"\\\\?\\") || given.starts_with(u"\\\\.\\")) return std::u16string(given);
  const DWORD needed = ::GetFullPathNameW(Native(name), 0, nullptr, nullptr);
  if (needed == 0 || needed < MAX_PATH) return std::u16string(given);
  std::vector<wchar_t> full(needed + 1);
  const DWORD length = ::GetFullPathNameW(Native(name), static_cast<DWORD>(full.size()),
                                          full.data(), nullptr);
  if (length == 0 || length >= full.size()) return std::u16string(given);
  const std::u16string path(reinterpret_cast<const win::WCHAR*>(full.data()), length);
  // "\\server\share\..." becomes "\\?\UNC\server\share\...".
  if (path.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + path.substr(2);
  return u"\\\\?\\" + path;
}

// The target of the symbolic link `link`, relative ones from the link's
// folder; empty when it is no such link. Read from the link itself, so a
// link whose target does not exist (yet) is seen too. The layout is the
// system's reparse data of a symbolic link: tag, lengths, then the names.
std::u16string LinkTarget(const std::u16string& link) {
  const ::HANDLE file = ::CreateFileW(
      Native(link.c_str()), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::vector<unsigned char> data(16 * 1024);
  DWORD got = 0;
  constexpr DWORD kGetReparsePoint = 0x000900A8;  // FSCTL_GET_REPARSE_POINT
  const BOOL read = ::DeviceIoControl(file, kGetReparsePoint, nullptr, 0, data.data(),
                                      static_cast<DWORD>(data.size()), &got, nullptr);
  ::CloseHandle(file);
  constexpr DWORD kSymbolicLink = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
  constexpr std::size_t kHeader = 20;          // tag, length, reserved, four name fields, flags
  const auto word = [&](std::size_t at) {
    return static_cast<std::size_t>(data[at] | (data[at + 1] << 8));
  };
  DWORD tag = 0;
  if (!read || got < kHeader) return {};
  std::memcpy(&tag, data.data(), sizeof tag);
  if (tag != kSymbolicLink) return {};
  const std::size_t offset = word(8);
  const std::size_t length = word(10);
  DWORD flags = 0;
  std::memcpy(&flags, data.data() + 16, sizeof flags);
  if (kHeader + offset + length > got || length % 2 != 0) return {};
  std::u16string target(length / 2, u'\0');
  std::memcpy(target.data(), data.data() + kHeader + offset, length);
  constexpr DWORD kRelative = 1;  // SYMLINK_FLAG_RELATIVE
  if ((flags & kRelative) != 0) {
    const std::size_t slash = link.find_last_of(u"\\/");
    return (slash == std::u16string::npos ? std::u16string() : link.substr(0, slash + 1)) + target;
  }
  // "\\??\C:\..." is the system's own form of "C:\...".
  if (target.starts_with(u"\\??\\")) target.replace(0, 4, u"\\\\?\\");
  return target;
}

std::u16string FinalName(const win::WCHAR* given) {
  std::u16string destination = LongForm(given);
  // A link whose target is not there yet leads to the file to be made: the
  // target, not a plain file in place of the link.
  for (int links = 0; links < 32; ++links) {
    if (::GetFileAttributesW(Native(destination.c_str())) != INVALID_FILE_ATTRIBUTES) break;
    const std::u16string target = LinkTarget(destination);
    if (target.empty()) break;
    destination = LongForm(target.c_str());
  }
  const ::HANDLE file = ::CreateFileW(Native(destination.c_str()), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return destination;
  std::vector<wchar_t> name(32768);
  const DWORD length = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  ::CloseHandle(file);
  if (length == 0 || length >= name.size()) return destination;
  std::u16string final(reinterpret_cast<const win::WCHAR*>(name.data()), length);
  // "\\?\C:\..." as a plain path, which GetTempFileNameW takes too.
  constexpr std::u16string_view kLong = u"\\\\?\\";
  if (final.size() > 6 && final.compare(0, 4, kLong) == 0 && final[5] == u':' &&
      final.size() - 4 < MAX_PATH) {
    final.erase(0, 4);
  }
  return final;
}

std::u16string FolderOf(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  if (slash != std::u16string_view::npos) return std::u16string(path.substr(0, slash + 1));
  if (path.size() >= 2 && path[1] == u':') return std::u16string(path.substr(0, 2)) + u".";
  return u".";
}

// Removes a temporary file without disturbing the error of the call that
// made it unwanted.
void Discard(const std::u16string& name) {
  const DWORD error = ::GetLastError();
  ::DeleteFileW(Native(name.c_str()));
  ::SetLastError(error);
}

}  // namespace

// Console.

win::HANDLE Win32Platform::GetStdHandle(win::DWORD std_handle) {
  // A process started without the handle has none: null here, the invalid
  // handle in the interface.
  const ::HANDLE handle = ::GetStdHandle(std_handle);
  return Ours(handle == nullptr ? INVALID_HANDLE_VALUE : handle);
}

win::BOOL Win32Platform::GetConsoleMode(win::HANDLE console, win::DWORD* mode) {
  DWORD native = 0;
  const BOOL ok = ::GetConsoleMode(Native(console), &native);
  if (ok && mode != nullptr) *mode = native;
  return ok;
}

win::BOOL Win32Platform::SetConsoleMode(win::HANDLE console, win::DWORD mode) {
  return ::SetConsoleMode(Native(console), mode);
}

win::BOOL Win32Platform::SetConsoleCtrlHandler(win::PHANDLER_ROUTINE routine, win::BOOL add) {
  // Without a routine the call switches the process's own Ctrl+C handling.
  if (routine == nullptr) return ::SetConsoleCtrlHandler(nullptr, add);
  if (add) {
    win::PHANDLER_ROUTINE expected = nullptr;
    if (!control_handler.compare_exchange_strong(expected, routine)) {
      if (expected == routine) return TRUE;
      ::SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    if (!::SetConsoleCtrlHandler(ControlTrampoline, TRUE)) {
      control_handler.store(nullptr);
      return FALSE;
    }
    return TRUE;
  }
  if (control_handler.load() != routine) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const BOOL removed = ::SetConsoleCtrlHandler(ControlTrampoline, FALSE);
  if (removed) control_handler.store(nullptr);
  return removed;
}

win::BOOL Win32Platform::GetConsoleCursorInfo(win::HANDLE output, win::CONSOLE_CURSOR_INFO* info) {
  ::CONSOLE_CURSOR_INFO native{};
  const BOOL ok = ::GetConsoleCursorInfo(Native(output), &native);
  if (ok && info != nullptr) *info = {native.dwSize, native.bVisible};
  return ok;
}

win::BOOL Win32Platform::SetConsoleCursorInfo(win::HANDLE output,
                                              const win::CONSOLE_CURSOR_INFO* info) {
  if (info == nullptr) return ::SetConsoleCursorInfo(Native(output), nullptr);
  const ::CONSOLE_CURSOR_INFO native{info->dwSize, info->bVisible};
  return ::SetConsoleCursorInfo(Native(output), &native);
}

win::BOOL Win32Platform::GetConsoleScreenBufferInfo(win::HANDLE output,
                                                    win::CONSOLE_SCREEN_BUFFER_INFO* info) {
  ::CONSOLE_SCREEN_BUFFER_INFO native{};
  const BOOL ok = ::GetConsoleScreenBufferInfo(Native(output), &native);
  if (ok && info != nullptr) {
    info->dwSize = Ours(native.dwSize);
    info->dwCursorPosition = Ours(native.dwCursorPosition);
    info->wAttributes = native.wAttributes;
    info->srWindow = Ours(native.srWindow);
    info->dwMaximumWindowSize = Ours(native.dwMaximumWindowSize);
  }
  return ok;
}

win::BOOL Win32Platform::WriteConsoleOutputW(win::HANDLE output, const win::CHAR_INFO* buffer,
                                             win::COORD buffer_size, win::COORD buffer_coord,
                                             win::SMALL_RECT* region) {
  const std::size_t cells = buffer != nullptr && buffer_size.X > 0 && buffer_size.Y > 0
                                ? static_cast<std::size_t>(buffer_size.X) * buffer_size.Y
                                : 0;
  Staging<::CHAR_INFO, 256> native(cells);
  for (std::size_t i = 0; i < cells; ++i) native.data()[i] = Native(buffer[i]);
  ::SMALL_RECT rect = region != nullptr ? Native(*region) : ::SMALL_RECT{};
  const BOOL ok = ::WriteConsoleOutputW(Native(output), cells > 0 ? native.data() : nullptr,
                                        Native(buffer_size), Native(buffer_coord),
                                        region != nullptr ? &rect : nullptr);
  if (region != nullptr) *region = Ours(rect);
  return ok;
}

win::BOOL Win32Platform::ScrollConsoleScreenBufferW(win::HANDLE output,
                                                    const win::SMALL_RECT* scroll,
                                                    const win::SMALL_RECT* clip,
                                                    win::COORD destination,
                                                    const win::CHAR_INFO* fill) {
  const ::SMALL_RECT native_scroll = scroll != nullptr ? Native(*scroll) : ::SMALL_RECT{};
  const ::SMALL_RECT native_clip = clip != nullptr ? Native(*clip) : ::SMALL_RECT{};
  const ::CHAR_INFO native_fill = fill != nullptr ? Native(*fill) : ::CHAR_INFO{};
  return ::ScrollConsoleScreenBufferW(Native(output), scroll != nullptr ? &native_scroll : nullptr,
                                      clip != nullptr ? &native_clip : nullptr, Native(destination),
                                      fill != nullptr ? &native_fill : nullptr);
}

win::BOOL Win32Platform::SetConsoleCursorPosition(win::HANDLE output, win::COORD position) {
  return ::SetConsoleCursorPosition(Native(output), Native(position));
}

win::BOOL Win32Platform::PeekConsoleInputW(win::HANDLE input, win::INPUT_RECORD* records,
                                           win::DWORD length, win::DWORD* count) {
  return TakeRecords(
      [&](::INPUT_RECORD* native, DWORD n, DWORD* taken) {
        return ::PeekConsoleInputW(Native(input), native, n, taken);
      },
      records, length, count);
}

win::BOOL Win32Platform::ReadConsoleInputW(win::HANDLE input, win::INPUT_RECORD* records,
                                           win::DWORD length, win::DWORD* count) {
  return TakeRecords(
      [&](::INPUT_RECORD* native, DWORD n, DWORD* taken) {
        return ::ReadConsoleInputW(Native(input), native, n, taken);
      },
      records, length, count);
}

void Win32Platform::Sleep(win::DWORD milliseconds) { ::Sleep(milliseconds); }

win::ULONGLONG Win32Platform::GetTickCount64() { return ::GetTickCount64(); }

// Files.

win::HANDLE Win32Platform::CreateFileW(const win::WCHAR* name, win::DWORD access, win::DWORD share,
                                       win::SECURITY_ATTRIBUTES* security, win::DWORD disposition,
                                       win::DWORD flags, win::HANDLE template_file) {
  ::SECURITY_ATTRIBUTES native{};
  if (security != nullptr) {
    native.nLength = sizeof(native);
    native.lpSecurityDescriptor = security->lpSecurityDescriptor;
    native.bInheritHandle = security->bInheritHandle;
  }
  const std::u16string reached = LongForm(name);
  return Ours(::CreateFileW(Native(reached.c_str()), access, share,
                            security != nullptr ? &native : nullptr, disposition, flags,
                            Native(template_file)));
}

win::DWORD Win32Platform::GetFileType(win::HANDLE file) { return ::GetFileType(Native(file)); }

win::DWORD Win32Platform::SetFilePointer(win::HANDLE file, win::LONG distance,
                                         win::LONG* distance_high, win::DWORD method) {
  LONG high = distance_high != nullptr ? *distance_high : 0;
  const DWORD low =
      ::SetFilePointer(Native(file), distance, distance_high != nullptr ? &high : nullptr, method);
  if (distance_high != nullptr) *distance_high = high;
  return low;
}

win::BOOL Win32Platform::ReadFile(win::HANDLE file, void* buffer, win::DWORD count,
                                  win::DWORD* done, void* overlapped) {
  DWORD moved = 0;
  const BOOL ok =
      ::ReadFile(Native(file), buffer, count, &moved, static_cast<::OVERLAPPED*>(overlapped));
  if (done != nullptr) *done = moved;
  return ok;
}

win::BOOL Win32Platform::WriteFile(win::HANDLE file, const void* buffer, win::DWORD count,
                                   win::DWORD* done, void* overlapped) {
  DWORD moved = 0;
  const BOOL ok =
      ::WriteFile(Native(file), buffer, count, &moved, static_cast<::OVERLAPPED*>(overlapped));
  if (done != nullptr) *done = moved;
  return ok;
}

win::BOOL Win32Platform::SetEndOfFile(win::HANDLE file) { return ::SetEndOfFile(Native(file)); }

win::BOOL Win32Platform::GetFileInformationByHandle(win::HANDLE file,
                                                    win::BY_HANDLE_FILE_INFORMATION* info) {
  ::BY_HANDLE_FILE_INFORMATION native{};
  const BOOL ok = ::GetFileInformationByHandle(Native(file), &native);
  if (ok && info != nullptr) {
    info->dwFileAttributes = native.dwFileAttributes;
    info->dwVolumeSerialNumber = native.dwVolumeSerialNumber;
    info->nFileSizeHigh = native.nFileSizeHigh;
    info->nFileSizeLow = native.nFileSizeLow;
    info->nNumberOfLinks = native.nNumberOfLinks;
    info->nFileIndexHigh = native.nFileIndexHigh;
    info->nFileIndexLow = native.nFileIndexLow;
  }
  return ok;
}

win::BOOL Win32Platform::CloseHandle(win::HANDLE object) {
  const auto replacement = replacements_.find(object);
  if (replacement == replacements_.end()) return ::CloseHandle(Native(object));
  // A replacement closed without being committed was not wanted after all.
  const std::u16string name = replacement->second.temporary;
  replacements_.erase(replacement);
  const BOOL closed = ::CloseHandle(Native(object));
  Discard(name);
  return closed;
}

win::UINT Win32Platform::SetErrorMode(win::UINT mode) { return ::SetErrorMode(mode); }

void Win32Platform::SetLastError(win::DWORD code) { ::SetLastError(code); }

win::DWORD Win32Platform::GetLastError() { return ::GetLastError(); }

win::HANDLE Win32Platform::FindFirstFileW(const win::WCHAR* name, win::WIN32_FIND_DATAW* found) {
  ::WIN32_FIND_DATAW native{};
  const std::u16string reached = LongForm(name);
  const ::HANDLE search = ::FindFirstFileW(Native(reached.c_str()), &native);
  if (search != INVALID_HANDLE_VALUE && found != nullptr) {
    found->dwFileAttributes = native.dwFileAttributes;
  }
  return Ours(search);
}

win::BOOL Win32Platform::FindClose(win::HANDLE search) { return ::FindClose(Native(search)); }

// The replacement is an ordinary file with a unique name in the
// destination's folder, so that moving it into the destination's place
// stays on one volume and is a single step. Until the commit it is marked
// for deletion: however the process ends, the system removes it with the
// last handle.
win::HANDLE Win32Platform::CreateReplacementFile(const win::WCHAR* destination, win::HANDLE,
                                                  win::HANDLE* replaced) {
  if (replaced != nullptr) *replaced = Ours(INVALID_HANDLE_VALUE);
  if (destination == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return Ours(INVALID_HANDLE_VALUE);
  }
  const std::u16string target = FinalName(destination);
  // A destination that another program holds open cannot be renamed over,
  // whatever it shares. Where that program shares writing (the caller has
  // found the destination open for writing), it is written where it is,
  // as the console program did. The look shares nothing, so any handle
  // of another program makes it fail.
  const DWORD attributes = ::GetFileAttributesW(Native(target.c_str()));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const ::HANDLE probe = ::CreateFileW(Native(target.c_str()), DELETE, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_SHARING_VIOLATION) ::SetLastError(ERROR_ACCESS_DENIED);
      return Ours(INVALID_HANDLE_VALUE);
    }
    ::CloseHandle(probe);
  }
  const std::u16string folder = FolderOf(target);
  // Makes the file, empty, under a name no other file of the folder has:
  // wexNNNN.tmp, as GetTempFileNameW names them, but in a folder of any
  // length (that call writes into a buffer of MAX_PATH).
  std::u16string temporary;
  ::HANDLE file = INVALID_HANDLE_VALUE;
  static unsigned counter = 0;
  const unsigned start = (::GetTickCount() ^ (::GetCurrentProcessId() << 4)) + counter++;
  for (unsigned attempt = 0; attempt < 0x10000 && file == INVALID_HANDLE_VALUE; ++attempt) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    const unsigned number = (start + attempt) & 0xFFFF;
    temporary = folder;
    if (!temporary.empty() && temporary.back() != u'\\' && temporary.back() != u'/') {
      temporary += u'\\';
    }
    temporary += u"wex";
    for (int shift = 12; shift >= 0; shift -= 4) temporary += kHex[(number >> shift) & 0xF];
    temporary += u".tmp";
    file = ::CreateFileW(Native(temporary.c_str()), GENERIC_WRITE | DELETE,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return Ours(INVALID_HANDLE_VALUE);
    }
  }
  if (file == INVALID_HANDLE_VALUE) return Ours(INVALID_HANDLE_VALUE);
  FILE_DISPOSITION_INFO gone_at_close{TRUE};
  if (!::SetFileInformationByHandle(file, FileDispositionInfo, &gone_at_close,
                                    sizeof gone_at_close)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    Discard(temporary);
    ::SetLastError(error);
    return Ours(INVALID_HANDLE_VALUE);
  }
  replacements_[Ours(file)] =
      Replacement{temporary, target, attributes != INVALID_FILE_ATTRIBUTES};
  // The file the commit replaces, for the caller to compare with the input.
  if (replaced != nullptr && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *replaced = Ours(::CreateFileW(Native(target.c_str()), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  ::SetLastError(ERROR_SUCCESS);
  return Ours(file);
}

win::BOOL Win32Platform::CommitReplacementFile(win::HANDLE file, const win::WCHAR* destination) {
  const auto replacement = replacements_.find(file);
  if (replacement == replacements_.end() || destination == nullptr) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const std::u16string name = replacement->second.temporary;
  // The file the destination's name led to when the replacement was made.
  const std::u16string target = replacement->second.destination;
  const bool replacement_existed = replacement->second.existed;
  replacements_.erase(replacement);
  // Kept after all: the mark goes, and the data is on the disk before the
  // file takes the destination's place.
  FILE_DISPOSITION_INFO kept{FALSE};
  if (!::SetFileInformationByHandle(Native(file), FileDispositionInfo, &kept, sizeof kept) ||
      !::FlushFileBuffers(Native(file))) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(Native(file));
    Discard(name);
    ::SetLastError(error);
    return FALSE;
  }
  if (!::CloseHandle(Native(file))) {
    Discard(name);
    return FALSE;
  }
  // Windows refuses to move a file over a read-only one and Wine does not;
  // on both, a read-only destination stays as it is.
  const DWORD attributes = ::GetFileAttributesW(Native(target.c_str()));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    Discard(name);
    return FALSE;
  }
  // Write-through: the move is on the disk when the call returns, so the
  // destination is never found missing or half-written after a crash. A
  // name that had no file takes the file only while it has none.
  const DWORD replace = replacement_existed ? MOVEFILE_REPLACE_EXISTING : 0;
  if (!::MoveFileExW(Native(name.c_str()), Native(target.c_str()),
                     replace | MOVEFILE_WRITE_THROUGH)) {
    Discard(name);
    return FALSE;
  }
  return TRUE;
}

// Code pages and case mapping.

int Win32Platform::MultiByteToWideChar(win::UINT code_page, win::DWORD flags, const win::CHAR* text,
                                       int length, win::WCHAR* wide, int wide_length) {
  return ::MultiByteToWideChar(code_page, flags, text, length, Native(wide), wide_length);
}

int Win32Platform::WideCharToMultiByte(win::UINT code_page, win::DWORD flags,
                                       const win::WCHAR* wide, int length, win::CHAR* text,
                                       int text_length, const win::CHAR* default_char,
                                       win::BOOL* used_default) {
  return ::WideCharToMultiByte(code_page, flags, Native(wide), length, text, text_length,
                               default_char, used_default);
}

win::DWORD Win32Platform::CharUpperBuffW(win::WCHAR* text, win::DWORD length) {
  return ::CharUpperBuffW(Native(text), length);
}

namespace {

// How many bytes at the end of `bytes` begin a character of `code_page`
// that they do not complete: the shared UTF-8 rule under 65001, the
// system's lead bytes under a double-byte code page, none otherwise.
std::size_t IncompleteTail(UINT code_page, UINT longest, const unsigned char* bytes,
                           std::size_t length) {
  if (code_page == CP_UTF8) return unicode::Utf8IncompleteTail(bytes, length);
  if (longest != 2) return 0;
  // Whether a byte is a lead byte or the second of a pair depends on all
  // that comes before it, so the walk starts at the beginning.
  std::size_t i = 0;
  while (i < length) {
    if (::IsDBCSLeadByteEx(code_page, bytes[i])) {
      if (i + 1 == length) return 1;
      i += 2;
    } else {
      ++i;
    }
  }
  return 0;
}

// What stands behind an AnsiPieces pointer here: the system's ANSI code
// page, the bytes of a character the last piece left unfinished, and the
// units of the last piece. The system's ANSI code page never has shift
// states, so an unfinished character is all that goes on.
struct Pieces {
  UINT code_page;
  UINT longest;
  std::string waiting;
  std::string joined;
  std::vector<wchar_t> units;
  bool counting = false;       // a piece was refused: each is counted now
  win::ULONGLONG invalid = 0;  // the bytes counted so far
};

// The system tells validity only by refusing a conversion
// (MB_ERR_INVALID_CHARS): each place is tried with the lengths a character
// can have, and a byte where none converts begins no character. Slow, and
// asked only of pieces once the system has refused one.
win::ULONGLONG InvalidBytes(UINT code_page, UINT longest, const char* text, int length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const int most = static_cast<int>(std::max<UINT>(longest, 1));
  win::ULONGLONG invalid = 0;
  for (int i = 0; i < length;) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    int taken = 0;
    wchar_t units[4];
    for (int size = 1; size <= most && size <= length - i && taken == 0; ++size) {
      if (::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text + i, size, units, 4) > 0) {
        taken = size;
      }
    }
    if (taken == 0) {
      ++invalid;
      taken = 1;
    }
    i += taken;
  }
  return invalid;
}

}  // namespace

win::BOOL Win32Platform::GetCPInfo(win::UINT code_page, win::CPINFO* info) {
  if (info == nullptr) return ::GetCPInfo(code_page, nullptr);
  ::CPINFO native{};
  const BOOL ok = ::GetCPInfo(code_page, &native);
  if (ok) info->MaxCharSize = native.MaxCharSize;
  return ok;
}

win::BOOL Win32Platform::GetAnsiCharacterLengths(const win::CHAR* text, int length,
                                                 win::BYTE* lengths) {
  if (text == nullptr || lengths == nullptr || length < 0) return FALSE;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const UINT code_page = ::GetACP();
  const auto size = static_cast<std::size_t>(length);
  std::fill(lengths, lengths + size, win::BYTE{0});
  for (std::size_t at = 0; at < size;) {
    // The shared UTF-8 rule under 65001; the system's own lead bytes
    // otherwise: a lead byte and the byte after it are one character.
    std::size_t taken = 1;
    if (code_page == CP_UTF8) {
      taken = unicode::Utf8CharacterLength(bytes + at, size - at);
    } else if (size - at > 1 && ::IsDBCSLeadByteEx(code_page, bytes[at])) {
      taken = 2;
    }
    lengths[at] = static_cast<win::BYTE>(taken);
    at += taken;
  }
  return TRUE;
}

win::BOOL Win32Platform::GetCPInfoExA(win::UINT code_page, win::DWORD flags,
                                     win::CPINFOEXA* info) {
  if (info == nullptr) return ::GetCPInfoExA(code_page, flags, nullptr);
  ::CPINFOEXA native{};
  const BOOL ok = ::GetCPInfoExA(code_page, flags, &native);
  if (ok) {
    info->CodePage = native.CodePage;
    static_assert(sizeof(info->CodePageName) == sizeof(native.CodePageName));
    std::memcpy(info->CodePageName, native.CodePageName, sizeof(native.CodePageName));
  }
  return ok;
}

win::AnsiPieces* Win32Platform::OpenAnsiPieces() {
  const UINT code_page = ::GetACP();
  ::CPINFO info{};
  if (!::GetCPInfo(code_page, &info)) return nullptr;
  return reinterpret_cast<win::AnsiPieces*>(
      new Pieces{code_page, info.MaxCharSize, {}, {}, {}, false, 0});
}

const win::WCHAR* Win32Platform::ConvertAnsiPiece(win::AnsiPieces* pieces, const win::CHAR* text,
                                                  int length, win::BOOL last, int* units) {
  auto* held = reinterpret_cast<Pieces*>(pieces);
  if (held == nullptr || units == nullptr || length < 0 || (text == nullptr && length > 0)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The bytes that waited go in front of the piece.
  std::string_view piece(text, static_cast<std::size_t>(length));
  if (!held->waiting.empty()) {
    held->joined = held->waiting;
    held->joined.append(piece);
    held->waiting.clear();
    piece = held->joined;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t tail =
      last ? 0 : IncompleteTail(held->code_page, held->longest, bytes, piece.size());
  const int whole = static_cast<int>(piece.size() - tail);
  int count = 0;
  if (whole > 0) {
    // Refused by MB_ERR_INVALID_CHARS when something in it is not valid,
    // which costs valid text nothing. From the first refused piece on the
    // text is likely in another code page: each piece is converted with
    // those bytes replaced, and counted.
    DWORD flags = held->counting ? MB_PRECOMPOSED : MB_PRECOMPOSED | MB_ERR_INVALID_CHARS;
    count = ::MultiByteToWideChar(held->code_page, flags, piece.data(), whole, nullptr, 0);
    if (count <= 0 && !held->counting && ::GetLastError() == ERROR_NO_UNICODE_TRANSLATION) {
      held->counting = true;
      flags = MB_PRECOMPOSED;
      count = ::MultiByteToWideChar(held->code_page, flags, piece.data(), whole, nullptr, 0);
    }
    if (count <= 0) return nullptr;
    held->units.resize(static_cast<std::size_t>(count));
    count = ::MultiByteToWideChar(held->code_page, flags, piece.data(), whole, held->units.data(),
                                  count);
    if (count <= 0) return nullptr;
    if (held->counting) {
      held->invalid += InvalidBytes(held->code_page, held->longest, piece.data(), whole);
    }
  }
  held->waiting.assign(piece.substr(static_cast<std::size_t>(whole)));
  *units = count;
  // A piece that gives no units still succeeds: a pointer that is not null.
  static const win::WCHAR kNone = 0;
  return count > 0 ? reinterpret_cast<const win::WCHAR*>(held->units.data()) : &kNone;
}

win::ULONGLONG Win32Platform::CountAnsiInvalidBytes(win::AnsiPieces* pieces) {
  const auto* held = reinterpret_cast<const Pieces*>(pieces);
  return held != nullptr ? held->invalid : 0;
}

void Win32Platform::CloseAnsiPieces(win::AnsiPieces* pieces) {
  delete reinterpret_cast<Pieces*>(pieces);
}

// Process.

win::BOOL Win32Platform::GetVersionExA(win::OSVERSIONINFOA* info) {
  if (info == nullptr) return ::GetVersionExA(nullptr);
  ::OSVERSIONINFOA native{};
  // A size the interface's record does not have is one the system refuses.
  native.dwOSVersionInfoSize =
      info->dwOSVersionInfoSize == sizeof(win::OSVERSIONINFOA) ? sizeof(native) : 0;
  const BOOL ok = ::GetVersionExA(&native);
  if (ok) {
    info->dwMajorVersion = native.dwMajorVersion;
    info->dwMinorVersion = native.dwMinorVersion;
    info->dwBuildNumber = native.dwBuildNumber;
    info->dwPlatformId = native.dwPlatformId;
    static_assert(sizeof(info->szCSDVersion) == sizeof(native.szCSDVersion));
    std::memcpy(info->szCSDVersion, native.szCSDVersion, sizeof(native.szCSDVersion));
  }
  return ok;
}

int Win32Platform::MessageBoxA(win::HANDLE owner, const win::CHAR* text, const win::CHAR* caption,
                               win::UINT type) {
  return ::MessageBoxA(reinterpret_cast<HWND>(owner), text, caption, type);
}

const win::WCHAR* Win32Platform::GetCommandLineW() {
  return reinterpret_cast<const win::WCHAR*>(::GetCommandLineW());
}

win::BOOL Win32Platform::MessageBeep(win::UINT type) { return ::MessageBeep(type); }

// A log on Windows is read in the ANSI code page, its lines ending in CR LF.
win::BOOL Win32Platform::WritePlainLine(win::HANDLE output, const win::WCHAR* text,
                                        win::DWORD length) {
  if (length > 0x7FFFFFF0u) return FALSE;
  std::string line;
  if (length > 0) {
    const int n = static_cast<int>(length);
    const int needed = ::WideCharToMultiByte(CP_ACP, 0, Native(text), n, nullptr, 0, nullptr,
                                             nullptr);
    if (needed <= 0) return FALSE;
    line.resize(static_cast<std::size_t>(needed));
    if (::WideCharToMultiByte(CP_ACP, 0, Native(text), n, line.data(), needed, nullptr,
                              nullptr) != needed) {
      return FALSE;
    }
  }
  line += "\r\n";
  std::size_t done = 0;
  while (done < line.size()) {
    DWORD put = 0;
    if (!::WriteFile(Native(output), line.data() + done, static_cast<DWORD>(line.size() - done),
                     &put, nullptr) ||
        put == 0) {
      return FALSE;
    }
    done += put;
  }
  return TRUE;
}

void Win32Platform::ExitProcess(win::UINT status) { ::ExitProcess(status); }

}  // namespace win32
