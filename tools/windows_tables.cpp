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
#include <cstdio>
#include <string>
#include <vector>

#include "tools/windows_tables_made.h"

namespace {

using windows_code_pages::CodePage;
using windows_code_pages::kNone;
using Made = windows_code_pages::MadeTable;
using windows_tables::Iconv;
using windows_tables::Make;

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
