// Shared main of every test executable.
#include <gtest/gtest.h>

#include "support/TestEnv.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  quor::test::SetUpPrivateEnvironment();
  int rc = RUN_ALL_TESTS();
  quor::test::TearDownPrivateEnvironment();
  return rc;
}
