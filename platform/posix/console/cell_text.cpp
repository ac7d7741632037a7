#include "platform/posix/console/cell_text.h"

#include <wchar.h>

#include <cstring>
#include <string_view>

#include "platform/encoding/code_page_names.h"
#include "platform/encoding/utf8.h"

namespace posix {

namespace {

constexpr char32_t kReplacement = 0xFFFD;


// The glyph a cell shows for characters that a terminal would act on:
// the control pictures for C0 and DEL, the replacement character for C1,
// lone surrogates and the marks that reorder text on terminals that
// handle bidirectional text.
char32_t Visible(char32_t c) {
  if (c < 0x20) return 0x2400 + c;
  if (c == 0x7F) return 0x2421;
  if (c >= 0x80 && c <= 0x9F) return kReplacement;
  if (unicode::IsSurrogate(c)) return kReplacement;
  if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
      (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029) {
    return kReplacement;
  }
  return c;
}


// Wide characters, for a system without a UTF-8 locale to ask.
bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

CellText::CellText() : CellText(encoding::LocaleCharset().c_str()) {}

CellText::CellText(const char* codeset) {
  widths_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  const std::string_view name = codeset != nullptr ? codeset : "";
  // Plain ASCII is what the C locale reports; terminals today take UTF-8.
  if (encoding::CharsetForLocale(name) == "UTF-8") return;
  to_terminal_ = encoding::IconvConverter::Open(std::string(name), "UTF-32LE");
}

CellText::~CellText() {
  if (widths_ != nullptr) freelocale(widths_);
}

bool CellText::Encode(char32_t c, std::string& out) {
  if (to_terminal_ == nullptr) {
    unicode::AppendUtf8(out, c);
    return true;
  }
  const char in_bytes[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                            static_cast<char>((c >> 16) & 0xFF), static_cast<char>(c >> 24)};
  char out_bytes[16];
  const long written = to_terminal_->ConvertWhole(in_bytes, sizeof in_bytes, out_bytes,
                                                  sizeof out_bytes);
  if (written < 0) return false;
  char* const put = out_bytes + written;
  // A character set whose bytes could reach the terminal's controls is
  // no encoding of a visible character.
  for (char* byte = out_bytes; byte < put; ++byte) {
    auto value = static_cast<unsigned char>(*byte);
    if (value < 0x20 || value == 0x7F) return false;
  }
  out.append(out_bytes, static_cast<size_t>(put - out_bytes));
  return true;
}

int CellText::Width(char32_t c) const {
  if (widths_ == nullptr) return IsWide(c) ? 2 : 1;
  locale_t previous = uselocale(widths_);
  int width = wcwidth(static_cast<wchar_t>(c));
  uselocale(previous);
  return width;
}

int CellText::Append(char16_t unit, int next, std::string& out) {
  int cells = 1;
  char32_t c = unit;
  if (unicode::IsHighSurrogate(unit) && next >= 0 &&
      unicode::IsLowSurrogate(static_cast<char32_t>(next))) {
    c = unicode::JoinSurrogates(unit, static_cast<char32_t>(next));
    cells = 2;
  }
  c = Visible(c);
  int width = Width(c);
  if (width < 0) {
    c = kReplacement;
    width = 1;
  }
  size_t start = out.size();
  // A mark that joins the character before it stands on a space of its
  // own, so that it keeps its cell.
  if (width == 0) out += ' ';
  if (!Encode(c, out)) {
    out.resize(start);
    out += '?';
    width = 1;
  }
  // A character over two cells that is one column wide: a blank after it.
  if (cells == 2 && width < 2) out += ' ';
  return cells;
}

}  // namespace posix
