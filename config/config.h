// The defaults file: the table of persistent settings and the calls with which the
// application shell loads and saves them.
#ifndef VEK_CONFIG_CONFIG_H
#define VEK_CONFIG_CONFIG_H

// Reads the settings file at path (keyword format) straight into the settings variables.
// Returns 0, or -1 after the parser's message on the standard error stream; rows read before a
// bad line keep their new values.
int config_parse(const char* path);

// Reads "vektool.sav" in the working directory. Returns 0 on success; otherwise prints the
// warning "Warning: No default vektool.sav found. You may proceed" on the standard output and
// returns 1.
int config_parse_defaults();

// Writes every persistent setting to path (safely: the earlier file survives a failure) and
// logs "Saved default configs to <path>" or, in red, "Could not save default configs to
// <path>". Returns 0, or -1 on failure.
int save_defaults_as(const char* path);

// save_defaults_as("vektool.sav").
int save_defaults();

#endif  // VEK_CONFIG_CONFIG_H
