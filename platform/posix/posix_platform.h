// The real platform on Linux. Each concern keeps its state in an object of
// its own (terminal output, key input, files, replacement files, code
// page); the functions of a concern are defined in platform_calls.cpp of
// that concern's folder (console/, keyboard/, files/, code_pages/,
// process/), the replacement file's two beside their machinery in
// files/replacement_files.cpp.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/posix/base/tty_input.h"

namespace encoding {
class CodePage;
}  // namespace encoding

namespace posix {

class Terminal;
class Keyboard;
class Files;
class ReplacementFiles;

class PosixPlatform final : public win::Platform {
 public:
  // Probes descriptors 0 to 2 with fcntl(F_GETFD), which fails on a closed one. This has to happen
  // before the program opens files: open takes the lowest free number, so with 0 closed the next
  // file would become 0 and look like standard input.
  PosixPlatform();
  // Defaulted in posix_process.cpp rather than here, because unique_ptr can delete its object only
  // where the type is complete, and this header merely declares the four classes.
  ~PosixPlatform() override;

  // Reads the locale and WEXLOR_CODEPAGE and keeps the process's argument
  // vector for GetCommandLineW. Returns an error text for an unknown code
  // page, empty text when all is well.
  std::string Initialise(int argc, char** argv);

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
  // Whole seconds times 1000 plus the nanoseconds cut down to milliseconds: 2 s and 345678901 ns
  // give 2345. Only differences between two readings mean anything.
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
  bool WindowsNameRules() override { return false; }
  // For tests: the replacement files not yet committed.
  ReplacementFiles& replacements() { return *replacements_; }

  win::BOOL WritePlainLine(win::HANDLE output, const win::WCHAR* text,
                           win::DWORD length) override;

  int MultiByteToWideChar(win::UINT code_page, win::DWORD flags, const win::CHAR* text,
                          int length, win::WCHAR* wide, int wide_length) override;
  int WideCharToMultiByte(win::UINT code_page, win::DWORD flags, const win::WCHAR* wide,
                          int length, win::CHAR* text, int text_length,
                          const win::CHAR* default_char, win::BOOL* used_default) override;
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

  // The caller must set dwOSVersionInfoSize first: a null pointer or a size below the structure's
  // returns FALSE with nothing written. Otherwise the answer is a constant 10.0, build 0, on the
  // NT platform.
  win::BOOL GetVersionExA(win::OSVERSIONINFOA* info) override;
  // Prints the text and a newline to stderr, a null text as an empty line, and returns IDOK
  // without waiting; owner, caption and type have no effect.
  int MessageBoxA(win::HANDLE owner, const win::CHAR* text, const win::CHAR* caption,
                  win::UINT type) override;
  // Points into command_line_, so the text lasts only as long as this object and until Initialise
  // assigns it again.
  const win::WCHAR* GetCommandLineW() override;
  win::BOOL MessageBeep(win::UINT type) override;
  // Restores the terminal and removes uncommitted replacements before _exit, which runs no
  // destructors or atexit handlers and flushes no stdio buffers. Only the low eight bits of the
  // status survive: 258 ends as 2, and 256 as 0.
  [[noreturn]] void ExitProcess(win::UINT status) override;

 private:
  TtyInput tty_;
  std::unique_ptr<Terminal> terminal_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<Files> files_;
  std::unique_ptr<ReplacementFiles> replacements_;
  std::unique_ptr<encoding::CodePage> code_page_;
  std::u16string command_line_;
  win::UINT error_mode_ = 0;
  // Which of descriptors 0, 1 and 2 the process was started with: one that
  // was closed is no standard handle, even once a file has taken its number.
  bool standard_open_[3] = {};
};

}  // namespace posix
