// Reading and writing extension files, and the mask test.
#include "scan/xheader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "messages/log.h"
#include "messages/safe_file.h"
#include "messages/text.h"
#include "scan/raw_scan.h"

namespace {

GuiLockFunction g_lock = nullptr;
GuiLockFunction g_unlock = nullptr;

// A window edge in whole channels as the record holds it: cut toward zero, like the fit does,
// so the record's window covers the same channels as the working one.
short whole_channel(float edge) {
  if (!(edge > -32768.0f)) return -32768;
  if (!(edge < 32767.0f)) return 32767;
  return static_cast<short>(std::trunc(edge));
}

// Steps that hold whether or not the scan has an extension file: fresh masks and the working
// form from the pages' settings, which the record's other fields then describe.
void reset_from_settings(ScanContext& ctx) {
  const VEKHeader_t& h = ctx.header;
  XHEADER& x = ctx.xheader.XH;
  const int nsample = h.nsample < 0 ? 0 : (h.nsample > kMaxDumps ? kMaxDumps : h.nsample);
  for (int d = 0; d < nsample; ++d) x.MASK[d] = static_cast<int32_t>(0xFFFFFFFFu);

  // A window count the record cannot hold (a damaged defaults file) is held to 0..5, so that
  // no user of the working form reads past the five windows.
  const int windows = NWIND < 0 ? 0 : (NWIND > 5 ? 5 : NWIND);
  ctx.order = ORDER;
  ctx.nwind = static_cast<short>(windows);
  for (int i = 0; i < windows; ++i) {
    const std::pair<float, float> edges = page_window_channels(h, i);
    ctx.w1[i] = edges.first;
    ctx.w2[i] = edges.second;
  }

  // The editor shows and saves the record's baseline fields, so they describe the scan on view.
  x.iscan = h.iscan;
  x.order = ctx.order;
  x.nwind = static_cast<short>(windows);
  for (int i = 0; i < 5; ++i) {
    x.w1[i] = whole_channel(ctx.w1[i]);
    x.w2[i] = whole_channel(ctx.w2[i]);
  }
  x.modified = 0;
  memset(x.idum, 0, sizeof x.idum);
}

}  // namespace

std::pair<float, float> page_window_channels(const VEKHeader_t& h, int i) {
  // Unset in either unit: a velocity of -1000 km/s is no window.
  if (W1[i] == kUnsetWindow || W2[i] == kUnsetWindow) return {kUnsetWindow, kUnsetWindow};
  if (wind_type == 1) return {std::trunc(W1[i]), std::trunc(W2[i])};
  const float first = static_cast<float>((W1[i] - h.xvel1) / h.dveldin);
  const float second = static_cast<float>((W2[i] - h.xvel1) / h.dveldin);
  // A falling velocity axis turns the window round; keep it ascending so that it still covers
  // the line.
  if (h.dveldin < 0.0) return {second, first};
  return {first, second};
}

std::string xheader_file_name(const std::string& scan_path) {
  size_t slash = scan_path.rfind('/');
  std::string base = slash == std::string::npos ? scan_path : scan_path.substr(slash + 1);
  return base + ".X";
}

std::string xheader_refusal(const XVEKHEADER& record, size_t got, short iscan) {
  if (got < sizeof record) {
    return format_text("it holds %zu bytes, an extension record %ld", got, kXHeaderBytes);
  }
  const XHEADER& x = record.XH;
  if (x.iscan != iscan) return format_text("it belongs to scan %d, not to scan %d", x.iscan, iscan);
  // No user of the working form may read past the five windows.
  if (x.nwind < 0 || x.nwind > 5) {
    return format_text("its window count %d is not one of 0 to 5", x.nwind);
  }
  // A negative order would fit no baseline at all, a higher one no spectrum.
  if (x.order < 0 || x.order > 5) {
    return format_text("its baseline order %d is not one of 0 to 5", x.order);
  }
  return "";
}

int ReadXHeader(const std::string& path, ScanContext& ctx) {
  reset_from_settings(ctx);
  ctx.xrefusal.clear();
  ctx.xrefusal_note.clear();
  ctx.xtaken = false;

  const std::string name = xheader_file_name(path);
  // What is not a plain file counts as none (a pipe would make the open wait for a writer).
  FILE* fp = open_plain_file(name);
  if (fp == nullptr) return 0;
  XVEKHEADER record;
  size_t got = fread(&record, 1, sizeof record, fp);
  fclose(fp);

  ctx.xrefusal = xheader_refusal(record, got, ctx.header.iscan);
  if (!ctx.xrefusal.empty()) {
    if (got == sizeof record && record.XH.iscan != ctx.header.iscan) {
      ctx.xrefusal_note = format_text("\n Data Scan number %5d: Header Scan number %5d\n",
                                      ctx.header.iscan, record.XH.iscan);
    }
    return -5;
  }

  ctx.xheader = record;
  ctx.nwind = record.XH.nwind;
  ctx.order = record.XH.order;
  for (int i = 0; i < record.XH.nwind; ++i) {
    ctx.w1[i] = record.XH.w1[i];
    ctx.w2[i] = record.XH.w2[i];
  }
  ctx.xtaken = true;
  return 0;
}

