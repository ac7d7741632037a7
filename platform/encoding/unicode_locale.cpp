/*
 * Makes the first available of three UTF-8 locales on first use; a scope swaps it in for the
 * thread and puts the former one back.
 */
#include "platform/encoding/unicode_locale.h"

#include <initializer_list>

namespace encoding {

locale_t UnicodeLocale() {
  static const locale_t locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      locale_t made = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
      if (made != static_cast<locale_t>(0)) return made;
    }
    return static_cast<locale_t>(0);
  }();
  return locale;
}

UnicodeLocaleScope::UnicodeLocaleScope() {
  locale_t locale = UnicodeLocale();
  if (locale != static_cast<locale_t>(0)) previous_ = uselocale(locale);
}

UnicodeLocaleScope::~UnicodeLocaleScope() {
  // Still zero if no locale could be made: nothing was swapped, so nothing is restored.
  if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
}

}  // namespace encoding
