#include "gui/editor/scan_editor.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "gui/editor/control_window.h"
#include "gui/editor/keystrokes.h"
#include "gui/shell/busy_guard.h"
#include "gui/shell/gdk_lock.h"
#include "messages/fatal.h"
#include "messages/log.h"
#include "scan/raw_scan.h"
#include "scan/xheader.h"
#include "vektool.h"

short last_active_horn = -1;
pthread_t thread{};

namespace {

std::mutex g_keys_mutex;
std::shared_ptr<EditorKeys> g_keys;  // guarded by g_keys_mutex; null: the plot cursor

void log_window_line(short fg, const std::string& text) {
  GdkLock lock;
  append_log(fg, kWhite, kMedium, vekgui->logtext, "%s", text.c_str());
}

// Buffers of nhorns x nchan (or nsample x nchan) floats; false after the log line that names
// the buffer when it cannot be had.
bool allocate(std::vector<float>& buffer, long floats, const char* message) {
  try {
    buffer.assign(static_cast<size_t>(floats), 0.0f);
    return true;
  } catch (const std::bad_alloc&) {
    log_window_line(kRed, message);
    return false;
  }
}

bool horn_active(int h) {
  GdkLock lock;
  return horn_is_active[h] != 0;
}

// Opens the scan on the editor's handle and reads its header and extension record. The reads
// run inside the GDK lock: the header reader logs its refusals into the log window, and the
// extension reader takes the pages' baseline settings when the scan has no extension file,
// settings that the main thread changes inside the lock; the editor resets the unit and the
// horn mask there too.
bool read_scan(EditorScan& es) {
  ScanContext& ctx = es.ctx;
  ctx.fp = fopen(es.temp.c_str(), "rb");
  if (ctx.fp == nullptr) {
    log_window_line(kBlack, "Cannot open file " + es.temp + "\n");
    return false;
  }
  GdkLock lock;
  // A header that was refused or cut short cannot size the buffers: nothing to edit.
  if (ReadHEADER(ctx) != 0) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "Cannot read the header of %s; nothing to edit\n", es.temp.c_str());
    return false;
  }
  // A refused extension file is said once the control window stands (ctx.xrefusal).
  ReadXHeader(es.temp, ctx);
  ctx.xheader.XH.modified = 0;
  // A Baseline All or a regrid that processes events meanwhile (a slow open lets the editor
  // reach this while one runs) goes on with the unit and the horns it started with.
  when_not_busy([] {
    wind_type = 1;
    CmdLineMASK = -1;
  });
  es.wtmode = WTmode;
  return true;
}

bool allocate_buffers(EditorScan& es) {
  const VEKHeader_t& h = es.ctx.header;
  const long dump = dump_floats(h);
  if (h.caltype != 0) {
    try {
      es.CALSCAN.assign(static_cast<size_t>(dump), 0.0f);
    } catch (const std::bad_alloc&) {
      vek_fatal(kExitNoMemory, "\n Can not allocate memory for CALSCAN data array\n");
    }
    GetCALSCAN(es.CALSCAN.data(), es.ctx);
  }
  return allocate(es.R1, dump, "\n Can not allocate memory for REF 1  data array\n") &&
         allocate(es.R2, dump, "\n Can not allocate memory for REF 2  data array\n") &&
         allocate(es.R, dump, "\n Can not allocate memory for REF  data array\n") &&
         allocate(es.M, dump, "\n Can not allocate memory for MAIN data array\n") &&
         allocate(es.TA, static_cast<long>(h.nsample) * h.nchan,
                  "\n Can not allocate memory for MAIN data array\n");
}

// The horn loop: every active horn from IHORN upward, until the user quits; the first view of a
// horn logs in red what keeps it from calibrating, if anything. True when the key loop closed
// the plot windows ("q").
bool examine_horns(EditorScan& es) {
  const int horns = std::min<int>(es.ctx.header.nhorns, kMaxHorns);
  es.IHORN = 0;
  for (;;) {
    int h = std::max(es.IHORN, 0);
    while (h < horns && !horn_active(h)) ++h;
    // Only a horn-mask change while the editor runs leads past the last active horn.
    if (h >= horns) return false;
    es.IHORN = h;
    if (!es.calibration_told[h]) {
      es.calibration_told[h] = true;
      const VEKHeader_t& header = es.ctx.header;
      const std::string warning =
          calibration_warning(es.temp, header, h, header.caltype != 0 ? es.CALSCAN.data() : nullptr,
                              es.R1.data(), es.R2.data());
      if (!warning.empty()) log_window_line(kRed, warning);
    }
    build_horn_image(es, h);
    if (GtkExamineScan(&es.IHORN, es.TA.data(), es) == 1) return true;
    ++es.IHORN;
  }
}

