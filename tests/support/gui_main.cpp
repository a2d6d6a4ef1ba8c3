/*
 * Prepares the process before any GUI test runs. The environment and the backend are set before
 * GTK initialises and reads them; the number locale comes after, because that initialisation sets
 * the locale from the environment.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "messages/gtk/log_window.h"
#include "messages/gtk/status_window.h"
#include "messages/locale.h"
#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "GUI tests need an X display (run them under xvfb-run -a)\n");
    return 1;
  }
  use_c_locale_for_numbers();
  install_widget_log_sink();
  install_widget_progress_sink();
  enter_temporary_working_dir();
  return RUN_ALL_TESTS();
}
