// A test with the foundation services started on a private installation.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "song/base/Startup.h"
#include "support/FakePrompts.h"
#include "support/PrivateInstallation.h"

namespace quor::test {

class FoundationTest : public ::testing::Test {
 protected:
  void SetUp() override { StartFoundation(); }
  void TearDown() override { StopFoundation(); }

  TPrivateInstallation install;
  TFakePrompts prompts;
};

inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteText(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace quor::test
