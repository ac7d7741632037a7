// One iconv conversion descriptor, opened once and shared by the calls of a
// code page. A descriptor carries shift state and is not safe to use from
// two threads at once, so every use holds its lock and starts with Reset.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace encoding {

// The names iconv knows for UTF-16 and UTF-32 in this machine's byte order,
// so that converted units can be stored as char16_t / char32_t directly.
const char* NativeUtf16Name();
const char* NativeUtf32Name();
// UCS-4 in this machine's byte order: the same characters as UTF-32, which
// iconv converts to without loading a module of its own for it.
const char* NativeUcs4Name();

class IconvConverter {
 public:
  // Null when iconv has no converter between the two.
  static std::unique_ptr<IconvConverter> Open(const std::string& to, const std::string& from);
  ~IconvConverter();
  IconvConverter(const IconvConverter&) = delete;
  IconvConverter& operator=(const IconvConverter&) = delete;

  enum class Stop {
    kDone,        // all input converted
    kInvalid,     // the input at *in is no valid sequence (EILSEQ)
    kIncomplete,  // the input ends inside a sequence (EINVAL)
    kFull,        // the output has no more room (E2BIG)
  };

  std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(mutex_); }
  // Back to the initial shift state. The caller holds the lock.
  void Reset();
  // Converts from *in and writes to *out, advancing both; the caller holds
  // the lock. `irreversible`, where given, gets how many characters iconv
  // wrote in a form that would not convert back (done only).
  Stop Convert(const char** in, std::size_t* in_left, char** out, std::size_t* out_left,
               std::size_t* irreversible = nullptr);
  // Writes what a stateful encoding needs to end its text. False when there
  // is no room for it.
  bool Finish(char** out, std::size_t* out_left);

  // Converts one whole text from the initial state, taking the lock: the
  // bytes written, or -1 when the input is invalid, incomplete or does not
  // fit into `room` bytes.
  long ConvertWhole(const char* in, std::size_t in_length, char* out, std::size_t room);

 private:
  explicit IconvConverter(void* descriptor) : descriptor_(descriptor) {}

  void* descriptor_;
  mutable std::mutex mutex_;
};

}  // namespace encoding
