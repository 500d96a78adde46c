/*
 * Checks how a region collection hands out ids, finds equal regions and counts changes, how it
 * takes in pasted clip records, and how old region and port blocks are read. Regions refer to
 * waves by key, so the merge test first imports real wave files into the wave collection whose
 * address the regions were given. It then compares the ids written back into the clip records and
 * the two sets of new ids. The last test replays stored byte files and also checks where the
 * stream stands after success and after failure.
 */
#include <gtest/gtest.h>

#include "platform/Streams.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"
#include "support/WaveFiles.h"
#include "base/FoundationFixture.h"

namespace fs = std::filesystem;
using namespace quor;
using namespace quor::test;

namespace {

// Keeps the order in which ForEach visits, so comparing the result checks the order of the regions
// as well as which ones are there.
std::vector<int32_t> Ids(const TRegionCollection& regions) {
  std::vector<int32_t> ids;
  regions.ForEach([&](const TAudioRegion& r) { ids.push_back(r.Id); });
  return ids;
}

std::unique_ptr<TAudioClipRec> ClipRegion(int32_t id, int64_t start, int64_t inner, int64_t length,
                                          const std::string& file) {
  auto c = std::make_unique<TAudioClipRec>();
  c->Id = id;
  c->Start = start;
  c->Inner = inner;
  c->Length = length;
  c->Name = "clip " + std::to_string(id);
  c->WaveFileName = file;
  return c;
}

}  // namespace

TEST(AudioRegions, IdsLookupsAndChangeCount) {
  TWaveCollection waves;
  TRegionCollection regions(&waves);
  EXPECT_EQ(regions.AddRegion(1, "a", 0, 0, 100), 1);
  EXPECT_EQ(regions.AddRegion(1, "b", 100, 150, 100), 2);
  int32_t id;
  // The name takes no part in the match: "again" still finds region 2, because wave 1 and the span
  // 100, 150, 100 are equal.
  EXPECT_TRUE(regions.FindOrAddRegion(1, "again", 100, 150, 100, id));
  EXPECT_EQ(id, 2);
  EXPECT_FALSE(regions.FindOrAddRegion(2, "c", 100, 150, 100, id));  // other wave
  EXPECT_EQ(id, 3);
  regions.DeleteRegion(1);
  regions.DeleteRegion(42);  // none: no change
  // Three adds and a delete that found nothing leave the count alone; just the delete of region 1
  // raised it.
  EXPECT_EQ(regions.ChangeCount, 1);
  EXPECT_EQ(regions.AddRegion(5, "d", 1, 1, 1), 1);  // the freed id
  EXPECT_TRUE(regions.UpdateRegion(3, 2, 10, 20, 30, "c2"));
  EXPECT_FALSE(regions.UpdateRegion(9, 2, 10, 20, 30, "x"));
  int32_t wave;
  std::string name;
  int64_t start, inner, length;
  // GetRegion returns length, inner, start, the reverse of the start, inner, length order
  // UpdateRegion takes. All three are int64_t, so a mix-up compiles.
  ASSERT_TRUE(regions.GetRegion(3, wave, name, length, inner, start));
  EXPECT_EQ(std::tie(wave, name, start, inner, length), std::make_tuple(2, std::string("c2"), 10, 20, 30));
  std::unique_ptr<TBigSet> ofWave;
  // The set is created only when a region matches, so a caller has to test the pointer or the
  // returned count before using it.
  EXPECT_EQ(regions.RegionsOfWave(7, ofWave), 0);
  EXPECT_FALSE(ofWave);
  EXPECT_EQ(regions.RegionsOfWave(2, ofWave), 1);
  EXPECT_TRUE(ofWave->Contains(3));
  TBigSet keys;
  keys.Include(1);
  // At this point region 1 is on wave 5, region 2 on wave 1 and region 3 on wave 2. Key 1 is
  // already in the set, which leaves two.
  EXPECT_EQ(CountNewWaveKeys(regions, keys), 2);  // waves 2 and 5
  regions.ClearRegions();
  regions.ClearRegions();  // already empty: no change
  // The first clear takes the count from 1 to 2; the add and the successful update in between did
  // not count.
  EXPECT_EQ(regions.ChangeCount, 2);
  regions.Reset();
  EXPECT_EQ(regions.ChangeCount, 0);
}

class AudioRegionMerge : public FoundationTest {};

