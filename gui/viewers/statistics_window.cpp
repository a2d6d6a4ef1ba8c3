#include "gui/viewers/statistics_window.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "gui/viewers/noise_plot.h"
#include "gui/viewers/viewer_window.h"
#include "messages/gtk/gui_slots.h"
#include "messages/gtk/log_window.h"
#include "messages/log.h"
#include "vek.h"
#include "vektool.h"

namespace {

constexpr int kPixelColumns = 16;  // the table shows pixels 1 to 16 whatever the horn count

GtkWidget* statw = nullptr;  // the statistics window, at most one
GtkWidget* filew = nullptr;  // the PostScript chooser, at most one

// The listed files of a range: those in the list that can hold statistics.
struct Range {
  int first;
  int end;  // one past the last
};
Range listed_range(int jfile, int NFILES) {
  const int first = std::max(0, jfile);
  const int end = std::min({jfile + NFILES, static_cast<int>(infile.size()), kMaxStatFiles});
  return {first, std::max(first, end)};
}

// A mean or deviation printed with two decimals in a field of width characters; a value that is
// not a measurement (1.0e35: no noise value, or one for a deviation) as "--" in the same width,
// so that the columns after it stay in place.
std::string stat_cell(float value, int width) {
  char text[64];
  if (stat_defined(value)) {
    snprintf(text, sizeof text, "%*.2f", width, value);
  } else {
    snprintf(text, sizeof text, "%*s", width, "--");
  }
  return text;
}

// Writes the table into a text widget (and so into the log file).
class StatsTable {
 public:
  explicit StatsTable(GtkWidget* view) : view_(view) {}
  void put(short colour, const std::string& text, short font = kMedium) {
    append_log(colour, kWhite, font, view_, "%s", text.c_str());
  }
  // count blanks; none when count is 0 or below.
  void blanks(int count) {
    if (count > 0) put(kBlack, std::string(count, ' '));
  }
  // A row of the 16 pixel values of an array, " %5.2f" each.
  void values(const float* row) {
    std::string text;
    for (int p = 0; p < kPixelColumns; ++p) text += " " + stat_cell(row[p], 5);
    put(kBlack, text);
  }

 private:
  GtkWidget* view_;
};

void write_table(GtkWidget* view, const Range& range) {
  StatsTable t(view);
  const int n = H.nhorns;
  const int n0 = range.end > range.first ? static_cast<int>(infile[range.first].size()) : 0;
  const int nl = range.end > range.first ? static_cast<int>(infile[range.end - 1].size()) : n0;
  const std::string rule(std::max(0, 5 * n + 4), '_');

  t.blanks(n0 + 4 * n - 7);
  t.put(kRed, " P I X E L S \n", kBold);
  t.put(kBlack, "\n");
  t.blanks(n0 + 6);
  std::string numbers;
  for (int p = 1; p <= kPixelColumns; ++p) {
    char cell[16];
    snprintf(cell, sizeof cell, " %5d ", p);
    numbers += cell;
  }
  t.put(kBlue, numbers);
  t.put(kRed, "    File Average ");
  t.put(kBlack, "\n ");
  t.blanks(n0 + 8);
  t.put(kBlack, rule);
  t.put(kBlack, "\n\n");

  for (int f = range.first; f < range.end; ++f) {
    t.put(kBlue, infile[f]);
    t.blanks(3);
    t.values(rmsstat.ave[f]);
    t.put(kRed, "      " + stat_cell(rmsstat.file_ave[f], 4));
    t.put(kBlack, "\n");
    t.put(kBlue, "+/-");
    t.blanks(static_cast<int>(infile[f].size()) + 2);
    t.values(rmsstat.sd[f]);
    t.put(kRed, "      " + stat_cell(rmsstat.file_sd[f], 4) + "\n");
  }

  t.blanks(nl + 8);
  t.put(kBlack, rule);
  t.put(kBlack, "\n\n");
  t.put(kRed, "Pixel Avg");
  t.blanks(nl - 6);
  t.values(rmsstat.horn_ave);
  t.put(kBlack, "\n");
  t.put(kBlue, "+/-");
  t.blanks(nl + 2);
  t.values(rmsstat.horn_sd);
  t.put(kBlack, "\n");
  t.blanks(nl + 8);
  t.put(kBlack, rule);
  t.put(kBlack, "\n");
  t.put(kBlack, "\n");
  t.blanks(3 * n + nl - 7);
  t.put(kRed, "Global Average: " + stat_cell(rmsstat.AVE, 4) + " +/- " + stat_cell(rmsstat.SD, 4) +
                  " K\n\n");
}

void on_chooser_response(GtkDialog* dialog, gint response, gpointer) {
  if (response == GTK_RESPONSE_ACCEPT) {
    psfile_ok_save_log(GTK_WIDGET(dialog), GTK_WIDGET(dialog));
  } else {
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }
}

}  // namespace

