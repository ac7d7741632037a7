// The decoder of the code pages whose only state between two pieces of a
// text is a character the first piece leaves unfinished (single-byte,
// double-byte, UTF-8): those bytes wait in the decoder, as ICU keeps them
// (toUBytes), and each piece is converted whole by the code page's own
// conversion, its unfinished tail held back.
//
// The waiting bytes are completed with the first few bytes of the next
// piece, one character at a time as the code page reads them
// (FirstCharacter), and the piece goes on from behind the last of them: no
// piece is ever copied to meet the bytes before it. Converting a text up to
// its unfinished tail, and then that tail with the rest, gives the
// conversion of the whole text: the rule every code page's
// IncompleteTailLength keeps.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/encoding/code_page.h"

namespace encoding {

char16_t* Units::Grow(std::size_t count) {
  const std::size_t wanted = std::max(size_ + count, 2 * capacity_);
  try {
    std::unique_ptr<char16_t[]> grown(new char16_t[wanted]);
    if (size_ > 0) std::memcpy(grown.get(), units_.get(), size_ * sizeof(char16_t));
    units_ = std::move(grown);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  capacity_ = wanted;
  return units_.get() + size_;
}

namespace {

// The whole conversion of `length` bytes appended: with room for twice as
// many units in one call, the size asked only when that is too little. The
// bytes that became U+FFFD are added to `invalid`.
bool DecodeWhole(const CodePage& code_page, const unsigned char* text, std::size_t length,
                 Units& out, std::uint64_t& invalid) {
  if (length == 0) return true;
  std::size_t room = 2 * length + 16;
  char16_t* wide = out.Room(room);
  if (wide == nullptr) return false;
  std::size_t replaced = 0;
  std::size_t units = code_page.DecodeCounting(text, length, wide, room, &replaced);
  if (units == CodePage::kNoRoom) {
    room = code_page.Decode(text, length, nullptr, 0, nullptr);
    wide = out.Room(room);
    if (wide == nullptr) return false;
    units = code_page.DecodeCounting(text, length, wide, room, &replaced);
  }
  invalid += replaced;
  out.Add(units);
  return true;
}

class TailDecoder final : public Decoder {
 public:
  explicit TailDecoder(const CodePage& code_page)
      : code_page_(code_page), longest_(code_page.traits().longest_character) {}

  bool Decode(const unsigned char* text, std::size_t length, bool last, Units& out) override {
    if (longest_ == 1) return DecodeWhole(code_page_, text, length, out, invalid_bytes_);
    std::size_t from = 0;
    if (waiting_ > 0) {
      // The unfinished character with as many bytes as may complete it,
      // character by character until the piece's own bytes begin one.
      const std::size_t taken = std::min(length, longest_);
      if (taken > 0) std::memcpy(joined_ + waiting_, text, taken);
      const std::size_t joined = waiting_ + taken;
      const bool short_piece = taken == length && !last;
      std::size_t at = 0;
      while (at < waiting_) {
        if (short_piece &&
            code_page_.IncompleteTailLength(joined_ + at, joined - at) == joined - at) {
          // A piece too short to complete it: still waiting.
          std::memmove(joined_, joined_ + at, joined - at);
          waiting_ = joined - at;
          return true;
        }
        char16_t* units = out.Room(CodePage::kMaxCharBytes);
        if (units == nullptr) return false;
        const Character character = code_page_.FirstCharacter(joined_ + at, joined - at, units);
        if (character.units == 1 && units[0] == u'\uFFFD') {
          invalid_bytes_ += code_page_.InvalidBytes(joined_ + at, character.bytes, units, 1);
        }
        out.Add(character.units);
        at += std::max<std::size_t>(character.bytes, 1);
      }
      waiting_ = 0;
      from = at - (joined - taken);
    }
    const std::size_t rest = length - from;
    const std::size_t tail = last ? 0 : code_page_.IncompleteTailLength(text + from, rest);
    if (!DecodeWhole(code_page_, text + from, rest - tail, out, invalid_bytes_)) return false;
    // The last piece may come as no bytes at all, even without a pointer.
    if (tail > 0) std::memcpy(joined_, text + length - tail, tail);
    waiting_ = tail;
    return true;
  }

  Character Next(const unsigned char* text, std::size_t length) override {
    char16_t units[CodePage::kMaxCharBytes];
    return code_page_.FirstCharacter(text, length, units);
  }

 private:
  // Room for a character's bytes and those after it that may complete it.
  static constexpr std::size_t kJoined = 2 * CodePage::kMaxCharBytes;

  const CodePage& code_page_;
  const std::size_t longest_;
  unsigned char joined_[kJoined];
  std::size_t waiting_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> CodePage::NewDecoder() const {
  return std::make_unique<TailDecoder>(*this);
}

// Character by character, where no character of the code page is U+FFFD
// itself; a code page that counts faster from the units does so itself.
std::size_t CodePage::InvalidBytes(const unsigned char* text, std::size_t length,
                                   const char16_t*, std::size_t) const {
  std::size_t invalid = 0;
  char16_t units[kMaxCharBytes];
  for (std::size_t at = 0; at < length;) {
    const Character character = FirstCharacter(text + at, length - at, units);
    const std::size_t taken = std::clamp<std::size_t>(character.bytes, 1, length - at);
    if (character.units == 1 && units[0] == u'\uFFFD') invalid += taken;
    at += taken;
  }
  return invalid;
}

std::size_t CodePage::DecodeCounting(const unsigned char* text, std::size_t length,
                                     char16_t* wide, std::size_t room,
                                     std::size_t* invalid) const {
  bool replaced = false;
  const std::size_t units = Decode(text, length, wide, room, &replaced);
  // Counted only where the conversion tells it replaced some.
  *invalid = units != kNoRoom && replaced ? InvalidBytes(text, length, wide, units) : 0;
  return units;
}

Character CodePage::FirstCharacter(const unsigned char* text, std::size_t length,
                                   char16_t* units) const {
  if (length == 0) return {0, 0};
  return {1, Decode(text, 1, units, kMaxCharBytes, nullptr)};
}

}  // namespace encoding
