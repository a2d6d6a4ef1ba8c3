// vektool: the desktop program.
#include "gui/shell/startup.h"

int main(int argc, char** argv) {
  vektool_startup(&argc, &argv);
  return vektool_run();
}
