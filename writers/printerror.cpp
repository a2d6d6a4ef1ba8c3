// The FITS library's error report and the messages built on it.
#include <fitsio.h>

#include <string>

#include "messages/fatal.h"
#include "writers/fits_errors.h"

namespace {

// The messages on the library's error stack, one per line; the stack is emptied.
std::string library_messages() {
  std::string messages;
  char line[FLEN_ERRMSG] = "";
  while (fits_read_errmsg(line) != 0) messages += std::string(line) + "\n";
  return messages;
}

std::string status_text(int status) {
  char description[FLEN_STATUS] = "";
  fits_get_errstatus(status, description);
  return "FITSIO status = " + std::to_string(status) + ": " + description;
}

}  // namespace

std::string fits_library_report(int status) {
  if (status == 0) return "";
  return "\n" + status_text(status) + "\n" + library_messages();
}

std::string fits_failure_message(const std::string& operation, const std::string& path, int status,
                                 const std::string& reason) {
  // What failed and why come first: the log keeps only the start of a long message, and a
  // path may be thousands of characters long.
  const std::string why =
      reason.empty() ? status_text(status) : reason + " (" + status_text(status) + ")";
  return "Cannot " + operation + ": " + why + "\nFITS file: " + path + "\n" + library_messages();
}

bool fits_status_is_system_failure(int status) {
  switch (status) {
    case FILE_NOT_OPENED:
    case FILE_NOT_CREATED:
    case WRITE_ERROR:
    case READ_ERROR:
    case FILE_NOT_CLOSED:
    case SEEK_ERROR:
      return true;
    default:
      return false;
  }
}

void printerror(int status) {
  if (status == 0) return;
  vek_fatal(status, "%s", fits_library_report(status).c_str());
}
