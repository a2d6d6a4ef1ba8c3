// The scan editor (the unit VEKEdit): one raw scan shown horn by horn as a grey-scale image of
// channel (velocity) against dump in a plot window, edited by keystrokes typed there
// (gui/editor/keystrokes.h), with its control window beside it (gui/editor/control_window.h). It
// runs in a worker thread of its own, at most one at a time.
//
// The editor reads its scan into a private scan context (own file handle, header, positions,
// horn offsets and extension record) and fits baselines with its own workspace, so that scans
// read on the main thread meanwhile never disturb it, nor it them. What it hands back crosses
// safely: the noise values of the key "b" reach the noise array rms through the main loop, the
// extension file is written on quitting, and the closing question is built inside the GDK lock.
#ifndef VEK_GUI_EDITOR_SCAN_EDITOR_H
#define VEK_GUI_EDITOR_SCAN_EDITOR_H

#include <pthread.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "baseline/baseline.h"
#include "plot/plot.h"
#include "vek.h"
#include "vektool.h"

// last_active_horn (vektool.h): highest horn index (0-based) among the scan's horns whose flag
// in horn_is_active is set, -1 when none is; set by start_VEKEdit, read by the key "n".
// Identifier of the worker thread started last (the editor or the noise plot); never joined.
extern pthread_t thread;

// Where the editor's keystrokes come from: the cursor of its image window, or a script in tests.
class EditorKeys {
 public:
  virtual ~EditorKeys() = default;
  // Waits for a key with the cursor placed at (*x, *y) first (world coordinates: velocity,
  // dump); stores the cursor position and the key. False when no key can be had (the editor
  // then quits as for "q").
  virtual bool read_key(float* x, float* y, char* ch) = 0;
};

// The cursor of the selected plot window.
class PlotCursorKeys : public EditorKeys {
 public:
  bool read_key(float* x, float* y, char* ch) override;
};

// Replaces the key source of editors started from now on; null restores the plot cursor.
void set_vekedit_key_source(std::shared_ptr<EditorKeys> keys);

// Everything one editor run holds: the private scan and fit workspace, the buffers of the image
// and the horn on view. Used by the editor thread only (the extension record's baseline fields
// are shared with the control window through gui/editor/control_window.h).
struct EditorScan {
  std::string temp;        // the scan path, the thread's own copy
  ScanContext ctx;         // the editor's scan: handle, header, positions, offsets, record
  ChebychevWorkspace fit;  // the editor's baseline fit workspace
  std::unique_ptr<NoiseArray[]> noise;  // noise[0]: noise of the key "b" before it reaches rms
  std::string wtmode;                // reference weighting ("equal"/"biased"), copied at the start
  std::vector<float> CALSCAN;        // calibration dump, nhorns x nchan (only when caltype != 0)
  std::vector<float> R1, R2;         // first and second reference dump, nhorns x nchan
  std::vector<float> R;              // reference interpolated for the dump being built
  std::vector<float> M;              // the dump being built
  std::vector<float> TA;             // image of the horn on view: nsample rows of nchan floats
  int IHORN = 0;                     // horn on view, 0-based
  std::shared_ptr<EditorKeys> keys;  // the key source
  std::unique_ptr<vekplot::PlotOwner> plot;  // the plot devices, held while the editor runs

  // Whether the calibration of each horn was looked at, when it was first shown.
  std::array<bool, kMaxHorns> calibration_told{};

  EditorScan();
  ~EditorScan();
  EditorScan(const EditorScan&) = delete;
  EditorScan& operator=(const EditorScan&) = delete;
};

// Highest index among horns 0..nhorns-1 (at most 32) whose flag in horn_is_active is set; -1
// when none is or nhorns is 0 or less.
short highest_active_horn(int nhorns);

// Outcome of start_VEKEdit.
enum class VekEditStart {
  kStarted,       // the thread runs; vekedit_exit is 0 until it ends
  kBusy,          // an editor runs already (vekedit_exit was not 1); nothing changed
  kNoActiveHorn,  // last_active below 0: no thread, vekedit_exit stays 1
  kThreadFailed,  // the thread could not be created (logged in red); vekedit_exit back to 1
};

// Starts the scan editor on the scan at path: admitted only while vekedit_exit is 1 (tested and
// cleared in one step) and when last_active (the highest active horn of the scan, see
// highest_active_horn) is 0 or more. Sets last_active_horn, then starts the thread VEKEdit with
// its own copy of path; its id goes to thread. Main thread, inside the GDK lock. The caller
// reports kBusy and kNoActiveHorn in its own words.
VekEditStart start_VEKEdit(const std::string& path, short last_active);

// True while an editor runs whose record holds edits (masks, windows: modified) that its
// extension file does not hold yet. Main thread, inside the GDK lock.
bool vekedit_holds_edits();

// The editor thread's body. arg: a std::string* holding the scan path, which the thread takes
// over and deletes. Returns null. Every end sets vekedit_exit back to 1.
void* VEKEdit(void* arg);

// The start of an editor run on the scan at es.temp: opens it on the editor's own handle, reads
// its header and extension record (modified 0), sets wind_type to 1 (channels) and CmdLineMASK
// to all horns (once no long operation runs: one that runs keeps the settings it started with),
// copies WTmode (all inside the GDK lock), reads the calibration dump (when
// caltype is not 0) and the two references into the buffers it allocates. False after the log
// line of the failure (a scan that cannot be opened or whose header is refused, a buffer that
// cannot be had); a calibration buffer that cannot be had ends the process (status 3). Call it
// without the GDK lock.
bool prepare_editor_scan(EditorScan& es);

// Writes the editor's extension record to the scan's extension file when it was changed, with
// the header's scan number: the record as the editor and its control window hold it. True when
// written or nothing was changed. A file that cannot be written (a full disk, a folder that takes
// no new file) gives a red line in the editor's status text and false; the record stays as it
// was, so that the user may make room and quit again. Editor thread, without the GDK lock.
bool write_editor_record(EditorScan& es);

// Builds the image of horn h (0-based) of the editor's scan into es.TA from the file, dump by
// dump: calibration dumps (X offset above 29000) raw, reference dumps (23000 to 29000) the
// second reference for the last dump and the first otherwise, map dumps (below 21600)
// (ON - REF) / REF x Tcal with Tcal the horn's system temperature (K) or, when the scan has a
// calibration dump, its channel's value (calibrated_sample); 1.0e35 where the sample is 0 or
// invalid, the reference or Tcal does not calibrate, and on rows of dumps in none of the
// classes.
void build_horn_image(EditorScan& es, int h);

// A whole channel from a channel number: cut toward zero, held to what a short holds.
short editor_channel(double channel);

// Logs one line into the editor's status text (black on white, medium font) inside the GDK
// lock. Caller texts go as "%s" arguments.
void editor_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#endif  // VEK_GUI_EDITOR_SCAN_EDITOR_H
