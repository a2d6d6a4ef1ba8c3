// vektool: the desktop program.
#include "gui/shell/startup.h"
#include "gui/vektool_pages.h"

int main(int argc, char** argv) {
  register_vektool_pages();
  vektool_startup(&argc, &argv);
  return vektool_run();
}
