// Checks of what a user without root's rights meets. Tests run as root under CI, and root passes
// every permission check, so such checks run in a child process that gives root up.
#ifndef VEK_TESTS_SUPPORT_PLAIN_USER_H
#define VEK_TESTS_SUPPORT_PLAIN_USER_H

// Gives up root for good for the unprivileged user and group "nobody" (65534), with no
// supplementary groups. Meant for a child process after fork. True when the process now runs
// as a user other than root (also when it never was root).
bool become_plain_user();

// Gives up one capability (CAP_FOWNER, say, from <linux/capability.h>) for good, in the
// effective and permitted sets, while the process stays root otherwise. True when done.
bool drop_capability(int capability);

#endif  // VEK_TESTS_SUPPORT_PLAIN_USER_H
