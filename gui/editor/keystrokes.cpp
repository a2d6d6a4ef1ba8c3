#include "gui/editor/keystrokes.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "gui/editor/control_window.h"
#include "gui/editor/mask_overlay.h"
#include "gui/editor/masks.h"
#include "gui/editor/plots.h"
#include "gui/editor/window_overlay.h"
#include "gui/shell/gdk_lock.h"
#include "messages/fatal.h"
#include "messages/log.h"
#include "messages/text.h"
#include "plot/picture_window.h"
#include "scan/raw_scan.h"

namespace {

// Noise values of one horn on their way from the editor thread to rms (main thread).
struct NoiseHandback {
  int horn;
  std::vector<std::pair<int, float>> values;  // dump, noise
};

gboolean store_noise(gpointer data) {
  const auto* handback = static_cast<NoiseHandback*>(data);
  for (const auto& value : handback->values) rms[handback->horn][value.first] = value.second;
  delete handback;
  return G_SOURCE_REMOVE;
}

// The spectrum window (inside the GDK lock); null while none is open.
GtkWidget* g_spectrum_window = nullptr;

// The dump under the cursor: y cut toward zero; false when it is off the image.
bool dump_under_cursor(float y, int nsample, int* iy) {
  const float cut = std::trunc(y);
  if (!(cut >= 0.0f) || !(cut <= static_cast<float>(nsample - 1))) return false;
  *iy = static_cast<int>(cut);
  return true;
}

void set_modified() {
  with_vekedit_record([](XHEADER& x) { x.modified = 1; });
}

// Reads a key; when none can be had, keys_gone is set and "q" stands for it.
struct KeyReader {
  EditorScan& es;
  float x;
  float y;
  bool keys_gone = false;
  char next() {
    char ch = 0;
    if (keys_gone || !es.keys->read_key(&x, &y, &ch)) {
      keys_gone = true;
      return 'q';
    }
    return ch;
  }
};

// "b": the horn's baseline with the editor's baseline parameters, its noise handed to rms.
void subtract_baseline(EditorScan& es, int ihorn, float* TA) {
  ScanContext& ctx = es.ctx;
  // The fit uses the order and windows the editor shows and edits.
  with_vekedit_record([&ctx](XHEADER& x) {
    ctx.order = x.order;
    ctx.nwind = static_cast<short>(std::clamp<int>(x.nwind, 0, 5));
    for (int i = 0; i < 5; ++i) {
      ctx.w1[i] = x.w1[i];
      ctx.w2[i] = x.w2[i];
    }
  });
  float* row = es.noise[0][ihorn & 31];
  std::fill(row, row + kMaxDumps, std::nanf(""));
  baseline(TA, ihorn, ctx, es.fit, es.noise[0]);
  auto* handback = new NoiseHandback{ihorn & 31, {}};
  for (int d = 0; d < kMaxDumps; ++d) {
    if (!std::isnan(row[d])) handback->values.emplace_back(d, row[d]);
  }
  gdk_threads_add_idle(store_noise, handback);
}

// "m" and "u": two marks with the same key; the horn's bit cleared or set between them.
bool mark_range(KeyReader& keys, int iy, char key, int* m1, int* m2) {
  *m1 = iy;
  editor_log(key == 'm' ? "\n Mark again with m" : "\n Mark again with u");
  if (keys.next() != key) {
    editor_log(key == 'm' ? "\n Wrong keystroke -- aborting mark routine"
                          : "\n Wrong keystroke -- aborting unmark routine");
    return false;
  }
  *m2 = static_cast<int>(std::max(std::min(std::trunc(keys.y), 32767.0f), -32768.0f));
  return true;
}

// "w": marks window edges until "x" or the fifth window.
void set_windows(EditorScan& es, HornView& view, KeyReader& keys) {
  view.redraw(false);
  const short first = view.channel(keys.x);
  with_vekedit_record([first](XHEADER& x) {
    std::fill(x.w1, x.w1 + 5, short{-1});
    std::fill(x.w2, x.w2 + 5, short{-1});
    x.w1[0] = first;
  });
  int iwin = 0;
  int iwindcur = 0;
  for (;;) {
    editor_log("\n Mark again with w or x to quit setting windows");
    const char ch = keys.next();
    if (keys.keys_gone || ch == 'x') break;
    if (ch != 'w') {
      editor_log("\n Invalid keystroke\n");
      continue;
    }
    const short edge = view.channel(keys.x);
    if (iwin == iwindcur) {
      const int window = iwin;
      with_vekedit_record([window, edge](XHEADER& x) {
        x.w2[window] = edge;
        if (x.w2[window] < x.w1[window]) std::swap(x.w1[window], x.w2[window]);
        x.nwind = static_cast<short>(window + 1);
        x.modified = 1;
      });
      ShowWIN(3, iwin, es.ctx.header);
      ++iwin;
      if (iwin == 5) {
        editor_log("\n %d Max. Windows allowed\n", 5);
        break;
      }
    } else {
      const int window = iwin;
      with_vekedit_record([window, edge](XHEADER& x) {
        x.w1[window] = edge;
        x.modified = 1;
      });
      iwindcur = iwin;
    }
  }
  XHEADER chosen{};
  with_vekedit_record([&chosen](XHEADER& x) { chosen = x; });
  GdkLock lock;
  append_log(kBlack, kWhite, kMedium, vekgui->vekeditstatus, "\n Chosen Window intervals");
  for (int i = 0; i < std::clamp<int>(chosen.nwind, 0, 5) && chosen.w2[i] != -1; ++i) {
    append_log(kBlack, kWhite, kMedium, vekgui->vekeditstatus, "\n   %2d %4d %4d ", i + 1,
               chosen.w1[i], chosen.w2[i]);
  }
  vekedit_settext_baselines();
}

void show_parameters() {
  XHEADER p{};
  with_vekedit_record([&p](XHEADER& x) { p = x; });
  GdkLock lock;
  GtkWidget* status = vekgui->vekeditstatus;
  append_log(kBlack, kWhite, kMedium, status, "\n Current Baseline Parameters:");
  append_log(kBlack, kWhite, kMedium, status, "\n         Order:  %2d", p.order);
  append_log(kBlack, kWhite, kMedium, status, "\n         # Windows: %2d", p.nwind);
  for (int i = 0; i < std::clamp<int>(p.nwind, 0, 5); ++i) {
    append_log(kBlack, kWhite, kMedium, status, "\n         %2d %4d %4d ", i + 1, p.w1[i], p.w2[i]);
  }
}

void focus_help() {
  GdkLock lock;
  if (vekgui->vekedithelpwin == nullptr) return;
  GtkWidget* text = gtk_bin_get_child(GTK_BIN(vekgui->vekedithelpwin));
  if (text != nullptr) gtk_widget_grab_focus(text);
}

}  // namespace

