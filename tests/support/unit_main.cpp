#include <gtest/gtest.h>

#include "messages/locale.h"
#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Death tests fork; the thread-safe style re-runs the binary, which keeps them reliable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  use_c_locale_for_numbers();
  enter_temporary_working_dir();
  return RUN_ALL_TESTS();
}
