#include "scan/scan_io.h"

#include <sys/types.h>

size_t read_at(FILE* fp, int64_t offset, void* data, size_t bytes) {
  if (fp == nullptr || offset < 0) return 0;
  if (fseeko(fp, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
  return fread(data, 1, bytes, fp);
}
