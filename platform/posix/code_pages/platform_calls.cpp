// Code pages and case mapping of the real platform: the process's code page
// chosen at start-up, and the locale-independent Unicode case mapping.
#include "platform/posix/code_pages/code_page.h"
#include "platform/posix/files/last_error.h"
#include "platform/posix/posix_platform.h"
#include "platform/text_rules/case_mapping.h"
#include "platform/text_rules/win32_text.h"

namespace posix {

using namespace win;

int PosixPlatform::MultiByteToWideChar(UINT code_page, DWORD flags, const CHAR* text, int length,
                                       WCHAR* wide, int wide_length) {
  DWORD error = 0;
  const int result = MultiByteToWideCharOn(code_page_.get(), code_page, flags, text, length, wide,
                                           wide_length, &error);
  if (result == 0) LastError() = error;
  return result;
}

int PosixPlatform::WideCharToMultiByte(UINT code_page, DWORD flags, const WCHAR* wide, int length,
                                       CHAR* text, int text_length, const CHAR* default_char,
                                       BOOL* used_default) {
  DWORD error = 0;
  const int result = WideCharToMultiByteOn(code_page_.get(), code_page, flags, wide, length, text,
                                           text_length, default_char, used_default, &error);
  if (result == 0) LastError() = error;
  return result;
}

DWORD PosixPlatform::CharUpperBuffW(WCHAR* text, DWORD length) {
  if (text == nullptr) return 0;
  UpperCaseUnits(text, length);
  return length;
}

int PosixPlatform::GetAnsiIncompleteTail(const CHAR* text, int length) {
  return AnsiIncompleteTailOn(code_page_.get(), text, length);
}

BOOL PosixPlatform::GetCPInfo(UINT code_page, CPINFO* info) {
  DWORD error = 0;
  const BOOL ok = GetCPInfoOn(code_page_.get(), code_page, info, &error);
  if (!ok) LastError() = error;
  return ok;
}

BOOL PosixPlatform::GetCPInfoExA(UINT code_page, DWORD flags, CPINFOEXA* info) {
  DWORD error = 0;
  const BOOL ok = GetCPInfoExOn(code_page_.get(), code_page, flags, info, &error);
  if (!ok) LastError() = error;
  return ok;
}

int PosixPlatform::GetAnsiCharacterLength(const CHAR* text, int length) {
  return AnsiCharacterLengthOn(code_page_.get(), text, length);
}

int PosixPlatform::CountAnsiInvalidBytes(const CHAR* text, int length, const WCHAR* wide,
                                         int units) {
  return AnsiInvalidBytesOn(code_page_.get(), text, length, wide, units);
}

AnsiPieces* PosixPlatform::OpenAnsiPieces() { return OpenAnsiPiecesOn(code_page_.get()); }

const WCHAR* PosixPlatform::ConvertAnsiPiece(AnsiPieces* pieces, const CHAR* text, int length,
                                             BOOL last, int* units, int* invalid) {
  DWORD error = 0;
  const WCHAR* result = ConvertAnsiPieceOn(pieces, text, length, last, units, invalid, &error);
  if (result == nullptr) LastError() = error;
  return result;
}

void PosixPlatform::CloseAnsiPieces(AnsiPieces* pieces) { CloseAnsiPiecesOn(pieces); }

}  // namespace posix
