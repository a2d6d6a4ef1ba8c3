// The CLASS library interface: the shared records (Fortran COMMON blocks) and the entry points
// that the program calls to write CLASS observations.
//
// Calling convention (that of the Fortran library): every argument passes by address; each
// character argument adds a hidden length (int, by value) at the end of the list; external
// names are lower case with one trailing underscore, two when the name holds an underscore.
// A LOGICAL is a 4-byte int holding exactly 0 (false) or 1 (true).
//
// The records are defined once, in classfile/class_records.cpp. The entry points are the
// project's stand-in library (the other files of classfile/), which writes Type-1 CLASS files
// ("1A  "); linking the real library in its place replaces those files, while the records stay
// defined by the program. The sizes of the records are the library's; the positions of the
// fields inside them are this stand-in's and are checked below.
//
// Order of a run:
//   message_level__(&level)
//   output_(path, &nc, &share, &error, len)   existing file: append; com_.OXNEXT is the number
//                                              the next observation gets
//   or newput_(path, &nc, &size, &share, &error, len)   new file, size index entries per
//                                              index extension
//   rzero_(user_function_)                     reset of crpar_, crdata_, rscan_.PRESEC
//   fill crpar_ and crdata_ (gag_fromdate__ for the date)
//   per observation: crpar_.RNUM, offsets, RTSYS, RTIME, RDATAY, RAMIN, RAMAX, then
//     sub_write__(&error, user_function_)
//   close_unit__(&com_.OLUN, &error)           end of the run
#ifndef VEK_CLASSFILE_CLASS_LIBRARY_H
#define VEK_CLASSFILE_CLASS_LIBRARY_H

#include <cstddef>
#include <cstdint>

