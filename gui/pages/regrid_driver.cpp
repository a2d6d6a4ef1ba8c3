#include "gui/pages/regrid_driver.h"

#include <sys/times.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "gui/pages/entry_checks.h"
#include "gui/shell/busy_guard.h"
#include "messages/gtk/dialog.h"
#include "messages/gtk/gui_slots.h"
#include "messages/gtk/status_window.h"
#include "messages/log.h"
#include "messages/progress.h"
#include "messages/timing.h"
#include "regrid/grid_geometry.h"
#include "regrid/map_extent.h"
#include "writers/output_writers.h"
#include "regrid/regrid_data.h"
#include "regrid/regrid_dialog.h"
#include "regrid/run_checks.h"
#include "regrid/stop_signals.h"
#include "scan/scan_list.h"
#include "vek.h"
#include "vektool.h"

namespace {

std::string entry_text(int index) {
  GtkWidget* entry = vekgui->entry[index];
  if (entry == nullptr) return "";
  if (index == kListFileEntry || index == kOutputFileEntry) return entry_file_name(entry);
  return entry_kept_text(entry);
}

void log_line(const char* fmt, const std::string& value) {
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, fmt, value.c_str());
}

// A run that cannot give a result is refused with the dialog and a red log line.
void refuse_run(const std::string& message) {
  append_log_line(kRed, kWhite, kMedium, vekgui->logtext, "%s\n", message.c_str());
  error_mes("Error!", message.c_str());
}

// Steps 1 to 5 and the refusals before anything starts. True when the run may start.
bool take_parameters() {
  if (!check_cell_size(entry_text(kCellSizeEntry))) return false;
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Using Cell Size of %g for Regrid\n",
             THETA_N);

  if (!check_list_file(entry_text(kListFileEntry))) return false;
  log_line("Using input list file %s for Regrid\n", vekfile);

  if (!check_output_file(entry_text(kOutputFileEntry))) return false;
  log_line("Will write to output file %s for Regrid\n", outfile);

  bool stored = false;
  if (!check_line_name(entry_text(kLineNameEntry), &stored)) return false;
  if (stored) log_line("Will use linename %s for Regrid\n", linename);

  // A threshold that is not a number is reported and the run goes on with the last one taken,
  // which the log names.
  if (check_rms_threshold(entry_text(kRmsThresholdEntry), "Invalid Entry for rms threshold value",
                          "RMS Threshold value should be greater than 0") ==
      ThresholdCheck::kNotPositive) {
    return false;
  }
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Using rms threshold of %g for Regrid\n",
             rmsthreshold);

  // A defaults file may hold any kernel code; the run would only fail after reading every scan.
  if (kopt < 1 || kopt > 4) {
    refuse_run("Convolution kernel code " + std::to_string(kopt) +
               " is not one of 1 to 4: choose a Spatial Filtering Kernel");
    return false;
  }
  // A FITS cube is always a new file: an existing one is refused before hours of work, as is
  // what else cannot give a map (a defaults file may hold any order or window count).
  std::string refusal = output_refusal(out_type, outfile);
  if (refusal.empty()) refusal = settings_refusal(outfile);
  if (!refusal.empty()) {
    refuse_run(refusal);
    return false;
  }
  return true;
}

// Steps 7 to 12; returns when the run has ended, whatever its outcome.
void run_regrid() {
  printf("\n%s\n", vekfile.c_str());
  fflush(stdout);

  if (ReadList(vekfile) == -1) return;
  if (nfiles == 0) {
    refuse_run("Input List file " + vekfile + " lists no scans: nothing to regrid");
    return;
  }
  float xmin = 0.0f, xmax = 0.0f, ymin = 0.0f, ymax = 0.0f;
  if (GetXYLimits(&xmin, &xmax, &ymin, &ymax) == -1) return;
  if (SetFITSHEADERS(xmin, xmax, ymin, ymax) == -1) return;
  std::vector<std::string> notes;
  const std::string refusal = scans_refusal(H, &notes);
  if (!refusal.empty()) {
    refuse_run(refusal);
    return;
  }
  for (const std::string& note : notes) {
    append_log_line(kRed, kWhite, kMedium, vekgui->logtext, "%s\n", note.c_str());
  }

  update_plabel(0, "");
  update_plabel(1, "");
  update_progressbar(0, 0.0f);

  times(&StartTime);
  STime = time(nullptr);
  const int result = ReGridData(outfile);
  times(&EndTime);
  ETime = time(nullptr);

  const float cpu = cputime();
  const float real = realtime();
  append_log(kBlack, kWhite, kMedium, vekgui->logtext,
             "Regridding consumed %g CPU seconds (%g CPU minutes) \n", cpu, cpu / 60.0f);
  append_log(kBlack, kWhite, kMedium, vekgui->logtext,
             "Regridding consumed %g real seconds (%g real minutes) \n", real, real / 60.0f);

  if (const int sig = RunStopSignals::caught(); sig != 0) {
    // The program ends by the signal once the page is restored: no dialog waits for a click.
    if (result == kRegridDone) {
      append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Regridding done\n");
      append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s: vektool ends\n",
                 signal_name(sig).c_str());
    } else {
      append_log(kRed, kWhite, kMedium, vekgui->logtext,
                 "\n Regridding stopped by %s: vektool ends\n", signal_name(sig).c_str());
    }
  } else if (result == kRegridStopped) {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "User aborted Regridding\n");
  } else if (result == kRegridDone) {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Regridding done");
    error_mes("Done!", "Regridding done");
  } else {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Error in Regridding\n");
  }
}

