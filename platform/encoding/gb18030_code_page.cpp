// GB18030 (54936): a character is an ASCII byte, a lead byte 81-FE and a
// second byte 40-7E or 80-FE, or four bytes 81-FE 30-39 81-FE 30-39. The
// pairs are one look-up in a table, the four-byte sequences arithmetic over
// a short table of ranges (the first plane) or one range (the others); both
// were made from this system's iconv while the program was built
// (gb18030_tables.h). Runs of ASCII are widened 16 bytes at a time, but in
// the byte-wise way.
//
// The error rule is the double-byte code pages' (the web's): a lead byte
// and a byte 80-FF that make no pair are one U+FFFD; a lead byte before any
// other byte that makes neither a pair nor the start of four bytes is
// U+FFFD, and that byte is read again. Four bytes that are no character,
// or that break off (the third byte no lead byte, the fourth no digit, or
// the text ends), give U+FFFD for the first byte alone, and the bytes
// behind it are read again. So an ASCII byte is always itself, and a bad
// sequence never changes what the bytes behind it mean.
//
// A text in pieces waits with the bytes of an unfinished character (at
// most three) and reads them with the next piece's first bytes.
#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/encoding/code_page_kinds.h"
#include "platform/encoding/gb18030_tables.h"
#include "platform/encoding/vector_kernels.h"

#include "gb18030_tables.inc"

namespace encoding {

namespace {

using gb18030::kBeyond;

constexpr bool IsLead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
constexpr bool IsDigit(unsigned char byte) { return byte >= 0x30 && byte <= 0x39; }
// A byte that is a character of its own wherever it stands: it begins no
// sequence and is no byte behind a lead one.
constexpr bool AlwaysAlone(unsigned char byte) {
  return byte < 0x30 || (byte > 0x39 && byte < 0x40) || byte == 0x7F;
}

// The tables the conversion looks at (gb18030_tables.h): the ones carried
// in the program, or in a build that carries none, the same asked of
// iconv when the code page is first opened.
struct Tables {
  const char16_t* pairs = nullptr;  // 128 * 256
  std::vector<gb18030::BeyondPair> beyond;
  std::vector<gb18030::Range> ranges;  // closed by one at kPlaneNumbers
  // The ranges by the first plane's numbers, 128 numbers a bucket: the
  // range that holds a bucket's first number. A number's range is found
  // from there in a step or two, without the mispredicted branches of a
  // search.
  std::vector<std::uint16_t> buckets;
  std::uint32_t planes_from = 0;
  char16_t alone[2] = {kReplacement, kReplacement};  // 80 and FF
  std::vector<char16_t> made_pairs;  // the pairs asked of iconv

  static constexpr unsigned kBucketShift = 7;

  void Index() {
    buckets.resize((gb18030::kPlaneNumbers >> kBucketShift) + 1);
    std::size_t range = 0;
    for (std::size_t bucket = 0; bucket < buckets.size(); ++bucket) {
      const auto number = static_cast<std::uint32_t>(bucket << kBucketShift);
      while (range + 1 < ranges.size() && ranges[range + 1].number <= number) ++range;
      buckets[bucket] = static_cast<std::uint16_t>(range);
    }
  }

  // The character of a four-byte number; 0 for none.
  char32_t FourByteCharacter(std::uint32_t number) const {
    if (number < gb18030::kPlaneNumbers) {
      std::size_t range = buckets[number >> kBucketShift];
      while (ranges[range + 1].number <= number) ++range;
      const gb18030::Range& found = ranges[range];
      return found.first == 0 ? 0 : found.first + (number - found.number);
    }
    if (number >= planes_from && number - planes_from < 0x100000) {
      return 0x10000 + (number - planes_from);
    }
    return 0;
  }

