// A song saved with its mixer (the map, the strip settings and the display
// order) opens and saves again to the same bytes.
#include <gtest/gtest.h>

#include "MixerFixture.h"
#include "base/ScratchFiles.h"
#include "files/SaveAndLoad.h"
#include "song/SongFixture.h"

namespace quor {
namespace {

using namespace test;

// The mixer window's part of a save, over a live definition.
class TTestSongMixer : public TSongMixer, public TMixerMapWriter {
 public:
  TTestSongMixer(std::unique_ptr<TAppChanCtrlListPChanAccess> channels, std::unique_ptr<TMixerDef> def,
                 std::unique_ptr<TMixerTmpSettings> tmp, TMixerLiveStates* live)
      : Channels(std::move(channels)), Def(std::move(def)), Tmp(std::move(tmp)), Live(live) {
    // Tmp may come in null, but WriteSettings and TmpSettings dereference it, so a default one
    // takes its place.
    if (!Tmp) Tmp = std::make_unique<TMixerTmpSettings>();
  }
  bool WriteMixerList(TStream& s) override {
    Def->WriteMxli(s);
    return true;
  }
  void WriteSettings(TStream& s) override { WriteMixerSettings(s, *this, *Tmp); }
  // The quor:: is needed, because the member's own name hides the free function it calls.
  void WriteMixerMap(TStream& s) override { quor::WriteMixerMap(s, *Def, Tmp, Live); }
  const TMixerTmpSettings& TmpSettings() const override { return *Tmp; }

  // Def is built over the list in Channels, so Channels is declared first and is destroyed after
  // it.
  std::unique_ptr<TAppChanCtrlListPChanAccess> Channels;
  std::unique_ptr<TMixerDef> Def;
  std::unique_ptr<TMixerTmpSettings> Tmp;
  TMixerLiveStates* Live;
};

TEST(MixerSongFile, SaveOpenSaveGivesTheSameBytes) {
  const auto dir = MakeTempDir("mixersong");
  ScratchFileManager().SetFolder(dir);
  auto song = MakeSong(2);

  TRichDef rich;
  std::vector<uint8_t> map = WriteMap(rich.Def, nullptr);
  auto channels = MakeChannelRange(40);
  auto def = std::make_unique<TMixerDef>(*channels, map.data(), map.size(), std::filesystem::path(),
                                         TMixerDefServices{});
  // The mixer window keeps an input map page in each channel record.
  auto tmp = std::make_unique<TMixerTmpSettings>();
  // Two channel records, each with its fifth word set. The first one's value is checked after
  // reading, when the reader gives back 7 records, more than were put in here.
  tmp->Channels = {{{0, 0, 0, 0, 0x00050000}}, {{0, 0, 0, 0, 0x00020000}}};
  TTestSongMixer mixer(std::move(channels), std::move(def), std::move(tmp), nullptr);
  TSongFileServices services;
  services.Mixer = &mixer;
  const auto first = dir / "mixed.qvr", second = dir / "again.qvr";
  SaveSong(first, SongPieces(*song), kPackNone, services);

  std::unique_ptr<TQuorReader> reader;
  ASSERT_TRUE(OpenSongReader(first, reader));
  ASSERT_FALSE(reader->MixerMapFile.Empty());
  ASSERT_TRUE(reader->MixerTmp);
  ASSERT_TRUE(reader->MixerPositions);
  EXPECT_EQ(reader->MixerTmp->Channels[0].Words[4], 0x00050000);
  EXPECT_EQ(reader->MixerTmp->Channels.size(), 7u);
  auto opened = MakeChannelRange(40);
  // The first definition was built from bytes in memory; this one gets no bytes and loads the map
  // through the path the reader gives.
  auto openedDef = std::make_unique<TMixerDef>(*opened, nullptr, 0, reader->MixerMapFile.Path(), TMixerDefServices{});
  // The display order comes from the reader apart from the map, so it has to be applied before the
  // second save for that save to carry it.
  openedDef->ReorderGroups(*reader->MixerPositions);
  ASSERT_EQ(openedDef->Groups.Count(), 3);
  // This moves MixerTmp out of the reader, so the checks on it have to come earlier.
  TTestSongMixer again(std::move(opened), std::move(openedDef), std::move(reader->MixerTmp), nullptr);
  services.Mixer = &again;
  SaveSong(second, SongPieces(*song), kPackNone, services);
  EXPECT_EQ(FileBytes(second), FileBytes(first));
}

}  // namespace
}  // namespace quor
