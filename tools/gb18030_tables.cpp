// Writes GB18030's tables, made from this system's iconv, for the decoder
// to carry (platform/encoding/gb18030_tables.h describes them): every byte,
// every pair and every four-byte sequence is asked of iconv on its own.
// Run by the build:
//   gb18030_tables OUTPUT
//
// Where iconv's answers do not fit the tables' shape (a byte 00-7F that is
// not itself, a lead byte that is complete alone, a pair of more than one
// character, another plane out of order), the tool stops with a message,
// and the build with it: the tables would no longer be iconv's.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/encoding/gb18030_tables.h"
#include "tools/windows_tables_made.h"

namespace {

using windows_tables::Answer;
using windows_tables::Iconv;

// Returns false in every case, so a caller can report and give up in one return statement.
bool Fail(const std::string& why) {
  std::fprintf(stderr, "gb18030_tables: %s\n", why.c_str());
  return false;
}

std::string Hex(const unsigned char* bytes, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += windows_tables::Hex(bytes[i]);
  return text;
}

// Collects all answers before anything is written. 0xFFFD stands for "no character" in alone and
// pairs. The pairs have a row of 256 for each lead 80-FF; the row of 80 stays unfilled, since lead
// bytes begin at 81.
struct Made {
  char16_t alone[2] = {0xFFFD, 0xFFFD};
  std::vector<char16_t> pairs = std::vector<char16_t>(128 * 256, 0xFFFD);
  std::vector<gb18030::BeyondPair> beyond;
  std::vector<gb18030::Range> ranges;
  std::uint32_t planes_from = 0;
};

// One character iconv gives for `bytes`, 0 when it gives none.
bool OneCharacter(Iconv& iconv, const unsigned char* bytes, std::size_t length, char32_t& out) {
  const Answer answer = iconv.Decode(bytes, length);
  out = 0;
  if (answer.kind != Answer::kCharacters) return true;
  // U+0000 is refused because 0 in `out` already means that iconv gives no character. An
  // incomplete or invalid sequence is no failure: it returns true with 0.
  if (answer.characters.size() != 1 || answer.characters[0] == 0) {
    return Fail(Hex(bytes, length) + " is not one character in iconv");
  }
  out = answer.characters[0];
  return true;
}

// Fills `made` in three passes: single bytes, pairs, four-byte sequences. The first answer that
// does not fit ends it with false, and `made` is then only partly filled.
bool Make(Iconv& iconv, Made& made) {
  for (unsigned value = 0; value < 256; ++value) {
    const unsigned char byte = static_cast<unsigned char>(value);
    const Answer answer = iconv.Decode(&byte, 1);
    const bool lead = value >= 0x81 && value <= 0xFE;
    // Checked both ways: each byte 81-FE must be incomplete alone, and no other byte may be.
    if (lead != (answer.kind == Answer::kIncomplete)) {
      return Fail("the byte " + Hex(&byte, 1) + " is not " + (lead ? "" : "no ") +
                  "lead byte in iconv");
    }
    // Compared directly rather than through OneCharacter, which would refuse the byte 00 for its
    // U+0000.
    if (value < 0x80 && (answer.characters.size() != 1 || answer.characters[0] != value)) {
      return Fail("the byte " + Hex(&byte, 1) + " is not itself in iconv");
    }
    if (value == 0x80 || value == 0xFF) {
      char32_t character = 0;
      if (!OneCharacter(iconv, &byte, 1, character)) return false;
      if (character > 0xFFFF) return Fail("the byte " + Hex(&byte, 1) + " is beyond U+FFFF");
      // The comparison serves as the index: 80 goes to alone[0], FF to alone[1].
      if (character != 0) made.alone[value == 0xFF] = static_cast<char16_t>(character);
    }
  }
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned second = 0; second < 256; ++second) {
      const unsigned char bytes[2] = {static_cast<unsigned char>(lead),
                                      static_cast<unsigned char>(second)};
      // A second byte 30-39 starts a four-byte sequence, so these entries keep 0xFFFD and are
      // covered by the third pass.
      const bool digit = second >= 0x30 && second <= 0x39;
      if (digit) {
        if (iconv.Decode(bytes, 2).kind != Answer::kIncomplete) {
          return Fail(Hex(bytes, 2) + " does not begin four bytes in iconv");
        }
        continue;
      }
      char32_t character = 0;
      if (!OneCharacter(iconv, bytes, 2, character)) return false;
      // For example, the pair 81 40 has the index 1 * 256 + 64 = 320.
      char16_t& entry = made.pairs[(lead - 0x80) * 256 + second];
      if (character == 0) continue;
      if (character >= 0xFFFD && character <= 0xFFFF) {
        return Fail(Hex(bytes, 2) + " is U+FFFD, U+FFFE or U+FFFF in iconv, which mark pairs here");
      }
      // Such a character does not fit in a char16_t. The entry only holds the mark, and the
      // character goes to `beyond` under both bytes as one number, 81 40 as 0x8140. The loops run
      // upwards, so `beyond` ends up sorted by that number.
      if (character > 0xFFFF) {
        entry = gb18030::kBeyond;
        made.beyond.push_back({static_cast<std::uint16_t>(lead << 8 | second), character});
      } else {
        entry = static_cast<char16_t>(character);
      }
    }
  }
  // Every four-byte sequence, by its number.
  bool planes = false;
  // The nesting visits 126 * 10 * 126 * 10 = 1,587,600 sequences with the last byte changing
  // fastest. Ranges depend on this rising order, as each character is compared only with the
  // latest range.
  for (unsigned b1 = 0x81; b1 <= 0xFE; ++b1) {
    for (unsigned b2 = 0x30; b2 <= 0x39; ++b2) {
      for (unsigned b3 = 0x81; b3 <= 0xFE; ++b3) {
        for (unsigned b4 = 0x30; b4 <= 0x39; ++b4) {
          const unsigned char bytes[4] = {
              static_cast<unsigned char>(b1), static_cast<unsigned char>(b2),
              static_cast<unsigned char>(b3), static_cast<unsigned char>(b4)};
          const std::uint32_t number = gb18030::FourByteNumber(b1, b2, b3, b4);
          char32_t character = 0;
          if (!OneCharacter(iconv, bytes, 4, character)) return false;
          if (number < gb18030::kPlaneNumbers) {
            const gb18030::Range* last = made.ranges.empty() ? nullptr : &made.ranges.back();
            // A range of characters goes on while character and number rise together: after {100,
            // 0x200}, number 105 must give 0x205. A range with first 0 is a gap and goes on while
            // there is no character. Anything else starts a new range.
            const bool goes_on =
                last != nullptr &&
                (last->first == 0 ? character == 0
                                  : character == last->first + (number - last->number));
            if (!goes_on) made.ranges.push_back({number, character});
            continue;
          }
          if (character == 0) continue;
          // U+10000 fixes where the planes start, and it must come before any other character in
          // this part. From there one number is enough: ten numbers later must be U+1000A.
          if (!planes && character == 0x10000) {
            planes = true;
            made.planes_from = number;
          }
          if (!planes || character != 0x10000 + (number - made.planes_from)) {
            return Fail(Hex(bytes, 4) + " is U+" + std::to_string(character) +
                        " in iconv, out of the planes' order");
          }
        }
      }
    }
  }
  if (!planes) return Fail("iconv has no four-byte sequence for U+10000");
  // A range stores its start but not its end, which is where the next one begins. This last entry
  // closes the final range.
  made.ranges.push_back({gb18030::kPlaneNumbers, 0});
  return true;
}

