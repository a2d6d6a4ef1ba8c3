// Interface state shared by every subsystem: the GUI record of widget handles and the
// interface settings. No toolkit header is included here: the widget type is only declared,
// so that the reduction library can pass handles (for instance the log target) without
// depending on GTK.
#ifndef VEKTOOL_H
#define VEKTOOL_H

#include <ctime>
#include <string>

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

// ---- Interface settings -----------------------------------------------------------------------
// Start values are given by settings_set_startup_values(); the persistent ones are kept in the
// defaults file.

// Catalogue filter of the data-selection page.
struct FILTER {
  std::string sname;      // source-name prefix, at most 11 characters; empty = any source
  short startscan;        // first scan number of the range
  short endscan;          // last scan number of the range
  short lo;               // IF choice when the filter was collected (not used by queries)
  float f0;               // line frequency, GHz; 0 = no frequency condition
  float deltaf;           // half-width of the frequency window, GHz; 0 = exact f0
  float bw;               // bandwidth, MHz; 0 = any
};

constexpr int kMaxSourceName = 11;  // characters of the filter's source name
constexpr int kMaxLineName = 12;    // characters of a line name
constexpr int kMaxCalFile = 63;     // characters of the calibration file name

extern std::string vekfile;       // list file of raw scans shared by the pages
extern std::string outfile;       // output FITS or CLASS file
extern std::string linename;      // line name used by the regrid page and the writers
extern std::string linename_sav;  // persisted line name (copied to/from linename)
extern std::string sname;         // persisted source-name filter (copied to/from filter.sname)
extern std::string calfile;       // calibration coefficient file; empty = none
extern std::string WTmode;        // reference weighting text: "equal" or "biased"
extern std::string rawbasepath;   // root of the raw-data tree ($RAWPATH or "/raw")
extern std::string pathname;      // raw-data directory of the chosen back end
extern std::string logtext_string;  // scratch text for formatting log messages
extern int out_type;              // output format: 1 FITS, 2 CLASS
extern int weight_mode;           // reference weighting: 0 equal, 1 biased
extern short noise_weight;        // 1: weight spectra by their noise
extern short rmsweight;           // 1: noise weight by the spectrum RMS
extern short tsysweight;          // 1: noise weight by the system temperature
extern short log_mode;            // 1 verbose, 0 terse logging
extern short assess_mode;         // assessment mode, 0 RMS
extern short lo_sel;              // catalogue choice: 0 IF 1, 1 IF 2, 2 ZUB
extern short bw_sel;              // bandwidth filter: 0 any, 1 50 MHz, 2 25 MHz
extern short IF;                  // IF number less one
extern FILTER filter;             // catalogue filter
extern struct tm start_tm;        // start of the catalogue date interval
extern struct tm end_tm;          // end of the catalogue date interval
extern int main_window_width;     // main window size, pixels
extern int main_window_height;
extern short horn_is_active[32];  // horn flags of the horn-mask window, 1 = on
extern short statusint;           // status window shown (Options menu)
extern short logint;              // log window shown (Options menu)
extern volatile short stop_regrid;  // set by "Abort Regrid", tested once per dump
extern std::string help_host;      // host of the help pages: "http://" help_host "/vektool/..."
extern short notebookmode;          // page on view: 0 data selection, 1 assessment, 2 regrid

// Data selection: catalogue observer and connection. The connection settings are not kept in
// the defaults file; a setting left empty (port 0) leaves the value to the client library's
// option files (groups [client] and [vektool] of my.cnf and ~/.my.cnf), which is also where the
// password is supplied when catalogue_password is empty. The password never appears in a log.
extern std::string observer;             // chosen observer; "-1" = any, empty until chosen
extern std::string host;                 // catalogue server; empty = the local server
extern unsigned int opt_mysql_port;      // TCP port; 0 = the client library's default
extern std::string opt_mysql_unix_port;  // socket path; empty = the client library's default
extern std::string catalogue_user;       // account, "observer" by default
extern std::string catalogue_password;   // password; no built-in value (empty = none given)
extern std::string catalogue_database;   // database, "vekdb" by default

// Scan editor (gui/editor/scan_editor.h), set by its starter before the editor thread starts.
extern short last_active_horn;  // highest active horn index of the edited scan, -1 none

// Gives every setting of both shared headers its start-up value (before the defaults file is
// read): the defaults of the settings table, end_tm the current universal time, the horn mask
// all on, the window edges unset.
void settings_set_startup_values();

#endif  // VEKTOOL_H
