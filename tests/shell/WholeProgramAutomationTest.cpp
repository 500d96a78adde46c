// Automation parts in the whole program: "Create track" on an effect's
// chain entry and on a group buffer gives each a plug-in part that plays on
// the automation channel of its element; rendered, the parts' events move
// the plug-in's parameter and the bus gain, also after the song was saved
// and opened again, and "Delete track" deletes the part of its element.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDomElement>
#include <QThread>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "WholeProgram.h"
#include "engine/AudioDumper.h"
#include "engine/AudioGraph.h"
#include "engine/CrossOverGate.h"
#include "engine/MidiCapture.h"
#include "engine/QuorPlayer.h"
#include "files/Sequence_D.h"
#include "instruments/PlugNamesAndPaths.h"
#include "instruments/PlugShellImpl.h"
#include "shell/views/MixerView.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/UndoStack.h"
#include "support/PumpUntil.h"
#include "support/ScratchFolder.h"
#include "support/TestEnv.h"
#include "windows/MixElems.h"
#include "windows/MixerControls.h"
#include "windows/SoundMix.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

const fs::path kMidiFile = fs::path(QUOR_SOURCE_DIR) / "tests/files/data/midi/corpus/good_tempo_map.mid";
constexpr int32_t kFull = 16777215;

class WholeProgramAutomation : public ::testing::Test {
 protected:
  void SetUp() override {
    controller = std::make_unique<TQuorMan>(factory);
    auto* view = dynamic_cast<TMixerWindowView*>(&controller->Mixer());
    ASSERT_NE(view, nullptr);
    window = &view->Window();
    dir = MakeTempDir("wholeautomation");
    fs::copy_file("/usr/lib/vst/3BandEQ-vst.so", dir / "3BandEQ-vst.so");
    UpdatePluginFolders({dir.string()}, dir / "catalogue.xml");
    QDomElement folder = PluginCatalogue()->documentElement().firstChildElement();
    for (QDomElement dll = folder.firstChildElement("dll"); !dll.isNull(); dll = dll.nextSiblingElement("dll"))
      if (dll.attribute("name").toStdString() == "3BandEQ-vst") eqClass = PluginNodeGuid(dll);
    ASSERT_FALSE(eqClass.IsNull());
    ASSERT_TRUE(controller->OpenSong(kMidiFile));
    ASSERT_NE(window->Def(), nullptr);
  }
  void TearDown() override {
    controller.reset();
    FreePluginCatalogue();
  }

