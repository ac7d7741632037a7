// The single-byte code pages surveyed when the program was built
// (tools/single_byte_tables.cpp writes single_byte_tables.inc; a build for
// another processor has none, and asks iconv when it runs).
#include <array>
#include <string_view>

#include "platform/encoding/byte_survey.h"

namespace encoding {

namespace {

struct BuiltInTable {
  const char* charset;
  std::array<char16_t, 256> table;
};

constexpr BuiltInTable kTables[] = {
#include "single_byte_tables.inc"
    {nullptr, {}},
};

// iconv's names are ASCII and known in any case.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

}  // namespace

const std::array<char16_t, 256>* BuiltInSingleByteTable(std::string_view charset) {
  for (const BuiltInTable& built_in : kTables) {
    if (built_in.charset == nullptr) break;
    if (SameName(built_in.charset, charset)) return &built_in.table;
  }
  return nullptr;
}

std::vector<std::string_view> BuiltInSingleByteCharsets() {
  std::vector<std::string_view> names;
  for (const BuiltInTable& built_in : kTables) {
    if (built_in.charset != nullptr) names.push_back(built_in.charset);
  }
  return names;
}

}  // namespace encoding
