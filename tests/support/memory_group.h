// A real memory limit for tests and benchmarks: a child memory control group of the process's own
// (the v1 memory controller's hierarchy or the v2 one), made where the process may make one (root,
// the controller mounted and writable).
#ifndef VEK_TESTS_SUPPORT_MEMORY_GROUP_H
#define VEK_TESTS_SUPPORT_MEMORY_GROUP_H

#include <sys/types.h>

#include <string>

class MemoryGroup {
 public:
  // Makes the group (a folder of a name of its own below the process's group) with the limit
  // in bytes; ok() says whether it could be made and limited.
  explicit MemoryGroup(double limit);
  // Removes the group; its processes must have ended.
  ~MemoryGroup();
  MemoryGroup(const MemoryGroup&) = delete;
  MemoryGroup& operator=(const MemoryGroup&) = delete;

  bool ok() const { return !folder_.empty(); }
  // Why it could not be made, when not ok().
  const std::string& why() const { return why_; }
  // Moves the calling process into the group (in a child after fork, before exec). false when it
  // cannot.
  bool enter() const;
  // The most the group held, bytes (v1 memory.max_usage_in_bytes, v2 memory.peak); -1 when not
  // known.
  double peak() const;

 private:
  std::string folder_;
  bool v2_ = false;
  std::string why_;
};

#endif  // VEK_TESTS_SUPPORT_MEMORY_GROUP_H
