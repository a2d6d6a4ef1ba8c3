#include "config/config.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include <sys/stat.h>

#include "vek.h"
#include "vektool.h"
#include "messages/log.h"
#include "messages/safe_file.h"
#include "messages/text.h"

const cfgStruct vektoolcfg[36] = {cfg_entry<CFG_STRING>("OUTFILE", &outfile),
                                  cfg_entry<CFG_INT>("OUTTYPE", &out_type),
                                  cfg_entry<CFG_STRING>("VEKLISTFILE", &vekfile),
                                  cfg_entry<CFG_STRING>("LINENAME", &linename_sav),
                                  cfg_entry<CFG_INT>("WEIGHTMODE", &weight_mode),
                                  cfg_entry<CFG_INT>("KOPT", &kopt),
                                  cfg_entry<CFG_FLOAT>("THETA_N", &THETA_N),
                                  cfg_entry<CFG_FLOAT>("RMSTHRESHLD", &rmsthreshold),
                                  cfg_entry<CFG_INT>("OUTPUTTYPE", &out_type),
                                  cfg_entry<CFG_SHORT>("LOGMODE", &log_mode),
                                  cfg_entry<CFG_SHORT>("ORDER", &ORDER),
                                  cfg_entry<CFG_SHORT>("NWIND", &NWIND),
                                  cfg_entry<CFG_SHORT>("WINDOWTYPE", &wind_type),
                                  cfg_entry<CFG_SHORT>("ASSESSMODE", &assess_mode),
                                  cfg_entry<CFG_SHORT>("RMSWEIGHT", &rmsweight),
                                  cfg_entry<CFG_SHORT>("TSYSWEIGHT", &tsysweight),
                                  cfg_entry<CFG_SHORT>("NOISEWEIGHT", &noise_weight),
                                  cfg_entry<CFG_SHORT>("FLATFIELD", &flatfield),
                                  cfg_entry<CFG_SHORT>("BASELINESPEC", &base),
                                  cfg_entry<CFG_SHORT>("IFSELECTION", &lo_sel),
                                  cfg_entry<CFG_SHORT>("BWSELECTION", &bw_sel),
                                  cfg_entry<CFG_STRING>("FILTSNAME", &sname),
                                  cfg_entry<CFG_SHORT>("FILT_STARTSCAN", &filter.startscan),
                                  cfg_entry<CFG_SHORT>("FILT_ENDSCAN", &filter.endscan),
                                  cfg_entry<CFG_FLOAT>("FILT_F0", &filter.f0),
                                  cfg_entry<CFG_FLOAT>("FILT_DELTAF", &filter.deltaf),
                                  cfg_entry<CFG_SHORT>("INCLUDE_MARGIN", &include_margin),
                                  cfg_entry<CFG_INT>("START_YEAR", &start_tm.tm_year),
                                  cfg_entry<CFG_INT>("START_MONTH", &start_tm.tm_mon),
                                  cfg_entry<CFG_INT>("START_DAY", &start_tm.tm_mday),
                                  cfg_entry<CFG_INT>("END_YEAR", &end_tm.tm_year),
                                  cfg_entry<CFG_INT>("END_MONTH", &end_tm.tm_mon),
                                  cfg_entry<CFG_INT>("END_DAY", &end_tm.tm_mday),
                                  cfg_entry<CFG_INT>("MAIN_WINDOW_WIDTH", &main_window_width),
                                  cfg_entry<CFG_INT>("MAIN_WINDOW_HEIGHT", &main_window_height),
                                  cfg_end()};

namespace {

// What config_parse_defaults() found wrong with the defaults file, for the log window.
std::string startup_note;
// The defaults file failed to read and could not be kept as "vektool.sav.bad": saving over it
// would lose it.
bool damaged_defaults_not_kept = false;

// The whole content of the file at path; false when it cannot be opened (or is no plain file)
// or a read fails.
bool read_whole_file(const char* path, std::string* content) {
  FILE* fp = open_plain_file(path);
  if (fp == nullptr) return false;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, fp)) > 0) content->append(buffer, n);
  const bool complete = !ferror(fp);
  fclose(fp);
  return complete;
}

// The names under which damaged defaults files are kept: "vektool.sav.bad", then
// "vektool.sav.bad.1", "vektool.sav.bad.2" and so on, the first free one taken, so that a file
// kept at an earlier start stays as it was.
constexpr int kMaxKeptDefaults = 1000;
std::string kept_defaults_name(int n) {
  return n == 0 ? kBadDefaultsFile : kBadDefaultsFile + ("." + std::to_string(n));
}