extern "C" {

// Fortran LOGICAL: 0 false, 1 true.
typedef int32_t ClassLogical;

// A REAL*8 of a COMMON block: 8 bytes on a 4-byte boundary, as Fortran lays them out.
typedef double ClassReal8 __attribute__((aligned(4)));

// User-section callback: action text (blank-padded, not zero-terminated) and its hidden
// length. Returns a LOGICAL; 0 = no user section, no error.
typedef ClassLogical (*ClassUserFunction)(const char* action, int action_len);

// Capacities of the record arrays.
constexpr int kClassMaxChannels = 32768;  // channels of RDATAX / RDATAY
constexpr int kClassMaxRuns = 100;        // scan runs of the history (RSTART / REND)

// ---- Shared records -----------------------------------------------------------------------

// File and unit state of the library.
struct COM_DEF {
  int32_t CLUN;        // unit of the current observation (the program copies OLUN here)
  int32_t OLUN;        // unit of the output file; 0 while none is open
  int32_t OXNEXT;      // number the next observation of the output file gets (1 in a new file)
  int32_t INSPEC;      // kind of input observations (1 spectra)
  int32_t ONSPEC;      // kind of output observations (1 spectra)
  int32_t CODE1;       // file code, 4 characters stored as int ("1A  ")
  int32_t CODE2;       // observation code ("2   ")
  int32_t CODE3;       // index code ("3   ")
  int32_t SPARE[980];  // the library's other state
};

// Section presence and the current index entry.
struct RSCAN_DEF {
  ClassLogical PRESEC[65];  // presence by section code: entry k is code k - 64 (-64 .. 0)
  int32_t RXNUM;            // index entry of the current observation; -1 none
  int32_t SPARE[5];         // the library's other state
};

// Observation header. Angles are radians, frequencies MHz, velocities km/s. Texts are
// 12 characters, blank-padded, no terminating zero.
struct CRPAR_DEF {
  // Index and general part.
  int32_t RNUM;  // observation number
  int32_t RVER;  // version (the library numbers versions itself when writing)
  union {
    int32_t RSOURC[3];
    char SOURCENAME[12];  // source name
  };
  union {
    int32_t RLINE[3];
    char LINENAME[12];  // line name
  };
  union {
    int32_t RTELES[3];
    char TELNAME[12];  // telescope name
  };
  int32_t RDOBS;   // observing date, day number (MJD - 60549)
  int32_t RDRED;   // reduction date, day number (the library sets it when writing)
  int32_t RTYPEC;  // coordinate type: 1 unknown, 2 equatorial, 3 galactic, 4 horizontal
  int32_t RKIND;   // observation kind: 0 spectrum
  int32_t RQUAL;   // quality, 0
  int32_t RSCAN;   // scan number
  float RPOSA;     // position angle, radians
  // General section.
  double RUT;   // UT time of day, radians
  double RST;   // sidereal time of day, radians
  float RAZ;    // azimuth, radians
  float REL;    // elevation, radians
  float RTAU;   // zenith opacity
  float RTSYS;  // system temperature, K
  float RTIME;  // integration time, s
  // Position section (the source name above belongs to it).
  float REPOCH;   // epoch of the coordinates, years
  double RLAM;    // lambda of the centre, radians
  double RBET;    // beta of the centre, radians
  float RLAMOF;   // lambda offset, radians
  float RBETOF;   // beta offset, radians
  int32_t RPROJ;  // projection: 7 radio
  // Spectroscopic section (the line name above belongs to it).
  int32_t RNCHAN;  // channel count, 0 .. kClassMaxChannels
  double RRESTF;   // rest frequency, MHz
  double RSKYFR;   // sky frequency, MHz (kept in the record, not in the file)
  double RIMAGE;   // image frequency, MHz
  double RDOPPL;   // Doppler factor
  float RRCHAN;    // reference channel, counted from 1
  float RFRES;     // frequency resolution, MHz
  float RFOFF;     // frequency offset, MHz
  float RVRES;     // velocity resolution, km/s
  float RVOFF;     // velocity at the reference channel, km/s
  float RBAD;      // blanking value of the data (the reset makes it 1.0e35)
  int32_t RVTYPE;  // velocity type: 1 LSR
  // Plot section.
  float RAMIN;  // lower intensity limit
  float RAMAX;  // upper intensity limit
  float RVMIN;  // lower velocity limit, km/s
  float RVMAX;  // upper velocity limit, km/s
  // Calibration section.
  float RBEEFF;     // beam efficiency
  float RFOEFF;     // forward efficiency
  float RGAINI;     // image to signal gain ratio
  float RH2OMM;     // precipitable water vapour, mm
  float RPAMB;      // ambient pressure, hPa
  float RTAMB;      // ambient temperature, K
  float RTATMS;     // atmospheric temperature, signal band, K
  float RTCHOP;     // chopper temperature, K
  float RTCOLD;     // cold load temperature, K
  float RTAUS;      // opacity, signal band
  float RTAUI;      // opacity, image band
  float RTATMI;     // atmospheric temperature, image band, K
  float RTREC;      // receiver temperature, K
  int32_t RCMODE;   // calibration mode
  float RATFAC;     // applied calibration factor
  float RALTI;      // altitude of the site, m
  float RCOUNT[3];  // sky, chopper and cold load counts
  float RLCALOF;    // lambda offset of the calibration, radians
  float RBCALOF;    // beta offset of the calibration, radians
  double RGEOLONG;  // longitude of the site, radians
  double RGEOLAT;   // latitude of the site, radians
  // History section.
  int32_t R_NDUMP;                // dumps summed into the observation
  int32_t RNSEQ;                  // scan runs, 0 .. kClassMaxRuns (0 = no history section)
  int32_t RSTART[kClassMaxRuns];  // first scan of each run
  int32_t REND[kClassMaxRuns];    // last scan of each run
  int32_t SPARE[158];             // the library's other header fields
};

// Observation data.
struct CRDATA_DEF {
  float RDATAX[kClassMaxChannels];  // x axis of each channel (velocity minus RVOFF, km/s)
  float RDATAY[kClassMaxChannels];  // intensity of each channel; RBAD (1.0e35) = no data
  int32_t SPARE[8];                 // the library's other data state
};

// Numeric SET defaults. The SOFF* values hold 4 characters ("ANY " = any value).
struct SASSET_DEF {
  int32_t SOFFS1, SOFFS2;  // offset range selection
  int32_t SOFFL1, SOFFL2;  // lambda offset selection
  int32_t SBASE;           // baseline degree
  int32_t SSCAN1, SSCAN2;  // scan range
  int32_t SNUME1, SNUME2;  // observation number range
  int32_t SNWIND;          // baseline windows
  float SEPOCH;            // epoch, years
  float SPOSA1, SPOSA2;    // position angle range
  int32_t SOBSE1, SOBSE2;  // observing date range, day numbers
  int32_t SREDU1, SREDU2;  // reduction date range, day numbers
  float STOLE;             // position tolerance, radians
  float SBEAMT;            // beam tolerance
  float SGAINT;            // gain tolerance
  ClassLogical SMATCH;     // match positions
  ClassLogical SCURSO;     // use the cursor
  int32_t SCOORD;          // coordinate system code
  int32_t SVELOC;          // velocity type code; -1 any
  ClassReal8 FANGLE;       // angle unit: arcminutes per radian
  int32_t LBASE;           // last baseline degree; -1 none
  int32_t SQUAL1, SQUAL2;  // quality range
  ClassLogical DO_SORT;    // sort the index
  ClassLogical DO_SCAN;    // select by scan
  int32_t SPARE[54];       // the library's other settings
};

// Character SET defaults, blank-padded.
struct SASCET_DEF {
  char SLINE[12];    // line selection ("*" any)
  char SSOURC[12];   // source selection ("*" any)
  char STELES[12];   // telescope selection ("*" any)
  char SALIGN;       // alignment
  char SALIG2;       // second alignment
  char SANGLE;       // angle unit (M arcminutes)
  char SHEADE;       // header format
  char SMODEX;       // x limits mode (A auto)
  char SMODEY;       // y limits mode (A auto)
  char SPLOT;        // plot style
  char SUNITX;       // x unit (V velocity)
  char SWEIGH;       // weighting (T time)
  char SUNITX_UP;    // upper x unit
  char SBAD;         // bad channel handling
  char DEFEXT[32];   // default file extension
  char SMETHOD[12];  // fit method
};

// Title switches (LOGICALs).
struct LTITLE_DEF {
  ClassLogical T_POSITION, T_QUALITY, T_SPECTRAL, T_CALIBRATION, T_ATMOSPHERE, T_ORIGIN,
      T_CONTINUUM, S_ORIGIN;
};

// Names of the number conversions, 20 characters each, blank-padded.
struct CLASS_CONV_DEF {
  char NAMES[8][20];
};

// Library text state; not touched by the program.
struct CARCOM_DEF {
  char TEXT[160];
};

// Library index state; not touched by the program.
struct IND_DEF {
  int32_t WORDS[1400088];
};

extern COM_DEF com_;
extern RSCAN_DEF rscan_;
extern CRPAR_DEF crpar_;
extern CRDATA_DEF crdata_;
extern SASSET_DEF sasset_;
extern SASCET_DEF sascet_;
extern LTITLE_DEF ltitle_;
extern CLASS_CONV_DEF class_conv__;
extern CARCOM_DEF carcom_;
extern IND_DEF ind_;

// ---- Entry points ----------------------------------------------------------------------------

// Opens the existing CLASS file file[0..nc) for appending; error = 1 when it cannot be opened
// or is not a Type-1 file ("1A  "), which is then left untouched. On success com_.OLUN is
// non-zero and com_.OXNEXT the number the next observation gets. share is accepted and not
// used. A file already open is closed first.
void output_(const char* file, const int* nc, const ClassLogical* share, ClassLogical* error,
             int file_len);

// Creates the new CLASS file file[0..nc) with size index entries per index extension
// (1 or more); never replaces an existing file. error = 1 on failure, when no file is left
// behind. On success com_.OXNEXT is 1.
void newput_(const char* file, const int* nc, const int* size, const ClassLogical* share,
             ClassLogical* error, int file_len);

// Resets crpar_ and crdata_ to zero (crpar_.RBAD to 1.0e35) and every rscan_.PRESEC flag to
// false, then calls user_function with "ZERO".
void rzero_(ClassUserFunction user_function);

// Appends the observation held in crpar_ and crdata_ to the output file as its entry
// com_.OXNEXT (number crpar_.RNUM), calling user_function with "WRITE" first; the file header
// is rewritten after it, so the file is complete whenever the program stops. Sections written:
// general, position, spectroscopic, plot, history (when crpar_.RNSEQ > 0) and calibration,
// whatever rscan_.PRESEC holds.
// error = 1 when no file is open, the header values cannot be written (RNCHAN outside
// 0 .. kClassMaxChannels), the index is full (251 extensions) or a write fails; the file then
// keeps its earlier observations and com_.OXNEXT is unchanged.
void sub_write__(ClassLogical* error, ClassUserFunction user_function);

// Converts the date text "dd-MMM-yyyy" (day, three-letter English month name in any case, year;
// surrounding blanks allowed) into the day number MJD - 60549 (1-JAN-2000 is -9005).
// error = 1 and day unchanged when the text is not a valid date.
void gag_fromdate__(const char* date, int* day, ClassLogical* error, int date_len);

// Sets the library's message level: 0 silent, otherwise failures are described on the
// standard error stream (the default is 1).
void message_level__(const int* level);

// Closes the output file opened on unit lun (com_.OLUN) and sets com_.OLUN to 0; error = 1
// when lun is not the open output unit or the close fails. With the real library this is the
// run time's CLOSE of the unit.
void close_unit__(const int* lun, ClassLogical* error);

}  // extern "C"

