// The defaults file (being filled in: this first version only links).
#include "config.h"

int config_parse(const char* /*path*/) { return -1; }

int config_parse_defaults() { return 1; }

int save_defaults_as(const char* /*path*/) { return -1; }

int save_defaults() { return save_defaults_as("vektool.sav"); }
