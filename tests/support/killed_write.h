// A save that a kill ends in the middle, as a user's kill -9 or a crash would.
#ifndef VEK_TESTS_SUPPORT_KILLED_WRITE_H
#define VEK_TESTS_SUPPORT_KILLED_WRITE_H

#include <string>

// Saves text to path with write_file_safely() in a child process, which is killed (SIGKILL) as
// soon as the start of text stands at the start of the file (or when it has ended). True when
// the kill met the write: the file then holds neither text nor earlier_text.
bool kill_during_save(const std::string& path, const std::string& text,
                      const std::string& earlier_text);

#endif  // VEK_TESTS_SUPPORT_KILLED_WRITE_H
