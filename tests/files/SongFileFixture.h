// Shared set-up of the song-file tests: a GUI application on the offscreen
// platform (the notes document needs one) and a private scratch folder.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/ScratchFiles.h"
#include "support/GuiApplication.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"

namespace quor::test {

class SongFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApplication();
    Dir = MakeTempDir("files");
    Scratch = Dir / "tmp";
    std::filesystem::create_directories(Scratch);
    ScratchFileManager().SetFolder(Scratch);
  }
  // The files left in the scratch folder.
  std::vector<std::string> ScratchNames() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Scratch)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path Dir, Scratch;
};

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace quor::test
