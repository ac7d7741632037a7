// Code pages converted by iconv alone: the multi-byte ones that are not
// double-byte (GB18030, EUC-JP, ISO-2022-JP ...), and any code page when it
// is to be checked against the fast ways. One descriptor each way, opened
// with the code page and reset at the start of every call; a decoder has a
// descriptor of its own, whose shift state goes on from piece to piece.
#include <algorithm>
#include <mutex>
#include <new>

#include "platform/encoding/byte_survey.h"
#include "platform/encoding/code_page_kinds.h"

namespace encoding {

namespace {

// Past the byte where iconv stopped. Some of iconv's converters (UHC's, for
// one) report a bad pair only behind its bytes, at times at the very end of
// the text: then there is nothing left to skip.
void SkipBadByte(const char*& in, std::size_t& in_left) {
  if (in_left == 0) return;
  ++in;
  --in_left;
}

// The rules are those of IconvCodePage::Run below, for a text that comes
// in pieces: a byte iconv finds invalid becomes U+FFFD, the state staying
// as iconv left it; an incomplete sequence at a piece's end waits for the
// next piece, and at the end of the text becomes U+FFFD a byte at a time.
class IconvDecoder final : public Decoder {
 public:
  explicit IconvDecoder(std::unique_ptr<IconvConverter> to_wide) : to_wide_(std::move(to_wide)) {
    to_wide_->Reset();
  }

