// The controller and the road of a song file: it makes its windows in the
// order of its steps, opens song files, older songs and MIDI files each
// with its mixer, refuses what is none of them while keeping the song open
// before, and saves as a song or MIDI file without losing the old file or
// the takes the song uses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FakeViews.h"
#include "WholeProgram.h"
#include "base/Folders.h"
#include "base/LangTable.h"
#include "base/QuorRegistry.h"
#include "engine/CrossOverGate.h"
#include "engine/QuorPlayer.h"
#include "audiofiles/AudioPacker.h"
#include "files/MidiFiles.h"
#include "files/Sequence_D.h"
#include "notation/NoteStepEntryStruc.h"
#include "platform/audio/NullAudio.h"
#include "song/GeneralMusObjArr.h"
#include "song/PartDataUnit.h"
#include "song/SysexList.h"
#include "song/WaveCollection.h"
#include "song/RegionCollection.h"
#include "support/ScratchFolder.h"
#include "support/WaveFiles.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

const fs::path kFilesData = fs::path(QUOR_SOURCE_DIR) / "tests/files/data";
const fs::path kMidiFile = kFilesData / "midi/corpus/good_tempo_map.mid";
const fs::path kOldSong = kFilesData / "oldsong/good_304.sng";

// A MIDI file of one track: the GM reset SysEx, then one note.
std::vector<uint8_t> MidiWithSysex() {
  const std::vector<uint8_t> track{0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x00, 0x90, 0x3C, 0x64,
                                   0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  std::vector<uint8_t> bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60, 'M', 'T', 'r', 'k', 0, 0, 0,
                             static_cast<uint8_t>(track.size())};
  bytes.insert(bytes.end(), track.begin(), track.end());
  return bytes;
}

// Where a chunk id first appears in the bytes (npos: nowhere).
size_t FindId(const std::vector<uint8_t>& bytes, const char* id) {
  const auto it = std::search(bytes.begin(), bytes.end(), id, id + 4);
  return it == bytes.end() ? std::string::npos : static_cast<size_t>(it - bytes.begin());
}

// The chunk or form whose id is at the position (its head before it).
std::vector<uint8_t> ChunkAt(const std::vector<uint8_t>& bytes, size_t id, bool form) {
  const size_t head = form ? id - 8 : id;
  const size_t sizeAt = head + 4;
  const uint32_t size = bytes[sizeAt] | bytes[sizeAt + 1] << 8 | bytes[sizeAt + 2] << 16 | uint32_t(bytes[sizeAt + 3]) << 24;
  const size_t end = std::min(bytes.size(), head + 8 + size);
  return {bytes.begin() + static_cast<std::ptrdiff_t>(head), bytes.begin() + static_cast<std::ptrdiff_t>(end)};
}

class QuorManTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ScratchFolder() / "road";
    fs::remove_all(dir);
    fs::create_directories(dir);
    controller = std::make_unique<TQuorMan>(factory);
  }
  void TearDown() override { controller.reset(); }

  // A song file of our own: the MIDI file imported and saved.
  fs::path SavedSong(const std::string& name) {
    EXPECT_TRUE(controller->OpenSong(kMidiFile));
    const fs::path file = dir / name;
    EXPECT_TRUE(controller->SaveSong(file, -1));
    return file;
  }
  std::string Text163() const { return LangText(163); }

  TProgramCore core;
  TFakePrompts prompts;
  TFakeFactory factory;
  std::unique_ptr<TQuorMan> controller;
  fs::path dir;
};

