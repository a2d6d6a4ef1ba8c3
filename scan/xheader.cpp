// Reading and writing extension files, and the mask test.
#include "scan/xheader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "messages/log.h"
#include "messages/safe_file.h"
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
    if (W1[i] == kUnsetWindow || W2[i] == kUnsetWindow) {
      // Unset in either unit: a velocity of -1000 km/s is no window.
      ctx.w1[i] = ctx.w2[i] = kUnsetWindow;
    } else if (wind_type == 1) {
      ctx.w1[i] = std::trunc(W1[i]);
      ctx.w2[i] = std::trunc(W2[i]);
    } else {
      ctx.w1[i] = static_cast<float>((W1[i] - h.xvel1) / h.dveldin);
      ctx.w2[i] = static_cast<float>((W2[i] - h.xvel1) / h.dveldin);
      // A falling velocity axis turns the window round; keep it ascending so that it still
      // covers the line.
      if (h.dveldin < 0.0) std::swap(ctx.w1[i], ctx.w2[i]);
    }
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

std::string xheader_file_name(const std::string& scan_path) {
  size_t slash = scan_path.rfind('/');
  std::string base = slash == std::string::npos ? scan_path : scan_path.substr(slash + 1);
  return base + ".X";
}

int ReadXHeader(const std::string& path, ScanContext& ctx) {
  reset_from_settings(ctx);

  const std::string name = xheader_file_name(path);
  // What is not a plain file counts as none (a pipe would make the open wait for a writer).
  FILE* fp = open_plain_file(name);
  if (fp == nullptr) return 0;
  XVEKHEADER record;
  size_t got = fread(&record, 1, sizeof record, fp);
  fclose(fp);

  if (got != sizeof record) {
    fprintf(stderr, "\n eXtension file %s is shorter than %ld bytes\n", name.c_str(),
            kXHeaderBytes);
    return -5;
  }
  if (record.XH.iscan != ctx.header.iscan) {
    fprintf(stderr, "\n Data Scan number %5d: Header Scan number %5d\n", ctx.header.iscan,
            record.XH.iscan);
    return -5;
  }
  if (record.XH.nwind < 0 || record.XH.nwind > 5) {
    fprintf(stderr, "\n eXtension file %s holds %d baseline windows; at most 5 are possible\n",
            name.c_str(), record.XH.nwind);
    return -5;
  }

  ctx.xheader = record;
  ctx.nwind = record.XH.nwind;
  ctx.order = record.XH.order;
  for (int i = 0; i < record.XH.nwind; ++i) {
    ctx.w1[i] = record.XH.w1[i];
    ctx.w2[i] = record.XH.w2[i];
  }
  return 0;
}

bool WriteXHeader(const std::string& path, const ScanContext& ctx, std::string* reason) {
  if (g_lock != nullptr) g_lock();
  append_log(kBlack, kWhite, kMedium, vekgui->vekeditstatus, "\n Writing eXtension Header\n");
  if (g_unlock != nullptr) g_unlock();

  const std::string name = xheader_file_name(path);
  // A folder that refuses new files still lets an existing extension file be rewritten in
  // place.
  SafeFile file(name);
  if (file.ok() && file.write(ctx.xheader.ebuf, sizeof ctx.xheader.ebuf) && file.commit()) {
    return true;
  }
  fprintf(stderr, "\n Cannot write eXtension file %s: %s\n", name.c_str(), file.error().c_str());
  if (reason != nullptr) *reason = file.error();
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
