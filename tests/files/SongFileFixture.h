// Shared set-up of the song-file tests: a GUI application on the offscreen
// platform (the notes document needs one) and a private scratch folder.
#pragma once
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "song/base/ScratchFiles.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"

namespace quor::test {

inline void EnsureGuiApplication() {
  static int argc = 1;
  static char name[] = "test_files";
  static char* argv[] = {name, nullptr};
  if (!QGuiApplication::instance()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Lives until the process ends: Qt does not take kindly to being torn
    // down by exit handlers.
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
  }
}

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
