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

#include <string>

#include "vek.h"

// Size of an extension file, bytes.
constexpr long kXHeaderBytes = 5120;

// The extension file name of a scan: the last component of its path followed by ".X", in the
// working directory ("/raw/a/scan123.dat" gives "scan123.dat.X").
std::string xheader_file_name(const std::string& scan_path);

// Sets ctx.xheader and ctx's working baseline form for the scan at path. Precondition: the
// scan's header has been read into ctx (ReadHEADER returned 0).
// First the masks of dumps 0..nsample-1 get every bit set (later words keep theirs), the
// working form comes from the pages' settings (window count held to 0..5), and the record's
// other fields describe that form for the scan (iscan of the header, order, nwind,
// whole-channel windows, modified 0, spare words 0). Then, when the extension file exists and is
// taken, the whole record and the form come from it. 0: done (with or without a file). -5: the file
// is refused (scan number not the header's, shorter than 5120 bytes, or a window count outside
// 0..5; reported on the standard error stream) and the scan is worked as if it had none.
int ReadXHeader(const std::string& path, ScanContext& ctx = main_scan_context);

// Writes ctx.xheader to the scan's extension file through a temporary file and a rename (in
// place when the working folder refuses new files but the file may be written; through a
// symbolic link to the file it leads to). Logs "\n Writing eXtension Header\n" into the scan
// editor's status text, inside the GUI lock (see set_xheader_gui_lock), so it must be entered
// without the lock held. True when written; otherwise the earlier file is left as it was, the
// reason goes to the standard error stream and to *reason (may be null), and false is
// returned: the caller keeps the record and may try again.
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
