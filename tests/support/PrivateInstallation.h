// A private installation for one test: a fresh HOME/XDG tree and a private
// program folder holding links to the build's program folder entries (all
// but "DynamicAppData", so the data folder is the user's), named through
// QUOR_PROGRAM_DIR.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/TestEnv.h"

namespace quor::test {

class TPrivateInstallation {
 public:
  TPrivateInstallation() {
    namespace fs = std::filesystem;
    for (size_t i = 0; i < kVariables; ++i)
      if (const char* v = std::getenv(kNames[i])) saved_[i] = v;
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
  // The environment goes back to what it was: a later test of the same
  // process must not find its settings in a folder gone with this one.
  ~TPrivateInstallation() {
    for (size_t i = 0; i < kVariables; ++i) {
      if (saved_[i]) setenv(kNames[i], saved_[i]->c_str(), 1);
      else unsetenv(kNames[i]);
    }
  }
  TPrivateInstallation(const TPrivateInstallation&) = delete;
  TPrivateInstallation& operator=(const TPrivateInstallation&) = delete;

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

 private:
  static constexpr size_t kVariables = 5;
  static constexpr const char* kNames[kVariables] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "VST_PATH",
                                                     "QUOR_PROGRAM_DIR"};
  std::optional<std::string> saved_[kVariables];
};

}  // namespace quor::test
