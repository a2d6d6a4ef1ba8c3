// Undoing an append to an existing CLASS file. Adding observations to a Type-1 file writes its
// header, the index slots of the new entries and whatever lies from its first free record on;
// everything else it writes lies past the file's old end. Those bytes and the old length are
// kept before the library writes them, so that a run that fails or stops can put the user's
// file back exactly as it was.
#ifndef VEK_WRITERS_CLASS_APPEND_UNDO_H
#define VEK_WRITERS_CLASS_APPEND_UNDO_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "classfile/class_file.h"

class ClassAppendUndo {
 public:
  // What put_back() achieved.
  enum class Outcome {
    kRestored,    // the file is as it was, byte for byte
    kHeaderKept,  // its header could not be written back: the observations added stay in it
    kNotWhole,    // its header is back, so it reads as before, but not all else could be put
                  // back (its old length, index slots, or the flush to the disk)
  };

  ClassAppendUndo() = default;
  ~ClassAppendUndo();  // closes the file; does not put it back
  ClassAppendUndo(const ClassAppendUndo&) = delete;
  ClassAppendUndo& operator=(const ClassAppendUndo&) = delete;

  // Keeps the length, the header and the bytes past the first free record of the Type-1 file
  // at path, which the library has opened for appending and not written yet. false, with the
  // reason in *why, when the file cannot be opened, read or is not a sound Type-1 file.
  bool take(const std::string& path, std::string* why);

  // Keeps the index slot of entry k (counted from 1) before the library writes it; a slot past
  // the file's old end needs nothing. false, with the reason in *why, when it cannot be read:
  // the entry must then not be written.
  bool keep_entry(int64_t k, std::string* why);

  // Writes the kept bytes back (the header first, which takes the new observations out of the
  // file), cuts the file to its old length and flushes it to the disk. Once only; the reason of
  // a failure in *why.
  Outcome put_back(std::string* why);

  // True while an undo has taken its file and not put it back (a stop of the run puts it back).
  // Async-signal-safe.
  static bool under_way();

 private:
  struct Kept {
    int64_t offset;
    std::vector<uint8_t> bytes;
  };
  bool read_kept(int64_t offset, int64_t size, std::string* why);
  // Counts this undo in under_way(), or no longer.
  void count_under_way(bool counted);

  std::string path_;
  int fd_ = -1;
  int64_t size_ = 0;        // old length, bytes
  ClassFileHeader header_;  // old header
  std::vector<uint8_t> header_bytes_;
  std::vector<Kept> kept_;  // index slots and the tail
  bool counted_ = false;    // in under_way()
};

#endif  // VEK_WRITERS_CLASS_APPEND_UNDO_H