  char32_t BeyondPair(unsigned char lead, unsigned char second) const {
    const auto bytes = static_cast<std::uint16_t>(lead << 8 | second);
    for (const gb18030::BeyondPair& pair : beyond) {
      if (pair.bytes == bytes) return pair.character;
    }
    return 0;
  }
};

std::unique_ptr<Tables> CarriedTables() {
  if (!gb18030::kCarried) return nullptr;
  auto tables = std::make_unique<Tables>();
  tables->pairs = gb18030::kPairs;
  for (const gb18030::BeyondPair& pair : gb18030::kBeyondPairs) {
    if (pair.bytes != 0) tables->beyond.push_back(pair);
  }
  tables->ranges.assign(std::begin(gb18030::kRanges), std::end(gb18030::kRanges));
  tables->planes_from = gb18030::kPlanesFrom;
  std::copy(std::begin(gb18030::kAlone), std::end(gb18030::kAlone), tables->alone);
  tables->Index();
  return tables;
}

// Every byte, pair and four-byte sequence of the first plane asked of
// iconv on its own, and where the other planes begin, as the tool asks
// them (it checks more: that the other numbers are no character); null
// where iconv lacks GB18030 or its answers do not fit the tables.
std::unique_ptr<Tables> TablesMadeNow() {
  const std::unique_ptr<IconvConverter> iconv =
      IconvConverter::Open(NativeUcs4Name(), "GB18030");
  if (iconv == nullptr) return nullptr;
  auto ask = [&](std::initializer_list<unsigned> values) -> char32_t {
    char bytes[4];
    std::size_t length = 0;
    for (const unsigned value : values) bytes[length++] = static_cast<char>(value);
    char32_t out[4];
    const long written =
        iconv->ConvertWhole(bytes, length, reinterpret_cast<char*>(out), sizeof out);
    return written == static_cast<long>(sizeof(char32_t)) ? out[0] : 0;
  };
  auto tables = std::make_unique<Tables>();
  for (const unsigned value : {0x80u, 0xFFu}) {
    const char32_t character = ask({value});
    if (character > 0xFFFF) return nullptr;
    if (character != 0) tables->alone[value == 0xFF] = static_cast<char16_t>(character);
  }
  tables->made_pairs.assign(128 * 256, kReplacement);
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned second = 0; second < 256; ++second) {
      if (IsDigit(static_cast<unsigned char>(second))) continue;
      const char32_t character = ask({lead, second});
      char16_t& entry = tables->made_pairs[(lead - 0x80) * 256 + second];
      if (character == 0) continue;
      if (character >= 0xFFFD && character <= 0xFFFF) return nullptr;
      if (character > 0xFFFF) {
        entry = kBeyond;
        tables->beyond.push_back({static_cast<std::uint16_t>(lead << 8 | second), character});
      } else {
        entry = static_cast<char16_t>(character);
      }
    }
  }
  tables->pairs = tables->made_pairs.data();
  for (std::uint32_t number = 0; number < gb18030::kPlaneNumbers; ++number) {
    const char32_t character = ask({0x81 + number / 12600, 0x30 + number / 1260 % 10,
                                    0x81 + number / 10 % 126, 0x30 + number % 10});
    const gb18030::Range* last = tables->ranges.empty() ? nullptr : &tables->ranges.back();
    const bool goes_on =
        last != nullptr && (last->first == 0 ? character == 0
                                             : character == last->first + (number - last->number));
    if (!goes_on) tables->ranges.push_back({number, character});
  }
  tables->ranges.push_back({gb18030::kPlaneNumbers, 0});
  if (ask({0x90, 0x30, 0x81, 0x30}) != 0x10000) return nullptr;
  tables->planes_from = gb18030::FourByteNumber(0x90, 0x30, 0x81, 0x30);
  tables->Index();
  return tables;
}

const Tables* TheTables() {
  static const std::unique_ptr<Tables> tables = [] {
    std::unique_ptr<Tables> carried = CarriedTables();
    return carried != nullptr ? std::move(carried) : TablesMadeNow();
  }();
  return tables.get();
}

std::size_t PutCharacter(char32_t character, char16_t* units) {
  if (character < 0x10000) {
    units[0] = static_cast<char16_t>(character);
    return 1;
  }
  character -= 0x10000;
  units[0] = static_cast<char16_t>(0xD800 + (character >> 10));
  units[1] = static_cast<char16_t>(0xDC00 + (character & 0x3FF));
  return 2;
}

// The character that begins `text` (`length` at least 1): its bytes and its
// units into `units` (two of room). Bytes 0 when the text may go on and the
// bytes so far begin a character they do not complete; with `ends` the text
// ends here.
Character Step(const Tables& tables, const unsigned char* text, std::size_t length, bool ends,
               char16_t* units) {
  const unsigned char b1 = text[0];
  auto replaced = [&](std::size_t bytes) {
    units[0] = kReplacement;
    return Character{bytes, 1};
  };
  auto cut_short = [&] { return ends ? replaced(1) : Character{0, 0}; };
  if (b1 < 0x80) {
    units[0] = b1;
    return {1, 1};
  }
  if (!IsLead(b1)) {
    units[0] = tables.alone[b1 == 0xFF];
    return {1, 1};
  }
  if (length < 2) return cut_short();
  const unsigned char b2 = text[1];
  if (IsDigit(b2)) {
    if (length < 3) return cut_short();
    if (!IsLead(text[2])) return replaced(1);
    if (length < 4) return cut_short();
    if (!IsDigit(text[3])) return replaced(1);
    const char32_t character =
        tables.FourByteCharacter(gb18030::FourByteNumber(b1, b2, text[2], text[3]));
    if (character == 0) return replaced(1);
    return {4, PutCharacter(character, units)};
  }
  const char16_t entry = tables.pairs[(b1 - 0x80) * 256 + b2];
  if (entry == kBeyond) return {2, PutCharacter(tables.BeyondPair(b1, b2), units)};
  if (entry == kReplacement) return replaced(b2 < 0x80 ? 1 : 2);
  units[0] = entry;
  return {2, 1};
}

