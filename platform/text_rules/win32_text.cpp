#include "platform/text_rules/win32_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/code_pages/code_page.h"
#include "platform/text_rules/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace posix {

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
  if (flags != 0 && !no_best_fit) return Fail(kErrorInvalidFlags, error);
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
  CHAR* target = text_length > 0 ? text : nullptr;
  const std::size_t needed =
      chosen->Encode(wide, static_cast<std::size_t>(length), target,
                     static_cast<std::size_t>(text_length), fallback, &defaulted, !no_best_fit);
  if (needed == CodePage::kNoRoom) return Fail(kErrorInsufficientBuffer, error);
  if (needed > static_cast<std::size_t>(INT32_MAX)) return Fail(ERROR_INVALID_PARAMETER, error);
  if (used_default != nullptr) *used_default = defaulted ? TRUE : FALSE;
  return static_cast<int>(needed);
}

BOOL GetCPInfoOn(const CodePage* ansi, UINT code_page, CPINFO* info, DWORD* error) {
  const CodePage* chosen = Chosen(ansi, code_page);
  if (chosen == nullptr || info == nullptr) return Fail(ERROR_INVALID_PARAMETER, error);
  switch (chosen->kind()) {
    case CodePage::Kind::kSingleByte:
      info->MaxCharSize = 1;
      return TRUE;
    case CodePage::Kind::kUtf8:
      info->MaxCharSize = 4;
      return TRUE;
    case CodePage::Kind::kDoubleByte:
      info->MaxCharSize = 2;
      return TRUE;
    case CodePage::Kind::kUtf7:
      info->MaxCharSize = 5;  // as Windows has it
      return TRUE;
    case CodePage::Kind::kIconv:
      break;
  }
  // Through iconv alone: single-byte unless some byte waits for more. The
  // multi-byte character sets of iconv take up to four.
  info->MaxCharSize = 1;
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    if (chosen->IncompleteTail(&byte, 1) != 0) {
      info->MaxCharSize = 4;
      break;
    }
  }
  return TRUE;
}

BOOL GetCPInfoExOn(const CodePage* ansi, UINT code_page, DWORD flags, CPINFOEXA* info,
                   DWORD* error) {
  const CodePage* chosen = Chosen(ansi, code_page);
  if (chosen == nullptr || info == nullptr) return Fail(ERROR_INVALID_PARAMETER, error);
  if (flags != 0) return Fail(kErrorInvalidFlags, error);
  // The number, and the character set by the name iconv knows it by.
  info->CodePage = CodePage::WindowsNumber(chosen->charset());
  std::string name = chosen->charset();
  name.resize(std::min<std::size_t>(name.size(), MAX_PATH - 1));
  std::memcpy(info->CodePageName, name.c_str(), name.size() + 1);
  return TRUE;
}

int AnsiCharacterLengthOn(const CodePage* ansi, const CHAR* text, int length) {
  if (ansi == nullptr || text == nullptr || length <= 0) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  if (ansi->kind() == CodePage::Kind::kUtf8) {
    return static_cast<int>(unicode::Utf8CharacterLength(bytes, static_cast<std::size_t>(length)));
  }
  if (ansi->kind() == CodePage::Kind::kUtf7) {
    // A shifted run, "+" with its base-64 letters and the "-" that may end
    // it, is one piece: its letters are no characters of their own.
    if (bytes[0] != '+') return 1;
    int taken = 1;
    auto base64 = [](unsigned char b) {
      return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
             b == '+' || b == '/';
    };
    while (taken < length && base64(bytes[taken])) ++taken;
    if (taken < length && bytes[taken] == '-') ++taken;
    return taken;
  }
  // In another code page with shift states (ISO-2022, HZ) the text starts
  // in plain ASCII; from the first byte that can shift on, a byte's meaning
  // depends on all before it, so the rest is taken as one piece.
  if (ansi->OpenPieces() != nullptr) {
    const unsigned char first = bytes[0];
    return first == 0x0E || first == 0x0F || first == 0x1B || first == '~' ? length : 1;
  }
  // The character ends with the first byte after which nothing is left
  // unfinished.
  int taken = 1;
  while (taken < length && taken < static_cast<int>(CodePage::kMaxCharBytes) &&
         ansi->IncompleteTail(text, taken) != 0) {
    ++taken;
  }
  return taken;
}

