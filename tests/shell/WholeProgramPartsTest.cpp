// The program's parts with the real mixer and arrange windows: the mixer's
// "Create track" of an effect adds a plug-in part with its track, a new
// MIDI part gets a strip in a group of the live mixer, and deleting a part
// takes the plug-in parts of its channel's effects along.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "WholeProgram.h"
#include "base/LangTable.h"
#include "engine/CrossOverGate.h"
#include "engine/MixerDefineStructs.h"
#include "engine/QuorAudioPath.h"
#include "engine/QuorPlayer.h"
#include "files/Sequence_D.h"
#include "platform/Guid.h"
#include "shell/views/ArrangeViews.h"
#include "shell/views/MixerView.h"
#include "song/PartDataUnit.h"
#include "support/ScratchFolder.h"
#include "windows/Arrange.h"
#include "windows/SoundMix.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// Two tracks, one note each on MIDI channels 1 and 2.
std::vector<uint8_t> TwoPartMidi() {
  std::vector<uint8_t> bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 0x60};
  for (uint8_t channel = 0; channel < 2; ++channel) {
    const std::vector<uint8_t> track{0x00, static_cast<uint8_t>(0x90 | channel), 0x3C, 0x64, 0x60,
                                     static_cast<uint8_t>(0x80 | channel), 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    const std::vector<uint8_t> head{'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())};
    bytes.insert(bytes.end(), head.begin(), head.end());
    bytes.insert(bytes.end(), track.begin(), track.end());
  }
  return bytes;
}

const TSinglePartData* PlugInPartOf(const Museq_D& song, const TGuid& key) {
  for (int32_t i = 0; i < song.Parts->Count(); ++i)
    if (const TSinglePartData* p = song.Parts->PartAt(i); p->Kind == kPartPlugIn && p->PartGuid == key) return p;
  return nullptr;
}

class WholeProgramParts : public ::testing::Test {
 protected:
  void SetUp() override {
    controller = std::make_unique<TQuorMan>(factory);
    mixerView = dynamic_cast<TMixerWindowView*>(&controller->Mixer());
    pageView = dynamic_cast<TArrangePageAdapter*>(controller->ArrangePage());
    ASSERT_NE(mixerView, nullptr);
    ASSERT_NE(pageView, nullptr);
    const fs::path dir = ScratchFolder() / "wholeparts";
    fs::remove_all(dir);
    fs::create_directories(dir);
    WriteBytes(dir / "two.mid", TwoPartMidi());
    ASSERT_TRUE(controller->OpenSong(dir / "two.mid"));
    song = controller->Song.get();
    ASSERT_EQ(song->Parts->Count(), 2);
  }
  void TearDown() override { controller.reset(); }

  // An effect on the channel of the song's first part, as the effect menu
  // adds one; its key.
  // (A rebuild drops an effect whose plug-in cannot be loaded: it is put
  // back under its key where a test needs it after one.)
  TGuid AddEffectOnFirstChannel(const TGuid& known = {}) {
    windows::TSoundMixer& w = mixerView->Window();
    Tpchanctrl* c = nullptr;
    EXPECT_TRUE(w.Channels().TryGet(song->Parts->PartAt(0)->Line, c));
    if (!c) return {};
    auto e = std::make_unique<TEffect>();
    e->Guid = known.IsNull() ? NewGuid() : known;
    e->Index = -1;
    const TGuid key = e->Guid;
    c->Effects.Add(std::move(e));
    return key;
  }
  // The mixer's "Create track" of the effect's automation menu.
  void CreateTrackOf(const TGuid& key) {
    windows::TSoundMixer& w = mixerView->Window();
    TMixItemBase* item = nullptr;
    ASSERT_TRUE(w.Def()->AddrOfGuid(key, w.EffectMenuAddr, item));
    w.AutoEffectClick(w.CreateAutotrack1);
  }

  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  std::unique_ptr<TQuorMan> controller;
  TMixerWindowView* mixerView = nullptr;
  TArrangePageAdapter* pageView = nullptr;
  Museq_D* song = nullptr;
};

TEST_F(WholeProgramParts, CreateTrackOfAnEffectAddsAPlugInPartWithItsTrack) {
  const TGuid key = AddEffectOnFirstChannel();
  const int32_t tracks = pageView->Window().TrackCount();
  CreateTrackOf(key);
  const TSinglePartData* part = PlugInPartOf(*song, key);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(pageView->Window().TrackCount(), tracks + 1);
  EXPECT_NE(pageView->Window().FindTrackDisplay(part->Key), nullptr);
  EXPECT_EQ(controller->UndoStack().GetUndoCaption(), "Add part");
  // Undone, the part and its track are gone.
  controller->UndoLast();
  EXPECT_EQ(PlugInPartOf(*song, key), nullptr);
  EXPECT_EQ(pageView->Window().TrackCount(), tracks);
  EXPECT_TRUE(prompts.Messages.empty());
}

TEST_F(WholeProgramParts, ANewMidiPartPlaysOnAChannelOfTheLiveMixer) {
  pageView->Window().SetActiveTrack(song->Parts->PartAt(0)->Key);
  const std::vector<int32_t> before{song->Parts->PartAt(0)->Line, song->Parts->PartAt(1)->Line};
  TSinglePartData* part = controller->AddPart(kPartMidi, {}, {});
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->Name, "MIDI " + std::to_string(part->Key));
  EXPECT_EQ(std::count(before.begin(), before.end(), part->Line), 0);
  windows::TSoundMixer& w = mixerView->Window();
  const Tmxgrp* group = w.Def()->GroupOfChannel(part->Line);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group, w.Def()->GroupOfChannel(before[0]));
  EXPECT_NE(controller->Player()->ChannelNodeKind(part->Line), 0);
  EXPECT_NE(pageView->Window().FindTrackDisplay(part->Key), nullptr);
  ASSERT_NE(song->Lines->InitialBand.FindInstrument(part->Line), nullptr);
  EXPECT_TRUE(prompts.Messages.empty());
}