  TMixItemBase* Element(const TGuid& key) const {
    TMixElemAddr addr;
    TMixItemBase* found = nullptr;
    return window->Def()->AddrOfGuid(key, addr, found) ? found : nullptr;
  }
  const TSinglePartData* PartOfKey(const TGuid& key) const {
    const TPartData& parts = *controller->Song->Parts;
    for (int32_t i = 0; i < parts.Count(); ++i)
      if (parts.PartAt(i)->Kind == kPartPlugIn && parts.PartAt(i)->PartGuid == key) return parts.PartAt(i);
    return nullptr;
  }
  // An automation event at the start of the first bar for the part.
  void AddAutomation(const TSinglePartData& part, int32_t param, double value) {
    Museq_A::TEditGuard edit(*controller->Song);
    TBarEventRec* cursor = nullptr;
    InsertBarEvent(controller->Song->BarByIndex(0), cursor,
                   NewBarEvent(kEvAutomation, param, part.Key, int32_t(value * kFull), 1, 0, 0));
  }
  // Renders the first bar offline through the program's player.
  void RenderFirstBar() {
    std::unique_ptr<IMixdownPlayer> mixdown = MixdownPlayerOf(*controller->Player());
    TAudioDumper dumper(*mixdown);
    dumper.InitForAction(controller->Song.get());
    ASSERT_TRUE(dumper.Dump(dir / "render.wav", 0, 0, 0));
  }
  TVstPlugIn* EqPlugIn() const {
    auto* e = static_cast<TEffect*>(Element(eqKey));
    return e && e->LiveNode ? static_cast<TPlugElem*>(e->LiveNode)->PlugIn : nullptr;
  }
  TBusNode* Bus() const {
    TMixItemBase* b = Element(busKey);
    return b ? static_cast<TBusNode*>(b->LiveNode) : nullptr;
  }
  // The EQ on the first channel; "Create track" on the first group buffer
  // and on the EQ's chain entry: the bus's part comes first, its automation
  // plays after the effect's, so part numbers and lines differ.
  void CreateTracks() {
    Tmxgrp* group = window->Def()->Groups[0];
    ASSERT_GT(group->Channels.Count(), 0);
    ASSERT_GT(group->Buffers.Count(), 0);
    const int32_t channel = group->Channels[0]->Index;
    busKey = group->Buffers[0]->Guid;
    Tpchanctrl* c = nullptr;
    ASSERT_TRUE(window->Channels().TryGet(channel, c));
    TMixElemAddr chain;
    ASSERT_TRUE(window->Def()->AddrOfLabel(c->Strip->EffectList(), chain));
    chain.Effect = -1;
    window->EffectMenuAddr = chain;
    window->AddEffectMenuClick(eqClass);
    ASSERT_TRUE(window->Channels().TryGet(channel, c));
    ASSERT_EQ(c->Effects.Count(), 1);
    eqKey = c->Effects[0]->Guid;
    TMixElemAddr busAddr;
    TMixItemBase* found = nullptr;
    ASSERT_TRUE(window->Def()->AddrOfGuid(busKey, busAddr, found));
    window->BufferMenuAddr = busAddr;
    window->BufferRightClickPopupHandler(window->CreateAutoBustrack1);
    chain.Effect = 0;
    window->EffectMenuAddr = chain;
    window->AutoEffectClick(window->CreateAutotrack1);
  }
  // Every automated element's part plays on the element's pchannel, and
  // the mixer's item of the element holds the part's number.
  void ExpectBound(const TGuid& key) {
    const TSinglePartData* part = PartOfKey(key);
    ASSERT_NE(part, nullptr);
    const TMixItemBase* element = Element(key);
    ASSERT_NE(element, nullptr);
    ASSERT_GE(element->Index, 0);
    EXPECT_EQ(part->Line, element->Index);
    const TAutoMxItemRep* item = controller->Gate->AutomationItems.FindByKey(key);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->PChannel, part->Key);
  }

  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  std::unique_ptr<TQuorMan> controller;
  windows::TSoundMixer* window = nullptr;
  fs::path dir;
  TGuid eqClass, eqKey, busKey;
};

TEST_F(WholeProgramAutomation, CreatedTracksPlayOnTheirPlugInAndBusAlsoAfterSaveAndOpen) {
  CreateTracks();
  ExpectBound(eqKey);
  ExpectBound(busKey);
  EXPECT_EQ(PartOfKey(eqKey)->Line, PartOfKey(busKey)->Key);
  EXPECT_EQ(PartOfKey(busKey)->Line, PartOfKey(eqKey)->Key);

  AddAutomation(*PartOfKey(eqKey), 2, 0.75);
  AddAutomation(*PartOfKey(busKey), 0, 0.36);
  ASSERT_NE(EqPlugIn(), nullptr);
  ASSERT_NE(Bus(), nullptr);
  EqPlugIn()->SetParameter(2, 0.25f);
  RenderFirstBar();
  EXPECT_NEAR(EqPlugIn()->GetParameter(2), 0.75, 1e-4);
  EXPECT_NEAR(Bus()->Gain, 0.36, 1e-4);

  const fs::path file = dir / "automated.qvr";
  ASSERT_TRUE(controller->SaveSong(file, -1));
  ASSERT_TRUE(controller->OpenSong(file));
  // The open's stop hands its end notice to the main thread, as the event
  // loop would run it before the musician reaches the render dialog.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ExpectBound(eqKey);
  ExpectBound(busKey);
  ASSERT_NE(EqPlugIn(), nullptr);
  ASSERT_NE(Bus(), nullptr);
  EqPlugIn()->SetParameter(2, 0.25f);
  Bus()->Gain = 1.0f;
  RenderFirstBar();
  EXPECT_NEAR(EqPlugIn()->GetParameter(2), 0.75, 1e-4);
  EXPECT_NEAR(Bus()->Gain, 0.36, 1e-4);

  // "Delete track" on the bus deletes the bus's part, by its number.
  const int32_t parts = controller->Song->Parts->Count();
  TMixElemAddr busAddr;
  TMixItemBase* found = nullptr;
  ASSERT_TRUE(window->Def()->AddrOfGuid(busKey, busAddr, found));
  window->BufferMenuAddr = busAddr;
  window->BufferRightClickPopupHandler(window->DeleteAutoBustrack1);
  EXPECT_EQ(PartOfKey(busKey), nullptr);
  EXPECT_EQ(controller->Song->Parts->Count(), parts - 1);
  EXPECT_EQ(controller->Gate->AutomationItems.FindByKey(busKey), nullptr);
  EXPECT_EQ(Element(busKey)->Index, -1);
  ExpectBound(eqKey);
  EXPECT_TRUE(prompts.Messages.empty());
}

