// Reduction state shared by every subsystem: scan records, noise statistics, reduction and
// regrid settings, regrid state and the run-time samples.
#ifndef VEK_H
#define VEK_H

#include <sys/times.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// Run-time samples of a regrid, taken by the regrid driver just before and after the run.
extern struct tms StartTime;  // process CPU times before the run
extern struct tms EndTime;    // process CPU times after the run
extern time_t STime;          // wall clock before the run, whole seconds
extern time_t ETime;          // wall clock after the run, whole seconds

// pi as the system writes it in its angle conversions.
constexpr double kPi = 3.141592653589793;

// ---- Reduction and regrid settings ----------------------------------------------------------
// Start values are given by settings_set_startup_values(); the persistent ones are kept in the
// defaults file.
constexpr float kUnsetWindow = -1000.0f;  // edge of a baseline window that was never set
extern float THETA_N;        // output cell size, arcseconds; 0 = not set
extern int kopt;             // convolution kernel code 1 to 4
extern float rmsthreshold;   // spectra noisier than this are dropped; 1.0e35 = off
extern short ORDER;          // baseline order 0 to 5 (page form)
extern short NWIND;          // number of baseline windows 1 to 5 (page form)
extern short wind_type;      // unit of W1/W2: 1 channels, otherwise velocity (km/s)
extern float W1[5];          // lower window edges in wind_type units; -1000 = unset window
extern float W2[5];          // upper window edges in wind_type units; -1000 = unset window
extern short flatfield;      // 1: flat-field the spectra before regridding
extern short base;           // 1: remove a baseline before regridding
extern short include_margin; // 1: the map extent includes the ramps (observed positions)
// Horn mask word: bit h-1 set = horn h used; all bits at start. Atomic: the scan editor's thread
// reads it while the horn-mask window may change it.
extern std::atomic<long> CmdLineMASK;

// ---- Scan files --------------------------------------------------------------------------------
// The raw scan file (read only), the per-scan extension file and the scan list. Layouts are the
// machine's native little-endian ones: 32-bit floats, 64-bit doubles, 16-bit shorts, text fields
// of fixed width read as NUL-terminated text. Reading routines are in scan/raw_scan.h,
// scan/xheader.h and scan/scan_list.h.

constexpr int kMaxHorns = 32;                 // horns a scan header can describe
constexpr int kMaxDumps = 1024;               // dumps a scan (and a positions record) can hold
constexpr long kScanHeaderBytes = 1024;       // header record at byte 0 of a raw scan
constexpr long kScanDataStart = 4096;         // first block; bytes 1024..4095 are unused
constexpr long kPositionsBytes = 12288;       // positions record at the head of every block
constexpr float kNoSkyPosition = 21600.0f;    // X offsets at or above it: no sky position
constexpr float kCalibrationMark = 29000.0f;  // X offsets above it: a calibration dump
constexpr float kReferenceMark = 23000.0f;    // X offsets between it and 29000: a reference
constexpr float kValidSampleLimit = 1.0e30f;  // a sample below it is valid
constexpr float kBlankSample = 1.0e35f;       // the blank: a channel without a value