// Keeps the defaults file under the first free name: a copy of content when copy is set, the
// file itself otherwise. The name in *kept_as; false with the reason in *error.
bool keep_defaults_aside(bool copy, const std::string& content, std::string* kept_as,
                         std::string* error) {
  for (int n = 0; n < kMaxKeptDefaults; ++n) {
    const std::string name = kept_defaults_name(n);
    struct stat st;
    if (lstat(name.c_str(), &st) == 0) continue;  // an earlier one
    bool kept = false;
    int failure = 0;
    if (copy) {
      SafeFile file(name);
      kept = file.write(content) && file.commit_new();
      failure = errno;
      if (!kept) *error = file.error();
    } else {
      kept = rename_without_replacing(kDefaultsFile, name);
      failure = errno;
      if (!kept) *error = std::string("it cannot be read or moved: ") + strerror(failure);
    }
    if (kept) {
      *kept_as = name;
      return true;
    }
    if (failure != EEXIST) return false;  // else taken meanwhile: the next name
  }
  *error = "every name up to " + kept_defaults_name(kMaxKeptDefaults - 1) + " is taken";
  return false;
}

// Copies a defaults file that exists but could not be read completely to "vektool.sav.bad" (or
// the next free name), so that the save at the end of the session cannot silently overwrite the
// user's settings. A file whose bytes cannot all be read again (no read access, a read error) is
// moved there instead, which needs no read access and keeps every byte. A folder, a pipe, a
// device or a socket at that name is somebody's on purpose, not a damaged defaults file: it is
// neither read nor moved, and the writer will not save over it either.
void keep_unreadable_defaults() {
  struct stat st;
  if (stat(kDefaultsFile, &st) != 0) return;  // no file: nothing to keep
  if (!S_ISREG(st.st_mode)) {
    startup_note = std::string(kDefaultsFile) + " is " + not_a_plain_file(st.st_mode) +
                   ": it is not read, and the settings are not saved into it\n";
    return;
  }
  std::string content;
  std::string error;
  std::string kept_as;
  const bool readable = read_whole_file(kDefaultsFile, &content);
  if (keep_defaults_aside(readable, content, &kept_as, &error)) {
    startup_note =
        std::string("Could not read all of ") + kDefaultsFile + "; it is kept as " + kept_as + "\n";
    return;
  }
  damaged_defaults_not_kept = true;
  startup_note = std::string("Could not read all of ") + kDefaultsFile + ", and keeping it as " +
                 kBadDefaultsFile + " failed: " + error + "\n";
}

// Red lines about rows refused by the load at start-up, and about where it stopped, for the log
// window.
std::string refused_rows_note;
std::string partial_load_text;

// Rows whose values the program cannot use are refused at load. The date rows of the
// catalogue's UT interval, in the fields' own form: years 1 to 9999 (tm_year + 1900 must not
// overflow, and the calendar and the date labels show four digits), months 0 to 11, days 1 to 31.
struct DateRow {
  const char* key;
  int* value;
  int low, high;
};
const DateRow kDateRows[] = {
    {"START_YEAR", &start_tm.tm_year, 1 - 1900, 9999 - 1900},
    {"START_MONTH", &start_tm.tm_mon, 0, 11},
    {"START_DAY", &start_tm.tm_mday, 1, 31},
    {"END_YEAR", &end_tm.tm_year, 1 - 1900, 9999 - 1900},
    {"END_MONTH", &end_tm.tm_mon, 0, 11},
    {"END_DAY", &end_tm.tm_mday, 1, 31},
};
// The filter's frequencies go into catalogue queries: only finite numbers.
struct FiniteRow {
  const char* key;
  float* value;
};
const FiniteRow kFiniteRows[] = {{"FILT_F0", &filter.f0}, {"FILT_DELTAF", &filter.deltaf}};

