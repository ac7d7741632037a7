// Terminal key bytes and the console key records they decode to.
#include "platform/posix/keyboard/key_decoder.h"

#include "platform/posix/keyboard/keyboard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using posix::DecodeKeys;
using posix::DecodedKeys;

// A record as "character/scan code" in hex, then the flags that are set:
// S Shift, C Ctrl, A Alt, E enhanced key. Records are separated by spaces.
std::string Describe(const std::vector<win::INPUT_RECORD>& records) {
  std::string out;
  for (const win::INPUT_RECORD& r : records) {
    char buffer[32];
    const win::KEY_EVENT_RECORD& k = r.KeyEvent;
    std::snprintf(buffer, sizeof buffer, "%04X/%02X", static_cast<unsigned>(k.UnicodeChar),
                  static_cast<unsigned>(k.wVirtualScanCode));
    std::string flags;
    if (k.dwControlKeyState & win::SHIFT_PRESSED) flags += 'S';
    if (k.dwControlKeyState & (win::LEFT_CTRL_PRESSED | win::RIGHT_CTRL_PRESSED)) flags += 'C';
    if (k.dwControlKeyState & (win::LEFT_ALT_PRESSED | win::RIGHT_ALT_PRESSED)) flags += 'A';
    if (k.dwControlKeyState & win::ENHANCED_KEY) flags += 'E';
    if (!out.empty()) out += ' ';
    out += buffer;
    if (!flags.empty()) out += '+' + flags;
    if (r.EventType != win::KEY_EVENT || k.bKeyDown != win::TRUE || k.wRepeatCount != 1) {
      out += "(not a single key press)";
    }
  }
  return out;
}

struct DecodeCase {
  std::string bytes;
  bool timed_out;
  const char* records;
  std::size_t consumed;
};

void Check(const std::vector<DecodeCase>& cases,
           const posix::CharReader& read_char = posix::ReadUtf8Char) {
  for (const DecodeCase& c : cases) {
    std::string shown;
    for (unsigned char b : c.bytes) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, b >= 0x20 && b < 0x7F ? "%c" : "\\x%02X", b);
      shown += buffer;
    }
    SCOPED_TRACE(shown + (c.timed_out ? " (timed out)" : ""));
    DecodedKeys decoded = DecodeKeys(c.bytes, c.timed_out, read_char);
    EXPECT_EQ(Describe(decoded.records), c.records);
    EXPECT_EQ(decoded.consumed, c.consumed);
  }
}

TEST(KeyDecoder, CharactersAndControlKeys) {
  Check({
      {"y", false, "0079/15", 1},
      {"Y", false, "0059/15+S", 1},
      {"n", false, "006E/31", 1},
      {"qpazlm", false, "0071/10 0070/19 0061/1E 007A/2C 006C/26 006D/32", 6},
      {"109", false, "0031/02 0030/0B 0039/0A", 3},
      {"!~ /'\\", false, "0021/02+S 007E/29+S 0020/39 002F/35 0027/28 005C/2B", 6},
      {"\r", false, "000D/1C", 1},
      {"\t", false, "0009/0F", 1},
      {"\x7F", false, "0008/0E", 1},
      {"\x03", false, "0003/2E+C", 1},
      {"\x19\x0E", false, "0019/15+C 000E/31+C", 2},
      {"\x01\x1A", false, "0001/1E+C 001A/2C+C", 2},
      {"\x08\n", false, "0008/23+C 000A/24+C", 2},
      {std::string("\0", 1), false, "0000/03+SC", 1},
      {"\x1C\x1D\x1E\x1F", false, "001C/2B+C 001D/1B+C 001E/07+SC 001F/0C+SC", 4},
      {"\xC3\xA9", false, "00E9/00", 2},
      {"\xE2\x82\xAC", false, "20AC/00", 3},
      {"\xF0\x9F\x98\x80", false, "D83D/00 DE00/00", 4},
      {"\xF4\x8F\xBF\xBF", false, "DBFF/00 DFFF/00", 4},
  });
}

TEST(KeyDecoder, EscapeAloneAndAsAltPrefix) {
  Check({
      {"\x1B", false, "", 0},
      {"\x1B", true, "001B/01", 1},
      {"\x1By", false, "0079/15+A", 2},
      {"\x1BY", false, "0059/15+SA", 2},
      {"\x1Bn", false, "006E/31+A", 2},
      {"\x1B" "1", false, "0031/02+A", 2},
      {"\x1B\x03", false, "0003/2E+CA", 2},
      {"\x1B\x7F", false, "0008/0E+A", 2},
      {"\x1B\xC3\xA9", false, "00E9/00+A", 3},
      {"\x1B\xF0\x9F\x98\x80", false, "D83D/00+A DE00/00+A", 5},
      {"\x1B\x1B", false, "001B/01", 1},
      {"\x1B\x1B", true, "001B/01 001B/01", 2},
      {"\x1B\x1By", false, "001B/01 0079/15+A", 3},
      {"\x1B[", false, "", 0},
      {"\x1B[", true, "005B/1A+A", 2},
      {"\x1BO", false, "", 0},
      {"\x1BO", true, "004F/18+SA", 2},
      {"y\x1B", false, "0079/15", 1},
  });
}

