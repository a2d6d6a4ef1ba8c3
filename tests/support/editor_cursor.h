// Keys typed into the scan editor's image window through its real plot cursor, each once the
// editor waits for it.
#ifndef VEK_TESTS_SUPPORT_EDITOR_CURSOR_H
#define VEK_TESTS_SUPPORT_EDITOR_CURSOR_H

#include <atomic>
#include <functional>

#include "gui/editor/scan_editor.h"
#include "tests/support/x_client.h"

// The real cursor of the editor's image window, watched: whether the editor waits in it for a
// key now, and how many keys it took.
class WatchedCursorKeys : public PlotCursorKeys {
 public:
  bool read_key(float* x, float* y, char* ch) override;
  bool waiting() const { return waiting_; }
  int taken() const { return taken_; }

 private:
  std::atomic<bool> waiting_{false};
  std::atomic<int> taken_{0};
};

// Types key into window with the pointer at (px, py) (pixels) once the editor waits for a key,
// and waits until the editor took it and done() holds. The plot library drops a key that comes
// while the editor does not wait for one; a key it dropped leaves the editor waiting in the same
// call, and only then is the key typed again, so that no key is taken twice.
bool type_when_awaited(XClient& x, Window window, int px, int py, WatchedCursorKeys& keys, char key,
                       const std::function<bool()>& done);

#endif  // VEK_TESTS_SUPPORT_EDITOR_CURSOR_H
