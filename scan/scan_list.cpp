// Reading a list file into the scan list.
#include "scan/scan_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "messages/log.h"
#include "messages/safe_file.h"
#include "vek.h"

namespace {

void log_open_failure(int error) {
  append_log(kRed, kWhite, kMedium, vekgui->logtext, "Cannot open VEK List File; %s\n",
             strerror(error));
}

// ReadList and reads_back_as_one_path share this test, so both must agree on what ends a path.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// An empty path would add no entry, and "my scan.dat" would come back as two, "my" and "scan.dat".
bool reads_back_as_one_path(const std::string& path) {
  return !path.empty() && std::none_of(path.begin(), path.end(), is_blank);
}

int ReadList(const std::string& path) {
  std::string refusal;
  FILE* fp = open_plain_file(path, &refusal);
  if (fp == nullptr) {
    if (errno == EISDIR) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext,
                 "Cannot open VEK List File; %s - It is a directory\n", path.c_str());
    } else {
      append_log(kRed, kWhite, kMedium, vekgui->logtext, "Cannot open VEK List File; %s\n",
                 refusal.c_str());
    }
    return -1;
  }

  // The new list is built aside and replaces the old one only when the whole file was read.
  std::vector<std::string> paths;
  try {
    std::string token;
    char buffer[8192];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, fp)) > 0) {
      for (size_t i = 0; i < got; ++i) {
        // The token outlives each buffer, so a path cut by the 8192-byte boundary is joined by the
        // next read.
        if (!is_blank(buffer[i])) {
          token += buffer[i];
        } else if (!token.empty()) {
          paths.push_back(std::move(token));
          token.clear();
        }
      }
    }
    // A last path with no white space after it is still pending here.
    if (!token.empty()) paths.push_back(std::move(token));
  } catch (const std::bad_alloc&) {
    fclose(fp);
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n Can not allocate infile mem");
    return -1;
  }
  // errno is taken before fclose, which may change it.
  const int read_error = ferror(fp) ? errno : 0;
  fclose(fp);
  if (read_error != 0) {
    log_open_failure(read_error);
    return -1;
  }

  infile = std::move(paths);
  nfiles = static_cast<int>(infile.size());
  return 0;
}

// Files are compared by device and inode, not by path. If entries 0, 3 and 5 open the same file,
// the calls for 3 and 5 both return 0, because emplace keeps the first index.
int ListedFiles::earlier_entry(FILE* fp, int index) {
  struct stat st;
  if (fp == nullptr || fstat(fileno(fp), &st) != 0) return -1;
  // The open file itself, so that a path that changed since the list was read is judged by
  // what was opened.
  const auto [it, inserted] = seen_.emplace(std::make_pair(st.st_dev, st.st_ino), index);
  return inserted ? -1 : it->second;
}

// Indexes count from 0 but the text counts from 1: earlier 1 reads "list entry 2". An index
// outside infile leaves the parentheses empty.
std::string ListedFiles::repeat_text(int earlier) {
  const std::string& path =
      earlier >= 0 && earlier < static_cast<int>(infile.size()) ? infile[earlier] : "";
  return "it is the file of list entry " + std::to_string(earlier + 1) + " (" + path +
         ") again: each file is mapped once";
}
