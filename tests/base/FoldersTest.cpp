/*
 * Checks how the start finds and fills the data folder. InitFolders copies the common tree into
 * the user's folder, while a portable installation uses its own folder instead. StartFoundation
 * does the same and then loads the language file. A copy that fails shows one message and the
 * start goes on, but a missing data folder or language file ends it with EQuor. Each test builds a
 * private installation before it starts anything, and fake prompts record the messages.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include "FoundationFixture.h"
#include "base/Folders.h"
#include "platform/EQuor.h"
#include "base/LangTable.h"

namespace fs = std::filesystem;
using namespace quor;
using namespace quor::test;

namespace {

// The whole message when the common tree is missing. When single files or folders fail, the same
// text is followed by a colon and the details, so those tests use it as a prefix.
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
  // The first call seeds the folder. The second one, after the changes below, must restore the
  // removed test.man and tmp without overwriting the edited language file.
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
  // The user folder would be made under DataHome, so its absence shows that the portable start
  // created nothing there.
  EXPECT_FALSE(fs::exists(install.DataHome / "Quorvelle"));
  EXPECT_TRUE(prompts.Messages.empty());
  StopFoundation();
}

TEST(FoldersTest, MissingCommonTreeShowsTheSeedingMessage) {
  TPrivateInstallation install;
  TFakePrompts prompts;
  // fs::remove does not recurse: it takes away this one entry and would throw for a folder that
  // still has content.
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
  // The user's folder is already complete, so a missing source is no reason for a message. On a
  // first start, as in the test above, it is.
  fs::remove(install.ProgramDir / "common");
  InitFolders();
  EXPECT_TRUE(prompts.Messages.empty());
}

// A copy that fails part-way (a file where a folder must be, a disk that
// takes no more) shows the seeding message with what could not be made and
// the system's reason, and the start goes on.
TEST(FoldersTest, CopyFailureShowsTheSeedingMessageWithWhatFailedAndWhy) {
  struct Case {
    const char* what;
    bool fileInPlace;
    std::string reason;
  };
  const Case cases[] = {
      {"a file where the lang folder must be", true, "(a file is in its place)"},
      // A file size limit fails the writes as a full disk does (the reason
      // is the system's: "File too large" or an I/O error there, "No space
      // left on device" on a full disk).
      {"writes refused", false, " cannot be written ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPrivateInstallation install;
    TFakePrompts prompts;
    if (c.fileInPlace) {
      WriteText(install.UserData() / "lang", "not a folder");
      InitFolders();
    } else {
      rlimit old{};
      getrlimit(RLIMIT_FSIZE, &old);
      rlimit small = old;
      // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
      // without special rights. Files may still grow to 8 bytes, and a write past that fails.
      small.rlim_cur = 8;
      // By default SIGXFSZ ends the process when a write passes the limit. With the signal
      // ignored, the write returns an error that the copy can report, so this must come before the
      // limit is set.
      void (*oldSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
      setrlimit(RLIMIT_FSIZE, &small);
      InitFolders();
      // The limit covers the whole process, including the test's own output files, so it is lifted
      // before any check can fail and return early. The signal handler comes back only after that.
      setrlimit(RLIMIT_FSIZE, &old);
      std::signal(SIGXFSZ, oldSignal);
    }
    EXPECT_EQ(DataDir(), install.UserData());
    ASSERT_EQ(prompts.Messages.size(), 1u);
    const std::string text = prompts.Messages[0].Text;
    EXPECT_TRUE(text.starts_with(kSeedFailed.Text + ": ")) << text;
    EXPECT_NE(text.find(install.UserData().string()), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
}

// Without a data folder nothing can start: the one message names the
// folder that could not be made and why (not the language file missing
// from it).
TEST(FoldersTest, DataFolderThatCannotBeMadeIsNamedWithTheReason) {
  for (const bool homeIsFile : {false, true}) {
    SCOPED_TRACE(homeIsFile ? "the data home is a file" : "a file in the data folder's place");
    TPrivateInstallation install;
    TFakePrompts prompts;
    // With a file as the data home, the system refuses the path below it with "Not a directory".
    // With a file at the folder's own path, the reason is the program's own wording.
    const fs::path file = homeIsFile ? install.DataHome : install.UserData();
    const fs::path missing = homeIsFile ? install.DataHome / "Quorvelle" : install.UserData();
    // A folder may already stand here, and a file can only take its place once the whole folder is
    // gone.
    fs::remove_all(file);
    WriteText(file, "not a folder");
    try {
      StartFoundation();
      ADD_FAILURE() << "the start went on";
    } catch (const EQuor& e) {
      const std::string what = e.what();
      EXPECT_TRUE(what.starts_with(kSeedFailed.Text)) << what;
      const std::string reason = homeIsFile ? "Not a directory" : "a file is in its place";
      EXPECT_NE(what.find("folder " + missing.string() + " cannot be created (" + reason + ")"), std::string::npos)
          << what;
      EXPECT_EQ(what.find("language"), std::string::npos) << what;
    }
    // The reason travels in the exception alone; no box is shown as well.
    EXPECT_TRUE(prompts.Messages.empty());
    StopFoundation();
  }
}

// A language file cut short loads (its texts are there), with one warning
// that counts them against the program's own file.
TEST(FoldersTest, LanguageFileWithFarFewerTextsIsLoadedWithAWarning) {
  TPrivateInstallation install;
  TFakePrompts prompts;
  InitFolders();
  const std::string whole = ReadText(install.CommonData() / "lang" / "current.txt");
  size_t cut = 0;
  // Each round moves cut just past the next line end, so after 45 rounds it is the length of the
  // first 45 lines. The file must have that many: npos + 1 wraps to 0 and the count would begin
  // again at the top.
  for (int line = 0; line < 45; ++line) cut = whole.find('\n', cut) + 1;
  // This replaces the seeded copy. StartFoundation keeps it, since files the user already has are
  // not overwritten.
  WriteText(DataDir() / "lang" / "current.txt", whole.substr(0, cut));
  StartFoundation();
  EXPECT_EQ(LangText(27), "The program settings could not be opened or saved.");
  ASSERT_EQ(prompts.Messages.size(), 1u);
  const std::string& text = prompts.Messages[0].Text;
  EXPECT_NE(text.find((DataDir() / "lang" / "current.txt").string()), std::string::npos) << text;
  const size_t have = LanguageTable().Count1() + LanguageTable().Count2();
  TLangTable own;
  own.LoadFromFile(install.CommonData() / "lang" / "current.txt");
  const size_t want = own.Count1() + own.Count2();
  // Makes sure the shortened file really holds less than half of the texts, so that the warning is
  // due even if the shipped file changes.
  EXPECT_LT(have * 2, want);
  EXPECT_NE(text.find("only " + std::to_string(have) + " of the " + std::to_string(want) + " texts"),
            std::string::npos)
      << text;
  StopFoundation();
}

TEST(FoldersTest, ProgramFolderWithoutOverrideIsBesideTheExecutable) {
  // The variable overrides the program folder, so it must be unset for the path beside the
  // executable to be used.
  unsetenv(kProgramDirVariable);
  EXPECT_EQ(GetProgramDir(), TPrivateInstallation::BuiltProgramDir().lexically_normal());
}

TEST(FoldersTest, LanguageFileMissingStopsTheStart) {
  TPrivateInstallation install;
  TFakePrompts prompts;
  // A portable folder is used because a start adds what is missing to the user folder from the
  // common tree, which would bring the language file back.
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
