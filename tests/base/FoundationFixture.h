// A test with the foundation services started on a private installation.
#pragma once
#include <gtest/gtest.h>

#include "base/Startup.h"
#include "support/FakePrompts.h"
#include "support/PrivateInstallation.h"
#include "support/TestFiles.h"

namespace quor::test {

class FoundationTest : public ::testing::Test {
 protected:
  void SetUp() override { StartFoundation(); }
  void TearDown() override { StopFoundation(); }

  TPrivateInstallation install;
  TFakePrompts prompts;
};

}  // namespace quor::test
