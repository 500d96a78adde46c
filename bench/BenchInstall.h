// The benchmarks that run the program's shell: a private installation and
// the started foundation with the null audio device stored.
#pragma once
#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/QuorRegistry.h"
#include "base/Startup.h"
#include "song/SongModel.h"

namespace quor::bench {

struct TPrivateInstall {
  std::filesystem::path Root;   // the temporary folder holding it all
  std::filesystem::path Built;  // the build's program folder
};

// A temporary folder (named after prefix) with its own HOME and XDG
// folders and a program folder that links every entry of the build's
// program folder but its DynamicAppData; QUOR_PROGRAM_DIR names it and the
// windows draw offscreen.
inline TPrivateInstall MakePrivateInstall(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  TPrivateInstall install;
  install.Root = ::mkdtemp(tmpl.data());
  const fs::path home = install.Root / "home";
  fs::create_directories(home / ".config");
  fs::create_directories(home / ".local" / "share");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
  install.Built = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "share" / "quorvelle";
  const fs::path program = install.Root / "program";
  fs::create_directories(program);
  for (const auto& e : fs::directory_iterator(install.Built))
    if (e.path().filename() != "DynamicAppData") fs::create_directory_symlink(e.path(), program / e.path().filename());
  setenv("QUOR_PROGRAM_DIR", program.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return install;
}

// The application object (kept for the process's life), the foundation and
// the song model started, and "Null audio" stored as the audio device.
inline QApplication* StartShellFoundation(const char* name) {
  static int argc = 1;
  static std::string program;
  static char* argv[] = {nullptr, nullptr};
  program = name;
  argv[0] = program.data();
  auto* app = new QApplication(argc, argv);
  StartFoundation();
  StartSongModel();
  const std::vector<int32_t> inputs{0, 1}, outputs{0, 1};
  QuorRegistry().SaveAsioConfig("Null audio", inputs, outputs);
  return app;
}

}  // namespace quor::bench