void quit(EditorScan& es, bool windows_closed) {
  if (!windows_closed) {
    close_spectrum_window();
    if (id1 > 0) es.plot->close(id1);
  }
  // The key "q" (also the one that stands for a key source that has ended) has tried to write
  // the record; a quit without it (no active horn left) writes it here.
  if (!windows_closed) write_editor_record(es);
  // One copy of the record for the question: the control window may still change it meanwhile.
  ScanContext out;
  with_vekedit_record([&out](XHEADER& x) { out.xheader.XH = x; });
  const bool modified = out.xheader.XH.modified != 0;
  for (auto* buffer : {&es.CALSCAN, &es.R1, &es.R2, &es.R, &es.M, &es.TA}) {
    std::vector<float>().swap(*buffer);
  }

  GdkLock lock;
  append_log(kBlack, kWhite, kMedium, vekgui->vekeditstatus, "\n Exiting from vekedit Program\n");
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "\n Exiting from vekedit Program\n");
  if (modified) {
    EditorBaseline b;
    b.order = out.xheader.XH.order;
    b.nwind = out.xheader.XH.nwind;
    std::copy(out.xheader.XH.w1, out.xheader.XH.w1 + 5, b.w1);
    std::copy(out.xheader.XH.w2, out.xheader.XH.w2 + 5, b.w2);
    save_baseline(b);
  }
  if (vekgui->vekedithelp != nullptr) gtk_widget_destroy(vekgui->vekedithelp);
  attach_vekedit_record(nullptr);
}

void run_editor(EditorScan& es) {
  if (!prepare_editor_scan(es)) return;

  // The editor opens its own windows; a value another plot left is dropped.
  es.plot = vekplot::PlotOwner::claim();
  id2 = 0;
  id1 = 0;

  attach_vekedit_record(&es.ctx.xheader.XH);
  {
    GdkLock lock;
    PrintGtkHelp(es.temp, es.ctx.header);
    if (!es.ctx.xrefusal.empty()) {
      report_xheader_refusal(es.temp, es.ctx, {vekgui->logtext, vekgui->vekeditstatus});
      append_log(kRed, kWhite, kMedium, vekgui->vekeditstatus,
                 "\n The scan is shown without them; the refused file is kept aside when the "
                 "edits are written\n");
    }
  }
  // A close of the image window from the window manager is answered as one of the control
  // window is.
  vekplot::on_close_request([] { editor_log("%s", kUseQToExit); });
  const bool windows_closed = examine_horns(es);
  vekplot::on_close_request(nullptr);
  quit(es, windows_closed);
}

}  // namespace

bool prepare_editor_scan(EditorScan& es) {
  if (!read_scan(es) || !allocate_buffers(es)) return false;
  GetREFERENCE(1, es.R1.data(), es.ctx);
  GetREFERENCE(2, es.R2.data(), es.ctx);
  return true;
}

bool write_editor_record(EditorScan& es) {
  ScanContext out;
  with_vekedit_record([&out](XHEADER& x) { out.xheader.XH = x; });
  if (out.xheader.XH.modified == 0) return true;
  out.xheader.XH.iscan = es.ctx.header.iscan;
  std::string reason;
  const bool written = WriteXHeader(es.temp, out, &reason);
  if (!written) {
    GdkLock lock;
    append_log(kRed, kWhite, kMedium, vekgui->vekeditstatus,
               "\n Cannot write eXtension file %s: %s\n", xheader_file_name(es.temp).c_str(),
               reason.c_str());
  }
  return written;
}

bool PlotCursorKeys::read_key(float* x, float* y, char* ch) { return vekplot::cursor(x, y, ch); }

void set_vekedit_key_source(std::shared_ptr<EditorKeys> keys) {
  std::lock_guard<std::mutex> lock(g_keys_mutex);
  g_keys = std::move(keys);
}

EditorScan::EditorScan() : noise(new NoiseArray[1]) {}

