// The defaults file: the table of persistent settings and the calls with which the
// application shell loads and saves them.
#ifndef VEK_CONFIG_CONFIG_H
#define VEK_CONFIG_CONFIG_H

#include "config/parsecfg.h"

// Name of the defaults file in the working directory.
constexpr const char* kDefaultsFile = "vektool.sav";
// Copy of a defaults file that failed to read at start-up, kept before anything rewrites it.
constexpr const char* kBadDefaultsFile = "vektool.sav.bad";

// The 35 persistent settings in file order, then the end entry.
extern const cfgStruct vektoolcfg[36];

// Reads the settings file at path (keyword format) straight into the settings variables.
// Returns 0, or -1 after the parser's message on the standard error stream; rows read before a
// bad line keep their new values. A load that stops early also says in red in the log window
// which file, line and key were not taken (or why the file could not be opened or read) and
// which keys were taken. A carriage return before a line end belongs to the line end. A date row
// outside the calendar (years 1 to 9999, months 0 to 11, days 1 to 31, in the file's form: years
// since 1900, month 0 = January) or a filter frequency that is not finite is refused: the setting
// keeps its value and a red line naming the row is logged.
int config_parse(const char* path);

// Reads "vektool.sav" in the working directory. Returns 0 on success; otherwise prints the
// warning "Warning: No default vektool.sav found. You may proceed" on the standard output and
// returns 1. A file that exists but fails to read is first copied to "vektool.sav.bad", and a
// note for the log window is left for config_log_startup_note(), as are the lines about where
// the load stopped and about rows refused, as config_parse() logs them.
int config_parse_defaults();

// Start-up calls this once the log window exists and the log file has been emptied: logs in red
// the notes that config_parse_defaults() left about refused rows and about a defaults file it
// could not read (kept as "vektool.sav.bad", or that keeping it failed). Does nothing when there
// is no note.
void config_log_startup_note();

// Writes every persistent setting to path (safely: the earlier file survives a failure) and
// logs "Saved default configs to <path>" or, in red, "Could not save default configs to
// <path>". A text that cannot be written so that it reads back is left out with a red line.
// Returns 0, or -1 on failure.
int save_defaults_as(const char* path);

// save_defaults_as("vektool.sav"), except while a defaults file that failed to read at start-up
// and could not be kept as "vektool.sav.bad" is still there: it is then left as it is, with a
// red line saying so, and the call fails as a failed save does.
int save_defaults();

// Prints "OUTFILE: <name>" for the OUTFILE row of "vektool.sav", or "Failed ", on the standard
// output (a diagnostic aid).
void getcfgvar();

#endif  // VEK_CONFIG_CONFIG_H
