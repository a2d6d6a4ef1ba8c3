/*
 * Switches the process to user 65534 or clears a single capability bit through the raw system
 * calls, and hands a temporary folder to that user.
 */
#include "tests/support/plain_user.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

bool become_plain_user() {
  if (geteuid() == 0) {
    // The group first: once the user is given up, the group can no longer be changed.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return false;
  }
  return geteuid() != 0;
}

bool drop_capability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[2] = {};
  if (syscall(SYS_capget, &header, sets) != 0) return false;
  // Each set is spread over two 32-bit words: capability 33 is bit 1 of sets[1]. The number must
  // lie in 0..63.
  const unsigned bit = 1u << (capability % 32);
  sets[capability / 32].effective &= ~bit;
  sets[capability / 32].permitted &= ~bit;
  return syscall(SYS_capset, &header, sets) == 0;
}

PlainUserFolder::PlainUserFolder() : ok_(chown(dir_.path().c_str(), 65534, 65534) == 0) {}

PlainUserFolder::~PlainUserFolder() { chmod(dir_.path().c_str(), 0700); }
