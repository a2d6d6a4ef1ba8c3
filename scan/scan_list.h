// List files: raw-scan paths separated by white space (the data-selection page writes one per
// line), read into the one scan list infile / nfiles (vek.h) in list order.
#ifndef VEK_SCAN_SCAN_LIST_H
#define VEK_SCAN_SCAN_LIST_H

#include <sys/types.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

// Reads the list file at path into infile and nfiles, replacing the previous list. Every
// white-space-separated token is one path, kept whole whatever its length; blank lines add
// nothing and an empty file gives an empty list.
// 0: done. -1: the file cannot be looked up, is a directory or another file that is not plain
// (a pipe is not opened: it would wait for a writer), cannot be opened or read, or the list
// cannot be held (a red log line says which); the previous list and count stay.
int ReadList(const std::string& path);

// True when the list reader reads path back as the one path it is: not empty, and without the
// white space that separates paths (blank, tab, line break, carriage return, form feed,
// vertical tab).
bool reads_back_as_one_path(const std::string& path);

// The files of the scan list met so far as its entries are worked in list order. An entry that
// names the file of an earlier one (the same path again, another path to it, a link to it) is a
// repeat: worked twice, its spectra would weigh double in the map.
class ListedFiles {
 public:
  // For list entry index (from 0), open on fp: -1 when its file is new (it is remembered),
  // otherwise the entry that named it first. A file whose identity cannot be read counts as new.
  int earlier_entry(FILE* fp, int index);
  // "it is the file of list entry 2 (scans/s102.dat) again: each file is mapped once", for the
  // earlier entry of the list infile.
  static std::string repeat_text(int earlier);

 private:
  std::map<std::pair<dev_t, ino_t>, int> seen_;
};

#endif  // VEK_SCAN_SCAN_LIST_H
