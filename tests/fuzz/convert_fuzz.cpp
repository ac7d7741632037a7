// libFuzzer entry for the conversion, differential: any input converted in
// 1024-byte blocks must give the conversion of the whole input at once, as
// well-formed UTF-16 behind the mark, and that conversion must be iconv's,
// in every kind of code page the program has: single-byte, double-byte,
// GB18030, EUC, ISO-2022, UTF-7 and UTF-8. The first byte chooses the code
// page, the second how many ASCII bytes go in front, so that short inputs
// reach over a block boundary too.
//
// Every input's conversion must also be the byte-wise decoders' (the code
// page opened "bytewise:"), so that the vector steps are checked on any
// input, valid or not.
//
// iconv's conversion of the whole input is the reference three ways: where
// iconv takes all of it, the output is iconv's exactly; where it does not,
// the output is that of the code page converted by iconv alone (bad bytes
// replaced one at a time, the state going on) for the kinds that replace
// that way; and for UTF-7, whose own decoder goes on where iconv stops, the
// output without its U+FFFD is what iconv -c keeps. The Windows code pages
// (1252, 866, 932, 949, 950) have Windows' table under the error rule as
// their reference on any input (windows_reference.h), and GB18030 and
// EUC-JP iconv's characters under the same rule (gb18030_reference.h,
// euc_jp_reference.h).
//
// WEXLOR_FUZZ_KIND (single-byte, double-byte, gb18030, euc, iso-2022, utf-7,
// utf-8) keeps the run to the code pages of one kind.
#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "converter/convert.h"
#include "platform/encoding/code_page.h"
#include "platform/simulated/simulated_platform.h"
#include "support/text.h"
#include "unit/encoding/euc_jp_reference.h"
#include "unit/encoding/gb18030_reference.h"
#include "unit/encoding/windows_reference.h"

