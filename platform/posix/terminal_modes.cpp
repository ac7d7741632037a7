/*
 * Defines mode calls that change nothing: SetRaw reports false, and Modes() shares one instance.
 */
#include "platform/posix/terminal_modes.h"

namespace posix {

bool TerminalModes::SetRaw(int) { return false; }
void TerminalModes::BeginKeyReading(int) {}
void TerminalModes::EndKeyReading(int) {}
void TerminalModes::RestoreAll() {}

TerminalModes& Modes() {
  static TerminalModes modes;
  return modes;
}

}  // namespace posix
