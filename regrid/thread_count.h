// How many threads the regridding run uses: the environment variable VEK_THREADS, or every
// processor the process may run on.
#ifndef VEK_REGRID_THREAD_COUNT_H
#define VEK_REGRID_THREAD_COUNT_H

#include <string>

constexpr int kMaxRegridThreads = 1024;  // the largest VEK_THREADS taken

// Processors this process may run on (its affinity mask), at least 1 and at most
// kMaxRegridThreads.
int available_processors();

// VEK_THREADS when it holds a whole number from 1 to kMaxRegridThreads (blanks around it
// allowed); when it is unset or empty, available_processors(). Any other value gives that
// default too, and *note then says so for the log ("" otherwise).
int regrid_threads(std::string* note);

#endif  // VEK_REGRID_THREAD_COUNT_H
