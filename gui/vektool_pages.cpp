/*
 * Fills notebook slots 0 to 2, giving the shell each page's title, setup function and switch
 * message, so that the shell can drive the pages without including their headers.
 */
#include "gui/vektool_pages.h"

#include "gui/datasel/catalogue.h"
#include "gui/datasel/datasel_page.h"
#include "gui/pages/assessment_page.h"
#include "gui/pages/regrid_page.h"
#include "gui/shell/main_window.h"
#include "vektool.h"

namespace {

// The raw-data directory of the IF choice read from the defaults file.
void derive_raw_data_directory() { setLO(lo_sel); }

}  // namespace

void register_vektool_pages() {
  // Page 0 alone passes a callback; lo_sel is read when that runs, not at registration.
  register_notebook_page(0, {"Data File Selection", vektool_setup_datasel,
                             "Switching to Data Selection tab\n", derive_raw_data_directory});
  register_notebook_page(
      1, {"Data Assessment", vektool_setup_vekedit, "Switching to Data Assessment tab\n", nullptr});
  register_notebook_page(
      2, {"Regrid Data", vektool_setup_vekmap, "Switching to Regrid Data tab\n", nullptr});
}
