// The process-ending failures of the system. Every fatal exit goes through here so that tests
// can check them as death tests.
#ifndef VEK_MESSAGES_FATAL_H
#define VEK_MESSAGES_FATAL_H

// Exit statuses of the fatal failures.
constexpr int kExitNumerical = 1;  // numerical routines, plot windows that cannot open
constexpr int kExitNoMemory = 3;   // a buffer or work array could not be allocated

// Prints the formatted text on the standard error stream, flushes every output stream and ends
// the process with status at once: no exit handlers or static destructors run, so a worker
// thread may call it while the main thread goes on using the process-wide records.
[[noreturn]] void vek_fatal(int status, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// As vek_fatal, without flushing the buffered output streams (the numerical kit's error exit).
[[noreturn]] void vek_fatal_at_once(int status, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Reports what failed through the system's error report ("what: <errno text>", as perror)
// and ends the process with status as vek_fatal does.
[[noreturn]] void vek_fatal_errno(int status, const char* what);

#endif  // VEK_MESSAGES_FATAL_H
