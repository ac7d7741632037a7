// Writes Windows' tables of every Windows code page the program has, made
// from this system's iconv and the additions of platform/encoding/windows_code_pages.h,
// for the decoders to carry: opening one of them, double-byte ones too, then
// needs no iconv module. Run by the build:
//   windows_tables OUTPUT
//
// OUTPUT (windows_tables.inc) is C++ to be included once. For each code
// page NNN it defines
//   kSingleNNN[256]  char16_t: each byte on its own; U+FFFD where it is no
//                    character, and at every lead byte;
//   kRowNNN[256]     unsigned char: 0 for a byte that begins no pair, k for
//                    a lead byte whose pairs are row k-1 of kPairsNNN
//                    (single-byte code pages share kNoRows, all 0);
//   kPairsNNN[]      char16_t, 256 a row, one per second byte: the pair's
//                    code unit, U+FFFD where the pair is no character;
// and at the end kTables[], one windows_code_pages::Table a code page, by
// number and the iconv name the program gives that number, closed by an
// entry with number 0. What a decoder does where a table says U+FFFD is
// the error rule of platform/encoding/windows_code_pages.h. Every character here is
// one UTF-16 code unit: a code page where iconv gives more for a byte or a
// pair stops the tool, since the tables could not hold it.
//
// Where iconv and an addition disagree (a block of pairs that iconv already
// maps, a count that is not the one written down), the tool stops with a
// message: the tables would no longer be Windows'. A code page this iconv
// does not know is left out, as the single-byte tables do.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/encoding/windows_code_pages.h"

namespace {

using windows_code_pages::CodePage;
using windows_code_pages::kNone;
using Made = windows_code_pages::MadeTable;

// What iconv makes of some bytes on their own, from the initial state.
struct Answer {
  enum { kCharacters, kIncomplete, kInvalid } kind = kInvalid;
  std::vector<char32_t> characters;
};

class Iconv {
 public:
  explicit Iconv(const char* charset) : cd_(iconv_open("UTF-32LE", charset)) {}
  ~Iconv() {
    if (known()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool known() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  Answer Decode(const unsigned char* bytes, std::size_t length) {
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

bool Fail(const CodePage& code_page, const std::string& why) {
  std::fprintf(stderr, "windows_tables: %u (%s): %s\n", code_page.number, code_page.charset,
               why.c_str());
  return false;
}

std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

// One code unit of a character iconv gave for `what`, or a failure.
std::optional<char16_t> OneUnit(const CodePage& code_page, const Answer& answer,
                                const std::string& what) {
  if (answer.characters.size() != 1 || answer.characters[0] > 0xFFFF ||
      (answer.characters[0] >= 0xD800 && answer.characters[0] < 0xE000)) {
    Fail(code_page, what + " is not one UTF-16 code unit in iconv");
    return std::nullopt;
  }
  return static_cast<char16_t>(answer.characters[0]);
}

bool Make(const CodePage& code_page, Iconv& to_wide, Made& made) {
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
      made.pairs[lead * 256 + trail] = *unit;
      ++made.from_iconv;
    }
  }

  const std::string why = windows_code_pages::AddWindowsCharacters(code_page, made);
  if (!why.empty()) return Fail(code_page, why);
  return true;
}

void WriteUnits(std::FILE* out, const char16_t* units, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::fprintf(out, "%s0x%04X,", i % 12 == 0 ? "\n    " : " ", static_cast<unsigned>(units[i]));
  }
  std::fprintf(out, "\n");
}

void Write(std::FILE* out, const CodePage& code_page, const Made& made, std::size_t& rows) {
  const unsigned n = code_page.number;
  std::fprintf(out, "\n// %u (%s): %u bytes and pairs as iconv has them, %u by the additions%s.\n",
               n, code_page.charset, made.from_iconv, made.by_additions,
               code_page.checked_against_windows ? "" : "; not checked against Windows");
  std::vector<char16_t> single = made.single;
  std::vector<unsigned> row(256, 0);
  rows = 0;
  for (unsigned value = 0; value < 256; ++value) {
    if (!made.lead[value]) continue;
    single[value] = kNone;
    row[value] = static_cast<unsigned>(++rows);
  }
  std::fprintf(out, "inline constexpr char16_t kSingle%u[256] = {", n);
  WriteUnits(out, single.data(), 256);
  std::fprintf(out, "};\n");
  if (rows == 0) return;
  std::fprintf(out, "inline constexpr unsigned char kRow%u[256] = {", n);
  for (unsigned value = 0; value < 256; ++value) {
    std::fprintf(out, "%s%u,", value % 16 == 0 ? "\n    " : " ", row[value]);
  }
  std::fprintf(out, "\n};\n");
  std::fprintf(out, "inline constexpr char16_t kPairs%u[%zu * 256] = {", n, rows);
  for (unsigned value = 0; value < 256; ++value) {
    if (!made.lead[value]) continue;
    std::fprintf(out, "    // %02X", value);
    WriteUnits(out, made.pairs.data() + value * 256, 256);
  }
  std::fprintf(out, "};\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: windows_tables OUTPUT\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::string partial = path + ".partial";
  std::FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) {
    std::perror(partial.c_str());
    return 1;
  }
  std::fprintf(out,
               "// Made by tools/windows_tables.cpp from this system's iconv and the additions\n"
               "// of platform/encoding/windows_code_pages.h; the layout is described there.\n"
               "#pragma once\n\n#include \"platform/encoding/windows_code_pages.h\"\n\n"
               "namespace windows_code_pages {\n\n"
               "inline constexpr unsigned char kNoRows[256] = {};\n");
  std::string list;
  bool good = true;
  for (const CodePage& code_page : windows_code_pages::kCodePages) {
    Iconv to_wide(code_page.charset);
    if (!to_wide.known()) {
      std::fprintf(stderr, "windows_tables: %u (%s) left out: this iconv does not know it\n",
                   code_page.number, code_page.charset);
      continue;
    }
    Made made;
    if (!Make(code_page, to_wide, made)) {
      good = false;
      continue;
    }
    std::size_t rows = 0;
    Write(out, code_page, made, rows);
    const std::string n = std::to_string(code_page.number);
    list += "    {" + n + ", \"" + code_page.charset + "\", kSingle" + n + ", " +
            (rows != 0 ? "kRow" + n + ", kPairs" + n : std::string("kNoRows, nullptr")) + ", " +
            std::to_string(rows) + "},\n";
  }
  std::fprintf(out,
               "\ninline constexpr Table kTables[] = {\n%s"
               "    {0, nullptr, nullptr, nullptr, nullptr, 0},\n};\n\n"
               "}  // namespace windows_code_pages\n",
               list.c_str());
  if (std::fclose(out) != 0) {
    std::perror(partial.c_str());
    return 1;
  }
  if (!good) {
    std::remove(partial.c_str());
    return 1;
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  return 0;
}
