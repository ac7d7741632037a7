// A platform in memory, for tests: a console screen buffer of any size with
// a cursor and cell attributes, a queue of console input records, files held
// in memory, and failures injected on demand. It records what the program
// did to it (writes, scrolls, cursor moves, beeps) as a transcript.
//
// Each test builds its own; nothing is shared between instances.
//
// Besides the screen buffer it has the console's own colours and a visible
// window; files with folders, devices, read-only and locked files and links;
// a beep counter and message boxes; a clock in microseconds that Sleep and
// the tests move on (clock_us, on_read). FailCall fails any named call with
// any error code. The transcript reads "write X,Y 'text'", "scroll ...",
// "cursor X,Y", "beep", "sleep 20", "replace NAME", "discard NAME".
// ExitProcess throws sim::ProcessExit, so a test can look at the platform
// after the process "ended"; a wait that could never end throws instead of
// hanging. Its code page is the encoding core's CodePage, chosen per test.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace encoding {
class CodePage;
}

namespace sim {

// ExitProcess on the simulated platform: thrown, so that a test can look at
// the platform afterwards.
struct ProcessExit {
  win::UINT status;
};

struct SimFile {
  std::string bytes;
  bool directory = false;
  bool read_only = false;
  // FILE_TYPE_DISK, FILE_TYPE_CHAR (a device such as NUL) or FILE_TYPE_PIPE.
  // A pipe gives `bytes` as they are read; a character device gives nothing.
  win::DWORD type = win::FILE_TYPE_DISK;
  // What a device or a pipe was given, and in how many writes; a pipe with
  // `most_per_write` takes at most that many bytes a write (0: all).
  std::string received;
  int writes = 0;
  std::size_t most_per_write = 0;
  // Another program holds it open without sharing: every open fails.
  bool locked = false;
  std::uint64_t volume = 1;
  std::uint64_t index = 0;  // filled in by AddFile
};

struct MessageBoxCall {
  std::string text;
  bool caption_given;
  win::UINT type;
};

class SimulatedPlatform final : public win::Platform {
 public:
  // A console of `width` x `height` cells, every cell a blank with the
  // given attribute, the cursor at (0, 0). `code_page` names the ANSI code
  // page as WEXLOR_CODEPAGE would ("1252", "932", "65001", ...).
  SimulatedPlatform(int width = 80, int height = 25, const char* code_page = "1252",
                    win::WORD attribute = 0x07);
  ~SimulatedPlatform() override;

  // --- Console screen buffer -------------------------------------------
  int width() const { return width_; }
  int height() const { return height_; }
  win::COORD cursor() const { return cursor_; }
  void SetCursor(int x, int y) { cursor_ = {static_cast<win::SHORT>(x), static_cast<win::SHORT>(y)}; }
  const win::CHAR_INFO& Cell(int x, int y) const;
  // Row y as text, trailing blanks kept.
  std::u16string Row(int y) const;
  // Row y as UTF-8 with trailing blanks removed; handy in assertions.
  std::string RowText(int y) const;
  // Every row as RowText.
  std::vector<std::string> Screen() const;

  // Which standard handles are consoles, and whether "CONIN$" can be opened.
  bool stdin_is_console = true;
  bool stdout_is_console = true;
  bool stderr_is_console = true;
  bool console_input_available = true;
  // Whether file names follow Windows rules ("*", "?" and a final ":" are
  // not characters of a name) or Linux rules.
  bool windows_name_rules = true;
  // The lines WritePlainLine wrote, per handle, as UTF-8, each ending in a
  // line feed.
  std::map<win::HANDLE, std::string> plain_text;
  // Which handle screen-buffer calls went to; the console handles are these.
  static constexpr win::HANDLE kStdInput = 100;
  static constexpr win::HANDLE kStdOutput = 101;
  static constexpr win::HANDLE kStdError = 102;
  static constexpr win::HANDLE kConsoleInput = 103;
  // Console modes as last set, per handle.
  std::map<win::HANDLE, win::DWORD> modes;
  win::CONSOLE_CURSOR_INFO cursor_info{25, win::TRUE};
  // The console's own current colours, as the screen-buffer information
  // reports them; the constructor's attribute.
  win::WORD attributes;
  // The visible part of the buffer: all of it unless a test makes it
  // smaller. Placing the cursor outside it moves it just enough to show the
  // cursor, as a console does.
  win::SMALL_RECT window;
  std::vector<win::PHANDLER_ROUTINE> control_handlers;

