// The program started as a desktop or a script would start it: with a bare
// environment, without HOME, or with relative XDG paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/PrivateInstallation.h"
#include "support/RunCommand.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace quor::test;

namespace {

// Starts the program under `env -i` with only the given variables (and the
// offscreen platform: there is no display), waits until its data folder is
// made and filled (up to 20 s) and ends it with SIGTERM. Exit 143 means it
// was still running when we ended it; a failed start or a crash gives
// another status.
TRun StartProgram(const std::string& environment, const std::vector<fs::path>& markers, const fs::path& cwd = {}) {
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "quorvelle";
  const std::string cd = cwd.empty() ? std::string() : "cd " + cwd.string() + " && ";
  // Waits until every marker is there (the start makes them in its own
  // order, and a busy machine can take a while between them).
  std::string missing;
  for (const fs::path& m : markers) missing += (missing.empty() ? "" : " || ") + std::string("[ ! -e '") + m.string() + "' ]";
  const std::string script = cd + "\"$0\" & pid=$!; i=0; while [ $i -lt 200 ] && { " + missing +
                             "; } && kill -0 $pid 2>/dev/null; do sleep 0.1; i=$((i+1)); done; "
                             "kill -TERM $pid 2>/dev/null; wait $pid";
  return RunCommand("env -i QT_QPA_PLATFORM=offscreen " + environment + " sh -c '" + script + "' '" + exe.string() +
                    "'");
}

constexpr int kEndedByUs = 128 + 15;

}  // namespace

TEST(ProgramStart, WithoutHomeTheDataAndSettingsFollowTheXdgFolders) {
  TPrivateInstallation install;
  const fs::path marker = install.UserData() / "lang" / "current.txt";
  const TRun run = StartProgram("QUOR_PROGRAM_DIR='" + install.ProgramDir.string() + "' XDG_DATA_HOME='" +
                                    install.DataHome.string() + "' XDG_CONFIG_HOME='" + install.ConfigHome.string() + "'",
                                {marker, install.ConfigHome / "Quorvelle"});
  EXPECT_EQ(run.Exit, kEndedByUs) << run.Output;
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_TRUE(fs::is_directory(install.ConfigHome / "Quorvelle"));  // the settings go there
}

TEST(ProgramStart, RelativeXdgPathsAreIgnoredForTheHomeFolders) {
  TPrivateInstallation install;
  const fs::path cwd = MakeTempDir("cwd");
  const fs::path marker = install.UserData() / "lang" / "current.txt";
  const TRun run = StartProgram("QUOR_PROGRAM_DIR='" + install.ProgramDir.string() + "' HOME='" +
                                    install.Home.string() + "' XDG_DATA_HOME=data XDG_CONFIG_HOME=conf",
                                {marker, install.ConfigHome / "Quorvelle"}, cwd);
  EXPECT_EQ(run.Exit, kEndedByUs) << run.Output;
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_TRUE(fs::is_directory(install.ConfigHome / "Quorvelle"));  // the settings go there
  EXPECT_TRUE(fs::is_empty(cwd));
}
