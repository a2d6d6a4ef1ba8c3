/*
 * Forks a writer and polls the file from the parent until its start matches the new text, then
 * kills the writer and judges by what is left.
 */
#include "tests/support/killed_write.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "messages/safe_file.h"
#include "tests/support/temp_dir.h"

bool kill_during_save(const std::string& path, const std::string& text,
                      const std::string& earlier_text) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(write_file_safely(path, text) ? 0 : 1);
  // An earlier text with the same first 16 bytes would end the polling at once.
  const std::string start = text.substr(0, 16);
  for (int i = 0; i < 200000; ++i) {
    std::string now(start.size(), '\0');
    std::ifstream(path, std::ios::binary).read(&now[0], static_cast<std::streamsize>(now.size()));
    if (now == start || waitpid(child, nullptr, WNOHANG) == child) break;
    usleep(50);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  const std::string after = read_file(path);
  return after != text && after != earlier_text;
}
