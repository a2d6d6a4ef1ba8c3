#include "gui/pages/regrid_page.h"

#include <cstdio>
#include <string>

#include "gui/pages/baseline_frame.h"
#include "gui/pages/entry_checks.h"
#include "gui/pages/file_choosers.h"
#include "gui/pages/hornmask.h"
#include "gui/pages/regrid_driver.h"
#include "gui/pages/regrid_settings.h"
#include "messages/gtk/gui_slots.h"
#include "messages/text.h"
#include "vek.h"

namespace {

// Column 0 of a row: the label, inside an event box when it carries a tooltip.
void row_label(GtkWidget* table, int row, const char* text, const char* tooltip) {
  GtkWidget* label = gtk_label_new(text);
  GtkWidget* cell = label;
  if (tooltip != nullptr) {
    cell = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(cell), label);
    gtk_widget_set_tooltip_text(cell, tooltip);
  }
  gtk_grid_attach(GTK_GRID(table), cell, 0, row, 1, 1);
}

// A parameter entry in column 1.
void attach_entry(vek_gui* vekg, GtkWidget* table, int row, EntryIndex index,
                  const std::string& text) {
  gtk_grid_attach(GTK_GRID(table), parameter_entry(vekg, index, text), 1, row, 1, 1);
}

// Shows text in a combo whose handler is connected; the handler runs with the text shown even
// when that does not change the combo (a text outside its list shows nothing).
void show_in_combo(GtkWidget* combo, const std::string& text,
                   std::initializer_list<const char*> texts,
                   void (*handler)(GtkComboBox*, gpointer)) {
  int index = 0;
  for (const char* t : texts) {
    if (text == t) {
      if (gtk_combo_box_get_active(GTK_COMBO_BOX(combo)) == index) break;
      gtk_combo_box_set_active(GTK_COMBO_BOX(combo), index);
      return;
    }
    ++index;
  }
  handler(GTK_COMBO_BOX(combo), nullptr);
}

// A yes/no switch of the optional table. With connect_first the handler runs once at the build
// when the setting is on (its log line and sensitivity effect); otherwise the build is silent.
void yes_no_row(GtkWidget* table, int row, const char* text, const char* tooltip, short setting,
                void (*handler)(GtkToggleButton*, gpointer), bool connect_first) {
  row_label(table, row, text, tooltip);
  GtkWidget* button = gtk_check_button_new_with_label(setting == 1 ? "Yes" : "No");
  if (connect_first) g_signal_connect(button, "toggled", G_CALLBACK(handler), nullptr);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), setting == 1);
  if (!connect_first) g_signal_connect(button, "toggled", G_CALLBACK(handler), nullptr);
  gtk_grid_attach(GTK_GRID(table), button, 1, row, 1, 1);
}

// One button of a radio pair: its label, its handler's data, whether its setting chooses it.
struct RadioChoice {
  const char* label;
  int data;
  bool on;
};

// Two radio buttons of one group in box, the second at the box's end when second_at_end. The
// handler is connected before the states are set: the first button starts on as the group's
// first, so only the second set on runs the handler at the build.
void radio_pair(GtkWidget* box, RadioChoice first, RadioChoice second, bool second_at_end,
                void (*handler)(GtkToggleButton*, gpointer)) {
  GtkWidget* one = gtk_radio_button_new_with_label(nullptr, first.label);
  GtkWidget* two = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(one), second.label);
  g_signal_connect(one, "toggled", G_CALLBACK(handler), GINT_TO_POINTER(first.data));
  g_signal_connect(two, "toggled", G_CALLBACK(handler), GINT_TO_POINTER(second.data));
  gtk_box_pack_start(GTK_BOX(box), one, FALSE, FALSE, 0);
  if (second_at_end) {
    gtk_box_pack_end(GTK_BOX(box), two, FALSE, FALSE, 0);
  } else {
    gtk_box_pack_start(GTK_BOX(box), two, FALSE, FALSE, 0);
  }
  if (first.on) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(one), TRUE);
  if (second.on) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(two), TRUE);
}

GtkWidget* build_required(vek_gui* vekg) {
  GtkWidget* frame = gtk_frame_new("Required Parameters");
  GtkWidget* table = equal_table();
  gtk_container_add(GTK_CONTAINER(frame), table);

  row_label(table, 0, "Input list file", "Input file containing list of raw vek files");
  attach_entry(vekg, table, 0, kListFileEntry, vekfile);
  GtkWidget* browse_in = gtk_button_new_with_label("Browse");
  g_signal_connect(browse_in, "clicked", G_CALLBACK(filesel_inp), nullptr);
  gtk_grid_attach(GTK_GRID(table), browse_in, 2, 0, 1, 1);

  row_label(table, 1, "Output File", "Output FITS or CLASS filename");
  attach_entry(vekg, table, 1, kOutputFileEntry, outfile);
  GtkWidget* browse_out = gtk_button_new_with_label("Browse");
  g_signal_connect(browse_out, "clicked", G_CALLBACK(filesel_out), nullptr);
  gtk_grid_attach(GTK_GRID(table), browse_out, 2, 1, 1, 1);

  row_label(table, 2, "Output File Type", "Format of output file");
  GtkWidget* types = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  radio_pair(types, {"FITS", 1, out_type == 1}, {"CLASS", 2, out_type == 2}, true, outtypeToggleCB);
  gtk_grid_attach(GTK_GRID(table), types, 1, 2, 1, 1);

  row_label(table, 3, "Output Cell Size", "Output step size in arcseconds");
  attach_entry(vekg, table, 3, kCellSizeEntry,
               THETA_N == 0.0f ? std::string() : float_text(THETA_N));
  gtk_grid_attach(GTK_GRID(table), gtk_label_new("in arcseconds"), 2, 3, 1, 1);

  row_label(table, 4, "Reference Weighting Scheme", nullptr);
  GtkWidget* weighting = fixed_combo({"Equal", "Biased"}, 80);
  g_signal_connect(weighting, "changed", G_CALLBACK(weight_combo_change), nullptr);
  show_in_combo(weighting, get_weight_string(), {"Equal", "Biased"}, weight_combo_change);
  gtk_grid_attach(GTK_GRID(table), weighting, 1, 4, 1, 1);

  row_label(table, 5, "Spatial Filtering Kernel",
            "Spatial Convolution Function for regridding - jinc*gaussian is default");
  GtkWidget* kernel = fixed_combo({"jinc*gaussian", "sinc*gaussian", "sinc", "gaussian"}, 125);
  g_signal_connect(kernel, "changed", G_CALLBACK(kopt_change), nullptr);
  show_in_combo(kernel, getkopt(kopt), {"jinc*gaussian", "sinc*gaussian", "sinc", "gaussian"},
                kopt_change);
  gtk_grid_attach(GTK_GRID(table), kernel, 1, 5, 1, 1);
  return frame;
}

