// The program started as a desktop or a script would start it: with a bare
// environment, without HOME, or with relative XDG paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/PrivateInstallation.h"
#include "support/RunCommand.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace quor::test;

namespace {

// Runs the program under `env -i` with only the given variables.
TRun RunProgram(const std::string& environment) {
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "quorvelle";
  return RunCommand("env -i " + environment + " '" + exe.string() + "'");
}

}  // namespace

TEST(ProgramStart, WithoutHomeTheDataAndSettingsFollowTheXdgFolders) {
  TPrivateInstallation install;
  const TRun run = RunProgram("QUOR_PROGRAM_DIR='" + install.ProgramDir.string() + "' XDG_DATA_HOME='" +
                              install.DataHome.string() + "' XDG_CONFIG_HOME='" + install.ConfigHome.string() + "'");
  EXPECT_EQ(run.Exit, 0) << run.Output;
  EXPECT_NE(run.Output.find("data folder " + install.UserData().string()), std::string::npos) << run.Output;
  EXPECT_TRUE(fs::exists(install.UserData() / "lang" / "current.txt"));
  EXPECT_TRUE(fs::is_directory(install.ConfigHome / "Quorvelle"));  // the settings go there
}

TEST(ProgramStart, RelativeXdgPathsAreIgnoredForTheHomeFolders) {
  TPrivateInstallation install;
  const fs::path cwd = MakeTempDir("cwd");
  const TRun run = RunProgram("QUOR_PROGRAM_DIR='" + install.ProgramDir.string() + "' HOME='" +
                              install.Home.string() + "' XDG_DATA_HOME=data XDG_CONFIG_HOME=conf sh -c 'cd " +
                              cwd.string() + " && exec \"$0\"'");
  EXPECT_EQ(run.Exit, 0) << run.Output;
  EXPECT_NE(run.Output.find("data folder " + install.UserData().string()), std::string::npos) << run.Output;
  EXPECT_TRUE(fs::is_directory(install.ConfigHome / "Quorvelle"));  // the settings go there
  EXPECT_TRUE(fs::is_empty(cwd));
}
