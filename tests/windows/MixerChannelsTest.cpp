// The mixer's channels, user changes and player feedback over a live
// definition of the window's own: strips as parts come and go, group moves
// with the port checks, the channel menu, drag and drop, the undo steps and
// settings of every strip change, mute and solo, and the mixer tool fed
// from another thread.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <thread>
#include <utility>

#include "WindowsTestSupport.h"
#include "base/LangTable.h"
#include "base/ScratchFiles.h"
#include "engine/CrossOverGate.h"
#include "engine/MidiMessage.h"
#include "platform/DebugTrace.h"
#include "song/UndoStack.h"
#include "support/FakePrompts.h"
#include "support/TestEnv.h"
#include "windows/MixerChannels.h"
#include "windows/MixerFeedback.h"
#include "windows/SoundMix.h"

namespace quor {
namespace {

using namespace windows;
using TChanControl = windows::TChanControl;

// A base of the fixture, so the application exists before the fixture's constructor creates the
// mixer, which is a widget.
struct TWithApplication {
  TWithApplication() { test::EnsureWidgetsApplication(); }
};

// Records the undo steps pushed.
class TRecordingUndo : public IUndoStack {
 public:
  // Installs itself as the global undo stack for as long as it lives. The tests create it after
  // their set-up, so steps pushed by building the mixer are not recorded, and being a local it is
  // gone before the fixture destroys the mixer.
  TRecordingUndo() { SetUndoStack(this); }
  ~TRecordingUndo() override { SetUndoStack(nullptr); }
  void ClearUndo() override { Steps.clear(); }
  void PushUndo(const std::string& text, Museq_A* song, uint32_t flags, int32_t, int32_t) override {
    // A mixer step carries no song; the two trailing numbers are ignored.
    EXPECT_EQ(song, nullptr);
    Steps.push_back({text, flags});
  }
  std::vector<std::pair<std::string, uint32_t>> Steps;
};

class MixerChannels : public ::testing::Test, private TWithApplication {
 protected:
  // Order matters: the shared control resources are started and the gate's hooks set before the
  // mixer is created with a pointer to that gate. The hooks read and write the fixture's members
  // at the time of the call, so a test can add to audioParts later and the mixer sees it.
  MixerChannels() {
    EXPECT_TRUE(StartMixerControls().empty());
    dir = test::MakeTempDir("mixerchannels");
    ScratchFileManager().SetFolder(dir);
    gate.IsAudioPart = [this](int32_t part) { return audioParts.count(part) > 0; };
    gate.SelectForProperties = [this](int32_t part, int32_t kind, int32_t, bool, void*) {
      selected.push_back({part, kind});
    };
    mixer = std::make_unique<TSoundMixer>(nullptr, &gate);
    mixer->LineRemapHook = [this](const TChannelRenumbering& r) { remaps.push_back(r); };
  }
  ~MixerChannels() override {
    // The mixer goes while the control resources still exist. Left to the member destructors, it
    // would go after StopMixerControls.
    mixer.reset();
    StopMixerControls();
  }

  // One group to build: its port, the channels in it and how many bus buffers it has. An id serves
  // as both part number and channel id.
  struct TGroupSpec {
    TPortRec Port;
    std::vector<int32_t> Ids;
    int Buffers = 0;
  };

  // The channels come as the controller adds the song's parts (part number
  // = channel id, named "P<id>"); then a definition with the groups.
  TMixerDef& Realize(const std::vector<TGroupSpec>& groups, int auxBuffers = 0) {
    // The channels must exist first: the loop over the groups looks them up by id and puts the
    // pointer it gets straight into the group.
    for (const TGroupSpec& spec : groups)
      for (int32_t id : spec.Ids) mixer->AddChannelStrip(id, id, "P" + std::to_string(id));
    auto def = mixer->NewMixerDef({});
    // Whatever groups the new definition came with are dropped, so the group indexes the tests use
    // are exactly the positions in the given list.
    def->PortMap.Clear();
    def->Groups.Clear();
    for (const TGroupSpec& spec : groups) {
      auto g = std::make_unique<Tmxgrp>(&spec.Port);
      g->SetBufferCount(spec.Buffers);
      // Each buffer gets an identity of its own; the automation test finds its item by this Guid.
      for (TMixBuf* b : g->Buffers) b->Guid = NewGuid();
      for (int32_t id : spec.Ids) {
        Tpchanctrl* c = nullptr;
        mixer->Channels().TryGet(id, c);
        // The link is kept on both sides: the group lists the channel and the channel points back
        // to its group. Setting only one would leave lookups by group and by channel in
        // disagreement.
        g->Channels.Add(c);
        c->Group = g.get();
      }
      // The port map keeps a plain pointer, so it is given before ownership moves into Groups.
      // Moving the unique_ptr leaves the group at the same address, and the pointer in each
      // channel stays good as well.
      def->PortMap.AddGroup(g.get(), true);
      def->Groups.Add(std::move(g));
    }
    // Runs once all groups are in the map, since it covers the whole map.
    def->PortMap.SummarizeAll();
    for (int i = 0; i < auxBuffers; ++i) def->MixBuffers.Add(std::make_unique<TMixBuf>());
    def->MainOutputs.Add(std::make_unique<TMainIOBus>());
    // Ownership of the definition passes to the mixer here and def is empty afterwards, which is
    // why the function returns the mixer's own definition.
    mixer->RealizeMixer(std::move(def), false, nullptr, false, false);
    mixer->ApplySettings(*mixer->Settings);
    return *mixer->Def();
  }

  // Sampler {0, 1} with a buffer, a full MIDI output port {16..31}, a
  // second sampler group {2}.
  TMixerDef& ThreeGroups() {
    // Sixteen ids, as many as a MIDI port has channels, so nothing more fits. They start at 16 to
    // keep the low ids, among them 9 for drums, free for the other groups.
    std::vector<int32_t> full;
    for (int32_t i = 16; i < 32; ++i) full.push_back(i);
    return Realize({{InitDefaultPortRec(), {0, 1}, 1},
                    {MakePortRec(MakeMidiDevicePortGuid("Midi Out", 0)), full, 0},
                    {InitDefaultPortRec(), {2}, 1}});
  }

