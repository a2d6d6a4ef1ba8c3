// The window that keeps a finished screen plot on view. The plot library's own X window is
// blank once it has been unmapped and mapped again, or covered, after its plot ended; this
// toolkit window redraws its picture (plot/plot.h, Picture) whenever the display asks for it.
#ifndef VEK_PLOT_PICTURE_WINDOW_H
#define VEK_PLOT_PICTURE_WINDOW_H

#include <gtk/gtk.h>

#include <string>

#include "plot/plot.h"

namespace vekplot {

// How a picture window meets the keyboard.
enum class PictureFocus {
  kFront,   // brought to the front with every new picture, as a newly opened window would be
  kBehind,  // never takes the keyboard focus nor comes to the front once shown: the keys belong
            // to another window (the scan editor's image window)
};

// Shows picture, with a margin of white around it, in the window held in *window: builds the
// window when *window is null (sized to the picture and its margin, as the plot library's X
// window is), otherwise replaces the picture shown there. The window is titled title; its
// destruction clears *window, which must outlive it. A larger window shows the picture in its
// middle; a smaller one shows all of it (with its margin) made smaller, keeping its aspect
// ratio. Inside the GDK lock. Returns the window.
GtkWidget* show_picture(GtkWidget** window, const Picture& picture, const std::string& title,
                        PictureFocus focus = PictureFocus::kFront);

// The window of the viewers' finished screen plots (position plot, noise plot), shared as the
// one plot window of a plot server is: each new plot replaces the picture. Null while none is
// open.
GtkWidget*& plot_picture_window();

}  // namespace vekplot

#endif  // VEK_PLOT_PICTURE_WINDOW_H
