// The sample editor's model: loading a region's wave, the pieces and their
// rendering, the rules of the loop options and typed values, and the commit
// the sample player then plays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "instruments/SamplePlayerFixture.h"
#include "support/FakePrompts.h"
#include "windows/SampleEditCore.h"

namespace quor {
namespace {

using V19 = std::array<int32_t, kSeFieldCount>;

std::vector<std::string> Texts(const test::TFakePrompts& p) {
  std::vector<std::string> t;
  for (const auto& b : p.Messages) t.push_back(b.Text);
  return t;
}

// The editor's sample files are bare floats without a header, so the size divided by 4 is the
// number of samples over all channels. Copying the bytes avoids reading floats through a byte
// pointer.
std::vector<float> FileFloats(const std::string& file) {
  const std::vector<uint8_t> b = test::FileBytes(file);
  std::vector<float> f(b.size() / 4);
  std::memcpy(f.data(), b.data(), f.size() * 4);
  return f;
}

class SampleEditCoreTest : public test::PlayerTest {
 protected:
  // A model of one instrument with one region on wave 0.
  TMDLSRegion& Model(const test::WaveSpec& w, std::vector<TDLSLoop> loops = {}, uint32_t rcme = 0) {
    // The wave, the loops and rcme are all that varies between cases. Bit 0 of rcme makes a single
    // loop continue into the release part. Each call replaces the model, so a region returned
    // earlier dangles afterwards.
    model_ = test::MakeModel(Dir, {w}, {{0, 0, "Inst", {{0, 0, 127, loops, 0, 127, 0, {}, rcme}}}});
    return *model_->Instruments.Items(0)->Regions.Items(0);
  }
  bool Open(TMDLSRegion& r) { return core.LoadRegion(r, *model_->Instruments.Items(0), *model_); }

