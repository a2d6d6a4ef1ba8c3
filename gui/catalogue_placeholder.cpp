// Placeholder: only the raw-data directory of the IF choice (no catalogue table, no log line).
#include "gui/catalogue_placeholder.h"

#include "vektool.h"

void setLO(int mode) {
  lo_sel = static_cast<short>(mode);
  switch (mode) {
    case 0:
    case 1:
      pathname = rawbasepath + "/jux";
      break;
    case 2:
      pathname = rawbasepath + "/zub";
      break;
    default:
      pathname = rawbasepath;
      break;
  }
}
