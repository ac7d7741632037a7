#include "platform/simulated/simulated_platform.h"

namespace sim {

win::HANDLE SimulatedPlatform::GetStdHandle(win::DWORD) {
  return win::INVALID_HANDLE_VALUE;
}

win::BOOL SimulatedPlatform::GetConsoleMode(win::HANDLE, win::DWORD*) {
  return 0;
}

win::BOOL SimulatedPlatform::SetConsoleMode(win::HANDLE, win::DWORD) {
  return 0;
}

win::BOOL SimulatedPlatform::SetConsoleCtrlHandler(win::PHANDLER_ROUTINE, win::BOOL) {
  return 0;
}

win::BOOL SimulatedPlatform::GetConsoleCursorInfo(win::HANDLE, win::CONSOLE_CURSOR_INFO*) {
  return 0;
}

win::BOOL SimulatedPlatform::SetConsoleCursorInfo(win::HANDLE, const win::CONSOLE_CURSOR_INFO*) {
  return 0;
}

win::BOOL SimulatedPlatform::GetConsoleScreenBufferInfo(win::HANDLE, win::CONSOLE_SCREEN_BUFFER_INFO*) {
  return 0;
}

win::BOOL SimulatedPlatform::WriteConsoleOutputW(win::HANDLE, const win::CHAR_INFO*, win::COORD, win::COORD, win::SMALL_RECT*) {
  return 0;
}

win::BOOL SimulatedPlatform::ScrollConsoleScreenBufferW(win::HANDLE, const win::SMALL_RECT*, const win::SMALL_RECT*, win::COORD, const win::CHAR_INFO*) {
  return 0;
}

win::BOOL SimulatedPlatform::SetConsoleCursorPosition(win::HANDLE, win::COORD) {
  return 0;
}


}  // namespace sim