// Header record of a raw scan file, 1024 bytes at byte 0. Angles of the map centre, azimuth,
// elevation and times of day are radians; offsets and sizes arcminutes unless noted.
typedef struct VEKHeaderStruct {
  char veklab[16];    // label "VEK REV <revision>": words beginning VEK and REV, then a number
  char floatopt[8];   // floating-point label; one beginning "IEEE" is refused, others native
  char name[16];      // source name
  char bunit[16];     // not read
  char vlabel[16];    // type of the spectral axis (FITS axis 1)
  char xlabel[16];    // type of the first sky axis (FITS axis 2)
  char ylabel[16];    // type of the second sky axis (FITS axis 3)
  char observer[8];   // observer identity; "-1" after the upgrade of an old revision
  char cdum[16];      // spare
  double utd;         // universal date as a decimal year (caldate)
  double f0;          // rest frequency, GHz
  double fsky;        // sky frequency, GHz
  double azs;         // azimuth, radians
  double els;         // elevation, radians
  double XCEN;        // map centre, longitude-like coordinate, radians
  double YCEN;        // map centre, latitude-like coordinate, radians
  double xvel1;       // velocity of channel 0, km/s
  double xfr1;        // not read
  double dveldin;     // velocity step per channel, km/s (may be negative)
  double dfrdin;      // frequency step per channel
  double fr1;         // not read
  double fr2;         // not read
  double ddum[19];    // spare
  float tsid;         // local sidereal time, radians
  float utc;          // universal time of day, radians
  float targetrms;    // not read
  float tdump;        // integration time of one dump, seconds
  float tref;         // not read
  float telrate;      // scanning rate, arcminutes per minute
  float epoch;        // epoch of the coordinates
  float bw;           // bandwidth, MHz
  float vlsr;         // source velocity, km/s
  float vclsr;        // not read
  float vcsun;        // not read
  float NOS;          // shown as "nos"
  float tau;          // atmospheric opacity
  float h2omm;        // precipitable water, mm
  float pamb;         // ambient pressure
  float tamb;         // ambient temperature
  float rotang;       // rotation angle of the map, degrees
  float XSIZE;        // requested map size along X, arcminutes
  float YSIZE;        // requested map size along Y, arcminutes
  float XOFFMAP;      // requested map offset along X, arcminutes
  float YOFFMAP;      // requested map offset along Y, arcminutes
  float XRAMP;        // ramp size along X
  float YRAMP;        // ramp size along Y
  float rdum[9];      // spare
  short iscan;        // scan number
  short nhorns;       // horns, 1 to 32
  short nchan;        // channels per spectrum, 2 or more
  short nsample;      // dumps in the scan, 1 to 1024
  short nblock;       // blocks; (nsample - 1) / blksize + 1 in a readable scan
  short blksize;      // dumps per block, 1 to 1024
  short telcoord;     // coordinate system; 3 divides X sky offsets by cos(latitude)
  short kx;           // not read
  short ky;           // not read
  short klo;          // not read
  short khm;          // not read
  short harm;         // not read
  short krecv;        // not read
  short khorn;        // reference horn of the horn offsets, counted from 1
  short caltype;      // calibration dumps at the start = index of the first reference dump
  short calscan;      // not read
  short cfact;        // not read
  short etab;         // not read
  short kmap;         // mapping mode; 1 and 3 add the dump offsets before the rotation
  short raoff;        // not read
  short decoff;       // not read
  short fsrate;       // not read
  short stype;        // not read
  short iconf;        // receiver configuration code
  short tsys[32];     // system temperature per horn, K
  short gain[32];     // relative gain per horn, thousandths
  short DXHORNS[32];  // X offset of each horn in the array, 1e-4 degree
  short DYHORNS[32];  // Y offset of each horn in the array, 1e-4 degree
  short hornID[32];   // identity number of each horn
  short idum[72];     // spare
} VEKHeader_t;

// Positions record at the head of every block, 12288 bytes: entry k belongs to dump
// block x blksize + k; entries beyond the block's dumps are not read.
typedef struct VEKPositionStruct {
  float ANGLE[1024];  // rotation angle of the horn array, radians
  float XOFF[1024];   // X offset, arcminutes; 21600 or more marks a dump without sky position
  float YOFF[1024];   // Y offset, arcminutes
} VEKPositions_t;

// Extension record of a scan, 5120 bytes, the whole content of its extension file.
struct XHEADER {
  int32_t MASK[1024];  // per dump: bit h set = horn h used; a cleared bit masks the spectrum
  short iscan;         // scan number; the record is taken only when it equals the header's
  short order;         // baseline order 0 to 5
  short w1[5];         // first channel of each baseline window
  short w2[5];         // last channel of each baseline window (inclusive)
  short nwind;         // windows in use, 0 to 5
  short modified;      // 1 when the scan editor changed the record since reading it
  short idum[498];     // spare, carried unchanged from the file read to the file written
};
// The extension record as read and written: the record or its 1280 words.
union XVEKHEADER {
  XHEADER XH;
  int32_t ebuf[1280];
};

