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
// - the replacement file: a temporary file from GetTempFileNameW in the
//   destination's folder, committed with
//   MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), deleted
//   when closed uncommitted; a read-only destination is refused; an existing
//   destination that is a link is followed with GetFinalPathNameByHandleW, so
//   the file it names is replaced in its folder;
// - the unfinished-tail rule: the shared UTF-8 rule of
//   platform/text_rules/utf8.h under code page 65001, IsDBCSLeadByteEx under
//   a double-byte one. There are no pieces, since the system's ANSI code page
//   never has shift states. The Linux-only mends (terminal modes restored,
//   control codes drawn as glyphs, WEXLOR_CODEPAGE) are not here: the console
//   and the code page are the system's own.
#include "platform/win32/win32_platform.h"

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_rules/utf8.h"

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
std::u16string FinalName(const win::WCHAR* destination) {
  const ::HANDLE file =
      ::CreateFileW(Native(destination), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
  return Ours(::CreateFileW(Native(name), access, share, security != nullptr ? &native : nullptr,
                            disposition, flags, Native(template_file)));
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
  const ::HANDLE search = ::FindFirstFileW(Native(name), &native);
  if (search != INVALID_HANDLE_VALUE && found != nullptr) {
    found->dwFileAttributes = native.dwFileAttributes;
  }
  return Ours(search);
}

win::BOOL Win32Platform::FindClose(win::HANDLE search) { return ::FindClose(Native(search)); }

win::BOOL Win32Platform::DeleteFileA(const win::CHAR* name) { return ::DeleteFileA(name); }

// The replacement is an ordinary file with a unique name in the
// destination's folder, so that moving it into the destination's place
// stays on one volume and is a single step. Until the commit it is marked
// for deletion: however the process ends, the system removes it with the
// last handle.
win::HANDLE Win32Platform::CreateReplacementFile(const win::WCHAR* destination, win::HANDLE) {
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
  std::array<wchar_t, MAX_PATH> name{};
  // Makes the file, empty, under a name no other file of the folder has.
  if (::GetTempFileNameW(Native(folder.c_str()), L"wex", 0, name.data()) == 0) {
    return Ours(INVALID_HANDLE_VALUE);
  }
  const std::u16string temporary(reinterpret_cast<const win::WCHAR*>(name.data()));
  const ::HANDLE file =
      ::CreateFileW(name.data(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Discard(temporary);
    return Ours(INVALID_HANDLE_VALUE);
  }
  FILE_DISPOSITION_INFO gone_at_close{TRUE};
  if (!::SetFileInformationByHandle(file, FileDispositionInfo, &gone_at_close,
                                    sizeof gone_at_close)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    Discard(temporary);
    ::SetLastError(error);
    return Ours(INVALID_HANDLE_VALUE);
  }
  replacements_[Ours(file)] = Replacement{temporary, target};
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
  // destination is never found missing or half-written after a crash.
  if (!::MoveFileExW(Native(name.c_str()), Native(target.c_str()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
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

int Win32Platform::GetAnsiIncompleteTail(const win::CHAR* text, int length) {
  if (text == nullptr || length <= 0) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const UINT code_page = ::GetACP();
  if (code_page == CP_UTF8) {
    return static_cast<int>(unicode::Utf8IncompleteTail(bytes, static_cast<std::size_t>(length)));
  }
  ::CPINFO info{};
  if (!::GetCPInfo(code_page, &info) || info.MaxCharSize != 2) return 0;
  // Whether a byte is a lead byte or the second of a pair depends on all
  // that comes before it, so the walk starts at the beginning.
  int i = 0;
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

win::BOOL Win32Platform::GetCPInfo(win::UINT code_page, win::CPINFO* info) {
  if (info == nullptr) return ::GetCPInfo(code_page, nullptr);
  ::CPINFO native{};
  const BOOL ok = ::GetCPInfo(code_page, &native);
  if (ok) info->MaxCharSize = native.MaxCharSize;
  return ok;
}

int Win32Platform::GetAnsiCharacterLength(const win::CHAR* text, int length) {
  if (text == nullptr || length <= 0) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const UINT code_page = ::GetACP();
  if (code_page == CP_UTF8) {
    return static_cast<int>(unicode::Utf8CharacterLength(bytes, static_cast<std::size_t>(length)));
  }
  // The system's own lead bytes: a lead byte and the byte after it are one
  // character.
  return length > 1 && ::IsDBCSLeadByteEx(code_page, bytes[0]) ? 2 : 1;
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

// The system tells validity only by refusing a conversion
// (MB_ERR_INVALID_CHARS): each place is tried with the lengths a character
// can have, and a byte where none converts begins no character. Slow, and
// asked only of blocks the system refused.
int Win32Platform::CountAnsiInvalidBytes(const win::CHAR* text, int length, const win::WCHAR*,
                                         int) {
  if (text == nullptr || length <= 0) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const UINT code_page = ::GetACP();
  ::CPINFO info{};
  const int longest = ::GetCPInfo(code_page, &info) ? static_cast<int>(info.MaxCharSize) : 1;
  int invalid = 0;
  for (int i = 0; i < length;) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    int taken = 0;
    wchar_t units[4];
    for (int size = 1; size <= longest && size <= length - i && taken == 0; ++size) {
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

// The system's ANSI code page is never one with shift states: each piece
// converts on its own.
win::AnsiPieces* Win32Platform::OpenAnsiPieces() { return nullptr; }

const win::WCHAR* Win32Platform::ConvertAnsiPiece(win::AnsiPieces*, const win::CHAR*, int,
                                                  win::BOOL, int*, int*) {
  return nullptr;
}

void Win32Platform::CloseAnsiPieces(win::AnsiPieces*) {}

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