  test::TFakePrompts prompts;
  std::unique_ptr<TDLSClass> model_;
  TSampleEditCore core;
};

// ---- loading ----

TEST_F(SampleEditCoreTest, LoadRegionDefaults) {
  struct Row {
    const char* Name;
    std::vector<TDLSLoop> Loops;
    uint32_t Rcme;
    // In field order: start, length and gain of the attack; start, length, loop offset, loop
    // length, gain and crossfade of the loop piece; the same for the release piece except that its
    // gain comes after its loop; and last the positions of both in the new sample. A negative
    // start, crossfade start or release loop offset means that the part is off.
    V19 Values;
    // 0 is no loop, 1 a loop, 2 a loop followed by a release piece, 3 the same with a loop in the
    // release.
    int Option;
    int32_t ZoomFirst, ZoomLast;
  };
  // 1000 frames; the forward loop at 200 for 400 frames.
  const std::vector<Row> rows = {
      {"forward loop", {{16, 0, 200, 400}}, 0,
       {0, 188, 0, 188, 424, 12, 400, 0, -1, 0, -1, 0, -1, 0, 0, -1, 0, 188, -1}, 1, 178, 612},
      {"and a release loop", {{16, 0, 200, 400}, {16, 1, 700, 100}}, 0,
       {0, 188, 0, 188, 424, 12, 400, 0, -1, 0, 612, 388, 88, 100, 0, -1, 0, 188, 612}, 3, 178, 612},
      {"continuing into the release", {{16, 0, 200, 400}}, 1,
       {0, 188, 0, 188, 424, 12, 400, 0, -1, 0, 612, 388, -1, 0, 0, -1, 0, 188, 612}, 2, 178, 612},
      {"no loop", {}, 0, {0, 1000, 0, -1, 0, 0, 0, 0, -1, 0, -1, 0, -1, 0, 0, -1, 0, -1, -1}, 0, 0, 1000},
      {"a loop near the start", {{16, 0, 5, 990}}, 0,
       {0, 0, 0, 0, 1000, 5, 990, 0, -1, 0, -1, 0, -1, 0, 0, -1, 0, 0, -1}, 1, 0, 1000},
  };
  // The loop piece takes 12 frames on either side of the loop: 200 - 12 = 188, and 400 + 24 = 424.
  // The release begins where it ends, at 612, so a release loop at 700 has offset 88. With the
  // loop at 5 there is no room for 12 frames, so the piece begins at 0 with offset 5 and is cut to
  // the 1000 frames.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TSampleEditCore c;
    auto m = test::MakeModel(Dir, {{1000}}, {{0, 0, "Inst", {{0, 0, 127, row.Loops, 0, 127, 0, {}, row.Rcme}}}});
    TMDLSRegion& r = *m->Instruments.Items(0)->Regions.Items(0);
    ASSERT_TRUE(c.LoadRegion(r, *m->Instruments.Items(0), *m));
    EXPECT_EQ(c.Values, row.Values);
    EXPECT_EQ(c.LoopOption, row.Option);
    EXPECT_EQ(c.ZoomFirst, row.ZoomFirst);
    EXPECT_EQ(c.ZoomLast, row.ZoomLast);
    ASSERT_TRUE(r.EditContext);
    EXPECT_EQ(r.EditContext->Values, row.Values);
    // Whatever the source was, the editor works in 32-bit float, format tag 3; mono at 48000 Hz
    // makes 4 bytes a frame and 192000 a second.
    EXPECT_EQ(c.Format, (TDLSWaveFormat{3, 1, 48000, 192000, 4, 32}));
  }
}

TEST_F(SampleEditCoreTest, SourcesBecomeFloatsAndTheLoopEndRepeatsItsStart) {
  for (uint16_t bits : {16, 24, 32}) {
    for (uint16_t channels : {1, 2}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels");
      // Format tag 3 is float and 1 is integer PCM, so the 32-bit rows are float sources; 32-bit
      // integers are refused, as the next case shows.
      test::WaveSpec w{1000, channels, bits, static_cast<uint16_t>(bits == 32 ? 3 : 1)};
      TSampleEditCore c;
      auto m = test::MakeModel(Dir, {w}, {{0, 0, "Inst", {{0, 0, 127, {{16, 0, 200, 400}}}}}});
      TMDLSRegion& r = *m->Instruments.Items(0)->Regions.Items(0);
      ASSERT_TRUE(c.LoadRegion(r, *m->Instruments.Items(0), *m));
      ASSERT_EQ(c.SourceFrames, 1000);
      const std::vector<float> file = FileFloats(r.EditContext->FileName);
      ASSERT_EQ(file.size(), 1000u * channels);
      for (int i = 0; i < 1000; ++i)
        for (int ch = 0; ch < channels; ++ch) {
          // Frames 600..611 hold frames 200..211.
          const int from = i >= 600 && i < 612 ? i - 400 : i;
          // The 12 frames after the loop's end repeat those after its start: frame 605 holds frame
          // 205. Reading a little past the end then gives the same values as having jumped back.
          // The comparison is exact for each width.
          ASSERT_EQ(file[size_t(i * channels + ch)], test::SampleFloat(from, ch)) << i;
        }
      EXPECT_EQ(c.Source, file);
    }
  }
}

TEST_F(SampleEditCoreTest, UnreadableSourcesOpenNothing) {
  struct Row {
    const char* Name;
    test::WaveSpec Wave;
    int64_t Offset = -1, Size = -1;  // -1: as written
    const char* Message;
  };
  const std::vector<Row> rows = {
      {"8-bit", {100, 1, 8}, -1, -1, "Sample format not supported by the editor: 8-bit PCM, 1 channel(s), block align 1"},
      {"32-bit integer", {100, 1, 32}, -1, -1, "Sample format not supported by the editor: 32-bit PCM, 1 channel(s), block align 4"},
      {"block align 0", {100, 1, 16, 1, 48000, 0}, -1, -1,
       "Sample format not supported by the editor: 16-bit PCM, 1 channel(s), block align 0"},
      {"beyond the file", {100}, 1000000, 200, "Sample data outside its file: Wave 0"},
      {"larger than the file", {100}, -1, 1 << 30, "Sample data outside its file: Wave 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // The recorder is shared by all rows, so the last row's message has to go first.
    prompts.Messages.clear();
    TSampleEditCore c;
    auto m = test::MakeModel(Dir, {row.Wave}, {{0, 0, "Inst", {{0}}}});
    TMDLSWave& w = *m->Waves.Items(0);
    // Changed only after the model and its file were made, so the header fields stop agreeing with
    // a file that is itself intact.
    if (row.Offset >= 0) w.DataOffset = row.Offset;
    if (row.Size >= 0) w.DataSize = static_cast<uint32_t>(row.Size);
    TMDLSRegion& r = *m->Instruments.Items(0)->Regions.Items(0);
    EXPECT_FALSE(c.LoadRegion(r, *m->Instruments.Items(0), *m));
    EXPECT_EQ(Texts(prompts), std::vector<std::string>{row.Message});
    // A refused region is left without a context, so no half-loaded state is found by a later
    // session.
    EXPECT_FALSE(r.EditContext);
  }
}

TEST_F(SampleEditCoreTest, TheContextIsKeptForTheNextSession) {
  TMDLSRegion& r = Model({1000}, {{16, 0, 200, 400}});
  ASSERT_TRUE(Open(r));
  // The edit is written to the region's context too, which is how another core can find it again.
  core.ApplyField(kSeAttackGain, -600);
  const std::string file = r.EditContext->FileName;
  TSampleEditCore again;
  ASSERT_TRUE(again.LoadRegion(r, *model_->Instruments.Items(0), *model_));
  EXPECT_EQ(again.V(kSeAttackGain), -600);
  EXPECT_EQ(r.EditContext->FileName, file);
  // Its source file gone, the context is made anew from the wave.
  std::filesystem::remove(file);
  TSampleEditCore fresh;
  ASSERT_TRUE(fresh.LoadRegion(r, *model_->Instruments.Items(0), *model_));
  const std::string made = r.EditContext->FileName;
  EXPECT_NE(made, file);
  // The context owns its source file: dropping the context deletes the file.
  r.EditContext.reset();
  EXPECT_FALSE(std::filesystem::exists(made));
}

// ---- rendering ----

TEST_F(SampleEditCoreTest, SegmentTable) {
  using S = TEditSegment;
  struct Row {
    const char* Name;
    V19 Values;
    // Each segment is its source start, its position in the new sample, its length, the frames
    // copied plainly before the next segment begins, and its gain. Length minus copy length is the
    // overlap that is blended.
    std::vector<S> Segments;  // with copy lengths
  };
  const float g = 1.0f;
  const std::vector<Row> rows = {
      {"attack only", {0, 1000, 0, -1, 0, 0, 0, 0, -1, 0, -1, 0, -1, 0, 0, -1, 0, -1, -1}, {{0, 0, 1000, 1000, g}}},
      {"attack and loop",
       {0, 188, 0, 188, 424, 12, 400, 0, -1, 0, -1, 0, -1, 0, 0, -1, 0, 188, -1},
       {{0, 0, 188, 188, g}, {188, 188, 424, 424, g}}},
      {"in-loop crossfade",
       {0, 188, 0, 188, 424, 12, 400, 0, 300, 50, -1, 0, -1, 0, 0, -1, 0, 188, -1},
       {{0, 0, 188, 188, g}, {188, 188, 362, 312, g}, {100, 500, 112, 112, g}}},
      {"release without loop",
       {0, 188, 0, 188, 424, 12, 400, 0, -1, 0, 612, 388, -1, 0, 0, 20, 30, 188, 612},
       {{0, 0, 188, 188, g}, {188, 188, 424, 424, g}, {612, 612, 388, 388, g}}},
      {"both crossfades",
       {0, 188, 0, 188, 424, 12, 400, 0, 300, 50, 612, 388, 88, 100, 0, 50, 20, 188, 612},
       {{0, 0, 188, 188, g}, {188, 188, 362, 312, g}, {100, 500, 112, 112, g}, {612, 612, 158, 138, g},
        {650, 750, 250, 250, g}}},
      {"overlapping attack",
       {0, 200, 0, 188, 424, 12, 400, 0, -1, 0, -1, 0, -1, 0, 0, -1, 0, 190, -1},
       {{0, 0, 200, 190, g}, {188, 190, 424, 424, g}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // For the in-loop crossfade, the second segment sits at 188 + 12 + 300 = 500 and reads from
    // one loop length earlier, 100. The first then copies 312 frames and runs 50 further for the
    // blend. In the overlapping attack row, 200 frames with the loop piece placed at 190 leave 190
    // to copy and 10 to blend.
    core.Values = row.Values;
    std::vector<S> s = core.Segments();
    // The rows hold the table as it is after the layout, so the comparison has to follow this
    // call.
    ASSERT_TRUE(TSampleEditCore::LayoutSegments(s, 1000));
    EXPECT_EQ(s, row.Segments);
  }
}

// A source the test writes itself: a mono ramp or a constant.
void SetSource(TSampleEditCore& c, int32_t frames, float (*f)(int)) {
  // No region is loaded, so the cases using this exercise rendering alone. The format must
  // describe mono floats, as the frames are stored one value each.
  c.Format = {3, 1, 48000, 192000, 4, 32};
  c.SourceFrames = frames;
  c.Source.resize(size_t(frames));
  for (int i = 0; i < frames; ++i) c.Source[size_t(i)] = f(i);
}

TEST_F(SampleEditCoreTest, CrossfadesBlendLinearly) {
  // The loop piece's second segment starts one loop length earlier: frames
  // 500.. of the new sample blend source 500.. (fading out) with 100..
  // (fading in) over 50 frames.
  SetSource(core, 1000, [](int i) { return float(i) / 1000; });
  core.LoopOption = 1;
  core.Values = {0, 188, 0, 188, 424, 12, 400, 0, 300, 50, -1, 0, -1, 0, 0, -1, 0, 188, -1};
  ASSERT_TRUE(core.BuildEditedSample());
  // The loop piece is placed at 188 and is 424 long, so the new sample ends at 612; the crossfade
  // does not change its length.
  ASSERT_EQ(core.RenderedFrames, 612);
  const int n = 50;
  for (int k = 0; k < n; ++k) {
    // The weights add to 1 at each frame. At k = 0 only the old segment is heard; at k = 25 both
    // count half, giving (0.125 + 0.525) / 2 = 0.325.
    const double fresh = double(k) / n, old = double(n - k) / n;
    EXPECT_NEAR(core.Rendered[size_t(500 + k)], (100 + k) / 1000.0 * fresh + (500 + k) / 1000.0 * old, 1e-6) << k;
  }
  // The last frame: the new segment at (n-1)/n, the old at 1/n.
  EXPECT_NEAR(core.Rendered[549], 149 / 1000.0 * 49 / 50 + 549 / 1000.0 / 50, 1e-6);
  // A constant source shows the weights adding to 1 at every frame.
  SetSource(core, 1000, [](int) { return 0.5f; });
  ASSERT_TRUE(core.BuildEditedSample());
  for (int i = 0; i < core.RenderedFrames; ++i) ASSERT_NEAR(core.Rendered[size_t(i)], 0.5f, 1e-6) << i;
}

TEST_F(SampleEditCoreTest, GainsCopyExactlyAtZeroAndSilenceAtMinus96) {
  TMDLSRegion& r = Model({1000, 2, 24}, {{16, 0, 200, 400}});
  ASSERT_TRUE(Open(r));
  // 0 dB everywhere: the pieces join without overlap, a bit-exact copy.
  ASSERT_EQ(core.RenderedFrames, 612);
  // Compared with the core's source, not the wave file: the source already has the loop's start
  // repeated at frames 600 to 611, and these lie within the 612 frames. The factor 2 is for the
  // channels.
  EXPECT_EQ(0, std::memcmp(core.Rendered.data(), core.Source.data(), 612 * 2 * sizeof(float)));
  // Gains are in hundredths of a dB. From -96 dB down the result must be exact zeros, not merely
  // very small values. Both gains are set because the attack and the loop piece together fill the
  // new sample.
  for (int32_t gain : {-9600, -12000}) {
    core.ApplyField(kSeAttackGain, gain);
    core.ApplyField(kSeLoopGain, gain);
    for (float x : core.Rendered) ASSERT_EQ(x, 0.0f);
  }
  core.ApplyField(kSeLoopGain, -600);
  // The samples are interleaved stereo, so index 400 is frame 200 on the left. That lies in the
  // loop piece, where only the loop gain counts, although the attack is still silent; -6 dB is a
  // factor of about 0.5.
  EXPECT_NEAR(core.Rendered[400], core.Source[400] * std::pow(10.0, -6.0 / 20), 1e-6);
}

TEST_F(SampleEditCoreTest, CrossfadesBeforeTheSourceAreRepaired) {
  SetSource(core, 1000, [](int) { return 0.25f; });
  core.LoopOption = 3;
  // Loop crossfade source start 10 + 12 + 5 - 400 < 0.
  core.Values = {0, 10, 0, 10, 600, 12, 400, 0, 5, 20, 610, 390, 20, 300, 0, -1, 0, 10, 610};
  ASSERT_TRUE(core.BuildEditedSample());
  // The start is moved to the first one whose source is not negative: 10 + 12 + 378 - 400 = 0.
  EXPECT_EQ(core.V(kSeLoopCFStart), 378);
  // Release crossfade: 610 + 20 + 5 - 700 < 0 would need a loop longer than
  // the release start.
  core.Values = {0, 10, 0, 10, 600, 12, 400, 0, -1, 0, 610, 390, 20, 700, 0, 5, 10, 10, 610};
  ASSERT_TRUE(core.BuildEditedSample());
  // The same rule with the release's numbers: 610 + 20 + 70 - 700 = 0.
  EXPECT_EQ(core.V(kSeReleaseCFStart), 70);
  // A piece read from before the source's start: nothing is rendered.
  const std::vector<float> before = core.Rendered;
  core.Values[kSeAttackStart] = -1;
  core.Values[kSeLoopRegStart] = 0;
  core.Values[kSeLoopRegPos] = -5;
  EXPECT_FALSE(core.BuildEditedSample());
  EXPECT_EQ(core.Rendered, before);
  // One message per faulty build, in order. The two repaired crossfades are reported as well,
  // although their builds succeed.
  EXPECT_EQ(Texts(prompts), (std::vector<std::string>{"Loop crossfade range outside sample",
                                                      "Release loop crossfade range outside sample", "Value Error"}));
}

// Without an attack piece, a loop or release piece placed past frame 0
// would leave the frames before it to no piece (they held the last
// rendering's samples): nothing is rendered.
TEST_F(SampleEditCoreTest, AGapBeforeTheFirstPieceRendersNothing) {
  SetSource(core, 1000, [](int i) { return float(i) / 1000; });
  core.LoopOption = 3;
  // All pieces join here. The first row below takes away the attack and moves the release to 5 +
  // 424 = 429, so the only gap left is the one at the start. The second also turns the loop piece
  // off by a negative start.
  const V19 good = {0, 188, 0, 188, 424, 12, 400, 0, -1, 0, 612, 388, -1, 0, 0, -1, 0, 188, 612};
  struct Row {
    const char* Name;
    V19 Values;
  };
  const std::vector<Row> rows = {
      {"loop piece at 5", {-1, 188, 0, 188, 424, 12, 400, 0, -1, 0, 612, 388, -1, 0, 0, -1, 0, 5, 429}},
      {"release piece alone at 5", {-1, 188, 0, -188, 424, 12, 400, 0, -1, 0, 612, 388, -1, 0, 0, -1, 0, 188, 5}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    core.Values = good;
    // A good rendering comes first in each row, so that there are known frames which the refused
    // build must leave alone.
    ASSERT_TRUE(core.BuildEditedSample());
    const std::vector<float> before = core.Rendered;
    prompts.Messages.clear();
    core.Values = row.Values;
    EXPECT_FALSE(core.BuildEditedSample());
    EXPECT_EQ(core.Rendered, before);
    EXPECT_EQ(Texts(prompts), (std::vector<std::string>{"Value Error"}));
  }
}

// ---- loop options ----

TEST_F(SampleEditCoreTest, ShortSourcesCannotLoop) {
  // The shortest loop piece is 74 frames, a loop of 50 with 12 on either side, so 73 is the last
  // length that is refused.
  for (int32_t frames : {73, 74}) {
    SCOPED_TRACE(frames);
    prompts.Messages.clear();
    TSampleEditCore c;
    auto m = test::MakeModel(Dir, {{frames}}, {{0, 0, "Inst", {{0}}}});
    TMDLSRegion& r = *m->Instruments.Items(0)->Regions.Items(0);
    ASSERT_TRUE(c.LoadRegion(r, *m->Instruments.Items(0), *m));
    c.SetLoopOption(1);
    if (frames == 73) {
      EXPECT_EQ(c.LoopOption, 0);
      EXPECT_EQ(Texts(prompts), std::vector<std::string>{"Sample to short for looping"});
    } else {
      EXPECT_EQ(c.LoopOption, 1);
      EXPECT_TRUE(prompts.Messages.empty());
      EXPECT_EQ(r.LoopCount, 1u);
      // The loop lies inside the new sample.
      EXPECT_GE(c.V(kSeLoopRegStart), 0);
      // Added in 64 bits, because a sum of two 32-bit unsigned values could wrap and pass the
      // check wrongly.
      EXPECT_LE(int64_t{r.Loops[0].LoopStart} + r.Loops[0].LoopLength, c.RenderedFrames);
    }
  }
}

TEST_F(SampleEditCoreTest, LoopOptionChanges) {
  TMDLSRegion& r = Model({3000}, {{16, 0, 200, 400}, {16, 1, 2000, 300}});
  ASSERT_TRUE(Open(r));
  ASSERT_EQ(core.LoopOption, 3);
  const int32_t offs = core.V(kSeReleaseLoopOffs), len = core.V(kSeReleaseLoopLength);
  // Going from 3 to 2 removes the region's second loop and sets bit 0 of its rcme value, so the
  // one loop goes on into the release.
  core.SetLoopOption(2);
  EXPECT_EQ(r.LoopCount, 1u);
  EXPECT_EQ(r.Loops.size(), 1u);
  EXPECT_EQ(r.RcmeValue & 1, 1u);
  EXPECT_FALSE(core.FieldEnabled(kSeReleaseLoopOffs));
  core.SetLoopOption(3);
  // A disabled release loop keeps its numbers, so choosing option 3 again brings back the same
  // loop.
  EXPECT_EQ(core.V(kSeReleaseLoopOffs), offs);
  EXPECT_EQ(core.V(kSeReleaseLoopLength), len);
  ASSERT_EQ(r.LoopCount, 2u);
  // Loop starts in the region count from the start of the new sample, so the release piece's
  // position is added to the offset within the piece: 612 + 1388 = 2000.
  EXPECT_EQ(r.Loops[1], (TDLSLoop{16, 1, uint32_t(core.V(kSeReleaseRegPos) + offs), uint32_t(len)}));
  EXPECT_EQ(r.RcmeValue & 1, 0u);
  core.SetLoopOption(0);
  EXPECT_EQ(r.LoopCount, 0u);
  EXPECT_LT(core.V(kSeLoopRegStart), 0);
  EXPECT_LT(core.V(kSeReleaseStart), 0);
  // Without a loop, a release needs one first.
  core.SetLoopOption(2);
  EXPECT_EQ(core.LoopOption, 1);
  EXPECT_EQ(Texts(prompts), std::vector<std::string>{"Define loop region first"});
  EXPECT_EQ(core.V(kSeLoopRegStart), 188);  // the remembered loop region
  // The call above set only a loop, so the release has to be asked for again. It starts where the
  // loop piece ends, 188 + 424 = 612, and takes the rest of the source.
  core.SetLoopOption(2);
  EXPECT_EQ(core.V(kSeReleaseStart), 188 + 424);
  EXPECT_EQ(core.V(kSeReleaseLength), 3000 - 612);
  EXPECT_EQ(core.V(kSeReleaseRegPos), 612);
}

TEST_F(SampleEditCoreTest, ALoopOnAnUnloopedSourceStartsAtTwoThirds) {
  TMDLSRegion& r = Model({3000});
  ASSERT_TRUE(Open(r));
  core.SetLoopOption(1);
  EXPECT_EQ(core.V(kSeLoopRegStart), 2000);
  // The smallest loop piece: 50 looped frames with 12 before and 12 after.
  EXPECT_EQ(core.V(kSeLoopRegLength), 74);
  EXPECT_EQ(core.V(kSeLoopOffs), 12);
  EXPECT_EQ(core.V(kSeLoopLength), 50);
  // The attack still covers all 3000 frames and the loop piece is appended behind it. The region's
  // loop therefore starts at 3000 + 12 = 3012.
  EXPECT_EQ(core.V(kSeLoopRegPos), 3000);
  ASSERT_EQ(r.LoopCount, 1u);
  EXPECT_EQ(r.Loops[0], (TDLSLoop{16, 0, 3012, 50}));
}

TEST_F(SampleEditCoreTest, FieldEnablingPerOption) {
  TMDLSRegion& r = Model({3000}, {{16, 0, 200, 400}, {16, 1, 2000, 300}});
  ASSERT_TRUE(Open(r));
  // Fields 0..18 per option; the crossfades are on for this table.
  const std::array<const char*, 4> rows = {
      "1110000000000000000",
      "1111111111000000010",
      "1111111111110010011",
      "1111111111111111111",
  };
  for (int option : {3, 2, 1, 0}) {
    SCOPED_TRACE(option);
    core.SetLoopOption(option);
    // The first argument chooses the crossfade, false for the loop and true for the release. Both
    // are switched on for each option, but a crossfade whose loop the option lacks stays off, as
    // the last two checks show.
    core.SetCrossfade(false, true);
    core.SetCrossfade(true, true);
    std::string got;
    for (int f = 0; f < kSeFieldCount; ++f) got += core.FieldEnabled(f) ? '1' : '0';
    EXPECT_EQ(got, rows[size_t(option)]);
    EXPECT_EQ(core.CrossfadeOn(false), option > 0);
    EXPECT_EQ(core.CrossfadeOn(true), option == 3);
  }
  core.SetLoopOption(1);
  core.SetCrossfade(false, false);
  EXPECT_FALSE(core.FieldEnabled(kSeLoopCFStart));
  EXPECT_FALSE(core.FieldEnabled(kSeLoopCFLength));
  // A field of a crossfade that is off shows an empty text, not its stored marker.
  EXPECT_EQ(core.FieldText(kSeLoopCFStart), "");
}

// ---- typed values ----

TEST_F(SampleEditCoreTest, TypedValues) {
  struct Row {
    int Field;
    const char* Text;
    bool Ok;
    int32_t Value;
  };
  // Gains are typed in dB with a comma or a point and stored in hundredths: 1,5 becomes 150, and
  // -6.025 becomes -602. The other fields take whole numbers only. Numbers too large for 32 bits
  // are refused, not cut to the limit.
  const std::vector<Row> rows = {
      {kSeAttackGain, "1,5", true, 150},     {kSeAttackGain, "1.5", true, 150},
      {kSeAttackGain, "-6.025", true, -602}, {kSeAttackGain, " 3 ", true, 300},
      {kSeAttackGain, "abc", false, 0},      {kSeAttackGain, "99999999999", false, 0},
      {kSeAttackGain, "", false, 0},         {kSeAttackLength, "12", true, 12},
      {kSeAttackLength, "1.5", false, 0},    {kSeAttackLength, "99999999999", false, 0},
      {kSeAttackLength, "abc", false, 0},    {kSeAttackLength, "-4", true, -4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Text);
    int32_t v = 0;
    EXPECT_EQ(TSampleEditCore::ParseFieldText(row.Field, row.Text, v), row.Ok);
    if (row.Ok) EXPECT_EQ(v, row.Value);
  }
  TMDLSRegion& r = Model({1000}, {{16, 0, 200, 400}});
  ASSERT_TRUE(Open(r));
  const V19 before = core.Values;
  // Refused text brings up the message and leaves all the fields as they were.
  EXPECT_FALSE(core.TypeField(kSeAttackGain, "abc"));
  EXPECT_EQ(Texts(prompts), std::vector<std::string>{"Format error"});
  EXPECT_EQ(core.Values, before);
  EXPECT_TRUE(core.TypeField(kSeLoopGain, "-3,5"));
  EXPECT_EQ(core.V(kSeLoopGain), -350);
  // The text is written with a point and two decimals, whichever separator was typed.
  EXPECT_EQ(core.FieldText(kSeLoopGain), "-3.50");
}

TEST_F(SampleEditCoreTest, TypedValuesAreClampedAndMoveTheFollowingPieces) {
  TMDLSRegion& r = Model({3000}, {{16, 0, 200, 400}, {16, 1, 2000, 300}});
  ASSERT_TRUE(Open(r));
  // Values: attack 0/188, loop region 188/424 at 188, release 612/2388 at 612.
  struct Row {
    int Field;
    int32_t Typed, Stored;
    int32_t LoopPos, ReleasePos;
  };
  // The rows run in order on one core, so many of them only put back what an earlier row changed.
  // A start is limited so that the piece ends within the source: 3000 - 188 = 2812. A length
  // pushes the later pieces along: an attack of 200 moves the loop piece from 188 to 200 and the
  // release from 612 to 624. A position may overlap the piece before it but not leave a gap, so
  // 500 is cut to 188.
  const std::vector<Row> rows = {
      {kSeAttackStart, 5000, 3000 - 188, 188, 612},
      {kSeAttackStart, 0, 0, 188, 612},
      {kSeLoopRegStart, 2900, 3000 - 424, 188, 612},
      {kSeLoopRegStart, 188, 188, 188, 612},
      {kSeReleaseStart, 2000, 612, 188, 612},  // 3000 - 2388
      {kSeAttackLength, 200, 200, 200, 624},
      {kSeAttackLength, 188, 188, 188, 612},
      {kSeLoopRegLength, 5000, 3000 - 188, 188, 612 + 2812 - 424},
      {kSeLoopRegLength, 424, 424, 188, 612},
      {kSeReleaseLength, 99999, 2388, 188, 612},
      {kSeLoopRegPos, 500, 188, 188, 612},
      {kSeLoopRegPos, -1000, 188 - 424, 188 - 424, 612},
      {kSeLoopRegPos, 188, 188, 188, 612},
      {kSeReleaseRegPos, 99999, 612, 188, 612},
      {kSeReleaseRegPos, -1, -1, 188, -1},
      {kSeReleaseRegPos, -5000, 612 - 2388, 188, 612 - 2388},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.Field) + " <- " + std::to_string(row.Typed));
    core.ApplyField(row.Field, row.Typed);
    EXPECT_EQ(core.V(row.Field), row.Stored);
    EXPECT_EQ(core.V(kSeLoopRegPos), row.LoopPos);
    EXPECT_EQ(core.V(kSeReleaseRegPos), row.ReleasePos);
  }
  // The up-down: gains by a dB; never below 0 elsewhere; disabled fields not at all.
  core.StepField(kSeAttackGain, -1);
  EXPECT_EQ(core.V(kSeAttackGain), -100);
  core.ApplyField(kSeAttackStart, 0);
  core.StepField(kSeAttackStart, -1);
  EXPECT_EQ(core.V(kSeAttackStart), 0);
  core.SetLoopOption(2);
  const int32_t offs = core.V(kSeReleaseLoopOffs);
  core.StepField(kSeReleaseLoopOffs, 1);
  EXPECT_EQ(core.V(kSeReleaseLoopOffs), offs);
}

TEST_F(SampleEditCoreTest, LoopPointsChangeTheLoopsWithoutRendering) {
  TMDLSRegion& r = Model({1000}, {{16, 0, 200, 400}});
  ASSERT_TRUE(Open(r));
  const int32_t renders = core.RenderCount;
  // The loop's length is stored only in the region's loop table; the frames stay the same, so
  // nothing needs rendering. The start remains 188 + 12 = 200.
  core.ApplyField(kSeLoopLength, 300);
  EXPECT_EQ(core.RenderCount, renders);
  EXPECT_EQ(r.Loops[0], (TDLSLoop{16, 0, 200, 300}));
  EXPECT_TRUE(core.Modified);
}

// ---- range drags ----

TEST_F(SampleEditCoreTest, RangeDrags) {
  TMDLSRegion& r = Model({3000}, {{16, 0, 200, 400}, {16, 1, 2000, 300}});
  ASSERT_TRUE(Open(r));
  // As used below, BeginDrag takes the view (true for the source), the piece (1 attack, 2 loop, 3
  // release), the part (0 body, 1 left edge, 2 right edge) and the frame where it was grabbed.
  const V19 start = core.Values;
  // Source view, the loop piece's left edge: its end stays; the release
  // position follows the longer piece.
  core.BeginDrag(true, 2, 1, 188);
  core.DragTo(150);
  EXPECT_EQ(core.V(kSeLoopRegStart), 150);
  // The piece ended at 188 + 424 = 612, and 612 - 150 = 462. The release then moves to 188 + 462 =
  // 650, already during the drag.
  EXPECT_EQ(core.V(kSeLoopRegLength), 462);
  EXPECT_EQ(core.V(kSeReleaseRegPos), 650);
  core.EndDrag();
  EXPECT_EQ(core.V(kSeReleaseRegPos), 188 + 462);
  core.Values = start;
  // New-sample view: the loop piece's left edge moves its position and its
  // source start back together.
  core.BeginDrag(false, 2, 1, 188);
  core.DragTo(180);
  EXPECT_EQ(core.V(kSeLoopRegPos), 180);
  EXPECT_EQ(core.V(kSeLoopRegStart), 180);
  // Eight frames longer, because the left edge moved from 188 to 180 while the end stays at 612.
  EXPECT_EQ(core.V(kSeLoopRegLength), 432);
  core.EndDrag();
  // A body drag of the release piece stays within its limits.
  core.BeginDrag(false, 3, 0, 700);
  core.DragTo(100000);
  EXPECT_EQ(core.V(kSeReleaseRegPos), core.V(kSeLoopRegPos) + core.V(kSeLoopRegLength));
  core.EndDrag();
  // The attack's left edge and body do not move in the new-sample views.
  const V19 before = core.Values;
  const int32_t commits = core.CommitCount;
  core.BeginDrag(false, 1, 0, 50);
  core.DragTo(90);
  core.EndDrag();
  EXPECT_EQ(core.Values, before);
  // A drag that changes nothing must not commit, or each plain click would render and replace the
  // region's wave.
  EXPECT_EQ(core.CommitCount, commits);
  // A shorter attack leaves a gap that the release of the drag closes.
  core.BeginDrag(false, 1, 2, 180);
  core.DragTo(100);
  core.EndDrag();
  // An edge goes to the frame under the pointer, not by the distance dragged: grabbed at 180 and
  // let go at 100, the length becomes 100, not 108.
  EXPECT_EQ(core.V(kSeAttackLength), 100);
  EXPECT_EQ(core.V(kSeLoopRegPos), 100);
}

// ---- commit and playing ----

TEST_F(SampleEditCoreTest, CommitHandsTheRegionANewWave) {
  TMDLSRegion& r = Model({3000, 2}, {{16, 0, 200, 400}, {16, 1, 2000, 300}});
  ASSERT_TRUE(Open(r));
  TMDLSWave* original = r.Wave;
  core.ApplyField(kSeAttackGain, -300);
  // The wave of the collection is left alone; the edit is added behind it and the region is
  // pointed to the new entry.
  ASSERT_EQ(model_->Waves.Count(), 2);
  TMDLSWave* made = model_->Waves.Items(1);
  EXPECT_EQ(r.Wave, made);
  EXPECT_EQ(r.TableIndex, 1u);
  EXPECT_TRUE(made->MadeByEditor);
  EXPECT_EQ(made->Format, (TDLSWaveFormat{3, 2, 48000, 384000, 8, 32}));
  EXPECT_EQ(made->DataOffset, 0);
  // Two channels of 4-byte floats make 8 bytes a frame, and the data begins at offset 0 because
  // the file has no header.
  EXPECT_EQ(made->DataSize, uint32_t(core.RenderedFrames) * 8);
  EXPECT_EQ(FileFloats(made->SourceFile), core.Rendered);
  const std::vector<TDLSLoop> loops = {{16, 0, 200, 400}, {16, 1, 2000, 300}};
  // Nothing was shortened or moved, so both loops lie at the same frames in the new sample as in
  // the source. Wave and region carry the same list.
  EXPECT_EQ(made->Loops, loops);
  EXPECT_EQ(r.Loops, loops);
  EXPECT_EQ(r.LoopCount, 2u);
  // This region was the only user. The wave nevertheless stays in the collection as item 0, which
  // the last check relies on.
  EXPECT_EQ(original->UseCount, 0u);
  // The editor renders into a file of its own from now on.
  EXPECT_NE(core.SampleFile, made->SourceFile);
  // A second commit replaces the editor's wave in place; its file goes.
  const std::string firstFile = made->SourceFile;
  core.ApplyField(kSeAttackGain, -600);
  EXPECT_EQ(model_->Waves.Count(), 2);
  EXPECT_NE(model_->Waves.Items(1)->SourceFile, firstFile);
  EXPECT_FALSE(std::filesystem::exists(firstFile));
  EXPECT_EQ(model_->Waves.Items(0), original);
}

TEST_F(SampleEditCoreTest, ThePlayerPlaysTheEditAndFreesTheOldSampleAfterItsVoices) {
  TDLSClass* c = Load({{6000}}, {{0, 0, "Pattern", {{0, 0, 127, {TDLSLoop{16, 0, 1000, 4000}}}}}});
  Activate(c, 0);
  TMDLSInstrument& inst = *c->Instruments.Items(0);
  TMDLSRegion& r = *inst.Regions.Items(0);
  ASSERT_TRUE(core.LoadRegion(r, inst, *c));
  core.ApplyField(kSeAttackGain, -600);
  // The collection's own sample, no longer played, goes at the next idle time.
  EXPECT_EQ(PendingFreeCount(), 1);
  FreeFinishedSample();
  EXPECT_EQ(PendingFreeCount(), 0);
  const int32_t pending = 0;
  TPlayingInstrument& ch = Channel();
  ch.ShortMessage(test::Msg(0x90, 60, 127));
  // One block is rendered so that a voice is really reading the sample when the next edit replaces
  // it.
  RenderBlocks(ch, 1);
  // Another edit while the note plays: the sample it reads stays, and so
  // does the file it was rendered into.
  const std::string playedFile = r.Wave->SourceFile;
  core.ApplyField(kSeAttackGain, -1200);
  EXPECT_EQ(PendingFreeCount(), pending + 1);
  // The replaced sample is still being read, so this attempt must free nothing, and its file must
  // stay as well.
  FreeFinishedSample();
  EXPECT_EQ(PendingFreeCount(), pending + 1);
  EXPECT_TRUE(std::filesystem::exists(playedFile));
  ch.ShortMessage(test::Msg(0x80, 60, 0));
  ch.AllNotesOff();
  // The limit makes a voice that never ends fail the assertion below instead of hanging the test.
  for (int i = 0; i < 400 && SoundingVoices(ch) > 0; ++i) RenderBlocks(ch, 1);
  ASSERT_EQ(SoundingVoices(ch), 0);
  RenderBlocks(ch, 1);
  FreeFinishedSample();
  EXPECT_EQ(PendingFreeCount(), pending);
  EXPECT_FALSE(std::filesystem::exists(playedFile));
  // A new note plays the frames just rendered.
  ch.ShortMessage(test::Msg(0x90, 60, 127));
  test::Rendered out = RenderBlocks(ch, 1);
  for (int i = 32; i < 64; ++i)
    EXPECT_NEAR(out.L[size_t(i)], core.Rendered[size_t(i)] * ch.ChannelGain * 0.5, 0.002) << i;
  // Confirms that the frames just compared are those of the latest edit: -12 dB is a factor of
  // about 0.25.
  EXPECT_NEAR(core.Rendered[40], test::SampleFloat(40) * TSampleEditCore::GainOf(-1200), 1e-6);
}

// ---- summary and grid ----

TEST(SampleEditSummary, RangesMatchTheFrames) {
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-1, 1);
  for (int channels : {1, 2}) {
    std::vector<float> x(size_t(10007 * channels));
    for (float& v : x) v = d(rng);
    TWaveSummary s;
    s.Build(x.data(), 10007, channels);
    for (int t = 0; t < 200; ++t) {
      // The end is exclusive and may therefore be 10007, one past the last frame, while the start
      // may not. Equal ends would be an empty range and are skipped.
      int64_t a = rng() % 10007, b = rng() % 10008;
      if (a > b) std::swap(a, b);
      if (a == b) continue;
      const int ch = t % channels;
      float lo, hi;
      ASSERT_TRUE(s.Range(ch, a, b, lo, hi));
      // The range's own extremes are inside.
      float rlo = 2, rhi = -2;
      for (int64_t i = a; i < b; ++i) {
        rlo = std::min(rlo, x[size_t(i * channels + ch)]);
        rhi = std::max(rhi, x[size_t(i * channels + ch)]);
      }
      // The summary may answer with wider limits than the exact extremes found by the loop above,
      // but never with narrower ones, or peaks would be lost. The checks against -1 and 1 keep it
      // within the range of the data.
      EXPECT_LE(lo, rlo);
      EXPECT_GE(hi, rhi);
      EXPECT_GE(lo, -1.0f);
      EXPECT_LE(hi, 1.0f);
    }
  }
}

TEST(SampleEditGrid, StepsAlternateTimesFiveAndTwo) {
  struct Row {
    double FramesPerPixel;
    int32_t Step;
  };
  // In these rows the step is the smallest of 5, 10, 50, 100 and so on that spans at least 100
  // pixels. At 0.2 frames per pixel, 10 frames would cover only 50 pixels, so the step is 50.
  for (const Row& row : std::vector<Row>{{0.05, 5}, {0.1, 10}, {0.2, 50}, {1, 100}, {2, 500}, {10, 1000}, {100, 10000}}) {
    SCOPED_TRACE(row.FramesPerPixel);
    EXPECT_EQ(TSampleEditCore::GridStep(row.FramesPerPixel), row.Step);
  }
}

}  // namespace
}  // namespace quor
