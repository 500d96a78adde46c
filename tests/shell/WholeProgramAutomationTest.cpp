// Automation parts in the whole program: "Create track" on an effect's
// chain entry and on a group buffer gives each a plug-in part that plays on
// the automation channel of its element; rendered, the parts' events move
// the plug-in's parameter and the bus gain, also after the song was saved
// and opened again, and "Delete track" deletes the part of its element.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDomElement>

#include <filesystem>
#include <string>
#include <vector>

#include "WholeProgram.h"
#include "engine/AudioDumper.h"
#include "engine/AudioGraph.h"
#include "engine/CrossOverGate.h"
#include "engine/QuorPlayer.h"
#include "files/Sequence_D.h"
#include "instruments/PlugNamesAndPaths.h"
#include "instruments/PlugShellImpl.h"
#include "shell/views/MixerView.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "support/ScratchFolder.h"
#include "support/TestEnv.h"
#include "windows/MixElems.h"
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

  // "Create track" on the group buffer and on the effect's chain entry:
  // the bus's part comes first, its automation plays after the effect's,
  // so part numbers and lines differ.
  TMixElemAddr busAddr;
  TMixItemBase* found = nullptr;
  ASSERT_TRUE(window->Def()->AddrOfGuid(busKey, busAddr, found));
  window->BufferMenuAddr = busAddr;
  window->BufferRightClickPopupHandler(window->CreateAutoBustrack1);
  chain.Effect = 0;
  window->EffectMenuAddr = chain;
  window->AutoEffectClick(window->CreateAutotrack1);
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

}  // namespace
}  // namespace quor
