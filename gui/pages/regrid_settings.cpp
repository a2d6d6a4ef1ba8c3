/*
 * Turns what the user picks in the regrid controls into global settings and reports the choices in
 * the log window. Signal handlers read the widget and either store a switch directly or pass a
 * plain code to a function that stores it, so those functions also work without a widget. The
 * baseline and noise frames are made sensitive or insensitive from base, noise_weight and
 * rmsweight, so a handler stores its setting before it asks whether a frame is wanted.
 */
#include "gui/pages/regrid_settings.h"

#include "messages/log.h"
#include "vek.h"
#include "vektool.h"

namespace {

// The position is the kernel code minus one, so "sinc" at index 2 is code 3. The order fixes the
// codes, and the texts must equal those of the page's combo, because setkopt matches on them.
const char* const kKernelNames[4] = {"jinc*gaussian", "sinc*gaussian", "sinc", "gaussian"};

void log_label(const char* text) {
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "%s", text);
}
void log_value(const char* text) { append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s", text); }

// A null frame is skipped, so the handlers can store their settings while no such frame is held.
void set_frame_sensitive(GtkWidget* frame, bool sensitive) {
  if (frame != nullptr) gtk_widget_set_sensitive(frame, sensitive);
}

// A yes/no switch: 1 when its button is on; the button's own label follows.
short switch_state(GtkToggleButton* widget) {
  // GTK has already changed the state when "toggled" is emitted, so this reads the new one.
  const bool on = gtk_toggle_button_get_active(widget);
  gtk_button_set_label(GTK_BUTTON(widget), on ? "Yes" : "No");
  return on ? 1 : 0;
}

}  // namespace

GtkWidget* fixed_combo(std::initializer_list<const char*> texts, int width) {
  GtkWidget* combo = gtk_combo_box_text_new();
  for (const char* text : texts) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), text);
  gtk_widget_set_size_request(combo, width, -1);
  gtk_widget_set_halign(combo, GTK_ALIGN_START);
  // No padding around the text beyond the button's: the combo stands as high as an entry.
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(combo));
  for (GList* c = cells; c != nullptr; c = c->next) g_object_set(c->data, "ypad", 0, nullptr);
  // The caller owns the list but not the renderers in it, so only the list is freed.
  g_list_free(cells);
  return combo;
}

// GTK returns a newly allocated string, or null when no item is active; the copy lets it be freed
// here, and null becomes an empty string.
std::string combo_text(GtkComboBox* widget) {
  gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(widget));
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

GtkWidget* equal_table() {
  GtkWidget* table = gtk_grid_new();
  gtk_grid_set_row_homogeneous(GTK_GRID(table), TRUE);
  gtk_grid_set_column_homogeneous(GTK_GRID(table), TRUE);
  gtk_grid_set_row_spacing(GTK_GRID(table), 2);
  gtk_grid_set_column_spacing(GTK_GRID(table), 5);
  gtk_widget_set_hexpand(table, TRUE);
  return table;
}

// A text that is neither choice leaves the weight mode as it was, which covers a combo with
// nothing selected.
void weight_combo_change(GtkComboBox* widget, gpointer) {
  const std::string text = combo_text(widget);
  if (text == "Equal") {
    weightCB(0);
  } else if (text == "Biased") {
    weightCB(1);
  }
}

// The choice is kept in two forms, the number weight_mode and the word WTmode, which must agree:
// code 1 goes with "biased".
void weightCB(int Clientdata) {
  setWeightMode(Clientdata);
  if (Clientdata == 0) {
    WTmode = "equal";
    log_label("Weight mode changed to ");
    log_value("Equal\n");
  } else if (Clientdata == 1) {
    WTmode = "biased";
    log_label("Weight mode changed to ");
    log_value("Biased\n");
  }
}

void setWeightMode(int type) { weight_mode = type; }
int getWeightMode() { return weight_mode; }

std::string get_weight_string() {
  if (weight_mode == 0) return "Equal";
  if (weight_mode == 1) return "Biased";
  return "";
}

// Switching a radio pair emits "toggled" twice, once for the button going off. Only the one now on
// passes, so a change from FITS to CLASS is stored and logged once, with code 2.
void outtypeToggleCB(GtkToggleButton* widget, gpointer data) {
  if (gtk_toggle_button_get_active(widget)) outtypeCB(GPOINTER_TO_INT(data));
}

