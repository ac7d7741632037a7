// The ANSI code page on Linux: the locale's character set, or the one
// WEXLOR_CODEPAGE names, converted to and from UTF-16.
//
// A text is converted either whole (ToWide, Decode: MultiByteToWideChar's
// rules, from the initial state, nothing kept from one call to the next) or
// as it comes, by a Decoder: a stream of pieces each where the one before
// it ended, which keeps the bytes of an unfinished character and the shift
// state itself, as ICU's converters do, so that any split of a text
// converts as the whole text would at once. Neither ever fails on its
// input: a byte sequence the code page does not define becomes U+FFFD, and
// a character the code page cannot hold becomes a close relative of it (the
// letter without its accent) or "?".
//
// What a code page is, callers learn from its traits (the longest
// character, whether it has shift states), never from which of our
// decoders converts it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/encoding/utf8.h"

namespace encoding {

class IconvConverter;

// Code units appended by a decoder, in a buffer kept from piece to piece.
class Units {
 public:
  // Room for `count` more units behind the last; null when memory ran out.
  char16_t* Room(std::size_t count) {
    if (capacity_ - size_ >= count) return units_.get() + size_;
    return Grow(count);
  }
  // The units just written into the room.
  void Add(std::size_t count) { size_ += count; }
  void Clear() { size_ = 0; }
  const char16_t* data() const { return units_.get(); }
  std::size_t size() const { return size_; }

 private:
  char16_t* Grow(std::size_t count);

  std::unique_ptr<char16_t[]> units_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// One character where a decoder stands: the bytes it takes, and the code
// units it gives (none for a shift sequence, one U+FFFD for bytes that are
// no character).
struct Character {
  std::size_t bytes;
  std::size_t units;
};

// A text converted as it comes, piece by piece (see the top of the file).
class Decoder {
 public:
  virtual ~Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Appends the units of the next `length` bytes of the text to `out`. The
  // bytes at the end that begin a character they do not complete wait for
  // the next piece; with `last` the text ends here, what waits is converted
  // too, and the decoder is back at the start of a text. False when memory
  // ran out.
  virtual bool Decode(const unsigned char* text, std::size_t length, bool last, Units& out) = 0;
  // The character that begins `text` (the rest of a whole text) from where
  // the decoder stands, which goes on behind it. For the walk of a text
  // character by character: its bytes are where the decoder's own
  // characters begin and end.
  virtual Character Next(const unsigned char* text, std::size_t length) = 0;

  // How many bytes of the text so far were no character of the code page
  // and became U+FFFD, counted where the decoder replaces them.
  std::uint64_t invalid_bytes() const { return invalid_bytes_; }

  // How many decoders the process has opened, each a conversion state of
  // its own (under iconv a descriptor): for the tests that count them.
  static std::size_t Opened() { return opened_.load(std::memory_order_relaxed); }

 protected:
  Decoder() { opened_.fetch_add(1, std::memory_order_relaxed); }

  std::uint64_t invalid_bytes_ = 0;

 private:
  static inline std::atomic<std::size_t> opened_{0};
};

// What a code page is, as the platform calls tell it (GetCPInfo).
struct Traits {
  std::size_t longest_character;  // bytes; 1 for a single-byte code page
  bool shift_states;              // a byte's meaning may depend on bytes before it
};

class CodePage {
 public:
  // Returned by the detailed conversions when the output has no room.
  static constexpr std::size_t kNoRoom = static_cast<std::size_t>(-1);

  // A Windows code page number ("1252", "932", "65001") or a character-set
  // name iconv knows. Null, with `error` set, when there is no such one.
  // The prefix of a way in front of either ("iconv:", "bytewise:",
  // "baseline:", "avx2:", "avx512:", vector_ways.h) converts it that way,
  // so that each way can be checked against the others; a way this
  // processor lacks is refused, the error saying what it lacks.
  static std::unique_ptr<CodePage> Open(std::string_view name, std::string* error);
  // The same code page converted by iconv alone, without our tables or
  // decoder: the slow way, kept so that the fast ones can be checked
  // against it.
  static std::unique_ptr<CodePage> OpenThroughIconv(std::string_view name, std::string* error);
  // The same code page without the ways that convert many bytes at a time
  // with the processor's vector instructions: the byte-wise decoders they
  // are checked against.
  static std::unique_ptr<CodePage> OpenByteWise(std::string_view name, std::string* error);
  // The process's code page: WEXLOR_CODEPAGE when set, else the locale's
  // character set (UTF-8 where the locale's is plain ASCII).
  static std::unique_ptr<CodePage> ForProcess(std::string* error);
  // UTF-8, for calls that name it rather than the ANSI code page.
  static const CodePage& Utf8();

