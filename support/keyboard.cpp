// Key presses from the console's input records.
#include "support/keyboard.h"

namespace {

constexpr win::DWORD kPollMs = 20;

// Scan codes of the modifier and lock keys, which are no key presses of
// their own: Ctrl, left Shift, right Shift, Alt (and AltGr), Caps Lock,
// Num Lock, Scroll Lock.
bool IsModifierScanCode(unsigned scan_code) {
  switch (scan_code) {
    case 29: case 42: case 54: case 56: case 58: case 69: case 70:
      return true;
    default:
      return false;
  }
}

// The three letter rows of the PC keyboard, by position.
bool IsLetterPosition(unsigned scan_code) {
  return (scan_code >= 16 && scan_code <= 25) || (scan_code >= 30 && scan_code <= 38) ||
         (scan_code >= 44 && scan_code <= 50);
}

// A handle that is not a console input, and a terminal that has hung up or
// ended, fail every look from now on; any other failure may pass.
bool IsLastingFailure(win::DWORD error) {
  return error == win::ERROR_INVALID_HANDLE || error == win::ERROR_BROKEN_PIPE ||
         error == win::ERROR_HANDLE_EOF;
}

// True when a look succeeds and a record is pending; `lost` tells a failure
// that will last.
bool Look(System& system, win::INPUT_RECORD* record, bool* lost) {
  win::DWORD count = 0;
  system.api.SetLastError(win::ERROR_SUCCESS);
  if (system.api.PeekConsoleInputW(system.console.ConsoleInputHandle, record, 1, &count) ==
      win::FALSE) {
    *lost = IsLastingFailure(system.api.GetLastError());
    return false;
  }
  *lost = false;
  return count > 0;
}

// The text of a key press, or false when the record is none. One or two
// code units fit inside the string object itself, so making the text
// needs no memory and cannot fail.
bool KeyText(const win::INPUT_RECORD& record, WideText* text) {
  if (record.EventType != win::KEY_EVENT) return false;
  const win::KEY_EVENT_RECORD& key = record.KeyEvent;
  if (key.bKeyDown == win::FALSE) return false;
  const unsigned scan_code = key.wVirtualScanCode & 0xFF;
  const bool alt = (key.dwControlKeyState & (win::RIGHT_ALT_PRESSED | win::LEFT_ALT_PRESSED)) != 0;
  if (key.UnicodeChar != 0) {
    if (alt && IsLetterPosition(scan_code)) {
      *text = WideText{u'\0', static_cast<char16_t>(scan_code)};
    } else {
      *text = WideText(1, key.UnicodeChar);
    }
    return true;
  }
  if (scan_code == 1) {
    *text = WideText(1, u'\0');
    return true;
  }
  if (IsModifierScanCode(scan_code)) return false;
  *text = WideText{u'\0', static_cast<char16_t>(scan_code)};
  return true;
}

}  // namespace

WideText WaitKey(System& system) {
  // Records already pending, such as keys typed before a question was
  // shown, are read like any other: nothing is discarded here.
  for (;;) {
    win::INPUT_RECORD record{};
    bool lost = false;
    if (!Look(system, &record, &lost)) {
      // A wait for input that can never come would never end.
      if (lost) return {};
      system.api.Sleep(kPollMs);
      continue;
    }
    WideText text;
    const bool is_key = KeyText(record, &text);
    win::INPUT_RECORD removed{};
    win::DWORD count = 0;
    system.api.ReadConsoleInputW(system.console.ConsoleInputHandle, &removed, 1, &count);
    if (is_key) return text;
  }
}
