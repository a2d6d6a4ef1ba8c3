/*
 * Builds one shell command line from the script path and its arguments, runs it through popen and
 * collects its standard output and exit status.
 */
#include "tests/support/python_oracle.h"

#include <cstdio>

#include <sys/wait.h>

namespace {
// One shell word, whatever the text holds.
std::string quoted(const std::string& text) {
  std::string word = "'";
  // An inner quote closes the word, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}
}  // namespace

ScriptRun run_python_script(const std::string& script, const std::vector<std::string>& args) {
  std::string command = "/usr/bin/python3 " + quoted(std::string(VEK_SOURCE_DIR) + "/" + script);
  for (const std::string& arg : args) command += " " + quoted(arg);
  ScriptRun run;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) run.output.append(buffer, n);
  const int status = pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
