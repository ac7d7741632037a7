// Writes the tables of the usual single-byte code pages, as this system's
// iconv gives them, for the program to carry (built_in_tables.cpp): opening
// one of them at run time then loads no iconv module. Run by the build:
//   single_byte_tables OUTPUT
// A code page this iconv does not know, or that is not single-byte here, is
// left out; the program then asks iconv for it when it runs, as for any other.
#include <cstdio>
#include <string>

#include "platform/encoding/byte_survey.h"
#include "platform/encoding/iconv_converter.h"

namespace {

// The iconv names the program gives the Windows code page numbers of this
// kind, and the character sets of the usual single-byte locales.
const char* const kCharsets[] = {
    "ANSI_X3.4-1968", "WINDOWS-874", "CP1250",     "CP1251",     "CP1252",      "CP1253",
    "CP1254",         "CP1255",      "CP1256",     "CP1257",     "CP1258",      "CP437",
    "CP737",          "CP775",       "CP850",      "CP852",      "CP855",       "CP857",
    "CP860",          "CP861",       "CP862",      "CP863",      "CP864",       "CP865",
    "CP866",          "CP869",       "MACINTOSH",  "KOI8-R",     "KOI8-U",      "ISO-8859-1",
    "ISO-8859-2",     "ISO-8859-3",  "ISO-8859-4", "ISO-8859-5", "ISO-8859-6",  "ISO-8859-7",
    "ISO-8859-8",     "ISO-8859-9",  "ISO-8859-10", "ISO-8859-11", "ISO-8859-13", "ISO-8859-14",
    "ISO-8859-15",    "ISO-8859-16", "TIS-620",
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: single_byte_tables OUTPUT\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::string partial = path + ".partial";
  std::FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) {
    std::perror(partial.c_str());
    return 1;
  }
  std::fprintf(out, "// Made by tools/single_byte_tables.cpp from this system's iconv.\n");
  for (const char* charset : kCharsets) {
    auto to_wide = encoding::IconvConverter::Open(encoding::NativeUcs4Name(), charset);
    if (to_wide == nullptr) continue;
    const encoding::ByteSurvey survey = encoding::SurveyBytes(*to_wide);
    if (!survey.single_byte) continue;
    std::fprintf(out, "{\"%s\", {", charset);
    for (int value = 0; value < 256; ++value) {
      std::fprintf(out, "%s0x%04X,", value % 8 == 0 ? "\n  " : " ",
                   static_cast<unsigned>(survey.single[value]));
    }
    std::fprintf(out, "\n}},\n");
  }
  if (std::fclose(out) != 0 || std::rename(partial.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  return 0;
}
