// The C.UTF-8 locale, made once. Case mapping and transliteration use it so
// that they do not change with the user's locale. Both follow its character
// classes alone, so only those are loaded: the other categories cost a
// tenth of a small run's start-up.
#pragma once

#include <locale.h>

namespace encoding {

// (locale_t)0 when the system has no such locale.
locale_t UnicodeLocale();

// Makes the Unicode locale the thread's locale while it lives.
class UnicodeLocaleScope {
 public:
  UnicodeLocaleScope();
  ~UnicodeLocaleScope();
  UnicodeLocaleScope(const UnicodeLocaleScope&) = delete;
  UnicodeLocaleScope& operator=(const UnicodeLocaleScope&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace encoding