// Layout checks: the record sizes are those of the library's COMMON blocks.
static_assert(sizeof(COM_DEF) == 3952, "com_ size");
static_assert(sizeof(RSCAN_DEF) == 284, "rscan_ size");
static_assert(sizeof(CRPAR_DEF) == 1760, "crpar_ size");
static_assert(sizeof(CRDATA_DEF) == 262176, "crdata_ size");
static_assert(sizeof(SASSET_DEF) == 340, "sasset_ size");
static_assert(sizeof(SASCET_DEF) == 91, "sascet_ size");
static_assert(sizeof(LTITLE_DEF) == 32, "ltitle_ size");
static_assert(sizeof(CLASS_CONV_DEF) == 160, "class_conv__ size");
static_assert(sizeof(CARCOM_DEF) == 160, "carcom_ size");
static_assert(sizeof(IND_DEF) == 5600352, "ind_ size");
static_assert(sizeof(ClassLogical) == 4, "LOGICAL is 4 bytes");

static_assert(offsetof(COM_DEF, OLUN) == 4 && offsetof(COM_DEF, OXNEXT) == 8 &&
                  offsetof(COM_DEF, CODE1) == 20 && offsetof(COM_DEF, CODE3) == 28,
              "com_ layout");
static_assert(offsetof(RSCAN_DEF, RXNUM) == 260, "rscan_ layout");
static_assert(offsetof(CRPAR_DEF, SOURCENAME) == 8 && offsetof(CRPAR_DEF, LINENAME) == 20 &&
                  offsetof(CRPAR_DEF, TELNAME) == 32 && offsetof(CRPAR_DEF, RDOBS) == 44 &&
                  offsetof(CRPAR_DEF, RSCAN) == 64 && offsetof(CRPAR_DEF, RUT) == 72 &&
                  offsetof(CRPAR_DEF, RTIME) == 104 && offsetof(CRPAR_DEF, REPOCH) == 108 &&
                  offsetof(CRPAR_DEF, RLAM) == 112 && offsetof(CRPAR_DEF, RPROJ) == 136 &&
                  offsetof(CRPAR_DEF, RNCHAN) == 140 && offsetof(CRPAR_DEF, RRESTF) == 144 &&
                  offsetof(CRPAR_DEF, RDOPPL) == 168 && offsetof(CRPAR_DEF, RVTYPE) == 200 &&
                  offsetof(CRPAR_DEF, RAMIN) == 204 && offsetof(CRPAR_DEF, RVMAX) == 216 &&
                  offsetof(CRPAR_DEF, RBEEFF) == 220 && offsetof(CRPAR_DEF, RH2OMM) == 232 &&
                  offsetof(CRPAR_DEF, RCMODE) == 272 && offsetof(CRPAR_DEF, RGEOLONG) == 304 &&
                  offsetof(CRPAR_DEF, R_NDUMP) == 320 && offsetof(CRPAR_DEF, RSTART) == 328 &&
                  offsetof(CRPAR_DEF, REND) == 728 && offsetof(CRPAR_DEF, SPARE) == 1128,
              "crpar_ layout");
static_assert(offsetof(CRDATA_DEF, RDATAY) == 131072, "crdata_ layout");
static_assert(offsetof(SASSET_DEF, SVELOC) == 92 && offsetof(SASSET_DEF, FANGLE) == 96 &&
                  offsetof(SASSET_DEF, DO_SCAN) == 120,
              "sasset_ layout");
static_assert(offsetof(SASCET_DEF, SALIGN) == 36 && offsetof(SASCET_DEF, SBAD) == 46 &&
                  offsetof(SASCET_DEF, DEFEXT) == 47 && offsetof(SASCET_DEF, SMETHOD) == 79,
              "sascet_ layout");
static_assert(offsetof(LTITLE_DEF, S_ORIGIN) == 28, "ltitle_ layout");

#endif  // VEK_CLASSFILE_CLASS_LIBRARY_H
