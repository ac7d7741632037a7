// What Windows' code pages map beyond this system's iconv, as ranges and
// rules rather than tables, and the error rule of the double-byte ones.
//
// Where both define a byte or a pair, iconv and Windows give the same
// character in every code page here; what Windows adds is:
// - a byte 80-9F that is no character: the C1 control of its own value;
// - every other byte that is no character and begins no pair: private-use
//   characters handed out in byte order from a start of its own per code
//   page (874 DB-DE FC-FF from U+F8C1, 932 A0 FD-FF from U+F8F0, ...);
// - in 1255, CA: U+05BA (holam haser for vav), which iconv leaves out;
// - in 20127, a byte 80-FF: the ASCII character of its low seven bits;
// - outside the ANSI code pages, a few bytes where Windows has another
//   character than iconv (864's 25, 10000's BD C6 F0, 21866's AE BE,
//   28597's A1 A2, 28598's AF), or private use where iconv follows a later
//   edition of the standard (28597's A4 A5 AA, 28598's FD FE);
// - blocks of pairs (the user-defined areas) numbered onto private use in
//   the order their lead bytes are listed, trail ranges within each lead,
//   and in 936 the remaining holes of the pair grid in code order.
// tools/windows_tables.cpp applies them (AddWindowsCharacters, below) to
// iconv's tables when the program is built, and a build that cannot run it
// can apply them to iconv's tables when the program runs. The test against
// Windows (tests/e2e/windows_tables_test.cpp) checks every byte and pair
// under Wine.
//
// The error rule, one for every double-byte code page, is the web's: a lead
// byte followed by a byte of 80-FF whose pair is no character is one
// U+FFFD for both bytes; followed by an ASCII byte, it is U+FFFD and that
// byte is read again as itself; a lead byte at the end of the input is
// U+FFFD. (Windows gives its default character for all three and takes
// even an ASCII second byte but a NUL with the lead byte.)
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace windows_code_pages {

struct ByteRange {
  unsigned char first = 0;
  unsigned char last = 0;  // first = last = 0: no range (the end of a list)
  constexpr bool Holds(unsigned value) const {
    return last != 0 && value >= first && value <= last;
  }
};

// Up to four ranges; the unused ones are {0, 0}.
struct ByteRanges {
  ByteRange ranges[4] = {};
  constexpr bool Holds(unsigned value) const {
    for (const ByteRange& range : ranges) {
      if (range.Holds(value)) return true;
    }
    return false;
  }
};

// A block of pairs numbered from `first`: the lead bytes in the order of
// `leads` (each range upwards), and within each lead byte the trail bytes
// upwards. With `holes_only`, only the pairs that iconv and the earlier
// blocks leave unmapped take a number. `count`: how many pairs the block
// gives, checked when the tables are made.
struct PairBlock {
  ByteRanges leads = {};
  ByteRanges trails = {};
  char16_t first = 0;
  bool holes_only = false;
  unsigned count = 0;
};

// A byte whose character in Windows is another than iconv's.
struct Override {
  unsigned char byte = 0;  // 0: none
  char16_t unit = 0;
};

// What Windows adds to iconv's table of one code page, or changes in it.
struct Additions {
  bool c1_to_itself = false;       // 80-9F that are no character: U+0080-U+009F
  bool high_bit_dropped = false;   // 80-FF that are no character: the ASCII one below
  unsigned char special_byte = 0;  // one byte with a character of its own (0: none)
  char16_t special_unit = 0;
  // The other bytes that are no character take private use in byte order,
  // from `private_use_from`; so do the bytes of `private_also`, which
  // iconv maps (to characters a later edition of the standard added).
  char16_t private_use_from = 0;
  unsigned private_use_count = 0;
  ByteRanges private_also = {};
  Override overrides[3] = {};
  PairBlock blocks[3] = {};  // unused blocks have count 0
};

// Where a double-byte code page's pairs can be: the lead bytes, and the
// second bytes that can complete a pair. Only the second byte's being ASCII
// decides whether an unmapped pair takes it (the error rule above); the
// trail ranges tell where a look-up can find a character.
struct ErrorRule {
  ByteRanges leads = {};
  ByteRanges trails = {};
};

// One Windows code page the program has: its number, the iconv name the
// program gives that number, whether the tables and rules here were checked
// against Windows itself (the ANSI code pages, under Wine), what Windows
// adds, and for a double-byte one its error rule.
struct CodePage {
  unsigned number;
  const char* charset;
  bool checked_against_windows;
  Additions additions;
  bool double_byte;
  ErrorRule error_rule;
};

// clang-format off
inline constexpr CodePage kCodePages[] = {
    // The ANSI code pages.
    {874, "WINDOWS-874", true,
     {.c1_to_itself = true, .private_use_from = 0xF8C1, .private_use_count = 8}, false, {}},
    {932, "CP932", true,
     {.c1_to_itself = true, .private_use_from = 0xF8F0, .private_use_count = 4}, true,
     {{{{0x81, 0x9F}, {0xE0, 0xFC}}}, {{{0x40, 0x7E}, {0x80, 0xFC}}}}},
    {936, "CP936", true,
     {.private_use_from = 0xF8F5, .private_use_count = 1,
      .blocks = {
          // GB2312's user-defined rows, 94 characters a row.
          {{{{0xAA, 0xAF}, {0xF8, 0xFE}}}, {{{0xA1, 0xFE}}}, 0xE000, false, 13 * 94},
          // GBK's third user-defined area, 96 a row.
          {{{{0xA1, 0xA7}}}, {{{0x40, 0x7E}, {0x80, 0xA0}}}, 0xE4C6, false, 7 * 96},
          // Every other hole of the grid, in code order: with these Windows
          // maps all 23,940 pairs.
          {{{{0x81, 0xFE}}}, {{{0x40, 0x7E}, {0x80, 0xFE}}}, 0xE766, true, 255},
      }},
     true, {{{{0x81, 0xFE}}}, {{{0x40, 0x7E}, {0x80, 0xFE}}}}},
    {949, "CP949", true,
     {.c1_to_itself = true, .private_use_from = 0xF8F7, .private_use_count = 1,
      .blocks = {
          // The user-defined rows C9 and FE of KS X 1001, 94 a row.
          {{{{0xC9, 0xC9}, {0xFE, 0xFE}}}, {{{0xA1, 0xFE}}}, 0xE000, false, 2 * 94},
      }},
     true, {{{{0x81, 0xFE}}}, {{{0x41, 0xFE}}}}},
    {950, "CP950", true,
     {.private_use_from = 0xF8F8, .private_use_count = 1,
      .blocks = {
          // The user-defined (EUDC) rows, 157 a row: FA-FE first, then
          // 8E-A0, then 81-8D.
          {{{{0xFA, 0xFE}, {0x8E, 0xA0}, {0x81, 0x8D}}}, {{{0x40, 0x7E}, {0xA1, 0xFE}}}, 0xE000,
           false, 37 * 157},
      }},
     true, {{{{0x81, 0xFE}}}, {{{0x40, 0x7E}, {0xA1, 0xFE}}}}},
    {1250, "CP1250", true, {.c1_to_itself = true}, false, {}},
    {1251, "CP1251", true, {.c1_to_itself = true}, false, {}},
    {1252, "CP1252", true, {.c1_to_itself = true}, false, {}},
    {1253, "CP1253", true,
     {.c1_to_itself = true, .private_use_from = 0xF8F9, .private_use_count = 3}, false, {}},
    {1254, "CP1254", true, {.c1_to_itself = true}, false, {}},
    {1255, "CP1255", true,
     {.c1_to_itself = true, .special_byte = 0xCA, .special_unit = 0x05BA,
      .private_use_from = 0xF88D, .private_use_count = 10},
     false, {}},
    {1256, "CP1256", true, {.c1_to_itself = true}, false, {}},
    {1257, "CP1257", true,
     {.c1_to_itself = true, .private_use_from = 0xF8FC, .private_use_count = 2}, false, {}},
    {1258, "CP1258", true, {.c1_to_itself = true}, false, {}},
    // The OEM code pages and the other Windows numbers the program knows,
    // checked against Windows through tests/drivers/decode_code_page.cpp.
    {437, "CP437", true, {}, false, {}},
    {737, "CP737", true, {}, false, {}},
    {775, "CP775", true, {}, false, {}},
    {850, "CP850", true, {}, false, {}},
    {852, "CP852", true, {}, false, {}},
    {855, "CP855", true, {}, false, {}},
    {857, "CP857", true, {.private_use_from = 0xF8BB, .private_use_count = 3}, false, {}},
    {860, "CP860", true, {}, false, {}},
    {861, "CP861", true, {}, false, {}},
    {862, "CP862", true, {}, false, {}},
    {863, "CP863", true, {}, false, {}},
    // 25: iconv gives U+066A, the Arabic percent sign.
    {864, "CP864", true,
     {.c1_to_itself = true, .private_use_from = 0xF8BE, .private_use_count = 3,
      .overrides = {{0x25, u'%'}}},
     false, {}},
    {865, "CP865", true, {}, false, {}},
    {866, "CP866", true, {}, false, {}},
    {869, "CP869", true, {.c1_to_itself = true}, false, {}},
    // Johab is iconv's, not Windows': Windows gives the lone jamo as the
    // conjoining ones (U+1100-U+11FF, iconv the compatibility ones), maps a
    // user-defined row D8 and 5C as the backslash, and lacks D9E8.
    {1361, "JOHAB", false, {}, true,
     {{{{0x84, 0xD3}, {0xD9, 0xDE}, {0xE0, 0xF9}}}, {{{0x31, 0x7E}, {0x81, 0xFE}}}}},
    // iconv: U+03A9, U+0394 and U+E01E.
    {10000, "MACINTOSH", true, {.overrides = {{0xBD, 0x2126}, {0xC6, 0x2206}, {0xF0, 0xF8FF}}},
     false, {}},
    {20127, "ANSI_X3.4-1968", true, {.high_bit_dropped = true}, false, {}},
    {20866, "KOI8-R", true, {}, false, {}},
    // iconv: box drawing.
    {21866, "KOI8-U", true, {.overrides = {{0xAE, 0x045E}, {0xBE, 0x040E}}}, false, {}},
    {28591, "ISO-8859-1", true, {}, false, {}},
    {28592, "ISO-8859-2", true, {}, false, {}},
    {28593, "ISO-8859-3", true, {.private_use_from = 0xF7F5, .private_use_count = 7}, false, {}},
    {28594, "ISO-8859-4", true, {}, false, {}},
    {28595, "ISO-8859-5", true, {}, false, {}},
    {28596, "ISO-8859-6", true, {.private_use_from = 0xF7C8, .private_use_count = 45}, false, {}},
    // A1 A2: iconv gives U+2018 U+2019; A4 A5 AA are the 2003 edition's.
    {28597, "ISO-8859-7", true,
     {.private_use_from = 0xF7C2, .private_use_count = 6,
      .private_also = {{{0xA4, 0xA5}, {0xAA, 0xAA}}},
      .overrides = {{0xA1, 0x02BD}, {0xA2, 0x02BC}}},
     false, {}},
    // AF: iconv gives U+00AF; FD FE: iconv gives the direction marks.
    {28598, "ISO-8859-8", true,
     {.private_use_from = 0xF79C, .private_use_count = 38, .private_also = {{{0xFD, 0xFE}}},
      .overrides = {{0xAF, 0x203E}}},
     false, {}},
    {28599, "ISO-8859-9", true, {}, false, {}},
    {28603, "ISO-8859-13", true, {}, false, {}},
    {28605, "ISO-8859-15", true, {}, false, {}},
};
// clang-format on

// One table made by tools/windows_tables.cpp (windows_tables.inc).
// `single`: what each byte is on its own, U+FFFD where it is no character
// and at every lead byte. `row`: 0 for a byte that begins no pair, k for
// the lead byte whose pairs are row k-1 of `pairs`: 256 code units, one per
// second byte, U+FFFD where the pair is no character.
struct Table {
  unsigned number;
  const char* charset;
  const char16_t* single;
  const unsigned char* row;
  const char16_t* pairs;
  std::size_t rows;
};

// A double-byte table of kTables in the form its conversion reads it
// (double_byte_tables.h), made by the same tool into windows_lookups.inc:
// `pairs` has `rows` rows of 256, the row of no pair first; `window` is the
// table of every pair of bytes, null where the lead bytes are more than two
// ranges.
struct Lookup {
  unsigned number;
  const char16_t* pairs;
  std::size_t rows;
  const char16_t* window;
};

constexpr const CodePage* FindCodePage(unsigned number) {
  for (const CodePage& code_page : kCodePages) {
    if (code_page.number == number) return &code_page;
  }
  return nullptr;
}

inline constexpr char16_t kNone = 0xFFFD;

// A table while it is made: iconv's answers for each byte and each pair on
// its own (kNone where iconv has no character; `lead` where a byte alone
// is incomplete), then Windows' additions.
struct MadeTable {
  std::vector<char16_t> single = std::vector<char16_t>(256, kNone);
  std::vector<bool> lead = std::vector<bool>(256, false);
  std::vector<char16_t> pairs = std::vector<char16_t>(256 * 256, kNone);  // lead * 256 + trail
  unsigned from_iconv = 0;
  unsigned by_additions = 0;
};

namespace internal {

inline std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

// The bytes of `ranges` in their order, each range upwards.
inline std::vector<unsigned> Bytes(const ByteRanges& ranges) {
  std::vector<unsigned> bytes;
  for (const ByteRange& range : ranges.ranges) {
    if (range.last == 0) continue;
    for (unsigned value = range.first; value <= range.last; ++value) bytes.push_back(value);
  }
  return bytes;
}

inline std::string AddBlock(const PairBlock& block, MadeTable& made) {
  unsigned given = 0;
  for (unsigned lead : Bytes(block.leads)) {
    made.lead[lead] = true;
    for (unsigned trail : Bytes(block.trails)) {
      char16_t& unit = made.pairs[lead * 256 + trail];
      if (unit != kNone) {
        if (block.holes_only) continue;
        return "iconv already maps the pair " + Hex(lead) + Hex(trail) +
               " of a block the additions number";
      }
      unit = static_cast<char16_t>(block.first + given);
      ++given;
    }
  }
  if (given != block.count) {
    return "the block from U+" + Hex(block.first) + " gives " + std::to_string(given) +
           " pairs, not " + std::to_string(block.count);
  }
  made.by_additions += given;
  return {};
}

}  // namespace internal

// Adds to iconv's table `made` what Windows maps beyond it, and checks the
// result against the counts and ranges written down above: empty when all
// agree, else what does not (the table is then not Windows').
inline std::string AddWindowsCharacters(const CodePage& code_page, MadeTable& made) {
  using internal::Hex;
  const Additions& add = code_page.additions;
  for (unsigned value = 0; value < 256; ++value) {
    if (made.lead[value] && !code_page.double_byte) return "iconv has lead bytes here";
  }
  for (const Override& change : add.overrides) {
    if (change.byte == 0) continue;
    if (made.single[change.byte] == kNone || made.single[change.byte] == change.unit) {
      return "iconv has no other character at " + Hex(change.byte) + " to be changed";
    }
    made.single[change.byte] = change.unit;
    --made.from_iconv;
    ++made.by_additions;
  }
  for (unsigned value = 0x80; value < 256; ++value) {
    if (!add.private_also.Holds(value)) continue;
    if (made.single[value] == kNone) return "iconv has no character at " + Hex(value);
    made.single[value] = kNone;
    --made.from_iconv;
  }
  for (const PairBlock& block : add.blocks) {
    if (block.count == 0) continue;
    if (std::string why = internal::AddBlock(block, made); !why.empty()) return why;
  }
  unsigned private_use = 0;
  for (unsigned value = 0x80; value < 256; ++value) {
    if (made.lead[value] || made.single[value] != kNone) continue;
    if (add.special_byte != 0 && value == add.special_byte) {
      made.single[value] = add.special_unit;
    } else if (add.c1_to_itself && value <= 0x9F) {
      made.single[value] = static_cast<char16_t>(value);
    } else if (add.high_bit_dropped) {
      made.single[value] = static_cast<char16_t>(value - 0x80);
    } else if (add.private_use_from != 0) {
      made.single[value] = static_cast<char16_t>(add.private_use_from + private_use);
      ++private_use;
    } else {
      continue;
    }
    ++made.by_additions;
  }
  if (private_use != add.private_use_count) {
    return std::to_string(private_use) + " bytes take private use, not " +
           std::to_string(add.private_use_count);
  }
  // The error rule's ranges hold every lead byte and every pair.
  if (!code_page.double_byte) return {};
  const ErrorRule& rule = code_page.error_rule;
  for (unsigned value = 0; value < 256; ++value) {
    if (made.lead[value] != rule.leads.Holds(value)) {
      return "the byte " + Hex(value) +
             (made.lead[value] ? " begins pairs outside the lead ranges"
                               : " in the lead ranges begins no pair");
    }
    for (unsigned trail = 0; made.lead[value] && trail < 256; ++trail) {
      if (made.pairs[value * 256 + trail] != kNone && !rule.trails.Holds(trail)) {
        return "the pair " + Hex(value) + Hex(trail) + " lies outside the trail ranges";
      }
    }
  }
  return {};
}

}  // namespace windows_code_pages