// A widget that may be destroyed while the run processes events: null from then on.
class WidgetWatch {
 public:
  explicit WidgetWatch(GtkWidget* widget) : widget_(widget) {
    handler_ = g_signal_connect(widget, "destroy", G_CALLBACK(forget), &widget_);
  }
  ~WidgetWatch() {
    if (widget_ != nullptr) g_signal_handler_disconnect(widget_, handler_);
  }
  WidgetWatch(const WidgetWatch&) = delete;
  WidgetWatch& operator=(const WidgetWatch&) = delete;
  GtkWidget* get() const { return widget_; }

 private:
  static void forget(GtkWidget*, gpointer slot) { *static_cast<GtkWidget**>(slot) = nullptr; }
  GtkWidget* widget_;
  gulong handler_ = 0;
};

// The window manager's close of the abort dialog is the same request as its button; the
// dialog stays until the driver's clean-up.
gboolean abort_from_window_manager(GtkWidget*, GdkEvent*, gpointer button) {
  if (button != nullptr) abort_regrid(GTK_WIDGET(button), nullptr);
  return TRUE;
}

}  // namespace

void vektool_regrid(GtkWidget* widget, gpointer) {
  if (!take_parameters()) return;

  // The page's widgets stay while the run processes events: the notebook and the menus are
  // insensitive, and a close of the main window waits for the run.
  BusyGuard guard({widget});
  WidgetWatch button(widget);
  gtk_widget_set_sensitive(widget, FALSE);
  regrid_abort_dialog();
  WidgetWatch rows(start_progressbar(2));

  set_regrid_dialog(error_mes);
  set_regrid_writer_factory(make_output_writer);
  int ended_by = 0;
  {
    // A closed terminal or a scheduler's signal stops the run as "Abort Regrid" does, so that
    // the output is dropped (an appended CLASS file put back) before the program ends by it.
    const RunStopSignals signals;
    run_regrid();
    ended_by = RunStopSignals::caught();
  }

  if (button.get() != nullptr) gtk_widget_set_sensitive(button.get(), TRUE);
  if (rows.get() != nullptr) gtk_widget_destroy(rows.get());
  if (vekgui->abortdialog != nullptr) gtk_widget_destroy(vekgui->abortdialog);
  stop_regrid = 0;
  if (ended_by != 0) end_by_signal(ended_by);
}

void regrid_abort_dialog() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_widget_set_name(window, "aux window");
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_container_set_border_width(GTK_CONTAINER(window), 10);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
  gtk_window_set_title(GTK_WINDOW(window), "Abort Regrid");

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_box_set_homogeneous(GTK_BOX(box), TRUE);
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkWidget* button = gtk_button_new_with_label("Abort Regrid");
  gtk_box_pack_start(GTK_BOX(box), button, TRUE, TRUE, 2);
  g_signal_connect(button, "clicked", G_CALLBACK(abort_regrid), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(abort_from_window_manager), button);

  gtk_widget_show(button);
  gtk_widget_show(box);
  gtk_widget_show(window);
  hold_slot(&vekgui->abortdialog, window);
}

void abort_regrid(GtkWidget* widget, gpointer) {
  stop_regrid = 1;
  gtk_widget_set_sensitive(widget, FALSE);
}
