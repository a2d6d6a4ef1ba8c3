// Writing a file so that a failure never costs the earlier version: the text goes to a
// temporary file in the same folder, every write and the close are checked, and only a
// complete file is renamed into place. A name that is a symbolic link is written through: the
// file it leads to is replaced, the temporary file lies beside that file, and the link stays. A
// name that leads to anything but a plain file (a pipe, a device, a folder) is refused before
// anything is opened, and so is a file the process may not write (its permissions or access list
// refuse, a read-only mount, an immutable file), whatever its folder would allow.
//
// A replaced file keeps its permissions, its owner and group, its access list and its other
// extended attributes. It is written in place instead, as a plain write would, where a new file
// cannot take its place unnoticed: the folder refuses new files (no write permission, an existing
// extension file in someone else's folder), the process may not give the new file the owner,
// group or attributes (a plain user saving a group-shared file of another user), the file has
// other names (hard links, which would keep the old text), or the folder refuses the rename (a
// sticky folder and another user's file; a file mounted over its name, which gives EBUSY or
// EXDEV). A write in place first keeps the file's earlier text in a synced copy ("vektool-old-"
// and six characters, beside the file or, where its folder takes no new file, in the folder of
// records below) and a record naming both; what a write in place cannot do (the copy, a text
// beyond the file size limit, no room on the disk, reserved or counted) leaves the file as it
// was, a failure after the first byte puts the earlier text back, and a kill leaves the copy and
// its record, which unfinished_saves() finds at the next start. Copy and record go once the new
// text is synced.
#ifndef VEK_MESSAGES_SAFE_FILE_H
#define VEK_MESSAGES_SAFE_FILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// The folder part of path with its slash ("" for a name in the working folder).
std::string folder_of(const std::string& path);

// Follows the symbolic links that path leads through (at most 40) to the name of the file
// itself, a relative link taken from the link's folder; a name where nothing is, a dangling
// link's target say, is the end. False with errno set when a link cannot be read or they loop.
bool resolve_links(std::string* path);

// "" when mode is that of a plain file, else "not a plain file (a pipe)" and the like (a folder,
// a device, a socket).
std::string not_a_plain_file(mode_t mode);

// Opens path for reading when it is a plain file (following symbolic links). A pipe, a device or
// a folder is refused before it is opened, and the open itself never waits, so that no reader
// hangs on a pipe. Null when refused or when the open failed, with errno set (EISDIR for a
// folder, EINVAL for another file that is not plain) and the reason in *refusal (may be null):
// the not_a_plain_file text, or the system's text.
FILE* open_plain_file(const std::string& path, std::string* refusal = nullptr);

// Creates a new file, with the permission bits mode narrowed by the process's creation mask,
// under a fresh name of fixed length ("vektool-tmp-" and six random characters) in the folder
// of path, so that any name that is legal for path leaves room for it. Returns the open
// descriptor and sets *name, or -1 with errno set.
int create_temporary_beside(const std::string& path, mode_t mode, std::string* name);

// The unfinished output of the process, which it must not leave behind when a signal ends it:
// one path at a time (a cube under its temporary name while it is written); "" forgets it.
void note_unfinished_output(const std::string& path);

// Removes the noted unfinished output, if any. Async-signal-safe: a signal handler calls it on
// the process's way out.
void remove_unfinished_output();

class SafeFile {
 public:
  // Opens a temporary file beside path, or path itself where it is written in place. ok() tells
  // whether that worked. A symbolic link is followed to the file it leads to, which is what is
  // replaced (the link stays); what is not a plain file is refused.
  explicit SafeFile(std::string path);
  // Removes the temporary file unless commit() succeeded; a file opened in place is left as it
  // was.
  ~SafeFile();
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;

  bool ok() const { return (fp_ != nullptr || fd_ >= 0) && !failed_; }
  // True when path itself is rewritten at commit() (see above for when).
  bool in_place() const { return fd_ >= 0; }
  bool write(const void* data, size_t size);
  bool write(const std::string& text) { return write(text.data(), text.size()); }
  bool printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Flushes, syncs and closes the temporary file and renames it to the final path (or writes
  // the text over path in place). False when any step, or any write before, failed; the earlier
  // file is then untouched, except after a failed write in place (see above).
  bool commit();
  // The same for a file that must not replace anything: false with errno EEXIST when something
  // has come to stand at the name (a file written in place is never new).
  bool commit_new();
  // What failed, for the caller's message ("" while nothing did).
  const std::string& error() const { return error_; }

 private:
  // Fails with what and the system's text of errno; refuse with why alone.
  void fail(const std::string& what);
  void refuse(const std::string& why);
  // Opens path itself for writing in place; false (nothing open) unless it is still the plain
  // file that was looked at (replaced_) and may be written.
  bool open_in_place();
  // Gives the temporary file at fd the owner and group of the file it replaces; false when the
  // process may not.
  bool give_to_owner_of_replaced(int fd);
  // Gives the temporary file at fd the permissions and the extended attributes (the access list
  // among them) of the file it replaces, and no others; false when the process may not.
  bool carry_attributes(int fd);
  // Writes text_ over the file at fd, keeping its earlier text aside meanwhile (see above).
  bool write_in_place(int fd);
  // Reads what was written to the temporary file into text_.
  bool read_back_temporary();
  // Removes the temporary file, if any, and forgets it.
  void remove_temporary();
  bool finish(bool replace);
  bool commit_in_place();

  std::string path_;
  bool replaces_ = false;  // a plain file stands at path_, described by replaced_
  struct stat replaced_ {};
  std::string temp_path_;
  FILE* fp_ = nullptr;  // the temporary file
  int fd_ = -1;         // path itself, written in place
  std::string text_;    // what is written in place, held until commit()
  bool failed_ = false;
  bool committed_ = false;
  std::string error_;
};

// A save written in place that its process did not finish (killed, or the machine stopped): the
// file, which may hold part of the new text, and the copy of its earlier text (absolute names).
struct UnfinishedSave {
  std::string file;
  std::string copy;
};

// The folders where records of saves in place are kept, in the order tried: $XDG_STATE_HOME/
// vektool/unfinished-saves (else ~/.local/state/vektool/unfinished-saves), then
// /var/tmp/vektool-<uid>/unfinished-saves for a user without a home folder.
std::vector<std::string> unfinished_saves_folders();

// The unfinished saves whose copies are still there, from the record folders that are the
// user's own and that no one else may write in. Records of saves still under way (in another
// process) are passed over; those of saves ended before the file was touched, and of
// copies since removed, are removed.
std::vector<UnfinishedSave> unfinished_saves();

// Gives the file at from the name to, unless something stands there; from is gone afterwards
// when that worked. False with errno set (EEXIST when the name is taken) otherwise.
bool rename_without_replacing(const std::string& from, const std::string& to);

// Writes the whole text to path safely; false when anything failed (the earlier file stays).
bool write_file_safely(const std::string& path, const std::string& text,
                       std::string* error = nullptr);

#endif  // VEK_MESSAGES_SAFE_FILE_H
