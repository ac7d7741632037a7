// libFuzzer entry for the conversion, differential: any input converted in
// blocks, with the unfinished character of a block carried into the next,
// must give the conversion of the whole input at once, as well-formed
// UTF-16 behind the mark. In UTF-8, a single-byte and a double-byte code
// page; the first byte chooses which, the second how many ASCII bytes go
// in front, so that short inputs reach over a block boundary too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "converter/convert.h"
#include "platform/simulated/simulated_platform.h"
#include "support/text.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Page {
  explicit Page(const char* name) : platform(80, 25, name), system(platform) {}
  sim::SimulatedPlatform platform;
  System system;
};

Page& ThePage(std::uint8_t choice) {
  static Page pages[] = {Page("65001"), Page("1252"), Page("932")};
  return pages[choice % 3];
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Page& page = ThePage(data[0]);
  // 0 to 127 bytes short of a block, or none.
  const std::size_t padding = data[1] & 0x80 ? 0 : 1024 - (data[1] & 0x7F);
  const std::string input = std::string(padding, 'a') +
                            std::string(reinterpret_cast<const char*>(data) + 2, size - 2);

  sim::SimulatedPlatform& platform = page.platform;
  platform.files.clear();
  platform.transcript.clear();
  platform.error_modes_seen.clear();
  platform.AddFile("in", input);
  Check(ConvertFile(page.system, "in", "out", true) == ConversionOutcome::Complete);
  const sim::SimFile* out = platform.Find("out");
  Check(out != nullptr && out->bytes.size() >= 2 && out->bytes.size() % 2 == 0);
  Check(out->bytes.compare(0, 2, "\xFF\xFE") == 0);
  std::u16string blocks;
  for (std::size_t i = 2; i < out->bytes.size(); i += 2) {
    blocks += static_cast<char16_t>(static_cast<unsigned char>(out->bytes[i]) |
                                    static_cast<unsigned char>(out->bytes[i + 1]) << 8);
  }
  Check(blocks == AnsiToWide(platform, input));
  Check(WellFormed(blocks));
  Check(platform.replacements.empty() && platform.open_handles() == 0);
  return 0;
}
