/*
 * Switches number and time formatting only; other locale categories keep their setting.
 */
#include "messages/locale.h"

#include <clocale>

void use_c_locale_for_numbers() {
  setlocale(LC_NUMERIC, "C");
  setlocale(LC_TIME, "C");
}
