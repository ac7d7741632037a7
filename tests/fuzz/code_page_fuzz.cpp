// libFuzzer entry for the fast ways of converting, differential: UTF-8 by
// the vector decoder, 1252 by the widening table and 932 by the pair
// tables must each give what the same code page gives byte by byte, for
// any bytes, in the size query and in the conversion alike. The first
// byte chooses the code page, the second how many ASCII bytes go in front,
// so that every character lands at every place of a vector step. Under
// UTF-8 each kind of vector step the processor runs is checked too, not only
// the widest, which the code page takes, with exactly the room it needs and
// with one unit less.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/posix/code_pages/code_page.h"
#include "platform/posix/code_pages/utf8_vector.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Ways {
  explicit Ways(const char* name) {
    std::string error;
    fast = posix::CodePage::Open(name, &error);
    bytewise = posix::CodePage::OpenByteWise(name, &error);
    Check(fast != nullptr && bytewise != nullptr);
  }
  std::unique_ptr<posix::CodePage> fast;
  std::unique_ptr<posix::CodePage> bytewise;
};

std::u16string Convert(const posix::CodePage& code_page, const std::string& bytes) {
  const int length = static_cast<int>(bytes.size());
  const int needed = code_page.ToWide(bytes.data(), length, nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(needed), u'\0');
  Check(code_page.ToWide(bytes.data(), length, wide.data(), needed) == needed);
  return wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static Ways ways[] = {Ways("65001"), Ways("1252"), Ways("932")};
  const Ways& way = ways[data[0] % 3];
  const std::string input = std::string(data[1] % 64, 'a') +
                            std::string(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (input.empty()) return 0;
  const std::u16string expected = Convert(*way.bytewise, input);
  Check(Convert(*way.fast, input) == expected);
  if (&way == &ways[0]) {
    namespace utf8_vector = posix::utf8_vector;
    const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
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