namespace {

// The bytes UTF-8 writes `units` in, a surrogate counting two of a
// character's four, U+FFFD none; with `units_only`, one a unit instead, and
// U+FFFD none. Eight units a step where the processor allows (SSE2): a text
// full of broken parts is counted as fast as it is converted.
std::size_t Utf8Bytes(const char16_t* units, std::size_t count, bool units_only) {
  std::size_t total = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i ascii_top = _mm_set1_epi16(0x7F);
  const __m128i two_top = _mm_set1_epi16(0x7FF);
  const __m128i surrogate_bits = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  const __m128i replacement = _mm_set1_epi16(static_cast<short>(0xFFFD));
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i three = _mm_set1_epi16(3);
  while (count - i >= 8) {
    // Up to 4096 steps of at most 3 a lane in 16 bits, then widened.
    __m128i lanes = zero;
    for (int step = 0; step < 4096 && count - i >= 8; ++step, i += 8) {
      const __m128i unit = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
      // Each comparison is -1 where it holds. A unit: 1, none for U+FFFD.
      // Its bytes: 3, less one for each of "below 0x800", "below 0x80" and
      // "a surrogate", less 3 for U+FFFD.
      const __m128i unfit = _mm_cmpeq_epi16(unit, replacement);
      __m128i bytes;
      if (units_only) {
        bytes = _mm_add_epi16(ones, unfit);
      } else {
        const __m128i below = _mm_add_epi16(
            _mm_cmpeq_epi16(_mm_subs_epu16(unit, ascii_top), zero),
            _mm_add_epi16(_mm_cmpeq_epi16(_mm_subs_epu16(unit, two_top), zero),
                          _mm_cmpeq_epi16(_mm_and_si128(unit, surrogate_bits), surrogate)));
        bytes = _mm_add_epi16(_mm_add_epi16(three, below),
                              _mm_add_epi16(unfit, _mm_add_epi16(unfit, unfit)));
      }
      lanes = _mm_add_epi16(lanes, bytes);
    }
    const __m128i wide = _mm_madd_epi16(lanes, ones);
    alignas(16) std::int32_t sums[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), wide);
    total += static_cast<std::size_t>(sums[0]) + static_cast<std::size_t>(sums[1]) +
             static_cast<std::size_t>(sums[2]) + static_cast<std::size_t>(sums[3]);
  }
#endif
  for (; i < count; ++i) {
    const unsigned unit = units[i];
    if (unit == 0xFFFD) continue;
    total += units_only ? 1u
                        : 1u + (unit >= 0x80) + (unit >= 0x800) - ((unit & 0xF800) == 0xD800);
  }
  return total;
}

}  // namespace