TEST_F(QuorManTest, CreateMakesTheWindowsInTheOrderOfItsStepsAndGivesThemWhatTheyWork) {
  const std::vector<std::string> expected{
      "tool 0",  "tool 1",  "tool 2",  "tool 3",          "tool 4",           "tool 5",         "tool 6",
      "tool 7",  "tool 8",  "tool 17", "arrange desk", "mixer",      "tool 9",           "tool 10",        "tool 11",
      "arrange page", "properties", "program selector", "sampler editor", "tool 12", "tool 13", "tool 14",
      "drum display", "jump list", "notation", "tool 15", "audio pool", "notes", "packer"};
  EXPECT_EQ(factory.Made, expected);
  ASSERT_NE(factory.Notation, nullptr);
  EXPECT_EQ(factory.Notation->Gate, controller->Gate.get());
  EXPECT_EQ(factory.Notation->StepEntry, controller->StepEntry.get());
  EXPECT_EQ(factory.Mixer->Gate, controller->Gate.get());
  ASSERT_NE(controller->Player(), nullptr);
  EXPECT_FALSE(controller->HasSong());
  EXPECT_FALSE(controller->SongModified());
  EXPECT_EQ(QuorMan(), controller.get());
  EXPECT_TRUE(controller->InputDrainEnabled);
  EXPECT_EQ(controller->UndoStack().UndoDir(), DataDir() / "tmp");
  // The gate reaches the mixer for a window's audition note.
  controller->Gate->DoChannelControllerOut(true, 3, 60, 100);
  EXPECT_EQ(factory.Log.back(), "mixer ChannelNoteOut 1 3");
  // Destroy frees the song with everything it owns.
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  controller.reset();
  EXPECT_EQ(QuorMan(), nullptr);
}

TEST_F(QuorManTest, EachKindOfFileOpensWithItsMixerAndReachesThePlayerAndTheWindows) {
  const fs::path song = SavedSong("own.qvr");
  struct Case {
    fs::path File;
    fs::path Map;  // empty: the song's own (a scratch file)
  };
  const Case cases[] = {
      {kMidiFile, DataDir() / "midifile.aud"},
      {kOldSong, DataDir() / "audiopath1.aud"},
      {song, {}},
  };
  for (const Case& c : cases) {
    factory.Mixer->MapFiles.clear();
    factory.Log.clear();
    ASSERT_TRUE(controller->OpenSong(c.File)) << c.File;
    Museq_D* s = controller->Song.get();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(factory.Mixer->MapFiles.size(), 1u) << c.File;
    if (c.Map.empty()) {
      EXPECT_EQ(factory.Mixer->MapFiles[0].parent_path(), DataDir() / "tmp") << c.File;
      EXPECT_FALSE(fs::exists(factory.Mixer->MapFiles[0])) << "the mixer map file stays";
    } else {
      EXPECT_EQ(factory.Mixer->MapFiles[0], c.Map) << c.File;
      EXPECT_TRUE(fs::exists(c.Map));
    }
    EXPECT_NE(factory.Mixer->Keeper().LiveDef(), nullptr) << c.File;
    // Punch from bar 10 to bar 40; the player has the song; so do the windows.
    EXPECT_EQ(PunchInTime(), s->BarTickToTime(9, 0)) << c.File;
    EXPECT_EQ(PunchOutTime(), s->BarTickToTime(39, 0)) << c.File;
    EXPECT_GT(PunchOutTime(), PunchInTime());
    EXPECT_EQ(controller->Player()->TrackCount(), 1) << c.File;
    EXPECT_EQ(factory.Notation->Song, s);
    EXPECT_EQ(factory.Page->Song, s);
    EXPECT_EQ(controller->StepEntry->Song, s);
    ASSERT_EQ(static_cast<int32_t>(factory.Page->Tracks.size()), s->Parts->Count()) << c.File;
    for (const auto& [part, height] : factory.Page->Tracks) EXPECT_EQ(height, 49);
    EXPECT_EQ(s->CurrentPos.Bar, s->Head);
    EXPECT_FALSE(controller->Loading);
    EXPECT_TRUE(prompts.Messages.empty()) << c.File << ": " << prompts.Messages.front().Text;
    // The open text entry was taken before the song changed.
    EXPECT_EQ(factory.Log.front(), "notation CommitTextEntry");
  }
}

