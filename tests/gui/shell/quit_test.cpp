// Ending vektool while the scan editor holds edits: the window manager's close of the main window
// (a real WM_DELETE_WINDOW) and Control-Q typed into it wait, with a line saying so, until the
// user has quit the editor with "q" (typed into its image window) and answered its question;
// nothing the editor promised to keep is lost on the way.
#include <gtest/gtest.h>
// Xlib's names after the test framework's, which uses some of them.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "gui/editor/scan_editor.h"
#include "gui/shell/main_window.h"
#include "scan/raw_scan.h"
#include "scan/xheader.h"
#include "tests/gui/shell/shell_fixture.h"
#include "tests/support/editor_cursor.h"
#include "tests/support/gui_helpers.h"
#include "tests/support/recorders.h"
#include "tests/support/scan_generator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_client.h"
#include "vek.h"
#include "vektool.h"

namespace {

constexpr const char* kWaits = "\n The quit waits for the scan editor";
constexpr const char* kSaved = "Saved default configs to vektool.sav\n";

int count_of(const LogRecorder& log, const std::string& part) {
  int n = 0;
  for (const LogMessage& m : log.messages()) n += m.text.find(part) != std::string::npos;
  return n;
}

class QuitTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    start();
    spec_.iscan = 4242;
    ASSERT_TRUE(scangen::write_scan("edited.dat", spec_));
    std::filesystem::remove_all(xheader_file_name("edited.dat"));
    set_vekedit_key_source(cursor_);
    ASSERT_EQ(start_VEKEdit("edited.dat", highest_active_horn(spec_.nhorns)),
              VekEditStart::kStarted);
    image_ = window_titled(x_, "VekEdit Image of Scan 4242",
                           [] { return vekgui->vekedithelp != nullptr; });
    ASSERT_NE(image_, 0u) << "no image window";
    // The image drawn: the editor is about to wait for keys.
    ASSERT_TRUE(pump_until([this] { return x_.pixels(image_).count_not_white() > 1000; }, 20000));
    main_ = gdk_x11_window_get_xid(gtk_widget_get_window(vekgui->mainwindow));
  }

  void TearDown() override {
    // Whatever failed, the editor ends: "q" works wherever the cursor is.
    for (int i = 0; i < 10 && vekedit_exit != 1 && image_ != 0; ++i) {
      std::filesystem::remove_all(xheader_file_name("edited.dat"));
      type_in_image('q');
      pump_until([] { return vekedit_exit == 1; }, 2000);
    }
    for (GtkWidget* w : windows_titled("Query")) gtk_widget_destroy(w);
    pump();
    set_vekedit_key_source(nullptr);
    ShellTest::TearDown();
  }

  // A key typed with the pointer in the middle of the image window (a dump of the image), as a
  // user's hand types it.
  void type_in_image(char key) {
    const WindowPixels p = x_.pixels(image_);
    x_.raise(image_);
    x_.move_pointer(image_, p.width / 2, p.height / 2);
    x_.focus(image_);
    x_.type_key(key);
  }
  // Types key into the middle of the image window once the editor waits for it, then waits
  // until done() holds.
  bool type_until(char key, const std::function<bool()>& done) {
    const WindowPixels p = x_.pixels(image_);
    x_.raise(image_);
    return type_when_awaited(x_, image_, p.width / 2, p.height / 2, *cursor_, key, done);
  }
  // Control-Q pressed while the main window has the keyboard.
  void control_q() {
    x_.focus(main_);
    Display* d = x_.display();
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode q = XKeysymToKeycode(d, XK_q);
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    XTestFakeKeyEvent(d, q, True, CurrentTime);
    XTestFakeKeyEvent(d, q, False, CurrentTime);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    x_.sync();
  }
  // Masks the horn in the dump under the middle of the image: "m" twice.
  bool mask_a_dump(LogRecorder& log) {
    return type_until('m', [&log] { return count_of(log, "Mark again with m") > 0; }) &&
           type_until('m', [&log] { return count_of(log, "Setting Mask") > 0; });
  }
  bool vektool_ended(const LogRecorder& log) {
    return vekgui->mainwindow == nullptr && count_of(log, kSaved) == 1;
  }

  scangen::ScanSpec spec_;
  std::shared_ptr<WatchedCursorKeys> cursor_ = std::make_shared<WatchedCursorKeys>();
  XClient x_;
  Window image_ = 0;
  Window main_ = 0;
};

TEST_F(QuitTest, CloseAndControlQWaitForTheEditorsEditsAndItsQuestion) {
  LogRecorder log;
  ASSERT_TRUE(mask_a_dump(log));

  // Control-Q, then the window manager's close: vektool stays, says why once, saves nothing.
  bool waits = false;
  for (int i = 0; i < 3 && !waits; ++i) {
    control_q();
    waits = pump_until([&log] { return count_of(log, kWaits) > 0; }, 5000);
  }
  ASSERT_TRUE(waits) << log.text();
  x_.request_close(main_);
  pump_until([] { return false; }, 1500);
  EXPECT_NE(vekgui->mainwindow, nullptr);
  EXPECT_EQ(count_of(log, kSaved), 0);
  EXPECT_EQ(count_of(log, kWaits), 2) << "once in the log window, once in the editor's status";
  EXPECT_EQ(vekedit_exit, 0);

  // A write that fails keeps the editor and its edits, and vektool with them.
  std::filesystem::create_directory(xheader_file_name("edited.dat"));
  ASSERT_TRUE(type_until('q', [&log] { return count_of(log, "The edits are kept") > 0; }))
      << log.text();
  pump_until([] { return false; }, 1000);
  EXPECT_NE(vekgui->mainwindow, nullptr);
  EXPECT_EQ(vekedit_exit, 0);
  EXPECT_EQ(count_of(log, kSaved), 0);

  // Room made, "q" again: the file is written, and vektool waits for the answer.
  std::filesystem::remove(xheader_file_name("edited.dat"));
  ASSERT_TRUE(type_until('q', [] { return vekedit_exit == 1; }));
  ASSERT_TRUE(pump_until([] { return !windows_titled("Query").empty(); }, 5000));
  pump_until([] { return false; }, 1000);
  EXPECT_NE(vekgui->mainwindow, nullptr) << "the question is answered first";
  ScanContext ctx;
  ctx.fp = fopen("edited.dat", "rb");
  ASSERT_NE(ctx.fp, nullptr);
  ASSERT_EQ(ReadHEADER(ctx), 0);
  fclose(ctx.fp);
  ctx.fp = nullptr;
  ASSERT_EQ(ReadXHeader("edited.dat", ctx), 0) << ctx.xrefusal;
  int masked = 0;
  for (int d = 0; d < spec_.nsample; ++d) masked += (ctx.xheader.XH.MASK[d] & 1) == 0;
  EXPECT_EQ(masked, 1) << "the masked dump is in the file";

  GtkWidget* query = windows_titled("Query").front();
  gtk_button_clicked(GTK_BUTTON(find_button(query, "No")));
  EXPECT_TRUE(pump_until([this, &log] { return vektool_ended(log); }, 5000)) << log.text();
}

// Without edits the editor holds nothing to lose: the close ends vektool at once.
TEST_F(QuitTest, CloseWithTheEditorUnchangedEndsAtOnce) {
  LogRecorder log;
  ASSERT_TRUE(type_until('s', [&log] { return count_of(log, "Current Baseline Parameters") > 0; }));
  x_.request_close(main_);
  EXPECT_TRUE(pump_until([this, &log] { return vektool_ended(log); }, 5000)) << log.text();
  EXPECT_EQ(count_of(log, kWaits), 0);
}

}  // namespace