int AnsiInvalidBytesOn(const CodePage* ansi, const CHAR* text, int length, const WCHAR* wide,
                       int wide_units) {
  if (ansi == nullptr || text == nullptr || length <= 0) return 0;
  // The kinds through iconv and UTF-7 convert a file's text in pieces
  // (ConvertAnsiPiece counts there): a byte may mean nothing without all
  // before it.
  const CodePage::Kind kind = ansi->kind();
  if (kind == CodePage::Kind::kUtf7 || kind == CodePage::Kind::kIconv) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const auto size = static_cast<std::size_t>(length);
  if (kind == CodePage::Kind::kSingleByte || kind == CodePage::Kind::kUtf8) {
    // From the conversion, the caller's or our own, whose way for many
    // bytes at a time a text full of broken parts takes as well as any
    // other. A block's units fit on the stack; a longer text gets room of
    // its own.
    const char16_t* units = wide;
    std::size_t count = wide_units > 0 ? static_cast<std::size_t>(wide_units) : 0;
    char16_t room[4096];
    std::unique_ptr<char16_t[]> more;
    if (units == nullptr || count == 0) {
      char16_t* into = room;
      if (size > std::size(room)) {
        more = std::make_unique_for_overwrite<char16_t[]>(size);
        into = more.get();
      }
      count = ansi->Decode(bytes, size, into, size, nullptr);
      if (count == CodePage::kNoRoom) return 0;  // not reached: a byte gives a unit at most
      units = into;
    }
    // A byte the table has no character for, and only such a byte, is
    // U+FFFD in a single-byte code page.
    if (kind == CodePage::Kind::kSingleByte) {
      return static_cast<int>(count - Utf8Bytes(units, count, true));
    }
    // Each unit of a well-formed character stands for the bytes UTF-8
    // writes it in; U+FFFD for none, but where the text holds U+FFFD
    // itself. What is left of the text's length is the bytes of the broken
    // parts.
    std::size_t valid = Utf8Bytes(units, count, false);
    const std::string_view view(text, size);
    for (std::size_t at = view.find("\xEF\xBF\xBD"); at != std::string_view::npos;
         at = view.find("\xEF\xBF\xBD", at + 3)) {
      valid += 3;
    }
    return static_cast<int>(size - valid);
  }
  // Double-byte: character by character. A byte where no character begins
  // is counted, and the next one may begin one of its own.
  int invalid = 0;
  std::size_t i = 0;
  while (i < size) {
    // Every code page here reads a byte below 0x80 that begins a character
    // as that ASCII character.
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const int left = static_cast<int>(size - i);
    const auto taken = static_cast<std::size_t>(AnsiCharacterLengthOn(ansi, text + i, left));
    char16_t units[8];
    bool replaced = false;
    const std::size_t count = ansi->Decode(bytes + i, taken, units, 8, &replaced);
    if (count != CodePage::kNoRoom && count != 0 && !replaced) {
      i += taken;
    } else {
      ++invalid;
      ++i;
    }
  }
  return invalid;
}

namespace {

// What stands behind an AnsiPieces pointer here.
struct Pieces {
  std::unique_ptr<CodePage::Pieces> state;
  std::u16string units;
  std::size_t invalid_seen = 0;  // the state's count at the last piece
};

}  // namespace

AnsiPieces* OpenAnsiPiecesOn(const CodePage* ansi) {
  if (ansi == nullptr) return nullptr;
  std::unique_ptr<CodePage::Pieces> state = ansi->OpenPieces();
  if (state == nullptr) return nullptr;
  return reinterpret_cast<AnsiPieces*>(new Pieces{std::move(state), {}});
}

const WCHAR* ConvertAnsiPieceOn(AnsiPieces* pieces, const CHAR* text, int length, BOOL last,
                                int* units, int* invalid, DWORD* error) {
  auto* held = reinterpret_cast<Pieces*>(pieces);
  if (held == nullptr || units == nullptr || length < 0 || (text == nullptr && length > 0)) {
    Fail(ERROR_INVALID_PARAMETER, error);
    return nullptr;
  }
  held->units.clear();
  if (!held->state->Convert(reinterpret_cast<const unsigned char*>(text),
                            static_cast<std::size_t>(length), last != FALSE, held->units) ||
      held->units.size() > static_cast<std::size_t>(INT32_MAX)) {
    Fail(ERROR_NOT_ENOUGH_MEMORY, error);
    return nullptr;
  }
  *units = static_cast<int>(held->units.size());
  if (invalid != nullptr) {
    const std::size_t so_far = held->state->invalid_bytes();
    *invalid = static_cast<int>(std::min<std::size_t>(so_far - held->invalid_seen, INT32_MAX));
    held->invalid_seen = so_far;
  }
  return held->units.data();
}

void CloseAnsiPiecesOn(AnsiPieces* pieces) { delete reinterpret_cast<Pieces*>(pieces); }

}  // namespace posix
