#include "scan/scan_io.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

size_t read_at(FILE* fp, int64_t offset, void* data, size_t bytes) {
  if (fp == nullptr || offset < 0) return 0;
  const int fd = fileno(fp);
  if (fd < 0) {
    if (fseeko(fp, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
    return fread(data, 1, bytes, fp);
  }
  // pread leaves the stream's position alone, so threads may read one scan at once.
  char* to = static_cast<char*>(data);
  size_t got = 0;
  while (got < bytes) {
    const ssize_t n = pread(fd, to + got, bytes - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}
