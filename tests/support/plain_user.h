// Checks of what a user without root's rights meets. Tests run as root under CI, and root passes
// every permission check, so such checks run in a child process that gives root up.
#ifndef VEK_TESTS_SUPPORT_PLAIN_USER_H
#define VEK_TESTS_SUPPORT_PLAIN_USER_H

#include <string>

#include "tests/support/temp_dir.h"

// Gives up root for good for the unprivileged user and group "nobody" (65534), with no
// supplementary groups. Meant for a child process after fork. True when the process now runs
// as a user other than root (also when it never was root).
bool become_plain_user();

// Gives up one capability (CAP_FOWNER, say, from <linux/capability.h>) for good, in the
// effective and permitted sets, while the process stays root otherwise. True when done.
bool drop_capability(int capability);

// A temporary folder that belongs to the plain user, for checks that user makes in it (such as
// making it read-only). It is made writable again and removed with what is in it when the object
// goes, by root or by the plain user.
class PlainUserFolder {
 public:
  PlainUserFolder();
  ~PlainUserFolder();
  PlainUserFolder(const PlainUserFolder&) = delete;
  PlainUserFolder& operator=(const PlainUserFolder&) = delete;
  // Whether the folder was given to the plain user.
  bool ok() const { return ok_; }
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_;
  bool ok_ = false;
};

#endif  // VEK_TESTS_SUPPORT_PLAIN_USER_H
