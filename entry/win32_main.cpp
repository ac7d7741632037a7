// The program on Windows: the system's own functions, then the process as
// the program defines it. The process ends in ExitProcess, never here.
#include "entry/process_entry.h"
#include "platform/win32/win32_platform.h"

int main() {
  static win32::Win32Platform platform;
  // The code page is the system's own: nothing of the program chooses another.
  ProcessEntry(platform, {.file = "Wexlor.exe", .command = "Wexlor", .code_page_setting = {}});
}