void report_xheader_refusal(const std::string& path, const ScanContext& ctx,
                            std::initializer_list<GtkWidget*> targets) {
  if (ctx.xrefusal.empty()) return;
  if (!ctx.xrefusal_note.empty()) fputs(ctx.xrefusal_note.c_str(), stderr);
  for (GtkWidget* target : targets) {
    append_log(kRed, kWhite, kMedium, target, "\n %s\n",
               xheader_refusal_text(path, ctx.xrefusal).c_str());
  }
}

std::string xheader_refusal_text(const std::string& path, const std::string& reason) {
  return format_text("eXtension file %s is refused: %s; its masks and baseline settings are not "
                     "used",
                     xheader_file_name(path).c_str(), reason.c_str());
}

namespace {

// Copies the file at name to a new file at the first free name of "<name>.refused",
// "<name>.refused-2", ...; the name taken into *aside. False with the reason in *why.
bool copy_aside(const std::string& name, std::string* aside, std::string* why) {
  for (int n = 1; n <= 1000; ++n) {
    *aside = name + ".refused" + (n == 1 ? std::string() : "-" + std::to_string(n));
    struct stat status;
    if (lstat(aside->c_str(), &status) == 0) continue;
    FILE* in = open_plain_file(name, why);
    if (in == nullptr) return false;
    SafeFile out(*aside);
    char buffer[65536];
    size_t got = 0;
    while (out.ok() && (got = fread(buffer, 1, sizeof buffer, in)) > 0) out.write(buffer, got);
    const bool read_failed = ferror(in) != 0;
    fclose(in);
    if (read_failed) {
      *why = "it cannot be read";
      return false;
    }
    if (out.commit_new()) return true;
    if (errno == EEXIST) continue;  // taken meanwhile
    *why = *aside + ": " + out.error();
    return false;
  }
  *why = "no free name for it";
  return false;
}

// When the file at name is one that ReadXHeader refuses for the scan numbered iscan, copies it
// aside (*aside: its new name). False, with the reason in *why, when it must be kept but cannot.
bool keep_refused_file(const std::string& name, short iscan, std::string* aside, std::string* why) {
  aside->clear();
  FILE* fp = open_plain_file(name);
  if (fp == nullptr) return true;  // nothing to keep (or nothing the reader would take)
  XVEKHEADER record;
  const size_t got = fread(&record, 1, sizeof record, fp);
  fclose(fp);
  if (xheader_refusal(record, got, iscan).empty()) return true;  // an earlier version: replaced
  std::string reason;
  if (copy_aside(name, aside, &reason)) return true;
  *why = "the refused file in its place cannot be kept aside (" + reason + ")";
  aside->clear();
  return false;
}

}  // namespace

bool WriteXHeader(const std::string& path, const ScanContext& ctx, std::string* reason) {
  if (g_lock != nullptr) g_lock();
  append_log(kBlack, kWhite, kMedium, vekgui->vekeditstatus, "\n Writing eXtension Header\n");
  if (g_unlock != nullptr) g_unlock();

  const std::string name = xheader_file_name(path);
  std::string aside;
  std::string why;
  if (keep_refused_file(name, ctx.xheader.XH.iscan, &aside, &why)) {
    if (!aside.empty()) {
      if (g_lock != nullptr) g_lock();
      for (GtkWidget* target : {vekgui->vekeditstatus, vekgui->logtext}) {
        append_log(kBlack, kWhite, kMedium, target,
                   "\n The refused eXtension file %s is kept as %s\n", name.c_str(), aside.c_str());
      }
      if (g_unlock != nullptr) g_unlock();
    }
    // A folder that refuses new files still lets an existing extension file be rewritten in
    // place.
    SafeFile file(name);
    if (file.ok() && file.write(ctx.xheader.ebuf, sizeof ctx.xheader.ebuf) && file.commit()) {
      return true;
    }
    why = file.error();
  }
  fprintf(stderr, "\n Cannot write eXtension file %s: %s\n", name.c_str(), why.c_str());
  if (reason != nullptr) *reason = why;
  return false;
}

int CheckMASK(int idmp, int ihorn, const ScanContext& ctx) {
  if (idmp < 0 || idmp >= kMaxDumps) return 0;
  const uint32_t word =
      static_cast<uint32_t>(ctx.xheader.XH.MASK[idmp]) & static_cast<uint32_t>(CmdLineMASK);
  return (word >> (static_cast<unsigned>(ihorn) & 31u)) & 1u;
}

bool horn_has_map_spectra(int h, const ScanContext& ctx) {
  const int last = std::min<int>(ctx.header.nsample - 2, static_cast<int>(ctx.xoff.size()) - 1);
  for (int d = ctx.header.caltype + 1; d <= last; ++d) {
    if (has_sky_position(ctx.xoff[d]) && CheckMASK(d, h, ctx) != 0) return true;
  }
  return false;
}

void set_xheader_gui_lock(GuiLockFunction lock, GuiLockFunction unlock) {
  g_lock = lock;
  g_unlock = unlock;
}