HornView::HornView(EditorScan& es, int* IHORN, float* TA)
    : es_(es), h_(es.ctx.header), ihorn_(IHORN), TA_(TA) {}

void HornView::draw_frame() {
  float low = static_cast<float>(h_.xvel1);
  float high = static_cast<float>(h_.xvel1 + h_.dveldin * (h_.nchan - 1));
  if (low > high) std::swap(low, high);
  vlow_ = low;
  vhigh_ = high;
  vekplot::env(low, high, 0.0f, static_cast<float>(h_.nsample + 1), 0, 0);
  char title[96];
  snprintf(title, sizeof title, "VEK Scan %d  PIXEL %2d  HORN %2d", h_.iscan, *ihorn_ + 1,
           h_.hornID[*ihorn_ & 31]);
  vekplot::label(field_text(h_.vlabel).c_str(), "DUMP", title);
  stretch();
  redraw(true);
}

void HornView::stretch() { GetStretch(TA_, &t1_, &t2_, es_.ctx); }

void HornView::redraw(bool windows) {
  // Element (i, j), both counted from 1, is centred at channel i - 1's velocity and dump j - 1.
  const float x0 = static_cast<float>(h_.xvel1 - h_.dveldin);
  const float tr[6] = {x0, static_cast<float>(h_.dveldin), 0.0f, -1.0f, 0.0f, 1.0f};
  vekplot::gray(TA_, h_.nchan, h_.nsample, 1, h_.nchan, 1, h_.nsample, t1_, t2_, tr);
  overlays(windows);
}

void HornView::overlays(bool windows) {
  ShowMASK(*ihorn_, es_.ctx);
  if (windows) ShowWINS(3, h_);
}

float HornView::centre_x() const { return 0.5f * (vlow_ + vhigh_); }

short HornView::channel(float x) const { return editor_channel((x - h_.xvel1) / h_.dveldin); }