// A line of a settings file as a log line can show it: on one line (control characters as '?')
// and at most 60 bytes long.
std::string shown_line(const std::string& text) {
  constexpr size_t kShown = 60;
  std::string shown;
  for (char c : text.substr(0, kShown)) {
    shown += c == '\t' ? ' ' : (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  }
  if (text.size() > kShown) shown += "...";
  return shown;
}

// Lines for the log window that say what a load of path that stopped early took and where and
// why it stopped: the file, the line and its parameter, the reason, and the parameters taken
// from the lines before it. Empty when the whole file was read.
std::string partial_load_note(const char* path, const cfgParseOutcome& outcome) {
  if (outcome.error == CFG_NO_ERROR) return "";
  if (outcome.error == CFG_OPEN_FAIL) {
    return format_text("Could not load %s: %s; nothing was taken\n", path, outcome.text.c_str());
  }
  std::string where;
  if (outcome.error == CFG_READ_FAIL) {
    where = format_text("reading failed after line %d (%s)", outcome.line, outcome.text.c_str());
  } else {
    where = format_text("line %d", outcome.line);
    if (!outcome.text.empty()) where += " (" + shown_line(outcome.text) + ")";
    where += std::string(": ") + cfgErrorReason(outcome.error);
  }
  const std::string subject = outcome.error == CFG_READ_FAIL ? "the lines after it"
                              : outcome.parameter.empty()
                                  ? "it and the lines after it"
                                  : shown_line(outcome.parameter) + " and the lines after it";
  std::string note = format_text("Could not load all of %s: %s; %s were not taken\n", path,
                                 where.c_str(), subject.c_str());
  if (outcome.taken.empty()) return note + "Nothing was taken from the lines before it\n";
  std::string taken;
  for (const std::string& name : outcome.taken) taken += (taken.empty() ? "" : ", ") + name;
  return note + "Taken from the lines before it: " + taken + "\n";
}

// Parses path; a row above read with a value it cannot hold keeps the value it had before the
// load (at start-up its default), and a line naming the row goes to *note. *outcome tells what
// the parse took and where it stopped.
int parse_refusing_bad_rows(const char* path, std::string* note, cfgParseOutcome* outcome) {
  int dates[std::size(kDateRows)];
  float floats[std::size(kFiniteRows)];
  for (size_t i = 0; i < std::size(kDateRows); ++i) dates[i] = *kDateRows[i].value;
  for (size_t i = 0; i < std::size(kFiniteRows); ++i) floats[i] = *kFiniteRows[i].value;
  const int result = cfgParse(path, vektoolcfg, CFG_SIMPLE, outcome);
  for (size_t i = 0; i < std::size(kDateRows); ++i) {
    const DateRow& row = kDateRows[i];
    if (*row.value >= row.low && *row.value <= row.high) continue;
    *note += format_text("%s = %d in %s is refused (not from %d to %d); keeping %d\n", row.key,
                         *row.value, path, row.low, row.high, dates[i]);
    *row.value = dates[i];
  }
  for (size_t i = 0; i < std::size(kFiniteRows); ++i) {
    const FiniteRow& row = kFiniteRows[i];
    if (std::isfinite(*row.value)) continue;
    *note += format_text("%s = %g in %s is refused (not a finite number); keeping %g\n", row.key,
                         *row.value, path, floats[i]);
    *row.value = floats[i];
  }
  return result;
}

// Logs each line of text in red (so that no line is cut at the log call's length).
void log_red_lines(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s",
               text.substr(start, end - start).c_str());
    start = end;
  }
}

}  // namespace

int config_parse(const char* path) {
  std::string note;
  cfgParseOutcome outcome;
  const int result = parse_refusing_bad_rows(path, &note, &outcome);
  log_red_lines(partial_load_note(path, outcome) + note);
  return result;
}

int config_parse_defaults() {
  startup_note.clear();
  damaged_defaults_not_kept = false;
  refused_rows_note.clear();
  partial_load_text.clear();
  cfgParseOutcome outcome;
  if (parse_refusing_bad_rows(kDefaultsFile, &refused_rows_note, &outcome) == 0) return 0;
  // A missing defaults file is no fault (the warning says it), and what is not a plain file
  // gets a note of its own.
  struct stat st;
  if (outcome.error != CFG_OPEN_FAIL || (stat(kDefaultsFile, &st) == 0 && S_ISREG(st.st_mode))) {
    partial_load_text = partial_load_note(kDefaultsFile, outcome);
  }
  keep_unreadable_defaults();
  fputs("Warning: No default vektool.sav found. You may proceed\n", stdout);
  fflush(stdout);
  return 1;
}

void config_log_startup_note() {
  log_red_lines(startup_note + partial_load_text + refused_rows_note);
  startup_note.clear();
  partial_load_text.clear();
  refused_rows_note.clear();
}

int save_defaults_as(const char* path) {
  // The writer leaves such a text out; say so where the user looks.
  for (const cfgStruct* entry = vektoolcfg; entry->type != CFG_END; ++entry) {
    if (entry->type != CFG_STRING) continue;
    const std::string& text = *static_cast<const std::string*>(entry->value);
    if (!single_or_double_quote(text)) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext,
                 "%s is not saved: no form of its text reads back (a line break, or both quote "
                 "characters with a blank, a tab, a '#', a leading quote or brace or a final "
                 "carriage return)\n",
                 entry->parameterName);
    }
  }
  std::string reason;
  int result = cfgDump(path, vektoolcfg, CFG_SIMPLE, 0, &reason);
  if (result == 0) {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Saved default configs to %s\n", path);
  } else {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "Could not save default configs to %s\n",
               path);
    if (!reason.empty()) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s: %s\n", path, reason.c_str());
    }
  }
  return result;
}

int save_defaults() {
  // Until the user moves it away, a damaged file that could not be kept is left as it is.
  struct stat st;
  if (damaged_defaults_not_kept && lstat(kDefaultsFile, &st) == 0) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "%s could not be read or kept as %s and is not overwritten\n", kDefaultsFile,
               kBadDefaultsFile);
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "Could not save default configs to %s\n",
               kDefaultsFile);
    return -1;
  }
  return save_defaults_as(kDefaultsFile);
}

void getcfgvar() {
  std::string value;
  if (fetchVarFromCfgFile(kDefaultsFile, "OUTFILE", &value, CFG_STRING, CFG_SIMPLE, 0, nullptr) ==
      0) {
    printf("OUTFILE: %s\n", value.c_str());
  } else {
    printf("Failed \n");
  }
}
