#include "gui/shell/busy_guard.h"

#include <algorithm>

#include "gui/shell/main_window.h"
#include "gui/shell/startup.h"
#include "messages/log.h"
#include "vektool.h"

struct BusyGuard::Saved {
  GtkWidget* widget;  // null once the widget has been destroyed
  gboolean sensitive;
  gulong destroy_handler;
};

namespace {

int g_busy_depth = 0;
bool g_close_pending = false;
BusyGuard* g_outermost = nullptr;        // the guard that changes sensitivity, while one exists
std::vector<GtkWidget*> g_busy_widgets;  // the registered widgets, while they exist
std::vector<std::function<void()>> g_deferred_changes;  // for when the last guard goes

void forget_widget(GtkWidget*, gpointer data) {
  static_cast<BusyGuard::Saved*>(data)->widget = nullptr;
}

void forget_busy_widget(GtkWidget* widget, gpointer) {
  g_busy_widgets.erase(std::remove(g_busy_widgets.begin(), g_busy_widgets.end(), widget),
                       g_busy_widgets.end());
}

gboolean close_main_window(gpointer) {
  // The close that waited for the operation (it may have to wait for the scan editor next).
  carry_out_waiting_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

BusyGuard::BusyGuard(std::initializer_list<GtkWidget*> action_widgets) {
  if (g_busy_depth++ > 0) return;
  // Windows outside the notebook: the OK of File/Load rebuilds the page on view; the pages and
  // the scan editor register their own.
  std::vector<GtkWidget*> widgets{vekgui->notebook, vekgui->menu, load_dialog()};
  widgets.insert(widgets.end(), g_busy_widgets.begin(), g_busy_widgets.end());
  widgets.insert(widgets.end(), action_widgets.begin(), action_widgets.end());
  for (GtkWidget* widget : widgets) cover(widget);
  g_outermost = this;
}

void BusyGuard::cover(GtkWidget* widget) {
  if (widget == nullptr) return;
  for (const auto& saved : saved_) {
    if (saved->widget == widget) return;
  }
  auto saved = std::make_unique<Saved>(Saved{widget, gtk_widget_get_sensitive(widget), 0});
  // A widget may still be destroyed while the operation runs (its own window closed).
  saved->destroy_handler =
      g_signal_connect(widget, "destroy", G_CALLBACK(forget_widget), saved.get());
  gtk_widget_set_sensitive(widget, FALSE);
  saved_.push_back(std::move(saved));
}

BusyGuard::~BusyGuard() {
  for (const auto& saved : saved_) {
    if (saved->widget == nullptr) continue;
    g_signal_handler_disconnect(saved->widget, saved->destroy_handler);
    gtk_widget_set_sensitive(saved->widget, saved->sensitive);
  }
  if (g_outermost == this) g_outermost = nullptr;
  if (--g_busy_depth == 0) {
    std::vector<std::function<void()>> changes;
    changes.swap(g_deferred_changes);
    for (const auto& change : changes) change();
  }
  if (g_busy_depth == 0 && g_close_pending) {
    g_close_pending = false;
    // Closed from the main loop, after the operation's callback has returned.
    gdk_threads_add_idle(close_main_window, nullptr);
  }
}

void block_while_busy(GtkWidget* widget) {
  if (std::find(g_busy_widgets.begin(), g_busy_widgets.end(), widget) != g_busy_widgets.end()) {
    return;
  }
  g_busy_widgets.push_back(widget);
  g_signal_connect(widget, "destroy", G_CALLBACK(forget_busy_widget), nullptr);
  if (g_outermost != nullptr) g_outermost->cover(widget);
}

bool gui_busy() { return g_busy_depth > 0; }

void when_not_busy(std::function<void()> change) {
  if (g_busy_depth == 0) {
    change();
  } else {
    g_deferred_changes.push_back(std::move(change));
  }
}

bool defer_close_while_busy() {
  if (g_busy_depth == 0) return false;
  if (!g_close_pending) {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext,
               "The close waits: vektool quits when the work under way has ended\n");
  }
  g_close_pending = true;
  return true;
}
