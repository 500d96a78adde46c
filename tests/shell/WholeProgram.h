// The program's core as the main window will hold it: a private
// installation with the foundation started, the audio device of the
// settings set to "Null audio", and the controller with the real player
// and the windows attached so far (a factory adds each real window as it
// comes; views not attached are none).
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/Folders.h"
#include "base/QuorRegistry.h"
#include "base/Startup.h"
#include "shell/ControllerViews.h"
#include "shell/ProgramWindows.h"
#include "shell/QuorCEO.h"
#include "song/SongModel.h"
#include "support/FakePrompts.h"
#include "support/PrivateInstallation.h"
#include "support/TestFiles.h"
#include "support/WidgetsApplication.h"

namespace quor::test {

// The real windows attached to the controller so far.
class TWholeProgramFactory : public TProgramWindowFactory {};

// The started foundation of one test, with the null audio device stored.
class TProgramCore {
 public:
  TProgramCore() {
    EnsureWidgetsApplication();
    StartFoundation();
    StartSongModel();
    const std::vector<int32_t> inputs{0, 1}, outputs{0, 1};
    QuorRegistry().SaveAsioConfig("Null audio", inputs, outputs);
  }
  ~TProgramCore() {
    StopSongModel();
    StopFoundation();
  }
  TProgramCore(const TProgramCore&) = delete;
  TProgramCore& operator=(const TProgramCore&) = delete;

  // The files of the scratch folder (the data folder's "tmp").
  static std::set<std::string> ScratchFiles() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(DataDir() / "tmp", ec))
      names.insert(e.path().filename().string());
    return names;
  }

 private:
  TPrivateInstallation install_;
};

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) { return FileBytes(file); }

}  // namespace quor::test
