#include "platform/posix/keyboard/keyboard.h"

#include <algorithm>
#include <memory>

#include "platform/encoding/code_page_names.h"
#include "platform/encoding/iconv_converter.h"
#include "platform/posix/base/last_error.h"
#include "platform/posix/console/terminal_modes.h"

namespace posix {

using namespace win;

namespace {

// One character at a time through iconv into UTF-32: an output room of
// one character makes iconv stop right after it.
CharStep ReadThroughIconv(encoding::IconvConverter& converter, std::string_view bytes) {
  converter.Reset();
  const char* in = bytes.data();
  std::size_t in_left = bytes.size();
  unsigned char out[4];
  char* out_at = reinterpret_cast<char*>(out);
  std::size_t out_left = sizeof out;
  const encoding::IconvConverter::Stop stop = converter.Convert(&in, &in_left, &out_at, &out_left);
  const std::size_t used = bytes.size() - in_left;
  if (out_left == 0) {
    const char32_t code = static_cast<char32_t>(out[0]) | static_cast<char32_t>(out[1]) << 8 |
                          static_cast<char32_t>(out[2]) << 16 | static_cast<char32_t>(out[3]) << 24;
    return {CharStep::kChar, used, code};
  }
  if (stop == encoding::IconvConverter::Stop::kIncomplete) return {CharStep::kIncomplete, 0, 0};
  return {CharStep::kInvalid, std::max<std::size_t>(used, 1), 0};
}

}  // namespace

namespace {

// The reader for the locale's character set, found at the first key that
// needs one: a run that reads no key spares the locale's files.
CharReader LocaleCharReader() {
  auto found = std::make_shared<CharReader>();
  return [found](std::string_view bytes) {
    if (!*found) *found = CharReaderFor(encoding::LocaleCharset());
    return (*found)(bytes);
  };
}

}  // namespace

Keyboard::Keyboard(TtyInput& tty) : Keyboard(tty, LocaleCharReader()) {}

Keyboard::Keyboard(TtyInput& tty, CharReader read_char)
    : tty_(tty), read_char_(std::move(read_char)) {}

Keyboard::~Keyboard() {
  if (key_reading_) Modes().EndKeyReading(tty_.fd);
}

bool Keyboard::Check(HANDLE input, INPUT_RECORD* records, DWORD* count) {
  // Which handle names the console input is the file layer's business;
  // there is one console input, the terminal, and every valid handle
  // reaches it.
  if (input == INVALID_HANDLE_VALUE || tty_.fd < 0) {
    LastError() = ERROR_INVALID_HANDLE;
    return false;
  }
  if (records == nullptr || count == nullptr) {
    LastError() = ERROR_INVALID_PARAMETER;
    return false;
  }
  return true;
}

bool Keyboard::Peek(HANDLE input, INPUT_RECORD* records, DWORD length, DWORD* count) {
  if (!Check(input, records, count)) return false;
  if (!Update(0)) return false;
  const DWORD n = std::min<DWORD>(length, static_cast<DWORD>(records_.size()));
  std::copy_n(records_.begin(), n, records);
  *count = n;
  return true;
}

bool Keyboard::Read(HANDLE input, INPUT_RECORD* records, DWORD length, DWORD* count) {
  if (!Check(input, records, count)) return false;
  if (length == 0) {
    LastError() = ERROR_INVALID_PARAMETER;
    return false;
  }
  int wait_ms = 0;
  while (true) {
    if (!Update(wait_ms)) return false;
    if (!records_.empty()) break;
    // Until the bytes kept back are due, or a while if none are; the loop
    // goes on until a record is there.
    wait_ms = TimeLeft();
    if (wait_ms < 0) wait_ms = 1000;
  }
  const DWORD n = std::min<DWORD>(length, static_cast<DWORD>(records_.size()));
  std::copy_n(records_.begin(), n, records);
  records_.erase(records_.begin(), records_.begin() + n);
  *count = n;
  return true;
}

bool Keyboard::Update(int wait_ms) {
  if (!records_.empty()) return true;
  if (!key_reading_) {
    // From the first look on, keys arrive at once and unechoed, also when
    // the terminal was left in its line mode.
    Modes().BeginKeyReading(tty_.fd);
    key_reading_ = true;
  }
  if (!gone_ && !tty_.Fill(wait_ms)) gone_ = true;
  Decode();
  if (records_.empty() && gone_) {
    LastError() = ERROR_BROKEN_PIPE;
    return false;
  }
  return true;
}

void Keyboard::Decode() {
  const auto now = std::chrono::steady_clock::now();
  DecodedKeys decoded = DecodeKeys(tty_.pending, gone_, read_char_);
  if (decoded.consumed > 0 || tty_.pending.empty()) waiting_since_.reset();
  if (!tty_.pending.empty() && decoded.consumed < tty_.pending.size()) {
    if (!waiting_since_) {
      waiting_since_ = now;
    } else if (now - *waiting_since_ >= kKeyTimeout) {
      // Nothing more came in time: take the bytes as they stand.
      DecodedKeys rest = DecodeKeys(std::string_view(tty_.pending).substr(decoded.consumed),
                                    true, read_char_);
      decoded.records.insert(decoded.records.end(), rest.records.begin(), rest.records.end());
      decoded.consumed += rest.consumed;
      waiting_since_.reset();
    }
  }
  records_.insert(records_.end(), decoded.records.begin(), decoded.records.end());
  tty_.pending.erase(0, decoded.consumed);
}

int Keyboard::TimeLeft() const {
  if (!waiting_since_) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *waiting_since_ + kKeyTimeout - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)) + 1;
}

CharReader CharReaderFor(std::string_view charset) {
  if (charset.empty() || encoding::IsUtf8Charset(charset) || encoding::IsAsciiCharset(charset)) {
    return ReadUtf8Char;
  }
  std::shared_ptr<encoding::IconvConverter> converter =
      encoding::IconvConverter::Open("UTF-32LE", std::string(charset));
  if (converter == nullptr) return ReadUtf8Char;
  return [converter](std::string_view bytes) { return ReadThroughIconv(*converter, bytes); };
}

}  // namespace posix
