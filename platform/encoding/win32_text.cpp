/*
 * Turns UTF-16 text into a code page's bytes, describes a code page, and walks ANSI text character
 * by character or piece by piece. The Win32-style calls pick a code page with Chosen, check their
 * arguments, and on failure leave a code in `*error` and return 0. The calls for pieces share one
 * heap object behind an opaque pointer: opening creates it with its own decoder, converting (in
 * the header) advances that decoder, and closing frees it.
 */
#include "platform/encoding/win32_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/encoding/code_page.h"
#include "platform/encoding/code_page_names.h"

namespace encoding {

using namespace win;

using win32_text::Chosen;
using win32_text::Fail;
using win32_text::Measure;

int WideCharToMultiByteOn(const CodePage* ansi, UINT code_page, DWORD flags, const WCHAR* wide,
                          int length, CHAR* text, int text_length, const CHAR* default_char,
                          BOOL* used_default, DWORD* error) {
  const CodePage* chosen = Chosen(ansi, code_page);
  if (chosen == nullptr) return Fail(ERROR_INVALID_PARAMETER, error);
  // As on Windows, UTF-8 takes no flag: it has no best fit to leave out.
  const bool no_best_fit = flags == WC_NO_BEST_FIT_CHARS && chosen->charset() != "UTF-8";
  // The flag is compared for equality, so WC_NO_BEST_FIT_CHARS together with another flag is
  // refused too.
  if (flags != 0 && !no_best_fit) return Fail(kErrorInvalidFlags, error);
  // Measure also rewrites a length of -1, so Encode gets the real count: L"ab" becomes 3, its
  // terminating zero included.
  if (!Measure(wide, &length) || text_length < 0 || (text == nullptr && text_length > 0)) {
    return Fail(ERROR_INVALID_PARAMETER, error);
  }
  // UTF-8 holds every character: there is no default character to choose.
  if (code_page == CP_UTF8 && (default_char != nullptr || used_default != nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER, error);
  }
  std::string_view fallback;
  if (default_char != nullptr) fallback = std::string_view(default_char, std::strlen(default_char));
  bool defaulted = false;
  // With a room of 0 the target is null even if `text` is not, which makes the call a size query.
  CHAR* target = text_length > 0 ? text : nullptr;
  const std::size_t needed =
      chosen->Encode(wide, static_cast<std::size_t>(length), target,
                     static_cast<std::size_t>(text_length), fallback, &defaulted, !no_best_fit);
  // kNoRoom is a marker, not a size, so it is tested before the result is treated as a count.
  if (needed == CodePage::kNoRoom) return Fail(kErrorInsufficientBuffer, error);
  if (needed > static_cast<std::size_t>(INT32_MAX)) return Fail(ERROR_INVALID_PARAMETER, error);
  // Written on success only; a failed call leaves the caller's value as it was.
  if (used_default != nullptr) *used_default = defaulted ? TRUE : FALSE;
  return static_cast<int>(needed);
}

BOOL GetCPInfoOn(const CodePage* ansi, UINT code_page, CPINFO* info, DWORD* error) {
  const CodePage* chosen = Chosen(ansi, code_page);
  if (chosen == nullptr || info == nullptr) return Fail(ERROR_INVALID_PARAMETER, error);
  info->MaxCharSize = static_cast<UINT>(chosen->traits().longest_character);
  return TRUE;
}

BOOL GetCPInfoExOn(const CodePage* ansi, UINT code_page, DWORD flags, CPINFOEXA* info,
                   DWORD* error) {
  const CodePage* chosen = Chosen(ansi, code_page);
  if (chosen == nullptr || info == nullptr) return Fail(ERROR_INVALID_PARAMETER, error);
  if (flags != 0) return Fail(kErrorInvalidFlags, error);
  // The number, and the character set by the name iconv knows it by.
  info->CodePage = WindowsNumber(chosen->charset());
  std::string name = chosen->charset();
  // Leaves room for the terminating zero, which the copy of size() + 1 bytes takes along.
  name.resize(std::min<std::size_t>(name.size(), MAX_PATH - 1));
  std::memcpy(info->CodePageName, name.c_str(), name.size() + 1);
  return TRUE;
}

BOOL AnsiCharacterLengthsOn(const CodePage* ansi, const CHAR* text, int length, BYTE* lengths) {
  if (ansi == nullptr || text == nullptr || lengths == nullptr || length < 0) return FALSE;
  const std::unique_ptr<Decoder> decoder = ansi->NewDecoder();
  if (decoder == nullptr) return FALSE;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const auto size = static_cast<std::size_t>(length);
  // The loop writes only where a character begins, so the zeros inside characters come from here:
  // a two-byte character and then an ASCII one give 2, 0, 1.
  std::fill(lengths, lengths + size, BYTE{0});
  for (std::size_t at = 0; at < size;) {
    const Character character = decoder->Next(bytes + at, size - at);
    // At least 1, so that the loop always advances, and never past the end of the text.
    const std::size_t taken = std::clamp<std::size_t>(character.bytes, 1, size - at);
    if (character.units > 0) lengths[at] = static_cast<BYTE>(std::min<std::size_t>(taken, 255));
    at += taken;
  }
  return TRUE;
}

AnsiPieces* OpenAnsiPiecesOn(const CodePage* ansi) {
  if (ansi == nullptr) return nullptr;
  try {
    std::unique_ptr<Decoder> decoder = ansi->NewDecoder();
    if (decoder == nullptr) return nullptr;
    return reinterpret_cast<AnsiPieces*>(new PiecesOfText{std::move(decoder), {}});
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Frees the units as well, so a pointer to the last converted piece ends here; null is accepted.
void CloseAnsiPiecesOn(AnsiPieces* pieces) { delete reinterpret_cast<PiecesOfText*>(pieces); }

ULONGLONG CountAnsiInvalidBytesOn(AnsiPieces* pieces) {
  const auto* held = reinterpret_cast<const PiecesOfText*>(pieces);
  return held != nullptr ? held->decoder->invalid_bytes() : 0;
}

}  // namespace encoding