  // Null when the id has no channel or its strip is of another type. A strip can be replaced or
  // removed when parts or groups change, so the tests ask again by id.
  TChanControl* Strip(int32_t id) {
    Tpchanctrl* c = nullptr;
    return mixer->Channels().TryGet(id, c) ? dynamic_cast<TChanControl*>(c->Strip.get()) : nullptr;
  }
  // Does no range check: the group and the buffer must exist in the realized definition.
  TBusBufControl* BufferStrip(int g, int b = 0) {
    return dynamic_cast<TBusBufControl*>(mixer->Def()->Groups[g]->Buffers[b]->Strip.get());
  }
  int32_t GroupOf(int32_t id) { return mixer->GroupIndexOfPart(id); }
  std::vector<int32_t> Muted() {
    std::vector<int32_t> out;
    // Starts below the first id; each Next moves v on to a muted id, and a negative result ends
    // the walk.
    int32_t v = -1;
    while (mixer->MutedSet.Next(v) >= 0) out.push_back(v);
    return out;
  }
  void UserMute(int32_t id, bool on) {
    // Marks what happens in this scope as the user's doing, so the change has to be made while the
    // object lives.
    TMixerUserChange user;
    Strip(id)->SetMute(on);
  }
  void UserSolo(int32_t id, bool on) {
    TMixerUserChange user;
    Strip(id)->SetSolo(on);
  }

