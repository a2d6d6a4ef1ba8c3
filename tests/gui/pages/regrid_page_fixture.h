// The shell started in-process with the "Regrid Data" page on view, and helpers that drive the
// page's widgets and read the dialogs it opens.
#ifndef VEK_TESTS_GUI_PAGES_REGRID_PAGE_FIXTURE_H
#define VEK_TESTS_GUI_PAGES_REGRID_PAGE_FIXTURE_H

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "tests/gui/shell/shell_fixture.h"

class RegridPageTest : public ShellTest {
 protected:
  // Starts the shell (start-up settings, log terse unless a test sets it) with page 0 on view.
  void SetUp() override;
  // Closes every window the page's actions opened, then the shell.
  void TearDown() override;

  // Builds the regrid page from the current settings (page 0 first when it is on view).
  void open_page();
  GtkWidget* page() const;

  // The first widget below the page of type whose label is text (buttons, check buttons).
  GtkWidget* button(const std::string& text) const;
  // The check button of the optional row whose label is row_text.
  GtkWidget* switch_of(const std::string& row_text) const;
  // The combo box that offers text among its items.
  GtkWidget* combo_offering(const std::string& text) const;

  // The "Browse" button beside parameter entry index.
  GtkWidget* browse_of(int index) const;

  // Puts text into parameter entry index and presses Enter in it.
  void enter(int index, const std::string& text);

  // The texts of the open "Error!" dialogs, oldest first; closes them.
  std::vector<std::string> take_error_dialogs();
};

// Text of the first label below window (the message of a message dialog).
std::string dialog_text(GtkWidget* window);
// Chooses the item text of a combo box of fixed texts.
void choose(GtkWidget* combo, const std::string& text);

#endif  // VEK_TESTS_GUI_PAGES_REGRID_PAGE_FIXTURE_H