TEST_F(AudioRegionMerge, PastedRegionsReuseWavesAndEqualRegions) {
  const fs::path dir = install.Root / "audio";
  fs::create_directories(dir);
  for (const char* n : {"a.wav", "b.wav"}) WriteSndfileWave(dir / n, SF_FORMAT_PCM_16, 1, 8000, {0, 1, 2, 3});
  const std::string a = (dir / "a.wav").string(), b = (dir / "b.wav").string();
  TWaveCollection waves;
  TRegionCollection regions(&waves);
  const int32_t waveA = ImportWaveFile(waves, 0, a);
  regions.AddRegion(waveA, "r1", 0, 0, 1000);     // id 1
  regions.AddRegion(waveA, "r2", 500, 600, 700);  // id 2

  TAudioClipRecList clip;
  clip.Add(ClipRegion(1, 0, 0, 1000, a));      // same id, same span, same file
  clip.Add(ClipRegion(7, 500, 600, 700, a));   // an equal region under another id
  // Id 2 is taken in the song by the span 500, 600, 700, so the equal id alone is no match and the
  // record gets the free id 3.
  clip.Add(ClipRegion(2, 1, 2, 3, a));         // the file is in the song: new region on its wave
  clip.Add(ClipRegion(1, 0, 0, 1000, b));      // another file: imported
  TBigSet newRegions, newWaves;
  regions.MergeRegions(clip, newRegions, newWaves);
  EXPECT_EQ(clip.ItemAt(0)->NewId, 1);
  EXPECT_EQ(clip.ItemAt(1)->NewId, 2);
  EXPECT_EQ(clip.ItemAt(2)->NewId, 3);
  EXPECT_EQ(clip.ItemAt(3)->NewId, 4);
  EXPECT_EQ(regions.RegionById(3)->WaveKey, waveA);
  EXPECT_EQ(regions.RegionById(3)->Name, "clip 2");
  ASSERT_EQ(waves.Count(), 2);
  const int32_t waveB = waves.WaveOfFile(b)->Key;
  EXPECT_EQ(regions.RegionById(4)->WaveKey, waveB);
  EXPECT_EQ(newWaves.First(), waveB);
  EXPECT_EQ(newRegions.First(), 3);
  // Next moves its argument on to the member it returns: the first call leaves 4 in next, and the
  // second finds nothing above it and gives -1.
  int32_t next = 3;
  EXPECT_EQ(newRegions.Next(next), 4);
  EXPECT_EQ(newRegions.Next(next), -1);
  // The lookup goes by the id the record was copied with, 7, not by its NewId, 2.
  EXPECT_EQ(clip.FindByKey(7), clip.ItemAt(1));
}

// Region and port blocks of older song files, replayed from the corpus.
TEST(AudioRegions, OlderBlocksAreReadWithinTheBytesLeft) {
  // One stored block with the version and record count to claim for it. Ids lists the regions
  // expected to remain, in order, and is empty where the load must fail.
  struct TRegionCase {
    const char* File;
    int32_t Version, Count;
    bool Ok;
    std::vector<int32_t> Ids;
    std::string FirstName;
  };
  const TRegionCase regionCases[] = {
      {"regions_v310_two.bin", 310, 3, true, {1, 3}, "Intro"},  // length 0 skipped
      {"regions_v310_name_past_end.bin", 320, 1, false, {}, ""},
      {"regions_v300_118.bin", 300, 2, true, {2}, "Verse"},     // duplicate dropped
      {"regions_v250_40.bin", 250, 1, true, {7}, std::string(21, 'x')},
      {"regions_v280_skip2.bin", 280, 1, true, {9}, std::string(19, 'y')},
      {"regions_v250_cut.bin", 250, 1, false, {}, ""},
      {"regions_v310_two.bin", 310, 4, false, {}, ""},  // more records than bytes
      {"regions_v310_two.bin", 310, -1, false, {}, ""},
  };
  for (const TRegionCase& c : regionCases) {
    TMemoryStream file;
    ASSERT_TRUE(file.LoadFromFile(fs::path(QUOR_TEST_DATA) / "oldblocks" / c.File)) << c.File;
    TRegionCollection regions(nullptr);
    EXPECT_EQ(regions.LoadFromFile(c.Version, file, c.Count), c.Ok) << c.File;
    EXPECT_EQ(Ids(regions), c.Ids) << c.File;
    // A refused block rewinds the stream and, as the Ids check above shows, leaves no half-read
    // regions behind.
    if (!c.Ok) EXPECT_EQ(file.Position(), 0) << c.File;
    if (!c.Ids.empty()) EXPECT_EQ(regions.Items(0)->Name, c.FirstName) << c.File;
  }
  TMemoryStream v300;
  ASSERT_TRUE(v300.LoadFromFile(fs::path(QUOR_TEST_DATA) / "oldblocks" / "regions_v300_118.bin"));
  TRegionCollection regions(nullptr);
  ASSERT_TRUE(regions.LoadFromFile(300, v300, 2));
  EXPECT_EQ(regions.Items(0)->Start, -5);  // sign-extended
  EXPECT_EQ(regions.Items(0)->Length, 400);

  const std::pair<const char*, bool> portCases[] = {
      {"ports_dx2.bin", true},     {"ports_mme.bin", true},       {"ports_other.bin", true},
      {"ports_dx1_cut.bin", false}, {"ports_negative.bin", false}, {"ports_header_cut.bin", false},
  };
  for (const auto& [name, ok] : portCases) {
    TMemoryStream file;
    ASSERT_TRUE(file.LoadFromFile(fs::path(QUOR_TEST_DATA) / "oldblocks" / name)) << name;
    EXPECT_EQ(ReadOldPortConfig(file), ok) << name;
    // Success has to use up the whole block, since a reader that stopped short would leave the
    // stream out of step for whatever follows.
    EXPECT_EQ(file.Position(), ok ? file.Size() : 0) << name;
  }
}
