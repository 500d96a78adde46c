// Replays the mixer realize corpus (tests/windows/data/mixer_realize): the
// default map, three saved songs and damaged chunks go through the mixer
// window's road from a song's mixer chunks to strips without a crash, a
// leak or an unbounded allocation, and the window realizes a sound map
// afterwards. Files the fuzzer finds go into the folder.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "WindowsTestSupport.h"
#include "base/ScratchFiles.h"
#include "engine/CrossOverGate.h"
#include "MixerRealizeInput.h"
#include "support/TestEnv.h"

namespace quor {
namespace {

std::vector<uint8_t> Bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MixerRealizeCorpus, EveryFileRealizesAndTheWindowStaysSound) {
  test::EnsureWidgetsApplication();
  ASSERT_TRUE(windows::StartMixerControls().empty());
  const auto dir = test::MakeTempDir("mixer_realize");
  ScratchFileManager().SetFolder(dir);
  {
    TCrossOverGate gate;
    windows::TSoundMixer mixer(nullptr, &gate);
    const auto corpus = std::filesystem::path(QUOR_TEST_DATA) / "mixer_realize";
    const auto sound = Bytes(corpus / "default_map.aud");
    ASSERT_FALSE(sound.empty());
    size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
      SCOPED_TRACE(entry.path().filename().string());
      ++seen;
      test::FeedMixerChunks(mixer, Bytes(entry.path()), dir / "map.aud");
      EXPECT_EQ(mixer.Def(), nullptr);
      // Ids the damaged settings named got no channel.
      EXPECT_LE(mixer.Channels().Count(), windows::kMaxChannelId + 1);
    }
    EXPECT_GE(seen, 7u);
    // The default map after all of them: its groups and strips come whole.
    test::TMixerChunks chunks;
    test::FindMixerChunks(sound, chunks);
    ASSERT_FALSE(chunks.Map.empty());
    {
      TFileStream file(dir / "map.aud", TFileMode::fmCreate);
      file.WriteBytes(chunks.Map);
    }
    for (int32_t id = 0; id < 16; ++id) mixer.AddChannelStrip(id, id, "P");
    mixer.RealizeMixer(mixer.NewMixerDef(dir / "map.aud"), true, nullptr, false, false);
    mixer.ApplySettings(TMixerTmpSettings{});
    ASSERT_NE(mixer.Def(), nullptr);
    EXPECT_GT(mixer.Def()->Groups.Count(), 0);
    EXPECT_EQ(mixer.Settings->Channels.size(), [&] {
      size_t n = 0;
      for (const Tmxgrp* g : mixer.Def()->Groups) n += static_cast<size_t>(g->Channels.Count());
      return n;
    }());
  }
  windows::StopMixerControls();
}

}  // namespace
}  // namespace quor
