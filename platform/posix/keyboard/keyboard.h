// Key input: the bytes of the controlling terminal decoded into console key
// records, the way the console's input buffer would hold them.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/base/tty_input.h"
#include "platform/posix/keyboard/key_decoder.h"

namespace posix {

class Keyboard {
 public:
  explicit Keyboard(TtyInput& tty);
  Keyboard(TtyInput& tty, CharReader read_char);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // The console input calls on the terminal. False with the last error
  // set: ERROR_INVALID_HANDLE when there is no terminal, ERROR_BROKEN_PIPE
  // once it has hung up or ended and every record has been taken.
  bool Peek(win::HANDLE input, win::INPUT_RECORD* records, win::DWORD length, win::DWORD* count);
  // Waits until there is a record, as the console does.
  bool Read(win::HANDLE input, win::INPUT_RECORD* records, win::DWORD length, win::DWORD* count);

  // How long the rest of a key's bytes may take before what came is taken
  // as it stands; a lone ESC waits this long to become the Esc key.
  static constexpr std::chrono::milliseconds kKeyTimeout{50};

 private:
  bool Check(win::HANDLE input, win::INPUT_RECORD* records, win::DWORD* count);
  // Takes in what the terminal has sent, waiting up to `wait_ms` for it.
  // False when nothing is left and nothing will come.
  bool Update(int wait_ms);
  void Decode();
  // Milliseconds left until the bytes kept back are taken as they stand;
  // -1 when none are kept back.
  int TimeLeft() const;

  TtyInput& tty_;
  CharReader read_char_;
  std::deque<win::INPUT_RECORD> records_;
  bool key_reading_ = false;
  bool gone_ = false;
  // When the bytes kept back for an unfinished key began to wait.
  std::optional<std::chrono::steady_clock::time_point> waiting_since_;
};

// A reader of characters in `charset` (any name iconv knows), which is what
// the terminal sends; UTF-8's own for UTF-8, for plain ASCII and for a name
// iconv does not know.
CharReader CharReaderFor(std::string_view charset);

}  // namespace posix
