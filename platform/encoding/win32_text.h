// MultiByteToWideChar and WideCharToMultiByte as both platforms provide
// them: the checks of the arguments, the choice of code page, the size
// query and the too-small buffer. The conversion itself is the code page's.
//
// MultiByteToWideChar and the pieces of a file's text are defined here, so
// that the platforms' calls hold them whole: their checks cost less than a
// call.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/encoding/code_page.h"

namespace encoding {

// Error codes these calls leave behind.
constexpr win::DWORD kErrorInsufficientBuffer = win::ERROR_INSUFFICIENT_BUFFER;
constexpr win::DWORD kErrorInvalidFlags = 1004;

// `ansi` is the ANSI code page (CP_ACP); it may be null when there is none.
// On failure the result is 0 and `*error` holds the code.
// MultiByteToWideCharOn and ConvertAnsiPieceOn are defined below.
int WideCharToMultiByteOn(const CodePage* ansi, win::UINT code_page, win::DWORD flags,
                          const win::WCHAR* wide, int length, win::CHAR* text, int text_length,
                          const win::CHAR* default_char, win::BOOL* used_default,
                          win::DWORD* error);
win::BOOL GetCPInfoOn(const CodePage* ansi, win::UINT code_page, win::CPINFO* info,
                      win::DWORD* error);
win::BOOL GetCPInfoExOn(const CodePage* ansi, win::UINT code_page, win::DWORD flags,
                        win::CPINFOEXA* info, win::DWORD* error);
// The characters of `text` as one decoder of `ansi` walks them from the
// start: in `lengths`, the bytes of the character that begins at each byte
// (at most 255), 0 inside a character and in a shift sequence.
win::BOOL AnsiCharacterLengthsOn(const CodePage* ansi, const win::CHAR* text, int length,
                                 win::BYTE* lengths);
// A text of `ansi` in pieces, on a decoder of its own: null when there is
// no code page, or it gives no decoder.
win::AnsiPieces* OpenAnsiPiecesOn(const CodePage* ansi);
// The bytes of the pieces so far that became U+FFFD, as their decoder
// counted them; 0 for no pieces.
win::ULONGLONG CountAnsiInvalidBytesOn(win::AnsiPieces* pieces);
void CloseAnsiPiecesOn(win::AnsiPieces* pieces);

// What stands behind an AnsiPieces pointer here: the decoder, and the units
// of the last piece, kept until the next.
struct PiecesOfText {
  std::unique_ptr<Decoder> decoder;
  Units units;
};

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

inline const win::WCHAR* ConvertAnsiPieceOn(win::AnsiPieces* pieces, const win::CHAR* text,
                                            int length, win::BOOL last, int* units,
                                            win::DWORD* error) {
  auto* held = reinterpret_cast<PiecesOfText*>(pieces);
  if (held == nullptr || units == nullptr || length < 0 || (text == nullptr && length > 0)) {
    *error = win::ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  held->units.Clear();
  if (!held->decoder->Decode(reinterpret_cast<const unsigned char*>(text),
                             static_cast<std::size_t>(length), last != win::FALSE, held->units) ||
      held->units.size() > static_cast<std::size_t>(INT32_MAX)) {
    *error = win::ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  *units = static_cast<int>(held->units.size());
  // A piece that gives no units still succeeds: a pointer that is not null.
  static constexpr win::WCHAR kNone = 0;
  return held->units.size() > 0 ? held->units.data() : &kNone;
}

}  // namespace encoding
