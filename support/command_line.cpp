#include "support/command_line.h"

#include <new>

namespace {

constexpr char16_t kBlank = u' ';
constexpr char16_t kQuote = u'"';

std::size_t SkipBlanks(std::u16string_view text, std::size_t at) {
  while (at < text.size() && text[at] == kBlank) ++at;
  return at;
}

// Results are copies; when no memory is left for one, the caller gets empty
// text rather than an exception.
WideText CopyOut(std::u16string_view text) {
  try {
    return WideText(text);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace

std::u16string_view FindCommandTail(std::u16string_view line) {
  // The system's command line ends at its first zero code unit.
  line = line.substr(0, line.find(u'\0'));
  const std::size_t end = line.size();
  std::size_t at = 0;
  if (end == 0) return line.substr(end);

  if (line[0] == kQuote) {
    const std::size_t closing = line.find(kQuote, 1);
    // A quoted program name that never ends leaves nothing to read as
    // arguments.
    if (closing == std::u16string_view::npos) return line.substr(end);
    at = SkipBlanks(line, closing + 1);
  } else if (line[0] == kBlank) {
    at = SkipBlanks(line, 0);
  } else {
    at = 1;
    while (at < end && line[at] > 0x20) ++at;
    // Only a blank is stepped over; a tab or other control character
    // already belongs to the tail.
    if (at < end && line[at] == kBlank) at = SkipBlanks(line, at);
  }
  return line.substr(at);
}

WideText CommandArg(const System& system, int n) {
  const std::u16string_view tail = system.command_tail;
  if (n == 0) return CopyOut(tail);

  constexpr std::size_t npos = std::u16string_view::npos;
  int count = 0;
  std::size_t at = 0;
  for (;;) {
    at = SkipBlanks(tail, at);
    if (at == tail.size()) return {};

    if (tail[at] == kQuote) {
      const std::size_t closing = tail.find(kQuote, at + 1);
      // Two quotes side by side are no argument at all.
      if (closing == at + 1) {
        at = closing + 1;
        continue;
      }
      const std::size_t stop = closing == npos ? tail.size() : closing;
      if (++count == n) return CopyOut(tail.substr(at + 1, stop - at - 1));
      if (closing == npos) return {};
      // The next argument may start right behind the closing quote.
      at = closing + 1;
    } else {
      const std::size_t stop = tail.find(kBlank, at);
      if (++count == n) return CopyOut(tail.substr(at, stop == npos ? npos : stop - at));
      if (stop == npos) return {};
      at = stop;
    }
  }
}
