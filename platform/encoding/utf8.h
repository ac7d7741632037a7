// UTF-8 for the platform layers' own use (names, transcripts, terminal
// text); the ANSI code page's conversions live in the code page classes.
// The shape of a sequence is here too, the same on every system: the code
// page's decoder and each platform's rule for an unfinished last character
// share it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace unicode {

// The bytes of one character (up to four) at `out`; how many.
constexpr std::size_t EncodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

inline void AppendUtf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, EncodeUtf8(c, bytes));
}

constexpr bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }
constexpr bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit < 0xE000; }

// The character of a high surrogate and the low one after it.
constexpr char32_t JoinSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// The character that begins at text[*at], a pair of surrogates joined; a
// surrogate without its partner is returned as it is. *at goes behind it.
constexpr char32_t NextCharacter(std::u16string_view text, std::size_t* at) {
  char32_t c = text[(*at)++];
  if (IsHighSurrogate(c) && *at < text.size() && IsLowSurrogate(text[*at])) {
    c = JoinSurrogates(c, text[(*at)++]);
  }
  return c;
}

// Code units as UTF-8, pairs joined; a surrogate without its partner is
// encoded on its own rather than dropped.
inline std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) AppendUtf8(out, NextCharacter(text, &i));
  return out;
}

// Which bytes begin a sequence, how many continuation bytes follow, and the
// range the first of them must lie in. The ranges keep out overlong forms,
// encoded surrogates and values beyond U+10FFFF.
struct Utf8Lead {
  int continuations;  // -1: the byte begins no sequence
  unsigned char low;
  unsigned char high;
};

constexpr Utf8Lead Utf8LeadOf(unsigned char byte) {
  if (byte < 0x80) return {0, 0, 0};
  if (byte < 0xC2) return {-1, 0, 0};  // continuation bytes, and C0 C1 (overlong)
  if (byte < 0xE0) return {1, 0x80, 0xBF};
  if (byte == 0xE0) return {2, 0xA0, 0xBF};  // E0 80..9F would be overlong
  if (byte == 0xED) return {2, 0x80, 0x9F};  // ED A0..BF would be a surrogate
  if (byte < 0xF0) return {2, 0x80, 0xBF};
  if (byte == 0xF0) return {3, 0x90, 0xBF};  // F0 80..8F would be overlong
  if (byte < 0xF4) return {3, 0x80, 0xBF};
  if (byte == 0xF4) return {3, 0x80, 0x8F};  // F4 90.. would be beyond U+10FFFF
  return {-1, 0, 0};
}

// Utf8LeadOf for every byte, looked up without a branch.
inline constexpr auto kUtf8Leads = [] {
  std::array<Utf8Lead, 256> leads{};
  for (int byte = 0; byte < 256; ++byte) leads[byte] = Utf8LeadOf(static_cast<unsigned char>(byte));
  return leads;
}();

// How many bytes at the end of `text` begin a well-formed character that
// the text does not complete. Bytes that can never become a character are
// no such beginning: holding them back would only delay their replacement.
constexpr std::size_t Utf8IncompleteTail(const unsigned char* text, std::size_t length) {
  // A character takes at most four bytes, so only the last three can begin
  // one that is still unfinished.
  if (length >= 3) {
    // The three looked at together: a block ends anywhere in a character,
    // and branches on where would mostly guess wrong. Each sum term is the
    // loop's answer for one place of the lead.
    const unsigned char a = text[length - 1];
    const unsigned char b = text[length - 2];
    const unsigned char c = text[length - 3];
    const Utf8Lead& lead_a = kUtf8Leads[a];
    const Utf8Lead& lead_b = kUtf8Leads[b];
    const Utf8Lead& lead_c = kUtf8Leads[c];
    const bool a_continues = (a & 0xC0) == 0x80;
    const bool b_continues = (b & 0xC0) == 0x80;
    const bool c_continues = (c & 0xC0) == 0x80;
    const bool one = !a_continues & (lead_a.continuations >= 1);
    const bool two = a_continues & !b_continues & (lead_b.continuations >= 2) &
                     (a >= lead_b.low) & (a <= lead_b.high);
    const bool three = a_continues & b_continues & !c_continues &
                       (lead_c.continuations >= 3) & (b >= lead_c.low) & (b <= lead_c.high);
    return std::size_t{one} + 2 * std::size_t{two} + 3 * std::size_t{three};
  }
  for (std::size_t back = 1; back <= 3 && back <= length; ++back) {
    const unsigned char byte = text[length - back];
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const Utf8Lead lead = Utf8LeadOf(byte);
    if (lead.continuations < static_cast<int>(back)) return 0;  // ASCII, complete or no lead
    for (std::size_t k = 1; k < back; ++k) {
      const unsigned char next = text[length - back + k];
      const unsigned char low = k == 1 ? lead.low : 0x80;
      const unsigned char high = k == 1 ? lead.high : 0xBF;
      if (next < low || next > high) return 0;
    }
    return back;
  }
  return 0;
}

// How many bytes the character that begins `text` takes: a well-formed
// sequence whole, or as much of one as is well-formed (the part that
// becomes one replacement character); 1 for a byte that begins none.
constexpr std::size_t Utf8CharacterLength(const unsigned char* text, std::size_t length) {
  if (length == 0) return 0;
  const Utf8Lead lead = Utf8LeadOf(text[0]);
  std::size_t taken = 1;
  for (int k = 1; k <= lead.continuations && taken < length; ++k) {
    const unsigned char next = text[taken];
    const unsigned char low = k == 1 ? lead.low : 0x80;
    const unsigned char high = k == 1 ? lead.high : 0xBF;
    if (next < low || next > high) break;
    ++taken;
  }
  return taken;
}

}  // namespace unicode
