// Writes Windows' tables of every Windows code page the program has, made
// from this system's iconv and the additions of platform/encoding/windows_code_pages.h,
// for the decoders to carry: opening one of them, double-byte ones too, then
// needs no iconv module. Run by the build:
//   windows_tables OUTPUT LOOKUPS
//
// LOOKUPS (windows_lookups.inc) holds the double-byte tables once more, in
// the form the conversion reads them (platform/encoding/double_byte_tables.h):
// kLookupPairsNNN, kLookupWindowNNN (where the lead bytes are at most two
// ranges) and kLookups[], one windows_code_pages::Lookup a code page, closed
// by an entry with number 0. Only the program includes it; OUTPUT stays
// the tests' reference.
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
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/encoding/double_byte_tables.h"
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

// The code page's double-byte tables as the conversion reads them; its
// entry of kLookups, or nothing for a single-byte code page.
std::string WriteLookup(std::FILE* out, const CodePage& code_page, const Made& made) {
  namespace double_byte = encoding::double_byte;
  std::array<bool, 256> lead{};
  std::array<char16_t, 256> single{};
  std::array<std::uint32_t, 256> row_of{};
  std::vector<char16_t> pairs(256, double_byte::kNoPair);
  for (unsigned value = 0; value < 256; ++value) {
    lead[value] = made.lead[value];
    single[value] = made.lead[value] ? kNone : made.single[value];
    if (!made.lead[value]) continue;
    row_of[value] = static_cast<std::uint32_t>(pairs.size());
    pairs.resize(pairs.size() + 256);
    double_byte::MakePairRow(made.pairs.data() + value * 256, pairs.data() + row_of[value]);
  }
  if (pairs.size() == 256) return {};
  const unsigned n = code_page.number;
  const std::size_t rows = pairs.size() / 256;
  std::fprintf(out, "\ninline constexpr char16_t kLookupPairs%u[%zu * 256] = {", n, rows);
  WriteUnits(out, pairs.data(), pairs.size());
  std::fprintf(out, "};\n");
  std::string window = "nullptr";
  encoding::ByteRanges ranges{};
  if (double_byte::LeadRanges(lead, &ranges)) {
    std::vector<char16_t> units(double_byte::kWindowEntries);
    double_byte::MakeWindowTable(single.data(), pairs.data(), row_of.data(), units.data());
    std::fprintf(out, "inline constexpr char16_t kLookupWindow%u[%zu] = {", n, units.size());
    WriteUnits(out, units.data(), units.size());
    std::fprintf(out, "};\n");
    window = "kLookupWindow" + std::to_string(n);
  }
  return "    {" + std::to_string(n) + ", kLookupPairs" + std::to_string(n) + ", " +
         std::to_string(rows) + ", " + window + "},\n";
}

bool Commit(std::FILE* out, const std::string& partial, const std::string& path, bool good) {
  if (std::fclose(out) != 0) {
    std::perror(partial.c_str());
    return false;
  }
  if (!good) {
    std::remove(partial.c_str());
    return false;
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: windows_tables OUTPUT LOOKUPS\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::string partial = path + ".partial";
  const std::string lookups_path = argv[2];
  const std::string lookups_partial = lookups_path + ".partial";
  std::FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) {
    std::perror(partial.c_str());
    return 1;
  }
  std::FILE* lookups = std::fopen(lookups_partial.c_str(), "w");
  if (lookups == nullptr) {
    std::perror(lookups_partial.c_str());
    std::fclose(out);
    std::remove(partial.c_str());
    return 1;
  }
  std::fprintf(out,
               "// Made by tools/windows_tables.cpp from this system's iconv and the additions\n"
               "// of platform/encoding/windows_code_pages.h; the layout is described there.\n"
               "#pragma once\n\n#include \"platform/encoding/windows_code_pages.h\"\n\n"
               "namespace windows_code_pages {\n\n"
               "inline constexpr unsigned char kNoRows[256] = {};\n");
  std::fprintf(lookups,
               "// Made by tools/windows_tables.cpp: the double-byte tables of\n"
               "// windows_tables.inc as the conversion reads them\n"
               "// (platform/encoding/double_byte_tables.h).\n"
               "#pragma once\n\n#include \"platform/encoding/windows_code_pages.h\"\n\n"
               "namespace windows_code_pages {\n");
  std::string list;
  std::string lookup_list;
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
    lookup_list += WriteLookup(lookups, code_page, made);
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
  std::fprintf(lookups,
               "\ninline constexpr Lookup kLookups[] = {\n%s"
               "    {0, nullptr, 0, nullptr},\n};\n\n"
               "}  // namespace windows_code_pages\n",
               lookup_list.c_str());
  const bool tables_made = Commit(out, partial, path, good);
  const bool lookups_made = Commit(lookups, lookups_partial, lookups_path, good && tables_made);
  return tables_made && lookups_made ? 0 : 1;
}