EditorScan::~EditorScan() {
  if (ctx.fp != nullptr) fclose(ctx.fp);
}

short highest_active_horn(int nhorns) {
  short last = -1;
  for (int h = 0; h < std::min(nhorns, kMaxHorns); ++h) {
    if (horn_is_active[h] != 0) last = static_cast<short>(h);
  }
  return last;
}

short editor_channel(double channel) {
  if (!(channel > -32768.0)) return -32768;
  if (!(channel < 32767.0)) return 32767;
  return static_cast<short>(std::trunc(channel));
}

void editor_log(const char* fmt, ...) {
  char text[kLogMessageMax + 1];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  GdkLock lock;
  append_log(kBlack, kWhite, kMedium, vekgui->vekeditstatus, "%s", text);
}

void build_horn_image(EditorScan& es, int h) {
  const ScanContext& ctx = es.ctx;
  const VEKHeader_t& H = ctx.header;
  const int nchan = H.nchan;
  const long base = Getindex(0, h, nchan);
  float TCAL = calibration_scale(H.tsys[h & 31]);
  for (int d = 0; d < H.nsample; ++d) {
    GetDUMP(d, es.M.data(), ctx);
    const float x =
        static_cast<size_t>(d) < ctx.xoff.size() ? ctx.xoff[static_cast<size_t>(d)] : kBlankSample;
    float* row = es.TA.data() + Getindex(0, d, nchan);
    if (x > kCalibrationMark) {
      std::copy_n(es.M.data() + base, nchan, row);
    } else if (x > kReferenceMark && x < kCalibrationMark) {
      const std::vector<float>& ref = d == H.nsample - 1 ? es.R2 : es.R1;
      std::copy_n(ref.data() + base, nchan, row);
    } else if (x < kNoSkyPosition) {
      WeightREF(es.wtmode, d, es.R1.data(), es.R2.data(), es.R.data(), ctx);
      for (int c = 0; c < nchan; ++c) {
        if (H.caltype != 0) TCAL = calibration_scale(es.CALSCAN[base + c]);
        const float on = es.M[base + c];
        row[c] = on != 0.0f ? calibrated_sample(TCAL, on, es.R[base + c]) : kBlankSample;
      }
    } else {
      // Dumps of no class (X offsets 21600 to 23000, or exactly 29000) show nothing.
      std::fill_n(row, nchan, kBlankSample);
    }
  }
}

VekEditStart start_VEKEdit(const std::string& path, short last_active) {
  if (vekedit_exit != 1) return VekEditStart::kBusy;
  if (last_active < 0) return VekEditStart::kNoActiveHorn;
  short idle = 1;
  if (!vekedit_exit.compare_exchange_strong(idle, 0)) return VekEditStart::kBusy;
  last_active_horn = last_active;

  auto* copy = new std::string(path);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Nothing joins the editor: its resources go back when it ends.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  const int status = pthread_create(&thread, &attributes, VEKEdit, copy);
  pthread_attr_destroy(&attributes);
  if (status != 0) {
    delete copy;
    vekedit_exit = 1;
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "Cannot start VekEdit: %s\n",
               strerror(status));
    return VekEditStart::kThreadFailed;
  }
  return VekEditStart::kStarted;
}

bool vekedit_holds_edits() {
  bool modified = false;
  return vekedit_exit == 0 &&
         with_vekedit_record([&modified](XHEADER& x) { modified = x.modified != 0; }) && modified;
}

void* VEKEdit(void* arg) {
  std::unique_ptr<EditorScan> es;
  {
    std::unique_ptr<std::string> path(static_cast<std::string*>(arg));
    try {
      es.reset(new EditorScan);
    } catch (const std::bad_alloc&) {
      log_window_line(kRed, "\n Can not allocate memory for MAIN data array\n");
      vekedit_exit = 1;
      return nullptr;
    }
    es->temp = *path;
  }
  {
    std::lock_guard<std::mutex> lock(g_keys_mutex);
    es->keys = g_keys != nullptr ? g_keys : std::make_shared<PlotCursorKeys>();
  }
  run_editor(*es);
  // The identifiers are the editor's only once it has claimed the plot devices; a failure
  // before that leaves another plot's window alone.
  if (es->plot != nullptr) {
    id1 = 0;
    id2 = 0;
  }
  es.reset();  // closes the scan and gives the plot devices back
  vekedit_exit = 1;
  return nullptr;
}
