// The thread count of the regridding run.
#include "regrid/thread_count.h"

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

// Counts the processors this process may use and lets VEK_THREADS override that count. The
// affinity mask is asked first; hardware_concurrency() stands in when that gives nothing, and 1
// when that is 0 too. regrid_threads() falls back on this count whenever the variable holds no
// number in range.
int available_processors() {
  int n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n < 1) n = static_cast<int>(std::thread::hardware_concurrency());
  if (n < 1) n = 1;
  return n < kMaxRegridThreads ? n : kMaxRegridThreads;
}

int regrid_threads(std::string* note) {
  note->clear();
  const char* text = std::getenv("VEK_THREADS");
  const int fallback = available_processors();
  if (text == nullptr) return fallback;
  const std::string value = text;
  const size_t first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return fallback;
  const size_t last = value.find_last_not_of(" \t");
  const std::string word = value.substr(first, last - first + 1);
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(word.c_str(), &end, 10);
  // The whole word must be the number: "8x" leaves end at the x and is refused. An overflow shows
  // only in errno, which strtol does not clear, hence the reset before the call.
  if (errno == 0 && end != word.c_str() && *end == '\0' && n >= 1 && n <= kMaxRegridThreads)
    return static_cast<int>(n);
  char message[160];
  snprintf(message, sizeof message,
           "\n VEK_THREADS \"%.40s\" is not a number of threads from 1 to %d: using %d "
           "(the processors available)\n",
           word.c_str(), kMaxRegridThreads, fallback);
  *note = message;
  return fallback;
}