  bool Decode(const unsigned char* text, std::size_t length, bool last, Units& wide) override {
    const char* in = reinterpret_cast<const char*>(text);
    std::size_t in_left = length;
    try {
      if (!waiting_.empty()) {
        joined_.assign(waiting_);
        joined_.append(in, in_left);
        waiting_.clear();
        in = joined_.data();
        in_left = joined_.size();
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    // Room for a unit per byte to begin with; more whenever iconv asks.
    std::size_t room = in_left + 16;
    for (;;) {
      char16_t* units = wide.Room(room);
      if (units == nullptr) return false;
      char* out = reinterpret_cast<char*>(units);
      std::size_t out_left = room * sizeof(char16_t);
      IconvConverter::Stop stop = IconvConverter::Stop::kDone;
      if (in_left > 0) stop = to_wide_->Convert(&in, &in_left, &out, &out_left);
      bool finished = stop == IconvConverter::Stop::kDone;
      if (finished && last && !to_wide_->Finish(&out, &out_left)) {
        finished = false;
        stop = IconvConverter::Stop::kFull;
      }
      const std::size_t written = static_cast<std::size_t>(out - reinterpret_cast<char*>(units));
      wide.Add(written / sizeof(char16_t));
      if (finished) break;
      if (stop == IconvConverter::Stop::kFull) {
        room = 2 * room + 16;
        continue;
      }
      if (stop == IconvConverter::Stop::kIncomplete && !last &&
          in_left <= CodePage::kMaxCharBytes) {
        try {
          waiting_.assign(in, in_left);
        } catch (const std::bad_alloc&) {
          return false;
        }
        break;
      }
      char16_t* replacement = wide.Room(1);
      if (replacement == nullptr) return false;
      *replacement = kReplacement;
      wide.Add(1);
      ++invalid_bytes_;
      SkipBadByte(in, in_left);
    }
    return true;
  }

  // The shortest run of bytes iconv takes whole from where it stands: a
  // character, or a shift sequence that gives nothing; a byte it refuses
  // (or the start of a character the text cuts off) is one of its own.
  Character Next(const unsigned char* text, std::size_t length) override {
    const std::size_t most = std::min(length, CodePage::kMaxCharBytes);
    for (std::size_t take = 1; take <= most; ++take) {
      const char* in = reinterpret_cast<const char*>(text);
      std::size_t in_left = take;
      char16_t units[CodePage::kMaxCharBytes];
      char* out = reinterpret_cast<char*>(units);
      std::size_t out_left = sizeof units;
      const IconvConverter::Stop stop = to_wide_->Convert(&in, &in_left, &out, &out_left);
      const std::size_t count = (sizeof units - out_left) / sizeof(char16_t);
      const std::size_t used = take - in_left;
      if (stop == IconvConverter::Stop::kIncomplete && used == 0) continue;
      if (used > 0) return {used, count};
      break;  // refused
    }
    return {length > 0 ? std::size_t{1} : 0, 1};
  }

 private:
  std::unique_ptr<IconvConverter> to_wide_;
  std::string waiting_;  // the unfinished sequence at the last piece's end
  std::string joined_;
};

class IconvCodePage final : public CodePage {
 public:
  IconvCodePage(std::string charset, std::unique_ptr<IconvConverter> to_wide,
                std::unique_ptr<IconvConverter> from_wide,
                std::unique_ptr<IconvConverter> pieces)
      : CodePage(std::move(charset)),
        to_wide_(std::move(to_wide)),
        from_wide_(std::move(from_wide)),
        pieces_(std::move(pieces)) {}

  // Single-byte unless some byte waits for more; the multi-byte character
  // sets of iconv take up to four. Shift states where a byte that begins a
  // shift or an escape in the encodings that have them is no character on
  // its own. Asked of the conversion once, when first needed.
  Traits traits() const override {
    std::call_once(traits_found_, [this] {
      traits_ = {1, false};
      for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<unsigned char>(value);
        if (IncompleteTailLength(&byte, 1) != 0) traits_.longest_character = 4;
      }
      for (const unsigned char byte : kShiftBytes) {
        char16_t unit = 0;
        bool replaced = false;
        if (Run(&byte, 1, &unit, 1, &replaced, nullptr) != 1 || replaced) {
          traits_.shift_states = true;
        }
      }
    });
    return traits_;
  }
  std::string_view converted_by() const override { return "iconv"; }

  // iconv keeps the shift state in its descriptor, and only iconv knows
  // which encodings have one: every decoder gets a descriptor of its own.
  // The first is the one opened with the code page, so that a process
  // converting one file never fails to have it.
  std::unique_ptr<Decoder> NewDecoder() const override {
    std::unique_ptr<IconvConverter> to_wide;
    {
      std::lock_guard<std::mutex> guard(pieces_mutex_);
      to_wide = std::move(pieces_);
    }
    if (to_wide == nullptr) to_wide = IconvConverter::Open(NativeUtf16Name(), charset());
    if (to_wide == nullptr) return nullptr;
    return std::make_unique<IconvDecoder>(std::move(to_wide));
  }

  std::size_t Decode(const unsigned char* text, std::size_t length, char16_t* wide,
                     std::size_t room, bool* replaced) const override {
    return Run(text, length, wide, room, replaced, nullptr);
  }

  std::size_t IncompleteTailLength(const unsigned char* text, std::size_t length) const override {
    std::size_t tail = 0;
    Run(text, length, nullptr, 0, nullptr, &tail);
    return tail;
  }

 protected:
  std::size_t EncodeOne(char32_t character, char* out) const override {
    return EncodeThroughIconv(*from_wide_, character, out);
  }

 private:
  // Converts, or with `wide` null only counts. A byte iconv finds invalid
  // becomes U+FFFD and conversion goes on behind it. With `tail` given, only
  // counts up to the first incomplete sequence and sets `tail` to the
  // bytes from there to the end.
  std::size_t Run(const unsigned char* text, std::size_t length, char16_t* wide,
                  std::size_t room, bool* replaced, std::size_t* tail) const {
    auto lock = to_wide_->Lock();
    to_wide_->Reset();
    const char* in = reinterpret_cast<const char*>(text);
    std::size_t in_left = length;
    char16_t scratch[1024];
    std::size_t units = 0;
    bool bad = false;
    for (;;) {
      char* start = reinterpret_cast<char*>(wide != nullptr ? wide + units : scratch);
      char* out = start;
      std::size_t out_left =
          (wide != nullptr ? room - units : sizeof scratch / sizeof(char16_t)) * sizeof(char16_t);
      IconvConverter::Stop stop = IconvConverter::Stop::kDone;
      if (in_left > 0) stop = to_wide_->Convert(&in, &in_left, &out, &out_left);
      bool finished = false;
      if (stop == IconvConverter::Stop::kDone) {
        finished = to_wide_->Finish(&out, &out_left);
        if (!finished) stop = IconvConverter::Stop::kFull;
      }
      units += static_cast<std::size_t>(out - start) / sizeof(char16_t);
      if (finished) break;
      if (stop == IconvConverter::Stop::kFull) {
        if (wide != nullptr) return kNoRoom;
        continue;  // counting only: go on with the scratch buffer emptied
      }
      // The first sequence that wants bytes beyond the text is where a
      // conversion of a longer text would go another way.
      if (stop == IconvConverter::Stop::kIncomplete && tail != nullptr) {
        *tail = in_left;
        return units;
      }
      // An incomplete sequence is replaced like an invalid one, a byte at a
      // time: with more text behind it, iconv would have found those bytes
      // invalid, and a text cut short must convert as the same bytes do
      // inside a longer one.
      bad = true;
      if (wide != nullptr) {
        if (units == room) return kNoRoom;
        wide[units] = kReplacement;
      }
      ++units;
      SkipBadByte(in, in_left);
    }
    if (replaced != nullptr) *replaced = bad;
    return units;
  }

  std::unique_ptr<IconvConverter> to_wide_;
  std::unique_ptr<IconvConverter> from_wide_;
  mutable std::mutex pieces_mutex_;
  mutable std::unique_ptr<IconvConverter> pieces_;
  mutable std::once_flag traits_found_;
  mutable Traits traits_{};
};

}  // namespace

std::size_t EncodeThroughIconv(IconvConverter& from_wide, char32_t character, char* out) {
  const long count = from_wide.ConvertWhole(reinterpret_cast<const char*>(&character),
                                            sizeof character, out, CodePage::kMaxCharBytes);
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::unique_ptr<CodePage> MakeIconvCodePage(std::string charset,
                                            std::unique_ptr<IconvConverter> to_wide,
                                            std::unique_ptr<IconvConverter> from_wide) {
  std::unique_ptr<IconvConverter> pieces = IconvConverter::Open(NativeUtf16Name(), charset);
  if (pieces == nullptr) return nullptr;
  return std::make_unique<IconvCodePage>(std::move(charset), std::move(to_wide),
                                         std::move(from_wide), std::move(pieces));
}

}  // namespace encoding
