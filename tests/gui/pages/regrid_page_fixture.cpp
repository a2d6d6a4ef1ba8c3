/*
 * Builds, drives and closes notebook page 2 of a shell that runs inside the test process. Many
 * settings are globals: SetUp puts several in a known state, a test assigns those it needs, and
 * open_page then builds the widgets from them, so a later assignment does not by itself reach the
 * widgets. The lookups search below the page now in place. A second open_page destroys that page,
 * so widget pointers fetched earlier must not be used after it.
 */
#include "tests/gui/pages/regrid_page_fixture.h"

#include <algorithm>

#include "gui/pages/baseline_frame.h"
#include "gui/pages/file_choosers.h"
#include "gui/pages/hornmask.h"
#include "gui/pages/regrid_page.h"
#include "messages/gtk/gui_slots.h"
#include "tests/support/gui_helpers.h"
#include "vek.h"
#include "vektool.h"

void RegridPageTest::SetUp() {
  ShellTest::SetUp();
  start();
  log_mode = 0;
  // Switches that the start values leave alone (a process starts with them off).
  base = flatfield = noise_weight = 0;
  // Process-wide state: what an earlier test in the same process left here would otherwise carry
  // over into this one.
  main_scan_context = ScanContext{};
  infile.clear();
  nfiles = 0;
}

void RegridPageTest::TearDown() {
  for (GtkWidget* w :
       {hornmask_window(), windows_dialog(), list_file_chooser(), output_file_chooser()}) {
    if (w != nullptr) gtk_widget_destroy(w);
  }
  for (const char* title : {"Error!", "Done!"}) {
    for (GtkWidget* w : windows_titled(title)) gtk_widget_destroy(w);
  }
  ShellTest::TearDown();
}

void RegridPageTest::open_page() {
  GtkNotebook* notebook = GTK_NOTEBOOK(vekgui->notebook);
  // The notebook reports a page switch only when the page changes. With page 2 already current,
  // setting it again would build nothing, so the other branch rebuilds the page by hand.
  if (gtk_notebook_get_current_page(notebook) != 2) {
    gtk_notebook_set_current_page(notebook, 2);
  } else {
    // Built again in place, as loading a defaults file does.
    gtk_widget_destroy(vekgui->page[2]);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    hold_slot(&vekgui->page[2], box);
    gtk_box_pack_start(GTK_BOX(vekgui->vbox[2]), box, FALSE, FALSE, 0);
    gtk_widget_show(box);
    vektool_setup_vekmap(vekgui, box);
  }
  pump();
  ASSERT_NE(vekgui->page[2], nullptr);
}

GtkWidget* RegridPageTest::page() const { return vekgui->page[2]; }

GtkWidget* RegridPageTest::button(const std::string& text) const {
  return find_button(page(), text);
}

GtkWidget* RegridPageTest::switch_of(const std::string& row_text) const {
  // The label sits in column 0 of the optional table, its check button in column 1.
  for (GtkWidget* grid : find_widgets(page(), GTK_TYPE_GRID)) {
    for (int row = 0; row < 8; ++row) {
      GtkWidget* cell = gtk_grid_get_child_at(GTK_GRID(grid), 0, row);
      if (cell == nullptr || find_label(cell, row_text) == nullptr) continue;
      GtkWidget* control = gtk_grid_get_child_at(GTK_GRID(grid), 1, row);
      if (control != nullptr && GTK_IS_CHECK_BUTTON(control)) return control;
    }
  }
  return nullptr;
}

GtkWidget* RegridPageTest::combo_offering(const std::string& text) const {
  for (GtkWidget* combo : find_widgets(page(), GTK_TYPE_COMBO_BOX_TEXT)) {
    const std::vector<std::string> items = combo_items(combo);
    if (std::find(items.begin(), items.end(), text) != items.end()) return combo;
  }
  return nullptr;
}

GtkWidget* RegridPageTest::browse_of(int index) const {
  GtkWidget* entry = vekgui->entry[index];
  GtkWidget* grid = entry != nullptr ? gtk_widget_get_parent(entry) : nullptr;
  if (grid == nullptr || !GTK_IS_GRID(grid)) return nullptr;
  int row = -1;
  // The grid keeps an entry's row as a child property. The button is then the cell in column 2 of
  // that row.
  gtk_container_child_get(GTK_CONTAINER(grid), entry, "top-attach", &row, nullptr);
  return gtk_grid_get_child_at(GTK_GRID(grid), 2, row);
}

void RegridPageTest::enter(int index, const std::string& text) {
  GtkWidget* entry = vekgui->entry[index];
  ASSERT_NE(entry, nullptr) << "entry " << index;
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  // Setting the text does not run the check made on Enter; the "activate" signal does.
  g_signal_emit_by_name(entry, "activate");
  pump();
}

std::vector<std::string> RegridPageTest::take_error_dialogs() {
  std::vector<std::string> texts;
  pump();
  for (GtkWidget* w : windows_titled("Error!")) {
    texts.push_back(dialog_text(w));
    gtk_widget_destroy(w);
  }
  pump();
  return texts;
}

std::string dialog_text(GtkWidget* window) {
  for (GtkWidget* label : find_widgets(window, GTK_TYPE_LABEL)) {
    const std::string text = gtk_label_get_text(GTK_LABEL(label));
    // The caption of a dialog's button is a label too, so "OK" is passed over to reach the
    // message.
    if (!text.empty() && text != "OK") return text;
  }
  return "";
}

void choose(GtkWidget* combo, const std::string& text) {
  const std::vector<std::string> items = combo_items(combo);
  const auto found = std::find(items.begin(), items.end(), text);
  ASSERT_NE(found, items.end()) << "no item " << text;
  // An item's position in the list is its index in the combo box.
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), static_cast<int>(found - items.begin()));
  pump();
}
