// MultiByteToWideChar and WideCharToMultiByte as both platforms provide
// them: the checks of the arguments, the choice of code page, the size
// query and the too-small buffer. The conversion itself is the code page's.
//
// The two a conversion makes for every block are defined here, so that the
// platforms' calls hold them whole: their checks cost less than a call.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/posix/code_pages/code_page.h"

namespace posix {

// Error codes these calls leave behind.
constexpr win::DWORD kErrorInsufficientBuffer = win::ERROR_INSUFFICIENT_BUFFER;
constexpr win::DWORD kErrorInvalidFlags = 1004;

// `ansi` is the ANSI code page (CP_ACP); it may be null when there is none.
// On failure the result is 0 and `*error` holds the code.
// MultiByteToWideCharOn and AnsiIncompleteTailOn are defined below.
int WideCharToMultiByteOn(const CodePage* ansi, win::UINT code_page, win::DWORD flags,
                          const win::WCHAR* wide, int length, win::CHAR* text, int text_length,
                          const win::CHAR* default_char, win::BOOL* used_default,
                          win::DWORD* error);
win::BOOL GetCPInfoOn(const CodePage* ansi, win::UINT code_page, win::CPINFO* info,
                      win::DWORD* error);
win::BOOL GetCPInfoExOn(const CodePage* ansi, win::UINT code_page, win::DWORD flags,
                        win::CPINFOEXA* info, win::DWORD* error);
int AnsiCharacterLengthOn(const CodePage* ansi, const win::CHAR* text, int length);
int AnsiInvalidBytesOn(const CodePage* ansi, const win::CHAR* text, int length,
                       const win::WCHAR* wide = nullptr, int units = 0);
// The pieces of a text under `ansi`: null where the code page needs none.
win::AnsiPieces* OpenAnsiPiecesOn(const CodePage* ansi);
const win::WCHAR* ConvertAnsiPieceOn(win::AnsiPieces* pieces, const win::CHAR* text, int length,
                                     win::BOOL last, int* units, int* invalid,
                                     win::DWORD* error);
void CloseAnsiPiecesOn(win::AnsiPieces* pieces);

namespace win32_text {

inline const CodePage* Chosen(const CodePage* ansi, win::UINT code_page) {
  if (code_page == win::CP_ACP) return ansi;
  if (code_page == win::CP_UTF8) return &CodePage::Utf8();
  return nullptr;
}

inline int Fail(win::DWORD code, win::DWORD* error) {
  *error = code;
  return 0;
}

// A length of -1 means "up to and including the terminating zero".
template <typename Unit>
bool Measure(const Unit* text, int* length) {
  if (text == nullptr || *length == 0 || *length < -1) return false;
  if (*length == -1) {
    std::size_t n = std::char_traits<Unit>::length(text) + 1;
    if (n > static_cast<std::size_t>(INT32_MAX)) return false;
    *length = static_cast<int>(n);
  }
  return true;
}

}  // namespace win32_text

inline int MultiByteToWideCharOn(const CodePage* ansi, win::UINT code_page, win::DWORD flags,
                                 const win::CHAR* text, int length, win::WCHAR* wide,
                                 int wide_length, win::DWORD* error) {
  using win32_text::Fail;
  const CodePage* chosen = win32_text::Chosen(ansi, code_page);
  if (chosen == nullptr) return Fail(win::ERROR_INVALID_PARAMETER, error);
  if ((flags & ~(win::MB_PRECOMPOSED | win::MB_ERR_INVALID_CHARS)) != 0) {
    return Fail(kErrorInvalidFlags, error);
  }
  if (!win32_text::Measure(text, &length) || wide_length < 0 ||
      (wide == nullptr && wide_length > 0)) {
    return Fail(win::ERROR_INVALID_PARAMETER, error);
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  // Whether anything was replaced is only asked when it matters: finding
  // out costs a look at every byte in some code pages.
  const bool strict = (flags & win::MB_ERR_INVALID_CHARS) != 0;
  bool replaced = false;
  // A room of 0 asks for the size.
  win::WCHAR* target = wide_length > 0 ? wide : nullptr;
  const std::size_t needed =
      chosen->Decode(bytes, static_cast<std::size_t>(length), target,
                     static_cast<std::size_t>(wide_length), strict ? &replaced : nullptr);
  if (strict && replaced) {
    return Fail(win::ERROR_NO_UNICODE_TRANSLATION, error);
  }
  if (needed == CodePage::kNoRoom) return Fail(kErrorInsufficientBuffer, error);
  if (needed > static_cast<std::size_t>(INT32_MAX)) {
    return Fail(win::ERROR_INVALID_PARAMETER, error);
  }
  return static_cast<int>(needed);
}

inline int AnsiIncompleteTailOn(const CodePage* ansi, const win::CHAR* text, int length) {
  if (ansi == nullptr || text == nullptr || length <= 0) return 0;
  return ansi->IncompleteTail(text, length);
}

}  // namespace posix
