// The reference of the code pages that decode as Windows does, free of the
// test framework so that the fuzz targets share it: Windows' table as the
// build made it (windows_tables.inc), read under the error rule.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/windows_tables_made.h"
#include "windows_tables.inc"

// Windows' table of code page `number` as the build made it, or where the
// build carries none (for another processor) as the build's tool makes it
// from this system's iconv; null for a code page that is not one.
inline const windows_code_pages::Table* WindowsTableOf(unsigned number) {
  for (const windows_code_pages::Table& table : windows_code_pages::kTables) {
    if (table.number == number && number != 0) return &table;
  }
  struct Made {
    std::vector<char16_t> single;
    std::vector<unsigned char> row;
    std::vector<char16_t> pairs;
    windows_code_pages::Table table;
  };
  static std::map<unsigned, std::optional<Made>> made;
  auto [at, added] = made.try_emplace(number);
  if (added) {
    const windows_code_pages::CodePage* facts = windows_code_pages::FindCodePage(number);
    windows_code_pages::MadeTable table;
    windows_tables::Iconv to_wide(facts != nullptr ? facts->charset : "");
    if (facts != nullptr && to_wide.known() && windows_tables::Make(*facts, to_wide, table)) {
      Made& own = at->second.emplace();
      own.single = table.single;
      own.row.assign(256, 0);
      for (unsigned value = 0; value < 256; ++value) {
        if (!table.lead[value]) continue;
        own.single[value] = windows_code_pages::kNone;
        own.pairs.insert(own.pairs.end(), table.pairs.begin() + value * 256,
                         table.pairs.begin() + (value + 1) * 256);
        own.row[value] = static_cast<unsigned char>(own.pairs.size() / 256);
      }
      own.table = {number, facts->charset, own.single.data(), own.row.data(), own.pairs.data(),
                   own.pairs.size() / 256};
    }
  }
  return at->second ? &at->second->table : nullptr;
}

// The text read byte by byte in Windows' table: a lead byte and the next as
// their pair's unit; where the pair is none, one U+FFFD for both, or for the
// lead byte alone before an ASCII byte, which is then read as itself; a
// lead byte at the end, U+FFFD. Nothing where the build carries no table.
inline std::optional<std::u16string> WindowsReference(unsigned number, const std::string& bytes) {
  const windows_code_pages::Table* table = WindowsTableOf(number);
  if (table == nullptr) return std::nullopt;
  std::u16string wide;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const unsigned row = table->row[byte];
    if (row == 0) {
      wide += table->single[byte];
      ++i;
    } else if (i + 1 == bytes.size()) {
      wide += u'\uFFFD';
      ++i;
    } else {
      const auto next = static_cast<unsigned char>(bytes[i + 1]);
      const char16_t unit = table->pairs[(row - 1) * 256 + next];
      wide += unit;
      i += unit != u'\uFFFD' || next >= 0x80 ? 2 : 1;
    }
  }
  return wide;
}

