// libFuzzer entry for the terminal key decoder. Any bytes: every one is used
// once nothing more is coming, every record is a well-formed key press, and
// the keys do not depend on how the bytes were cut into arrivals.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/keyboard/key_decoder.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr win::DWORD kKnownStates =
    win::SHIFT_PRESSED | win::LEFT_ALT_PRESSED | win::LEFT_CTRL_PRESSED | win::ENHANCED_KEY;

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void CheckRecords(const std::vector<win::INPUT_RECORD>& records) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const win::KEY_EVENT_RECORD& key = records[i].KeyEvent;
    Check(records[i].EventType == win::KEY_EVENT);
    Check(key.bKeyDown == win::TRUE);
    Check(key.wRepeatCount == 1);
    Check((key.dwControlKeyState & ~kKnownStates) == 0);
    Check(key.wVirtualScanCode < 0x80);  // a PC keyboard's positions
    // A key without a character names its key; Ctrl+@ is the one whose
    // character is U+0000.
    Check(key.UnicodeChar != 0 || key.wVirtualScanCode != 0);
    // A character beyond U+FFFF comes as a pair, high half first.
    if (IsHigh(key.UnicodeChar)) {
      Check(i + 1 < records.size() && IsLow(records[i + 1].KeyEvent.UnicodeChar));
    }
    if (IsLow(key.UnicodeChar)) Check(i > 0 && IsHigh(records[i - 1].KeyEvent.UnicodeChar));
  }
}

bool SameRecords(const std::vector<win::INPUT_RECORD>& a,
                 const std::vector<win::INPUT_RECORD>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const win::KEY_EVENT_RECORD& x = a[i].KeyEvent;
    const win::KEY_EVENT_RECORD& y = b[i].KeyEvent;
    if (x.UnicodeChar != y.UnicodeChar || x.wVirtualScanCode != y.wVirtualScanCode ||
        x.dwControlKeyState != y.dwControlKeyState) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const posix::DecodedKeys all = posix::DecodeKeys(bytes, true);
  Check(all.consumed == size);
  CheckRecords(all.records);

  const posix::DecodedKeys waiting = posix::DecodeKeys(bytes, false);
  Check(waiting.consumed <= size);
  CheckRecords(waiting.records);

  // The same bytes arriving in three parts (cut where the first two bytes
  // say), each part decoded with what was left over from the one before.
  if (size >= 2) {
    std::size_t cuts[] = {data[0] % (size + 1), data[1] % (size + 1)};
    if (cuts[0] > cuts[1]) std::swap(cuts[0], cuts[1]);
    std::vector<win::INPUT_RECORD> records;
    std::string pending;
    std::size_t from = 0;
    for (std::size_t cut : {cuts[0], cuts[1], size}) {
      pending.append(bytes.substr(from, cut - from));
      from = cut;
      const bool last = cut == size;
      const posix::DecodedKeys part = posix::DecodeKeys(pending, last);
      Check(part.consumed <= pending.size());
      records.insert(records.end(), part.records.begin(), part.records.end());
      pending.erase(0, part.consumed);
    }
    Check(pending.empty());
    Check(SameRecords(records, all.records));
  }
  return 0;
}