// Horn offsets of a scan: for each horn, one float per dump (arcminutes).
using HornOffsets = std::array<std::vector<float>, kMaxHorns>;

// Everything that reading one scan produces. The process-wide names below are the main
// thread's context; another thread (the scan editor) reads its scan into a context of its own.
struct ScanContext {
  FILE* fp = nullptr;          // the raw scan open for reading; opened and closed by the user
  VEKHeader_t header{};        // header of the scan read last
  VEKPositions_t positions{};  // positions record of the block holding the last dump
  // Positions of every dump of the scan, all blocks (nsample entries after a read): array
  // angle (radians), X and Y offsets (arcminutes or the marks of dumps without sky position).
  // These, not `positions`, give dump d's role and offsets in a scan of several blocks.
  std::vector<float> angle;
  std::vector<float> xoff;
  std::vector<float> yoff;
  HornOffsets xpos;      // sky X offset of each horn at each dump, arcminutes, or the mark
  HornOffsets ypos;      // sky Y offset of each horn at each dump, arcminutes, or the mark
  XVEKHEADER xheader{};  // extension record of the scan
  // Working baseline form of the scan, set by ReadXHeader: order 0 to 5, window count and
  // window edges in channels (inclusive, possibly fractional after a velocity conversion), or
  // kUnsetWindow for a window not set (as before any scan is read).
  short order = 0;
  short nwind = 0;
  float w1[5] = {kUnsetWindow, kUnsetWindow, kUnsetWindow, kUnsetWindow, kUnsetWindow};
  float w2[5] = {kUnsetWindow, kUnsetWindow, kUnsetWindow, kUnsetWindow, kUnsetWindow};
  // Map dumps whose position is damaged: the dump's X or Y offset, or a horn's sky offset from
  // them, not a finite number or beyond half a circle, or an array angle beyond two turns.
  // ReadHEADER marks them without sky position (X and Y offsets 21600 for the dump and every
  // horn; an X offset that is not a finite number is kept, as it marks no sky position
  // already). In dump order.
  std::vector<int> lost_positions;
  // Why the last ReadHEADER refused the scan, to follow "Scan <path> is left out: " (for
  // instance "its header field tdump = 0 is not above 0"); "" after a read that returned 0.
  std::string refusal;
  // Why the last ReadXHeader refused the scan's extension file, to follow "eXtension file
  // <name> is refused: " (for instance "its baseline order -5 is not one of 0 to 5"); "" after a
  // read that took the file or found none. xrefusal_note: what the standard error stream is told
  // besides ("\n Data Scan number ...: Header Scan number ...\n" for a file of another scan).
  std::string xrefusal;
  std::string xrefusal_note;
  // True when the last ReadXHeader took the scan's extension file: the working form and masks
  // are the scan's own, not the pages' settings.
  bool xtaken = false;
};

extern ScanContext main_scan_context;  // the main thread's scan

// The main thread's scan under the system's names (references into main_scan_context).
extern FILE*& vekfp;            // raw scan open for reading
extern VEKHeader_t& H;          // header of the scan read last
extern VEKPositions_t& VEKPOS;  // positions record of the last block read
extern HornOffsets& XPOS;       // XPOS[h][d]: sky X offset of horn h at dump d, arcminutes
extern HornOffsets& YPOS;       // YPOS[h][d]: sky Y offset of horn h at dump d, arcminutes
extern XVEKHEADER& xvek;        // extension record of the scan read last
extern short& order;            // working baseline order
extern short& nwind;            // working window count
extern float (&w1)[5];          // working window starts, channels; -1000 = unset window
extern float (&w2)[5];          // working window ends (inclusive), channels; -1000 = unset

// The scan list: the raw-scan paths of the list file read last, in list order.
extern std::vector<std::string> infile;  // replaced only by a successful ReadList
extern int nfiles;                       // entries of infile; 0 at start

