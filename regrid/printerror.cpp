// The FITS library's error report and the messages built on it.
#include <fitsio.h>

#include <string>

#include "messages/fatal.h"
#include "regrid/fits_errors.h"

// Turns a FITSIO status into text, empty for 0, that ends a failed operation's message or goes to
// vek_fatal.
std::string fits_library_report(int status) {
  if (status == 0) return "";
  char description[FLEN_STATUS] = "";
  fits_get_errstatus(status, description);
  std::string report = "\nFITSIO status = " + std::to_string(status) + ": " + description + "\n";
  // Each read takes the oldest message off the library's stack, so a second report of the same
  // failure has only the status line.
  char line[FLEN_ERRMSG] = "";
  while (fits_read_errmsg(line) != 0) report += std::string(line) + "\n";
  return report;
}

std::string fits_failure_message(const std::string& operation, const std::string& path,
                                 int status) {
  return "FITS file " + path + ": cannot " + operation + fits_library_report(status);
}

void printerror(int status) {
  if (status == 0) return;
  // Passed as an argument because a % in the report would otherwise be read as a format directive.
  vek_fatal(status, "%s", fits_library_report(status).c_str());
}