TEST(KeyDecoder, FunctionAndCursorKeys) {
  Check({
      // xterm and VT100 forms of the cursor keys, Home and End.
      {"\x1B[A\x1B[B\x1B[C\x1B[D", false, "0000/48+E 0000/50+E 0000/4D+E 0000/4B+E", 12},
      {"\x1B[H\x1B[F\x1B[E", false, "0000/47+E 0000/4F+E 0000/4C", 9},
      {"\x1BOA\x1BOD\x1BOH\x1BOF", false, "0000/48+E 0000/4B+E 0000/47+E 0000/4F+E", 12},
      // F1 to F4 as SS3, F1 to F12 in VT220's form, F1 to F5 on the Linux
      // console.
      {"\x1BOP\x1BOQ\x1BOR\x1BOS", false, "0000/3B 0000/3C 0000/3D 0000/3E", 12},
      {"\x1B[11~\x1B[12~\x1B[13~\x1B[14~\x1B[15~", false,
       "0000/3B 0000/3C 0000/3D 0000/3E 0000/3F", 25},
      {"\x1B[17~\x1B[18~\x1B[19~\x1B[20~\x1B[21~", false,
       "0000/40 0000/41 0000/42 0000/43 0000/44", 25},
      {"\x1B[23~\x1B[24~", false, "0000/57 0000/58", 10},
      {"\x1B[[A\x1B[[B\x1B[[E", false, "0000/3B 0000/3C 0000/3F", 12},
      // Insert, Delete, Home, End, Page Up and Page Down, with the Linux
      // console's and rxvt's Home and End.
      {"\x1B[2~\x1B[3~\x1B[5~\x1B[6~", false, "0000/52+E 0000/53+E 0000/49+E 0000/51+E", 16},
      {"\x1B[1~\x1B[4~\x1B[7~\x1B[8~", false, "0000/47+E 0000/4F+E 0000/47+E 0000/4F+E", 16},
      // Modifier parameters: 2 Shift, 3 Alt, 5 Ctrl, 8 all three.
      {"\x1B[1;5A", false, "0000/48+CE", 6},
      {"\x1B[1;2P", false, "0000/3B+S", 6},
      {"\x1B[1;2R", false, "0000/3D+S", 6},
      {"\x1B[1;3C", false, "0000/4D+AE", 6},
      {"\x1B[1;8H", false, "0000/47+SCAE", 6},
      {"\x1B[3;5~", false, "0000/53+CE", 6},
      {"\x1B[24;2~", false, "0000/58+S", 7},
      {"\x1BO2P\x1BO5A", false, "0000/3B+S 0000/48+CE", 8},
      {"\x1B[Z", false, "0009/0F+S", 3},
  });
}

TEST(KeyDecoder, SplitUnknownAndMalformedInputIsWaitedForOrDropped) {
  Check({
      // Not complete yet: nothing is taken until the rest comes or time runs out.
      {"\x1B[1;5", false, "", 0},
      {"\x1B[1;5", true, "", 5},
      {"\x1B[[", false, "", 0},
      {"\x1B[[", true, "", 3},
      {"\x1BO5", false, "", 0},
      {"\xE2\x82", false, "", 0},
      {"\xE2\x82", true, "", 2},
      {"a\xF0\x9F", false, "0061/1E", 1},
      {"\x1B\xC3", false, "", 0},
      {"\x1B\xC3", true, "", 2},
      // Sequences of no key: a cursor position report, terminal answers,
      // unknown numbers, intermediates, a bracketed paste mark.
      {"\x1B[12;40R", false, "", 8},
      {"\x1B[R", false, "", 3},
      {"\x1B[?1;2c", false, "", 7},
      {"\x1B[99~\x1B[~\x1B[1;2;3A", false, "", 16},
      {"\x1B[1 q", false, "", 5},
      {"\x1B[200~x", false, "0078/2D", 7},
      {"\x1B[2A", false, "", 4},
      {"\x1BOx\x1BO\r", false, "000D/1C", 6},
      {"\x1B[[Z", false, "005A/2C+S", 4},
      // A sequence broken off by another key.
      {"\x1B[1\x1B[A", false, "0000/48+E", 6},
      {"\x1B[1\ry", false, "000D/1C 0079/15", 5},
      // Longer than any key's sequence: dropped without waiting for its
      // end; what follows comes through as characters.
      {"\x1B[" + std::string(30, '1') + "5~", false, "0035/06 007E/29+S", 34},
      {"\x1B[" + std::string(30, ';') + "A", false, "0041/1E+S", 33},
      {"\x1BO" + std::string(30, '7') + "P", false, "0050/19+S", 33},
      // Bytes that are no UTF-8.
      {"\xFF\xFE", false, "", 2},
      {"\xC3(", false, "0028/0A+S", 2},
      {"\xC0\xAF\xED\xA0\x80\xF5\x80", false, "", 7},
      {"\xE2\x28\xA1", false, "0028/0A+S", 3},
      {"\x80x", false, "0078/2D", 2},
  });
}

