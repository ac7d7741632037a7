// Code pages and case mapping of the simulated platform: the same code
// pages and case mapping as the real one, with failures injected on demand.
#include "platform/encoding/code_page.h"
#include "platform/simulated/simulated_platform.h"
#include "platform/encoding/case_mapping.h"
#include "platform/encoding/win32_text.h"

namespace sim {

// A planned failure returns before any conversion, with last_error_ already set by Injected, so
// the output buffer stays untouched.
int SimulatedPlatform::MultiByteToWideChar(win::UINT code_page, win::DWORD flags,
                                           const win::CHAR* text, int length, win::WCHAR* wide,
                                           int wide_length) {
  if (Injected("MultiByteToWideChar")) return 0;
  // The code goes to a local first and is copied only when the result is 0, so a successful call
  // leaves the previous last_error_ standing.
  win::DWORD error = 0;
  const int result = encoding::MultiByteToWideCharOn(code_page_.get(), code_page, flags, text,
                                                  length, wide, wide_length, &error);
  if (result == 0) last_error_ = error;
  return result;
}

// Follows the same order as MultiByteToWideChar: injected failure, conversion, then the error code
// only on a result of 0.
int SimulatedPlatform::WideCharToMultiByte(win::UINT code_page, win::DWORD flags,
                                           const win::WCHAR* wide, int length, win::CHAR* text,
                                           int text_length, const win::CHAR* default_char,
                                           win::BOOL* used_default) {
  if (Injected("WideCharToMultiByte")) return 0;
  win::DWORD error = 0;
  const int result = encoding::WideCharToMultiByteOn(code_page_.get(), code_page, flags, wide, length,
                                                  text, text_length, default_char, used_default,
                                                  &error);
  if (result == 0) last_error_ = error;
  return result;
}

// Changes the caller's buffer in place and returns the length it was given, or 0 for null. It
// takes no injected failure and never sets last_error_.
win::DWORD SimulatedPlatform::CharUpperBuffW(win::WCHAR* text, win::DWORD length) {
  if (text == nullptr) return 0;
  encoding::UpperCaseUnits(text, length);
  return length;
}

win::BOOL SimulatedPlatform::GetCPInfo(win::UINT code_page, win::CPINFO* info) {
  if (Injected("GetCPInfo")) return win::FALSE;
  win::DWORD error = 0;
  const win::BOOL ok = encoding::GetCPInfoOn(code_page_.get(), code_page, info, &error);
  if (!ok) last_error_ = error;
  return ok;
}

// Takes no injected failure and leaves last_error_ alone, so a caller has only the returned value
// to go by.
win::BOOL SimulatedPlatform::GetAnsiCharacterLengths(const win::CHAR* text, int length,
                                                     win::BYTE* lengths) {
  return encoding::AnsiCharacterLengthsOn(code_page_.get(), text, length, lengths);
}

win::BOOL SimulatedPlatform::GetCPInfoExA(win::UINT code_page, win::DWORD flags,
                                         win::CPINFOEXA* info) {
  if (Injected("GetCPInfoExA")) return win::FALSE;
  win::DWORD error = 0;
  const win::BOOL ok = encoding::GetCPInfoExOn(code_page_.get(), code_page, flags, info, &error);
  if (!ok) last_error_ = error;
  return ok;
}

win::ULONGLONG SimulatedPlatform::CountAnsiInvalidBytes(win::AnsiPieces* pieces) {
  // Tallies calls, not bytes, which shows how often the count was asked for.
  ++invalid_byte_counts;
  return encoding::CountAnsiInvalidBytesOn(pieces);
}

// Only this step uses the simulated code page; the calls that follow work from the returned
// pointer, which CloseAnsiPieces must be given at the end.
win::AnsiPieces* SimulatedPlatform::OpenAnsiPieces() {
  return encoding::OpenAnsiPiecesOn(code_page_.get());
}

const win::WCHAR* SimulatedPlatform::ConvertAnsiPiece(win::AnsiPieces* pieces,
                                                      const win::CHAR* text, int length,
                                                      win::BOOL last, int* units) {
  // Fails before the piece reaches the converter: the state held in pieces does not advance and
  // *units is not written.
  if (Injected("ConvertAnsiPiece")) return nullptr;
  win::DWORD error = 0;
  const win::WCHAR* result =
      encoding::ConvertAnsiPieceOn(pieces, text, length, last, units, &error);
  // Null alone means failure. A piece may yield no units and still succeed, so *units is not the
  // thing to test.
  if (result == nullptr) last_error_ = error;
  return result;
}

void SimulatedPlatform::CloseAnsiPieces(win::AnsiPieces* pieces) {
  encoding::CloseAnsiPiecesOn(pieces);
}

}  // namespace sim
