// vektool: the desktop program. Start-up builds the main window with its log and status areas.
#include <gtk/gtk.h>

#include "messages/gtk/log_window.h"
#include "messages/gtk/status_window.h"
#include "messages/locale.h"
#include "messages/log.h"
#include "vektool.h"

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  use_c_locale_for_numbers();
  install_widget_log_sink();
  install_widget_progress_sink();

  vek_gui_reset();
  vekgui->mainwindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(vekgui->mainwindow), "vektool");
  g_signal_connect(vekgui->mainwindow, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  vekgui->vertbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(vekgui->mainwindow), vekgui->vertbox);
  vekgui->logwin = vektool_setup_logging(vekgui);
  vekgui->statuswin = vektool_setup_status(vekgui);
  gtk_widget_show_all(vekgui->mainwindow);

  if (FILE* fp = fopen(kLogFileName, "w")) fclose(fp);
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "%s", timestring());
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Finished setting up vektool\n");
  gtk_main();
  return 0;
}
