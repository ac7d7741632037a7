// Windows' tables (windows_code_pages.h): the ones made when the program was
// built (tools/windows_tables.cpp writes windows_tables.inc, and the
// double-byte ones as the conversion reads them into windows_lookups.inc,
// which the code page then uses where they lie), or, in a build
// for another processor, which carries none, iconv's with what Windows adds,
// made when the code page is opened.
#include <algorithm>

#include "platform/encoding/code_page_kinds.h"
#include "platform/encoding/windows_code_pages.h"
#include "windows_lookups.inc"
#include "windows_tables.inc"

namespace encoding {

namespace {

namespace windows = windows_code_pages;

std::optional<CarriedTable> Carried(unsigned number) {
  for (const windows::Table& built : windows::kTables) {
    if (built.number == 0) break;
    if (built.number != number) continue;
    CarriedTable table;
    table.charset = built.charset;
    std::copy(built.single, built.single + 256, table.single.begin());
    for (int value = 0; value < 256; ++value) table.lead[value] = built.row[value] != 0;
    if (built.pairs == nullptr) return table;
    // The tables as the conversion reads them, where the build made them.
    for (const windows::Lookup& lookup : windows::kLookups) {
      if (lookup.number == 0) break;
      if (lookup.number != number || lookup.rows != built.rows + 1) continue;
      table.lookup_pairs = lookup.pairs;
      table.lookup_window = lookup.window;
      return table;
    }
    table.pairs.assign(built.pairs, built.pairs + built.rows * 256);
    return table;
  }
  return std::nullopt;
}

bool OneUnit(const Character& character, std::size_t bytes, const char16_t* units) {
  return character.bytes == bytes && character.units == 1 &&
         !(units[0] >= 0xD800 && units[0] < 0xE000);
}

// What iconv's code page makes of each byte and pair on its own, as the
// tool asks it, with Windows' additions; nothing where the two disagree (the
// table would not be Windows').
std::optional<CarriedTable> MadeNow(const windows::CodePage& facts, const CodePage& from_iconv) {
  windows::MadeTable made;
  char16_t units[CodePage::kMaxCharBytes];
  for (unsigned value = 0; value < 256; ++value) {
    const unsigned char byte = static_cast<unsigned char>(value);
    if (from_iconv.IncompleteTailLength(&byte, 1) == 1) {
      made.lead[value] = true;
      continue;
    }
    const Character character = from_iconv.FirstCharacter(&byte, 1, units);
    if (!OneUnit(character, 1, units)) return std::nullopt;
    if (units[0] == kReplacement) continue;
    made.single[value] = units[0];
    ++made.from_iconv;
  }
  for (unsigned lead = 0; lead < 256; ++lead) {
    if (!made.lead[lead]) continue;
    for (unsigned trail = 0; trail < 256; ++trail) {
      const unsigned char bytes[2] = {static_cast<unsigned char>(lead),
                                      static_cast<unsigned char>(trail)};
      const Character character = from_iconv.FirstCharacter(bytes, 2, units);
      if (character.bytes != 2 || units[0] == kReplacement) continue;
      if (!OneUnit(character, 2, units)) return std::nullopt;
      made.pairs[lead * 256 + trail] = units[0];
      ++made.from_iconv;
    }
  }
  if (!windows::AddWindowsCharacters(facts, made).empty()) return std::nullopt;
  CarriedTable table;
  table.charset = facts.charset;
  for (unsigned value = 0; value < 256; ++value) {
    table.lead[value] = made.lead[value];
    table.single[value] = made.lead[value] ? kReplacement : made.single[value];
    if (made.lead[value]) {
      table.pairs.insert(table.pairs.end(), made.pairs.begin() + value * 256,
                         made.pairs.begin() + (value + 1) * 256);
    }
  }
  return table;
}

}  // namespace

std::optional<CarriedTable> WindowsTable(unsigned number, const CodePage* from_iconv) {
  if (std::optional<CarriedTable> table = Carried(number)) return table;
  const windows::CodePage* facts = windows::FindCodePage(number);
  if (facts == nullptr || from_iconv == nullptr) return std::nullopt;
  return MadeNow(*facts, *from_iconv);
}

}  // namespace encoding
