// The bytes a terminal sends for its keys, turned into the key-press
// records a PC console reports for the same keys on a US keyboard: the
// character (0 for a key without one), the scan code of the key's position
// and the modifier flags the bytes show. Only key-down records are made;
// the console's release records carry nothing the program uses.
//
// Decoding depends on the bytes alone and on whether the time to wait for
// the rest of a key has run out, so it can be tested byte for byte.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace posix {

// One character at the start of some bytes in the terminal's encoding.
struct CharStep {
  enum Kind { kChar, kIncomplete, kInvalid };
  Kind kind;
  std::size_t length;  // bytes taken: the character's, or the invalid ones
  char32_t code;       // kChar only
};

// Reads the character that begins `bytes`; `bytes` is never empty.
using CharReader = std::function<CharStep(std::string_view bytes)>;

CharStep ReadUtf8Char(std::string_view bytes);

struct DecodedKeys {
  std::vector<win::INPUT_RECORD> records;
  // Bytes used up. Those after them begin a key whose remaining bytes may
  // still be on their way.
  std::size_t consumed = 0;
};

// Decodes every key at the start of `bytes`. When `timed_out`, nothing
// more will come for the bytes at the end: a lone ESC is the Esc key, and
// an unfinished sequence or character is dropped. Bytes that form no key
// are dropped too, so every call either uses bytes up or waits for more.
DecodedKeys DecodeKeys(std::string_view bytes, bool timed_out,
                       const CharReader& read_char = ReadUtf8Char);

}  // namespace posix
