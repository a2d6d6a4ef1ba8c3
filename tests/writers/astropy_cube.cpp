/*
 * Runs a Python script on a cube and sorts its tab-separated output into a CubeRead, the first
 * field of each line choosing the member it fills. A non-zero exit status or an unexpected line
 * fails the calling test and leaves read false, but parsing goes on, so the result may be partial.
 */
#include "tests/writers/astropy_cube.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/python_oracle.h"

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, '\t')) parts.push_back(part);
  // getline gives no empty part after a final tab; without this, a KEY line with an empty comment
  // would split into four fields, not five, and be rejected.
  if (!line.empty() && line.back() == '\t') parts.push_back("");
  return parts;
}

}  // namespace

// The first match wins when a name repeats; the pointer holds only while cards is unchanged.
const Card* CubeRead::card(const std::string& name) const {
  for (const Card& c : cards)
    if (c.name == name) return &c;
  return nullptr;
}

CubeRead read_with_astropy(const std::string& path, const std::vector<std::pair<int, int>>& xy) {
  std::vector<std::string> args = {path};
  for (const auto& p : xy) {
    args.push_back(std::to_string(p.first));
    args.push_back(std::to_string(p.second));
  }
  CubeRead read;
  const ScriptRun run = run_python_script("tests/writers/read_cube.py", args);
  const std::string& text = run.output;
  const int status = run.status;
  EXPECT_EQ(status, 0) << "astropy could not read " << path << "\n" << text;
  read.read = status == 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> f = split_tabs(line);
    if (f[0] == "SHAPE") {
      for (size_t i = 1; i < f.size(); ++i) read.shape.push_back(std::stol(f[i]));
    } else if (f[0] == "KEY" && f.size() == 5) {
      read.cards.push_back(Card{f[1], f[2], f[3], f[4]});
    } else if (f[0] == "HISTORY") {
      read.history.push_back(f.size() > 1 ? f[1] : "");
    } else if (f[0] == "PIXEL") {
      // Creates the entry on first use, so a pixel listed twice gets both spectra joined end to
      // end.
      std::vector<double>& spectrum = read.pixels[{std::stoi(f[1]), std::stoi(f[2])}];
      for (size_t i = 3; i < f.size(); ++i) spectrum.push_back(std::stod(f[i]));
    } else if (f[0] == "VALUES" && f.size() == 6) {
      read.values = CubeValues{std::stol(f[1]), std::stol(f[2]), std::stol(f[3]), std::stod(f[4]),
                               std::stod(f[5])};
    } else {
      ADD_FAILURE() << "unexpected line from the astropy reader: " << line;
      read.read = false;
    }
  }
  return read;
}
