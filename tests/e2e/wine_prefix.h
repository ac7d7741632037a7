// The Windows program under Wine: where the program and Wine are, why a test
// cannot run here, and a Wine prefix of its own with the locales a test
// needs. Wine's ANSI code page follows the locale.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pty_harness.h"

namespace e2e {

inline std::string WindowsProgram() {
  const char* path = std::getenv("WEXLOR_WINDOWS_EXE");
  return path != nullptr && *path != '\0' ? path : WEXLOR_WINDOWS_EXE;
}

// The path of `name` along PATH; empty when it is not there.
inline std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Why a test of `program` under `wine` cannot run here; empty when it can.
inline std::string WhyNoWine(const std::string& program, const std::string& wine) {
  if (!std::filesystem::exists(program)) {
    return "no Windows program at " + program + " (bash scripts/windows.sh builds it)";
  }
  if (wine.empty()) return "Wine is not installed (bash scripts/windows.sh installs it)";
  return {};
}

// A Wine prefix of its own for a test, made before the first run so that
// Wine's first-start messages never reach a screen under test, and ended
// with its background processes afterwards.
class WinePrefix {
 public:
  WinePrefix() {
    made_ = Wine("wineboot -i") == 0;
    japanese_ = MakeLocale("ja_JP");
  }
  ~WinePrefix() { Wine("wineserver -k"); }
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  bool made() const { return made_; }
  bool japanese() const { return japanese_; }
  const std::string& path() const { return dir_.path(); }
  void AddTo(RunOptions& options) const {
    options.Set("WINEPREFIX", dir_.path());
    options.Set("WINEDEBUG", "-all");
    options.Set("WINEDLLOVERRIDES", "winemenubuilder.exe=d");
  }

  // Wine reads the command line in the locale's character set, and takes
  // its ANSI code page from the locale, so a test may need the UTF-8
  // locale of a language (such as "th_TH"); they are made here from the C
  // library's locale sources rather than installed for the machine, all at
  // once, since each takes a second or two.
  bool MakeLocales(const std::vector<std::string>& languages) {
    const std::string locales = dir_.File("locales");
    std::string make = "mkdir -p '" + locales + "' && { ";
    for (const std::string& language : languages) {
      make += "localedef -i " + language + " -f UTF-8 '" + locales + "/" + language +
              ".UTF-8' >/dev/null 2>&1 & ";
    }
    make += "wait; }";
    if (std::system(make.c_str()) != 0) return false;
    bool all = true;
    for (const std::string& language : languages) {
      if (std::filesystem::exists(locales + "/" + language + ".UTF-8/LC_CTYPE")) {
        made_locales_.insert(language);
      } else {
        all = false;
      }
    }
    return all;
  }
  bool MakeLocale(const std::string& language) { return MakeLocales({language}); }
  // The locales made here, for a run under `locale`.
  void AddLocale(RunOptions& options, const std::string& locale) const {
    const std::string language = locale.substr(0, locale.find('.'));
    if (made_locales_.count(language) != 0) options.Set("LOCPATH", dir_.File("locales"));
  }

 private:
  int Wine(const std::string& command) const {
    const std::string line = "WINEPREFIX='" + dir_.path() +
                             "' WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d " + command +
                             " >/dev/null 2>&1";
    return std::system(line.c_str());
  }

  TempDir dir_;
  bool made_ = false;
  bool japanese_ = false;
  std::set<std::string> made_locales_;
};

}  // namespace e2e
