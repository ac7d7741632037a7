// The console input queue in memory: the records a test pushes, looked at
// and removed the way the console does it.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/simulated/simulated_platform.h"

namespace sim {

namespace {

// A wait that has slept this long without a record to look at is a test
// that forgot to push the key it waits for (or a look that always fails);
// it fails instead of hanging.
constexpr std::uint64_t kLongestIdleMs = 10ull * 60 * 1000;

}  // namespace

void SimulatedPlatform::PushKey(bool down, char16_t character, win::WORD scan_code,
                                win::DWORD control_state, win::WORD repeat) {
  win::INPUT_RECORD record{};
  record.EventType = win::KEY_EVENT;
  record.KeyEvent.bKeyDown = down ? win::TRUE : win::FALSE;
  record.KeyEvent.wRepeatCount = repeat;
  record.KeyEvent.wVirtualScanCode = scan_code;
  record.KeyEvent.UnicodeChar = character;
  record.KeyEvent.dwControlKeyState = control_state;
  input.push_back(record);
}

void SimulatedPlatform::PushKeyStroke(char16_t character, win::WORD scan_code,
                                      win::DWORD control_state) {
  PushKey(true, character, scan_code, control_state);
  PushKey(false, character, scan_code, control_state);
}

void SimulatedPlatform::PushEvent(win::WORD event_type) {
  win::INPUT_RECORD record{};
  record.EventType = event_type;
  input.push_back(record);
}

win::BOOL SimulatedPlatform::PeekConsoleInputW(win::HANDLE handle, win::INPUT_RECORD* records,
                                               win::DWORD length, win::DWORD* count) {
  if (Injected("PeekConsoleInputW")) return win::FALSE;
  if (handle != kConsoleInput || !console_input_available) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  if (records == nullptr || count == nullptr) {
    last_error_ = win::ERROR_INVALID_PARAMETER;
    return win::FALSE;
  }
  win::DWORD n = std::min<win::DWORD>(length, static_cast<win::DWORD>(input.size()));
  std::copy_n(input.begin(), n, records);
  *count = n;
  if (n > 0) idle_ms_ = 0;
  return win::TRUE;
}

win::BOOL SimulatedPlatform::ReadConsoleInputW(win::HANDLE handle, win::INPUT_RECORD* records,
                                               win::DWORD length, win::DWORD* count) {
  if (Injected("ReadConsoleInputW")) return win::FALSE;
  if (handle != kConsoleInput || !console_input_available) {
    last_error_ = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  if (records == nullptr || count == nullptr || length == 0) {
    last_error_ = win::ERROR_INVALID_PARAMETER;
    return win::FALSE;
  }
  // The console would block here until a record arrives; nothing can
  // arrive in a test while the program is inside this call.
  if (input.empty()) throw std::runtime_error("ReadConsoleInputW would wait for ever");
  win::DWORD n = std::min<win::DWORD>(length, static_cast<win::DWORD>(input.size()));
  std::copy_n(input.begin(), n, records);
  input.erase(input.begin(), input.begin() + n);
  *count = n;
  return win::TRUE;
}

void SimulatedPlatform::Sleep(win::DWORD milliseconds) {
  slept_ms += milliseconds;
  idle_ms_ += milliseconds;
  clock_us += std::uint64_t{milliseconds} * 1000u;
  transcript.push_back("sleep " + std::to_string(milliseconds));
  if (on_sleep) on_sleep();
  if (idle_ms_ >= kLongestIdleMs) {
    throw std::runtime_error("slept " + std::to_string(idle_ms_) + " ms without a record to look at");
  }
}

win::ULONGLONG SimulatedPlatform::GetTickCount64() { return clock_us / 1000u; }

}  // namespace sim
