// The program run in process as its main routine runs it: a private
// installation with "Null audio" stored, RunProgram on a command line, and
// a look at the main window once it shows (the look decides how the run
// ends; by default the main window is closed).
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/QuorRegistry.h"
#include "base/Startup.h"
#include "notation/NotationDesk.h"
#include "shell/MasterToolBarWin.h"
#include "shell/QuorCEO.h"
#include "shell/views/NotationView.h"
#include "support/FakePrompts.h"
#include "support/PrivateInstallation.h"
#include "support/TestEnv.h"
#include "support/TestFonts.h"
#include "support/WidgetsApplication.h"

namespace quor::test {

// The null driver alone is listed: no server is probed.
inline void StoreNullAudio() {
  setenv("QUOR_AUDIO_DRIVERS", "null", 1);
  StartFoundation();
  const std::vector<int32_t> inputs{0, 1}, outputs{0, 1};
  QuorRegistry().SaveAsioConfig("Null audio", inputs, outputs);
  StopFoundation();
}

inline TNotationDeskTop* NotationOf(TMasterToolbarForm& main) {
  auto* view = main.Controller() ? dynamic_cast<TNotationView*>(main.Controller()->Notation()) : nullptr;
  return view ? &view->Window() : nullptr;
}

// Runs the program with args after the program name; look runs once the
// main window shows, then the main window is closed unless look closed it.
inline int RunMain(const std::vector<std::string>& args, const std::function<void(TMasterToolbarForm&)>& look) {
  // The run uses the tests' application: one the run made and ended would
  // take the font engines of everything drawn so far with it.
  EnsureWidgetsApplication();
  // The look goes with the run: a run that never reaches its event loop
  // leaves nothing to fire in a later test.
  QObject run;
  QTimer::singleShot(0, &run, [&] {
    TMasterToolbarForm* main = MasterToolbarForm();
    if (!main) {
      ADD_FAILURE() << "no main window";
      QApplication::exit(2);
      return;
    }
    look(*main);
    if (MasterToolbarForm() && MasterToolbarForm()->isVisible()) MasterToolbarForm()->close();
    if (MasterToolbarForm() && MasterToolbarForm()->isVisible()) {
      ADD_FAILURE() << "the main window stayed open";
      QApplication::exit(3);
    }
  });
  std::vector<std::string> words{"quorvelle"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return RunProgram(static_cast<int>(words.size()), argv.data());
}

// The program run on a song of its own: a private installation with "Null
// audio" stored, the program's fonts, and a copy of a song with many keys
// as work/<name> (song) to name on the command line.
class TProgramOnSongTest : public ::testing::Test {
 protected:
  explicit TProgramOnSongTest(std::string name) : name_(std::move(name)) {}
  static void SetUpTestSuite() {
    EnsureWidgetsApplication();
    UseProgramFonts();
  }
  void SetUp() override {
    StoreNullAudio();
    work = install.Root / "work";
    std::filesystem::create_directories(work);
    song = work / name_;
    std::filesystem::copy_file(std::filesystem::path(QUOR_SOURCE_DIR) / "tests/layout/data/songs/ok_keys.qvr", song,
                               std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override { UseTestBackends(); }

  TPrivateInstallation install;
  TFakePrompts prompts;
  std::filesystem::path work, song;

 private:
  std::string name_;
};

}  // namespace quor::test