// Text 163 names the file and, for a file the song reader could not take,
// why: a song cut short says how much of it is there.
TEST_F(QuorManTest, WhatIsNoSongGivesText163WithItsNameAndReasonAndKeepsTheSongOpenBefore) {
  const fs::path saved = SavedSong("whole.qvr");
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  Museq_D* before = controller->Song.get();
  const int32_t bars = [&] {
    int32_t n = 0;
    for (barheadtyp* b = before->Head; b; b = b->Next) ++n;
    return n;
  }();
  const std::set<std::string> scratch = TProgramCore::ScratchFiles();
  const std::vector<uint8_t> song = ReadBytes(saved);
  const std::string whole = std::to_string(song.size());
  WriteBytes(dir / "garbage.qvr", {'n', 'o', ' ', 's', 'o', 'n', 'g'});
  WriteBytes(dir / "empty.qvr", {});
  std::vector<uint8_t> wave{'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0,
                            1,   0,   0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  WriteBytes(dir / "wave.qvr", wave);
  WriteBytes(dir / "garbage.mid", {'M', 'T', 'h', 'd', 0, 0});
  WriteBytes(dir / "half.qvr", {song.begin(), song.begin() + static_cast<std::ptrdiff_t>(song.size() / 2)});
  WriteBytes(dir / "twelve.qvr", {song.begin(), song.begin() + 12});
  WriteBytes(dir / "six.qvr", {song.begin(), song.begin() + 6});
  fs::create_directories(dir / "folder.qvr");
  ASSERT_EQ(mkfifo((dir / "fifo.qvr").c_str(), 0600), 0);
  const std::string notRegular = ": it cannot be read (it is not a regular file).";
  struct Case {
    const char* Name;
    std::string Reason;  // after the file's name
  };
  std::vector<Case> cases{
      {"garbage.qvr", ""},
      {"empty.qvr", ": it is empty."},
      {"wave.qvr", ""},
      {"garbage.mid", ""},
      {"half.qvr", ": it is cut short (" + std::to_string(song.size() / 2) + " of the " + whole +
                       " bytes its header gives are there)."},
      {"twelve.qvr", ": it is cut short (12 of the " + whole + " bytes its header gives are there)."},
      {"six.qvr", ": it is cut short (6 bytes are there)."},
      {"folder.qvr", notRegular},
      {"fifo.qvr", notRegular},
      {"missing.qvr", ": it cannot be read (No such file or directory)."},
  };
  // Permissions bind only a user without the power to pass them by.
  if (geteuid() != 0) {
    WriteBytes(dir / "locked.qvr", song);
    fs::permissions(dir / "locked.qvr", fs::perms::none);
    cases.push_back({"locked.qvr", ": it cannot be read (Permission denied)."});
  }
  for (const Case& c : cases) {
    const fs::path file = dir / c.Name;
    prompts.Messages.clear();
    EXPECT_FALSE(controller->OpenSong(file)) << file;
    ASSERT_EQ(prompts.Messages.size(), 1u) << file;
    EXPECT_EQ(prompts.Messages[0].Text, Text163() + "\n" + file.string() + c.Reason);
    EXPECT_EQ(controller->Song.get(), before) << file;
    EXPECT_EQ(controller->Player()->TrackCount(), 1) << file;
  }
  int32_t after = 0;
  for (barheadtyp* b = before->Head; b; b = b->Next) ++after;
  EXPECT_EQ(after, bars);
  EXPECT_EQ(TProgramCore::ScratchFiles(), scratch);
}

// A MIDI file that opens in part says what was left out, once, after the
// song opened; one that yields no track keeps the song open before.
TEST_F(QuorManTest, AMidiFileOpenInPartSaysSoAndOneWithoutTracksKeepsTheSong) {
  const std::vector<uint8_t> midi = ReadBytes(kMidiFile);
  WriteBytes(dir / "third.mid", {midi.begin(), midi.begin() + static_cast<std::ptrdiff_t>(midi.size() / 3)});
  std::vector<uint8_t> header{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 255, 0, 0x60};
  WriteBytes(dir / "promised.mid", header);
  std::vector<uint8_t> garbage = header;
  garbage[11] = 1;
  for (int i = 0; i < 8192; ++i) garbage.push_back(static_cast<uint8_t>(i * 37 + 11));
  WriteBytes(dir / "garbage.mid", garbage);

  prompts.Messages.clear();
  ASSERT_TRUE(controller->OpenSong(dir / "third.mid"));
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_NE(prompts.Messages[0].Text.find("The file ends early"), std::string::npos) << prompts.Messages[0].Text;
  Museq_D* before = controller->Song.get();
  for (const char* name : {"promised.mid", "garbage.mid"}) {
    prompts.Messages.clear();
    EXPECT_FALSE(controller->OpenSong(dir / name)) << name;
    ASSERT_EQ(prompts.Messages.size(), 1u) << name;
    EXPECT_EQ(prompts.Messages[0].Text, Text163() + "\n" + (dir / name).string()) << name;
    EXPECT_EQ(controller->Song.get(), before) << name;
  }
}

// A device that took its buffers and never calls back: the open waits for
// a block no longer than its bound, stops the device, says so and opens the
// song without sound; the next open does not wait again.
TEST_F(QuorManTest, AnOpenDoesNotWaitForADeviceThatNeverAnswers) {
  controller.reset();
  TNullAudioDriver::SetDefaultMode(TNullAudioMode::Stepped);  // and never stepped
  controller = std::make_unique<TQuorMan>(factory);
  TNullAudioDriver::SetDefaultMode(TNullAudioMode::Paced);
  prompts.Messages.clear();
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text,
            "The audio device Null audio does not answer; the song plays without sound until the device is set up "
            "again.");
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  EXPECT_EQ(prompts.Messages.size(), 1u);
  EXPECT_NE(controller->Song, nullptr);
}

