#include "messages/gtk/dialog.h"

#include <cstring>
#include <string>

#include "messages/gtk/gui_slots.h"
#include "messages/gtk/tavrologo.xpm"

namespace {

constexpr int kDialogLineChars = 100;  // characters a message line may hold before it wraps

}  // namespace

void error_mes(const char* dtype, const char* text) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_widget_set_name(dialog, "aux window");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_MOUSE);
  gtk_window_set_title(GTK_WINDOW(dialog), dtype);
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 15);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, FALSE, FALSE,
                     0);
  gtk_widget_realize(dialog);

  if (strcmp(dtype, "About") == 0) {
    // Without a picture the About box opens with its text only.
    if (GdkPixbuf* logo = gdk_pixbuf_new_from_xpm_data(tavrologo)) {
      GtkWidget* image = gtk_image_new_from_pixbuf(logo);
      g_object_unref(logo);
      gtk_widget_set_halign(image, GTK_ALIGN_START);
      gtk_widget_set_valign(image, GTK_ALIGN_CENTER);
      gtk_box_pack_start(GTK_BOX(box), image, TRUE, TRUE, 0);
    }
  }

  GtkWidget* label = gtk_label_new(widget_text(text != nullptr ? text : "").c_str());
  // A long message (a refusal naming a file and its reason) wraps between words instead of
  // making the dialog wider than the screen, which would cut off both of its ends.
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), kDialogLineChars);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);

  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  gtk_widget_set_hexpand(ok, TRUE);
  gtk_widget_set_can_default(ok, TRUE);
  gtk_widget_grab_default(ok);
  g_signal_connect(ok, "clicked", G_CALLBACK(dialog_ok), dialog);

  gtk_widget_show_all(dialog);
}

void dialog_ok(GtkWidget*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void dialog_exit_ok(GtkWidget*, gpointer) { gtk_main_quit(); }