  std::filesystem::path dir;
  // Declared before mixer, so it is destroyed after it; the mixer holds a pointer to the gate.
  TCrossOverGate gate;
  std::set<int32_t> audioParts;
  std::vector<std::pair<int32_t, int32_t>> selected;
  std::vector<TChannelRenumbering> remaps;
  std::unique_ptr<TSoundMixer> mixer;
};

// ---- channels and groups ----

TEST_F(MixerChannels, TwoPartsShareOneStripAndDeletingOneKeepsIt) {
  ThreeGroups();
  mixer->AddChannelStrip(100, 1, "Second");
  Tpchanctrl* c = nullptr;
  ASSERT_TRUE(mixer->Channels().TryGet(1, c));
  ASSERT_EQ(c->Parts.size(), 2u);
  EXPECT_EQ(dynamic_cast<namelabeltyp*>(c->Parts[1]->NameLabel.get())->Text(), "Second");
  // The strip keeps the first part's name as its caption; the second part only adds a name label.
  TChanControl* strip = Strip(1);
  EXPECT_EQ(strip->CaptionText(), "P1");
  EXPECT_EQ(strip->property("quorTag").toInt(), 1);

  mixer->RenameChannel(100, "Renamed");
  EXPECT_EQ(c->Parts[1]->Name, "Renamed");
  int32_t index = -1;
  EXPECT_EQ(mixer->FindPartChannel(100, index), c);
  EXPECT_EQ(index, 1);

  // Starts as true, so the false expected below shows that the call writes the flag itself.
  bool rebuild = true;
  mixer->RemovePartChannel(100, rebuild);
  EXPECT_FALSE(rebuild);
  // The same pointer as before: the strip was kept, not rebuilt under the same id.
  EXPECT_EQ(Strip(1), strip);
  EXPECT_EQ(c->Parts.size(), 1u);
  // A part without a channel changes nothing.
  mixer->RemovePartChannel(12345, rebuild);
  EXPECT_FALSE(rebuild);
}

TEST_F(MixerChannels, APartMovesToANewChannelInItsGroupOrJoinsAnExistingOne) {
  TMixerDef& def = ThreeGroups();
  mixer->AddChannelStrip(100, 0, "Shared");
  bool rebuild = false, moved = false;
  // Onto a new id: a strip of its own in the part's old group.
  mixer->SetPartChannel(100, 5, rebuild, moved);
  EXPECT_TRUE(moved);
  EXPECT_TRUE(rebuild);
  int32_t index = -1;
  Tpchanctrl* own = mixer->FindPartChannel(100, index);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->Group, def.Groups[0]);
  EXPECT_EQ(own->Parts.size(), 1u);
  EXPECT_EQ(mixer->FindPartChannel(0, index)->Parts.size(), 1u);
  // Onto an existing channel: the part joins it, its label beside the strip,
  // and its own channel goes.
  const int32_t oldId = own->Index;
  Tpchanctrl* target = def.Groups[2]->Channels[0];
  mixer->SetPartChannel(100, target->Index, rebuild, moved);
  EXPECT_TRUE(moved);
  EXPECT_TRUE(rebuild);
  ASSERT_EQ(target->Parts.size(), 2u);
  EXPECT_EQ(WidgetOf(target->Parts[1]->NameLabel.get())->parentWidget(),
            WidgetOf(target->Strip.get())->parentWidget());
  Tpchanctrl* gone = nullptr;
  EXPECT_FALSE(mixer->Channels().TryGet(oldId, gone));
  // Its own channel again: nothing.
  mixer->SetPartChannel(100, target->Index, rebuild, moved);
  EXPECT_FALSE(moved);
  EXPECT_FALSE(rebuild);
}

TEST_F(MixerChannels, DeletingTheLastPartOfAGroupRemovesItAndRenumbersTheLaterPanels) {
  TMixerDef& def = Realize({{InitDefaultPortRec(), {0}, 1},
                            {InitDefaultPortRec(), {1}, 1},
                            {InitDefaultPortRec(), {2}, 1}});
  // The pointer is kept to follow the group: when the middle one goes, it slides from index 2 to
  // 1, and its panel has to carry the new index too.
  Tmxgrp* last = def.Groups[2];
  bool rebuild = false;
  mixer->RemovePartChannel(1, rebuild);
  EXPECT_TRUE(rebuild);
  ASSERT_EQ(def.Groups.Count(), 2);
  EXPECT_EQ(def.Groups[1], last);
  EXPECT_EQ(dynamic_cast<TGroupPanel*>(last->Panel.get())->GroupIndex(), 1);
  Tpchanctrl* c = nullptr;
  EXPECT_FALSE(mixer->Channels().TryGet(1, c));
}

TEST_F(MixerChannels, ChannelIdsOutsideThePortMapGetNoStrip) {
  // One below the range, the first id above it and a very large one. The valid ids are 0 to 4095,
  // and the last of them is accepted at the end of the test.
  for (int32_t id : {-1, 4096, 2000000000}) {
    // A fresh capture for each id, so the count of one line belongs to this id alone.
    TTraceCapture trace;
    mixer->AddChannelStrip(7, id, "Damaged");
    int32_t index = -1;
    EXPECT_EQ(mixer->FindPartChannel(7, index), nullptr) << id;
    // One trace line naming the part and its line; the line is not
    // renumbered.
    ASSERT_EQ(trace.Lines().size(), 1u) << id;
    EXPECT_TRUE(trace.Contains("part 7 names channel " + std::to_string(id))) << trace.Lines()[0];
  }
  EXPECT_TRUE(remaps.empty());
  EXPECT_LE(mixer->Channels().Count(), 4096);
  mixer->AddChannelStrip(7, 4095, "Last");
  EXPECT_NE(Strip(4095), nullptr);
}

TEST_F(MixerChannels, GroupMovesCheckThePortAndTellWhyTheyAreRefused) {
  ThreeGroups();
  test::TFakePrompts prompts;
  // Melodic channel 0 and drum channel 9 onto the full MIDI port.
  mixer->AddChannelStrip(9, 9, "Drums");
  const TQuorPortRep* rep = nullptr;
  // The group comes first and the channel second. This puts channel 9 in a sampler group, so the
  // refusal below is for a move out of a known place.
  ASSERT_TRUE(mixer->MoveChannelToGroup(0, 9, rep, false));
  struct Case {
    int32_t Channel;
    int32_t Group;
    bool Audio;
    int Text;
  };
  // All three aim at group 1, the full MIDI port, yet each kind of channel gets its own message:
  // melodic, drum and audio. Text is an entry number in the language file, so the check holds in
  // whatever language is loaded.
  const Case refused[] = {{0, 1, false, 258}, {9, 1, false, 257}, {1, 1, true, 256}};
  for (const Case& c : refused) {
    // The part number equals the channel id here, so this makes channel 1 audio in the answer of
    // the gate's hook. It is the last case and stays audio for the checks after the loop.
    if (c.Audio) audioParts.insert(c.Channel);
    prompts.Messages.clear();
    const int32_t before = GroupOf(c.Channel);
    EXPECT_FALSE(mixer->MoveChannelToGroup(c.Group, c.Channel, rep, false)) << c.Channel;
    ASSERT_EQ(prompts.Messages.size(), 1u) << c.Channel;
    EXPECT_EQ(prompts.Messages[0].Text, LangText(c.Text));
    // A refused move must leave the channel in the group it came from.
    EXPECT_EQ(GroupOf(c.Channel), before);
  }
  // Asked quietly, a refusal shows nothing; the audio part's channel may
  // go to another sampler group.
  prompts.Messages.clear();
  EXPECT_FALSE(mixer->PlaceChannelInGroup(1, 1, false, rep));
  EXPECT_TRUE(prompts.Messages.empty());
  ASSERT_TRUE(mixer->MoveChannelToGroup(2, 1, rep, false));
  EXPECT_EQ(GroupOf(1), 2);
}

TEST_F(MixerChannels, TheMoveMenuListsGroupsWithChannelsAndEachItemReachesItsGroup) {
  TMixerDef& def = Realize({{InitDefaultPortRec(), {0}, 0},
                            {InitDefaultPortRec(), {1}, 0},
                            {InitDefaultPortRec(), {2, 3}, 0}});
  // Group 1 empties (its channel moves to group 0).
  const TQuorPortRep* rep = nullptr;
  ASSERT_TRUE(mixer->MoveChannelToGroup(0, 1, rep, false));
  // An emptied group stays in the definition. From here on, menu positions and group indexes
  // differ, which is what the rest of the test relies on.
  ASSERT_EQ(def.Groups[1]->Channels.Count(), 0);
  mixer->ShowChannelMenu(Strip(2), 0, 0);
  std::vector<std::pair<std::string, bool>> items;
  for (QAction* a : mixer->MoveChannelMenu()->actions()) items.push_back({a->text().toStdString(), a->isEnabled()});
  // Groups are headed by their first channel: P0 stands for channels 0 and 1, P2 for 2 and 3. The
  // second is disabled because the menu was opened on strip 2, which is already there. The empty
  // group has no item.
  const std::vector<std::pair<std::string, bool>> want = {
      {LangText(32) + "P0", true}, {LangText(32) + "P2", false}, {LangText(33), true}};
  EXPECT_EQ(items, want);
  mixer->ChannelRightClick->hide();
  // The item after the empty group moves to group 2, not 1.
  mixer->ShowChannelMenu(Strip(0), 0, 0);
  mixer->ChannelRightClick->hide();
  mixer->ChannelMoveMenuClick(mixer->MoveChannelMenu()->actions()[1]);
  // Channels 2 and 3 plus the arriving 0 make three. Taking the menu position for the group index
  // would have put channel 0 alone into the empty group. The group is looked up again because its
  // index may have changed.
  EXPECT_EQ(mixer->Def()->Groups[GroupOf(0)]->Channels.Count(), 3);
  // Track/Part properties selects the label's part.
  mixer->ShowChannelMenu(Strip(3), 0, 0);
  mixer->ChannelRightClick->hide();
  mixer->ChannelMoveMenuClick(mixer->TrackPartproperties1);
  ASSERT_FALSE(selected.empty());
  // The label's part reaches the gate's hook, which recorded the part and the kind.
  EXPECT_EQ(selected.back(), (std::pair<int32_t, int32_t>{3, 13}));
}

TEST_F(MixerChannels, DropsOfAChannelStrip) {
  ThreeGroups();
  TMixElemAddr source;
  ASSERT_TRUE(mixer->ElementOfControl(Strip(0), source));
  // On its own group's bus buffer: nothing.
  EXPECT_FALSE(mixer->DragDropStrip(true, BufferStrip(0), {}, source));
  // Refused for both values of the first argument, and the channel stays where it was.
  EXPECT_FALSE(mixer->DragDropStrip(false, BufferStrip(0), {}, source));
  EXPECT_EQ(GroupOf(0), 0);
  // On another group's: it moves there (through the window's drop road).
  QMimeData mime;
  // The payload is the element's address as six 32-bit numbers, 24 bytes, in this order: kind,
  // group, channel, buffer, effect, part item. QByteArray copies the bytes, so the temporary array
  // may end with the statement.
  mime.setData(kMixerElementMimeType, QByteArray(reinterpret_cast<const char*>(std::array<int32_t, 6>{
                                                     source.Kind, source.Group, source.Channel, source.Buffer,
                                                     source.Effect, source.PartItem}
                                                                                   .data()),
                                                 24));
  QWidget* target = BufferStrip(2);
  QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  mixer->FormDragDrop(target, &drop);
  // Channel 2 was alone in that group; with channel 0 it has two.
  EXPECT_EQ(mixer->Def()->Groups[GroupOf(0)]->Channels.Count(), 2);
  EXPECT_EQ(GroupOf(0), GroupOf(2));
}

TEST_F(MixerChannels, DraggingABusBufferOnAnotherMergesTheGroups) {
  TMixerDef& def = Realize({{InitDefaultPortRec(), {0}, 1}, {InitDefaultPortRec(), {1, 2}, 1}});
  TMixElemAddr source;
  ASSERT_TRUE(mixer->ElementOfControl(BufferStrip(1), source));
  EXPECT_TRUE(mixer->DragDropStrip(true, BufferStrip(0), {}, source));
  EXPECT_TRUE(mixer->DragDropStrip(false, BufferStrip(0), {}, source));
  // Channels 1 and 2 join channel 0. The source group keeps its place in the definition but is
  // left without channels.
  EXPECT_EQ(def.Groups[0]->Channels.Count(), 3);
  EXPECT_EQ(def.Groups[1]->Channels.Count(), 0);
}

TEST_F(MixerChannels, AChannelMovesWithinItsGroup) {
  TMixerDef& def = Realize({{InitDefaultPortRec(), {0, 1, 2}, 0}});
  // Channel 0 is already first, so nothing moves and the answer is false. A position past the end,
  // such as 99, means the last place, here index 2.
  EXPECT_FALSE(mixer->MoveChannelInGroup(0, 0));
  EXPECT_TRUE(mixer->MoveChannelInGroup(0, 99));
  EXPECT_EQ(def.Groups[0]->Channels[2]->Index, 0);
}

// ---- user changes and settings ----

TEST_F(MixerChannels, SoloAndMuteSilenceExactlyTheRightChannels) {
  Realize({{InitDefaultPortRec(), {0, 1, 2, 3}, 0}});
  // Solos add up: with 0 and 1 soloed only 2 and 3 are silent, and ending the solo of 0 silences
  // it too, because 1 is still soloed.
  UserSolo(0, true);
  UserSolo(1, true);
  EXPECT_EQ(Muted(), (std::vector<int32_t>{2, 3}));
  UserSolo(0, false);
  EXPECT_EQ(Muted(), (std::vector<int32_t>{0, 2, 3}));
  // Muting the soloed channel ends its solo: no solo is left.
  UserMute(1, true);
  EXPECT_FALSE(Strip(1)->Soloed());
  EXPECT_EQ(Muted(), (std::vector<int32_t>{1}));
  // A temporary solo mutes every other channel until playback ends.
  mixer->TempSolo = true;
  mixer->SoloChannelTemporarily(3);
  EXPECT_EQ(Muted(), (std::vector<int32_t>{0, 1, 2}));
  mixer->OnEndPlayCB();
  // The temporary solo did not touch the stored state: what comes back is the user's own mute of
  // channel 1.
  EXPECT_EQ(Muted(), (std::vector<int32_t>{1}));
}

TEST_F(MixerChannels, EveryStripChangeIsUndoableAsTheTableSays) {
  TMixerDef& def = Realize({{InitDefaultPortRec(), {0}, 1}}, 1);
  TRecordingUndo undo;
  TChanControl* s = Strip(0);
  TBusBufControl* bus = BufferStrip(0);
  struct Case {
    std::function<void()> Change;
    std::string Text;
    uint32_t Flags;
  };
  // The cases run in order on the same strips and their effects stay, because the settings checked
  // after the loop are the sum of them. The output change has a flag of its own, as it belongs to
  // the map; fader and pan moves are listed with an empty text and must push nothing.
  const Case cases[] = {
      {[&] { s->SetMute(true); }, "mute", kPieceMixerTmp},
      {[&] { s->SetSolo(true); }, "solo", kPieceMixerTmp},
      {[&] { s->SetMonitor(true); }, "monitor", kPieceMixerTmp},
      {[&] { s->SetAudioInput1(1); }, "monitor chn", kPieceMixerTmp},
      {[&] { s->SetInputMap(2); }, "midi input map", kPieceMixerTmp},
      {[&] { bus->SetMute(true); }, "mute", kPieceMixerTmp},
      {[&] { bus->SetSolo(true); }, "solo", kPieceMixerTmp},
      {[&] { bus->SetOutputPair(1); }, "output", kPieceMixerMap},
      {[&] { mixer->BusGainDragEnd(bus, mdBusLevel); }, "Bus Gain", kPieceMixerTmp},
      {[&] { mixer->BusGainDragEnd(bus, mdBusInputGain); }, "Bus Input Gain", kPieceMixerTmp},
      {[&] { s->SetFaderValue(50); }, "", 0},
      {[&] { s->SetPan(20); }, "", 0},
  };
  for (const Case& c : cases) {
    undo.Steps.clear();
    {
      // The inner scope ends the user change before the steps are checked, so a step pushed at its
      // end would be counted too.
      TMixerUserChange user;
      c.Change();
    }
    if (c.Text.empty()) EXPECT_TRUE(undo.Steps.empty());
    else EXPECT_EQ(undo.Steps, (std::vector<std::pair<std::string, uint32_t>>{{c.Text, c.Flags}})) << c.Text;
  }
  // The settings hold what changed: monitor on, input 1, page 2, solo
  // (the last of mute and solo); the bus solo; the output is the map's.
  const TMixerTmpChanRec& ch = mixer->Settings->Channels.at(0);
  EXPECT_EQ(ch.Words[0], 0);
  EXPECT_EQ(ch.Words[1], -1);
  EXPECT_EQ(ch.Words[2], 1);
  // Two values share this word, one in each 16-bit half. Both are 2 here, so the word is 2 +
  // 131072 = 131074.
  EXPECT_EQ(ch.Words[4], 2 | (2 << 16));
  EXPECT_EQ(mixer->Settings->GroupBuffers.at(0).Words[4], 2);
  // The output is kept in the definition's buffer, not in the settings words checked above.
  EXPECT_EQ(def.Groups[0]->Buffers[0]->DestBus, 1);
}

TEST_F(MixerChannels, ABusLevelDragGivesOneUndoStepAtItsEnd) {
  Realize({{InitDefaultPortRec(), {0}, 1}});
  TRecordingUndo undo;
  TBusBufControl* bus = BufferStrip(0);
  // A middle value, so the drag to the left has room to lower it; set quietly, so it does not
  // count as a change.
  bus->SetFaderValueQuiet(64);
  bus->show();
  const QPoint knob = bus->KnobRect().center();
  // Qt tells the button that caused an event from those held after it. A move therefore has no
  // causing button but the left one held, and a release has the left one as cause and none held.
  auto send = [&](QEvent::Type type, QPoint p) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(p), QPointF(bus->mapToGlobal(p)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(bus, &e);
  };
  send(QEvent::MouseButtonPress, knob);
  // Ten moves, 2 to 20 pixels left of the knob. None of them may push a step; only the release
  // does, at the place of the last move.
  for (int dx = 2; dx <= 20; dx += 2) send(QEvent::MouseMove, knob + QPoint(-dx, 0));
  EXPECT_TRUE(undo.Steps.empty());
  send(QEvent::MouseButtonRelease, knob + QPoint(-20, 0));
  EXPECT_EQ(undo.Steps, (std::vector<std::pair<std::string, uint32_t>>{{"Bus Gain", kPieceMixerTmp}}));
  // The words are integers, so the gain is stored as the bit pattern of a float and has to be read
  // back with bit_cast; a plain conversion would give a meaningless number.
  const float stored = std::bit_cast<float>(mixer->Settings->GroupBuffers.at(0).Words[2]);
  EXPECT_NE(bus->FaderValue(), 64);
  EXPECT_FLOAT_EQ(stored, bus->FaderGain());
}

TEST_F(MixerChannels, AnUndoneMuteRestoresTheSettingsWithoutRaisingEvents) {
  Realize({{InitDefaultPortRec(), {0, 1}, 1}});
  // A copy, not a reference, so the mute that follows does not change it.
  const TMixerTmpSettings before = *mixer->Settings;
  UserMute(0, true);
  ASSERT_EQ(Muted(), (std::vector<int32_t>{0}));
  // Installed after the mute, so any step it records could only come from applying the old
  // settings.
  TRecordingUndo undo;
  mixer->ApplySettings(before);
  EXPECT_FALSE(Strip(0)->Muted());
  EXPECT_TRUE(Muted().empty());
  EXPECT_TRUE(undo.Steps.empty());
}

// A gain that is not a finite number reads as the default, unity; a
// negative one as silence, one past +24 dB as +24 dB.
TEST_F(MixerChannels, StaleBufferEntriesArePrunedAndDamagedGainsTamed) {
  Realize({{InitDefaultPortRec(), {0}, 1}}, 1);
  const TMixerTmpSettings realized = *mixer->Settings;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // +24 dB is a factor of about 15.8, so 100 is cut to that. The fader still shows 127, since full
  // scale is already unity; -0.5 becomes silence and shows 0.
  for (const auto& [stored, fader] :
       {std::pair{nan, 127}, {inf, 127}, {-inf, 127}, {-0.5f, 0}, {0.25f, 64}, {100.0f, 127}}) {
    SCOPED_TRACE(stored);
    // Starts from the realized settings in each round, so the damage of one value does not reach
    // the next.
    TMixerTmpSettings s = realized;
    // Three entries without a buffer behind them: group 5 does not exist, group 0 has no buffer 7,
    // and there is only one mix buffer. Pruning must leave the one real entry in each list.
    s.GroupBuffers.push_back({{5, 0, 0, 0, 0}});
    s.GroupBuffers.push_back({{0, 7, 0, 0, 0}});
    s.MixBuffers.push_back({{-1, 3, 0, 0, 0}});
    // Entry 0 is the real one. Word 2 holds its level and word 3 its input gain, both as float
    // bits.
    s.GroupBuffers[0].Words[2] = std::bit_cast<int32_t>(stored);
    s.GroupBuffers[0].Words[3] = std::bit_cast<int32_t>(stored);
    mixer->ApplySettings(s);
    EXPECT_EQ(mixer->Settings->GroupBuffers.size(), 1u);
    EXPECT_EQ(mixer->Settings->MixBuffers.size(), 1u);
    EXPECT_EQ(BufferStrip(0)->FaderValue(), fader);
    if (!std::isfinite(stored)) EXPECT_EQ(BufferStrip(0)->InputGain(), 1.0f);
  }
}

// ---- the mixer tool and the drain ----

class MixerFeedback : public MixerChannels {
 protected:
  TMidiMessageRec Message(int32_t kind, int32_t pchannel, uint8_t status, uint8_t d1, uint8_t d2, int32_t origin) {
    TMidiMessageRec m{};
    m.Kind = kind;
    m.PChannel = pchannel;
    m.Origin = origin;
    m.Status = status;
    m.Data1 = d1;
    m.Data2 = d2;
    // Every message built here points to the fixture's single payload. Two messages that need
    // different payloads cannot be prepared side by side, and threads that send on their own use a
    // local one instead.
    m.Data = &data;
    return m;
  }
  // Messages sent from a thread of their own, as the player sends them.
  std::vector<bool> FromPlayerThread(TMusicTool& tool, std::vector<TMidiMessageRec> messages) {
    // Neighbouring bools of this vector share bytes, so it must not be written from two threads.
    // Only the player writes it, and the window's thread reads it after the join.
    std::vector<bool> passed(messages.size());
    std::thread player([&] {
      for (size_t i = 0; i < messages.size(); ++i) passed[i] = tool.ProcessEvent(nullptr, &messages[i]);
    });
    // The join comes before the drain: with no sender left, the loop that drains until the queue
    // reports empty is sure to end.
    player.join();
    while (!mixer->DrainFaderQueue()) {
    }
    return passed;
  }
  TMidiMessageData data{};
};

// The cases with a player thread (run again under ThreadSanitizer).
class MixerFeedbackThreads : public MixerFeedback {};

TEST_F(MixerFeedback, TheToolAnswersItsInterface) {
  auto tool = mixer->CreateMixTool();
  int32_t types[3] = {};
  EXPECT_EQ(tool->GetMediaTypeCount(), 3);
  EXPECT_EQ(tool->GetMediaTypes(types, 3), 0);
  EXPECT_EQ((std::vector<int32_t>(types, types + 3)), (std::vector<int32_t>{0, 3, 255}));
  // Room for fewer than the three types is an error, not a shortened answer.
  EXPECT_EQ(tool->GetMediaTypes(types, 2), static_cast<int32_t>(0x80004005u));
  EXPECT_EQ(tool->Flush(), static_cast<int32_t>(0x80004001u));
  EXPECT_EQ(tool->GetFlags(), 0);
}

TEST_F(MixerFeedbackThreads, SongVolumeAndPanMoveTheStripsAndAMutedChannelStaysSilent) {
  Realize({{InitDefaultPortRec(), {0, 1}, 0}});
  UserMute(1, true);
  auto tool = mixer->CreateMixTool();
  const auto passed = FromPlayerThread(*tool, {Message(kMsgShort, 0, 0xB0, 7, 90, 1),
                                               Message(kMsgShort, 0, 0xB0, 10, 30, 1),
                                               Message(kMsgShort, 1, 0xB1, 7, 100, 1),
                                               Message(kMsgShort, 1, 0xB1, 1, 100, 1),
                                               Message(kMsgShort, 77, 0xB0, 7, 10, 1)});
  // In order: volume and pan of the open channel pass, the muted channel's volume is held back,
  // its controller 1 passes, and so does a volume for channel 77, which the mixer does not have.
  EXPECT_EQ(passed, (std::vector<bool>{true, true, false, true, true}));
  EXPECT_EQ(Strip(0)->FaderValue(), 90);
  EXPECT_EQ(Strip(0)->Pan(), 30);
  // The volume held back from the player still moves the strip, so the fader shows what will be
  // heard after unmuting.
  EXPECT_EQ(Strip(1)->FaderValue(), 100);
  // The window's own mute volume passes as a plain controller, unmirrored.
  TMidiMessageRec mute = Message(kMsgMixerVolume, 0, 176, 7, 0, 0);
  EXPECT_TRUE(tool->ProcessEvent(nullptr, &mute));
  // The tool rewrites the kind in the message it was given, so the caller's copy is changed by the
  // call.
  EXPECT_EQ(mute.Kind, kMsgShort);
  EXPECT_TRUE(mixer->DrainFaderQueue());
  EXPECT_EQ(Strip(0)->FaderValue(), 90);
}

TEST_F(MixerFeedback, AFaderMoveOnAMutedChannelIsStoredAndHeardOnlyAfterUnmuting) {
  Realize({{InitDefaultPortRec(), {0, 1}, 0}});
  std::vector<std::array<int32_t, 4>> stored;
  gate.StoreInitialValue = [&](int32_t line, int32_t category, int32_t value, int32_t controller) {
    stored.push_back({line, category, value, controller});
  };
  auto tool = mixer->CreateMixTool();
  UserMute(1, true);
  {
    TMixerUserChange user;
    Strip(1)->SetFaderValue(80);
  }
  EXPECT_EQ(stored, (std::vector<std::array<int32_t, 4>>{{1, 3, 80, 7}}));
  // The mixer's own volume (origin 0) does not reach the muted channel.
  TMidiMessageRec volume = Message(kMsgShort, 1, 0xB1, 7, 80, 0);
  EXPECT_FALSE(tool->ProcessEvent(nullptr, &volume));
  UserMute(1, false);
  EXPECT_TRUE(Muted().empty());
  // Unmuted, the stored value is what the mute volume sends, and the
  // fader's volume passes again.
  Tpchanctrl* c = nullptr;
  ASSERT_TRUE(mixer->Channels().TryGet(1, c));
  EXPECT_EQ(c->FaderVolume(), 80);
  // Built anew, since ProcessEvent may alter the message it is given.
  volume = Message(kMsgShort, 1, 0xB1, 7, 80, 0);
  EXPECT_TRUE(tool->ProcessEvent(nullptr, &volume));
  EXPECT_EQ(Strip(1)->FaderValue(), 80);
}

TEST_F(MixerFeedbackThreads, WhileTheUserDragsAFaderTheSongDoesNotMoveIt) {
  Realize({{InitDefaultPortRec(), {0}, 0}});
  TChanControl* s = Strip(0);
  s->SetFaderValueQuiet(64);
  s->show();
  const QPoint knob = s->GetFaderKnobRect().center();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(knob), QPointF(s->mapToGlobal(knob)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(s, &press);
  // The drag in progress is global state naming the kind of control and the channel. The test
  // stops here if the press missed the knob, because the rest would then prove nothing.
  ASSERT_EQ(ChanControlInDrag(), (TDragInProgress{mdChanFader, 0}));
  auto tool = mixer->CreateMixTool();
  auto passed = FromPlayerThread(*tool, {Message(kMsgShort, 0, 0xB0, 7, 10, 1), Message(kMsgShort, 0, 0xB0, 7, 11, 0)});
  // During the drag the song's volume (origin 1) is held back, while the mixer's own (origin 0)
  // passes; neither moves the fader under the user's hand.
  EXPECT_EQ(passed, (std::vector<bool>{false, true}));
  EXPECT_EQ(s->FaderValue(), 64);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(knob), QPointF(s->mapToGlobal(knob)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(s, &release);
  passed = FromPlayerThread(*tool, {Message(kMsgShort, 0, 0xB0, 7, 12, 1)});
  EXPECT_EQ(s->FaderValue(), 12);
}

TEST_F(MixerFeedbackThreads, BusLevelAutomationMovesTheKnobAndOtherParametersDoNot) {
  TMixerDef& def = Realize({{InitDefaultPortRec(), {0}, 1}});
  // As a build leaves it: the buffer's automation plays on pchannel 200,
  // its item holds the number of its part (another number).
  TMixBuf* buffer = def.Groups[0]->Buffers[0];
  int liveNode = 0;
  buffer->Index = 200;
  // Any address that is not null will do to make the buffer count as live. It is a local, so the
  // pointer is cleared at the end of the test, before the fixture destroys the mixer.
  buffer->LiveNode = &liveNode;
  TAutoMxItemRep* item = gate.AutomationItems.FindOrAdd("Bus", buffer->Guid, 0, 0);
  // Deliberately not 200: if the feedback matched by the item's number, the ramp sent on 200 would
  // not find this bus.
  item->PChannel = 7;
  // The tool reads a published table, so the new index and live node count only from this call on.
  mixer->PublishFeedbackTable();
  TBusBufControl* bus = BufferStrip(0);
  bus->SetFaderValueQuiet(0);
  // Writes the end value into the shared payload, so each ramp has to be sent before the next one
  // is made. The high word of the message selects the parameter.
  auto ramp = [&](int16_t param, int32_t end) {
    TMidiMessageRec m = Message(kMsgRamp, 200, 0, 0, 0, 1);
    m.SetHighWord(param);
    data.Ramp.RampType = kRampParameter;
    data.Ramp.EndValue = end;
    return m;
  };
  auto tool = mixer->CreateMixTool();
  auto passed = FromPlayerThread(*tool, {ramp(3, 0)});
  // Parameter 3 passes but is not mirrored. Parameter 0 is the level, and its end value 16777215
  // is 2^24 - 1, the top of the scale.
  EXPECT_EQ(passed, (std::vector<bool>{true}));
  EXPECT_EQ(bus->FaderValue(), 0);
  passed = FromPlayerThread(*tool, {ramp(0, 16777215)});
  EXPECT_EQ(passed, (std::vector<bool>{true}));
  EXPECT_EQ(bus->FaderValue(), 127);  // full scale is unity gain
  buffer->LiveNode = nullptr;
}

// A song's burst of volumes and pans, three times what the ring holds,
// sent before the window drains any: each strip ends at the last volume and
// pan the song gave it.
TEST_F(MixerFeedbackThreads, ABurstBeyondTheRingLeavesEveryStripAtItsLastValue) {
  Realize({{InitDefaultPortRec(), {0, 1, 2, 3, 4, 5, 6, 7}, 0}});
  auto tool = mixer->CreateMixTool();
  std::vector<TMidiMessageRec> burst;
  // Rounds of eight, one message per channel: even rounds carry volumes, odd ones pans. For i = 17
  // that is round 2, channel 1, a volume of 2 * 7 + 1 = 15. Neighbouring values differ, so a strip
  // left at an older value is noticed.
  for (int i = 0; i < 3 * TStorybuf::kRingSize; ++i) {
    const int32_t channel = i % 8;
    const auto value = static_cast<uint8_t>((i / 8 * 7 + channel) % 128);
    burst.push_back(Message(kMsgShort, channel, static_cast<uint8_t>(0xB0 | channel), i / 8 % 2 ? 10 : 7, value, 1));
  }
  FromPlayerThread(*tool, burst);
  for (int32_t channel = 0; channel < 8; ++channel) {
    // The expected values come from replaying the burst: the last volume and the last pan of each
    // channel win.
    int32_t volume = -1, pan = -1;
    for (const TMidiMessageRec& m : burst)
      if (m.PChannel == channel) (m.Data1 == 7 ? volume : pan) = m.Data2;
    EXPECT_EQ(Strip(channel)->FaderValue(), volume) << channel;
    EXPECT_EQ(Strip(channel)->Pan(), pan) << channel;
  }
}

TEST_F(MixerFeedback, AnIdleCallDrainsOneSliceAndTheRestFollowsFromTheEventLoop) {
  Realize({{InitDefaultPortRec(), {0, 1}, 0}});
  // A burst fits one slice: every strip has its value after one call. The
  // slice is of wall-clock time, which a busy machine can take away from
  // any call: long enough here that only the burst's size counts.
  mixer->DrainSliceUs = 10'000'000;
  mixer->Storybuf.Put(0, TMixAsTool::kCodeVolume, 40);
  mixer->Storybuf.Put(1, TMixAsTool::kCodePan, 20);
  mixer->Storybuf.Put(1, TMixAsTool::kCodeVolume, 50);
  // The counter runs on from earlier drains, so only differences are compared.
  int64_t before = mixer->RingEntriesApplied();
  mixer->IdleDrain();
  EXPECT_EQ(mixer->RingEntriesApplied(), before + 3);
  EXPECT_EQ(Strip(0)->FaderValue(), 40);
  EXPECT_EQ(Strip(1)->Pan(), 20);
  EXPECT_EQ(Strip(1)->FaderValue(), 50);
  // A slice that has run out still takes one entry; the re-armed drain
  // takes the rest from the event loop, in order.
  mixer->DrainSliceUs = 0;
  for (int v = 1; v <= 3; ++v) mixer->Storybuf.Put(0, TMixAsTool::kCodeVolume, v);
  before = mixer->RingEntriesApplied();
  mixer->IdleDrain();
  // Only the first of the three values is applied, which also shows that the order is kept: the
  // fader stands at 1.
  EXPECT_EQ(mixer->RingEntriesApplied(), before + 1);
  EXPECT_EQ(Strip(0)->FaderValue(), 1);
  // With a slice of zero each drain takes one entry, so the two left need two rounds of the event
  // loop; five leave some margin.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(mixer->RingEntriesApplied(), before + 3);
  EXPECT_EQ(Strip(0)->FaderValue(), 3);
  EXPECT_TRUE(mixer->Storybuf.Empty());
}

TEST_F(MixerFeedbackThreads, MutesRecomputedWhileThePlayerReadsNeverLiftAMute) {
  Realize({{InitDefaultPortRec(), {0, 1, 2, 3}, 0}});
  UserMute(2, true);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> lifted{0}, reads{0};
  std::thread player([&] {
    while (!stop.load()) {
      // Channel 2 stays muted throughout, so a single miss means that a recomputation showed a
      // half-built set, for instance one cleared before it was filled again.
      if (!mixer->MutedSet.Contains(2)) lifted.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 2000; ++i) mixer->RecalcMutes();
  while (reads.load() < 1000) std::this_thread::yield();
  // Reached only after at least 1000 reads, so the test cannot pass because the player hardly ran.
  stop = true;
  player.join();
  EXPECT_EQ(lifted.load(), 0);
}

TEST_F(MixerFeedbackThreads, MutesAreAppliedWhileThePlayerKeepsSending) {
  // Senders put volumes faster than the strips take them: applying the
  // mutes takes what was queued and returns, it does not wait for a ring
  // the senders never let run empty.
  Realize({{InitDefaultPortRec(), {0, 1}, 0}});
  auto tool = mixer->CreateMixTool();
  std::atomic<bool> stop{false};
  std::atomic<int64_t> sent{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&] {
      // Each sender has its own payload; sharing the fixture's would be a data race between the
      // threads.
      TMidiMessageData local{};
      for (uint8_t v = 0; !stop.load(std::memory_order_relaxed); v = static_cast<uint8_t>((v + 1) & 0x7F)) {
        TMidiMessageRec m = Message(kMsgShort, 0, 0xB0, 7, v, 1);
        m.Data = &local;
        tool->ProcessEvent(nullptr, &m);
        sent.fetch_add(1, std::memory_order_relaxed);
      }
    });
  while (sent.load() < 20000) std::this_thread::yield();
  // Each change recomputes the mutes against four busy senders; the test would hang here if that
  // waited for an empty ring. Even rounds mute and odd ones unmute, so the last, i = 19, leaves
  // channel 1 open.
  for (int i = 0; i < 20; ++i) UserMute(1, i % 2 == 0);
  stop = true;
  for (std::thread& t : senders) t.join();
  EXPECT_FALSE(Strip(1)->Muted());
  EXPECT_TRUE(Muted().empty());
}

TEST_F(MixerFeedbackThreads, TheToolTheDrainAndRebuildsRunTogether) {
  Realize({{InitDefaultPortRec(), {0, 1}, 1}});
  // Set before the player starts, so no volume of channel 1 may pass at any time, including while
  // the mixer is being rebuilt.
  UserMute(1, true);
  auto tool = mixer->CreateMixTool();
  std::atomic<bool> stop{false};
  std::atomic<int64_t> sent{0}, mutedPassed{0};
  std::thread player([&] {
    TMidiMessageData local{};
    for (uint8_t v = 0; !stop.load(); v = static_cast<uint8_t>((v + 1) & 0x7F)) {
      for (int32_t pchannel : {0, 1}) {
        TMidiMessageRec m{};
        m.Kind = kMsgShort;
        m.PChannel = pchannel;
        m.Origin = 1;
        m.Status = static_cast<uint8_t>(0xB0 | pchannel);
        // Odd values go out as volumes, even ones as pans, so only the odd ones count for the
        // muted channel.
        m.Data1 = v & 1 ? 7 : 10;
        m.Data2 = v;
        m.Data = &local;
        const bool passed = tool->ProcessEvent(nullptr, &m);
        if (pchannel == 1 && m.Data1 == 7 && passed) mutedPassed.fetch_add(1);
      }
      sent.fetch_add(1);
    }
  });
  // The window's side of the race: rebuild, drain and event loop in turn, all on this thread,
  // while the player keeps calling the tool.
  for (int i = 0; i < 20; ++i) {
    mixer->RebuildMixer();
    mixer->IdleDrain();
    QCoreApplication::processEvents();
  }
  while (sent.load() < 1000) mixer->DrainFaderQueue();
  stop = true;
  player.join();
  // With the player joined, this empties what it left behind.
  while (!mixer->DrainFaderQueue()) {
  }
  EXPECT_EQ(mutedPassed.load(), 0);
  EXPECT_EQ(mixer->RebuildCount(), 20);
  // The mute has to survive all twenty rebuilds.
  EXPECT_TRUE(Strip(1)->Muted());
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// Grabs the widget in every run, so a failed grab is noticed without an artifacts folder too; the
// picture is saved only when the variable names one. The name has to include its extension, from
// which Qt takes the format.
void Keep(QWidget& w, const char* name) {
  QImage image = w.grab().toImage();
  ASSERT_FALSE(image.isNull());
  const char* out = std::getenv("QUOR_TEST_ARTIFACTS");
  if (!out || !*out) return;
  auto folder = std::filesystem::path(out) / "windows";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(image.save(QString::fromStdString((folder / name).string())));
}

TEST_F(MixerChannels, Screenshots) {
  TMixerDef& def = Realize({{InitDefaultPortRec(), {0, 1, 2, 3}, 1}, {InitDefaultPortRec(), {4}, 1}});
  mixer->resize(420, 360);
  UserSolo(0, true);
  UserMute(2, true);
  mixer->AddChannelStrip(100, 1, "Second part");
  // Needed after adding part 100: its name label joins strip 1, and the strips have to be placed
  // again before the shot.
  mixer->Relayout();
  // The lit meters as the timer leaves them after reading the levels.
  for (int g = 0; g < 2; ++g) {
    BufferStrip(g)->SetPeakLeft(0.8f);
    BufferStrip(g)->SetPeakRight(0.5f);
  }
  mixer->show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(Strip(0)->Soloed());
  EXPECT_TRUE(Strip(2)->Muted());
  Keep(*mixer, "mixer-solo-mute-two-parts-meters.png");
  mixer->ShowChannelMenu(Strip(4), 0, 0);
  QMenu* menu = mixer->MoveChannelMenu();
  menu->adjustSize();
  // One item for each of the two groups and the closing one that belongs to no existing group.
  EXPECT_EQ(menu->actions().size(), 3);
  Keep(*menu, "mixer-move-channel-to-menu.png");
  mixer->ChannelRightClick->hide();
  (void)def;
}

}  // namespace
}  // namespace quor
