// The command line rebuilt from the argument vector: decoded from the
// locale's character set (which is not looked up when every argument is plain
// ASCII) and quoted where an argument holds a blank. A byte that does not
// decode, or would not be written back the same, and a quote no argument text
// can hold, become the unpaired surrogate U+DC00 + byte, so the name reaches
// no file.
#include "platform/posix/process/rebuild_command_line.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "platform/encoding/code_page_names.h"
#include "platform/encoding/iconv_converter.h"

namespace posix {

namespace {

constexpr char16_t kBlank = u' ';
constexpr char16_t kQuote = u'"';
// A byte that is no character of the character set becomes the unpaired
// surrogate U+DC00 + byte. Such a code unit is no character at all: no code
// page holds it, so the argument names no file, where U+FFFD would have
// named another one (a file whose name holds that character). A quote that
// no argument text can hold (see ArgumentText) becomes U+DC22 likewise.
char16_t Unheld(unsigned char byte) { return static_cast<char16_t>(0xDC00 | byte); }

class Decoder {
 public:
  explicit Decoder(const char* codeset) : codeset_(codeset), utf8_(codeset_ == "UTF-8") {}

  // Every byte that does not decode, or that would not come back from the
  // character set as it was, is marked as no character (Unheld).
  std::u16string Decode(std::string_view bytes) {
    std::u16string out;
    // Plain ASCII is itself in UTF-8, the usual case of every argument:
    // no converter needs opening for it.
    if (utf8_ && std::all_of(bytes.begin(), bytes.end(),
                             [](char byte) { return static_cast<unsigned char>(byte) < 0x80; })) {
      return std::u16string(bytes.begin(), bytes.end());
    }
    Open();
    if (convert_ == nullptr) return Marked(bytes);
    using Stop = encoding::IconvConverter::Stop;
    convert_->Reset();
    const char* in = bytes.data();
    std::size_t in_left = bytes.size();
    char16_t units[256];
    while (in_left > 0) {
      char* to = reinterpret_cast<char*>(units);
      std::size_t to_left = sizeof units;
      const Stop stop = convert_->Convert(&in, &in_left, &to, &to_left);
      out.append(units, (sizeof units - to_left) / sizeof units[0]);
      if (stop == Stop::kDone || stop == Stop::kFull) continue;
      // An incomplete character at the end: each of its bytes.
      const std::size_t bad = stop == Stop::kIncomplete ? in_left : 1;
      for (std::size_t i = 0; i < bad; ++i) out += Unheld(static_cast<unsigned char>(in[i]));
      in += bad;
      in_left -= bad;
      convert_->Reset();
    }
    // Some character sets read two byte sequences as one character (the
    // duplicates of code page 932); the file system is given the
    // character's one encoding, which would be another name.
    if (!utf8_ && Encoded(out) != bytes) return Marked(bytes);
    return out;
  }

 private:
  // ASCII as it is, every other byte marked as no character.
  static std::u16string Marked(std::string_view bytes) {
    std::u16string out;
    for (char byte : bytes) {
      const auto value = static_cast<unsigned char>(byte);
      out += value < 0x80 ? static_cast<char16_t>(value) : Unheld(value);
    }
    return out;
  }

  // The text in the character set again; empty when some of it has no form
  // there.
  std::string Encoded(const std::u16string& text) {
    if (encode_ == nullptr) {
      encode_ = encoding::IconvConverter::Open(codeset_, encoding::NativeUtf16Name());
      if (encode_ == nullptr) return {};
    }
    std::string out(text.size() * 4 + 16, '\0');
    const long written = encode_->ConvertWhole(reinterpret_cast<const char*>(text.data()),
                                               text.size() * sizeof(char16_t), out.data(),
                                               out.size());
    if (written < 0) return {};
    out.resize(static_cast<std::size_t>(written));
    return out;
  }

  void Open() {
    if (opened_) return;
    opened_ = true;
    convert_ = encoding::IconvConverter::Open(encoding::NativeUtf16Name(), codeset_);
    // An unknown character set is read as UTF-8 rather than lose the
    // arguments.
    if (convert_ == nullptr) {
      convert_ = encoding::IconvConverter::Open(encoding::NativeUtf16Name(), "UTF-8");
      codeset_ = "UTF-8";
      utf8_ = true;
    }
  }

  std::string codeset_;
  bool utf8_;
  bool opened_ = false;
  std::unique_ptr<encoding::IconvConverter> convert_;
  std::unique_ptr<encoding::IconvConverter> encode_;
};

std::u16string WithoutQuotes(std::u16string text) {
  std::erase(text, kQuote);
  return text;
}

std::u16string Quoted(const std::u16string& text) { return u"\"" + text + u"\""; }

// An argument is written so that the program's splitting gives it back:
// quoted when it holds a blank or is empty, as it is otherwise. A quoted
// argument cannot hold a quote, and an unquoted one cannot begin with one,
// so in an argument with a blank and a quote, or one that begins with a
// quote, the quotes are marked as no characters: it keeps its place among
// the arguments, and as a name it names no file rather than the one without
// its quotes. An empty one is written as two quotes, which the splitting
// reads as no argument.
std::u16string ArgumentText(std::u16string text) {
  const bool blank = text.find(kBlank) != std::u16string::npos;
  const bool quote = text.find(kQuote) != std::u16string::npos;
  if ((blank && quote) || (!text.empty() && text.front() == kQuote)) {
    std::replace(text.begin(), text.end(), kQuote, Unheld('"'));
  }
  if (text.empty() || blank) return Quoted(text);
  return text;
}

// The program name ends at the first character of code 0x20 or less unless
// it is quoted; nobody reads it, but it must not spill into the arguments.
std::u16string ProgramNameText(std::u16string name) {
  bool plain = !name.empty() && name.front() != kQuote;
  for (char16_t unit : name) plain = plain && unit > 0x20;
  if (plain) return name;
  return Quoted(WithoutQuotes(std::move(name)));
}

}  // namespace

std::u16string RebuildCommandLine(int argc, const char* const* argv, const char* codeset) {
  Decoder decoder(codeset);
  auto decoded = [&](int i) {
    return decoder.Decode(argv != nullptr && argv[i] != nullptr ? argv[i] : "");
  };
  std::u16string line = ProgramNameText(argc > 0 ? decoded(0) : std::u16string());
  for (int i = 1; i < argc; ++i) {
    line += kBlank;
    line += ArgumentText(decoded(i));
  }
  return line;
}

std::u16string RebuildCommandLine(int argc, char** argv) {
  // Plain ASCII reads the same in the character set of every locale: the
  // locale's files are read only for an argument that needs them.
  bool ascii = true;
  for (int i = 0; i < argc && ascii && argv != nullptr; ++i) {
    for (const char* byte = argv[i]; byte != nullptr && *byte != '\0' && ascii; ++byte) {
      ascii = static_cast<unsigned char>(*byte) < 0x80;
    }
  }
  return RebuildCommandLine(argc, argv, ascii ? "UTF-8" : encoding::LocaleCharset().c_str());
}

}  // namespace posix
