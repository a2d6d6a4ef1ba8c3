// Interface state shared by every subsystem: the GUI record of widget handles and the
// interface settings. No toolkit header is included here: the widget type is only declared,
// so that the reduction library can pass handles (for instance the log target) without
// depending on GTK.
#ifndef VEKTOOL_H
#define VEKTOOL_H

typedef struct _GtkWidget GtkWidget;

// Widget handles that callbacks and other subsystems reach. A slot is non-null only while its
// widget exists: whoever destroys a widget clears its slot (see messages/gtk/gui_slots.h).
struct vek_gui {
  GtkWidget* mainwindow;          // the main window
  GtkWidget* menu;                // the menu bar
  GtkWidget* vertbox;             // main vertical box: menu bar, notebook, status, log
  GtkWidget* notebook;            // the notebook
  GtkWidget* vbox[3];             // outer box per page: 0 data selection, 1 assessment, 2 regrid
  GtkWidget* page[3];             // content box per page, replaced when the page is rebuilt
  GtkWidget* entry[5];            // 0 cell size, 1 list file, 2 output file, 3 line, 4 RMS limit
  GtkWidget* clist;               // the assessment page's list of scans
  GtkWidget* hornmasklabel[2];    // horn-mask label of the page on view (element 1 unused)
  GtkWidget* maskbtn[32];         // horn check buttons of the horn-mask window, by horn
  GtkWidget* statuswin;           // the status frame
  GtkWidget* progressbar[2];      // bars of the progress rows
  GtkWidget* progresslabel[4];    // labels of the progress rows: row r has 2r and 2r+1
  GtkWidget* logwin;              // the log frame
  GtkWidget* logtext;             // the log text, target of most messages
  GtkWidget* basewin;             // baseline parameter frame of the page on view
  GtkWidget* noisewin;            // noise-weighting frame of the regrid page
  GtkWidget* vekedithelp;         // scan editor's control window
  GtkWidget* vekedithelpwin;      // editor's help text area
  GtkWidget* vekeditstatus;       // editor's status text
  GtkWidget* vekeditorder;        // editor's baseline-order chooser
  GtkWidget* vekeditnwindow;      // editor's window-count chooser
  GtkWidget* vekeditwindow;       // editor's window summary
  GtkWidget* filter_entry[10];    // data-selection filter widgets (source name .. observer)
  GtkWidget* clistfilt[2];        // data-selection lists: 0 filtered raw files, 1 chosen scans
  GtkWidget* abortdialog;         // the regrid abort dialog, while a regrid runs
  GtkWidget* restorebtn;          // the "Save Restore List" button
};

// The one GUI record. It always points at a record (empty until start-up builds the main
// window), so display-free programs can read its slots and find them null.
extern vek_gui* vekgui;

// Empties every slot of the record (start-up, and tests between cases).
void vek_gui_reset();

#endif  // VEKTOOL_H
