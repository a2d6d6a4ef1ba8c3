// Synthetic raw scan files for tests and the sample survey. The generator writes every header
// field, positions record and dump at its byte offset from its own table of offsets, without
// the reader's records, so that a reader fault in a record layout cannot hide itself.
//
// File layout written: header (1024 bytes) at 0, filler up to 4096, then blocks of a 12288-byte
// positions record (float ANGLE[1024] radians, XOFF[1024] and YOFF[1024] arcminutes) followed by
// blksize dumps of nhorns x nchan floats, horn after horn.
#ifndef VEK_TESTS_SUPPORT_SCAN_GENERATOR_H
#define VEK_TESTS_SUPPORT_SCAN_GENERATOR_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scangen {

// Position of one dump: array angle (radians), X and Y offsets (arcminutes, or the marks
// 30000 for calibration and 25000 for reference dumps).
struct DumpPosition {
  float angle;
  float xoff;
  float yoff;
};

// Every header field with a distinct default value; text fields are cut to their width.
struct ScanSpec {
  std::string veklab = "VEK REV 2.2";  // 16 bytes
  std::string floatopt = "EEEI";       // 8 bytes
  std::string name = "SYN-CLOUD";
  std::string bunit = "COUNTS";
  std::string vlabel = "VELO-LSR";
  std::string xlabel = "RA---SFL";
  std::string ylabel = "DEC--SFL";
  std::string observer = "abc";  // 8 bytes
  std::string cdum = "spare";
  double utd = 2026.9612;
  double f0 = 110.201354;
  double fsky = 110.1962;
  double azs = 2.25;
  double els = 0.87;
  double XCEN = 1.4627;
  double YCEN = -0.0943;
  double xvel1 = -40.5;
  double xfr1 = 1.25;
  double dveldin = 0.35;
  double dfrdin = -0.125;
  double fr1 = 3.5;
  double fr2 = 4.5;
  std::array<double, 19> ddum{};
  float tsid = 1.75f;
  float utc = 0.5f;
  float targetrms = 0.02f;
  float tdump = 0.4f;
  float tref = 10.5f;
  float telrate = 12.5f;
  float epoch = 2000.0f;
  float bw = 64.0f;
  float vlsr = 8.5f;
  float vclsr = -1.5f;
  float vcsun = 2.5f;
  float NOS = 3.0f;
  float tau = 0.125f;
  float h2omm = 2.75f;
  float pamb = 990.5f;
  float tamb = 271.5f;
  float rotang = 15.0f;
  float XSIZE = 10.0f;
  float YSIZE = 6.0f;
  float XOFFMAP = 1.0f;
  float YOFFMAP = -2.0f;
  float XRAMP = 0.75f;
  float YRAMP = 0.25f;
  std::array<float, 9> rdum{};
  short iscan = 4321;
  short nhorns = 4;
  short nchan = 16;
  short nsample = 12;
  short nblock = -1;   // -1: derived from nsample and blksize; other values are written as given
  short blksize = -1;  // -1: nsample (one block)
  short telcoord = 0;
  short kx = 11, ky = 12, klo = 13, khm = 14, harm = 15, krecv = 16;
  short khorn = 1;
  short caltype = 2;
  short calscan = 17, cfact = 18, etab = 19;
  short kmap = 2;
  short raoff = 21, decoff = 22, fsrate = 23, stype = 24;
  short iconf = 25;
  std::array<short, 32> tsys{};     // default 150 + 3 h
  std::array<short, 32> gain{};     // default 900 + 7 h
  std::array<short, 32> DXHORNS{};  // default 250 (h % 4) + 11 h
  std::array<short, 32> DYHORNS{};  // default 250 (h / 4) - 5 h
  std::array<short, 32> hornID{};   // default 101 + h
  std::array<short, 72> idum{};

  // Position of dump d. Default: calibration dumps (d < caltype) X = Y = 30000, the references
  // (caltype and nsample - 1) X = Y = 25000, map dumps a slow drift distinct for every dump.
  std::function<DumpPosition(int d)> position;
  // Sample of channel c of horn h in dump d. Default: 1 + c + nchan (h + nhorns d), distinct
  // and exact in single precision while below 2^24.
  std::function<float(int d, int h, int c)> sample;

  // Damage: keep only this many bytes of the file (-1: all).
  long truncate_at = -1;

  ScanSpec();
};

// Offsets of the layout, as the generator writes them.
int64_t block_start(const ScanSpec& spec, int block);  // byte of block's positions record
int64_t dump_start(const ScanSpec& spec, int d);       // byte of dump d's first float
int effective_blksize(const ScanSpec& spec);           // blksize, or nsample when -1
int effective_nblock(const ScanSpec& spec);            // blocks written
DumpPosition default_position(const ScanSpec& spec, int d);
float default_sample(const ScanSpec& spec, int d, int h, int c);

// One row of a raster over a constant sky of brightness sky (K): a reference dump, map dumps at
// X = x_first + x_step (d - 1) and Y = y (arcminutes), a reference dump; nsample dumps in all,
// none of them calibration dumps (caltype 0). The map is unrotated and centred on 0 (kmap 2),
// system temperatures are 150 + 10 h. References at 100 counts and map dumps at
// 100 (1 + sky / Tsys) calibrate (by the system temperature) to sky in every channel. Horns,
// channels, map size, gains and horn offsets keep their defaults for the caller to set; the
// system temperatures must stay as they are.
ScanSpec constant_sky_row(short iscan, short nsample, float x_first, float x_step, float y,
                          float sky);

// The 1024 header bytes.
std::vector<uint8_t> header_bytes(const ScanSpec& spec);
// The whole file. When the dimensions cannot describe a file body (horns outside 1..32, fewer
// than 1 channel or dump, block size below 1) only the header and filler are produced.
std::vector<uint8_t> scan_bytes(const ScanSpec& spec);
// Writes scan_bytes to path; false when the file cannot be written.
bool write_scan(const std::string& path, const ScanSpec& spec);
// Writes bytes to path; false on failure.
bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace scangen

#endif  // VEK_TESTS_SUPPORT_SCAN_GENERATOR_H
