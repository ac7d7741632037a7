// libFuzzer entry for the fast ways of converting, differential: UTF-8 by
// the vector decoders, the single-byte code pages by the table step (1252:
// a range that differs; 1251, 1255: every byte from 80 on; ISO-8859-8:
// bytes it lacks; 037: EBCDIC, ASCII's bytes other characters; ISO-8859-1:
// nothing differs), 932, 936, 949 and 950 by the windows of 64 bytes over
// the pair tables, GB18030 and EUC-JP by their own decoders, in every way of
// the list (vector_ways.h) that the processor runs, must give what the same
// code page gives byte by byte, for any bytes: in the size query and in the
// conversion alike, with the same replacement flag, refusing a room one unit
// short, and finding the same incomplete tail; and the byte-wise way must
// give the independent reference: Windows' table under the error rule
// (windows_reference.h), or for GB18030 and EUC-JP iconv's characters under
// that rule (gb18030_reference.h, euc_jp_reference.h). The first byte
// chooses the code page, the second how many ASCII bytes go in front, so that every
// character lands at every place of a vector step. The ways the processor
// lacks are named once, with the reason, when the target starts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/encoding/code_page.h"
#include "platform/encoding/vector_ways.h"
#include "unit/encoding/euc_jp_reference.h"
#include "unit/encoding/gb18030_reference.h"
#include "unit/encoding/windows_reference.h"

namespace {

// A failed check names its line, so a finding says what did not hold.
void CheckAt(bool condition, int line) {
  if (condition) return;
  std::fprintf(stderr, "code_page_fuzz.cpp:%d: check failed\n", line);
  std::abort();
}
#define Check(condition) CheckAt((condition), __LINE__)

struct Ways {
  explicit Ways(const char* name) {
    std::string error;
    bytewise = encoding::CodePage::OpenByteWise(name, &error);
    Check(bytewise != nullptr);
    for (const encoding::WayInfo& info : encoding::kWays) {
      if (info.way == encoding::Way::kIconv || info.way == encoding::Way::kByteWise) continue;
      std::string_view lacking;
      if (!encoding::Runs(info.way, &lacking)) continue;
      others.push_back(encoding::CodePage::Open(std::string(info.prefix) + name, &error));
      Check(others.back() != nullptr);
    }
  }
  std::unique_ptr<encoding::CodePage> bytewise;
  std::vector<std::unique_ptr<encoding::CodePage>> others;  // every other way of ours that runs
};

// The ways this processor lacks, named once.
bool NameTheSkippedWays() {
  for (const encoding::WayInfo& info : encoding::kWays) {
    std::string_view lacking;
    if (!encoding::Runs(info.way, &lacking)) {
      std::fprintf(stderr, "code_page_fuzz: skipped: %.*s\n",
                   static_cast<int>(lacking.size()), lacking.data());
    }
  }
  return true;
}

std::u16string Convert(const encoding::CodePage& code_page, const std::string& bytes) {
  const int length = static_cast<int>(bytes.size());
  const int needed = code_page.ToWide(bytes.data(), length, nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(needed), u'\0');
  Check(code_page.ToWide(bytes.data(), length, wide.data(), needed) == needed);
  if (needed > 1) {
    std::u16string short_of_one(static_cast<std::size_t>(needed - 1), u'\0');
    Check(code_page.ToWide(bytes.data(), length, short_of_one.data(), needed - 1) == 0);
  }
  return wide;
}

// Whether a U+FFFD was written: told by the size query, and by the
// conversion itself, which the vector steps tell.
bool Replaced(const encoding::CodePage& code_page, const std::string& bytes) {
  const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
  bool asked = false;
  code_page.Decode(text, bytes.size(), nullptr, 0, &asked);
  std::u16string room(2 * bytes.size() + 16, u'\0');
  bool converted = false;
  code_page.Decode(text, bytes.size(), room.data(), room.size(), &converted);
  Check(asked == converted);
  return converted;
}

// The bytes that became U+FFFD, as the program's decoder counts them.
std::size_t InvalidBytes(const encoding::CodePage& code_page, const std::string& bytes) {
  std::u16string wide(2 * bytes.size() + 16, u'\0');
  std::size_t invalid = 0;
  code_page.DecodeCounting(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           wide.data(), wide.size(), &invalid);
  return invalid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const bool named = NameTheSkippedWays();
  (void)named;
  // New code pages go before the last two, so that old inputs keep choosing
  // theirs as far as may be.
  static Ways ways[] = {Ways("65001"), Ways("1252"), Ways("932"),  Ways("936"),
                        Ways("949"),   Ways("950"),  Ways("1255"), Ways("1251"),
                        Ways("037"),   Ways("ISO-8859-1"), Ways("ISO-8859-8"),
                        Ways("54936"), Ways("51932")};
  static constexpr unsigned kWindows[] = {0, 1252, 932, 936, 949, 950, 1255, 1251, 0, 0, 0, 0, 0};
  constexpr std::size_t kCount = sizeof kWindows / sizeof kWindows[0];
  static_assert(kCount == sizeof ways / sizeof ways[0]);
  const std::size_t chosen = data[0] % kCount;
  const Ways& way = ways[chosen];
  const std::string input = std::string(data[1] % 64, 'a') +
                            std::string(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (input.empty()) return 0;
  const std::u16string expected = Convert(*way.bytewise, input);
  if (const unsigned windows = kWindows[chosen]; windows != 0) {
    Check(expected == WindowsReference(windows, input));
  } else if (chosen == kCount - 2) {
    Check(expected == Gb18030Reference(input));
  } else if (chosen == kCount - 1) {
    Check(expected == euc_jp_reference::Decode(input));
  }
  const bool replaced = Replaced(*way.bytewise, input);
  const std::size_t invalid = InvalidBytes(*way.bytewise, input);
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  const std::size_t tail = way.bytewise->IncompleteTailLength(bytes, input.size());
  for (const std::unique_ptr<encoding::CodePage>& code_page : way.others) {
    Check(Convert(*code_page, input) == expected);
    Check(Replaced(*code_page, input) == replaced);
    Check(InvalidBytes(*code_page, input) == invalid);
    Check(code_page->IncompleteTailLength(bytes, input.size()) == tail);
  }
  return 0;
}