// The play's clock time now and the tick the player is at then.
std::pair<int64_t, int32_t> PlayedNow(TQuorPlayer& player) {
  for (int i = 0; i < 10000; ++i) {
    const int64_t time = player.Graph().GetGraphRefTime();
    int32_t tick = 0;
    if (player.CurrentTick(tick) && time >= 0 && player.Graph().GetGraphRefTime() == time) return {time, tick};
    QThread::msleep(1);
  }
  ADD_FAILURE() << "not playing";
  return {-1, -1};
}

// While recording, the bus buffer's fader moved on its strip and a
// controller the input map turns into the EQ's parameter 2 are recorded
// into the armed automation parts of the bus and of the EQ: an automation
// event each, with its parameter, the value in 24 bits and the tick it was
// moved at. Undo takes both out in one step.
TEST_F(WholeProgramAutomation, ABusFaderAndAMappedControllerAreRecordedIntoTheArmedAutomationParts) {
  CreateTracks();
  const int32_t busPart = PartOfKey(busKey)->Key, eqPart = PartOfKey(eqKey)->Key;
  // The first input's controller 74 on channel 1 moves the EQ's parameter 2.
  TInputMapPage page;
  TInputMapEntryRec rec;
  rec.Key = PackInputMapKey(0, 0, 3 * 256 + 74);
  rec.Target = eqKey;
  rec.Action = 1;
  rec.SetParamIndex(2);
  page.Entries.push_back(rec);
  TQuorPlayer& player = *controller->Player();
  player.SetInputMapper(0, &page, true);
  player.SelectInputMapper(0, 0);
  Museq_D& song = *controller->Song;
  int32_t i = -1;
  TSinglePartData* p = nullptr;
  while (song.Parts->NextPart(i, p)) p->RecordState = p->Key == busPart || p->Key == eqPart ? 1 : 0;
  TMixElemAddr busAddr;
  TMixItemBase* found = nullptr;
  ASSERT_TRUE(window->Def()->AddrOfGuid(busKey, busAddr, found));
  auto* strip = dynamic_cast<windows::TBusBufControl*>(window->Def()->BufferAtAddr(busAddr)->Strip.get());
  ASSERT_NE(strip, nullptr);

  controller->ToggleRecord();
  ASSERT_TRUE(controller->IsRecording());
  ASSERT_TRUE(PumpUntil([&] { return player.IsPlaying() && player.Graph().GetGraphRefTime() >= 2'000'000; }));
  const int32_t from = PlayedNow(player).second;
  {
    windows::TMixerUserChange user;
    strip->SetFaderValue(64);
  }
  const uint8_t controllerMove[3] = {0xB0, 74, 100};
  CaptureList().PushShortMessage(0, 3, controllerMove, player.Graph().GetGraphRefTime());
  const int32_t to = PlayedNow(player).second;
  controller->ToggleRecord();
  // An undo brings the song back as a new one.
  auto automationOf = [&](int32_t part) {
    std::vector<std::pair<const TBarEventRec*, int32_t>> events;  // with the song tick
    for (barheadtyp* b = controller->Song->Head; b; b = b->Next)
      for (const TBarEventRec* e = b->Events; e; e = e->Next)
        if (e->Part == part && e->Type == kEvAutomation) events.emplace_back(e, int32_t(b->StartTick) + e->Tick);
    return events;
  };
  ASSERT_TRUE(PumpUntil([&] { return !automationOf(busPart).empty() && !automationOf(eqPart).empty(); }));
  controller->Stop();

  struct TCase {
    int32_t Part, Param;
    double Value;
  };
  for (const TCase& c : {TCase{busPart, 0, strip->FaderGain()}, TCase{eqPart, 2, 100 / 127.0}}) {
    SCOPED_TRACE(c.Part);
    const auto events = automationOf(c.Part);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(BarEventParam(*events[0].first, -1), c.Param);
    EXPECT_EQ(BarEventValue(*events[0].first), int32_t(std::nearbyint(c.Value * kFull)));
    EXPECT_GE(events[0].second, from);
    EXPECT_LE(events[0].second, to + 1);
  }
  EXPECT_EQ(controller->UndoStack().GetUndoCaption(), "Record layer");
  controller->UndoLast();
  EXPECT_TRUE(automationOf(busPart).empty());
  EXPECT_TRUE(automationOf(eqPart).empty());
  EXPECT_TRUE(prompts.Messages.empty());
}