  virtual ~CodePage();

  virtual Traits traits() const = 0;
  bool single_byte() const { return traits().longest_character == 1; }
  // Which of our ways converts it ("single-byte table", "UTF-8", "double-
  // byte tables", "GB18030 tables", "UTF-7", "iconv"), for messages and the
  // tests.
  virtual std::string_view converted_by() const = 0;
  // The name iconv knows the code page by.
  const std::string& charset() const { return charset_; }

  // With `wide` null: the number of code units needed. Otherwise converts
  // into `wide` and returns the number written; 0 when `wide_length` is too
  // small.
  int ToWide(const char* text, int length, char16_t* wide, int wide_length) const;
  // With `text` null: the number of bytes needed. Otherwise converts into
  // `text` and returns the number written; 0 when `text_length` is too small.
  int FromWide(const char16_t* wide, int length, char* text, int text_length) const;
  // A decoder of a text that comes in pieces, from the initial state; null
  // when iconv gives no conversion state for one.
  virtual std::unique_ptr<Decoder> NewDecoder() const;

  // The detailed forms. Each returns the number of units or bytes the whole
  // conversion needs and writes them when an output is given; kNoRoom when
  // they do not fit into `room`.
  //
  // `replaced` (optional) is set when some input was no valid character.
  virtual std::size_t Decode(const unsigned char* text, std::size_t length, char16_t* wide,
                             std::size_t room, bool* replaced) const = 0;
  // Characters without a representation become a related character (a
  // best fit) when `best_fit` allows one, else `default_char` when it is
  // given, else the code page's "?"; `used_default` (optional) is set then.
  std::size_t Encode(const char16_t* wide, std::size_t length, char* text, std::size_t room,
                     std::string_view default_char, bool* used_default,
                     bool best_fit = true) const;
  // Bytes at the end of `text` that begin a character it does not
  // complete, for the code pages whose only state between pieces is such a
  // character.
  virtual std::size_t IncompleteTailLength(const unsigned char* text,
                                           std::size_t length) const = 0;
  // How many of the `length` bytes of `text` became U+FFFD, given `units`,
  // the `count` units Decode gave for them: the bytes behind each U+FFFD
  // that stands for no character. Asked only of text Decode found replaced.
  virtual std::size_t InvalidBytes(const unsigned char* text, std::size_t length,
                                   const char16_t* units, std::size_t count) const;
  // Decode into `wide` (not null) with those bytes counted into *invalid
  // as well, as InvalidBytes counts them: by default one after the other, by
  // a code page that can count while it converts in the same pass.
  virtual std::size_t DecodeCounting(const unsigned char* text, std::size_t length,
                                     char16_t* wide, std::size_t room,
                                     std::size_t* invalid) const;
  // The character that begins `text`, for those code pages, and its units
  // into `units` (kMaxCharBytes of room): as the whole conversion gives
  // them, a byte that begins no character one of its own. (The code pages
  // with a decoder of their own walk their characters there.)
  virtual Character FirstCharacter(const unsigned char* text, std::size_t length,
                                   char16_t* units) const;

  // The most bytes one character takes.
  static constexpr std::size_t kMaxCharBytes = 16;

 protected:
  explicit CodePage(std::string charset);

  // The bytes of one character into `out` (kMaxCharBytes of room); 0 when
  // the code page has none for it.
  virtual std::size_t EncodeOne(char32_t character, char* out) const = 0;

 private:
  // A related character the code page has, as iconv's transliteration
  // finds it, when that is a single character; else 0.
  std::size_t BestFit(char32_t character, char* out) const;

  std::string charset_;
  mutable std::once_flag best_fit_opened_;
  mutable std::unique_ptr<IconvConverter> best_fit_;
  // The code page's own "?".
  mutable std::once_flag question_mark_found_;
  mutable std::string question_mark_;
};

}  // namespace encoding
