// UTF-7 (65000) by a decoder of our own. Its shift state (inside or outside
// a base64 run, the bits not yet a code unit, a high surrogate waiting for
// its low half) is a small value, so a text in pieces carries it from one
// piece to the next exactly.
//
// Well-formed text converts as iconv converts it. Where iconv stops, the
// text goes on as iconv -c has it, with U+FFFD in place of what is left
// out: a byte that is no character, a base64 run whose bits end in the
// middle of a code unit (with the byte that ends it), a surrogate without
// its other half (a high one found wanting where iconv finds it, six bits
// into the next unit). What follows such a run is read outside base64 again, so
// ASCII after a broken run stays ASCII. As in iconv, bits that are left over
// at the very end of the text are dropped, and a "+" there is U+FFFD.
#include <algorithm>

#include "platform/encoding/code_page_kinds.h"
#include "platform/encoding/utf8.h"

namespace encoding {

namespace {

// Bytes that stand for themselves outside base64: tab, LF, CR, and every
// printable ASCII character but "+", "\" and "~".
constexpr bool Direct(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\r' || (c >= ' ' && c <= '}' && c != '+' && c != '\\');
}

// The value of a base64 digit, -1 for any other byte.
constexpr int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

using unicode::IsHighSurrogate;
using unicode::IsLowSurrogate;

struct State {
  bool base64 = false;
  bool plus = false;       // a "+" ended the last piece: the next byte says what it is
  std::uint32_t bits = 0;  // the lowest `count` bits are not yet a code unit
  int count = 0;
  char16_t high = 0;       // a high surrogate waiting for its low half

  void Direct() { *this = State{}; }
};

// Converts `text` from `state` on, handing each code unit to `put`; gives
// how many replacements were made (a byte, or a broken run's last bits,
// each).
template <typename Put>
std::size_t Run(State& state, const unsigned char* text, std::size_t length, bool last,
                Put&& put) {
  std::size_t replaced = 0;
  auto replace = [&] {
    put(kReplacement);
    ++replaced;
  };
  std::size_t i = 0;
  if (state.plus && length > 0) {
    state.plus = false;
    if (text[0] == '-') {
      put(u'+');
      i = 1;
    } else {
      state.base64 = true;
    }
  }
  while (i < length) {
    const unsigned char c = text[i];
    if (!state.base64) {
      if (Direct(c)) {
        put(static_cast<char16_t>(c));
        ++i;
      } else if (c != '+') {
        replace();
        ++i;
      } else if (i + 1 == length) {
        ++i;
        if (last) {
          replace();
        } else {
          state.plus = true;
        }
      } else if (text[i + 1] == '-') {
        put(u'+');
        i += 2;
      } else {
        state.base64 = true;
        ++i;
      }
      continue;
    }
    const int value = Base64Value(c);
    if (value < 0) {
      // The run ends here; fewer than six bits may be left, all zero.
      if (state.high != 0 || state.bits != 0 || state.count >= 6) {
        replace();
        ++i;
      } else if (c == '-') {
        ++i;
      }
      state.Direct();
      continue;
    }
    ++i;
    state.bits = (state.bits << 6) | static_cast<std::uint32_t>(value);
    state.count += 6;
    // Behind a high surrogate, the first six bits known of the next unit
    // already tell whether it can be a low one: where not, iconv stops
    // there, and so the run breaks there.
    if (state.high != 0 && state.count >= 6 && state.count < 12 &&
        (state.bits >> (state.count - 6)) != 0x37) {
      replace();
      state.Direct();
      continue;
    }
    if (state.count < 16) continue;
    state.count -= 16;
    const auto unit = static_cast<char16_t>(state.bits >> state.count);
    state.bits &= (1u << state.count) - 1;
    if (state.high != 0) {
      put(state.high);  // a low one: its first bits were looked at above
      put(unit);
      state.high = 0;
    } else if (IsHighSurrogate(unit)) {
      state.high = unit;
    } else if (IsLowSurrogate(unit)) {
      replace();
    } else {
      put(unit);
    }
  }
  if (last) {
    if (state.plus) replace();
    state.Direct();
  }
  return replaced;
}

// The state goes on from piece to piece.
class Utf7Decoder final : public Decoder {
 public:
  bool Decode(const unsigned char* text, std::size_t length, bool last, Units& out) override {
    // A byte gives one unit at the most, a "+" and a high surrogate that
    // wait one more each.
    char16_t* wide = out.Room(length + 2);
    if (wide == nullptr) return false;
    std::size_t units = 0;
    invalid_bytes_ +=
        Run(state_, text, length, last, [&](char16_t unit) { wide[units++] = unit; });
    out.Add(units);
    return true;
  }

  // A shifted run, "+" with its base-64 letters and the "-" that may end
  // it, is one piece: its letters are no characters of their own.
  Character Next(const unsigned char* text, std::size_t length) override {
    if (length == 0) return {0, 0};
    const bool shifted = state_.base64 || state_.plus;
    std::size_t taken = 1;
    if (shifted || text[0] == '+') {
      taken = shifted ? 0 : 1;
      while (taken < length && Base64Value(text[taken]) >= 0) ++taken;
      if (taken < length && text[taken] == '-') ++taken;
      taken = std::max<std::size_t>(taken, 1);
    }
    std::size_t units = 0;
    Run(state_, text, taken, false, [&](char16_t) { ++units; });
    return {taken, units};
  }

 private:
  State state_;
};

class Utf7CodePage final : public CodePage {
 public:
  explicit Utf7CodePage(std::unique_ptr<IconvConverter> from_wide)
      : CodePage("UTF-7"), from_wide_(std::move(from_wide)) {}

  // As Windows has it, five bytes: "+", three base-64 letters and "-".
  Traits traits() const override { return {5, true}; }
  std::string_view converted_by() const override { return "UTF-7"; }

  std::size_t Decode(const unsigned char* text, std::size_t length, char16_t* wide,
                     std::size_t room, bool* replaced) const override {
    State state;
    std::size_t units = 0;
    const bool bad = 0 != Run(state, text, length, true, [&](char16_t unit) {
      if (wide != nullptr && units < room) wide[units] = unit;
      ++units;
    });
    if (wide != nullptr && units > room) return kNoRoom;
    if (replaced != nullptr) *replaced = bad;
    return units;
  }

  // Only a "+" at the very end waits for more: everything else in a run
  // is state, which a decoder keeps.
  std::size_t IncompleteTailLength(const unsigned char* text, std::size_t length) const override {
    State state;
    Run(state, text, length, false, [](char16_t) {});
    return state.plus ? 1 : 0;
  }

  std::unique_ptr<Decoder> NewDecoder() const override { return std::make_unique<Utf7Decoder>(); }

 protected:
  std::size_t EncodeOne(char32_t character, char* out) const override {
    return EncodeThroughIconv(*from_wide_, character, out);
  }

 private:
  std::unique_ptr<IconvConverter> from_wide_;
};

}  // namespace

std::unique_ptr<CodePage> MakeUtf7CodePage(std::unique_ptr<IconvConverter> from_wide) {
  return std::make_unique<Utf7CodePage>(std::move(from_wide));
}

}  // namespace encoding