// Every file of the files suites' corpora opens or is refused with text 163,
// and none leaves a scratch file behind.
TEST_F(QuorManTest, TheFilesCorporaEachOpenOrAreRefused) {
  const std::set<std::string> scratch = TProgramCore::ScratchFiles();
  int32_t opened = 0, refused = 0;
  for (const char* folder : {"midi/corpus", "oldsong", "chunks", "songfile"}) {
    for (const auto& e : fs::directory_iterator(kFilesData / folder)) {
      prompts.Messages.clear();
      Museq_D* before = controller->Song.get();
      const bool ok = controller->OpenSong(e.path());
      if (ok) {
        ++opened;
        EXPECT_NE(controller->Song.get(), nullptr) << e.path();
        EXPECT_EQ(controller->Player()->TrackCount(), 1) << e.path();
      } else {
        ++refused;
        EXPECT_EQ(controller->Song.get(), before) << e.path();
        ASSERT_FALSE(prompts.Messages.empty()) << e.path();
        EXPECT_EQ(prompts.Messages.back().Text.rfind(Text163(), 0), 0u) << e.path();
      }
    }
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
  controller->CloseSong(false);
  EXPECT_EQ(TProgramCore::ScratchFiles(), scratch);
}

TEST_F(QuorManTest, ASongSaveClearsTheModifiedFlagAMidiExportKeepsIt) {
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  for (const char* name : {"export.mid", "export.MID"}) {
    controller->Song->Modified = 1;
    factory.Log.clear();
    ASSERT_TRUE(controller->SaveSong(dir / name, -1)) << name;
    EXPECT_TRUE(controller->SongModified()) << name;
    EXPECT_EQ(factory.Log.front(), "notation CommitTextEntry");
    ASSERT_NE(ReadMidiFile(dir / name), nullptr) << name;
  }
  ASSERT_TRUE(controller->SaveSong(dir / "song.qvr", -1));
  EXPECT_FALSE(controller->SongModified());
  EXPECT_TRUE(prompts.Messages.empty());
  // Nothing to save without a song.
  controller->CloseSong(false);
  EXPECT_FALSE(controller->HasSong());
  EXPECT_FALSE(controller->SaveSong(dir / "none.qvr", -1));
  EXPECT_FALSE(fs::exists(dir / "none.qvr"));
}

TEST_F(QuorManTest, AFailedSaveAnswersFalseShowsTheErrorAndKeepsTheOldFileAndTheFlag) {
  const fs::path song = SavedSong("kept.qvr");
  const std::vector<uint8_t> old = ReadBytes(song);
  // A folder that cannot take the file: where it should be is a file.
  WriteBytes(dir / "blocked", {1, 2, 3});
  controller->Song->Modified = 1;
  controller->Song->TempAudioFiles.AddRecorded((dir / "take.wav").string());
  for (const fs::path& target : {dir / "blocked" / "song.qvr", dir / "blocked" / "song.mid"}) {
    prompts.Messages.clear();
    EXPECT_FALSE(controller->SaveSong(target, -1)) << target;
    EXPECT_EQ(prompts.Messages.size(), 1u) << target;
    EXPECT_TRUE(controller->SongModified()) << target;
  }
  EXPECT_EQ(controller->Song->TempAudioFiles.Names(), std::vector<std::string>{(dir / "take.wav").string()});
  EXPECT_EQ(ReadBytes(song), old);
  EXPECT_EQ(ReadBytes(dir / "blocked"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(QuorManTest, SavingKeepsTheRecordedTakesTheSongUsesWhichClosingWouldDelete) {
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  const fs::path used = dir / "used.wav", unused = dir / "unused.wav";
  for (const fs::path& f : {used, unused}) {
    WriteBytes(f, {0});
    WriteBytes(OverviewFileName(f), {0});
    controller->Song->TempAudioFiles.AddRecorded(f.string());
  }
  auto wave = std::make_unique<TAudioWave>(1);
  wave->FileName = used.string();
  controller->Song->Waves->Add(wave);
  ASSERT_TRUE(controller->SaveSong(dir / "takes.qvr", -1));
  controller->CloseSong(false);
  EXPECT_TRUE(fs::exists(used));
  EXPECT_FALSE(fs::exists(unused));
  EXPECT_FALSE(fs::exists(OverviewFileName(unused)));
}

TEST_F(QuorManTest, ASongFileKeepsItsOwnMixerThroughOpenAndSave) {
  const fs::path first = SavedSong("first.qvr");
  ASSERT_TRUE(controller->OpenSong(first));
  const fs::path second = dir / "second.qvr";
  ASSERT_TRUE(controller->SaveSong(second, -1));
  const std::vector<uint8_t> a = ReadBytes(first), b = ReadBytes(second);
  for (const auto& [id, form] : {std::pair{"MMAP", true}, std::pair{"tmpm", false}, std::pair{"MXLI", true}}) {
    const size_t inA = FindId(a, id), inB = FindId(b, id);
    ASSERT_NE(inA, std::string::npos) << id;
    ASSERT_NE(inB, std::string::npos) << id;
    EXPECT_EQ(ChunkAt(a, inA, form), ChunkAt(b, inB, form)) << id;
  }
}

TEST_F(QuorManTest, AnImportsInitialSysexIsSavedWithTheSongAndBackOnOpen) {
  WriteBytes(dir / "reset.mid", MidiWithSysex());
  ASSERT_TRUE(controller->OpenSong(dir / "reset.mid"));
  const std::vector<uint8_t> reset{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  auto first = [&]() -> std::vector<uint8_t> {
    const TSyxList* list = controller->Mixer().DefaultInitialSysex();
    if (!list || list->Count() == 0) return {};
    const TMemChunk* m = list->MessageAt(0);
    return {m->Data(), m->Data() + m->Size()};
  };
  ASSERT_EQ(first(), reset);
  ASSERT_TRUE(controller->SaveSong(dir / "reset.qvr", -1));
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  EXPECT_TRUE(first().empty());
  ASSERT_TRUE(controller->OpenSong(dir / "reset.qvr"));
  EXPECT_EQ(first(), reset);
  EXPECT_EQ(controller->Mixer().DefaultInitialSysex()->Count(), 1);
}

TEST_F(QuorManTest, AVersion1000SongHasItsChannelsRepackedOnOpen) {
  const fs::path song = SavedSong("v4.qvr");
  std::vector<uint8_t> bytes = ReadBytes(song);
  const size_t vers = FindId(bytes, "vers");
  ASSERT_NE(vers, std::string::npos);
  // The words after the chunk head: 0x00010000, then 4.
  ASSERT_EQ(bytes[vers + 8 + 4], 4);
  bytes[vers + 8 + 4] = 0;
  WriteBytes(dir / "v1.qvr", bytes);
  for (const auto& [file, repacked] : {std::pair{song, false}, std::pair{dir / "v1.qvr", true}}) {
    factory.Log.clear();
    ASSERT_TRUE(controller->OpenSong(file));
    EXPECT_EQ(std::count(factory.Log.begin(), factory.Log.end(), "mixer FixChannelNumbers"), repacked ? 1 : 0)
        << file;
  }
}

TEST_F(QuorManTest, ADamagedStoredMixerOpensAsTheDefaultOneAndSaysSo) {
  const fs::path song = SavedSong("mixer.qvr");
  std::vector<uint8_t> bytes = ReadBytes(song);
  const size_t mmap = FindId(bytes, "MMAP");
  ASSERT_NE(mmap, std::string::npos);
  // The map's inner chunks garbled, its frame kept.
  for (size_t i = mmap + 4; i < std::min(bytes.size(), mmap + 40); ++i) bytes[i] = 0xEE;
  WriteBytes(dir / "damaged.qvr", bytes);
  prompts.Messages.clear();
  ASSERT_TRUE(controller->OpenSong(dir / "damaged.qvr"));
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_NE(prompts.Messages[0].Text, Text163());
  const TMixerDef* def = factory.Mixer->Keeper().LiveDef();
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Groups.Count(), 1);
  EXPECT_EQ(controller->Player()->TrackCount(), 1);
}

TEST_F(QuorManTest, TheSongNotesTravelWithTheSong) {
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  controller->Notes().Document().setPlainText("Verse twice, then the bridge.");
  controller->Notes().Document().setModified(true);
  ASSERT_TRUE(controller->SaveSong(dir / "notes.qvr", -1));
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  EXPECT_TRUE(controller->Notes().Document().toPlainText().isEmpty());
  ASSERT_TRUE(controller->OpenSong(dir / "notes.qvr"));
  EXPECT_EQ(controller->Notes().Document().toPlainText().toStdString(), "Verse twice, then the bridge.");
}

TEST_F(QuorManTest, AnotherProgramsNotesAreSavedBackByteForByteUntilReplaced) {
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  const std::vector<uint8_t> foreign{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 1, 2, 3};
  WriteBytes(dir / "object.bin", foreign);
  ASSERT_TRUE(TWordPadForm::ZipFile(dir / "object.bin", dir / "object.zip"));
  controller->Notes().LoadNotes(dir / "object.zip");
  ASSERT_EQ(controller->Notes().State(), TWordPadForm::TState::Foreign);
  for (const char* name : {"foreign1.qvr", "foreign2.qvr"}) {
    ASSERT_TRUE(controller->SaveSong(dir / name, -1));
    ASSERT_TRUE(controller->OpenSong(dir / name));
    EXPECT_EQ(controller->Notes().State(), TWordPadForm::TState::Foreign) << name;
    EXPECT_EQ(controller->Notes().ForeignPayload(), foreign) << name;
  }
  // Replaced by the user: our own notes from then on.
  controller->Notes().Document().setPlainText("New notes");
  controller->Notes().Document().setModified(true);
  ASSERT_TRUE(controller->SaveSong(dir / "replaced.qvr", -1));
  ASSERT_TRUE(controller->OpenSong(dir / "replaced.qvr"));
  EXPECT_EQ(controller->Notes().State(), TWordPadForm::TState::Loaded);
  EXPECT_EQ(controller->Notes().Document().toPlainText().toStdString(), "New notes");
}

// Audio packed into a song as MP3 by the real encoder comes out beside the
// song as WAV when it is opened elsewhere; a different file of that name
// stays when the user says No.
TEST_F(QuorManTest, EmbeddedAudioIsDecodedBesideTheSongAndADifferentFileIsKeptOnNo) {
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  fs::create_directories(dir / "src");
  const fs::path take = dir / "src" / "take.wav";
  std::vector<int32_t> samples(22050);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int32_t>((i % 100) * 20000000) - 1000000000;
  WriteSndfileWave(take, SF_FORMAT_PCM_16, 1, 44100, samples);
  const int32_t key = ImportWaveFile(*controller->Song->Waves, 0, take);
  ASSERT_GT(key, 0);
  controller->Song->Regions->AddRegion(key, "take", 0, 0, 5000000);
  ASSERT_TRUE(controller->SaveSong(dir / "src" / "packed.qvr", 0));
  // The song goes where its wave is not.
  controller->CloseSong(false);
  fs::remove(take);

  fs::create_directories(dir / "a");
  fs::copy_file(dir / "src" / "packed.qvr", dir / "a" / "packed.qvr");
  ASSERT_TRUE(controller->OpenSong(dir / "a" / "packed.qvr"));
  EXPECT_TRUE(IsWaveFile(dir / "a" / "take.wav"));
  EXPECT_FALSE(fs::exists(dir / "a" / "take.mp3"));
  EXPECT_EQ(factory.Packer->Caption, "Unpack...");
  EXPECT_FALSE(factory.Packer->Visible());
  ASSERT_EQ(controller->Song->Waves->Count(), 1);
  EXPECT_EQ(fs::path(controller->Song->Waves->WaveAt(0)->FileName), dir / "a" / "take.wav");

  fs::create_directories(dir / "b");
  fs::copy_file(dir / "src" / "packed.qvr", dir / "b" / "packed.qvr");
  WriteBytes(dir / "b" / "take.wav", {1, 2, 3});
  // No: the MP3 is not decoded over the user's file, which the song's
  // wave then names (as a wave moved beside its song is found).
  prompts.AllChoices = {TPromptAllAnswer::No};
  prompts.Questions.clear();
  ASSERT_TRUE(controller->OpenSong(dir / "b" / "packed.qvr"));
  ASSERT_GE(prompts.Questions.size(), 1u);
  EXPECT_EQ(prompts.Questions[0].Text, (dir / "b" / "take.wav").string() + " already exists. Overwrite ?");
  EXPECT_EQ(ReadBytes(dir / "b" / "take.wav"), (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_EQ(controller->Song->Waves->Count(), 1);
  EXPECT_EQ(fs::path(controller->Song->Waves->WaveAt(0)->FileName), dir / "b" / "take.wav");
}

TEST(QuorManFileKinds, AudioFileKindByExtensionWithoutCase) {
  const std::pair<const char*, int32_t> cases[] = {
      {"a.mp3", 0}, {"B.MP3", 0}, {"take.wav", 1}, {"x.WaV", 1}, {"x.aif", 2}, {"noext", 2}, {"wav", 2}};
  for (const auto& [name, kind] : cases) EXPECT_EQ(TQuorMan::AudioFileKind(name), kind) << name;
}

// The controller as the program holds it, with the windows attached so far.
TEST(WholeProgram, ASongOpensAndSavesWithTheWindowsAttached) {
  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  const fs::path file = ScratchFolder() / "whole.qvr";
  ASSERT_TRUE(controller->SaveSong(file, -1));
  ASSERT_TRUE(controller->OpenSong(file));
  EXPECT_TRUE(controller->HasSong());
  EXPECT_EQ(controller->Player()->TrackCount(), 1);
  EXPECT_NE(controller->Mixer().DefaultInitialSysex(), nullptr);
  EXPECT_TRUE(prompts.Messages.empty());
  controller.reset();
}

// Notes typed into the program's notes window are saved with the song and
// shown there again when it is reopened.
TEST(WholeProgram, NotesTypedInTheNotesWindowComeBackWithTheSong) {
  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  controller->Notes().ShowNotes(true);
  auto* window = dynamic_cast<QWidget*>(controller->Notes().Window);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "QUORVLTXT");
  auto* edit = window->findChild<QTextEdit*>();
  ASSERT_NE(edit, nullptr);
  QTest::keyClicks(edit, "Coda at bar 40");
  const fs::path file = ScratchFolder() / "notes.qvr";
  ASSERT_TRUE(controller->SaveSong(file, -1));
  controller->CloseSong(false);
  EXPECT_TRUE(edit->toPlainText().isEmpty());
  ASSERT_TRUE(controller->OpenSong(file));
  QApplication::processEvents();
  EXPECT_EQ(edit->toPlainText().toStdString(), "Coda at bar 40");
  EXPECT_TRUE(prompts.Messages.empty());
  controller.reset();
}

// A mixer strip's part goes alone into the song's selection and on to the
// properties window: what was selected before is selected no more.
TEST_F(QuorManTest, AnObjectSelectedForPropertiesReplacesTheSelection) {
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  TGeneralMusObjArr& selection = *controller->Song->Selection;
  TinitialTempo before{};
  before.Selected = true;
  selection.AddObject(mokInitialTempo, nullptr, 0, &before);
  int partObject = 0;
  factory.Log.clear();
  for (const bool show : {true, false}) {
    SCOPED_TRACE(show);
    controller->Gate->DoSelectForProperties(2, 13, show ? 1 : -1, show, &partObject);
    ASSERT_EQ(selection.Count(), 1);
    EXPECT_EQ(selection.Item(0).Kind, 13);
    EXPECT_EQ(selection.Item(0).Part, 2);
    EXPECT_EQ(selection.Item(0).Object, &partObject);
  }
  EXPECT_FALSE(before.Selected);
  EXPECT_EQ(factory.Log, (TCallLog{"properties SetShown 1", "properties SelectPage 1"}));
  // Without a song nothing is selected.
  controller->CloseSong(false);
  factory.Log.clear();
  controller->Gate->DoSelectForProperties(2, 13, 0, true, &partObject);
  EXPECT_TRUE(factory.Log.empty());
}

// The mixer, the arrange desktop and the arrange page keep their places
// from one start to the next: a first start docks the mixer (compact track
// headers); a mixer stored floating opens floating at its stored size with
// full headers, and the desktop keeps the dock width of the last docking.
TEST_F(QuorManTest, TheWindowPlacementsComeBackAtTheNextStart) {
  controller.reset();
  for (const char* name : {"SoundMixForm", "ArrDeskForm", "ArrPageForm"})
    QuorRegistry().SaveWindowPos(name, std::vector<uint8_t>{});
  // The factories outlive every controller made here.
  TFakeFactory first, next, third;
  const std::shared_ptr<void> release(nullptr, [this](void*) { controller.reset(); });
  controller = std::make_unique<TQuorMan>(first);
  ASSERT_TRUE(first.Mixer->Placed);
  EXPECT_TRUE(first.Mixer->Placed->Visible);
  EXPECT_TRUE(first.Mixer->Docked);
  EXPECT_TRUE(first.Desk->Visible);
  EXPECT_NE(std::find(first.Log.begin(), first.Log.end(), "page CompactHeaders 1"), first.Log.end());
  // The docked mixer scrolls with the tracks.
  controller->Gate->ScrollMixer(-12);
  EXPECT_EQ(first.Log.back(), "mixer ScrollStrips -12");
  EXPECT_TRUE(controller->Gate->DoMixerDocked());

  // The user floats the mixer out; the desktop remembers the dock's width.
  const TRect floating{40, 60, 340, 260};
  first.Mixer->Placed = TMixerPlacementRec{floating, 0, true, false};
  controller->MixerDockChanged(false);
  EXPECT_EQ(first.Log.back(), "page CompactHeaders 0");
  first.Desk->Placed = TDeskPlacementRec{{0, 100, 500, 400}, 0, true, 300};
  first.Log.clear();
  controller->SaveWindowPlacements();
  EXPECT_EQ(first.Log, TCallLog{"page TakeFocus"});
  controller.reset();

  controller = std::make_unique<TQuorMan>(next);
  ASSERT_TRUE(next.Mixer->Placed);
  EXPECT_EQ(next.Mixer->Placed->Undocked, floating);
  EXPECT_FALSE(next.Mixer->Docked);
  EXPECT_TRUE(next.Mixer->Placed->Visible);
  EXPECT_EQ(std::count(next.Log.begin(), next.Log.end(), "mixer DockChanged 1"), 0);
  EXPECT_NE(std::find(next.Log.begin(), next.Log.end(), "page CompactHeaders 0"), next.Log.end());
  ASSERT_TRUE(next.Desk->Placed);
  EXPECT_EQ(next.Desk->Placed->DockWidth, 300);
  EXPECT_TRUE(next.Desk->Visible);
  const TRect& desk = next.Desk->Placed->Normal;
  EXPECT_GE(desk.Right - desk.Left, 1);
  EXPECT_GE(desk.Bottom - desk.Top, 1);
  std::vector<uint8_t> page(TWindowPlacementRec::kSize);
  ASSERT_TRUE(QuorRegistry().LoadWindowPos("ArrPageForm", page));
  EXPECT_EQ(TWindowPlacementRec::FromBytes(page)->Normal, (TRect{0, 0, 640, 400}));
  controller.reset();

  // Records of another size are none: the mixer docks, the desktop shows.
  const std::vector<uint8_t> shortBytes{1, 2, 3, 4, 5};
  QuorRegistry().SaveWindowPos("SoundMixForm", shortBytes);
  QuorRegistry().SaveWindowPos("ArrDeskForm", std::vector<uint8_t>(40, 0xFF));
  controller = std::make_unique<TQuorMan>(third);
  EXPECT_TRUE(third.Mixer->Docked);
  EXPECT_FALSE(third.Desk->Placed);
  EXPECT_TRUE(third.Desk->Visible);
  controller.reset();
}

}  // namespace
}  // namespace quor::test
