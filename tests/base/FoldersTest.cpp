#include <gtest/gtest.h>

#include "FoundationFixture.h"
#include "base/Folders.h"
#include "platform/EQuor.h"
#include "base/LangTable.h"

namespace fs = std::filesystem;
using namespace quor;
using namespace quor::test;

namespace {

const TFakePrompts::Box kSeedFailed{"Could not create user application data", ""};

TEST(FoldersTest, FreshUserIsSeededFromTheCommonTree) {
  TPrivateInstallation install;
  TFakePrompts prompts;
  StartFoundation();
  EXPECT_EQ(ProgramDir(), install.ProgramDir);
  EXPECT_EQ(DataDir(), install.UserData());
  EXPECT_TRUE(fs::exists(DataDir() / "test.man"));
  EXPECT_TRUE(fs::is_directory(DataDir() / "tmp"));
  EXPECT_EQ(LangText(27), "The program settings could not be opened or saved.");
  EXPECT_TRUE(prompts.Messages.empty());
  StopFoundation();
}

TEST(FoldersTest, LaterStartsAddWhatIsMissingAndKeepTheUsersFiles) {
  TPrivateInstallation install;
  TFakePrompts prompts;
  InitFolders();
  fs::path lang = DataDir() / "lang" / "current.txt";
  WriteText(lang, "0\n7=my own text\n");
  fs::remove(DataDir() / "test.man");
  fs::remove_all(DataDir() / "tmp");

  InitFolders();
  EXPECT_EQ(ReadText(lang), "0\n7=my own text\n");
  EXPECT_TRUE(fs::exists(DataDir() / "test.man"));
  EXPECT_TRUE(fs::is_directory(DataDir() / "tmp"));
  EXPECT_TRUE(prompts.Messages.empty());
}

TEST(FoldersTest, PortableInstallationNeverTouchesTheUserFolder) {
  TPrivateInstallation install;
  TFakePrompts prompts;
  fs::path portable = install.MakePortable();
  StartFoundation();
  EXPECT_EQ(DataDir(), portable);
  EXPECT_EQ(LangText(7), "Please type a whole number.");
  EXPECT_FALSE(fs::exists(install.DataHome / "Quorvelle"));
  EXPECT_TRUE(prompts.Messages.empty());
  StopFoundation();
}

TEST(FoldersTest, MissingCommonTreeShowsTheSeedingMessage) {
  TPrivateInstallation install;
  TFakePrompts prompts;
  fs::remove(install.ProgramDir / "common");
  InitFolders();
  EXPECT_EQ(DataDir(), install.UserData());
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0], kSeedFailed);
}

TEST(FoldersTest, SeededUserWithoutCommonTreeStartsQuietly) {
  TPrivateInstallation install;
  TFakePrompts prompts;
  InitFolders();
  fs::remove(install.ProgramDir / "common");
  InitFolders();
  EXPECT_TRUE(prompts.Messages.empty());
}

TEST(FoldersTest, CopyFailureShowsTheSeedingMessage) {
  TPrivateInstallation install;
  TFakePrompts prompts;
  // A file where the data folder must be: nothing can be copied into it.
  WriteText(install.DataHome / "Quorvelle" / "Quorvelle6", "not a folder");
  InitFolders();
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0], kSeedFailed);
}

TEST(FoldersTest, ProgramFolderWithoutOverrideIsBesideTheExecutable) {
  unsetenv(kProgramDirVariable);
  EXPECT_EQ(GetProgramDir(), TPrivateInstallation::BuiltProgramDir().lexically_normal());
}

TEST(FoldersTest, LanguageFileMissingStopsTheStart) {
  TPrivateInstallation install;
  TFakePrompts prompts;
  fs::path portable = install.MakePortable();
  fs::remove(portable / "lang" / "current.txt");
  try {
    StartFoundation();
    FAIL() << "the start went on";
  } catch (const EQuor& e) {
    EXPECT_NE(std::string(e.what()).find("could not be read"), std::string::npos) << e.what();
  }
  StopFoundation();
}

}  // namespace
