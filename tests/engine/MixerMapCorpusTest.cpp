// Replays the mixer map corpus (tests/engine/data/mixermap): damaged maps
// and audio paths. Each loads from a file and from memory alike, without a
// crash or a leak, and gives its row's result; what loads holds only whole
// items. Files the fuzzer finds go into the folder with a row here.
#include <gtest/gtest.h>

#include <map>

#include "MixerFixture.h"

namespace quor {
namespace {

using namespace test;

// True means that LoadMixerMap accepts the file, not that the file is undamaged: "bitflip.aud" and
// "wrong_sizes.aud" load too. The table is built on the first call and shared after that.
const std::map<std::string, bool>& Expected() {
  static const std::map<std::string, bool> table = {
      {"good.aud", true},
      {"truncated.aud", false},
      {"truncated_header.aud", false},
      {"bitflip.aud", true},
      {"forged_list_size.aud", false},
      {"forged_form_size.aud", false},
      {"chunk_past_list.aud", false},
      {"wrong_sizes.aud", true},
      {"channel_twice.aud", true},
      {"huge_ids.aud", true},
      {"deep_nesting.aud", false},
      {"other_form.aud", false},
      {"not_riff.aud", false},
      {"dmap_good.dmap", true},
      {"dmap_pchh_overrun.dmap", true},
      {"dmap_wrong_headers.dmap", true},
      {"dmap_truncated.dmap", false},
  };
  return table;
}

// Folder and table are held against each other both ways: a file without a row stops the test, and
// a row without a file shows up in the final count.
TEST(MixerMapCorpus, EveryFileGivesItsRowsResult) {
  const std::filesystem::path dir = std::filesystem::path(QUOR_TEST_DATA) / "mixermap";
  size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    auto row = Expected().find(name);
    ASSERT_NE(row, Expected().end()) << "corpus file without a row";
    ++seen;
    const auto bytes = FileBytes(entry.path());
    for (bool fromFile : {false, true}) {
      // Every load needs a new list and definition, since loading changes the channels as well as
      // the groups.
      auto channels = MakeChannelRange(64);
      TPlainDef def;
      // A path with null bytes reads the file, an empty path with bytes reads memory; both must
      // give the same result.
      const bool loaded = fromFile ? LoadMixerMap(entry.path(), nullptr, 0, {}, *channels, def)
                                   : LoadMixerMap({}, bytes.data(), bytes.size(), {}, *channels, def);
      EXPECT_EQ(loaded, row->second) << (fromFile ? "file" : "memory");
      ExpectWholeItems(def, *channels);
      if (!loaded) {
        // A refused map must not leave half of its groups or buffers behind.
        EXPECT_EQ(def.Groups.Count(), 0);
        EXPECT_EQ(def.MixBuffers.Count(), 0);
      }
      // What loads writes again as a map that loads.
      if (loaded) {
        const auto again = WriteMap(def, nullptr);
        auto fresh = MakeChannelRange(64);
        TPlainDef def2;
        // The second load may fail only if no group has a channel: the writer leaves such groups
        // out, and a map without any group is refused.
        EXPECT_TRUE(LoadMixerMap({}, again.data(), again.size(), {}, *fresh, def2) ||
                    std::all_of(def.Groups.begin(), def.Groups.end(),
                                [](const Tmxgrp* g) { return g->Channels.Count() == 0; }));
      }
    }
  }
  EXPECT_EQ(seen, Expected().size());
}

TEST(MixerMapCorpus, DamagedChannelsAndImportsKeepWhatIsWhole) {
  const std::filesystem::path dir = std::filesystem::path(QUOR_TEST_DATA) / "mixermap";
  // Ids holds one inner list per group, in order, so {{5}, {6}} means two groups of one channel
  // each.
  struct Row {
    const char* Name;
    std::vector<std::vector<int32_t>> Ids;
  };
  const Row rows[] = {
      {"channel_twice.aud", {{5}, {6}}},
      {"huge_ids.aud", {{4}}},
      {"wrong_sizes.aud", {{3}}},
      {"dmap_pchh_overrun.dmap", {{4, 5}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    auto channels = MakeChannelRange(64);
    TPlainDef def;
    ASSERT_TRUE(LoadMixerMap(dir / row.Name, nullptr, 0, {}, *channels, def));
    std::vector<std::vector<int32_t>> ids;
    for (const Tmxgrp* g : def.Groups) {
      // Added before the channels are looked at, so a group that lost all of them still appears,
      // as an empty list.
      ids.emplace_back();
      for (const Tpchanctrl* c : g->Channels) ids.back().push_back(c->Index);
    }
    EXPECT_EQ(ids, row.Ids);
  }
}

}  // namespace
}  // namespace quor
