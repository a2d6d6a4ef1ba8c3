// The observation header of the CLASS output, filled once per run from the scan header, and the
// scan history.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "messages/log.h"
#include "messages/text.h"
#include "writers/class_writer.h"
#include "scan/raw_scan.h"

namespace {

// Sets the presence flag of the section of the library's code (-64 .. 0): entry code + 64.
void set_section(int code, ClassLogical present) { rscan_.PRESEC[code + 64] = present; }

// Bandwidths (MHz) that name a RASKOLO back end.
bool raskolo_bandwidth(float bw, const char** text) {
  if (bw == 50.0f) {
    *text = "50";
  } else if (bw == 25.0f) {
    *text = "25";
  } else if (bw == 12.5f) {
    *text = "12.5";
  } else {
    return false;
  }
  return true;
}

}  // namespace

void class_text_field(char* field, size_t width, const std::string& text) {
  const size_t len = std::min(width, text.size());
  std::memcpy(field, text.data(), len);
  std::memset(field + len, ' ', width - len);
}

std::string class_telescope_name(const VEKHeader_t& header) {
  std::string name = "UNKNOWN";
  const char* band = nullptr;
  if (header.nchan == 64) {
    name = "TAVRO-ZUB";
  } else if ((header.iconf == 1 || header.iconf == 2) && raskolo_bandwidth(header.bw, &band)) {
    name = std::string(header.iconf == 1 ? "RASKOLOA" : "RASKOLOB") + band;
  }
  name.resize(kClassTextWidth, ' ');
  return name;
}

std::string class_date_text(double utd) {
  static const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const struct tm* date = caldate(utd);
  char text[32];
  std::snprintf(text, sizeof text, "%2d-%s-%4d", date->tm_mday, kMonths[date->tm_mon],
                date->tm_year + 1900);
  return text;
}

void ClassHIST(const std::vector<int>& scanhist) {
  set_section(-29, 0);
  crpar_.R_NDUMP = 1;
  set_section(-5, 1);

  // Runs in list order: the CLASS history follows the order the scans were regridded in.
  std::vector<int> start;
  std::vector<int> end;
  for (size_t i = 0; i < scanhist.size(); ++i) {
    if (i == 0 || scanhist[i] != scanhist[i - 1] + 1) {
      start.push_back(scanhist[i]);
      end.push_back(scanhist[i]);
    } else {
      end.back() = scanhist[i];
    }
  }
  if (start.size() > static_cast<size_t>(kClassMaxRuns)) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n History list overflowed Class origin buffer\n");
  }
  const int runs = static_cast<int>(std::min(start.size(), static_cast<size_t>(kClassMaxRuns)));
  crpar_.RNSEQ = runs;
  for (int k = 0; k < runs; ++k) {
    crpar_.RSTART[k] = start[k];
    crpar_.REND[k] = end[k];
  }
}

void ClassHEAD(const VEKHeader_t& header, const std::string& line_name, int nfound,
               const std::vector<int>& scanhist) {
  set_section(-2, 1);
  set_section(-3, 1);
  set_section(-1, 1);
  set_section(-5, 0);
  rscan_.RXNUM = -1;

  crpar_.RSCAN = header.iscan;
  crpar_.RVER = 0;
  crpar_.RNUM = nfound;
  com_.CLUN = com_.OLUN;

  // The library reads the date as a text of 14 characters; its error result is of no use here,
  // the day number then stays as the reset left it.
  const std::string date = class_date_text(header.utd);
  std::printf("%s\n", date.c_str());
  std::fflush(stdout);
  char date_field[14];
  class_text_field(date_field, sizeof date_field, date);
  ClassLogical date_error = 0;
  gag_fromdate__(date_field, &crpar_.RDOBS, &date_error, static_cast<int>(sizeof date_field));

  crpar_.RKIND = 0;
  class_text_field(crpar_.SOURCENAME, kClassTextWidth, field_text(header.name));
  crpar_.REPOCH = header.epoch;
  class_text_field(crpar_.TELNAME, kClassTextWidth, class_telescope_name(header));
  class_text_field(crpar_.LINENAME, kClassTextWidth, line_name);
  crpar_.RTYPEC = header.telcoord == 2 ? 2 : header.telcoord == 3 ? 3 : 1;
  crpar_.RST = header.tsid;
  crpar_.RUT = header.utc;
  crpar_.RTAU = header.tau;
  crpar_.RAZ = static_cast<float>(header.azs);
  crpar_.REL = static_cast<float>(header.els);
  crpar_.RPROJ = 7;
  crpar_.RNCHAN = header.nchan;
  crpar_.RLAM = header.XCEN;
  crpar_.RBET = header.YCEN;
  crpar_.RRESTF = header.f0 * 1000.0;
  crpar_.RSKYFR = header.fsky * 1000.0;
  crpar_.RFRES = static_cast<float>(header.dfrdin * 1000.0);
  // The channel, counted from 1, at the source velocity.
  crpar_.RRCHAN = static_cast<float>((header.vlsr - header.xvel1) / header.dveldin + 1.0);
  crpar_.RVRES = static_cast<float>(header.dveldin);
  crpar_.RVOFF = header.vlsr;
  crpar_.RVTYPE = 1;
  crpar_.RPAMB = header.pamb;
  crpar_.RTAMB = header.tamb;

  // Velocity axis relative to the source velocity.
  const int nchan = std::clamp(static_cast<int>(header.nchan), 0, kClassMaxChannels);
  float vmin = crpar_.RVRES * (1.0f - crpar_.RRCHAN);
  float vmax = vmin;
  for (int i = 0; i < nchan; ++i) {
    const float x = crpar_.RVRES * (static_cast<float>(i + 1) - crpar_.RRCHAN);
    crdata_.RDATAX[i] = x;
    if (i == 0 || x < vmin) vmin = x;
    if (i == 0 || x > vmax) vmax = x;
  }
  crpar_.RVMIN = vmin;
  crpar_.RVMAX = vmax;

  ClassHIST(scanhist);

  set_section(-6, 1);
  set_section(-13, 1);
  set_section(-4, 1);
  crpar_.RH2OMM = 4.0f;
}
