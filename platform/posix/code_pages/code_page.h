// The ANSI code page on Linux: the locale's character set, or the one
// WEXLOR_CODEPAGE names, converted to and from UTF-16.
//
// Conversions take explicit lengths, keep no state from one call to the
// next (a text in pieces has Pieces for that) and never fail on their input: a byte sequence the code page does
// not define becomes U+FFFD, and a character the code page cannot hold
// becomes a close relative of it (the letter without its accent) or "?".
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/text_rules/utf8.h"

namespace posix {

class IconvConverter;

class CodePage {
 public:
  // How the code page is converted: a 256-entry table, our own UTF-8 or
  // UTF-7 decoder, tables for double-byte code pages filled from iconv when
  // it is opened, or iconv alone.
  enum class Kind { kSingleByte, kUtf8, kUtf7, kDoubleByte, kIconv };

  // One text converted in pieces, each where the one before it ended: the
  // shift state goes on, and the bytes at a piece's end that begin a
  // character it does not complete wait for the next piece.
  class Pieces {
   public:
    virtual ~Pieces() = default;
    // Appends the piece's code units to `wide`; at the `last` piece,
    // whatever waits is converted too. False when memory ran out.
    virtual bool Convert(const unsigned char* text, std::size_t length, bool last,
                         std::u16string& wide) = 0;
    // How many bytes of the pieces so far were replaced: counted as they
    // are, at no cost to the others.
    std::size_t invalid_bytes() const { return invalid_bytes_; }

   protected:
    std::size_t invalid_bytes_ = 0;
  };

  // Returned by the detailed conversions when the output has no room.
  static constexpr std::size_t kNoRoom = static_cast<std::size_t>(-1);

  // A Windows code page number ("1252", "932", "65001") or a character-set
  // name iconv knows. Null, with `error` set, when there is no such one.
  // "iconv:" or "bytewise:" in front of either chooses OpenThroughIconv or
  // OpenByteWise, so that a conversion can be checked the slow way;
  // "baseline:" leaves out the vector steps chosen for this processor when
  // the program runs (AVX2, AVX-512), converting as a processor with only
  // the base instruction set does.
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

  // The character set to use for a locale whose nl_langinfo(CODESET) is
  // `codeset`: plain ASCII means UTF-8.
  static std::string CharsetForLocale(std::string_view codeset);
  // The Windows code page number of the character set iconv knows as
  // `charset` ("CP1252" 1252, "UTF-8" 65001, "SHIFT_JIS" 932); 0 for one
  // that has none.
  static unsigned WindowsNumber(std::string_view charset);

  virtual ~CodePage();

  Kind kind() const { return kind_; }
  // The name iconv knows the code page by.
  const std::string& charset() const { return charset_; }

  // With `wide` null: the number of code units needed. Otherwise converts
  // into `wide` and returns the number written; 0 when `wide_length` is too
  // small.
  int ToWide(const char* text, int length, char16_t* wide, int wide_length) const;
  // With `text` null: the number of bytes needed. Otherwise converts into
  // `text` and returns the number written; 0 when `text_length` is too small.
  int FromWide(const char16_t* wide, int length, char* text, int text_length) const;
  // Bytes at the end of `text` that begin a character it does not complete.
  // Asked for every block of a conversion: the two kinds most text is in
  // answer without a call.
  int IncompleteTail(const char* text, int length) const {
    if (text == nullptr || length <= 0) return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const auto size = static_cast<std::size_t>(length);
    if (kind_ == Kind::kSingleByte) return 0;
    if (kind_ == Kind::kUtf8) return static_cast<int>(unicode::Utf8IncompleteTail(bytes, size));
    return static_cast<int>(IncompleteTailLength(bytes, size));
  }
  // Null where pieces convert alike on their own, their incomplete tails
  // carried over: the code pages without shift states.
  virtual std::unique_ptr<Pieces> OpenPieces() const { return nullptr; }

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
  virtual std::size_t IncompleteTailLength(const unsigned char* text,
                                           std::size_t length) const = 0;

  // The most bytes one character takes.
  static constexpr std::size_t kMaxCharBytes = 16;

 protected:
  CodePage(Kind kind, std::string charset);

  // The bytes of one character into `out` (kMaxCharBytes of room); 0 when
  // the code page has none for it.
  virtual std::size_t EncodeOne(char32_t character, char* out) const = 0;

 private:
  // A related character the code page has, as iconv's transliteration
  // finds it, when that is a single character; else 0.
  std::size_t BestFit(char32_t character, char* out) const;

  Kind kind_;
  std::string charset_;
  mutable std::once_flag best_fit_opened_;
  mutable std::unique_ptr<IconvConverter> best_fit_;
  // The code page's own "?".
  mutable std::once_flag question_mark_found_;
  mutable std::string question_mark_;
};

}  // namespace posix
