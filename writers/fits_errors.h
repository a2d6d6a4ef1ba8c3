// Failures of the FITS library (CFITSIO): its report of a status, the message that names what
// failed, and the process-ending report.
#ifndef VEK_WRITERS_FITS_ERRORS_H
#define VEK_WRITERS_FITS_ERRORS_H

#include <string>

// The library's report of status, as its own report routine prints it: "\nFITSIO status = N:
// <description>\n" followed by the messages on the library's error stack, one per line. The
// stack is emptied. "" for status 0.
std::string fits_library_report(int status);

// One message for a failed library call, what failed and why before the path: "Cannot
// <operation>: FITSIO status = N: <description>", then "FITS file: <path>", then the messages on
// the library's error stack, each on a line of its own. The stack is emptied. With the system's
// reason (a failed write's "No space left on device"), it comes first: "Cannot <operation>:
// <reason> (FITSIO status = N: <description>)".
std::string fits_failure_message(const std::string& operation, const std::string& path, int status,
                                 const std::string& reason = "");

// True for the statuses the library gives when a call of the system on its file fails (creating,
// opening, reading, writing, seeking, closing): errno then holds the system's reason.
bool fits_status_is_system_failure(int status);

// For a non-zero status: prints the library's report on the standard error stream and ends the
// process with status as exit code. Does nothing for 0.
void printerror(int status);

#endif  // VEK_WRITERS_FITS_ERRORS_H
