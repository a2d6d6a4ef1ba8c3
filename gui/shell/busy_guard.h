// The busy guard of long operations that process pending events while they run (regridding,
// batch baselining, catalogue queries): while one runs, no callback may destroy the widgets it
// still uses.
#ifndef VEK_GUI_SHELL_BUSY_GUARD_H
#define VEK_GUI_SHELL_BUSY_GUARD_H

#include <gtk/gtk.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

// While a guard exists the notebook, the menu bar, the File/Load dialog, the windows and widgets
// registered with block_while_busy and the widgets it was given (the page's action buttons) are
// insensitive, and a close request of the main window waits: it is carried out once the last
// guard has gone. Guards nest; only the outermost one changes sensitivity. Create and destroy
// guards in the main thread.
class BusyGuard {
 public:
  explicit BusyGuard(std::initializer_list<GtkWidget*> action_widgets = {});
  ~BusyGuard();
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

  struct Saved;  // a widget and the sensitivity it had before the guard

 private:
  friend void block_while_busy(GtkWidget* widget);
  // Makes widget insensitive until this guard goes, which gives it its sensitivity back.
  void cover(GtkWidget* widget);
  std::vector<std::unique_ptr<Saved>> saved_;
};

// Adds a widget that every outermost guard makes insensitive as well, for as long as it exists:
// a window outside the notebook, or a button of one, whose OK or settings would change what a
// long operation still reads (a page's chooser, "Set Windows" dialog or horn-mask window, the
// scan editor's "Edit" and dialogs). Its owner adds it when it builds it; adding it again
// changes nothing. A widget added while a guard exists is made insensitive at once and gets its
// sensitivity back when that guard goes. Main thread, or another thread inside the GDK lock
// (the editor builds its windows there).
void block_while_busy(GtkWidget* widget);

// True while at least one guard exists.
bool gui_busy();

// Runs change at once when no guard exists, otherwise when the last guard goes, in the order
// given: a change of settings that a long operation must not see between two of its scans,
// whoever makes it meanwhile (the scan editor's reset of the window unit and the horn mask at
// its start). Main thread, or another thread inside the GDK lock; a deferred change runs in the
// main thread, inside the lock.
void when_not_busy(std::function<void()> change);

// For the main window's close request: true when a long operation runs, in which case the
// close is remembered (the first time with a log line that says the close waits) and carried
// out after the last guard has gone.
bool defer_close_while_busy();

#endif  // VEK_GUI_SHELL_BUSY_GUARD_H
