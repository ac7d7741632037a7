// Writes EUC-JP's tables as this system's iconv reads them
// (platform/encoding/euc_jp_tables.h), for the decoder to carry: opening
// EUC-JP then loads no iconv module. Run by the build:
//   euc_jp_tables OUTPUT
//
// OUTPUT (euc_jp_tables.inc) is C++ to be included once; it defines
// encoding::euc_jp::kCarried, a pointer to the tables. Where iconv reads
// EUC-JP in a way the decoder's shapes cannot hold, the tool stops with a
// message rather than write tables that would not be iconv's.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/encoding/euc_jp_tables.h"

namespace {

void WriteUnits(std::FILE* out, const char* name, const char16_t* units, std::size_t count) {
  std::fprintf(out, "    // %s\n    {", name);
  for (std::size_t i = 0; i < count; ++i) {
    std::fprintf(out, "%s0x%04X,", i % 12 == 0 ? "\n        " : " ",
                 static_cast<unsigned>(units[i]));
  }
  std::fprintf(out, "\n    },\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: euc_jp_tables OUTPUT\n");
    return 2;
  }
  auto tables = std::make_unique<encoding::euc_jp::Tables>();
  if (const std::string why = encoding::euc_jp::MakeTables(*tables); !why.empty()) {
    std::fprintf(stderr, "euc_jp_tables: %s\n", why.c_str());
    return 1;
  }
  const std::string path = argv[1];
  const std::string partial = path + ".partial";
  std::FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) {
    std::perror(partial.c_str());
    return 1;
  }
  std::fprintf(out,
               "// Made by tools/euc_jp_tables.cpp from this system's iconv.\n#pragma once\n\n"
               "#include \"platform/encoding/euc_jp_tables.h\"\n\n"
               "namespace encoding::euc_jp {\n\ninline constexpr Tables kCarriedTables = {\n");
  WriteUnits(out, "80-FF alone", tables->single, std::size(tables->single));
  WriteUnits(out, "8E A1-FE", tables->kana, std::size(tables->kana));
  WriteUnits(out, "JIS X 0208", tables->jis0208, std::size(tables->jis0208));
  WriteUnits(out, "8F and JIS X 0212", tables->jis0212, std::size(tables->jis0212));
  std::fprintf(out,
               "};\n\ninline constexpr const Tables* kCarried = &kCarriedTables;\n\n"
               "}  // namespace encoding::euc_jp\n");
  if (std::fclose(out) != 0) {
    std::perror(partial.c_str());
    std::remove(partial.c_str());
    return 1;
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  return 0;
}