TEST_F(WholeProgramParts, DeletingAPartTakesThePlugInPartsOfItsChannelsEffects) {
  const TGuid key = AddEffectOnFirstChannel();
  CreateTrackOf(key);
  ASSERT_NE(PlugInPartOf(*song, key), nullptr);
  const int32_t first = song->Parts->PartAt(0)->Key;
  AddEffectOnFirstChannel(key);
  controller->DeletePart(first);
  EXPECT_EQ(song->Parts->FindPart(first), nullptr);
  EXPECT_EQ(PlugInPartOf(*song, key), nullptr);
  EXPECT_EQ(pageView->Window().TrackCount(), 1);
  EXPECT_EQ(controller->UndoStack().GetUndoCaption(), "Delete part");
  // The last MIDI part stays.
  const int32_t last = song->Parts->PartAt(0)->Key;
  controller->DeletePart(last);
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, LangText(3));
  EXPECT_NE(song->Parts->FindPart(last), nullptr);
  EXPECT_EQ(controller->UndoStack().GetUndoCaption(), "Delete part");
}

TEST_F(WholeProgramParts, UndoingADeletedPartBringsBackEveryTrackAndStrip) {
  const int32_t first = song->Parts->PartAt(0)->Key, second = song->Parts->PartAt(1)->Key;
  const int32_t lines[] = {song->Parts->PartAt(0)->Line, song->Parts->PartAt(1)->Line};
  controller->DeletePart(first);
  ASSERT_EQ(pageView->Window().TrackCount(), 1);
  controller->UndoLast();
  ASSERT_EQ(song->Parts->Count(), 2);
  EXPECT_EQ(pageView->Window().TrackCount(), 2);
  EXPECT_NE(pageView->Window().FindTrackDisplay(first), nullptr);
  EXPECT_NE(pageView->Window().FindTrackDisplay(second), nullptr);
  windows::TSoundMixer& w = mixerView->Window();
  for (int32_t line : lines) {
    Tpchanctrl* c = nullptr;
    EXPECT_TRUE(w.Channels().TryGet(line, c)) << line;
    EXPECT_NE(w.Def()->GroupOfChannel(line), nullptr) << line;
  }
  EXPECT_TRUE(prompts.Messages.empty());
}

}  // namespace
}  // namespace quor::test
