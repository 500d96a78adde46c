// Recorded audio takes placed in the song: cut to the punch range, the
// part's contents between replaced by a region of the take, regions named
// after the part, a take outside the range refused and one that cannot be
// read changing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "FakeViews.h"
#include "WholeProgram.h"
#include "audiofiles/WaveStreams.h"
#include "files/Sequence_D.h"
#include "shell/QuorCEO.h"
#include "shell/ShellServices.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/PlayerServices.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"
#include "support/TestEnv.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;
// Song time runs in units of 100 ns, ten million to the second.
constexpr int64_t kSecond = 10'000'000;
constexpr int32_t kRate = 8000;  // a frame is 1250 units of song time

// Where a clip begins, as the index of its bar and the tick in that bar, with the id of the region
// it plays.
struct TClip {
  int32_t BarIndex = -1;
  int32_t Tick = 0;
  int32_t Region = 0;
};

// Lists the part's clips bar by bar. Notes without a region are passed over, and so are notes tied
// to one before them: a clip that runs on over several bars counts once, at its first note.
std::vector<TClip> ClipsOf(Museq_A& song, int32_t part) {
  std::vector<TClip> clips;
  for (barheadtyp* b = song.Head; b; b = b->Next)
    for (TNoteRec* n = PartFirstNote(b, part); n; n = n->Next)
      if (n->RegionId && !n->TiePrev) clips.push_back({song.BarIndex(b), NoteSoundStartTicks(b, *n), n->RegionId});
  return clips;
}

class AudioTakesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller = std::make_unique<TQuorMan>(factory);
    ASSERT_TRUE(controller->OpenSong(fs::path(QUOR_SOURCE_DIR) / "tests/files/data/midi/corpus/good_tempo_map.mid"));
    // Borrowed from the controller, which owns the song.
    song = controller->Song.get();
    // The key is kept rather than the pointer, because an undo can put other part objects in
    // place; the tests look the part up again by its key.
    part = song->Parts->AddNewPart(kPartAudio, 40, "Voice")->Key;
    folder = MakeTempDir("takes");
  }
  // Ends the controller while the core, prompts and factory it works with still exist. From here
  // on song points to nothing valid.
  void TearDown() override { controller.reset(); }

  fs::path Take(const std::string& name, int64_t duration) {
    const fs::path file = folder / name;
    // One frame lasts 1250 units, so a take of two seconds has 20,000,000 / 1250 = 16,000 frames.
    // With one channel, frames and samples are the same number.
    std::vector<float> samples(static_cast<size_t>(duration / 1250), 0.25f);
    SaveFloatAsWave(file, samples.data(), kRate, 1, 32, static_cast<int64_t>(samples.size()));
    return file;
  }
  // A clip sits on a whole tick, so this time can differ a little from the one asked for. The
  // comparison below allows 8000 units, which is 0.8 ms.
  int64_t TimeOf(const TClip& c) { return song->BarTickToTime(c.BarIndex, c.Tick); }

  TProgramCore core;
  TFakePrompts prompts;
  TFakeFactory factory;
  std::unique_ptr<TQuorMan> controller;
  Museq_D* song = nullptr;
  int32_t part = 0;
  fs::path folder;
};

