// The process-wide settings of vek.h and vektool.h and their start-up values.
#include <ctime>

#include "vek.h"
#include "vektool.h"

float THETA_N;
int kopt;
float rmsthreshold;
short ORDER;
short NWIND;
short wind_type;
float W1[5];
float W2[5];
short flatfield;
short base;
short include_margin;
std::atomic<long> CmdLineMASK;

std::string vekfile;
std::string outfile;
std::string linename;
std::string linename_sav;
std::string sname;
std::string calfile;
std::string WTmode;
std::string rawbasepath;
std::string pathname;
std::string logtext_string;
int out_type;
int weight_mode;
short noise_weight;
short rmsweight;
short tsysweight;
short log_mode;
short assess_mode;
short lo_sel;
short bw_sel;
short IF;
FILTER filter;
struct tm start_tm;
struct tm end_tm;
int main_window_width;
int main_window_height;
short horn_is_active[32];
short statusint;
short logint;
volatile short stop_regrid;

// Leaves flatfield, base, noise_weight, rawbasepath, pathname, logtext_string and stop_regrid
// untouched, so a repeated call does not reset them; lo_sel is set here without setLO, which is
// what derives pathname.
void settings_set_startup_values() {
  outfile.clear();
  vekfile.clear();
  out_type = 2;
  weight_mode = 0;
  kopt = 1;
  THETA_N = 0.0f;
  rmsthreshold = 1.0e35f;
  log_mode = 1;
  ORDER = 1;
  NWIND = 1;
  wind_type = 1;
  assess_mode = 0;
  rmsweight = 1;
  tsysweight = 0;
  lo_sel = 0;
  bw_sel = 0;
  // Clears the whole filter first; placed after the assignments below, it would wipe the scan
  // range.
  filter = FILTER{};
  filter.startscan = 0;
  filter.endscan = 31000;
  filter.f0 = 0.0f;
  filter.deltaf = 0.0f;
  include_margin = 0;
  start_tm = tm{};
  // tm_year counts from 1900 and tm_mon from 0, giving 1 January 2001, at midnight because the
  // struct was zeroed.
  start_tm.tm_year = 101;
  start_tm.tm_mon = 0;
  start_tm.tm_mday = 1;
  time_t now = time(nullptr);
  // A snapshot in UTC of the moment of this call.
  gmtime_r(&now, &end_tm);
  main_window_width = 1020;
  main_window_height = 658;

  calfile.clear();
  WTmode = "equal";
  // Sets every bit of the mask.
  CmdLineMASK = -1;
  // With every flag set, assessment_last_active_horn(7) returns 6.
  for (short& flag : horn_is_active) flag = 1;
  for (int i = 0; i < 5; ++i) W1[i] = W2[i] = kUnsetWindow;
  linename.clear();
  linename_sav.clear();
  sname.clear();
  IF = 0;
  statusint = 0;
  logint = 0;
}
