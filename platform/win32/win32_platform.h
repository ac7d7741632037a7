// The real platform on Windows: each function is the system's own, reached
// through the same names. What this layer adds is the translation between
// the interface's types and the system's (a handle is a number here and a
// pointer there; a key record here holds only the key event) and the two
// pieces the system does not offer under one call: the replacement file of
// a destination and a file's ANSI text converted in pieces.
//
// This header includes no system header, so that the program's own files
// never see the system's macros.
#pragma once

#include <map>
#include <string>

#include "platform/platform.h"

namespace win32 {

class Win32Platform final : public win::Platform {
 public:
  win::HANDLE GetStdHandle(win::DWORD std_handle) override;
  win::BOOL GetConsoleMode(win::HANDLE console, win::DWORD* mode) override;
  win::BOOL SetConsoleMode(win::HANDLE console, win::DWORD mode) override;
  win::BOOL SetConsoleCtrlHandler(win::PHANDLER_ROUTINE routine, win::BOOL add) override;
  win::BOOL GetConsoleCursorInfo(win::HANDLE output, win::CONSOLE_CURSOR_INFO* info) override;
  win::BOOL SetConsoleCursorInfo(win::HANDLE output, const win::CONSOLE_CURSOR_INFO* info) override;
  win::BOOL GetConsoleScreenBufferInfo(win::HANDLE output,
                                       win::CONSOLE_SCREEN_BUFFER_INFO* info) override;
  win::BOOL WriteConsoleOutputW(win::HANDLE output, const win::CHAR_INFO* buffer,
                                win::COORD buffer_size, win::COORD buffer_coord,
                                win::SMALL_RECT* region) override;
  win::BOOL ScrollConsoleScreenBufferW(win::HANDLE output, const win::SMALL_RECT* scroll,
                                       const win::SMALL_RECT* clip, win::COORD destination,
                                       const win::CHAR_INFO* fill) override;
  win::BOOL SetConsoleCursorPosition(win::HANDLE output, win::COORD position) override;
  win::BOOL PeekConsoleInputW(win::HANDLE input, win::INPUT_RECORD* records, win::DWORD length,
                              win::DWORD* count) override;
  win::BOOL ReadConsoleInputW(win::HANDLE input, win::INPUT_RECORD* records, win::DWORD length,
                              win::DWORD* count) override;
  void Sleep(win::DWORD milliseconds) override;
  win::ULONGLONG GetTickCount64() override;

  win::HANDLE CreateFileW(const win::WCHAR* name, win::DWORD access, win::DWORD share,
                          win::SECURITY_ATTRIBUTES* security, win::DWORD disposition,
                          win::DWORD flags, win::HANDLE template_file) override;
  win::DWORD GetFileType(win::HANDLE file) override;
  win::DWORD SetFilePointer(win::HANDLE file, win::LONG distance, win::LONG* distance_high,
                            win::DWORD method) override;
  win::BOOL ReadFile(win::HANDLE file, void* buffer, win::DWORD count, win::DWORD* done,
                     void* overlapped) override;
  win::BOOL WriteFile(win::HANDLE file, const void* buffer, win::DWORD count, win::DWORD* done,
                      void* overlapped) override;
  win::BOOL SetEndOfFile(win::HANDLE file) override;
  win::BOOL GetFileInformationByHandle(win::HANDLE file,
                                       win::BY_HANDLE_FILE_INFORMATION* info) override;
  win::BOOL CloseHandle(win::HANDLE object) override;
  win::UINT SetErrorMode(win::UINT mode) override;
  void SetLastError(win::DWORD code) override;
  win::DWORD GetLastError() override;
  win::HANDLE FindFirstFileW(const win::WCHAR* name, win::WIN32_FIND_DATAW* found) override;
  win::BOOL FindClose(win::HANDLE search) override;
  win::HANDLE CreateReplacementFile(const win::WCHAR* destination,
                                    win::HANDLE model = win::INVALID_HANDLE_VALUE,
                                    win::HANDLE* replaced = nullptr) override;
  win::BOOL CommitReplacementFile(win::HANDLE file, const win::WCHAR* destination) override;
  bool WindowsNameRules() override { return true; }
  win::BOOL WritePlainLine(win::HANDLE output, const win::WCHAR* text,
                           win::DWORD length) override;

  int MultiByteToWideChar(win::UINT code_page, win::DWORD flags, const win::CHAR* text, int length,
                          win::WCHAR* wide, int wide_length) override;
  int WideCharToMultiByte(win::UINT code_page, win::DWORD flags, const win::WCHAR* wide, int length,
                          win::CHAR* text, int text_length, const win::CHAR* default_char,
                          win::BOOL* used_default) override;
  win::DWORD CharUpperBuffW(win::WCHAR* text, win::DWORD length) override;
  win::BOOL GetCPInfo(win::UINT code_page, win::CPINFO* info) override;
  win::BOOL GetAnsiCharacterLengths(const win::CHAR* text, int length,
                                    win::BYTE* lengths) override;
  win::BOOL GetCPInfoExA(win::UINT code_page, win::DWORD flags, win::CPINFOEXA* info) override;
  win::AnsiPieces* OpenAnsiPieces() override;
  const win::WCHAR* ConvertAnsiPiece(win::AnsiPieces* pieces, const win::CHAR* text, int length,
                                     win::BOOL last, int* units) override;
  win::ULONGLONG CountAnsiInvalidBytes(win::AnsiPieces* pieces) override;
  void CloseAnsiPieces(win::AnsiPieces* pieces) override;

  win::BOOL GetVersionExA(win::OSVERSIONINFOA* info) override;
  int MessageBoxA(win::HANDLE owner, const win::CHAR* text, const win::CHAR* caption,
                  win::UINT type) override;
  const win::WCHAR* GetCommandLineW() override;
  win::BOOL MessageBeep(win::UINT type) override;
  [[noreturn]] void ExitProcess(win::UINT status) override;

 private:
  // The open replacement files and the temporary names they have until
  // they are committed or discarded.
  struct Replacement {
    std::u16string temporary;    // the file's own name until the commit
    std::u16string destination;  // what it replaces: the file a link leads to
    bool existed = false;        // a file had that name when it was made
  };
  std::map<win::HANDLE, Replacement> replacements_;
};

}  // namespace win32
