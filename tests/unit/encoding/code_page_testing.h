// What the code page tests share: their independent references, what iconv
// itself makes of a whole text and what Windows' table (as the build made
// it, windows_tables.inc) makes of it under the error rule; the conversion
// as the program asks for it; texts as the failure messages show them.
#pragma once

#include <iconv.h>

#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/encoding/code_page.h"
#include "platform/encoding/vector_ways.h"
#include "tools/windows_tables_made.h"
#include "windows_tables.inc"

// The text as UTF-16, or nothing when iconv refuses it.
inline std::optional<std::u16string> IconvReference(const std::string& charset,
                                                    const std::string& bytes) {
  iconv_t descriptor = iconv_open("UTF-16LE", charset.c_str());
  if (descriptor == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* target = out.data();
  std::size_t out_left = out.size();
  const bool ok = iconv(descriptor, &in, &in_left, &target, &out_left) != static_cast<size_t>(-1) &&
                  iconv(descriptor, nullptr, nullptr, &target, &out_left) != static_cast<size_t>(-1);
  iconv_close(descriptor);
  if (!ok) return std::nullopt;
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < out.size() - out_left; i += 2) {
    wide += static_cast<char16_t>(static_cast<unsigned char>(out[i]) |
                                  static_cast<unsigned char>(out[i + 1]) << 8);
  }
  return wide;
}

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

// The conversion with the size asked first, as the program asks it; `way`
// names the way of converting in a failure message.
inline std::u16string ToWide(const encoding::CodePage& code_page, const std::string& bytes,
                             const char* way = "") {
  const int needed = code_page.ToWide(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(needed), u'\0');
  const int written =
      code_page.ToWide(bytes.data(), static_cast<int>(bytes.size()), wide.data(), needed);
  EXPECT_EQ(written, needed) << way << (*way != '\0' ? ": " : "")
                             << "the size query and the conversion disagree";
  return wide;
}

// Texts as the failure messages show them.
inline std::string Hex(const std::string& bytes) {
  std::string out;
  char unit[8];
  for (unsigned char c : bytes) {
    std::snprintf(unit, sizeof unit, "%02X ", static_cast<unsigned>(c));
    out += unit;
  }
  return out;
}

inline std::string Hex(const std::u16string& wide) {
  std::string out;
  char unit[8];
  for (char16_t c : wide) {
    std::snprintf(unit, sizeof unit, "%04X ", static_cast<unsigned>(c));
    out += unit;
  }
  return out;
}

// A way's name as a test's name: its prefix without the colon.
inline std::string WayTestName(const testing::TestParamInfo<encoding::WayInfo>& info) {
  return std::string(info.param.prefix.substr(0, info.param.prefix.size() - 1));
}

namespace encoding {
// A way as the failure messages name it.
inline void PrintTo(const WayInfo& info, std::ostream* out) { *out << info.name; }
}  // namespace encoding
