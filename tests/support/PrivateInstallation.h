// A private installation for one test: a fresh HOME/XDG tree and a private
// program folder holding links to the build's program folder entries (all
// but "DynamicAppData", so the data folder is the user's), named through
// QUOR_PROGRAM_DIR.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/TestEnv.h"

namespace quor::test {

class TPrivateInstallation {
 public:
  TPrivateInstallation() {
    namespace fs = std::filesystem;
    Root = MakeTempDir("install");
    Home = Root / "home";
    ConfigHome = Home / ".config";
    DataHome = Home / ".local" / "share";
    fs::create_directories(ConfigHome);
    fs::create_directories(DataHome);
    setenv("HOME", Home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", ConfigHome.c_str(), 1);
    setenv("XDG_DATA_HOME", DataHome.c_str(), 1);
    unsetenv("VST_PATH");
    ProgramDir = Root / "program";
    fs::create_directories(ProgramDir);
    fs::path built = BuiltProgramDir();
    if (!fs::is_directory(built / "common")) throw std::runtime_error("the build made no program folder");
    for (const auto& e : fs::directory_iterator(built)) {
      if (e.path().filename() != "DynamicAppData") {
        fs::create_directory_symlink(e.path(), ProgramDir / e.path().filename());
      }
    }
    setenv("QUOR_PROGRAM_DIR", ProgramDir.c_str(), 1);
  }
  ~TPrivateInstallation() { unsetenv("QUOR_PROGRAM_DIR"); }

  // The program folder the build made: <build>/share/quorvelle.
  static std::filesystem::path BuiltProgramDir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "share" / "quorvelle";
  }
  // The seeded tree of the common folder.
  std::filesystem::path CommonData() const { return ProgramDir / "common" / "Quorvelle" / "Quorvelle6"; }
  std::filesystem::path UserData() const { return DataHome / "Quorvelle" / "Quorvelle6"; }

  // Turns the installation into a portable one.
  std::filesystem::path MakePortable() {
    namespace fs = std::filesystem;
    fs::path portable = ProgramDir / "DynamicAppData";
    fs::copy(CommonData(), portable, fs::copy_options::recursive);
    return portable;
  }

  std::filesystem::path Root, Home, ConfigHome, DataHome, ProgramDir;
};

}  // namespace quor::test
