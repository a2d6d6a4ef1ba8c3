// Independent references written in Python: runs a script of the source tree with Debian's own
// python3 (which has numpy, scipy and astropy; the python3 first on PATH may not).
#ifndef VEK_TESTS_SUPPORT_PYTHON_ORACLE_H
#define VEK_TESTS_SUPPORT_PYTHON_ORACLE_H

#include <string>
#include <vector>

struct ScriptRun {
  int status = -1;     // the script's exit status; -1 when it could not be started
  std::string output;  // what it printed on its standard output
  bool ok() const { return status == 0; }
};

// Runs <source tree>/script with the arguments, each passed as one word.
ScriptRun run_python_script(const std::string& script, const std::vector<std::string>& args);

#endif  // VEK_TESTS_SUPPORT_PYTHON_ORACLE_H
