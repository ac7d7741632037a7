// What the code page tests share: their independent references, what iconv
// itself makes of a whole text and what Windows' table (as the build made
// it, windows_tables.inc) makes of it under the error rule; the conversion
// as the program asks for it; texts as the failure messages show them.
#pragma once

#include <iconv.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/encoding/code_page.h"
#include "platform/encoding/vector_ways.h"
#include "windows_reference.h"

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