// ---- Baselines and statistics ------------------------------------------------------------------
// Batch baselining, the scan editor and the regridding run measure the noise of spectra after
// their baselines are removed (baseline/ChebychevFit.h, baseline/baseline.h); batch baselining
// condenses it into statistics (baseline/statistics.h).

constexpr int kMaxStatFiles = 5000;  // list positions the statistics record can hold

// Noise (RMS, in the unit of the spectra: K after calibration) of the spectrum of horn h in dump
// d measured last, as rms[h][d]; 1.0e35 where no noise was computable (fewer than two usable
// channels). Never cleared: an entry keeps its value until that horn and dump are measured again.
extern float rms[kMaxHorns][kMaxDumps];

// Noise statistics of batch baselining, by list position (file) and horn. Counts, sums and sums
// of squares of the accepted noise values; means and deviations compiled from them, 1.0e35 where
// undefined (no value, or one value for a deviation). Positions from kMaxStatFiles on are never
// recorded.
struct STATISTICS {
  float s0[kMaxStatFiles][kMaxHorns];   // count of accepted noise values
  float s1[kMaxStatFiles][kMaxHorns];   // their sum
  float s2[kMaxStatFiles][kMaxHorns];   // their sum of squares
  float ave[kMaxStatFiles][kMaxHorns];  // mean per file and horn
  float sd[kMaxStatFiles][kMaxHorns];   // standard deviation per file and horn
  float file_ave[kMaxStatFiles];        // mean per file over its horns
  float file_sd[kMaxStatFiles];         // deviation per file over its horns
  float horn_ave[kMaxHorns];            // mean per horn over the files compiled
  float horn_sd[kMaxHorns];             // deviation per horn over the files compiled
  float AVE;                            // mean over all files compiled and all horns
  float SD;                             // deviation over all files compiled and all horns
};
extern STATISTICS rmsstat;  // the statistics of the last batch baselining

// Whether a mean or deviation of the statistics is a measurement (not 1.0e35, not NaN).
inline bool stat_defined(float v) { return v > -kValidSampleLimit && v < kValidSampleLimit; }

extern short baselinemode;  // set by the caller: 0 one file is baselined, 1 the whole list
extern float progress_val;  // percent last shown on the inner progress bar of a long run


// ---- Regridding --------------------------------------------------------------------------------
// The regridding engine (regrid/): map extent (regrid/map_extent.h), grid geometry
// (regrid/grid_geometry.h), kernels (regrid/kernels.h), the run (regrid/regrid_data.h) and the
// output writers (writers/regrid_writer.h).

constexpr long kMaxGridPixels = 122500;  // spatial pixels an output grid may hold (350 x 350)

// Axis description of the output cube, set afresh by SetFITSHEADERS before every run. Axis 1 is
// the spectral channel, axis 2 sky X (decreasing along the axis), axis 3 sky Y. Pixels count
// from 0 in the program, from 1 in the reference pixels.
extern long naxes[3];       // channels, X pixels, Y pixels
extern float crval1;        // velocity of channel 0, km/s (the FITS writer rewrites it in m/s)
extern float crval2;        // X offset of pixel 0 from the map centre, degrees
extern float crval3;        // Y offset of pixel 0 from the map centre, degrees
extern float cdelt1;        // channel step, km/s (the FITS writer rewrites it in m/s)
extern float cdelt2;        // X step, degrees: -THETA_N / 3600
extern float cdelt3;        // Y step, degrees: +THETA_N / 3600
extern float crpix1;        // reference pixel of axis 1: 1
extern float crpix2;        // 1; the FITS writer stores the map centre's pixel, 1 - crval2/cdelt2
extern float crpix3;        // 1; the FITS writer stores the map centre's pixel, 1 - crval3/cdelt3
extern std::string ctype1;  // axis types: the scan header's vlabel,
extern std::string ctype2;  //   xlabel
extern std::string ctype3;  //   and ylabel (at most 16 characters)

#endif  // VEK_H
