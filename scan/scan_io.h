// Positioned reads of a raw or extension file, with 64-bit offsets.
#ifndef VEK_SCAN_SCAN_IO_H
#define VEK_SCAN_SCAN_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Reads up to bytes bytes at offset into data; returns how many were read (0 when the seek
// fails or fp is null). The stream's position and buffer are not used (the file descriptor is
// read directly), so several threads may read one open file at the same time.
size_t read_at(FILE* fp, int64_t offset, void* data, size_t bytes);

#endif  // VEK_SCAN_SCAN_IO_H
