// The setting actions behind the controls of the parameter pages: reference weighting, output
// type, convolution kernel, noise weighting method, the four yes/no switches and the IF number.
// Each writes its process-wide setting the moment its control changes and logs the new value.
// Also the small widget helpers the parameter pages share (fixed combos, equal tables).
#ifndef VEK_GUI_PAGES_REGRID_SETTINGS_H
#define VEK_GUI_PAGES_REGRID_SETTINGS_H

#include <gtk/gtk.h>

#include <initializer_list>
#include <string>

// A combo box of fixed texts that cannot be edited, width pixels wide (-1: natural width).
GtkWidget* fixed_combo(std::initializer_list<const char*> texts, int width);
// The text a combo box of fixed texts shows; "" when nothing is chosen.
std::string combo_text(GtkComboBox* widget);
// A grid of equal (homogeneous) cells, 2 pixels between rows and 5 between columns, that widens
// with its container: the layout of the parameter tables on the pages.
GtkWidget* equal_table();

// Reference weighting. "changed" of a weighting combo: "Equal" gives weightCB(0), "Biased"
// weightCB(1), any other text nothing.
void weight_combo_change(GtkComboBox* widget, gpointer data);
// 0: weight_mode 0, WTmode "equal", logged; 1: weight_mode 1, WTmode "biased", logged; other
// values: weight_mode only.
void weightCB(int Clientdata);
void setWeightMode(int type);
int getWeightMode();
// "Equal" for weight_mode 0, "Biased" for 1, else "" (the combo then shows no weighting).
std::string get_weight_string();

// Output type. "toggled" of an output-type button (data 1 FITS, 2 CLASS): outtypeCB when the
// button is now on.
void outtypeToggleCB(GtkToggleButton* widget, gpointer data);
// out_type := Clientdata, logged as "FITS" or "CLASS".
void outtypeCB(int Clientdata);
void setouttype(int num);
int getouttype();

// Convolution kernel. "changed" of the kernel combo: kopt := setkopt(text), logged.
void kopt_change(GtkComboBox* widget, gpointer data);
// 1 "jinc*gaussian", 2 "sinc*gaussian", 3 "sinc", 4 "gaussian" (whole text, case-sensitive),
// -1 for any other text.
int setkopt(const std::string& txt);
// The name of kernel code num 1 to 4; "" for other codes (the combo then shows no kernel, and
// its handler gives kopt -1, which the regrid driver refuses).
std::string getkopt(int num);

// Noise weighting method. "toggled" of "RMS" (data 0) and "TSYS" (data 1): noiseweightCB when
// the button is now on.
void noiseweightToggleCB(GtkToggleButton* widget, gpointer data);
// 0: RMS (rmsweight 1, tsysweight 0); 1: TSYS (tsysweight 1, rmsweight 0); logged, and the
// baseline frame's sensitivity follows. Other values do nothing.
void noiseweightCB(int Clientdata);

// The yes/no switches: the check button's state sets the setting (1 on, 0 off), its own label
// ("Yes"/"No"), the log line and the sensitivity of the baseline and noise-method frames.
void flatfieldbtnToggleCB(GtkToggleButton* widget, gpointer data);
void remove_baseline_btnToggleCB(GtkToggleButton* widget, gpointer data);
void noise_weighting_btnToggleCB(GtkToggleButton* widget, gpointer data);
void include_margin_btnToggleCB(GtkToggleButton* widget, gpointer data);

// The baseline frame is sensitive exactly when baselines are removed or noise weighting is on
// with the RMS method; the noise-method frame exactly when noise weighting is on.
bool baseline_frame_wanted();
bool noise_frame_wanted();

// IF number (no control is connected; nothing reads IF). ifToggleCB: ifCB(data) when the button
// is on; ifCB: IF := Clientdata - 1, logged.
void ifToggleCB(GtkToggleButton* widget, gpointer data);
void ifCB(int Clientdata);
void setIFnum(int num);
int getIFnum();

#endif  // VEK_GUI_PAGES_REGRID_SETTINGS_H