void WriteUnits(std::FILE* out, const char16_t* units, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::fprintf(out, "%s0x%04X,", i % 12 == 0 ? "\n    " : " ", static_cast<unsigned>(units[i]));
  }
  std::fprintf(out, "\n");
}

// Writes a header that defines the tables as constants, using the BeyondPair and Range types of
// the header it includes.
void Write(std::FILE* out, const Made& made) {
  std::fprintf(out,
               "// Made by tools/gb18030_tables.cpp from this system's iconv; the layout is\n"
               "// described in platform/encoding/gb18030_tables.h.\n"
               "#pragma once\n\n#include \"platform/encoding/gb18030_tables.h\"\n\n"
               "namespace gb18030 {\n\n"
               "inline constexpr bool kCarried = true;\n"
               "inline constexpr char16_t kAlone[2] = {0x%04X, 0x%04X};\n",
               static_cast<unsigned>(made.alone[0]), static_cast<unsigned>(made.alone[1]));
  std::fprintf(out, "inline constexpr char16_t kPairs[128 * 256] = {");
  WriteUnits(out, made.pairs.data(), made.pairs.size());
  std::fprintf(out, "};\ninline constexpr BeyondPair kBeyondPairs[] = {\n");
  for (const gb18030::BeyondPair& pair : made.beyond) {
    std::fprintf(out, "    {0x%04X, 0x%05X},\n", static_cast<unsigned>(pair.bytes),
                 static_cast<unsigned>(pair.character));
  }
  // The closing {0, 0} is no real pair. It also keeps the array valid C++ when no pair lies beyond
  // U+FFFF, since an array cannot be empty.
  std::fprintf(out, "    {0, 0},\n};\ninline constexpr Range kRanges[] = {\n");
  for (const gb18030::Range& range : made.ranges) {
    std::fprintf(out, "    {%u, 0x%04X},\n", static_cast<unsigned>(range.number),
                 static_cast<unsigned>(range.first));
  }
  std::fprintf(out,
               "};\ninline constexpr std::uint32_t kPlanesFrom = %u;\n\n"
               "}  // namespace gb18030\n",
               static_cast<unsigned>(made.planes_from));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gb18030_tables OUTPUT\n");
    return 2;
  }
  const std::string path = argv[1];
  // The output is written under this name and renamed at the end, so a run that stops halfway
  // leaves no half-written file under the real name.
  const std::string partial = path + ".partial";
  Iconv iconv("GB18030");
  // Fail returns false, so this exits with 1.
  if (!iconv.known()) return Fail("this iconv does not know GB18030") ? 0 : 1;
  Made made;
  // Runs before any file is opened, so a refusal leaves an earlier OUTPUT untouched.
  if (!Make(iconv, made)) return 1;
  std::FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) {
    std::perror(partial.c_str());
    return 1;
  }
  Write(out, made);
  // Closing flushes what is still buffered, so a write error such as a full disk may show only
  // here. The rename must wait for it.
  if (std::fclose(out) != 0) {
    std::perror(partial.c_str());
    return 1;
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  return 0;
}