class Gb18030CodePage final : public CodePage {
 public:
  Gb18030CodePage(const Tables& tables, Way way)
      : CodePage("GB18030"), tables_(tables), runs_(way != Way::kByteWise) {}

  Traits traits() const override { return {4, false}; }
  std::string_view converted_by() const override { return "GB18030 tables"; }

  std::size_t Decode(const unsigned char* text, std::size_t length, char16_t* wide,
                     std::size_t room, bool* replaced) const override {
    std::size_t taken = 0;
    std::uint64_t invalid = 0;
    const std::size_t units = wide != nullptr
                                  ? Run<true>(text, length, true, wide, room, taken, invalid)
                                  : Run<false>(text, length, true, nullptr, 0, taken, invalid);
    if (replaced != nullptr) *replaced = invalid != 0;
    return units;
  }

  std::size_t InvalidBytes(const unsigned char* text, std::size_t length, const char16_t*,
                           std::size_t) const override {
    std::size_t taken = 0;
    std::uint64_t invalid = 0;
    Run<false>(text, length, true, nullptr, 0, taken, invalid);
    return static_cast<std::size_t>(invalid);
  }

  Character FirstCharacter(const unsigned char* text, std::size_t length,
                           char16_t* units) const override {
    if (length == 0) return {0, 0};
    return Step(tables_, text, length, true, units);
  }

  std::size_t IncompleteTailLength(const unsigned char* text, std::size_t length) const override {
    // A character begins at a byte that is always alone, so the walk may
    // start at the last of them.
    std::size_t i = length;
    while (i > 0 && !AlwaysAlone(text[i - 1])) --i;
    if (i > 0) --i;
    char16_t units[2];
    while (i < length) {
      const Character character = Step(tables_, text + i, length - i, false, units);
      if (character.bytes == 0) return length - i;
      i += character.bytes;
    }
    return 0;
  }

  std::unique_ptr<Decoder> NewDecoder() const override;

  Character StepAt(const unsigned char* text, std::size_t length, bool ends,
                   char16_t* units) const {
    return Step(tables_, text, length, ends, units);
  }

  // Converts up to the end of the text, or with `ends` false up to an
  // unfinished character at its end, whose bytes are not `taken`. Writes
  // into `wide` when kWrite; kNoRoom when `room` is too small. `invalid`
  // counts the bytes that became U+FFFD.
  template <bool kWrite>
  std::size_t Run(const unsigned char* text, std::size_t length, bool ends, char16_t* wide,
                  std::size_t room, std::size_t& taken, std::uint64_t& invalid) const {
    // No character has more units than bytes: with room for one unit a
    // byte, the room need not be looked at.
    if (kWrite && room >= length) {
      return Loop<kWrite, false>(text, length, ends, wide, room, taken, invalid);
    }
    return Loop<kWrite, kWrite>(text, length, ends, wide, room, taken, invalid);
  }

 protected:
  std::size_t EncodeOne(char32_t character, char* out) const override {
    if (character < 0x80) {
      out[0] = static_cast<char>(character);
      return 1;
    }
    std::call_once(from_wide_opened_,
                   [this] { from_wide_ = IconvConverter::Open(charset(), NativeUtf32Name()); });
    return from_wide_ != nullptr ? EncodeThroughIconv(*from_wide_, character, out) : 0;
  }

