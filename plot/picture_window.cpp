#include "plot/picture_window.h"

#include <algorithm>

#include "messages/gtk/gui_slots.h"

namespace vekplot {

namespace {

// White space around the picture, as the plot library's X window leaves.
constexpr int kMargin = 20;
constexpr const char* kPictureKey = "vekplot-picture";

gboolean draw_picture(GtkWidget* area, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  cairo_paint(cr);
  const auto* picture = static_cast<const Picture*>(g_object_get_data(G_OBJECT(area), kPictureKey));
  if (picture == nullptr || !*picture) return TRUE;
  const int width = gtk_widget_get_allocated_width(area);
  const int height = gtk_widget_get_allocated_height(area);
  // A window smaller than the picture and its margin shows all of it made smaller, margin and
  // all, keeping its aspect ratio (its middle part alone would cut off axes, labels and title).
  const double scale = std::min({1.0, static_cast<double>(width) / (picture->width() + 2 * kMargin),
                                 static_cast<double>(height) / (picture->height() + 2 * kMargin)});
  if (scale >= 1.0) {
    // Whole pixels: the picture is copied as it is, never resampled.
    cairo_set_source_surface(cr, picture->surface(), (width - picture->width()) / 2,
                             (height - picture->height()) / 2);
  } else {
    cairo_translate(cr, (width - scale * picture->width()) / 2,
                    (height - scale * picture->height()) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, picture->surface(), 0, 0);
    // Each pixel averages the picture's pixels it covers, so thin lines stay on view.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  }
  cairo_paint(cr);
  return TRUE;
}

}  // namespace

GtkWidget* show_picture(GtkWidget** window, const Picture& picture, const std::string& title,
                        PictureFocus focus) {
  const bool built = *window == nullptr;
  if (built) {
    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    hold_slot(window, top);
    if (focus == PictureFocus::kBehind) {
      gtk_window_set_accept_focus(GTK_WINDOW(top), FALSE);
      gtk_window_set_focus_on_map(GTK_WINDOW(top), FALSE);
    }
    gtk_window_set_default_size(GTK_WINDOW(top), std::max(picture.width(), 1) + 2 * kMargin,
                                std::max(picture.height(), 1) + 2 * kMargin);
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(draw_picture), nullptr);
    gtk_container_add(GTK_CONTAINER(top), area);
    gtk_widget_show(area);
  }
  GtkWidget* area = gtk_bin_get_child(GTK_BIN(*window));
  g_object_set_data_full(G_OBJECT(area), kPictureKey, new Picture(picture),
                         [](gpointer p) { delete static_cast<Picture*>(p); });
  gtk_window_set_title(GTK_WINDOW(*window), widget_text(title).c_str());
  gtk_widget_queue_draw(area);
  if (focus == PictureFocus::kFront) {
    // A new plot comes to the front, as a newly opened plot window would.
    gtk_window_present(GTK_WINDOW(*window));
  } else if (built) {
    gtk_widget_show(*window);
  }
  return *window;
}

GtkWidget*& plot_picture_window() {
  static GtkWidget* window = nullptr;
  return window;
}

}  // namespace vekplot
