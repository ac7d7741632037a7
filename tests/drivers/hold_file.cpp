// Another Windows program that holds a file open, for the tests that run
// the program under Wine beside it:
//
//   hold_file NAME SHARE   opens NAME for reading and writing with the share
//                          mode SHARE (a number: 1 read, 2 write, 4 delete),
//                          writes "held" on standard output and keeps the
//                          file open until its standard input ends
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const DWORD share = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  const HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD done = 0;
  WriteFile(out, "held\n", 5, &done, nullptr);
  char byte;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &done, nullptr) && done > 0) {
  }
  CloseHandle(file);
  return 0;
}