 private:
  template <bool kWrite, bool kRoom>
  std::size_t Loop(const unsigned char* text, std::size_t length, bool ends, char16_t* wide,
                   std::size_t room, std::size_t& taken, std::uint64_t& invalid) const {
    const bool runs = runs_;
    const char16_t* const pairs = tables_.pairs;
    std::size_t i = 0;
    std::size_t units = 0;
    while (i < length) {
      const unsigned char byte = text[i];
      if (byte < 0x80) {
        if (runs && i + 1 < length && text[i + 1] < 0x80) {
          const std::size_t ascii =
              AsciiRun<NativeKernels, kWrite>(text + i, length - i, wide, units, room);
          if (ascii == 0) return kNoRoom;  // the run has at least two
          i += ascii;
          units += ascii;
          continue;
        }
        if constexpr (kWrite) {
          if (kRoom && units == room) return kNoRoom;
          wide[units] = byte;
        }
        ++units;
        ++i;
        continue;
      }
      // Pairs of one unit each, the usual thing: one look-up each, which
      // also tells that the first byte is a lead byte (the rows of 80 and
      // FF have no pairs).
      const std::size_t end = length - 1;
      while (i < end) {
        const unsigned char first = text[i];
        if (first < 0x80) break;
        const char16_t entry = pairs[(first - 0x80) * 256 + text[i + 1]];
        if (entry >= kReplacement) break;
        if constexpr (kWrite) {
          if (kRoom && units == room) return kNoRoom;
          wide[units] = entry;
        }
        ++units;
        i += 2;
      }
      if (i >= length || text[i] < 0x80) continue;
      if (i + 3 < length && IsDigit(text[i + 1]) && IsLead(text[i]) && IsLead(text[i + 2]) &&
          IsDigit(text[i + 3])) {
        // Four bytes, as often as not a character beyond the first plane.
        const char32_t character = tables_.FourByteCharacter(
            gb18030::FourByteNumber(text[i], text[i + 1], text[i + 2], text[i + 3]));
        if (character != 0) {
          if constexpr (kWrite) {
            if (kRoom && room - units < 2) {
              if (character > 0xFFFF || room == units) return kNoRoom;
            }
            units += PutCharacter(character, wide + units);
          } else {
            units += character > 0xFFFF ? 2 : 1;
          }
          i += 4;
          continue;
        }
      }
      char16_t one[2];
      const Character character = Step(tables_, text + i, length - i, ends, one);
      if (character.bytes == 0) break;
      if (character.units == 1 && one[0] == kReplacement) invalid += character.bytes;
      if constexpr (kWrite) {
        if (kRoom && room - units < character.units) return kNoRoom;
        std::copy(one, one + character.units, wide + units);
      }
      units += character.units;
      i += character.bytes;
    }
    taken = i;
    return units;
  }

  const Tables& tables_;
  const bool runs_;  // runs of ASCII go at once
  mutable std::once_flag from_wide_opened_;
  mutable std::unique_ptr<IconvConverter> from_wide_;
};

class Gb18030Decoder final : public Decoder {
 public:
  explicit Gb18030Decoder(const Gb18030CodePage& code_page) : code_page_(code_page) {}

  bool Decode(const unsigned char* text, std::size_t length, bool last, Units& out) override {
    std::size_t from = 0;
    if (waiting_ > 0) {
      // The waiting bytes with as many of the piece's as complete any
      // character that begins among them.
      const std::size_t taken = std::min<std::size_t>(length, 3);
      if (taken > 0) std::memcpy(waiting_bytes_ + waiting_, text, taken);
      const std::size_t joined = waiting_ + taken;
      const bool ends = taken == length && last;
      std::size_t at = 0;
      while (at < waiting_) {
        char16_t* units = out.Room(2);
        if (units == nullptr) return false;
        const Character character = code_page_.StepAt(waiting_bytes_ + at, joined - at, ends, units);
        if (character.bytes == 0) {
          // A piece too short to complete it: still waiting.
          std::memmove(waiting_bytes_, waiting_bytes_ + at, joined - at);
          waiting_ = joined - at;
          return true;
        }
        if (character.units == 1 && units[0] == kReplacement) invalid_bytes_ += character.bytes;
        out.Add(character.units);
        at += character.bytes;
      }
      from = at - waiting_;
      waiting_ = 0;
    }
    const std::size_t rest = length - from;
    if (rest == 0) return true;
    // No character gives more units than it has bytes.
    char16_t* wide = out.Room(rest);
    if (wide == nullptr) return false;
    std::size_t taken = 0;
    const std::size_t units =
        code_page_.Run<true>(text + from, rest, last, wide, rest, taken, invalid_bytes_);
    out.Add(units);
    waiting_ = rest - taken;
    if (waiting_ > 0) std::memcpy(waiting_bytes_, text + from + taken, waiting_);
    return true;
  }

  Character Next(const unsigned char* text, std::size_t length) override {
    char16_t units[2];
    return code_page_.FirstCharacter(text, length, units);
  }

 private:
  const Gb18030CodePage& code_page_;
  unsigned char waiting_bytes_[8];  // at most three waiting, and three to complete them
  std::size_t waiting_ = 0;
};

std::unique_ptr<Decoder> Gb18030CodePage::NewDecoder() const {
  return std::make_unique<Gb18030Decoder>(*this);
}

}  // namespace

std::unique_ptr<CodePage> MakeGb18030CodePage(Way way, bool made_now) {
  const Tables* tables = nullptr;
  if (made_now) {
    static const std::unique_ptr<Tables> asked = TablesMadeNow();
    tables = asked.get();
  } else {
    tables = TheTables();
  }
  if (tables == nullptr) return nullptr;
  return std::make_unique<Gb18030CodePage>(*tables, way);
}

}  // namespace encoding
