// Opening generated scans in a scan context for the scan tests.
#ifndef VEK_TESTS_SCAN_SCAN_TEST_UTIL_H
#define VEK_TESTS_SCAN_SCAN_TEST_UTIL_H

#include <cstdio>
#include <string>

#include "tests/support/scan_generator.h"
#include "vek.h"

// Writes a generated scan under name in the working folder and opens it on ctx's handle;
// closes it again when it goes.
class OpenScan {
 public:
  OpenScan(const scangen::ScanSpec& spec, ScanContext& ctx, const std::string& name = "scan.dat")
      : ctx_(ctx), path_(name) {
    written_ = scangen::write_scan(path_, spec);
    ctx_.fp = fopen(path_.c_str(), "rb");
  }
  ~OpenScan() {
    if (ctx_.fp != nullptr) fclose(ctx_.fp);
    ctx_.fp = nullptr;
  }
  OpenScan(const OpenScan&) = delete;
  OpenScan& operator=(const OpenScan&) = delete;
  bool ok() const { return written_ && ctx_.fp != nullptr; }
  const std::string& path() const { return path_; }

 private:
  ScanContext& ctx_;
  std::string path_;
  bool written_ = false;
};

#endif  // VEK_TESTS_SCAN_SCAN_TEST_UTIL_H
