// What this system's iconv makes of every byte and pair of a Windows code
// page, with Windows' additions (platform/encoding/windows_code_pages.h):
// the tables tools/windows_tables.cpp writes, and the tests' reference
// where a build for another processor carries none.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/encoding/windows_code_pages.h"

namespace windows_tables {

using windows_code_pages::CodePage;
using windows_code_pages::kNone;
using Made = windows_code_pages::MadeTable;

// What iconv makes of some bytes on their own, from the initial state.
struct Answer {
  // Starts as kInvalid, so an answer returned early counts as no character. The vector is filled
  // only for kCharacters.
  enum { kCharacters, kIncomplete, kInvalid } kind = kInvalid;
  std::vector<char32_t> characters;
};

// Owns one iconv descriptor, closed once in the destructor, which is why copying is deleted. Call
// Decode only when known() is true.
class Iconv {
 public:
  // Naming the byte order keeps a byte order mark out of the output and lets Decode assemble
  // characters the same way on any processor.
  explicit Iconv(const char* charset) : cd_(iconv_open("UTF-32LE", charset)) {}
  ~Iconv() {
    if (known()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool known() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Takes at most 4 bytes, the size of the input buffer. Callers pass one byte or a pair.
  Answer Decode(const unsigned char* bytes, std::size_t length) {
    // Returns the descriptor to its initial state, so an incomplete lead byte from the previous
    // call cannot join these bytes.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char in_bytes[4];
    for (std::size_t i = 0; i < length; ++i) in_bytes[i] = static_cast<char>(bytes[i]);
    char* in = in_bytes;
    std::size_t in_left = length;
    unsigned char out_bytes[64];
    char* out = reinterpret_cast<char*>(out_bytes);
    std::size_t out_left = sizeof out_bytes;
    Answer answer;
    if (iconv(cd_, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1)) {
      // EINVAL means the input ended inside a character, which is how Make recognises a lead byte.
      // Any other error counts as invalid.
      answer.kind = errno == EINVAL ? Answer::kIncomplete : Answer::kInvalid;
      return answer;
    }
    // A code page that holds a letter back for a mark that may follow
    // (1255, 1258) gives it here.
    if (iconv(cd_, nullptr, nullptr, &out, &out_left) == static_cast<std::size_t>(-1)) {
      return answer;
    }
    answer.kind = Answer::kCharacters;
    const std::size_t written = sizeof out_bytes - out_left;
    for (std::size_t i = 0; i + 4 <= written; i += 4) {
      // Puts the little-endian bytes together: AC 20 00 00 becomes 0x20AC.
      answer.characters.push_back(static_cast<char32_t>(out_bytes[i]) |
                                  static_cast<char32_t>(out_bytes[i + 1]) << 8 |
                                  static_cast<char32_t>(out_bytes[i + 2]) << 16 |
                                  static_cast<char32_t>(out_bytes[i + 3]) << 24);
    }
    return answer;
  }

 private:
  iconv_t cd_;
};

// Always returns false, so a caller can report and give up in one return statement.
inline bool Fail(const CodePage& code_page, const std::string& why) {
  std::fprintf(stderr, "windows_tables: %u (%s): %s\n", code_page.number, code_page.charset,
               why.c_str());
  return false;
}

// Pads to two digits so that a pair reads unambiguously: 0x81 and 0x05 give 8105.
inline std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

// One code unit of a character iconv gave for `what`, or a failure.
inline std::optional<char16_t> OneUnit(const CodePage& code_page, const Answer& answer,
                                const std::string& what) {
  // Refuses an empty answer, several characters, anything above 0xFFFF and lone surrogates, none
  // of which fit one table entry.
  if (answer.characters.size() != 1 || answer.characters[0] > 0xFFFF ||
      (answer.characters[0] >= 0xD800 && answer.characters[0] < 0xE000)) {
    Fail(code_page, what + " is not one UTF-16 code unit in iconv");
    return std::nullopt;
  }
  return static_cast<char16_t>(answer.characters[0]);
}

// Fills `made` in two passes, single bytes and then the pairs of the lead bytes found, before the
// additions. Bytes and pairs iconv rejects keep the values `made` came with, so pass a fresh one.
// After false it may be partly filled.
inline bool Make(const CodePage& code_page, Iconv& to_wide, Made& made) {
  for (unsigned value = 0; value < 256; ++value) {
    const unsigned char byte = static_cast<unsigned char>(value);
    const Answer answer = to_wide.Decode(&byte, 1);
    if (answer.kind == Answer::kIncomplete) {
      made.lead[value] = true;
    } else if (answer.kind == Answer::kCharacters) {
      const std::optional<char16_t> unit = OneUnit(code_page, answer, "the byte " + Hex(value));
      if (!unit) return false;
      made.single[value] = *unit;
      ++made.from_iconv;
    }
  }
  for (unsigned lead = 0; lead < 256; ++lead) {
    if (!made.lead[lead]) continue;
    if (!code_page.double_byte) return Fail(code_page, "iconv has lead bytes here");
    for (unsigned trail = 0; trail < 256; ++trail) {
      const unsigned char bytes[2] = {static_cast<unsigned char>(lead),
                                      static_cast<unsigned char>(trail)};
      const Answer answer = to_wide.Decode(bytes, 2);
      if (answer.kind != Answer::kCharacters) continue;
      const std::optional<char16_t> unit =
          OneUnit(code_page, answer, "the pair " + Hex(lead) + Hex(trail));
      if (!unit) return false;
      // Each lead byte has a row of 256: lead 0x81 with trail 0x40 lands at 129 * 256 + 64 =
      // 33088.
      made.pairs[lead * 256 + trail] = *unit;
      ++made.from_iconv;
    }
  }

  // Runs last because it works on what iconv has already filled in. An empty string means success;
  // otherwise it is the reason to report.
  const std::string why = windows_code_pages::AddWindowsCharacters(code_page, made);
  if (!why.empty()) return Fail(code_page, why);
  return true;
}

}  // namespace windows_tables