// A step that puts the parts back without a mixer definition (a part's
// name, say) leaves the channels and their effects as they are, and brings
// back the automation channels its parts had then: when the graph has
// since given the elements others, the parts are bound to the graph's again.
TEST_F(WholeProgramAutomation, AnUndoThatPutsThePartsBackBindsThemToTheGraphsChannels) {
  Tmxgrp* group = window->Def()->Groups[0];
  ASSERT_GT(group->Channels.Count(), 0);
  const int32_t channel = group->Channels[0]->Index;
  Tpchanctrl* c = nullptr;
  ASSERT_TRUE(window->Channels().TryGet(channel, c));
  TMixElemAddr chain;
  ASSERT_TRUE(window->Def()->AddrOfLabel(c->Strip->EffectList(), chain));
  chain.Effect = -1;
  window->EffectMenuAddr = chain;
  window->AddEffectMenuClick(eqClass);
  window->AddEffectMenuClick(eqClass);
  ASSERT_TRUE(window->Channels().TryGet(channel, c));
  ASSERT_EQ(c->Effects.Count(), 2);
  const TGuid first = c->Effects[0]->Guid, second = c->Effects[1]->Guid;
  for (int32_t effect : {0, 1}) {
    chain.Effect = effect;
    window->EffectMenuAddr = chain;
    window->AutoEffectClick(window->CreateAutotrack1);
  }
  ExpectBound(first);
  ExpectBound(second);
  const int32_t firstLine = PartOfKey(first)->Line;

  // The name of a part, then the effects change places: so do their channels.
  controller->UndoStack().PushUndo("Part name", controller->Song.get(), kPieceParts, 0, -1);
  const_cast<TSinglePartData*>(PartOfKey(first))->Name = "renamed";
  chain.Effect = 0;
  window->EffectMenuAddr = chain;
  window->EffectMoveUp1Click();
  ExpectBound(first);
  ExpectBound(second);
  ASSERT_NE(PartOfKey(first)->Line, firstLine);

  controller->UndoLast();
  EXPECT_NE(PartOfKey(first)->Name, "renamed");
  // The channel keeps its effects, in their new order.
  ASSERT_TRUE(window->Channels().TryGet(channel, c));
  ASSERT_EQ(c->Effects.Count(), 2);
  EXPECT_EQ(c->Effects[0]->Guid, second);
  ExpectBound(first);
  ExpectBound(second);
  EXPECT_TRUE(prompts.Messages.empty());
}

}  // namespace
}  // namespace quor