void outtypeCB(int Clientdata) {
  setouttype(Clientdata);
  log_label("Output format set to ");
  if (Clientdata == 1) log_value("FITS\n");
  if (Clientdata == 2) log_value("CLASS\n");
}

void setouttype(int num) { out_type = num; }
int getouttype() { return out_type; }

void kopt_change(GtkComboBox* widget, gpointer) {
  const std::string text = combo_text(widget);
  log_label("Convolution Kernel set to ");
  // A text outside the four names stores -1, which vektool_regrid refuses before it reads any
  // scan. A stored code of 9 ends this way too: it selects no item, and the page then runs this
  // handler on the empty combo.
  kopt = setkopt(text);
  append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s\n", text.c_str());
}

int setkopt(const std::string& txt) {
  for (int code = 1; code <= 4; ++code) {
    if (txt == kKernelNames[code - 1]) return code;
  }
  return -1;
}

// Inverse of setkopt for codes 1 to 4; the range test comes first because the code is used as an
// array index.
std::string getkopt(int num) { return num >= 1 && num <= 4 ? kKernelNames[num - 1] : ""; }

void noiseweightToggleCB(GtkToggleButton* widget, gpointer data) {
  if (gtk_toggle_button_get_active(widget)) noiseweightCB(GPOINTER_TO_INT(data));
}

// The two method flags exclude each other, so both are written on every change.
void noiseweightCB(int Clientdata) {
  if (Clientdata == 0) {
    rmsweight = 1;
    tsysweight = 0;
    set_frame_sensitive(vekgui->basewin, true);
    log_label("Noise weight by RMS\n");
  } else if (Clientdata == 1) {
    tsysweight = 1;
    rmsweight = 0;
    // With base at 1 the frame still serves the baseline removal, so choosing Tsys leaves it
    // usable.
    if (base == 0) set_frame_sensitive(vekgui->basewin, false);
    log_label("Noise weight by Tsys\n");
  }
}

// Baseline removal alone is enough; otherwise noise weighting must be on with the RMS method. With
// base 0 and noise_weight 1, rmsweight 1 gives true and rmsweight 0 gives false.
bool baseline_frame_wanted() { return base == 1 || (noise_weight == 1 && rmsweight == 1); }
bool noise_frame_wanted() { return noise_weight == 1; }

void flatfieldbtnToggleCB(GtkToggleButton* widget, gpointer) {
  flatfield = switch_state(widget);
  log_label("Flat fielding turned");
  log_value(flatfield == 1 ? " ON\n" : " OFF\n");
}

void remove_baseline_btnToggleCB(GtkToggleButton* widget, gpointer) {
  base = switch_state(widget);
  log_label(base == 1 ? "Baselines will be removed \n" : "Baselines will not be removed \n");
  set_frame_sensitive(vekgui->basewin, baseline_frame_wanted());
}

void noise_weighting_btnToggleCB(GtkToggleButton* widget, gpointer) {
  noise_weight = switch_state(widget);
  log_label(noise_weight == 1 ? "Data will be weighted by its noise before regridding \n"
                              : "No noise weighting \n");
  set_frame_sensitive(vekgui->noisewin, noise_frame_wanted());
  // On: the baseline frame is made sensitive for the RMS method and otherwise left as it is.
  if (noise_weight == 0 || rmsweight == 1) {
    // With noise weighting off the answer comes down to base alone; with it on, this point is
    // reached only for RMS and the answer is true.
    set_frame_sensitive(vekgui->basewin, baseline_frame_wanted());
  }
}

void include_margin_btnToggleCB(GtkToggleButton* widget, gpointer) {
  include_margin = switch_state(widget);
  log_label(include_margin == 1 ? "Ramp Margins will be included. \n"
                                : "Ramp Margins will NOT be included. \n");
}

void ifToggleCB(GtkToggleButton* widget, gpointer data) {
  if (gtk_toggle_button_get_active(widget)) ifCB(GPOINTER_TO_INT(data));
}

void ifCB(int Clientdata) {
  setIFnum(Clientdata);
  log_label("Will regrid IF Number ");
  // The number is read back through getIFnum, so the log shows what was stored.
  append_log(kRed, kWhite, kMedium, vekgui->logtext, "%d\n", getIFnum());
}

// Callers count from 1 and IF from 0: number 1 is stored as 0, and getIFnum adds the 1 back.
void setIFnum(int num) { IF = static_cast<short>(num - 1); }
int getIFnum() { return IF + 1; }