void ready_image_window(EditorScan& es) {
  if (id1 > 0) {
    vekplot::select(id1);
    vekplot::ask(false);
    vekplot::erase();
    return;
  }
  char title[64];
  snprintf(title, sizeof title, "VekEdit Image of Scan %d", es.ctx.header.iscan);
  const int id = es.plot->open_screen(title);
  if (id <= 0) {
    vek_fatal(kExitNumerical, "\n Cannot open PGPLOT window %s\n", vekplot::kScreenDevice);
  }
  id1 = id;
  vekplot::select(id);
}

void plot_spectrum(EditorScan& es, const std::function<void()>& draw) {
  // The plot library's own X window would be blank once uncovered while the editor waits in
  // the image window: the spectrum is drawn as a picture that a toolkit window keeps. A picture
  // that cannot be made (its file, say in a full folder of temporary files) is reported; the
  // editor goes on with its unsaved edits.
  const int id = es.plot->open_picture();
  vekplot::Picture picture;
  if (id > 0) {
    vekplot::select(id);
    draw();
    picture = es.plot->close_picture(id);
  }
  {
    GdkLock lock;
    if (picture) {
      vekplot::show_picture(&g_spectrum_window, picture, "VekEdit Spectrum",
                            vekplot::PictureFocus::kBehind);
      id2 = id;
    } else {
      append_log(kRed, kWhite, kMedium, vekgui->vekeditstatus, "\n Cannot show the plot\n");
    }
  }
  vekplot::select(id1);
}

void close_spectrum_window() {
  {
    GdkLock lock;
    if (g_spectrum_window != nullptr) gtk_widget_destroy(g_spectrum_window);
  }
  id2 = 0;
}

int GtkExamineScan(int* IHORN, float* TA, EditorScan& es) {
  const VEKHeader_t& h = es.ctx.header;
  ready_image_window(es);
  HornView view(es, IHORN, TA);
  view.draw_frame();
  KeyReader keys{es, view.centre_x(), static_cast<float>(h.nsample) / 2.0f};

  for (;;) {
    char ch = keys.next();
    if (ch == 'q') {
      // The edits are kept before the windows go: when their file cannot be written the editor
      // stays, with its masks, so that the user can make room and quit again (unless no key can
      // be had any more).
      if (!write_editor_record(es) && !keys.keys_gone) {
        editor_log("\n The edits are kept: quit with q to try again\n");
        continue;
      }
      close_spectrum_window();
      es.plot->close(id1);
      return 1;
    }
    int iy = 0;
    if (!dump_under_cursor(keys.y, h.nsample, &iy)) {
      editor_log("\n Cursor off image\n");
      continue;
    }
    // "Q" leaves the horn like "n", and like "n" never past the last active horn.
    if (ch == 'Q') ch = 'n';
    switch (ch) {
      case '?':
      case 'h':
        focus_help();
        break;
      case 'b':
        subtract_baseline(es, *IHORN, TA);
        view.stretch();
        view.redraw(true);
        break;
      case 'k':
        plot_spectrum(es, [&] { PlotRMS(*IHORN, TA, es.ctx); });
        break;
      case 'l':
        plot_spectrum(es, [&] { PlotLine(*IHORN, iy, TA, es.ctx); });
        break;
      case 'm':
      case 'u': {
        int m1 = 0;
        int m2 = 0;
        if (!mark_range(keys, iy, ch, &m1, &m2)) break;
        if (ch == 'm') {
          SetMask(*IHORN, m1, m2, es.ctx);
          set_modified();
          view.overlays(true);
        } else {
          UnSetMask(*IHORN, m1, m2, es.ctx);
          set_modified();
          view.redraw(true);
        }
        break;
      }
      case 'n':
        if (*IHORN == last_active_horn) {
          editor_log("No next pixel for Horn %d;", last_active_horn + 1);
          editor_log("  Use q to exit\n");
          break;
        }
        return 0;
      case 'p':
        if (*IHORN == 0) {
          editor_log("No previous pixel for Horn 1;  ");
          editor_log("Use q to exit\n");
          break;
        }
        *IHORN -= 2;
        return 0;
      case 'r':
        UnSetMask(*IHORN, 0, h.nsample - 1, es.ctx);
        set_modified();
        view.redraw(true);
        break;
      case 'R':
        ResetMASK(es.ctx);
        set_modified();
        view.redraw(true);
        break;
      case 's':
        show_parameters();
        break;
      case 'w':
        set_windows(es, view, keys);
        break;
      default:
        editor_log("\n Not a keystroke command\n");
        break;
    }
  }
}
