// A Windows program that decodes a file in any code page the way the
// program decodes its input (MultiByteToWideChar with MB_PRECOMPOSED), for
// the tests that compare the tables with Windows' under Wine in code pages
// that no locale makes the ANSI one:
//
//   decode_code_page NUMBER IN OUT   writes FF FE and IN's UTF-16LE units
//                                    to OUT; 3 when the system does not
//                                    know the code page, 4 on a file error
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const UINT code_page = static_cast<UINT>(std::wcstoul(argv[1], nullptr, 10));
  if (!IsValidCodePage(code_page)) return 3;
  std::FILE* in = _wfopen(argv[2], L"rb");
  if (in == nullptr) return 4;
  std::vector<char> bytes;
  char block[4096];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, in)) > 0) {
    bytes.insert(bytes.end(), block, block + got);
  }
  std::fclose(in);
  std::vector<wchar_t> units(bytes.size() + 1);
  int count = 0;
  if (!bytes.empty()) {
    count = MultiByteToWideChar(code_page, MB_PRECOMPOSED, bytes.data(),
                                static_cast<int>(bytes.size()), units.data(),
                                static_cast<int>(units.size()));
    if (count == 0) return 3;
  }
  std::FILE* out = _wfopen(argv[3], L"wb");
  if (out == nullptr) return 4;
  const unsigned char mark[2] = {0xFF, 0xFE};
  bool good = std::fwrite(mark, 1, 2, out) == 2;
  for (int i = 0; i < count; ++i) {
    const unsigned char unit[2] = {static_cast<unsigned char>(units[i] & 0xFF),
                                   static_cast<unsigned char>(units[i] >> 8)};
    good = good && std::fwrite(unit, 1, 2, out) == 2;
  }
  good = std::fclose(out) == 0 && good;
  return good ? 0 : 4;
}