TEST_F(AudioTakesTest, TakesAreCutToThePunchRangeOrPlacedWholeFromThePlayStart) {
  using R = TQuorMan::TTakeResult;
  const int64_t in = PunchInTime(), out = PunchOutTime();
  // The cases are built from these two times. Bar indexes count from 0, so the range begins with
  // bar 10 and ends where bar 40 begins.
  ASSERT_EQ(in, song->BarTickToTime(9, 0));
  ASSERT_EQ(out, song->BarTickToTime(39, 0));
  // "across" loses one second in front and two behind, which leaves out - in. "after" starts
  // exactly at the range's end and is refused, so the end is not part of the range. "countin"
  // starts at -0.5 s and is 2 s long: half a second is skipped and 1.5 s are placed at time 0.
  struct TCase {
    const char* Name;
    bool Punch;
    int64_t Start, Duration;
    R Result;
    int64_t From, Inner, Length;  // of the region placed
  } cases[] = {
      // Begun a second before bar 10, ended two after bar 40.
      {"across", true, in - kSecond, out - in + 3 * kSecond, R::Added, in, kSecond, out - in},
      {"inside", true, in + kSecond, 2 * kSecond, R::Added, in + kSecond, 0, 2 * kSecond},
      {"before", true, in - 3 * kSecond, kSecond, R::OutsideRange, 0, 0, 0},
      {"after", true, out, kSecond, R::OutsideRange, 0, 0, 0},
      // Begun half a second before the play's start (the count-in).
      {"countin", false, -kSecond / 2, 2 * kSecond, R::Added, 0, kSecond / 2, 3 * kSecond / 2},
  };
  int32_t added = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    controller->Services().SetModeFlag(kModePunchIn, c.Punch);
    const fs::path file = Take(std::string(c.Name) + ".wav", c.Duration);
    const int32_t waves = song->Waves->Count();
    ASSERT_EQ(controller->AddRecordedTake(file.string(), part, c.Start), c.Result);
    // A refused take must not leave its wave in the song. There is no region to look at, so the
    // remaining checks are passed over.
    if (c.Result != R::Added) {
      EXPECT_EQ(song->Waves->Count(), waves);
      continue;
    }
    // Regions are numbered by the takes placed, not by the cases run: "countin" is the fifth case
    // but gets "Voice 3".
    ++added;
    // The newest region's clip.
    const std::vector<TClip> clips = ClipsOf(*song, part);
    ASSERT_FALSE(clips.empty());
    const TClip clip = *std::max_element(clips.begin(), clips.end(),
                                         [](const TClip& a, const TClip& b) { return a.Region < b.Region; });
    const TAudioRegion* r = song->Regions->RegionById(clip.Region);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Name, "Voice " + std::to_string(added));
    // Both fields give how much of the take's beginning is skipped: 10,000,000 units for "across",
    // 0 for "inside" and 5,000,000 for "countin".
    EXPECT_EQ(r->Inner, c.Inner);
    EXPECT_EQ(r->Start, c.Inner);
    EXPECT_EQ(r->Length, c.Length);
    EXPECT_EQ(song->Waves->WaveByKey(r->WaveKey)->FileName, file.string());
    // At the tick of its start.
    EXPECT_NEAR(static_cast<double>(TimeOf(clip)), static_cast<double>(c.From), 8000.0);
    const std::vector<std::string> temp = song->TempAudioFiles.Names();
    EXPECT_NE(std::find(temp.begin(), temp.end(), file.string()), temp.end());
    EXPECT_TRUE(fs::exists(OverviewFileName(file)));
  }
}

TEST_F(AudioTakesTest, ATakeThatCannotBeReadChangesNothing) {
  controller->Services().SetModeFlag(kModePunchIn, false);
  const fs::path across = Take("across.wav", 4 * kSecond);
  // A good take goes in first, so that the failing ones have something they could damage.
  ASSERT_EQ(controller->AddRecordedTake(across.string(), part, 0), TQuorMan::TTakeResult::Added);
  const fs::path damaged = Take("damaged.wav", 2 * kSecond);
  // Twenty bytes are fewer than even the smallest usual WAVE header of 44, so the file exists but
  // its format cannot be read.
  fs::resize_file(damaged, 20);
  const int32_t waves = song->Waves->Count();
  EXPECT_EQ(controller->AddRecordedTake(damaged.string(), part, kSecond), TQuorMan::TTakeResult::NotPlaced);
  EXPECT_EQ(controller->AddRecordedTake((folder / "missing.wav").string(), part, kSecond),
            TQuorMan::TTakeResult::NotPlaced);
  EXPECT_EQ(song->Waves->Count(), waves);
  EXPECT_EQ(ClipsOf(*song, part).size(), 1u) << "the earlier take stays";
  // Failing to place a recording must not delete it from the disk.
  EXPECT_TRUE(fs::exists(damaged));
}

TEST_F(AudioTakesTest, AnUndoThatRestoresThePartsArmsTheAudioPartsAgain) {
  song->Parts->FindPart(part)->RecordState = 2;
  controller->CreateRecordingObjects();
  ASSERT_NE(TQuorMan::RecordingObjectOf(*song->Parts->FindPart(part)), nullptr);
  // This gives UndoLast() a step to take back. The audio part was armed before it, so the state
  // restored by the undo includes its RecordState.
  ASSERT_NE(controller->AddPart(kPartMidi, "", {}), nullptr);
  controller->UndoLast();
  // Looked up again after the undo, as an earlier pointer to the part may no longer be valid. The
  // restored part must have a recording object too, not just the stored state.
  TSinglePartData* restored = song->Parts->FindPart(part);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->RecordState, 2);
  EXPECT_NE(TQuorMan::RecordingObjectOf(*restored), nullptr);
}

}  // namespace
}  // namespace quor::test
