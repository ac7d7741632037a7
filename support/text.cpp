// The narrow upper-casing of shown names keeps the fixed byte table only in a
// single-byte code page (GetCPInfo's MaxCharSize 1). In every other code page
// it upper-cases only a to z that are characters of their own, where the
// code page's decoder finds them walking the whole name with one conversion
// state (GetAnsiCharacterLengths: the UTF-8 sequence rule and
// IsDBCSLeadByteEx in the Windows program; on Linux the decoder's own
// characters, shift states and escapes included), so no byte of another
// character is changed.
#include "support/text.h"

#include <algorithm>
#include <array>
#include <climits>
#include <new>
#include <vector>

namespace {

// The narrow upper-case table of a single-byte code page: a to z, and seven
// small letters of code page 437 with their capitals. Every other byte stays
// as it is.
constexpr std::array<unsigned char, 256> kNarrowUpper = [] {
  std::array<unsigned char, 256> table{};
  for (int value = 0; value < 256; ++value) table[value] = static_cast<unsigned char>(value);
  for (int value = 'a'; value <= 'z'; ++value) {
    table[value] = static_cast<unsigned char>(value - 'a' + 'A');
  }
  table[0x81] = 0x9A;  // u with diaeresis
  table[0x82] = 0x90;  // e with acute
  table[0x84] = 0x8E;  // a with diaeresis
  table[0x86] = 0x8F;  // a with ring
  table[0x87] = 0x80;  // c with cedilla
  table[0x94] = 0x99;  // o with diaeresis
  table[0xA4] = 0xA5;  // n with tilde
  return table;
}();

}  // namespace

WideText AnsiToWide(win::Platform& api, std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  const int needed =
      api.MultiByteToWideChar(win::CP_ACP, win::MB_PRECOMPOSED, text.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  WideText wide;
  try {
#if defined(__cpp_lib_string_resize_and_overwrite)
    // The conversion fills every unit: nothing to clear before it.
    wide.resize_and_overwrite(static_cast<std::size_t>(needed), [&](char16_t* units, std::size_t) {
      api.MultiByteToWideChar(win::CP_ACP, win::MB_PRECOMPOSED, text.data(), length, units,
                              needed);
      return static_cast<std::size_t>(needed);
    });
#else
    wide.resize(static_cast<std::size_t>(needed));
    api.MultiByteToWideChar(win::CP_ACP, win::MB_PRECOMPOSED, text.data(), length, wide.data(),
                            needed);
#endif
  } catch (const std::bad_alloc&) {
    return {};
  }
  return wide;
}

namespace {

// The size query and the conversion, with the same flags; `used_default`
// (optional) asks whether the default character stood in anywhere.
NarrowText ToAnsi(win::Platform& api, std::u16string_view text, win::DWORD flags,
                  win::BOOL* used_default) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  const int needed = api.WideCharToMultiByte(win::CP_ACP, flags, text.data(), length, nullptr, 0,
                                             nullptr, used_default);
  if (needed <= 0) return {};
  NarrowText narrow;
  try {
    narrow.resize(static_cast<std::size_t>(needed));
  } catch (const std::bad_alloc&) {
    return {};
  }
  api.WideCharToMultiByte(win::CP_ACP, flags, text.data(), length, narrow.data(), needed, nullptr,
                          used_default);
  return narrow;
}

}  // namespace

NarrowText WideToAnsi(win::Platform& api, std::u16string_view text) {
  return ToAnsi(api, text, 0, nullptr);
}

NarrowText WideToAnsiExactly(win::Platform& api, std::u16string_view text, bool* used_default) {
  win::BOOL defaulted = win::FALSE;
  NarrowText narrow = ToAnsi(api, text, win::WC_NO_BEST_FIT_CHARS, &defaulted);
  if (narrow.empty()) {
    // A code page that holds every character (UTF-8) takes neither the flag
    // nor the question; there is nothing to fit in it.
    defaulted = win::FALSE;
    narrow = ToAnsi(api, text, 0, nullptr);
  }
  if (used_default != nullptr) *used_default = defaulted != win::FALSE;
  return narrow;
}

std::optional<NarrowText> NameToAnsi(win::Platform& api, std::u16string_view name) {
  if (name.empty()) return NarrowText();
  bool defaulted = false;
  NarrowText narrow = WideToAnsiExactly(api, name, &defaulted);
  if (defaulted || narrow.empty() || AnsiToWide(api, narrow) != name) return std::nullopt;
  return narrow;
}

// Without memory for the copy there is no text to give back at all: the
// argument is only a view, so the result is empty.
WideText UpperCase(win::Platform& api, std::u16string_view text) {
  if (text.empty()) return {};
  WideText copy;
  try {
    copy.assign(text);
  } catch (const std::bad_alloc&) {
    return {};
  }
  // The system takes a 32-bit length; a longer text goes in pieces.
  constexpr std::size_t kPiece = 0x7FFFFFFF;
  for (std::size_t done = 0; done < copy.size(); done += kPiece) {
    const std::size_t piece = std::min(kPiece, copy.size() - done);
    api.CharUpperBuffW(copy.data() + done, static_cast<win::DWORD>(piece));
  }
  return copy;
}

NarrowText UpperCase(win::Platform& api, std::string_view text) {
  if (text.empty()) return {};
  NarrowText copy;
  try {
    copy.assign(text);
  } catch (const std::bad_alloc&) {
    return {};
  }
  win::CPINFO info{};
  if (api.GetCPInfo(win::CP_ACP, &info) != win::FALSE && info.MaxCharSize == 1) {
    for (char& byte : copy) {
      byte = static_cast<char>(kNarrowUpper[static_cast<unsigned char>(byte)]);
    }
    return copy;
  }
  // In a code page of several bytes per character the table's other rows,
  // and a to z inside a character, are pieces of other characters: only a
  // to z standing alone are letters to upper-case.
  if (copy.size() > INT_MAX) return copy;
  std::vector<win::BYTE> lengths;
  try {
    lengths.resize(copy.size());
  } catch (const std::bad_alloc&) {
    return copy;
  }
  if (api.GetAnsiCharacterLengths(copy.data(), static_cast<int>(copy.size()), lengths.data()) ==
      win::FALSE) {
    return copy;
  }
  for (std::size_t at = 0; at < copy.size(); ++at) {
    if (lengths[at] == 1 && copy[at] >= 'a' && copy[at] <= 'z') {
      copy[at] = static_cast<char>(copy[at] - 'a' + 'A');
    }
  }
  return copy;
}
