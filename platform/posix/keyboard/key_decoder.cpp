// Terminal bytes from /dev/tty decoded as a PC console reports its keys: the
// US-position scan code of each key, ESC before a key as Alt, a lone ESC
// after 50 ms, the xterm, VT220 and Linux console sequences with their
// modifier parameters, characters in the locale's encoding (keyboard.cpp).
// Written by hand: the decoder depends on the bytes alone, and libtermkey
// reads only UTF-8 or raw bytes.
#include "platform/posix/keyboard/key_decoder.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace posix {

using namespace win;

namespace {

// PC scan codes of the keys that have no character.
constexpr WORD kEscScan = 0x01;
constexpr WORD kBackspaceScan = 0x0E;
constexpr WORD kTabScan = 0x0F;
constexpr WORD kEnterScan = 0x1C;
constexpr WORD kF1Scan = 0x3B;   // F1 to F10 follow one another
constexpr WORD kF11Scan = 0x57;
constexpr WORD kF12Scan = 0x58;
constexpr WORD kHomeScan = 0x47;
constexpr WORD kUpScan = 0x48;
constexpr WORD kPageUpScan = 0x49;
constexpr WORD kLeftScan = 0x4B;
constexpr WORD kBeginScan = 0x4C;  // keypad 5
constexpr WORD kRightScan = 0x4D;
constexpr WORD kEndScan = 0x4F;
constexpr WORD kDownScan = 0x50;
constexpr WORD kPageDownScan = 0x51;
constexpr WORD kInsertScan = 0x52;
constexpr WORD kDeleteScan = 0x53;

// A sequence that has run this long without its final byte is none that
// any terminal sends for a key.
constexpr std::size_t kLongestSequence = 32;

struct AsciiKey {
  WORD scan = 0;
  bool shift = false;
};

// Where each printable ASCII character sits on a US keyboard.
const std::array<AsciiKey, 128>& AsciiKeys() {
  static const std::array<AsciiKey, 128> keys = [] {
    std::array<AsciiKey, 128> table{};
    struct Row {
      const char* plain;
      const char* shifted;
      WORD first_scan;
    };
    const Row rows[] = {
        {"1234567890-=", "!@#$%^&*()_+", 0x02}, {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
        {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E}, {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
    };
    for (const Row& row : rows) {
      for (WORD i = 0; row.plain[i] != '\0'; ++i) {
        table[static_cast<unsigned char>(row.plain[i])] = {static_cast<WORD>(row.first_scan + i), false};
        table[static_cast<unsigned char>(row.shifted[i])] = {static_cast<WORD>(row.first_scan + i), true};
      }
    }
    table[' '] = {0x39, false};
    return table;
  }();
  return keys;
}

INPUT_RECORD KeyDown(char16_t character, WORD scan, DWORD state) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.KeyEvent.bKeyDown = TRUE;
  record.KeyEvent.wRepeatCount = 1;
  record.KeyEvent.wVirtualScanCode = scan;
  record.KeyEvent.UnicodeChar = character;
  record.KeyEvent.dwControlKeyState = state;
  return record;
}

// One key found at the start of the bytes: its records (none for bytes
// that make no key) and how many bytes it took. Where a Step is optional,
// no value means: wait for more bytes.
struct Step {
  std::vector<INPUT_RECORD> records;
  std::size_t length;
};

Step One(INPUT_RECORD record, std::size_t length) { return {{record}, length}; }
Step Nothing(std::size_t length) { return {{}, length}; }

// An ASCII byte other than ESC: a printable character or a control key.
INPUT_RECORD AsciiRecord(unsigned char c, DWORD state) {
  switch (c) {
    case 0x09: return KeyDown(u'\t', kTabScan, state);
    case 0x0D: return KeyDown(u'\r', kEnterScan, state);
    // Terminals send DEL for the Backspace key; the console reports BS.
    case 0x7F: return KeyDown(u'\b', kBackspaceScan, state);
    case 0x00: return KeyDown(0, 0x03, state | LEFT_CTRL_PRESSED | SHIFT_PRESSED);  // Ctrl+@
    case 0x1C: return KeyDown(c, 0x2B, state | LEFT_CTRL_PRESSED);                  // Ctrl+Backslash
    case 0x1D: return KeyDown(c, 0x1B, state | LEFT_CTRL_PRESSED);                  // Ctrl+]
    case 0x1E: return KeyDown(c, 0x07, state | LEFT_CTRL_PRESSED | SHIFT_PRESSED);  // Ctrl+^
    case 0x1F: return KeyDown(c, 0x0C, state | LEFT_CTRL_PRESSED | SHIFT_PRESSED);  // Ctrl+_
    default: break;
  }
  if (c < 0x20) {
    // Ctrl with a letter: the control character, on the letter's key.
    const AsciiKey& letter = AsciiKeys()[c + 0x60];
    return KeyDown(c, letter.scan, state | LEFT_CTRL_PRESSED);
  }
  const AsciiKey& key = AsciiKeys()[c];
  return KeyDown(c, key.scan, state | (key.shift ? SHIFT_PRESSED : 0));
}

// The modifier parameter of xterm's sequences: 1 + Shift 1, Alt 2, Ctrl 4,
// Meta 8 (taken as Alt). 0 is a parameter left out.
DWORD Modifiers(unsigned parameter) {
  if (parameter < 2) return 0;
  const unsigned bits = parameter - 1;
  DWORD state = 0;
  if (bits & 1) state |= SHIFT_PRESSED;
  if (bits & (2 | 8)) state |= LEFT_ALT_PRESSED;
  if (bits & 4) state |= LEFT_CTRL_PRESSED;
  return state;
}

// The keys named by a final letter: the cursor keys, Home, End, keypad 5
// and F1 to F4. Zero when the letter names none.
WORD LetterKeyScan(char final) {
  switch (final) {
    case 'A': return kUpScan;
    case 'B': return kDownScan;
    case 'C': return kRightScan;
    case 'D': return kLeftScan;
    case 'E': return kBeginScan;
    case 'F': return kEndScan;
    case 'H': return kHomeScan;
    case 'P': return kF1Scan;
    case 'Q': return kF1Scan + 1;
    case 'R': return kF1Scan + 2;
    case 'S': return kF1Scan + 3;
    default: return 0;
  }
}

// The keys of VT220's "ESC [ n ~" and the variants the Linux console and
// rxvt use for Home and End.
WORD TildeKeyScan(unsigned number) {
  switch (number) {
    case 1: case 7: return kHomeScan;
    case 2: return kInsertScan;
    case 3: return kDeleteScan;
    case 4: case 8: return kEndScan;
    case 5: return kPageUpScan;
    case 6: return kPageDownScan;
    case 11: case 12: case 13: case 14: case 15:
      return static_cast<WORD>(kF1Scan + (number - 11));
    case 17: case 18: case 19: case 20: case 21:
      return static_cast<WORD>(kF1Scan + 5 + (number - 17));
    case 23: return kF11Scan;
    case 24: return kF12Scan;
    default: return 0;
  }
}

// The cursor keys and the block above them are the console's enhanced keys.
DWORD EnhancedFlag(WORD scan) {
  switch (scan) {
    case kHomeScan: case kUpScan: case kPageUpScan: case kLeftScan: case kRightScan:
    case kEndScan: case kDownScan: case kPageDownScan: case kInsertScan: case kDeleteScan:
      return ENHANCED_KEY;
    default:
      return 0;
  }
}

Step FunctionKey(WORD scan, DWORD state, std::size_t length) {
  if (scan == 0) return Nothing(length);
  return One(KeyDown(0, scan, state | EnhancedFlag(scan)), length);
}

// A sequence without its final byte so far: wait for the rest, unless no
// more is coming or it has grown longer than any key's.
std::optional<Step> Unfinished(std::size_t length, bool timed_out) {
  if (timed_out || length >= kLongestSequence) return Nothing(length);
  return std::nullopt;
}

// Numbers separated by ';', 0 for one left out; no value when the
// parameter bytes hold anything else, as private and mouse forms do.
std::optional<std::vector<unsigned>> Numbers(std::string_view text) {
  std::vector<unsigned> numbers(1, 0);
  for (char c : text) {
    if (c == ';') {
      numbers.push_back(0);
    } else if (c >= '0' && c <= '9') {
      if (numbers.back() > 9999) return std::nullopt;
      numbers.back() = numbers.back() * 10 + static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
  }
  return numbers;
}

// ESC [ parameters intermediates final.
std::optional<Step> Csi(std::string_view b, bool timed_out) {
  // The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
  if (b.size() >= 3 && b[2] == '[') {
    if (b.size() == 3) return timed_out ? std::optional<Step>(Nothing(3)) : std::nullopt;
    if (b[3] >= 'A' && b[3] <= 'E') return FunctionKey(static_cast<WORD>(kF1Scan + (b[3] - 'A')), 0, 4);
    return Nothing(3);
  }
  const std::size_t limit = std::min(b.size(), kLongestSequence);
  std::size_t i = 2;
  while (i < limit && b[i] >= 0x30 && b[i] <= 0x3F) ++i;
  const std::size_t parameters_end = i;
  while (i < limit && b[i] >= 0x20 && b[i] <= 0x2F) ++i;
  if (i == limit) return Unfinished(i, timed_out);
  const char final = b[i];
  if (final < 0x40 || final > 0x7E) return Nothing(i);  // broken off by another byte
  const std::size_t length = i + 1;
  if (parameters_end != i) return Nothing(length);  // intermediates: no key of ours
  auto numbers = Numbers(b.substr(2, parameters_end - 2));
  if (!numbers) return Nothing(length);
  if (numbers->size() > 2) return Nothing(length);
  const unsigned first = (*numbers)[0];
  const unsigned second = numbers->size() > 1 ? (*numbers)[1] : 0;

  if (final == '~') return FunctionKey(TildeKeyScan(first), Modifiers(second), length);
  if (final == 'Z' && numbers->size() == 1 && first == 0) {
    return One(KeyDown(u'\t', kTabScan, SHIFT_PRESSED), length);  // Shift+Tab
  }
  // A cursor position report looks like F3 with modifiers; only the form
  // with 1 in front and a modifier can be the key.
  if (final == 'R' && !(first == 1 && second >= 2)) return Nothing(length);
  if (first > 1) return Nothing(length);
  return FunctionKey(LetterKeyScan(final), Modifiers(second), length);
}

// ESC O [modifier] final, as VT100-style terminals send the cursor keys in
// application mode and F1 to F4.
std::optional<Step> Ss3(std::string_view b, bool timed_out) {
  const std::size_t limit = std::min(b.size(), kLongestSequence);
  std::size_t i = 2;
  while (i < limit && b[i] >= '0' && b[i] <= '9') ++i;
  if (i == limit) return Unfinished(i, timed_out);
  const char final = b[i];
  if (final < 0x40 || final > 0x7E) return Nothing(i);
  unsigned modifier = 0;
  if (i > 2) {
    auto numbers = Numbers(b.substr(2, i - 2));
    if (!numbers) return Nothing(i + 1);  // a number too large for a modifier
    modifier = (*numbers)[0];
  }
  return FunctionKey(LetterKeyScan(final), Modifiers(modifier), i + 1);
}

std::optional<Step> Key(std::string_view b, bool timed_out, const CharReader& read_char,
                        DWORD state);

// ESC and what follows it.
std::optional<Step> Escape(std::string_view b, bool timed_out, const CharReader& read_char) {
  if (b.size() == 1) {
    if (!timed_out) return std::nullopt;
    return One(KeyDown(0x1B, kEscScan, 0), 1);
  }
  // ESC [ and ESC O alone, with nothing after them in time, are Alt with
  // the bracket or the O.
  if (b.size() == 2 && timed_out && (b[1] == '[' || b[1] == 'O')) {
    return One(AsciiRecord(static_cast<unsigned char>(b[1]), LEFT_ALT_PRESSED), 2);
  }
  if (b[1] == '[') return Csi(b, timed_out);
  if (b[1] == 'O') return Ss3(b, timed_out);
  // Two ESCs: the first is a key of its own.
  if (b[1] == 0x1B) return One(KeyDown(0x1B, kEscScan, 0), 1);
  // ESC before a key is how terminals send Alt with it.
  std::optional<Step> next = Key(b.substr(1), timed_out, read_char, LEFT_ALT_PRESSED);
  if (!next) return std::nullopt;
  next->length += 1;
  return next;
}

std::optional<Step> Key(std::string_view b, bool timed_out, const CharReader& read_char,
                        DWORD state) {
  const unsigned char c = static_cast<unsigned char>(b[0]);
  if (c == 0x1B) return Escape(b, timed_out, read_char);
  if (c < 0x80) return One(AsciiRecord(c, state), 1);
  const CharStep ch = read_char(b);
  switch (ch.kind) {
    case CharStep::kIncomplete:
      if (!timed_out) return std::nullopt;
      return Nothing(b.size());
    case CharStep::kInvalid:
      return Nothing(ch.length > 0 ? ch.length : 1);
    case CharStep::kChar:
      break;
  }
  // Characters beyond the keyboard's: no key position to report.
  if (ch.code < 0x10000) return One(KeyDown(static_cast<char16_t>(ch.code), 0, state), ch.length);
  const char32_t offset = ch.code - 0x10000;
  return Step{{KeyDown(static_cast<char16_t>(0xD800 + (offset >> 10)), 0, state),
               KeyDown(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)), 0, state)},
              ch.length};
}

}  // namespace

CharStep ReadUtf8Char(std::string_view bytes) {
  const unsigned char lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {CharStep::kChar, 1, lead};
  std::size_t need;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;  // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {CharStep::kInvalid, 1, 0};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (k >= bytes.size()) return {CharStep::kIncomplete, 0, 0};
    const unsigned char next = static_cast<unsigned char>(bytes[k]);
    if (next < low || next > high) return {CharStep::kInvalid, k, 0};
    low = 0x80;
    high = 0xBF;
    code = (code << 6) | (next & 0x3F);
  }
  return {CharStep::kChar, need + 1, code};
}

DecodedKeys DecodeKeys(std::string_view bytes, bool timed_out, const CharReader& read_char) {
  DecodedKeys out;
  while (out.consumed < bytes.size()) {
    std::optional<Step> step = Key(bytes.substr(out.consumed), timed_out, read_char, 0);
    if (!step) break;
    out.records.insert(out.records.end(), step->records.begin(), step->records.end());
    out.consumed += step->length;
  }
  return out;
}

}  // namespace posix