GtkWidget* build_optional(vek_gui* vekg) {
  GtkWidget* frame = gtk_frame_new("Optional Parameters");
  GtkWidget* table = equal_table();
  gtk_container_add(GTK_CONTAINER(frame), table);

  row_label(table, 0, "Linename", "Linename string to be added to Class or Fits output file");
  attach_entry(vekg, table, 0, kLineNameEntry, linename);

  row_label(table, 1, "RMS Threshold",
            "Spectra with RMS above this value will not be included in regridding");
  attach_entry(vekg, table, 1, kRmsThresholdEntry, float_text(rmsthreshold));

  GtkWidget* mask_button = gtk_button_new_with_label("Set Horn Mask");
  gtk_widget_set_tooltip_text(mask_button,
                              "Pops up window to select horns to be used for regridding");
  g_signal_connect(mask_button, "clicked", G_CALLBACK(hornmask_win), nullptr);
  gtk_grid_attach(GTK_GRID(table), mask_button, 0, 2, 1, 1);
  gtk_grid_attach(GTK_GRID(table), make_hornmask_label(), 1, 2, 1, 1);

  yes_no_row(table, 3, "Flat Field",
             "Apply relative beam efficiency for array horns before regridding", flatfield,
             flatfieldbtnToggleCB, false);
  yes_no_row(table, 4, "Remove Baselines", "Remove Baselines prior to regridding?", base,
             remove_baseline_btnToggleCB, true);
  yes_no_row(table, 5, "Noise Weighting",
             "Should noise weighting be considered in addition to spatial weights?", noise_weight,
             noise_weighting_btnToggleCB, true);
  yes_no_row(table, 6, "Include Ramps ?",
             "Should the ramp margins on either side of the real map be included in making map?",
             include_margin, include_margin_btnToggleCB, true);
  return frame;
}

}  // namespace

GtkWidget* setup_noise() {
  GtkWidget* frame = gtk_frame_new("Noise Weighting Method");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_container_add(GTK_CONTAINER(frame), box);
  radio_pair(box, {"RMS", 0, rmsweight == 1}, {"TSYS", 1, tsysweight == 1}, false,
             noiseweightToggleCB);
  return frame;
}

void vektool_setup_vekmap(vek_gui* vekg, GtkWidget* vbox) {
  notebookmode = 2;
  // A settings file may hold a choice outside a pair of radio buttons: neither noise weighting
  // method, or an output type other than FITS (1) and CLASS (2). The pair then shows its first
  // button, and the run must do what the page shows: weight by RMS rather than by nothing,
  // write a cube rather than a CLASS file of no observation.
  if (rmsweight != 1 && tsysweight != 1) rmsweight = 1;
  if (out_type != 1 && out_type != 2) out_type = 1;

  GtkWidget* top = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  GtkWidget* middle = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  for (GtkWidget* box : {top, middle, bottom})
    gtk_box_pack_start(GTK_BOX(vbox), box, TRUE, TRUE, 0);

  gtk_box_pack_start(GTK_BOX(top), build_required(vekg), TRUE, TRUE, 0);

  GtkWidget* right = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  GtkWidget* basewin = setup_baseline(1);
  hold_slot(&vekg->basewin, basewin);
  gtk_box_pack_start(GTK_BOX(right), basewin, FALSE, FALSE, 0);
  settext_baselines();
  if (base == 0) gtk_widget_set_sensitive(basewin, FALSE);

  GtkWidget* noisewin = setup_noise();
  hold_slot(&vekg->noisewin, noisewin);
  gtk_box_pack_end(GTK_BOX(right), noisewin, FALSE, FALSE, 0);
  if (noise_weight == 0) gtk_widget_set_sensitive(noisewin, FALSE);

  gtk_box_pack_start(GTK_BOX(middle), build_optional(vekg), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(middle), right, FALSE, FALSE, 0);

  stop_regrid = 0;
  GtkWidget* compute = gtk_button_new_with_label("Compute VEKMAP");
  gtk_widget_set_tooltip_text(compute, "Compute the Regridded output map");
  g_signal_connect(compute, "clicked", G_CALLBACK(vektool_regrid), nullptr);
  gtk_box_pack_start(GTK_BOX(bottom), compute, TRUE, TRUE, 0);

  gtk_widget_show_all(vbox);
}