namespace {

// A failed check names its line, so a finding says what did not hold.
void CheckAt(bool condition, int line) {
  if (condition) return;
  std::fprintf(stderr, "convert_fuzz.cpp:%d: check failed\n", line);
  std::abort();
}
#define Check(condition) CheckAt((condition), __LINE__)

enum class Reference {
  kExact,      // iconv's own replacements: the code page through iconv alone
  kIconvSkip,  // what iconv -c keeps, once the replacements are taken out
  kValidOnly,  // only where iconv takes the whole input
  kWindows,    // Windows' table under the error rule (windows_reference.h)
  kGb18030,    // iconv's characters under the error rule (gb18030_reference.h)
  kEucJp,      // iconv's characters under the same error rule (euc_jp_reference.h)
};

struct PageEntry {
  const char* kind;
  const char* name;     // as WEXLOR_CODEPAGE takes it
  const char* charset;  // as iconv knows it
  Reference reference;
};

// The order stays: the seeds' first bytes name these.
constexpr PageEntry kPages[] = {
    {"utf-8", "65001", "UTF-8", Reference::kValidOnly},
    {"single-byte", "1252", "CP1252", Reference::kWindows},
    {"double-byte", "932", "CP932", Reference::kWindows},
    {"double-byte", "950", "CP950", Reference::kWindows},
    {"gb18030", "54936", "GB18030", Reference::kGb18030},
    {"euc", "51932", "EUC-JP", Reference::kEucJp},
    {"iso-2022", "50220", "ISO-2022-JP", Reference::kExact},
    {"utf-7", "65000", "UTF-7", Reference::kIconvSkip},
    {"iso-2022", "ISO-2022-KR", "ISO-2022-KR", Reference::kExact},
    {"single-byte", "866", "CP866", Reference::kWindows},
    {"double-byte", "949", "CP949", Reference::kWindows},
};
constexpr std::size_t kPageCount = sizeof kPages / sizeof kPages[0];

struct Page {
  explicit Page(const PageEntry& page)
      : entry(page), platform(80, 25, page.name), system(platform) {
    std::string error;
    through_iconv = encoding::CodePage::OpenThroughIconv(page.name, &error);
    Check(through_iconv != nullptr);
    byte_wise = encoding::CodePage::OpenByteWise(page.name, &error);
    Check(byte_wise != nullptr);
  }
  const PageEntry& entry;
  sim::SimulatedPlatform platform;
  System system;
  std::unique_ptr<encoding::CodePage> through_iconv;
  std::unique_ptr<encoding::CodePage> byte_wise;
};

// The pages of the kind WEXLOR_FUZZ_KIND names, or all of them.
std::vector<std::unique_ptr<Page>>& ThePages() {
  static std::vector<std::unique_ptr<Page>> pages = [] {
    const char* kind = std::getenv("WEXLOR_FUZZ_KIND");
    std::vector<std::unique_ptr<Page>> chosen;
    for (const PageEntry& entry : kPages) {
      if (kind == nullptr || *kind == '\0' || std::strcmp(kind, entry.kind) == 0) {
        chosen.push_back(std::make_unique<Page>(entry));
      }
    }
    Check(!chosen.empty());
    return chosen;
  }();
  return pages;
}

bool WellFormed(const std::u16string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// iconv's conversion of the whole input. Strict: nothing where iconv
// refuses any of it. Skipping (as iconv -c): what iconv keeps, or nothing
// where the input ends inside a character.
std::optional<std::u16string> IconvWhole(const char* charset, const std::string& bytes,
                                         bool skipping) {
  const std::string to = std::string("UTF-16LE") + (skipping ? "//IGNORE" : "");
  iconv_t descriptor = iconv_open(to.c_str(), charset);
  Check(descriptor != reinterpret_cast<iconv_t>(-1));
  std::string out(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* target = out.data();
  std::size_t out_left = out.size();
  bool ok = iconv(descriptor, &in, &in_left, &target, &out_left) != static_cast<std::size_t>(-1);
  // Skipping, iconv says EILSEQ once it has gone over the whole input.
  if (!ok && skipping && errno == EILSEQ && in_left == 0) ok = true;
  ok = ok && iconv(descriptor, nullptr, nullptr, &target, &out_left) != static_cast<std::size_t>(-1);
  iconv_close(descriptor);
  if (!ok) return std::nullopt;
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < out.size() - out_left; i += 2) {
    wide += static_cast<char16_t>(static_cast<unsigned char>(out[i]) |
                                  static_cast<unsigned char>(out[i + 1]) << 8);
  }
  return wide;
}

std::u16string WithoutReplacements(std::u16string text) {
  std::erase(text, u'\uFFFD');
  return text;
}

std::u16string Convert(const encoding::CodePage& code_page, const std::string& bytes) {
  const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t needed = code_page.Decode(text, bytes.size(), nullptr, 0, nullptr);
  std::u16string wide(needed, u'\0');
  Check(code_page.Decode(text, bytes.size(), wide.data(), needed, nullptr) == needed);
  return wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::vector<std::unique_ptr<Page>>& pages = ThePages();
  // Among all pages, the choice keeps its meaning when a kind is chosen.
  Page& page = *pages[(data[0] % kPageCount) % pages.size()];
  // 0 to 127 bytes short of a block, or none.
  const std::size_t padding = data[1] & 0x80 ? 0 : 1024 - (data[1] & 0x7F);
  const std::string input = std::string(padding, 'a') +
                            std::string(reinterpret_cast<const char*>(data) + 2, size - 2);

  sim::SimulatedPlatform& platform = page.platform;
  platform.files.clear();
  platform.transcript.clear();
  platform.error_modes_seen.clear();
  platform.AddFile("in", input);
  const ConversionOutcome outcome = ConvertFile(page.system, "in", "out", true);
  // UTF-16 already: refused, and no output made.
  if (input.size() >= 2 && (input.compare(0, 2, "\xFF\xFE") == 0 ||
                            input.compare(0, 2, "\xFE\xFF") == 0)) {
    Check(outcome == ConversionOutcome::AlreadyWide && platform.Find("out") == nullptr);
    Check(platform.replacements.empty() && platform.open_handles() == 0);
    return 0;
  }
  Check(outcome == ConversionOutcome::Complete);
  // Under UTF-8 a signature in front is the input's own mark: the text is
  // what follows it.
  std::string text = input;
  if (std::strcmp(page.entry.charset, "UTF-8") == 0 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text.erase(0, 3);
  }
  const sim::SimFile* out = platform.Find("out");
  Check(out != nullptr && out->bytes.size() >= 2 && out->bytes.size() % 2 == 0);
  Check(out->bytes.compare(0, 2, "\xFF\xFE") == 0);
  std::u16string blocks;
  for (std::size_t i = 2; i < out->bytes.size(); i += 2) {
    blocks += static_cast<char16_t>(static_cast<unsigned char>(out->bytes[i]) |
                                    static_cast<unsigned char>(out->bytes[i + 1]) << 8);
  }
  Check(blocks == AnsiToWide(platform, text));
  Check(WellFormed(blocks));
  Check(platform.replacements.empty() && platform.open_handles() == 0);

  // The ways that take many bytes at a time (vector steps, the pair
  // tables' loop) against the byte-wise decoders, on any input.
  Check(blocks == Convert(*page.byte_wise, text));
  if (const std::optional<std::u16string> strict = IconvWhole(page.entry.charset, text, false)) {
    Check(blocks == *strict);
  }
  switch (page.entry.reference) {
    case Reference::kExact:
      Check(blocks == Convert(*page.through_iconv, text));
      break;
    case Reference::kIconvSkip:
      if (const std::optional<std::u16string> kept = IconvWhole(page.entry.charset, text, true)) {
        Check(WithoutReplacements(blocks) == WithoutReplacements(*kept));
      }
      break;
    case Reference::kValidOnly:
      break;
    case Reference::kGb18030:
      Check(blocks == Gb18030Reference(text));
      break;
    case Reference::kWindows:
      Check(blocks == WindowsReference(static_cast<unsigned>(std::atoi(page.entry.name)), text));
      break;
    case Reference::kEucJp:
      Check(blocks == euc_jp_reference::Decode(text));
      break;
  }
  return 0;
}
