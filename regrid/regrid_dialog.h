// Message dialogs of the regridding engine. The reduction library has no toolkit: the GUI
// installs its message dialog here (error_mes), display-free programs and tests install what
// they like or nothing. The log always receives the same text from the caller.
#ifndef VEK_REGRID_REGRID_DIALOG_H
#define VEK_REGRID_REGRID_DIALOG_H

// A message dialog: title dtype ("Error!", "Done!") and text.
using RegridDialogFunction = void (*)(const char* dtype, const char* text);

// Installs the dialog (null: none). Returns the previous one.
RegridDialogFunction set_regrid_dialog(RegridDialogFunction dialog);

// Shows text in the installed dialog titled dtype; does nothing without one.
void regrid_dialog(const char* dtype, const char* text);

#endif  // VEK_REGRID_REGRID_DIALOG_H