  // --- Console input -----------------------------------------------------
  std::deque<win::INPUT_RECORD> input;
  void PushKey(bool down, char16_t character, win::WORD scan_code,
               win::DWORD control_state = 0, win::WORD repeat = 1);
  // A key press followed by its release.
  void PushKeyStroke(char16_t character, win::WORD scan_code, win::DWORD control_state = 0);
  void PushEvent(win::WORD event_type);
  // Called by Sleep; a test can feed input while the program waits.
  std::function<void()> on_sleep;
  std::uint64_t slept_ms = 0;

  // --- Time ------------------------------------------------------------------
  // The clock GetTickCount64 reads, in microseconds, so that a test can let
  // less than a millisecond pass per block read. Sleep moves it on; nothing
  // else does unless a test does.
  std::uint64_t clock_us = 0;

  // --- Files ---------------------------------------------------------------
  // Names are matched exactly, as UTF-8.
  SimFile& AddFile(const std::string& name, std::string bytes = {});
  SimFile& AddDirectory(const std::string& name);
  SimFile& AddDevice(const std::string& name, win::DWORD type = win::FILE_TYPE_CHAR);
  // Another name for the same file, as a hard link is.
  void AddLink(const std::string& name, const std::string& existing);
  bool Exists(const std::string& name) const;
  SimFile* Find(const std::string& name);
  std::map<std::string, std::shared_ptr<SimFile>> files;
  int open_handles() const;
  // Replacement files not yet committed or discarded, by handle, with the
  // destination each was made for. They are no file of `files`.
  std::map<win::HANDLE, std::string> replacements;
  // Called by every ReadFile before it reads: a test can let time pass, or
  // look at the screen, as a long conversion goes on.
  std::function<void()> on_read;

  // --- Failures --------------------------------------------------------------
  // The named platform function ("ReadFile", "WriteFile", "CreateFileW",
  // "CloseHandle", "SetFilePointer", "GetConsoleScreenBufferInfo", ...)
  // fails with `error` after `skip` successful calls, `times` times in a
  // row (-1: for ever).
  void FailCall(const std::string& function, win::DWORD error, int skip = 0, int times = -1);

  // --- Process -----------------------------------------------------------------
  win::DWORD platform_id = win::VER_PLATFORM_WIN32_NT;
  std::u16string command_line = u"wexlor";
  std::vector<MessageBoxCall> message_boxes;
  int beeps = 0;
  std::optional<win::UINT> exit_status;
  win::UINT error_mode = 0;
  // How often CountAnsiInvalidBytes was asked.
  int invalid_byte_counts = 0;
  // The modes in force while each file call ran; every entry should be
  // SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX.
  std::vector<win::UINT> error_modes_seen;

  // What the program did, one line an event: "write 0,3 'text'",
  // "scroll 0,1-79,24 to 0,0", "cursor 0,4", "cursor shape 10 visible",
  // "beep", "sleep 20", "replace NAME", "discard NAME", ...
  std::vector<std::string> transcript;

  // --- win::Platform -------------------------------------------------------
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
  bool WindowsNameRules() override { return windows_name_rules; }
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

  win::BOOL GetVersionExA(win::OSVERSIONINFOA* info) override;
  int MessageBoxA(win::HANDLE owner, const win::CHAR* text, const win::CHAR* caption,
                  win::UINT type) override;
  const win::WCHAR* GetCommandLineW() override;
  win::BOOL MessageBeep(win::UINT type) override;
  [[noreturn]] void ExitProcess(win::UINT status) override;

 private:
  struct OpenFile {
    std::shared_ptr<SimFile> file;
    std::uint64_t position = 0;
    bool can_read = false;
    bool can_write = false;
  };
  struct Fault {
    win::DWORD error;
    int skip;
    int times;
  };

  // True when the named call is to fail now; sets the last error.
  bool Injected(const std::string& function);
  // CloseHandle of an uncommitted replacement: it goes, and nothing else.
  void DiscardReplacement(win::HANDLE handle);
  bool IsScreen(win::HANDLE handle) const;
  std::string Utf8Name(const win::WCHAR* name) const;

  int width_;
  int height_;
  win::COORD cursor_{0, 0};
  std::vector<win::CHAR_INFO> cells_;
  std::map<win::HANDLE, OpenFile> open_;
  std::map<win::HANDLE, std::shared_ptr<SimFile>> searches_;
  win::HANDLE next_handle_ = 1000;
  std::uint64_t next_index_ = 1;
  std::map<std::string, Fault> faults_;
  win::DWORD last_error_ = 0;
  // Slept since a console input record was last there to look at.
  std::uint64_t idle_ms_ = 0;
  std::unique_ptr<encoding::CodePage> code_page_;
};

}  // namespace sim
