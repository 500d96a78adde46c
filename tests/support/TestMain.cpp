// Shared main of every test executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/TestEnv.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  quor::test::SetUpPrivateEnvironment();
  // Tests keep their pictures and files in the artifacts folder when one is
  // named; it need not exist before the run.
  if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS"); dir && *dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
  }
  int rc = RUN_ALL_TESTS();
  quor::test::TearDownPrivateEnvironment();
  return rc;
}
