// The dialog seam of the regridding engine.
#include "regrid/regrid_dialog.h"

namespace {
RegridDialogFunction g_dialog = nullptr;
}  // namespace

RegridDialogFunction set_regrid_dialog(RegridDialogFunction dialog) {
  RegridDialogFunction previous = g_dialog;
  g_dialog = dialog;
  return previous;
}

void regrid_dialog(const char* dtype, const char* text) {
  if (g_dialog != nullptr) g_dialog(dtype, text);
}
