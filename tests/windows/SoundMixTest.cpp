// The mixer window over a definition of its own: the strips it builds, the
// two layouts as rectangle tables, the effect lists, the lookups, the
// initial SysEx, the notices from any thread, the rebuild cycle and the
// song-file writers through the load road.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "WindowsTestSupport.h"
#include "base/LangTable.h"
#include "base/ScratchFiles.h"
#include "engine/CrossOverGate.h"
#include "engine/MixerMap.h"
#include "instruments/PlugInIds.h"
#include "platform/AppMessages.h"
#include "platform/Streams.h"
#include "support/AllocationCounter.h"
#include "support/Eventually.h"
#include "support/TestEnv.h"
#include "engine/QuorPlayer.h"
#include "files/SaveAndLoad.h"
#include "files/UndoStuff.h"
#include "song/Sequence_B.h"
#include "song/SongFixture.h"
#include "song/UndoStack.h"
#include "windows/SoundMix.h"

namespace quor {
namespace {

using namespace windows;
using TChanControl = windows::TChanControl;

// Runs the mixer window with real widgets but mostly without an audio player, by handing it a
// definition built by hand and then reading back geometry, captions, lookups and written bytes.
// The main fixture gives the window a gate whose two layout callbacks are replaced by counters, so
// a test can see how often a layout asked for row heights. A second fixture puts a real player
// behind the window and sends shipped setup files through load, rebuild and save. In both, the
// application must exist before any widget, which is why this type is a base class: bases are
// constructed before members and before the fixture's own constructor body.
struct TWithApplication {
  TWithApplication() { test::EnsureWidgetsApplication(); }
};

// Several rounds, because handling one posted event can post another. It does not wait for time to
// pass, so a timer that is not yet due stays silent; tests that need one wait for it explicitly.
void Pump() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class SoundMix : public ::testing::Test, private TWithApplication {
 protected:
  SoundMix() {
    EXPECT_TRUE(StartMixerControls().empty());
    dir = test::MakeTempDir("soundmix");
    ScratchFileManager().SetFolder(dir);
    // Strip rows as the arrange window would report them: 48 high.
    gate.CollectStripHeights = [this] {
      // Stands in for the arrange window: every row the mixer has listed in Positions gets the
      // same height. The value is read at call time, so a test may change rowHeight up to the
      // moment it switches to the track layout.
      for (int32_t i = 0; i < gate.Positions->Count(); ++i) {
        gate.Positions->Item(i).Height = rowHeight;
        gate.Positions->Item(i).ExpandedHeight = 0;
      }
      ++geometryCalls;
    };
    gate.ApplyStripHeights = [this] { ++layoutDoneCalls; };
    // The window gets a null player here, so play state in these tests changes only through the
    // play callbacks that the tests call themselves. It keeps working with the gate by address, so
    // both callbacks are set first.
    mixer = std::make_unique<TSoundMixer>(nullptr, &gate);
  }
  ~SoundMix() override {
    // The window must go before the mixer controls are shut down. Left to the member destructors
    // it would outlive that call, since members are destroyed after this body has run.
    mixer.reset();
    StopMixerControls();
  }

  // One group to build: its port, the ids of its channels in strip order, and the number of
  // buffers belonging to the group itself, as opposed to the aux buffers shared by the whole
  // mixer.
  struct TGroupSpec {
    TPortRec Port;
    std::vector<int32_t> Ids;
    int Buffers = 0;
  };

  // A live definition of the groups, aux buffers and main buses.
  TMixerDef& Realize(const std::vector<TGroupSpec>& groups, int auxBuffers = 0, int inputs = 1, int outputs = 2) {
    for (const TGroupSpec& spec : groups)
      for (int32_t id : spec.Ids) {
        // Channels belong to the mixer's own list, keyed by id, so they must be in it before a
        // group can refer to them. Each gets one part with the same number as the channel, which
        // lets the tests use an id as a part number too.
        auto c = std::make_unique<Tpchanctrl>(id);
        auto part = std::make_unique<TPartSpecClass>();
        part->PartNumber = id;
        c->Parts.push_back(std::move(part));
        mixer->Channels().Put(id, std::move(c));
      }
    auto def = mixer->NewMixerDef({});
    // Whatever the new definition starts with is removed, so that group indexes in the tests match
    // the order of the specs exactly.
    def->PortMap.Clear();
    def->Groups.Clear();
    for (const TGroupSpec& spec : groups) {
      auto g = std::make_unique<Tmxgrp>(&spec.Port);
      g->SetBufferCount(spec.Buffers);
      for (int32_t id : spec.Ids) {
        Tpchanctrl* c = nullptr;
        mixer->Channels().TryGet(id, c);
        // The group only borrows the channel pointer that TryGet found, and the channel points
        // back at its group. Both links are needed, since lookups go from group to channel as well
        // as from channel to group.
        g->Channels.Add(c);
        c->Group = g.get();
      }
      // The port map takes the raw pointer before the unique_ptr is moved into Groups, because g
      // is null afterwards. The group object itself does not move, so the pointers kept in the map
      // and in the channels stay good.
      def->PortMap.AddGroup(g.get(), true);
      def->Groups.Add(std::move(g));
    }
    // Summarised once, after the last group is in, so that the totals cover all of them.
    def->PortMap.SummarizeAll();
    for (int i = 0; i < auxBuffers; ++i) def->MixBuffers.Add(std::make_unique<TMixBuf>());
    for (int i = 0; i < inputs; ++i) def->MainInputs.Add(std::make_unique<TMainIOBus>());
    for (int i = 0; i < outputs; ++i) def->MainOutputs.Add(std::make_unique<TMainIOBus>());
    // Ownership passes to the window here and def becomes null, so the live definition is fetched
    // again for the caller. The strips that the tests look at hang on this definition.
    mixer->RealizeMixer(std::move(def), false, nullptr, false, false);
    return *mixer->Def();
  }

  // Sampler with two buffers, a MIDI output, a VST instrument port.
  TMixerDef& ThreeGroups(int auxBuffers = 0) {
    // The ids of each group start at a multiple of 16 (0, 16, 32), so an id, a group index and a
    // position within a group are rarely the same number and a mix-up between them shows.
    return Realize({{InitDefaultPortRec(), {0, 1}, 2},
                    {MakePortRec(MakeMidiDevicePortGuid("Midi Out", 0)), {16, 17}, 0},
                    {MakePortRec(MakePlugInPortGuid("Synth")), {32}, 0}},
                   auxBuffers);
  }

  // Geometry is relative to the parent widget. A panel's rectangle is therefore in mixer
  // coordinates, while a channel strip's is measured from the corner of its panel.
  static QRect Rect(const quor::TMixerControl* c) { return WidgetOf(c)->geometry(); }
  static QRect Rect(const std::unique_ptr<TMixerPanel>& p) { return WidgetOf(p.get())->geometry(); }
  template <class T>
  static QRect Rect(const std::unique_ptr<T>& p) {
    return WidgetOf(p.get())->geometry();
  }

  // Painting is exercised on every run, since the grab comes first; the picture is written only if
  // the environment names a folder. A failed assertion leaves this helper alone, and the calling
  // test goes on.
  void Keep(QWidget& w, const char* name) {
    QImage image = w.grab().toImage();
    ASSERT_FALSE(image.isNull());
    const char* out = std::getenv("QUOR_TEST_ARTIFACTS");
    if (!out || !*out) return;
    auto folder = std::filesystem::path(out) / "windows";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(image.save(QString::fromStdString((folder / name).string())));
  }

  std::filesystem::path dir;
  TCrossOverGate gate;
  int32_t rowHeight = 48;
  int geometryCalls = 0, layoutDoneCalls = 0;
  std::unique_ptr<TSoundMixer> mixer;
};

TEST_F(SoundMix, TheFormCarriesItsTextsMenusAndTimers) {
  EXPECT_EQ(mixer->windowTitle().toStdString(), LangText2(562));
  EXPECT_EQ(mixer->size(), QSize(569, 280));
  EXPECT_TRUE(mixer->Button1->isHidden());
  EXPECT_EQ(mixer->Button2->text(), "Fixpchan");
  const std::pair<QAction*, int> localised[] = {
      {mixer->EffectMoveUp1, 566},        {mixer->EffectMoveDown1, 567}, {mixer->EffectRemove1, 568},
      {mixer->MoveChannel1, 569},         {mixer->TrackPartproperties1, 570},
      {mixer->BufferProps, 571},          {mixer->Remove, 572}};
  // The text number is streamed into the message so that a failure tells which menu entry is
  // wrong.
  for (auto [action, text] : localised) EXPECT_EQ(action->text().toStdString(), LangText2(text)) << text;
  EXPECT_EQ(mixer->QuorSampItem->text(), "Quor m/a (also hosts Vst iinstruments)");
  EXPECT_EQ(mixer->Reverbsend1->text(), "Reverb send (cc 91 level)");
  EXPECT_EQ(mixer->Pogram1->text(), "Program");
  EXPECT_FALSE(mixer->PlayTimer->isActive());
  EXPECT_TRUE(mixer->IdleTimer->isActive());
  EXPECT_EQ(mixer->PlayTimer->interval(), 100);
  EXPECT_TRUE(mixer->FreeLayout);
}

TEST_F(SoundMix, NothingLiveAnswersNothing) {
  EXPECT_EQ(mixer->MixerHeight(), 0);
  const uint8_t* data = nullptr;
  int32_t length = 0, pchannel = 0;
  EXPECT_FALSE(mixer->InitialSysexAt(0, data, length, pchannel));
  EXPECT_EQ(mixer->GroupIndexOfPart(0), -1);
  EXPECT_EQ(mixer->DefaultInitialSysex(), nullptr);
}

TEST_F(SoundMix, BuildingMakesEveryStripFromTheDefinition) {
  TMixerDef& def = ThreeGroups(2);
  ASSERT_EQ(def.MixBuffers.Count(), 2);
  EXPECT_EQ(dynamic_cast<TBusBufControl*>(def.MixBuffers[1]->Strip.get())->CaptionText(), "Aux 2");
  EXPECT_EQ(dynamic_cast<TGroupPanel*>(def.Groups[2]->Panel.get())->GroupIndex(), 2);
  auto strip = [&](int g, int c) { return dynamic_cast<TChanControl*>(def.Groups[g]->Channels[c]->Strip.get()); };
  EXPECT_EQ(strip(1, 1)->StripId(), 17);
  EXPECT_EQ(strip(0, 0)->Layout(), 1);
  // Audio inputs only on the sampler's channels.
  EXPECT_EQ(strip(0, 0)->List()->Background(), QColor(Qt::black));
  EXPECT_NE(strip(1, 0)->List()->Background(), QColor(Qt::black));
  auto io = [&](TMainIOBus* bus) { return dynamic_cast<TMainIOBusControl*>(bus->Strip.get()); };
  // An input bus is named by its pair of channels counted from zero, an output bus by a letter,
  // and an aux buffer by a number counted from one, so index 1 is "Aux 2".
  EXPECT_EQ(io(def.MainInputs[0])->CaptionText(), "0 - 1");
  EXPECT_EQ(io(def.MainOutputs[0])->CaptionText(), "A");
  EXPECT_EQ(io(def.MainOutputs[1])->CaptionText(), "B");
  TMixElemAddr addr;
  // Goes both ways: from a widget to its address in the definition, then from that address back to
  // the channel. The label case shows that parts of a panel resolve, not only whole strips.
  ASSERT_TRUE(mixer->ElementOfControl(WidgetOf(def.Groups[1]->InstrumentLabel), addr));
  EXPECT_EQ(addr.Kind, kElemInstrumentLabel);
  EXPECT_EQ(addr.Group, 1);
  ASSERT_TRUE(mixer->ElementOfControl(strip(0, 1), addr));
  EXPECT_EQ(mixer->ItemOfElement(addr).Channel, def.Groups[0]->Channels[1]);
}

TEST_F(SoundMix, FreeRowsAsATable) {
  // Horizontally each panel starts 2 pixels after the one before: 30 + 142 + 2 = 174, 174 + 122 +
  // 2 = 298, 298 + 62 + 2 = 362. Two strips need 2 + 2 * 60 = 122, but two buffers need 70 + 2 +
  // 70 = 142, and the wider one sets the first panel's width. The bottom is 90 + 250 = 340, and
  // three buses of 40 stacked up to it begin at 220.
  TMixerDef& def = ThreeGroups();
  // Rows start below a buffer strip's height (80) and 2 pixels from top 8.
  const std::pair<QRect, QRect> cases[] = {
      {Rect(def.Groups[0]->Panel), QRect(30, 90, 142, 250)},  // two buffers wider than two strips
      {Rect(def.Groups[1]->Panel), QRect(174, 90, 122, 250)},
      {Rect(def.Groups[2]->Panel), QRect(298, 90, 62, 250)},
      {Rect(def.Groups[0]->Buffers[0]->Strip), QRect(30, 8, 70, 80)},
      {Rect(def.Groups[0]->Buffers[1]->Strip), QRect(102, 8, 70, 80)},
      {Rect(def.Groups[1]->Channels[1]->Strip), QRect(62, 22, 60, 226)},
      // No aux buffers: the main buses 2 pixels right of the last panel,
      // the last ending at the layout bottom.
      {Rect(def.MainInputs[0]->Strip), QRect(362, 220, 184, 40)},
      {Rect(def.MainOutputs[0]->Strip), QRect(362, 260, 184, 40)},
      {Rect(def.MainOutputs[1]->Strip), QRect(362, 300, 184, 40)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << i;
  EXPECT_EQ(mixer->MixerHeight(), 340);
  EXPECT_EQ(mixer->height(), 390);
  EXPECT_TRUE(def.LayoutMode);
  EXPECT_EQ(WidgetOf(def.Groups[0]->InstrumentLabel)->geometry().topLeft(), QPoint(4, 1));
  mixer->resize(560, 400);
  Keep(*mixer, "mixer-free-layout.png");
}

TEST_F(SoundMix, AuxBuffersStackInColumnsAndPushTheMainBusesRight) {
  // Strips stack upwards from the bottom: 340 - 80 = 260, then 82 less each time, giving 178 and
  // 96. The next would start at 14, above the rows' top, so it opens a new column at 362 + 72 =
  // 434. The buses follow the last column at 434 + 72 = 506.
  TMixerDef& def = ThreeGroups(4);
  // Bottom 340, rows from 90: two strips of 80 fit a column.
  const std::pair<QRect, QRect> cases[] = {
      {Rect(def.MixBuffers[0]->Strip), QRect(362, 260, 70, 80)},
      {Rect(def.MixBuffers[1]->Strip), QRect(362, 178, 70, 80)},
      {Rect(def.MixBuffers[2]->Strip), QRect(362, 96, 70, 80)},
      {Rect(def.MixBuffers[3]->Strip), QRect(434, 260, 70, 80)},
      {Rect(def.MainInputs[0]->Strip), QRect(506, 220, 184, 40)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << i;
}

TEST_F(SoundMix, TrackRowsAsATable) {
  TMixerDef& def = ThreeGroups();
  mixer->SetAlignedToTracks(true);
  EXPECT_FALSE(def.LayoutMode);
  EXPECT_EQ(geometryCalls, 1);
  EXPECT_EQ(layoutDoneCalls, 1);
  // One position record for each channel, 2 + 2 + 1, in group order. Index 3 is thus the second
  // channel of the second group.
  ASSERT_EQ(gate.Positions->Count(), 5);
  const std::pair<QRect, QRect> cases[] = {
      {Rect(def.Groups[0]->Panel), QRect(0, 0, 156, 114)},
      {Rect(def.Groups[1]->Panel), QRect(0, 114, 156, 114)},
      {Rect(def.Groups[2]->Panel), QRect(0, 228, 156, 66)},
      {Rect(def.Groups[0]->Channels[0]->Strip), QRect(0, 18, 156, 48)},
      {Rect(def.Groups[0]->Channels[1]->Strip), QRect(0, 66, 156, 48)},
      {Rect(def.Groups[2]->Channels[0]->Strip), QRect(0, 18, 156, 48)},
      // One row of buffers beside the records, right of the panel.
      {Rect(def.Groups[0]->Buffers[0]->Strip), QRect(158, 0, 70, 80)},
      {Rect(def.Groups[0]->Buffers[1]->Strip), QRect(230, 0, 70, 80)},
      {Rect(def.MainInputs[0]->Strip), QRect(0, 310, 184, 40)},
      {Rect(def.MainOutputs[1]->Strip), QRect(0, 390, 184, 40)},
  };
  // Every panel has 18 pixels above its rows: 18 + 2 * 48 = 114 for two channels and 18 + 48 = 66
  // for one. The panels end at 228 + 66 = 294, and the main buses begin 16 below that, at 310.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << i;
  EXPECT_EQ(mixer->MixerHeight(), 430);
  EXPECT_EQ(def.Groups[1]->Channels[0]->TrackHeight, 48);
  // Row tops are counted from the top of the mixer, not of the panel: 114 for the group, 18 above
  // its rows and 48 for the row before make 180.
  EXPECT_EQ(gate.Positions->Item(3).Layout[kRowTop], 180);
  mixer->resize(320, 440);
  Keep(*mixer, "mixer-track-layout.png");
}

TEST_F(SoundMix, BuffersTallerThanTheRowsPushTheNextGroupDown) {
  // Has to be set before the switch below, since the gate hands out the heights during that call.
  rowHeight = 30;
  TMixerDef& def = Realize({{InitDefaultPortRec(), {0}, 3}, {MakePortRec(MakeMidiDevicePortGuid("M", 0)), {16}, 0}});
  mixer->SetAlignedToTracks(true);
  // Records end at 48; the buffers' row at 80: the next group moves by 32.
  EXPECT_EQ(Rect(def.Groups[0]->Panel), QRect(0, 0, 156, 80));
  // The buffers stay in a single row however many there are: 156 + 2 + 2 * 72 = 302 for the third.
  EXPECT_EQ(Rect(def.Groups[0]->Buffers[2]->Strip), QRect(302, 0, 70, 80));
  EXPECT_EQ(Rect(def.Groups[1]->Panel), QRect(0, 80, 156, 48));
}

TEST_F(SoundMix, SwitchingLayoutsTwiceWithOneValueDoesNothingTheSecondTime) {
  ThreeGroups();
  mixer->SetAlignedToTracks(false);  // already free
  EXPECT_EQ(geometryCalls, 0);
  mixer->SetAlignedToTracks(true);
  mixer->SetAlignedToTracks(true);
  EXPECT_EQ(geometryCalls, 1);
  EXPECT_EQ(dynamic_cast<TChanControl*>(mixer->Def()->Groups[0]->Channels[0]->Strip.get())->Layout(), 0);
  mixer->SetAlignedToTracks(false);
  EXPECT_EQ(dynamic_cast<TChanControl*>(mixer->Def()->Groups[0]->Channels[0]->Strip.get())->Layout(), 1);
  // Going back must give the same rectangle as a mixer that never left the free layout, so nothing
  // of the track layout may linger in the panels.
  EXPECT_EQ(Rect(mixer->Def()->Groups[1]->Panel), QRect(174, 90, 122, 250));
}

TEST_F(SoundMix, EffectListsRunFromTheLastEffectAndNameSends) {
  TMixerDef& def = ThreeGroups(2);
  Tpchanctrl* c = def.Groups[0]->Channels[0];
  const TGuid a = MakePlugInPortGuid("A"), b = MakePlugInPortGuid("B"), unnamed = MakePlugInPortGuid("C");
  for (const TGuid& g : {a, b, unnamed}) {
    auto e = std::make_unique<TEffect>();
    e->Header.ClassGuid = g;
    c->Effects.Add(std::move(e));
  }
  auto send = std::make_unique<TEffect>();
  send->Header.ClassGuid = SendEffectGuid();
  // The send points at a buffer owned by the same definition, here the one captioned "Aux 2", and
  // its line is built from that target rather than from a plug-in name.
  send->SendTarget = def.MixBuffers[1];
  def.Groups[0]->Buffers[0]->Effects.Add(std::move(send));
  // The two name services are replaced in a local copy that is passed straight to the fill call.
  // The lambda returns an empty name for the third plug-in, which the list has to show as "XXXX"
  // instead of a blank line.
  TMixerStripServices s = mixer->StripServices();
  s.PlugInName = [&](const TGuid& g) { return g == a ? "A" : g == b ? "B" : ""; };
  s.PlugInPortIndex = [](const void*) { return 0; };
  FillEffectLists(def, s);
  auto* list = dynamic_cast<TChanControl*>(c->Strip.get())->List();
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(list->LineText(0), "XXXX");
  EXPECT_EQ(list->LineText(1), "B");
  EXPECT_EQ(list->LineText(2), "A");
  auto* bufList = dynamic_cast<TBusBufControl*>(def.Groups[0]->Buffers[0]->Strip.get())->List();
  ASSERT_EQ(bufList->Count(), 1);
  EXPECT_EQ(bufList->LineText(0), "SndA 2, 1");
}

TEST_F(SoundMix, LookupsOverTheLiveDefinition) {
  TMixerDef& def = ThreeGroups();
  EXPECT_EQ(mixer->GroupIndexOfPart(17), 1);
  EXPECT_EQ(mixer->ChannelGroup(32), def.Groups[2]);
  TGuid key;
  ASSERT_TRUE(mixer->ChannelKey(16, key));
  int32_t index = -1;
  EXPECT_TRUE(mixer->FindChannelByKey(key, index));
  EXPECT_EQ(index, 16);
  EXPECT_FALSE(mixer->ChannelKey(5, key));
  TQuorPortRep* rep = nullptr;
  ASSERT_TRUE(mixer->PortRepOfPart(1, rep));
  EXPECT_TRUE(IsDefaultPortGuid(rep->Port.PortGuid));
  // Ids 0 and 1 are taken, so the next ordinary one is 2; with the flag set the answer is 9
  // instead. In the second group 16 and 17 are taken, which gives 18.
  EXPECT_EQ(mixer->AllocChannelId(rep, false), 2);
  EXPECT_EQ(mixer->AllocChannelId(rep, true), 9);
  EXPECT_EQ(mixer->AllocChannelIdInGroup(1, false), 18);
  int32_t group = 0, id = 0;
  ASSERT_TRUE(mixer->AllocDefaultChannelId(group, id));
  // With three groups the answer 3 is one past the last index: the channel would go into a group
  // that does not exist yet. GroupNeedsNoPort must therefore accept that index as well.
  EXPECT_EQ(group, 3);
  EXPECT_EQ(id, 2);
  EXPECT_TRUE(mixer->GroupNeedsNoPort(3));
  EXPECT_TRUE(mixer->GroupNeedsNoPort(0));
  EXPECT_FALSE(mixer->GroupNeedsNoPort(1));
  int32_t blocks = 0, channels = 0;
  mixer->PortCapacity(DefaultPortGuid(), rep->Position, blocks, channels);
  // The capacity reported is what is still free, so the two channels already on the sampler are
  // taken off the total.
  EXPECT_EQ(channels, kSamplerChannelGroups * 15 - 2);
  TBigSet ids(100);
  int32_t kind = 0;
  // Both start as true so that the false expected below can only come from the call having written
  // it.
  bool effects = true, audio = true;
  ASSERT_TRUE(mixer->GroupChannelSummary(16, ids, kind, effects, audio));
  EXPECT_TRUE(ids.Contains(17));
  EXPECT_FALSE(effects);
  EXPECT_EQ(kind, kPortKindMidiDevice);
  TGuid shown;
  mixer->ShowChannelProgramSelectorHook = [&](const TGuid& k) { shown = k; };
  mixer->ShowChannelProgramSelector(key);
  EXPECT_EQ(shown, key);
}

TEST_F(SoundMix, InitialSysexCountsAcrossTheGroups) {
  ThreeGroups();
  const uint8_t first[] = {0xF0, 0x41, 0xF7}, second[] = {0xF0, 0x42, 0x10, 0xF7}, third[] = {0xF0, 0x7E, 0xF7};
  // The -1 messages go to the default list, the specific one to the group holding channel 17.
  // Numbering runs through the default list first, so the message added last becomes number 1 and
  // the one added second becomes number 2. Its port is reported as 16, the first channel of that
  // group, not as 17.
  mixer->AddInitialSysex(-1, first, 3);
  mixer->AddInitialSysex(17, second, 4);
  mixer->AddInitialSysex(-1, third, 3);
  ASSERT_EQ(mixer->DefaultInitialSysex()->Count(), 2);
  const std::tuple<int32_t, uint8_t, int32_t, int32_t> cases[] = {
      {0, 0x41, 3, 0}, {1, 0x7E, 3, 0}, {2, 0x42, 4, 16}};
  for (auto [n, second_byte, length, port] : cases) {
    const uint8_t* data = nullptr;
    // Starts at a value that no case expects, so a call that leaves the port unset fails the
    // comparison.
    int32_t len = 0, pchannel = -5;
    ASSERT_TRUE(mixer->InitialSysexAt(n, data, len, pchannel)) << n;
    EXPECT_EQ(data[1], second_byte) << n;
    EXPECT_EQ(len, length) << n;
    EXPECT_EQ(pchannel, port) << n;
  }
  const uint8_t* data = nullptr;
  int32_t len = 0, pchannel = 0;
  EXPECT_FALSE(mixer->InitialSysexAt(3, data, len, pchannel));
  EXPECT_EQ(MixerServices(), mixer.get());
  mixer->MutedSet.Include(17);
  mixer->MutedSet.Include(3);
  // The variable is both cursor and result: it goes in as the last channel found, with -1 to
  // begin, and comes out as the next higher one. The order is by number, so 3 comes before 17
  // although it was included later.
  int32_t muted = -1;
  ASSERT_TRUE(mixer->NextMutedChannel(muted));
  EXPECT_EQ(muted, 3);
  ASSERT_TRUE(mixer->NextMutedChannel(muted));
  EXPECT_EQ(muted, 17);
  EXPECT_FALSE(mixer->NextMutedChannel(muted));
}

TEST_F(SoundMix, NoticesReachTheirTargets) {
  std::vector<std::pair<intptr_t, intptr_t>> events;
  int refreshes = 0;
  mixer->MixerEventHook = [&](intptr_t kind, intptr_t data) { events.push_back({kind, data}); };
  mixer->RefreshPluginProgramsHook = [&] { ++refreshes; };
  TSoundMixer::PostMixerMessage(2, 1234);
  TSoundMixer::PostMixerMessage(3, 99);
  TSoundMixer::PostMixerMessage(4, 0);
  Pump();
  // Kinds 2 and 3 reach the event hook with their data unchanged. Kind 4 goes to the refresh hook
  // alone and must not appear in this list.
  EXPECT_EQ(events, (std::vector<std::pair<intptr_t, intptr_t>>{{2, 1234}, {3, 99}}));
  EXPECT_EQ(refreshes, 1);
}

TEST_F(SoundMix, NoticesFromAnotherThreadWaitInTheRingWithoutAllocating) {
  std::vector<std::pair<intptr_t, intptr_t>> events;
  mixer->MixerEventHook = [&](intptr_t kind, intptr_t data) { events.push_back({kind, data}); };
  // Begins at 1, so the check for zero also fails if the thread never stored its count.
  size_t allocations = 1;
  std::thread producer([&] {
    test::TAllocationCount count;
    TSoundMixer::PostMixerMessage(2, 7);
    // Idle requests of one plug-in coalesce into one entry.
    for (int i = 0; i < 10; ++i) TSoundMixer::PostMixerMessage(1, 0x1000);
    allocations = count.Allocations();
  });
  // The join also makes it valid to read the plain allocation variable that the thread wrote.
  producer.join();
  EXPECT_EQ(allocations, 0u);
  Pump();
  EXPECT_TRUE(events.empty());  // nothing before the idle timer drains
  mixer->DrainNotices();
  // The idle requests were in the ring too, yet only the kind 2 notice gets to the event hook. The
  // ring is shared by the process, so it is also checked to be empty afterwards and leaves nothing
  // for the next test.
  EXPECT_EQ(events, (std::vector<std::pair<intptr_t, intptr_t>>{{2, 7}}));
  intptr_t w = 0, l = 0;
  EXPECT_FALSE(MixerNoticeRing().Get(w, l));
}

TEST(MixerNoticeRing, AFullRingDropsTheNewestAndCountsIt) {
  TMixerNoticeRing ring;
  for (size_t i = 0; i < TMixerNoticeRing::kSize; ++i) ASSERT_TRUE(ring.Put(2, static_cast<intptr_t>(i)));
  EXPECT_FALSE(ring.Put(2, 999));
  EXPECT_EQ(ring.TakeDropped(), 1u);
  intptr_t w = 0, l = 0;
  ASSERT_TRUE(ring.Get(w, l));
  EXPECT_EQ(l, 0);
  // The Get above freed exactly one slot, and this request fills it. The next Put succeeds on a
  // full ring because an equal request is already waiting, so it needs no slot.
  EXPECT_TRUE(ring.Put(1, 5));
  EXPECT_TRUE(ring.Put(1, 5));  // coalesced, not stored
  size_t n = 0;
  while (ring.Get(w, l)) ++n;
  // One of the kSize entries was taken out and one idle request was stored, which makes kSize
  // again. A coalesced request stored by mistake would not have fitted.
  EXPECT_EQ(n, TMixerNoticeRing::kSize);
  EXPECT_TRUE(ring.Put(1, 5));  // drained: a new request is stored again
  EXPECT_TRUE(ring.Get(w, l));
  EXPECT_EQ(l, 5);
}

TEST_F(SoundMix, ARebuildWhileStoppedStartsNothingAndKeepsTheDefinition) {
  TMixerDef& def = ThreeGroups(1);
  // Copied before the rebuild, and the definition is asked for again after it, so the test does
  // not rely on the old reference surviving.
  const int groups = def.Groups.Count();
  int rebinds = 0, selects = 0;
  mixer->RebindRecordingHook = [&] { ++rebinds; };
  mixer->SelectStripHook = [&] { ++selects; };
  mixer->RebuildMixer();
  ASSERT_NE(mixer->Def(), nullptr);
  EXPECT_EQ(mixer->Def()->Groups.Count(), groups);
  EXPECT_EQ(mixer->Def()->MixBuffers.Count(), 1);
  EXPECT_EQ(mixer->Def()->Groups[1]->Channels[1]->Index, 17);
  EXPECT_FALSE(mixer->IsPlaying());
  EXPECT_EQ(rebinds, 1);
  EXPECT_EQ(selects, 1);
  EXPECT_EQ(mixer->RebuildCount(), 1);
}

TEST_F(SoundMix, ARebuildAskedForDuringTheStopWaitRunsAfterItOnce) {
  ThreeGroups();
  mixer->OnInitPlayCB();
  ASSERT_TRUE(mixer->IsPlaying());
  // While the wait runs: a second rebuild is asked for, then the end notice.
  QTimer::singleShot(50, [&] { mixer->RebuildMixer(); });
  QTimer::singleShot(150, [&] { mixer->OnEndPlayCB(); });
  mixer->StopPlaybackAndWait();
  EXPECT_FALSE(mixer->IsPlaying());
  EXPECT_EQ(mixer->RebuildCount(), 0);  // nothing ran inside the wait
  // The postponed rebuild is run by the event loop after the wait has returned. The second pump
  // shows that it was queued once and does not queue itself again.
  Pump();
  EXPECT_EQ(mixer->RebuildCount(), 1);
  Pump();
  EXPECT_EQ(mixer->RebuildCount(), 1);
}

TEST_F(SoundMix, PlayNoticesTellTheMainWindow) {
  TRecordingMessageReceiver main(TAppTarget::MainWindow);
  mixer->OnInitPlayCB();
  EXPECT_TRUE(mixer->IsPlaying());
  mixer->TempSolo = true;
  mixer->OnEndPlayCB();
  EXPECT_FALSE(mixer->TempSolo);
  // The two messages differ only in their last value, 1 at the start of play and 0 at its end. The
  // end notice also clears the temporary solo.
  EXPECT_EQ(main.Messages(), (std::vector<TAppMessage>{{TAppTarget::MainWindow, kMsgPlayRecordState, 1, 1},
                                                       {TAppTarget::MainWindow, kMsgPlayRecordState, 1, 0}}));
}

TEST_F(SoundMix, ClosingWhileDockedFloatsOutAndHidesNeverDestroys) {
  ThreeGroups();
  QWidget dock;
  dock.resize(400, 400);
  // Taken before docking, since the dock and the track layout may give the window another size.
  // The rectangle passed on when it floats out must have this one.
  const QSize undocked = mixer->size();
  mixer->Docked(&dock);
  dock.show();
  mixer->show();
  mixer->SetAlignedToTracks(true);
  Keep(dock, "mixer-docked.png");
  gate.MixerDocked = [] { return true; };
  QRect floated;
  mixer->FloatOutOfDock = [&](const QRect& r) { floated = r; };
  // False means that the close event was refused. The window is hidden all the same, and its
  // definition stays alive for the next time it is shown.
  EXPECT_FALSE(mixer->close());
  EXPECT_TRUE(mixer->isHidden());
  EXPECT_EQ(floated.size(), undocked);
  EXPECT_NE(mixer->Def(), nullptr);
  // A Qt parent deletes its children, and dock is destroyed at the end of this scope. The window
  // belongs to the fixture's unique_ptr, so it must be detached first or it would be deleted
  // twice.
  mixer->setParent(nullptr);
}

TEST_F(SoundMix, UndoingAMixerMapSnapshotRestoresTheOldInitialSysex) {
  ThreeGroups();
  const uint8_t before[] = {0xF0, 0x41, 0x01, 0xF7}, after[] = {0xF0, 0x42, 0x02, 0xF7};
  mixer->AddInitialSysex(-1, before, 4);
  auto song = test::MakeSong<Museq_B>(2);
  TUndoStack undo;
  std::filesystem::create_directories(dir / "undo");
  undo.SetUndoDir(dir / "undo");
  // The undo stack needs the mixer twice: through the file services to write a snapshot, and
  // through the open services to read it back.
  TSongFileServices files;
  files.Mixer = mixer.get();
  undo.SetFileServices(files);
  TSongOpenServices open;
  open.Mixer = mixer.get();
  undo.SetOpenServices(open);
  // The snapshot is taken with one message in the list. The second is added afterwards, so
  // restoring has to remove it and keep the first, recognised by its 0x41.
  undo.PushUndo("sysex", song.get(), kPieceMixerMap, 1, 0);
  mixer->AddInitialSysex(-1, after, 4);
  ASSERT_EQ(mixer->DefaultInitialSysex()->Count(), 2);
  ASSERT_TRUE(undo.RestoreNewestStep(*song));
  ASSERT_EQ(mixer->DefaultInitialSysex()->Count(), 1);
  EXPECT_EQ(mixer->DefaultInitialSysex()->MessageAt(0)->Data()[1], 0x41);
  EXPECT_EQ(mixer->Def()->Groups.Count(), 3);
}

// A song's mixer saved with the window's writers and opened through the
// load road gives the same mixer and the same bytes again.
TEST_F(SoundMix, TheLoadRoadGivesBackWhatTheWritersStored) {
  TMixerDef& def = ThreeGroups(1);
  const uint8_t sysex[] = {0xF0, 0x43, 0x10, 0x4C, 0xF7}, more[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  mixer->AddInitialSysex(-1, sysex, 5);
  mixer->AddInitialSysex(-1, more, 6);
  // Puts channel 17 before 16, so that the round trip has to keep the strip order and cannot pass
  // by sorting channels by id.
  def.Groups[1]->Channels.Move(0, 1);
  auto write = [&] {
    TMemoryStream settings, list;
    mixer->WriteSettings(settings);
    mixer->WriteMixerList(list);
    // The pair holds copies of the bytes, which therefore outlive the two local streams.
    return std::pair(settings.Bytes(), list.Bytes());
  };
  const auto [settings, list] = write();
  // The messages as "insy" chunks of the first group's LIST, in order.
  {
    auto at = [&](const std::vector<uint8_t>& chunk, size_t from) {
      // Gives the offset of the chunk, or the size of the settings if it is absent. A missing
      // message thus fails the order checks below, because nothing lies beyond the end.
      return std::search(settings.begin() + from, settings.end(), chunk.begin(), chunk.end()) - settings.begin();
    };
    // A chunk is a four-letter id, a four-byte size with the low byte first, and then the data;
    // the sizes 5 and 6 are those of the two messages.
    std::vector<uint8_t> first = {'i', 'n', 's', 'y', 5, 0, 0, 0}, second = {'i', 'n', 's', 'y', 6, 0, 0, 0};
    first.insert(first.end(), sysex, sysex + 5);
    second.insert(second.end(), more, more + 6);
    const auto groupTwo = at({'m', 'g', 'r', 'p'}, size_t(at({'m', 'g', 'r', 'p'}, 0)) + 4);
    const auto one = at(first, 0), two = at(second, 0);
    EXPECT_LT(one, two);
    EXPECT_LT(two, groupTwo);
  }

  // The map as the song reader hands it on: a file, the positions, "tmpm".
  const auto map = dir / "song.aud";
  {
    // The inner scope closes the file before the load below opens it.
    TFileStream f(map, TFileMode::fmCreate);
    TMemoryStream m;
    mixer->WriteMixerMap(m);
    f.Write(m.Bytes().data(), m.Bytes().size());
  }
  auto positions = std::make_unique<TMixGrpTrackPositions>();
  {
    TMemoryStream mxli;
    def.WriteMxli(mxli);
    const auto& b = mxli.Bytes();
    // LIST header (12), then "mxit" chunks.
    size_t at = 12;
    while (at + 8 <= b.size()) {
      // The size is stored low byte first. The top byte is widened to unsigned before its shift,
      // because shifting it as a plain int could run into the sign bit.
      const uint32_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | uint32_t(b[at + 7]) << 24;
      positions->Add(std::span<const uint8_t>(b.data() + at + 8, size));
      // Chunk data is padded to an even length, and the padding is not part of the size: a chunk
      // of 5 bytes takes 8 + 5 + 1 = 14.
      at += 8 + size + (size & 1);
    }
  }
  // The load takes ownership of the settings it is given, so it gets a copy and not the window's
  // own object.
  auto tmp = std::make_unique<TMixerTmpSettings>(*mixer->Settings);
  mixer->LoadMixer(map, std::move(positions), std::move(tmp));
  EXPECT_FALSE(std::filesystem::exists(map));
  // The load puts another definition in place, so from here on the checks use this reference and
  // not def.
  TMixerDef& opened = *mixer->Def();
  ASSERT_EQ(opened.Groups.Count(), 3);
  EXPECT_EQ(opened.Groups[1]->Channels[0]->Index, 17);
  EXPECT_EQ(opened.Groups[0]->Buffers.Count(), 2);
  EXPECT_EQ(opened.MixBuffers.Count(), 1);
  ASSERT_EQ(mixer->DefaultInitialSysex()->Count(), 2);
  EXPECT_EQ(mixer->DefaultInitialSysex()->MessageAt(1)->Size(), 6u);
  const auto [settingsAgain, listAgain] = write();
  EXPECT_EQ(settingsAgain, settings);
  EXPECT_EQ(listAgain, list);
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// The default mixer setups through a real player's graph: opened through
// the load road, rebuilt, written and opened again to the same bytes.
class SoundMixPlayer : public ::testing::Test, private TWithApplication {
 protected:
  SoundMixPlayer() {
    EXPECT_TRUE(StartMixerControls().empty());
    dir = test::MakeTempDir("soundmixplayer");
    ScratchFileManager().SetFolder(dir);
    TPlayerSetup setup;
    setup.Device = TGraphDevice{44100, 256, {"in 1", "in 2"}, {"out 1", "out 2"}};
    setup.InstallMidiInput = false;
    player = std::make_unique<TQuorPlayer>(setup);
    mixer = std::make_unique<TSoundMixer>(player.get(), &gate);
    // The channels are put in before any load, so that they are there for a setup file to refer
    // to.
    for (int32_t id : {0, 1, 9}) mixer->Channels().Put(id, std::make_unique<Tpchanctrl>(id));
  }
  ~SoundMixPlayer() override {
    // The window was given the player's address, so it goes first, then the player, and the shared
    // controls last.
    mixer.reset();
    player.reset();
    StopMixerControls();
  }
  std::pair<std::vector<uint8_t>, std::vector<uint8_t>> Write() {
    TMemoryStream settings, list;
    mixer->WriteSettings(settings);
    mixer->WriteMixerList(list);
    return {settings.Bytes(), list.Bytes()};
  }

  std::filesystem::path dir;
  TCrossOverGate gate;
  std::unique_ptr<TQuorPlayer> player;
  std::unique_ptr<TSoundMixer> mixer;
};

TEST_F(SoundMixPlayer, DefaultSetupsOpenRebuildAndSaveTheSameBytes) {
  // Finds the installed data relative to the test program, so the working directory does not
  // matter: a program at /x/bin/test looks under /x/share. The link in /proc exists on Linux only.
  const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "share" /
                      "quorvelle" / "common" / "Quorvelle" / "Quorvelle6";
  for (const char* name : {"audiopath1.aud", "midifile.aud"}) {
    SCOPED_TRACE(name);
    const auto map = dir / name;
    // Loading deletes the map file it is given, so the test works on a copy and leaves the
    // installed setup in place.
    std::filesystem::copy_file(folder / name, map, std::filesystem::copy_options::overwrite_existing);
    mixer->LoadMixer(map, nullptr, nullptr);
    ASSERT_NE(mixer->Def(), nullptr);
    ASSERT_EQ(mixer->Def()->Groups.Count(), 1);
    // The reference is what the window writes after the first load, not the content of the setup
    // file. The rebuild and the second load are both measured against it.
    const auto first = Write();
    mixer->RebuildMixer();
    EXPECT_FALSE(mixer->IsPlaying());
    EXPECT_EQ(Write(), first);

    const auto again = dir / "again.aud";
    {
      TMemoryStream m;
      mixer->WriteMixerMap(m);
      TFileStream f(again, TFileMode::fmCreate);
      f.Write(m.Bytes().data(), m.Bytes().size());
    }
    mixer->LoadMixer(again, nullptr, std::make_unique<TMixerTmpSettings>(*mixer->Settings));
    EXPECT_EQ(Write(), first);
  }
}

// The meter timer gives the plug-in editors their idle call only while a
// definition is live; its drain of the ring runs either way, which shows
// the timer fired.
TEST_F(SoundMixPlayer, TheMeterTimerIdlesThePlugInEditorsOnlyWithALiveDefinition) {
  ASSERT_EQ(mixer->Def(), nullptr);
  ASSERT_TRUE(mixer->IdleTimer->isActive());
  // Only a marker: once this entry counts as applied, the timer has certainly run. Without it,
  // zero idle calls could just mean that the timer had not fired yet.
  mixer->Storybuf.Put(0, 0x0307, 10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mixer->RingEntriesApplied() == 1; }, 10000));
  EXPECT_EQ(player->PlugInEditorIdleCalls(), 0);

  const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "share" /
                      "quorvelle" / "common" / "Quorvelle" / "Quorvelle6";
  std::filesystem::copy_file(folder / "midifile.aud", dir / "midifile.aud",
                             std::filesystem::copy_options::overwrite_existing);
  mixer->LoadMixer(dir / "midifile.aud", nullptr, nullptr);
  ASSERT_NE(mixer->Def(), nullptr);
  // Waits for more than zero, not for an exact number, because the timer may fire several times
  // before the condition is looked at.
  EXPECT_TRUE(QTest::qWaitFor([&] { return player->PlugInEditorIdleCalls() > 0; }, 10000));
}

}  // namespace
}  // namespace quor
