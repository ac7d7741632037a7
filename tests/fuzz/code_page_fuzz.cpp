// libFuzzer entry for the fast ways of converting, differential: UTF-8 by
// the vector decoder, 1252 by the widening table and 932, 936, 949 and 950
// by the windows of 64 bytes over the pair tables, each with all the vector
// steps the processor has and with those of the base instruction set
// alone, must give what the same code page gives byte by byte, for any
// bytes: in the size query and in the conversion alike, with the same
// replacement flag, refusing a room one unit short, and finding the same
// incomplete tail. The first byte chooses the code page, the second how
// many ASCII bytes go in front, so that every character lands at every
// place of a vector step. Under UTF-8 each kind of vector step the
// processor runs is checked too, not only the widest, which the code page
// takes, with exactly the room it needs and with one unit less.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/encoding/code_page.h"
#include "platform/encoding/utf8_vector.h"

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
    fast = encoding::CodePage::Open(name, &error);
    baseline = encoding::CodePage::Open("baseline:" + std::string(name), &error);
    bytewise = encoding::CodePage::OpenByteWise(name, &error);
    Check(fast != nullptr && baseline != nullptr && bytewise != nullptr);
  }
  std::unique_ptr<encoding::CodePage> fast;
  std::unique_ptr<encoding::CodePage> baseline;  // without AVX2 and AVX-512
  std::unique_ptr<encoding::CodePage> bytewise;
};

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

bool Replaced(const encoding::CodePage& code_page, const std::string& bytes) {
  bool replaced = false;
  code_page.Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0,
                   &replaced);
  return replaced;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static Ways ways[] = {Ways("65001"), Ways("1252"), Ways("932"),
                        Ways("936"),   Ways("949"),  Ways("950")};
  const Ways& way = ways[data[0] % 6];
  const std::string input = std::string(data[1] % 64, 'a') +
                            std::string(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (input.empty()) return 0;
  const std::u16string expected = Convert(*way.bytewise, input);
  const bool replaced = Replaced(*way.bytewise, input);
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  const std::size_t tail = way.bytewise->IncompleteTailLength(bytes, input.size());
  for (const encoding::CodePage* code_page : {way.fast.get(), way.baseline.get()}) {
    Check(Convert(*code_page, input) == expected);
    Check(Replaced(*code_page, input) == replaced);
    Check(code_page->IncompleteTailLength(bytes, input.size()) == tail);
  }
  if (&way == &ways[0]) {
    namespace utf8_vector = encoding::utf8_vector;
    for (const utf8_vector::Steps steps : {utf8_vector::Steps::kAvx2, utf8_vector::Steps::kAvx512}) {
      if (!utf8_vector::Runs(steps)) continue;
      const std::size_t units = utf8_vector::Units(steps, bytes, input.size(), nullptr);
      Check(units == expected.size());
      std::u16string wide(units, u'\0');
      Check(utf8_vector::Convert(steps, bytes, input.size(), wide.data(), units - 1, nullptr) ==
            utf8_vector::kNoRoom);
      Check(utf8_vector::Convert(steps, bytes, input.size(), wide.data(), units, nullptr) == units);
      Check(wide == expected);
    }
  }
  return 0;
}
