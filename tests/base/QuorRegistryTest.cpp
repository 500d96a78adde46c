/*
 * Exercises the settings registry against a real file in a private installation. Tests use the
 * registry's own save and load calls, but also write and read the file behind its back, so that a
 * value is checked both as loaded and as stored. Damaged or unreadable files are put in place
 * between StopFoundation and StartFoundation, because the start is what sets them aside. After
 * such a restart the tests fetch the registry again.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "FoundationFixture.h"
#include "platform/SettingsStore.h"
#include "base/Folders.h"
#include "base/LangTable.h"
#include "base/QuorRegistry.h"

namespace fs = std::filesystem;
using namespace quor;
using namespace quor::test;

namespace {

// SetUp takes the registry after the base set-up has run. Tests that restart the foundation call
// QuorRegistry() again instead of using r.
class QuorRegistryTest : public FoundationTest {
 protected:
  fs::path ConfFile() const { return install.ConfigHome / "Quorvelle" / "Quorvelle6.conf"; }
  // Writes values the way another program (or the user) would.
  void Store(const std::string& key, const std::string& name, const std::string& text) {
    // A second store on the same file, so the registry meets text it did not write itself. A
    // failed ASSERT leaves this helper only; the calling test goes on.
    TSettingsStore s(ConfFile());
    s.WriteString(key, name, text);
    ASSERT_TRUE(s.Close());
  }
  // Makes the settings file unwritable: its folder becomes a plain file
  // (which stops root too, unlike permission bits).
  void BreakConfigFolder() {
    // The folder has to go first, since a plain file cannot take the name of an existing
    // directory.
    fs::remove_all(install.ConfigHome / "Quorvelle");
    WriteText(install.ConfigHome / "Quorvelle", "not a folder");
  }
  void SetUp() override {
    FoundationTest::SetUp();
    r = &QuorRegistry();
  }
  TQuorRegistry* r = nullptr;
};

TEST_F(QuorRegistryTest, WavCountStartsAt100AndOnlyGrows) {
  EXPECT_EQ(r->ReadWavCount(), 100);
  // The count acts as the next free number: 99 lies below 100 and changes nothing, while using 100
  // moves it to 101.
  r->NoteWavNumberUsed(99);
  EXPECT_EQ(r->ReadWavCount(), 100);
  r->NoteWavNumberUsed(100);
  EXPECT_EQ(r->ReadWavCount(), 101);
  EXPECT_NE(ReadText(ConfFile()).find("WavCount=101"), std::string::npos);
}

TEST_F(QuorRegistryTest, ValuesOfTheWrongTypeGiveTheDefault) {
  Store("", "WavCount", "many");
  EXPECT_EQ(r->ReadWavCount(), 100);
  // The trailing space is enough to make the text no number. The variable starts at 0 so that the
  // default of 1 can be told from an untouched argument.
  Store("AEConfig", "Sysex", "12 ");
  int32_t sysex = 0;
  r->LoadSysexSetting(sysex);
  EXPECT_EQ(sysex, 1);
  // These two values stand alone: the one never stored becomes 0, while the stored text "2" is
  // still converted and used.
  Store("International", "DistanceUnit", "2");
  int32_t seventh = -1, unit = -1;
  r->LoadInternational(seventh, unit);
  EXPECT_EQ(seventh, 0);
  EXPECT_EQ(unit, 2);
  Store("WinPositions/Notation", "Pos", "text, not bytes");
  EXPECT_EQ(r->WindowPosSize("Notation"), -1);
}

TEST_F(QuorRegistryTest, MetronomeRoundTripsAndStoresBooleansAsIntegers) {
  TMetronomeSettings m;
  r->LoadMetronome(m);
  EXPECT_EQ(m, DefaultMetronomeSettings);
  // Spells the defaults out, because the comparison above would follow any change to the constant.
  EXPECT_EQ(m, (TMetronomeSettings{false, false, 37, 90, 37, 70, 9, 5, 100}));

  // Differs from the defaults, so a load that fell back to them could not pass.
  TMetronomeSettings changed{true, false, 40, 100, 41, 60, 10, 7, 80};
  r->SaveMetronome(changed);
  r->LoadMetronome(m);
  EXPECT_EQ(m, changed);
  std::string ini = ReadText(ConfFile());
  // The newline is part of the search, so that a longer number beginning with 1 does not match.
  EXPECT_NE(ini.find("CountIn=1\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("IsMidi=0\n"), std::string::npos) << ini;
}

TEST_F(QuorRegistryTest, MetronomeLackingOneValueLoadsAllDefaults) {
  r->SaveMetronome({true, true, 40, 100, 41, 60, 10, 7, 80});
  std::string ini = ReadText(ConfFile());
  size_t at = ini.find("TickLen=7\n");
  ASSERT_NE(at, std::string::npos);
  // "TickLen=7\n" is ten characters long, so the whole line goes and the rest of the file stays
  // well formed.
  WriteText(ConfFile(), ini.erase(at, 10));
  // Starts zeroed, so the defaults found afterwards must come from the load, although the other
  // eight values are still in the file.
  TMetronomeSettings m{};
  r->LoadMetronome(m);
  EXPECT_EQ(m, DefaultMetronomeSettings);
}

TEST_F(QuorRegistryTest, PlugDirectoriesSplitAtSemicolons) {
  // Empty parts before a semicolon are kept as empty entries. The text after the last semicolon
  // counts from four characters on, so "/vst" stays, and "/ab" on its own leaves the list empty.
  struct Row { const char* stored; std::vector<std::string> list; } rows[] = {
      {"/usr/lib/vst;/opt/vst", {"/usr/lib/vst", "/opt/vst"}},
      {"/usr/lib/vst;;/opt/vst", {"/usr/lib/vst", "", "/opt/vst"}},
      {"/usr/lib/vst;/vs", {"/usr/lib/vst"}},  // a remainder of three characters is dropped
      {"/usr/lib/vst;/vst", {"/usr/lib/vst", "/vst"}},
      {";/usr/lib/vst", {"", "/usr/lib/vst"}},
      {"/ab", {}},
      {"", {}},
  };
  for (const Row& row : rows) {
    Store("VSTPlugs", "PlugDirectories", row.stored);
    // The old entry shows that loading replaces the list, even when the result is empty.
    std::vector<std::string> list{"old"};
    r->LoadPlugDirectories(list);
    EXPECT_EQ(list, row.list) << row.stored;
  }
}

TEST_F(QuorRegistryTest, PlugDirectoriesDefaultAndRoundTrip) {
  std::vector<std::string> list;
  r->LoadPlugDirectories(list);
  EXPECT_EQ(list, (std::vector<std::string>{(install.Home / ".vst").string(), "/usr/lib/vst",
                                            "/usr/local/lib/vst"}));
  r->SavePlugDirectories({"/a/vst", "/b/vst"});
  EXPECT_EQ(TSettingsStore(ConfFile()).ReadString("VSTPlugs", "PlugDirectories"), "/a/vst;/b/vst");
  r->LoadPlugDirectories(list);
  EXPECT_EQ(list, (std::vector<std::string>{"/a/vst", "/b/vst"}));
}

TEST_F(QuorRegistryTest, VstPathAddsFoldersAtRunTimeOnly) {
  r->SavePlugDirectories({"/a/vst"});
  // The variable is split at colons, unlike the stored list, so "/e;2" stays one folder. The empty
  // part and the folder that is already stored are left out, and the stored folder comes first.
  setenv("VST_PATH", "/e/1::/a/vst:/e;2", 1);
  EXPECT_EQ(r->PlugSearchDirectories(), (std::vector<std::string>{"/a/vst", "/e/1", "/e;2"}));
  std::vector<std::string> stored;
  r->LoadPlugDirectories(stored);
  EXPECT_EQ(stored, std::vector<std::string>{"/a/vst"});
  // The environment belongs to the whole process, so later tests would otherwise search these
  // folders too.
  unsetenv("VST_PATH");
}

TEST_F(QuorRegistryTest, WindowPositionsLongerThanTheBufferCountAsAbsent) {
  std::vector<uint8_t> pos(18);
  // The values run from 0 to 255 at index 15 and then wrap to 16 and 33, so zero, low and high
  // bytes all pass through the file.
  for (size_t i = 0; i < pos.size(); ++i) pos[i] = static_cast<uint8_t>(i * 17);
  // One byte longer than the value: the last 0xEE must survive, which shows that the load writes
  // 18 bytes and no more.
  std::vector<uint8_t> buf(19, 0xEE);
  EXPECT_EQ(r->WindowPosSize("SoundMixForm"), -1);
  EXPECT_FALSE(r->LoadWindowPos("SoundMixForm", buf));

  r->SaveWindowPos("SoundMixForm", pos);
  EXPECT_EQ(r->WindowPosSize("SoundMixForm"), 18);
  // A shorter value fills the start of the buffer.
  ASSERT_TRUE(r->LoadWindowPos("SoundMixForm", buf));
  EXPECT_TRUE(std::equal(pos.begin(), pos.end(), buf.begin()));
  EXPECT_EQ(buf[18], 0xEE);
  std::vector<uint8_t> small(10, 0xEE);
  EXPECT_FALSE(r->LoadWindowPos("SoundMixForm", small));
  // A refused load leaves the caller's buffer untouched instead of filling it with the first ten
  // bytes.
  EXPECT_EQ(small, std::vector<uint8_t>(10, 0xEE));
}

TEST_F(QuorRegistryTest, RemoteControlWithoutActivateFlagCountsAsAbsent) {
  bool active = true;
  int size = 0;
  EXPECT_FALSE(r->GetRemoteControlInfo(active, size));
  EXPECT_EQ(size, -1);
  EXPECT_THROW(r->LoadRemoteData(std::span<uint8_t>()), RegistryException);

  // The section now exists but lacks the flag. Since active started as true, the false below must
  // have been written by the call.
  Store("RemoteControl", "Other", "x");
  EXPECT_FALSE(r->GetRemoteControlInfo(active, size));
  EXPECT_FALSE(active);

  // The zeros in the middle and at the end show that the length is kept with the data and no zero
  // byte ends it.
  const std::vector<uint8_t> data{1, 0, 2, 0xFF, 0};
  r->SaveRemoteControl(true, data);
  ASSERT_TRUE(r->GetRemoteControlInfo(active, size));
  EXPECT_TRUE(active);
  EXPECT_EQ(size, 5);
  std::vector<uint8_t> buf(5);
  EXPECT_EQ(r->LoadRemoteData(buf), 5);
  EXPECT_EQ(buf, data);
}

TEST_F(QuorRegistryTest, AsioChannelsAreArraysOfInt32) {
  std::string name = "keep";
  std::vector<int32_t> in{9}, out{9};
  r->LoadAsioConfig(name, in, out);
  EXPECT_EQ(name, "");
  // Never stored: the first stereo pair.
  EXPECT_EQ(in, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(out, (std::vector<int32_t>{0, 1}));
  // Empty arrays that were saved stay empty; the default pair is for values that were never
  // stored.
  r->SaveAsioConfig("Null audio", {}, {});
  r->LoadAsioConfig(name, in, out);
  EXPECT_TRUE(in.empty() && out.empty());
  r->SaveAsioConfig("Null audio", std::vector<int32_t>{0, 1, -2}, std::vector<int32_t>{3});
  r->LoadAsioConfig(name, in, out);
  EXPECT_EQ(name, "Null audio");
  EXPECT_EQ(in, (std::vector<int32_t>{0, 1, -2}));
  EXPECT_EQ(out, std::vector<int32_t>{3});
}

TEST_F(QuorRegistryTest, UnwritableSettingsRaiseOrFailQuietlyAsEachOperationSays) {
  BreakConfigFolder();
  EXPECT_THROW(r->SaveMetronome(DefaultMetronomeSettings), RegistryException);
  EXPECT_THROW(r->NoteWavNumberUsed(200), RegistryException);
  EXPECT_THROW(r->SetWavDir("/tmp"), RegistryException);
  try {
    // Here the message is the language text alone; for a file damaged while the program runs, the
    // file and the cause are part of it too.
    r->SaveSysexSetting(0);
    FAIL() << "no exception";
  } catch (const RegistryException& e) {
    EXPECT_EQ(std::string(e.what()), LangText(27));
  }
  // These two fail silently; readers give their defaults.
  EXPECT_NO_THROW(r->SaveAsioConfig("x", {}, {}));
  EXPECT_NO_THROW(r->SavePlugDirectories({"/a/vst"}));
  // With the file out of reach, the name and the input channels keep what the caller put in. In a
  // readable file without these values the name becomes empty and the channels become 0 and 1.
  std::string name = "keep";
  std::vector<int32_t> in{7}, out;
  r->LoadAsioConfig(name, in, out);
  EXPECT_EQ(name, "keep");
  EXPECT_EQ(in, std::vector<int32_t>{7});
  EXPECT_EQ(r->WindowPosSize("Notation"), -1);
  EXPECT_THROW(TQuorRegistry(TSettingsStore::DefaultFile()), RegistryException);
}

// A settings file that cannot be read or written back is set aside whole,
// the program starts with defaults and says so once, naming both files.
TEST_F(QuorRegistryTest, ADamagedSettingsFileIsSetAsideAndDefaultsStart) {
  // Three of the cases hold a good WavCount=300 line beside the damage. Reading 100 afterwards
  // shows that nothing is salvaged from such a file.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"random bytes", std::string("\x8f\x01\xff[zz\x02\x03=\x04\n\x99\xfe", 13)},
      {"unclosed section header", "[General\nWavCount=300\n"},
      {"NUL bytes", std::string(64, '\0')},
      {"trailing NULs", "[General]\nWavCount=300\n" + std::string(8, '\0')},
      {"line without =", "[General]\nWavCount=300\njust a line\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StopFoundation();
    // Also removes the file set aside by the previous case, since exactly one is expected below.
    for (const auto& e : fs::directory_iterator(ConfFile().parent_path())) fs::remove(e.path());
    WriteText(ConfFile(), c.bytes);
    // Drops the messages of earlier starts, so that the count below belongs to this start.
    prompts.Messages.clear();
    StartFoundation();
    TQuorRegistry& reg = QuorRegistry();
    ASSERT_EQ(prompts.Messages.size(), 1u);
    const std::string& text = prompts.Messages[0].Text;
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(ConfFile().parent_path()))
      if (e.path().filename().string().starts_with("Quorvelle6.conf.damaged-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadText(aside[0]), c.bytes);
    EXPECT_NE(text.find(ConfFile().string()), std::string::npos) << text;
    EXPECT_NE(text.find(aside[0].string()), std::string::npos) << text;
    // Defaults, and saving works again.
    EXPECT_EQ(reg.ReadWavCount(), 100);
    reg.NoteWavNumberUsed(150);
    EXPECT_EQ(reg.ReadWavCount(), 151);
  }
}

// Neither a pipe in the file's place (which would block a read for good)
// nor a file far larger than settings ever are is read: both are set aside
// like damaged files, with one message, and the program starts.
TEST_F(QuorRegistryTest, APipeOrAHugeFileInPlaceOfTheSettingsIsSetAside) {
  // Begins with a good setting and is then filled to just over 17 MiB, above the limit named in
  // the message. Reading 100 afterwards shows that the setting was not taken.
  const std::string big = "[General]\nWavCount=300\n" + std::string(17u << 20, ';') + "\n";
  for (const bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "a FIFO" : "17 MB");
    StopFoundation();
    // mkfifo fails when the name exists, so the old settings file has to be gone before it.
    for (const auto& e : fs::directory_iterator(ConfFile().parent_path())) fs::remove(e.path());
    if (pipe)
      ASSERT_EQ(::mkfifo(ConfFile().c_str(), 0600), 0);
    else
      WriteText(ConfFile(), big);
    prompts.Messages.clear();
    StartFoundation();
    TQuorRegistry& reg = QuorRegistry();
    ASSERT_EQ(prompts.Messages.size(), 1u);
    const std::string& text = prompts.Messages[0].Text;
    EXPECT_NE(text.find(pipe ? "not a regular file" : "larger than 16 MB"), std::string::npos) << text;
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(ConfFile().parent_path()))
      if (e.path().filename().string().starts_with("Quorvelle6.conf.damaged-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(text.find(aside[0].string()), std::string::npos) << text;
    // Kept as it was.
    if (pipe)
      EXPECT_TRUE(fs::is_fifo(aside[0]));
    else
      EXPECT_EQ(fs::file_size(aside[0]), big.size());
    EXPECT_EQ(reg.ReadWavCount(), 100);
    reg.NoteWavNumberUsed(150);
    EXPECT_EQ(reg.ReadWavCount(), 151);
  }
}

TEST_F(QuorRegistryTest, AFailedWriteNamesTheFileAndTheCause) {
  // The file turns damaged while the program runs (another program wrote it).
  WriteText(ConfFile(), "[General\n");
  try {
    // 200 is above the starting count of 100, so the call has to write and runs into the damaged
    // file.
    r->NoteWavNumberUsed(200);
    FAIL() << "no exception";
  } catch (const RegistryException& e) {
    const std::string what = e.what();
    EXPECT_TRUE(what.starts_with(LangText(27))) << what;
    EXPECT_NE(what.find(ConfFile().string()), std::string::npos) << what;
    EXPECT_NE(what.find("damaged"), std::string::npos) << what;
  }
}

TEST_F(QuorRegistryTest, WavDirDefaultsToTheMusicFolder) {
  // The Music folder is chosen because it exists; without it the recordings go to the data folder,
  // as the last test shows.
  fs::create_directories(install.Home / "Music");
  EXPECT_EQ(r->GetWavDir(), (install.Home / "Music").string());
  // Asking for the folder also stores the default in the file.
  EXPECT_NE(ReadText(ConfFile()).find("WavDir="), std::string::npos);
  r->SetWavDir("/elsewhere");
  EXPECT_EQ(r->GetWavDir(), "/elsewhere");
}

// Saving values as they stand (the device opened at every start) leaves the
// file as it is, also when they were read back from it as text; a changed
// value is written.
TEST_F(QuorRegistryTest, SavingWhatIsStoredLeavesTheFileAlone) {
  auto saveAll = [](TQuorRegistry& reg, const char* device) {
    reg.SaveAsioConfig(device, std::vector<int32_t>{0, 1}, std::vector<int32_t>{2, 3});
    reg.SaveInternational(2, 1);
    reg.SetWavDir("/music/takes, old");
  };
  // The inode stands for a write: a save that puts a new file in place of the old one changes it.
  // The comparison of the text further down covers the contents.
  auto inode = [this] {
    struct stat st {};
    EXPECT_EQ(::stat(ConfFile().c_str(), &st), 0);
    return st.st_ino;
  };
  saveAll(*r, "Null audio");
  const std::string written = ReadText(ConfFile());
  const ino_t first = inode();
  saveAll(*r, "Null audio");
  EXPECT_EQ(inode(), first);
  // After the restart the stored values come from the file as text, and must still compare equal
  // to the numbers being saved.
  StopFoundation();
  StartFoundation();
  saveAll(QuorRegistry(), "Null audio");
  EXPECT_EQ(inode(), first);
  EXPECT_EQ(ReadText(ConfFile()), written);

  // A single changed value makes the file new; the loads below check that the unchanged ones
  // survive the rewriting.
  saveAll(QuorRegistry(), "JACK");
  EXPECT_NE(inode(), first);
  std::string name;
  std::vector<int32_t> in, out;
  QuorRegistry().LoadAsioConfig(name, in, out);
  EXPECT_EQ(name, "JACK");
  int32_t seventh = -1, unit = -1;
  QuorRegistry().LoadInternational(seventh, unit);
  EXPECT_EQ(seventh, 2);
  EXPECT_EQ(unit, 1);
  EXPECT_EQ(QuorRegistry().GetWavDir(), "/music/takes, old");
}

TEST_F(QuorRegistryTest, WavDirFallsBackToRecordingsInTheDataFolder) {
  ASSERT_FALSE(fs::exists(install.Home / "Music"));
  EXPECT_EQ(r->GetWavDir(), (DataDir() / "Recordings").string());
  // GetWavDir has made the folder itself, so the path it returns can be used at once.
  EXPECT_TRUE(fs::is_directory(DataDir() / "Recordings"));
}

}  // namespace
