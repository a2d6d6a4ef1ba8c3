#include "tests/support/plain_user.h"

#include <grp.h>
#include <unistd.h>

bool become_plain_user() {
  if (geteuid() == 0) {
    // The group first: once the user is given up, the group can no longer be changed.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return false;
  }
  return geteuid() != 0;
}
