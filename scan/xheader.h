// Extension files: what the user decided about one scan (dump masks by horn, baseline order and
// windows), kept beside the scan as "<base name of the scan>.X" in the working directory. Raw
// scans themselves are never written.
//
// Reading a scan's extension record also sets the context's working baseline form (order, nwind,
// w1, w2: the windows in channels) used for that scan by the baseline fit, batch baselining, the
// regridding run and the scan editor: from the extension file when there is one, otherwise from
// the pages' settings ORDER, NWIND, wind_type, W1, W2 (velocity windows converted to channels
// through the scan's header).
#ifndef VEK_SCAN_XHEADER_H
#define VEK_SCAN_XHEADER_H

#include <initializer_list>
#include <string>
#include <utility>

#include "vek.h"
#include "vektool.h"

// Size of an extension file, bytes.
constexpr long kXHeaderBytes = 5120;

// Window i of the pages' settings (W1, W2 in the unit wind_type) in channels of the scans of h,
// as the working form takes it when there is no extension file: whole channels, or velocities
// through the channel step (ascending on a falling velocity axis); both kUnsetWindow when unset.
std::pair<float, float> page_window_channels(const VEKHeader_t& h, int i);

// The extension file name of a scan: the last component of its path followed by ".X", in the
// working directory ("/raw/a/scan123.dat" gives "scan123.dat.X").
std::string xheader_file_name(const std::string& scan_path);

// Sets ctx.xheader and ctx's working baseline form for the scan at path. Precondition: the
// scan's header has been read into ctx (ReadHEADER returned 0).
// First the masks of dumps 0..nsample-1 get every bit set (later words keep theirs), the
// working form comes from the pages' settings (window count held to 0..5), and the record's
// other fields describe that form for the scan (iscan of the header, order, nwind,
// whole-channel windows, modified 0, spare words 0). Then, when the extension file exists and is
// taken, the whole record and the form come from it. 0: done (with or without a file). -5: the
// file is refused (xheader_refusal: shorter than 5120 bytes, another scan number, a window count
// or a baseline order outside 0..5) and the scan is worked as if it had none; the reason is in
// ctx.xrefusal (and ctx.xrefusal_note) for report_xheader_refusal, nothing is said here.
// ctx.xtaken is set when the file was taken.
int ReadXHeader(const std::string& path, ScanContext& ctx = main_scan_context);

// Why an extension record, of which got bytes were read from its file, cannot be taken for the
// scan numbered iscan, to follow "is refused: " ("its baseline order -5 is not one of 0 to 5");
// "" when it can be taken.
std::string xheader_refusal(const XVEKHEADER& record, size_t got, short iscan);

// Says that the last ReadXHeader of ctx refused the extension file of the scan at path, where the
// user looks: ctx.xrefusal_note on the standard error stream, then in red into each target (the
// log window; the editor's status text) "\n eXtension file <name> is refused: <reason>; its masks
// and baseline settings are not used\n". Nothing when ctx holds no refusal.
void report_xheader_refusal(const std::string& path, const ScanContext& ctx,
                            std::initializer_list<GtkWidget*> targets);

// "eXtension file <name> is refused: <reason>; its masks and baseline settings are not used",
// for the scan at path.
std::string xheader_refusal_text(const std::string& path, const std::string& reason);

// Writes ctx.xheader to the scan's extension file through a temporary file and a rename (in
// place when the working folder refuses new files but the file may be written; through a
// symbolic link to the file it leads to). An extension file standing there that ReadXHeader
// would refuse for the record's scan holds what the user decided before: it is copied aside
// first, to the free name of "<name>.refused", "<name>.refused-2", ... (logged into the scan
// editor's status text and the log window), and nothing is written when it cannot be. Logs
// "\n Writing eXtension Header\n" into the scan editor's status text; the log lines are
// written inside the GUI lock (see set_xheader_gui_lock), so it must be entered without the lock
// held. True when written; otherwise the earlier file is left as it was, the reason goes to the
// standard error stream and to *reason (may be null), and false is returned: the caller keeps
// the record and may try again.
bool WriteXHeader(const std::string& path, const ScanContext& ctx = main_scan_context,
                  std::string* reason = nullptr);

// 1 when horn ihorn (taken modulo 32) is used in dump idmp: its bit is set in both the dump's
// mask and the horn-mask word CmdLineMASK; else 0 (also for a dump outside 0..1023).
int CheckMASK(int idmp, int ihorn, const ScanContext& ctx = main_scan_context);

// True when some map dump of the scan (caltype + 1 .. nsample - 2, with a sky position) uses
// horn h (CheckMASK): the horn gives spectra to a regridding or a batch baselining.
bool horn_has_map_spectra(int h, const ScanContext& ctx = main_scan_context);

// Functions that take and release the GUI's lock around WriteXHeader's log line. The GUI
// installs them; without them (tests, vekmap) nothing is locked. Null clears a hook.
using GuiLockFunction = void (*)();
void set_xheader_gui_lock(GuiLockFunction lock, GuiLockFunction unlock);

#endif  // VEK_SCAN_XHEADER_H
