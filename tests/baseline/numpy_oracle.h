// Calls tests/baseline/baseline_oracle.py through Debian's python3 with numpy.
#ifndef VEK_TESTS_BASELINE_NUMPY_ORACLE_H
#define VEK_TESTS_BASELINE_NUMPY_ORACLE_H

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/python_oracle.h"
#include "tests/support/temp_dir.h"

// What the oracle prints for mode ("fit" or "scans") on the input text; "" when it failed.
inline std::string run_baseline_oracle(const std::string& mode, const std::string& input) {
  static int serial = 0;
  const std::string path = "oracle_input_" + std::to_string(++serial) + ".txt";
  if (!write_file(path, input)) return "";
  const ScriptRun run = run_python_script("tests/baseline/baseline_oracle.py", {mode, path});
  return run.ok() ? run.output : "";
}

// One spectrum for the "fit" mode.
struct OracleFit {
  int order;
  std::vector<short> mask;
  std::vector<float> values;
};

// numpy's result for each spectrum: the values after the baseline removal followed by the noise
// of the fitted channels; empty for a spectrum numpy finds too few channels to fit.
inline std::vector<std::vector<double>> numpy_fits(const std::vector<OracleFit>& fits) {
  std::ostringstream in;
  in.precision(9);
  for (const OracleFit& f : fits) {
    in << f.order << ' ' << f.values.size() << '\n';
    for (short m : f.mask) in << m << ' ';
    in << '\n';
    for (float v : f.values) in << v << ' ';
    in << '\n';
  }
  std::istringstream out(run_baseline_oracle("fit", in.str()));
  std::vector<std::vector<double>> results;
  std::string line;
  while (std::getline(out, line)) {
    std::istringstream numbers(line);
    std::vector<double> r;
    double v;
    while (numbers >> v) r.push_back(v);
    results.push_back(r);
  }
  return results;
}

#endif  // VEK_TESTS_BASELINE_NUMPY_ORACLE_H