TEST(KeyDecoder, UsesTheGivenCharacterReader) {
  // A single-byte encoding that maps every byte to the code point of the
  // same value, and calls 0x80 no character.
  posix::CharReader latin1 = [](std::string_view bytes) {
    const unsigned char b = static_cast<unsigned char>(bytes[0]);
    if (b == 0x80) return posix::CharStep{posix::CharStep::kInvalid, 1, 0};
    return posix::CharStep{posix::CharStep::kChar, 1, b};
  };
  DecodedKeys decoded = DecodeKeys("\xE9\x80y\x1B\xFF", false, latin1);
  EXPECT_EQ(Describe(decoded.records), "00E9/00 0079/15 00FF/00+A");
  EXPECT_EQ(decoded.consumed, 5u);
}

TEST(KeyDecoder, ReadsTheLocaleCharacterSets) {
  struct CharsetCase {
    const char* charset;
    std::vector<DecodeCase> cases;
  };
  const std::vector<CharsetCase> charsets = {
      {"ISO-8859-1", {{"\xE9y\x1B\xFF", false, "00E9/00 0079/15 00FF/00+A", 4}}},
      {"EUC-JP",
       {{"\xA4\xA2", false, "3042/00", 2},
        {"\xA4", false, "", 0},
        {"\xA4", true, "", 1},
        {"\xA4y", false, "0079/15", 2}}},
      // A trail byte in the ASCII range belongs to its character.
      {"SHIFT_JIS", {{"\x81[\x82\xA0", false, "30FC/00 3042/00", 4}}},
      {"GB18030", {{"\x90\x30\x81\x30\x1B\xA1\xA1", false, "D800/00 DC00/00 3000/00+A", 7}}},
      {"UTF-8", {{"\xC3\xA9\xF0\x9F\x98\x80", false, "00E9/00 D83D/00 DE00/00", 6}}},
      // Plain ASCII locales and unknown names read UTF-8.
      {"ANSI_X3.4-1968", {{"\xE2\x82\xAC", false, "20AC/00", 3}}},
      {"no-such-charset", {{"\xC3\xA9", false, "00E9/00", 2}}},
  };
  for (const CharsetCase& c : charsets) {
    SCOPED_TRACE(c.charset);
    Check(c.cases, posix::CharReaderFor(c.charset));
  }
}

// Bytes arriving one at a time give the same keys as all of them at once:
// the decoder keeps back exactly what it cannot decide yet, and always
// makes progress once time runs out.
TEST(KeyDecoder, ByteByByteGivesTheSameKeysAsAllAtOnce) {
  const std::string alphabet = std::string("\x1B\x1B\x1B[[O;;012345~~ARPHyY\r\x7F\x03", 26) +
                               "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF\x80";
  std::mt19937 random(20240605);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) bytes += alphabet[random() % alphabet.size()];

    DecodedKeys whole = DecodeKeys(bytes, true);
    ASSERT_EQ(whole.consumed, bytes.size());

    std::vector<win::INPUT_RECORD> pieces;
    std::string pending;
    for (char b : bytes) {
      pending += b;
      DecodedKeys step = DecodeKeys(pending, false);
      ASSERT_LE(step.consumed, pending.size());
      pieces.insert(pieces.end(), step.records.begin(), step.records.end());
      pending.erase(0, step.consumed);
    }
    DecodedKeys rest = DecodeKeys(pending, true);
    ASSERT_EQ(rest.consumed, pending.size());
    pieces.insert(pieces.end(), rest.records.begin(), rest.records.end());
    ASSERT_EQ(Describe(pieces), Describe(whole.records)) << "round " << round;
  }
}

}  // namespace