GtkWidget* PrintGtkSTATS(int jfile, int NFILES) {
  if (statw != nullptr) gtk_widget_destroy(statw);
  statplot.fileno = jfile;
  statplot.NFILES = NFILES;
  statplot.mode = 0;
  const Range range = listed_range(jfile, NFILES);

  const std::string first = range.end > range.first ? infile[range.first] : "";
  ViewerWindow v = make_viewer_window("Statistics for file " + first, GTK_WRAP_NONE);
  GtkWidget* window = v.window;
  hold_slot(&statw, window);
  // A row of 16 pixel columns is about 1,550 pixels wide, more than most screens: a horizontal
  // scroll bar shows whenever the window is narrower than the table's lines. Both bars are
  // solid ones, seen without moving the pointer over the table first.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(v.scrolled), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_ALWAYS);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(v.scrolled), FALSE);
  gtk_widget_set_size_request(v.scrolled, 900, 300);
  // The table is laid out in blanks, so its fonts are of fixed width: the log call's font
  // codes find these tags already in the buffer and use them.
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(v.text));
  for (short font : {kMedium, kBold}) {
    gtk_text_buffer_create_tag(buffer, font_tag_name(font), "family", "Monospace", "size-points",
                               12.0, "weight",
                               font == kBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL, nullptr);
  }
  write_table(v.text, range);
  // The log call leaves the view at the end; the table is read from its start.
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(buffer, &start);
  gtk_text_buffer_place_cursor(buffer, &start);
  gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(v.text), gtk_text_buffer_get_insert(buffer), 0.0, TRUE,
                               0.0, 0.0);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(v.box), buttons, TRUE, TRUE, 0);
  struct Button {
    const char* label;
    GCallback handler;
    gpointer data;
  } specs[] = {{"Plot", G_CALLBACK(stats_plot), GINT_TO_POINTER(0)},
               {"Plot to Postscript file", G_CALLBACK(stats_plot), GINT_TO_POINTER(1)},
               {"Dismiss", nullptr, nullptr}};
  for (const Button& spec : specs) {
    GtkWidget* button = gtk_button_new_with_label(spec.label);
    if (spec.handler != nullptr) {
      g_signal_connect(button, "clicked", spec.handler, spec.data);
    } else {
      g_signal_connect_swapped(button, "clicked", G_CALLBACK(gtk_widget_destroy), window);
    }
    gtk_box_pack_start(GTK_BOX(buttons), button, FALSE, FALSE, 0);
  }
  gtk_widget_show_all(window);
  return window;
}

void stats_plot(GtkWidget*, gpointer data) {
  statplot.mode = GPOINTER_TO_INT(data);
  if (statplot.mode == 1) {
    psfile_win();
  } else {
    start_stat_plot();
  }
}

void psfile_win() {
  if (filew == nullptr) {
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        "Save Plot to Postscript File", GTK_WINDOW(statw), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
        GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_ACCEPT, nullptr);
    hold_slot(&filew, chooser);
    gchar* folder = g_get_current_dir();
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder);
    g_free(folder);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "vektool.ps");
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), nullptr);
    gtk_widget_show(chooser);
  } else if (!gtk_widget_get_visible(filew)) {
    gtk_widget_show(filew);
  } else {
    gtk_widget_destroy(filew);
  }
}

void psfile_ok_save_log(GtkWidget*, GtkWidget* fs) {
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(fs));
  if (name != nullptr) {
    statplot.postscript_file = name;
    g_free(name);
    printf("%s/ps\n", statplot.postscript_file.c_str());
    // OK always plots into the file, even after "Plot" was pressed while the chooser was open.
    statplot.mode = 1;
    start_stat_plot();
  }
  gtk_widget_destroy(fs);
}

GtkWidget* stats_window() { return statw; }
GtkWidget* stats_psfile_chooser() { return filew; }

void PrintSTATS(int jfile, int NFILES) {
  const Range range = listed_range(jfile, NFILES);
  const std::string rule(5 * kPixelColumns + 40, '-');
  auto row = [](const float* values) {
    for (int p = 0; p < kPixelColumns; ++p) printf(" %s", stat_cell(values[p], 5).c_str());
  };
  printf(" P I X E L S \n");
  for (int p = 1; p <= kPixelColumns; ++p) printf(" %4d ", p);
  printf("    File Average ");
  printf("\n%s", rule.c_str());
  for (int f = range.first; f < range.end; ++f) {
    printf("\n %s  ", infile[f].c_str());
    row(rmsstat.ave[f]);
    printf("      %s", stat_cell(rmsstat.file_ave[f], 4).c_str());
    printf("\n +/- ");
    row(rmsstat.sd[f]);
    printf("      %s", stat_cell(rmsstat.file_sd[f], 4).c_str());
  }
  printf("\n%s", rule.c_str());
  printf("\n Pixel Average ");
  row(rmsstat.horn_ave);
  printf("\n +/- ");
  row(rmsstat.horn_sd);
  printf("\n%s\n", rule.c_str());
  printf("Global Average: %s +/- %s K\n\n", stat_cell(rmsstat.AVE, 4).c_str(),
         stat_cell(rmsstat.SD, 4).c_str());
}
