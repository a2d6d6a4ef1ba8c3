#include "tests/support/editor_cursor.h"

#include "tests/support/gui_helpers.h"

bool WatchedCursorKeys::read_key(float* x, float* y, char* ch) {
  waiting_ = true;
  const bool got = PlotCursorKeys::read_key(x, y, ch);
  // Counted before the wait ends: a caller that sees the wait still on sees no key taken.
  ++taken_;
  waiting_ = false;
  return got;
}

bool type_when_awaited(XClient& x, Window window, int px, int py, WatchedCursorKeys& keys, char key,
                       const std::function<bool()>& done) {
  if (!pump_until([&keys] { return keys.waiting(); }, 20000)) return false;
  const int before = keys.taken();
  for (int i = 0; i < 40 && keys.taken() == before; ++i) {
    x.move_pointer(window, px, py);
    x.focus(window);
    if (!x.type_key(key)) return false;
    pump_until([&keys, before] { return keys.taken() != before; }, 500);
  }
  return keys.taken() != before && pump_until(done, 20000);
}
