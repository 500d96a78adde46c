// The mixer's effect chains, sends, bus buffers, automation items and port
// devices over a live definition of the window's own; the send destination
// dialog, the initial SysEx editor and the send-level window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QDomElement>
#include <QTimer>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "WindowsTestSupport.h"
#include "base/ScratchFiles.h"
#include "engine/AudioGraph.h"
#include "engine/CrossOverGate.h"
#include "engine/QuorPlayer.h"
#include "instruments/PlugNamesAndPaths.h"
#include "instruments/PlugShellImpl.h"
#include "platform/Streams.h"
#include "song/PartDataUnit.h"
#include "song/UndoStack.h"
#include "support/FakePrompts.h"
#include "support/TestEnv.h"
#include "windows/MixerControls.h"
#include "windows/MixerFeedback.h"
#include "windows/MixerEffects.h"
#include "windows/SendDest.h"
#include "windows/SendLevelGui.h"
#include "windows/SoundMix.h"
#include "windows/SyxEditForm.h"

namespace quor {
namespace {

using namespace windows;
using TChanControl = windows::TChanControl;

// A base class rather than a member: C++ builds bases before the derived class's members and
// constructor body, so the application object exists before a fixture creates its first widget. A
// fixture that kept it as a member would depend on declaration order instead.
struct TWithApplication {
  TWithApplication() { test::EnsureWidgetsApplication(); }
};

// Stands in for the undo stack for as long as it lives. The constructor installs it globally and
// the destructor uninstalls it, so code that pushes a step reaches Steps without being handed a
// pointer. Two live at once would conflict: the later one takes over, and the first to go clears
// the registration for both.
class TRecordingUndo : public IUndoStack {
 public:
  TRecordingUndo() { SetUndoStack(this); }
  ~TRecordingUndo() override { SetUndoStack(nullptr); }
  void ClearUndo() override { Steps.clear(); }
  // The mixer steps recorded here are expected to come without a song. Text and flags are kept,
  // and the two trailing numbers are dropped, so no test can check them.
  void PushUndo(const std::string& text, Museq_A* song, uint32_t flags, int32_t, int32_t) override {
    EXPECT_EQ(song, nullptr);
    Steps.push_back({text, flags});
  }
  std::vector<std::pair<std::string, uint32_t>> Steps;
};

// Answers the modal dialog that opens next once the event loop runs.
void AnswerNextDialog(std::function<void(QDialog&)> answer) {
  // Call this before the action that opens the dialog. That action blocks in the dialog's own
  // event loop, and the zero timer fires inside it, when the dialog is already the active modal
  // widget. The answer has to close the dialog, or the blocked call does not return.
  QTimer::singleShot(0, [answer = std::move(answer)] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    answer(*d);
  });
}

// Checks that a picture was rendered and, when QUOR_TEST_ARTIFACTS names a folder, also stores it
// in that folder's windows subfolder. Without the variable nothing is written, so a normal run
// leaves no files. The fatal check on a null image returns from this helper alone; the calling
// test goes on.
void Keep(const QImage& image, const char* name) {
  ASSERT_FALSE(image.isNull()) << name;
  const char* dir = std::getenv("QUOR_TEST_ARTIFACTS");
  if (!dir || !*dir) return;
  const std::filesystem::path folder = std::filesystem::path(dir) / "windows";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(image.save(QString::fromStdString((folder / name).string()))) << name;
}

// ---- the enabling rules ----

TEST(MixerMenuRules, EffectAndBufferItemsFollowTheAutomationPartTheLineAndThePort) {
  struct TCase {
    int32_t Part;        // the element's automation part field
    bool ItemPart;       // its item is bound to a part
    bool Visible;        // that part is shown
    int32_t Index;       // the effect's place (-1: empty line)
    int32_t Length;      // the chain's length
    TAutomationItems Auto;
    bool Up, Down, Remove;
  };
  // The four automation flags stand for create, show, hide and delete, in that order. Up means
  // towards the chain's end, because the list draws the last effect on top: index 0 of 3 can go up
  // but not down, index 2 of 3 down but not up, and index -1 neither. An effect can be removed
  // exactly when the index is not -1.
  const TCase cases[] = {
      // Without a part only "Create track".
      {-1, false, false, 0, 3, {true, false, false, false}, true, false, true},
      // A visible part: hide and delete.
      {0, true, true, 1, 3, {false, false, true, true}, true, true, true},
      // A hidden part: show and delete.
      {0, true, false, 2, 3, {false, true, false, true}, false, true, true},
      // A part field but no item bound yet: only delete.
      {0, false, false, 0, 1, {false, false, false, true}, false, false, true},
      // An empty line: nothing but adding.
      {-1, false, false, -1, 2, {false, false, false, false}, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.Index << " part " << c.Part);
    const TEffectMenuItems m = EffectMenuItemsFor(c.Index, c.Length, {true, c.Part, c.ItemPart, c.Visible});
    EXPECT_EQ(m.Automation, c.Auto);
    EXPECT_EQ(m.MoveUp, c.Up);
    EXPECT_EQ(m.MoveDown, c.Down);
    EXPECT_EQ(m.Remove, c.Remove);
  }
  struct TBufferCase {
    bool Global;
    int32_t PortKind;
    int32_t Buffers;
    int32_t Part;
    bool Properties, Remove, Create;
  };
  // An aux buffer can be removed whatever the count, while a sampler group has to keep one, so its
  // buffer becomes removable at two. Properties are offered for sampler buffers. Creating a track
  // depends on the part field alone: it is on at -1 and off in the row with part 0.
  const TBufferCase buffers[] = {
      {true, 0, 0, -1, false, true, true},                           // an aux buffer
      {false, kPortKindSampler, 1, -1, true, false, true},           // the sampler group's only buffer
      {false, kPortKindSampler, 2, 0, true, true, false},            // one of two, automated
      {false, kPortKindVstInstrument, 2, -1, false, false, true},    // a plug-in's outputs
      {false, kPortKindMidiDevice, 0, -1, false, false, true},       // a MIDI output
  };
  for (const TBufferCase& c : buffers) {
    SCOPED_TRACE(testing::Message() << "kind " << c.PortKind << " buffers " << c.Buffers);
    const TBufferMenuItems m = BufferMenuItemsFor(c.Global, c.PortKind, c.Buffers, {true, c.Part, false, false});
    EXPECT_EQ(m.Properties, c.Properties);
    EXPECT_EQ(m.Remove, c.Remove);
    EXPECT_EQ(m.Automation.Create, c.Create);
  }
}

// ---- the mixer ----

class MixerEffects : public ::testing::Test, private TWithApplication {
 protected:
  // The controls are started and the scratch folder is set before the mixer exists. The gate
  // callbacks are filled in first too, so the mixer finds them from its construction on. They
  // record their arguments in the fixture's vectors, or look a part up in audioParts and
  // visibleParts, which a test fills to choose the answer.
  MixerEffects() {
    EXPECT_TRUE(StartMixerControls().empty());
    dir = test::MakeTempDir("mixereffects");
    ScratchFileManager().SetFolder(dir);
    gate.IsAudioPart = [this](int32_t part) { return audioParts.count(part) > 0; };
    gate.SelectForProperties = [this](int32_t part, int32_t kind, int32_t, bool show, void* object) {
      selected.push_back({part, kind, show, object});
    };
    gate.AddPart = [this](int32_t kind, const std::string& name, const TGuid& key) {
      addedParts.push_back({kind, name, key});
    };
    gate.DeletePart = [this](int32_t part) { deletedParts.push_back(part); };
    gate.IsPartVisible = [this](int32_t part) { return visibleParts.count(part) > 0; };
    mixer = std::make_unique<TSoundMixer>(nullptr, &gate);
    mixer->LineRemapHook = [this](const TChannelRenumbering& r) { remaps.push_back(r); };
  }
  // Menus a test left open are closed while the mixer still exists. The mixer then goes before the
  // controls are stopped, the reverse of the constructor's order.
  ~MixerEffects() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<QMenu*>(w)) m->close();
    mixer.reset();
    StopMixerControls();
  }

  // One port group for Realize: its port, the ids of the channels it holds and how many bus
  // buffers it gets.
  struct TGroupSpec {
    TPortRec Port;
    std::vector<int32_t> Ids;
    int Buffers = 0;
  };

  // Builds a definition by hand, so a test knows its exact groups and buffers, and makes it the
  // mixer's live one. The strips are added first because the groups below link to channels looked
  // up by id. Ownership passes to the mixer; after an action that rebuilds, read mixer->Def()
  // again instead of keeping the returned reference.
  TMixerDef& Realize(const std::vector<TGroupSpec>& groups, int auxBuffers = 0) {
    for (const TGroupSpec& spec : groups)
      for (int32_t id : spec.Ids) mixer->AddChannelStrip(id, id, "P" + std::to_string(id));
    TMixerDefServices services;
    services.IsAudioPart = gate.IsAudioPart;
    // The port change asks the player for the channel's port: any will do.
    services.PortRecOfChannel = [](int32_t, TPortRec& rec) {
      rec = InitDefaultPortRec();
      return true;
    };
    auto def = std::make_unique<TMixerDef>(mixer->Channels(), nullptr, 0, std::filesystem::path(), services);
    // Drops whatever port map and groups the new definition started with, so that the specs alone
    // decide what it contains.
    def->PortMap.Clear();
    def->Groups.Clear();
    for (const TGroupSpec& spec : groups) {
      auto g = std::make_unique<Tmxgrp>(&spec.Port);
      g->SetBufferCount(spec.Buffers);
      // Sends, automation items and address lookups identify an element by its GUID, so each
      // buffer and channel built here gets one of its own.
      for (TMixBuf* b : g->Buffers) b->Guid = NewGuid();
      for (int32_t id : spec.Ids) {
        Tpchanctrl* c = nullptr;
        mixer->Channels().TryGet(id, c);
        c->Guid = NewGuid();
        g->Channels.Add(c);
        c->Group = g.get();
      }
      // The port map takes the raw pointer, so this has to come before the move on the next line,
      // which leaves g empty.
      def->PortMap.AddGroup(g.get(), true);
      def->Groups.Add(std::move(g));
    }
    // Runs once the map holds all the groups, since it works on the map as a whole.
    def->PortMap.SummarizeAll();
    for (int i = 0; i < auxBuffers; ++i) {
      auto b = std::make_unique<TMixBuf>();
      b->Guid = NewGuid();
      def->MixBuffers.Add(std::move(b));
    }
    def->MainOutputs.Add(std::make_unique<TMainIOBus>());
    mixer->RealizeMixer(std::move(def), false, nullptr, false, false);
    return *mixer->Def();
  }

  // Sampler {0, 1} with a buffer, a MIDI output group {16}, one aux buffer.
  TMixerDef& TwoGroups() {
    return Realize({{InitDefaultPortRec(), {0, 1}, 1}, {MakePortRec(MakeMidiDevicePortGuid("Midi Out", 0)), {16}, 0}},
                   1);
  }

  Tpchanctrl* Channel(int32_t id) {
    Tpchanctrl* c = nullptr;
    return mixer->Channels().TryGet(id, c) ? c : nullptr;
  }
  TChanControl* Strip(int32_t id) { return dynamic_cast<windows::TChanControl*>(Channel(id)->Strip.get()); }
  // The address of a line in the channel's effect list, as a right click there would set it. The
  // effect number counts in chain order, not from the top of the list, and -1 stands for the empty
  // line. The list's own address is looked up in the current definition, so ask again after a
  // rebuild.
  TMixElemAddr ChainOf(int32_t id, int32_t effect) {
    TMixElemAddr a;
    EXPECT_TRUE(mixer->Def()->AddrOfLabel(Strip(id)->List(), a));
    a.Effect = effect;
    return a;
  }
  // Effects of three made-up plug-in classes on the channel.
  std::vector<TGuid> Chain(int32_t id, int n) {
    std::vector<TGuid> classes;
    for (int i = 0; i < n; ++i) {
      classes.push_back(NewGuid());
      // Appends, because an insertion goes after the addressed effect. The first round has size 1
      // and addresses -1, the chain's start; the second has size 2 and addresses effect 0; the
      // third addresses effect 1. The chain therefore ends up in the order of the returned
      // classes.
      mixer->EffectMenuAddr = ChainOf(id, static_cast<int32_t>(classes.size()) - 2);
      mixer->AddEffectMenuClick(classes.back());
    }
    return classes;
  }
  std::vector<TGuid> ClassesOf(int32_t id) {
    std::vector<TGuid> out;
    for (const TEffect* e : Channel(id)->Effects) out.push_back(e->Header.ClassGuid);
    return out;
  }
  // Delivers the events that a click left queued, so that a test looks at the definition after any
  // work that was posted instead of done at once.
  void Rebuild() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

  struct TSelected {
    int32_t Part, Kind;
    bool Show;
    void* Object;
  };
  struct TAdded {
    int32_t Kind;
    std::string Name;
    TGuid Key;
  };

  test::TFakePrompts prompts;
  TRecordingUndo undo;
  std::filesystem::path dir;
  TCrossOverGate gate;
  std::set<int32_t> audioParts, visibleParts;
  std::vector<TSelected> selected;
  std::vector<TAdded> addedParts;
  std::vector<int32_t> deletedParts;
  std::vector<TChannelRenumbering> remaps;
  // Declared last, so that it would be destroyed before the gate, hooks and vectors it refers to.
  // The destructor already resets it, which keeps the same order.
  std::unique_ptr<TSoundMixer> mixer;
};

TEST_F(MixerEffects, EffectsAreInsertedAfterTheLineMovedAndRemovedAcrossRebuilds) {
  TwoGroups();
  const TGuid a = NewGuid(), b = NewGuid(), c = NewGuid();
  // An empty line inserts at the chain's start.
  mixer->EffectMenuAddr = ChainOf(0, -1);
  mixer->AddEffectMenuClick(a);
  mixer->EffectMenuAddr = ChainOf(0, -1);
  mixer->AddEffectMenuClick(b);
  EXPECT_EQ(ClassesOf(0), (std::vector<TGuid>{b, a}));
  // "Add plugin" on an effect inserts after it.
  mixer->EffectMenuAddr = ChainOf(0, 0);
  mixer->AddEffectMenuClick(c);
  EXPECT_EQ(ClassesOf(0), (std::vector<TGuid>{b, c, a}));
  // The null GUID (a folder) adds nothing.
  mixer->AddEffectMenuClick(TGuid{});
  EXPECT_EQ(ClassesOf(0).size(), 3u);
  // The list shows the chain's last effect on top.
  EXPECT_EQ(Strip(0)->List()->Count(), 3);

  mixer->EffectMenuAddr = ChainOf(0, 0);
  // Up raises the index by one: effect 0 changes places with effect 1, and b, c, a becomes c, b,
  // a.
  mixer->EffectMoveUp1Click();
  EXPECT_EQ(ClassesOf(0), (std::vector<TGuid>{c, b, a}));
  mixer->EffectMenuAddr = ChainOf(0, 2);
  mixer->EffectMoveUp1Click();  // the last: nothing
  mixer->EffectMenuAddr = ChainOf(0, 0);
  mixer->EffectMoveDown1Click();  // the first: nothing
  EXPECT_EQ(ClassesOf(0), (std::vector<TGuid>{c, b, a}));
  mixer->EffectMenuAddr = ChainOf(0, 2);
  // Down lowers the index by one: effect 2 changes places with effect 1, and c, b, a becomes c, a,
  // b. The removal below then takes a out of the middle.
  mixer->EffectMoveDown1Click();
  EXPECT_EQ(ClassesOf(0), (std::vector<TGuid>{c, a, b}));
  mixer->EffectMenuAddr = ChainOf(0, 1);
  mixer->EffectRemove1Click();
  EXPECT_EQ(ClassesOf(0), (std::vector<TGuid>{c, b}));
}

TEST_F(MixerEffects, TheEffectMenuOpensFromTheListWithItsItemsEnabledForTheLine) {
  TwoGroups();
  Chain(0, 2);
  TStripEffectList* list = Strip(0)->List();
  ASSERT_EQ(list->Count(), 2);
  // The top line is the chain's last effect: "Move Up" is off.
  QMouseEvent press(QEvent::MouseButtonPress, list->LineRect(0).center(), list->mapToGlobal(list->LineRect(0).center()),
                    Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  // sendEvent delivers the press synchronously, so the menu's address and enabled items can be
  // checked on the next lines without running the event loop.
  QApplication::sendEvent(list, &press);
  EXPECT_EQ(mixer->EffectMenuAddr.Effect, 1);
  EXPECT_TRUE(mixer->EffectRightClick->isVisible());
  EXPECT_FALSE(mixer->EffectMoveUp1->isEnabled());
  EXPECT_TRUE(mixer->EffectMoveDown1->isEnabled());
  EXPECT_TRUE(mixer->EffectRemove1->isEnabled());
  EXPECT_TRUE(mixer->CreateAutotrack1->isEnabled());
  EXPECT_FALSE(mixer->DeleteAutotrack1->isEnabled());
  Keep(mixer->EffectRightClick->grab().toImage(), "mixer-effect-menu.png");
  mixer->EffectRightClick->close();

  // "Create track" asks for an automation part named after the effect.
  mixer->Def()->Groups[0]->Channels[0]->Effects[1]->DisplayName = "Echo";
  // The menu is closed by now, but EffectMenuAddr still holds the address from the press, and the
  // action works on that. The part request carries the effect's GUID as its key, which later ties
  // part and effect together.
  mixer->CreateAutotrack1->trigger();
  ASSERT_EQ(addedParts.size(), 1u);
  EXPECT_EQ(addedParts[0].Kind, kPartPlugIn);
  EXPECT_EQ(addedParts[0].Name, "Echo");
  EXPECT_EQ(addedParts[0].Key, Channel(0)->Effects[1]->Guid);
}

TEST_F(MixerEffects, ASendGoesToANewAuxOrAnExistingBufferAndRemovingTheAuxRemovesEverySendToIt) {
  Realize({{InitDefaultPortRec(), {0, 1}, 1}});
  // No buffers: "New Aux" only.
  mixer->EffectMenuAddr = ChainOf(0, -1);
  AnswerNextDialog([](QDialog& d) {
    auto& dest = dynamic_cast<TSendDest&>(d);
    EXPECT_EQ(dest.DestBufferList->count(), 1);
    EXPECT_EQ(dest.DestBufferList->itemText(0), "New Aux");
    dest.OkButtonClick();
  });
  // Returns after the queued answer has closed the dialog. Index 0 was preselected, so the plain
  // OK in the answer means "New Aux".
  mixer->AddSend1Click();
  Rebuild();
  TMixerDef* def = mixer->Def();
  ASSERT_EQ(def->MixBuffers.Count(), 1);
  const TGuid aux = def->MixBuffers[0]->Guid;
  ASSERT_EQ(Channel(0)->Effects.Count(), 1);
  EXPECT_TRUE(Channel(0)->Effects[0]->IsSend());
  // A send names its destination through ParamGuid, which holds the GUID of the aux buffer. That
  // link is what the removal at the end of this test has to follow.
  EXPECT_EQ(Channel(0)->Effects[0]->Header.ParamGuid, aux);

  // The group buffer sends to the existing aux too.
  TMixElemAddr bufferChain;
  ASSERT_TRUE(def->AddrOfLabel(dynamic_cast<TBusBufControl*>(def->Groups[0]->Buffers[0]->Strip.get())->List(),
                               bufferChain));
  bufferChain.Effect = -1;
  mixer->EffectMenuAddr = bufferChain;
  AnswerNextDialog([](QDialog& d) {
    auto& dest = dynamic_cast<TSendDest&>(d);
    ASSERT_EQ(dest.DestBufferList->count(), 2);
    // Existing buffers come before "New Aux", so index 0 is now the aux made above and index 1
    // would make a second one. The buffer count staying at 1 shows that the right entry was taken.
    dest.DestBufferList->setCurrentIndex(0);
    dest.OkButtonClick();
  });
  mixer->AddSend1Click();
  Rebuild();
  def = mixer->Def();
  ASSERT_EQ(def->MixBuffers.Count(), 1);
  ASSERT_EQ(def->Groups[0]->Buffers[0]->Effects.Count(), 1);
  EXPECT_EQ(def->Groups[0]->Buffers[0]->Effects[0]->Header.ParamGuid, aux);
  // Cancel adds nothing.
  mixer->EffectMenuAddr = ChainOf(1, -1);
  AnswerNextDialog([](QDialog& d) { dynamic_cast<TSendDest&>(d).CancelButtonClick(); });
  mixer->AddSend1Click();
  Rebuild();
  EXPECT_EQ(Channel(1)->Effects.Count(), 0);

  // "Remove" on the aux: its sends go from the channel and the buffer.
  auto* auxStrip = dynamic_cast<TBusBufControl*>(mixer->Def()->MixBuffers[0]->Strip.get());
  ASSERT_NE(auxStrip, nullptr);
  // The right click does two jobs: it stores the buffer's address for the menu's actions and sets
  // which items are enabled. Triggering Remove afterwards relies on that stored address, since the
  // menu is closed first.
  mixer->BufferLabelMouseDown(auxStrip, Qt::RightButton, 5, 5);
  EXPECT_TRUE(mixer->Remove->isEnabled());
  EXPECT_FALSE(mixer->BufferProps->isEnabled());
  mixer->BufferRightClick->close();
  mixer->Remove->trigger();
  // Fetched again, because the removal may have put another definition in place of the one def
  // pointed to.
  def = mixer->Def();
  EXPECT_EQ(def->MixBuffers.Count(), 0);
  EXPECT_EQ(Channel(0)->Effects.Count(), 0);
  EXPECT_EQ(def->Groups[0]->Buffers[0]->Effects.Count(), 0);
}

TEST_F(MixerEffects, BufferMenusAndPortMenusFollowThePort) {
  TMixerDef& def = TwoGroups();
  // A left click on a group buffer selects it for the properties window.
  auto* sampler = dynamic_cast<TBusBufControl*>(def.Groups[0]->Buffers[0]->Strip.get());
  mixer->BufferLabelMouseDown(sampler, Qt::LeftButton, 5, 5);
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].Kind, 14);
  EXPECT_EQ(selected[0].Object, def.Groups[0]->Buffers[0]);
  mixer->BufferLabelMouseDown(sampler, Qt::RightButton, 5, 5);
  EXPECT_TRUE(mixer->BufferProps->isEnabled());
  EXPECT_FALSE(mixer->Remove->isEnabled());  // its only buffer
  Keep(mixer->BufferRightClick->grab().toImage(), "mixer-buffer-menu.png");
  mixer->BufferRightClick->close();

  auto* samplerLabel = WidgetOf(def.Groups[0]->InstrumentLabel);
  auto* midiLabel = WidgetOf(def.Groups[1]->InstrumentLabel);
  ASSERT_NE(midiLabel, nullptr);
  // The same menu serves both groups, and its items are set anew at each opening. A MIDI output
  // has no buffers to add to, so the item is off here and on again for the sampler group.
  mixer->PopupPortDeviceMenu(midiLabel);
  EXPECT_FALSE(mixer->Addbuffer1->isEnabled());
  mixer->MixgroupInstrumentMenu->close();
  mixer->PopupPortDeviceMenu(samplerLabel);
  EXPECT_TRUE(mixer->Addbuffer1->isEnabled());
  Keep(mixer->MixgroupInstrumentMenu->grab().toImage(), "mixer-port-device-menu.png");
  mixer->MixgroupInstrumentMenu->close();

  // "Add output bus buffer": a reverb send buffer for the sampler group.
  mixer->Reverbsend1->trigger();
  Rebuild();
  ASSERT_EQ(mixer->Def()->Groups[0]->Buffers.Count(), 2);
  EXPECT_EQ(mixer->Def()->Groups[0]->Buffers[1]->SourceBus, 64);
  // Now one of two: it can go.
  auto* second = dynamic_cast<TBusBufControl*>(mixer->Def()->Groups[0]->Buffers[1]->Strip.get());
  mixer->BufferLabelMouseDown(second, Qt::RightButton, 5, 5);
  EXPECT_TRUE(mixer->Remove->isEnabled());
  mixer->BufferRightClick->close();
  mixer->Remove->trigger();
  EXPECT_EQ(mixer->Def()->Groups[0]->Buffers.Count(), 1);
}

TEST_F(MixerEffects, APortChangeIsRefusedForTooManyOrAudioChannelsElseOneUndoStepWithNewIds) {
  // Ids 0 to 17 without 9 make 17 channels, more than the 16 a single MIDI port can carry. The
  // second group has just two, so the port change can succeed there once its audio part is gone.
  std::vector<int32_t> melodic;
  for (int32_t i = 0; i < 18; ++i)
    if (i != 9) melodic.push_back(i);
  Realize({{InitDefaultPortRec(), melodic, 1}, {InitDefaultPortRec(), {20, 21}, 1}});
  const TGuid midi = MakeMidiDevicePortGuid("Midi Out", 0);
  // 17 melodic channels need two blocks of a MIDI port.
  mixer->GroupMenuAddr = {kElemInstrumentLabel, 0, -1, -1, -1, -1};
  mixer->PortDeviceMenuClick(midi);
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, "Too many channels in group");
  // A group with an audio part.
  audioParts.insert(21);
  mixer->GroupMenuAddr = {kElemInstrumentLabel, 1, -1, -1, -1, -1};
  mixer->PortDeviceMenuClick(midi);
  ASSERT_EQ(prompts.Messages.size(), 2u);
  EXPECT_EQ(prompts.Messages[1].Text, "Group contains audio channels");
  // Both refusals come before anything is changed: no undo step was pushed and the group still has
  // its default port.
  EXPECT_TRUE(undo.Steps.empty());
  EXPECT_TRUE(IsDefaultPortGuid(mixer->Def()->Groups[1]->Port.PortGuid));

  // The built-in item on a sampler group: only the texts again.
  std::vector<int32_t> asked;
  // Answers that the channel has no instrument and records who was asked. The ids show that
  // refreshing the texts goes through the channels of the addressed group and leaves the other
  // group alone.
  mixer->LineInstrumentHook = [&](int32_t channel, int32_t&, int32_t&) {
    asked.push_back(channel);
    return false;
  };
  // Taken as a baseline, because building the fixture's definition has already counted. The test
  // is that choosing the port the group already has adds no rebuild.
  const int32_t rebuilds = mixer->RebuildCount();
  mixer->PortDeviceMenuClick(DefaultPortGuid());
  EXPECT_EQ(mixer->RebuildCount(), rebuilds);
  EXPECT_TRUE(undo.Steps.empty());
  EXPECT_EQ(asked, (std::vector<int32_t>{20, 21}));

  // Accepted: one undo step, the group on the port and its ids repacked.
  audioParts.clear();
  // GroupMenuAddr still points at group 1 from the refused attempt, so the same click is repeated
  // with the audio part as the single difference.
  mixer->PortDeviceMenuClick(midi);
  ASSERT_EQ(undo.Steps.size(), 1u);
  EXPECT_EQ(undo.Steps[0], (std::pair<std::string, uint32_t>{"port device", 512}));
  const Tmxgrp* moved = mixer->Def()->Groups[1];
  EXPECT_EQ(moved->Port.PortGuid, midi);
  EXPECT_EQ(moved->Buffers.Count(), 0);
  ASSERT_EQ(moved->Channels.Count(), 2);
  ASSERT_FALSE(remaps.empty());
  // Moving to another port gives the channels ids from a block of that port. LineRemapHook reports
  // the renumbering, so that whoever stores channel ids can follow it.
  for (const Tpchanctrl* c : moved->Channels) EXPECT_NE(c->Index, 20) << "the id of the sampler's block";
}

TEST_F(MixerEffects, AutomationItemsFollowTheElementsThatHaveParts) {
  TMixerDef& def = TwoGroups();
  Chain(0, 1);
  std::vector<std::pair<TGuid, int32_t>> bound;
  // Plays the controller: it is handed an item and the part field of its element, writes its own
  // part number 7 into the item and returns true for bound. The two numbers are separate: the
  // element's field becomes 0, while the item holds 7.
  mixer->PlugInPartHook = [&](TAutoMxItemRep* item, int32_t part) {
    bound.push_back({item->Key, part});
    item->PChannel = 7;
    return true;
  };
  const TGuid effect = Channel(0)->Effects[0]->Guid;
  // The controller made the part: the effect is automated from now on.
  mixer->EnableAutomationItem(effect);
  ASSERT_EQ(Channel(0)->Effects[0]->Index, 0);
  ASSERT_FALSE(bound.empty());
  EXPECT_EQ(bound.back(), (std::pair<TGuid, int32_t>{effect, 0}));
  TAutoMxItemRep* item = gate.AutomationItems.FindByKey(effect);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->B, 0);  // its group

  // A shown part: "Hide track"; the menu item hides it.
  std::vector<std::pair<int32_t, bool>> shown;
  gate.ShowPart = [&](int32_t part, bool show) { shown.push_back({part, show}); };
  // IsPartVisible now answers true for part 7, so the addressed effect counts as having a shown
  // track that can be hidden.
  visibleParts.insert(7);
  mixer->EffectMenuAddr = ChainOf(0, 0);
  mixer->HideAutotrack1->trigger();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], (std::pair<int32_t, bool>{7, false}));
  mixer->DeleteAutotrack1->trigger();
  // The menu asks the controller to delete the part and leaves the item where it is. That is why
  // the sync below can ask for the same part again, and why RemoveAutomationItem is a separate
  // step for the controller to call.
  EXPECT_EQ(deletedParts, (std::vector<int32_t>{7}));

  // An item whose element lost its part makes the controller delete the part.
  (void)def;
  deletedParts.clear();
  // Clears the element's part field behind the item's back, which leaves an item still bound to
  // part 7 for an element that no longer wants one. SyncAutomationItems has to notice the
  // mismatch.
  mixer->Def()->Groups[0]->Channels[0]->Effects[0]->Index = -1;
  mixer->SyncAutomationItems();
  EXPECT_EQ(deletedParts, (std::vector<int32_t>{7}));
  // The controller's deletion: the item goes and the field is -1.
  mixer->RemoveAutomationItem(effect);
  EXPECT_EQ(gate.AutomationItems.FindByKey(effect), nullptr);
  // An item without a part and without an element goes by itself.
  gate.AutomationItems.FindOrAdd("stray", NewGuid(), 0, 0);
  mixer->SyncAutomationItems();
  EXPECT_EQ(gate.AutomationItems.Count(), 0);
}

TEST_F(MixerEffects, ASongOnTheDefaultMapsOffersCreateTrackOnItsGroupBuffer) {
  // Finds the installed maps relative to the running program: a test in /x/bin looks under
  // /x/share. The link /proc/self/exe is specific to Linux.
  const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "share" /
                      "quorvelle" / "common" / "Quorvelle" / "Quorvelle6";
  for (const char* name : {"audiopath1.aud", "midifile.aud"}) {
    SCOPED_TRACE(name);
    const auto map = dir / name;
    // The mixer opens a copy in the test's own folder, so the installed map cannot be altered by
    // the test. The file name is kept, and an earlier copy would be replaced.
    std::filesystem::copy_file(folder / name, map, std::filesystem::copy_options::overwrite_existing);
    mixer->LoadMixer(map, nullptr, nullptr);
    ASSERT_NE(mixer->Def(), nullptr);
    ASSERT_GT(mixer->Def()->Groups.Count(), 0);
    ASSERT_GT(mixer->Def()->Groups[0]->Buffers.Count(), 0);
    const TMixBuf* b = mixer->Def()->Groups[0]->Buffers[0];
    // A part field below 0 means the buffer has no automation part, which is the condition for
    // offering "Create track".
    EXPECT_LT(b->Index, 0);
    mixer->BufferLabelMouseDown(dynamic_cast<TBusBufControl*>(b->Strip.get()), Qt::RightButton, 5, 5);
    EXPECT_TRUE(mixer->CreateAutoBustrack1->isEnabled());
    mixer->BufferRightClick->close();
  }
}

// ---- the send destination dialog ----

TEST(SendDestDialog, ListsTheBuffersThenNewAuxAndOkNeedsASelection) {
  test::EnsureWidgetsApplication();
  TMixBufList buffers;
  for (const char* name : {"Aux 1", "Aux 2"}) {
    auto b = std::make_unique<TMixBuf>();
    b->Name = name;
    buffers.Add(std::move(b));
  }
  TSendDest dest(nullptr, buffers);
  ASSERT_EQ(dest.DestBufferList->count(), 3);
  EXPECT_EQ(dest.DestBufferList->currentIndex(), 0);
  EXPECT_EQ(dest.BufferAt(1), buffers[1]);
  EXPECT_EQ(dest.DestBufferList->itemText(2), "New Aux");
  // A null buffer is how the caller tells "New Aux" from an existing destination. The entry's
  // index equals the number of buffers, here 2.
  EXPECT_EQ(dest.BufferAt(2), nullptr);
  dest.show();
  Keep(dest.grab().toImage(), "mixer-send-destination.png");
  // Without a selection OK is refused: ChosenIndex stays at -1 and the dialog stays open, so a
  // caller cannot receive an accepted dialog with nothing chosen.
  dest.DestBufferList->setCurrentIndex(-1);
  dest.OkButtonClick();
  EXPECT_EQ(dest.ChosenIndex, -1);
  EXPECT_TRUE(dest.isVisible());
  dest.DestBufferList->setCurrentIndex(2);
  dest.OkButtonClick();
  EXPECT_EQ(dest.ChosenIndex, 2);
  EXPECT_EQ(dest.result(), QDialog::Accepted);

  // A mixer without buffers offers "New Aux" alone, at index 0.
  TMixBufList none;
  TSendDest first(nullptr, none);
  ASSERT_EQ(first.DestBufferList->count(), 1);
  EXPECT_EQ(first.DestBufferList->itemText(0), "New Aux");
  EXPECT_EQ(first.BufferAt(0), nullptr);
  first.OkButtonClick();
  EXPECT_EQ(first.ChosenIndex, 0);
}

// ---- the initial SysEx editor ----

TEST_F(MixerEffects, TheSysexEditorValidatesEveryLineBeforeItReplacesThePortsList) {
  TwoGroups();
  TSyxList& list = mixer->Def()->Groups[0]->InitSysex;
  const std::vector<uint8_t> reset = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  list.AddMessage(reset);
  TSyxEditForm editor(nullptr, *mixer, 1);
  // The editor registers itself on construction, which lets other code find the one that is open.
  EXPECT_EQ(InitialSysexEditor(), &editor);
  EXPECT_EQ(editor.PortSysexDisplay->toPlainText().trimmed(), "F0 7E 7F 09 01 F7");

  // The checksum of the selection.
  editor.PortSysexDisplay->setPlainText("F0 41 10 42 12 40 00 7F 00 41 F7");
  QTextCursor cursor = editor.PortSysexDisplay->textCursor();
  // A byte takes three characters with its space, so the five bytes before the data end at
  // position 15. The four data bytes take 4 * 3 - 1 = 11 more, up to 26. The header and the old
  // checksum stay outside the selection.
  cursor.setPosition(15);
  cursor.setPosition(26, QTextCursor::KeepAnchor);
  editor.PortSysexDisplay->setTextCursor(cursor);
  ASSERT_EQ(cursor.selectedText(), "40 00 7F 00");
  editor.PortCalculateChecksumClick();
  // The four bytes add up to 40 + 00 + 7F + 00 = BF hex, or 191. Modulo 128 that leaves 63, and
  // 128 - 63 = 65 is 41 hex, the same value the message carries before its F7.
  EXPECT_EQ(editor.PortSysexChecksum->text(), "41 ");
  editor.show();
  Keep(editor.grab().toImage(), "mixer-sysex-editor.png");

  // A line without F7: the message, the list kept, the caret on the line.
  editor.PortSysexDisplay->setPlainText("F0 43 10 4C F7\nF0 41 10 42");
  // The first line is complete and still is not taken over, because the second one fails. The
  // port's list changes as a whole or not at all, so the old message is still there afterwards.
  // Block numbers start at 0, which makes 1 the second line.
  editor.PortUpdateSysexClick();
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_TRUE(editor.isVisible());
  EXPECT_EQ(editor.PortSysexDisplay->textCursor().blockNumber(), 1);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_TRUE(undo.Steps.empty());

  // Blank lines between messages are skipped.
  editor.PortSysexDisplay->setPlainText("F0 43 10 4C F7\n\n  \nf0 41 10 42 f7\n");
  editor.PortUpdateSysexClick();
  EXPECT_EQ(editor.result(), QDialog::Accepted);
  ASSERT_EQ(list.Count(), 2);
  // The message from the fourth line of text has index 1, as the empty line and the line of spaces
  // do not count. Its lower-case digits are read like upper-case ones.
  EXPECT_EQ(std::vector<uint8_t>(list.MessageAt(1)->Data(), list.MessageAt(1)->Data() + list.MessageAt(1)->Size()),
            (std::vector<uint8_t>{0xF0, 0x41, 0x10, 0x42, 0xF7}));
  // Two messages replace one, and that is still a single undo step. The refused attempt before it
  // added none.
  ASSERT_EQ(undo.Steps.size(), 1u);
  EXPECT_EQ(undo.Steps[0], (std::pair<std::string, uint32_t>{"Initial sysex", 512}));

  // An empty memo clears the list.
  TSyxEditForm again(nullptr, *mixer, 1);
  again.PortSysexDisplay->clear();
  again.PortUpdateSysexClick();
  EXPECT_EQ(list.Count(), 0);
}

// ---- the send-level window ----

TEST(SendLevelWindow, ShowsTheLevelSendsMovesAsSubKind7AndReopensTheSameWindow) {
  test::EnsureWidgetsApplication();
  std::vector<std::tuple<void*, int16_t, double>> sent;
  // The callback writes to a local vector by reference, so it has to be uninstalled before this
  // function returns. The last line does that.
  InstallSendLevelWindows([&](void* element, int16_t subKind, double value) { sent.push_back({element, subKind, value}); });
  int closed = 0;
  {
    // Lives in an inner block so that its destruction, with the window open, happens inside the
    // test and can be checked after the block.
    TSendItem send;
    send.Level = 0.25f;
    send.Name = "Send";
    send.OnEditorClosed = [&](TSendItem&) { ++closed; };
    send.OpenEditor();
    TSendlevelGUI* w = SendLevelWindowOf(send.Form);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Send");
    // The slider follows the square root of the level: the root of 0.25 is 0.5, times 127 gives
    // 63.5, which rounds to 64. In the other direction the top position 127 gives a level of 1.0.
    EXPECT_EQ(w->LevelSlider->value(), 64);
    EXPECT_EQ(w->LevelSlider->tickInterval(), 8);
    EXPECT_TRUE(sent.empty()) << "opening sends nothing";
    Keep(w->grab().toImage(), "mixer-send-level.png");
    w->LevelSlider->setValue(127);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<1>(sent[0]), 7);
    EXPECT_DOUBLE_EQ(std::get<2>(sent[0]), 1.0);
    // A second open: the same window in front.
    void* first = send.Form;
    send.OpenEditor();
    EXPECT_EQ(send.Form, first);
    // Closing hides it and tells the owner.
    w->close();
    // Form doubles as the open flag: closing sets it to null, so the next OpenEditor shows a
    // window again instead of raising a closed one.
    EXPECT_EQ(send.Form, nullptr);
    EXPECT_EQ(closed, 1);
    // A send that goes with its window open closes the window.
    send.OpenEditor();
    ASSERT_NE(SendLevelWindowOf(send.Form), nullptr);
  }
  // Deferred deletions are not carried out by sending ordinary posted events from here, so they
  // are asked for by type. This lets a window that was scheduled for deletion go before the counts
  // are checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Still 1: a send that closes its own window while being destroyed does not call OnEditorClosed,
  // so the callback cannot receive a half-destroyed send.
  EXPECT_EQ(closed, 1);
  InstallSendLevelWindows(nullptr);
}

// ---- real plug-ins from the catalogue ----

class MixerEffectsPlugIns : public ::testing::Test, private TWithApplication {
 protected:
  // Scans once for the whole suite, in a folder with copies of just two plug-ins, so other
  // installed ones do not enter the catalogue. If either library is missing, copy_file throws and
  // the suite's setup fails.
  static void SetUpTestSuite() {
    root = new std::filesystem::path(test::MakeTempDir("mixereffectsplugs"));
    for (const char* p : {"3BandEQ-vst", "MaGigaverb-vst"})
      std::filesystem::copy_file(std::string("/usr/lib/vst/") + p + ".so", *root / (std::string(p) + ".so"));
    UpdatePluginFolders({root->string()}, *root / "catalogue.xml");
  }
  static void TearDownTestSuite() {
    FreePluginCatalogue();
    delete root;
  }
  // Looks through the direct children of the catalogue's first folder, which is enough because one
  // folder was scanned. An unknown name gives the null GUID, which the effect menu would silently
  // ignore, so the tests check for it first.
  static TGuid Debian(const std::string& name) {
    QDomElement folder = PluginCatalogue()->documentElement().firstChildElement();
    for (QDomElement dll = folder.firstChildElement("dll"); !dll.isNull(); dll = dll.nextSiblingElement("dll"))
      if (dll.attribute("name").toStdString() == name) return PluginNodeGuid(dll);
    return {};
  }

  // The player is created before the mixer, which receives a raw pointer to it, and the strips are
  // added before the definition that uses them is built. The device's two inputs, two outputs and
  // 256-frame blocks must agree with the buffers of any test that runs the graph.
  MixerEffectsPlugIns() {
    EXPECT_TRUE(StartMixerControls().empty());
    dir = test::MakeTempDir("mixereffectsplayer");
    ScratchFileManager().SetFolder(dir);
    TPlayerSetup setup;
    setup.Device = TGraphDevice{44100, 256, {"in 1", "in 2"}, {"out 1", "out 2"}};
    setup.InstallMidiInput = false;
    player = std::make_unique<TQuorPlayer>(setup);
    mixer = std::make_unique<TSoundMixer>(player.get(), &gate);
    for (int32_t id : {0, 1}) mixer->AddChannelStrip(id, id, "P" + std::to_string(id));
    mixer->RealizeMixer(mixer->NewMixerDef({}), true, nullptr, false, false);
  }
  // The reverse of the constructor's order: the mixer still holds the player's address, so it has
  // to go first.
  ~MixerEffectsPlugIns() override {
    mixer.reset();
    player.reset();
    StopMixerControls();
  }
  TMixElemAddr ChainOf(const quor::TMixerControl* list, int32_t effect) {
    TMixElemAddr a;
    EXPECT_TRUE(mixer->Def()->AddrOfLabel(list, a));
    a.Effect = effect;
    return a;
  }
  Tpchanctrl* Channel(int32_t id) {
    Tpchanctrl* c = nullptr;
    return mixer->Channels().TryGet(id, c) ? c : nullptr;
  }
  const quor::TMixerControl* ChannelList(int32_t id) { return Channel(id)->Strip->EffectList(); }
  // Gives the running plug-in behind an effect, or null when the effect has no live node. The cast
  // is not checked at run time, so pass plug-in effects and not sends. Fetch the pointer again
  // after a rebuild or a load.
  TVstPlugIn* PlugInOf(const TEffect* e) {
    auto* el = static_cast<TPlugElem*>(e->LiveNode);
    return el ? el->PlugIn : nullptr;
  }

  static std::filesystem::path* root;
  test::TFakePrompts prompts;
  std::filesystem::path dir;
  TCrossOverGate gate;
  std::unique_ptr<TQuorPlayer> player;
  std::unique_ptr<TSoundMixer> mixer;
};
std::filesystem::path* MixerEffectsPlugIns::root = nullptr;

// A sampler channel's device mark shows the sampler panel for the
// channel's instrument, and the group keeps the panel; without an
// instrument nothing is shown.
TEST_F(MixerEffectsPlugIns, ASamplerChannelsDeviceMarkShowsThePanelTheGroupKeeps) {
  ASSERT_EQ(player->ChannelNodeKind(1), 1);
  QWidget panel;
  std::vector<std::pair<int32_t, uint32_t>> shown;
  mixer->SamplerPanelHook = [&](int32_t channel, uint32_t key) {
    shown.emplace_back(channel, key);
    return &panel;
  };
  // Captured by reference, so flipping it switches the hook from "no instrument" to "has one". The
  // hook fills in both numbers either way, which shows that the return value decides and not the
  // numbers.
  bool known = false;
  mixer->LineInstrumentHook = [&](int32_t, int32_t& patch, int32_t& bank) {
    patch = 5;
    bank = 2;
    return known;
  };
  auto* strip = dynamic_cast<TChanControl*>(Channel(1)->Strip.get());
  mixer->OpenSamplerPanel(strip);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(Channel(1)->Group->Editor, nullptr);
  known = true;
  mixer->OpenSamplerPanel(strip);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], (std::pair<int32_t, uint32_t>{1, 2})) << "the line's instrument key, not its patch";
  EXPECT_EQ(Channel(1)->Group->Editor, &panel);
  EXPECT_EQ(Channel(1)->Editor, nullptr);
}

TEST_F(MixerEffectsPlugIns, ChainsAndSendsOfRealPlugInsSurviveSavingAndOpening) {
  const TGuid eq = Debian("3BandEQ-vst"), verb = Debian("MaGigaverb-vst");
  ASSERT_FALSE(eq.IsNull());
  ASSERT_FALSE(verb.IsNull());
  // 3BandEQ on channel 0, then a send to a new aux.
  mixer->EffectMenuAddr = ChainOf(ChannelList(0), -1);
  mixer->AddEffectMenuClick(eq);
  ASSERT_EQ(Channel(0)->Effects.Count(), 1);
  ASSERT_NE(PlugInOf(Channel(0)->Effects[0]), nullptr) << "the plug-in runs in the rebuilt graph";
  mixer->EffectMenuAddr = ChainOf(ChannelList(0), 0);
  // No aux exists yet, so "New Aux" is the single entry and already selected. The group's own
  // buffer is not offered as a destination.
  AnswerNextDialog([](QDialog& d) { dynamic_cast<TSendDest&>(d).OkButtonClick(); });
  mixer->AddSend1Click();
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(mixer->Def()->MixBuffers.Count(), 1);
  const TGuid aux = mixer->Def()->MixBuffers[0]->Guid;
  // MaGigaverb on the aux.
  mixer->EffectMenuAddr = ChainOf(mixer->Def()->MixBuffers[0]->Strip->EffectList(), -1);
  mixer->AddEffectMenuClick(verb);
  ASSERT_EQ(mixer->Def()->MixBuffers[0]->Effects.Count(), 1);
  ASSERT_NE(PlugInOf(mixer->Def()->MixBuffers[0]->Effects[0]), nullptr);
  // The send moves before the EQ.
  mixer->EffectMenuAddr = ChainOf(ChannelList(0), 1);
  // The chain was EQ, send. Moving effect 1 down swaps it with effect 0, so the send is now first
  // and the EQ is found at index 1 below.
  mixer->EffectMoveDown1Click();
  ASSERT_EQ(Channel(0)->Effects.Count(), 2);
  EXPECT_TRUE(Channel(0)->Effects[0]->IsSend());
  TVstPlugIn* live = PlugInOf(Channel(0)->Effects[1]);
  ASSERT_NE(live, nullptr);
  // Set directly on the running plug-in and not in the definition, so the value reaches the file
  // only if saving reads the plug-in's current state.
  live->SetParameter(0, 0.25f);
  auto* strip = dynamic_cast<windows::TChanControl*>(Channel(0)->Strip.get());
  // Grown to at least its size hint, so the picture shows the whole strip with both effect lines.
  strip->resize(strip->sizeHint().expandedTo(strip->size()));
  Keep(strip->grab().toImage(), "mixer-strip-effects-and-send.png");

  // Saved and opened again.
  const auto file = dir / "again.aud";
  {
    // The map is written to memory and then to the file. The surrounding block matters: the file
    // stream has to be closed before LoadMixer opens the same path.
    TMemoryStream m;
    mixer->WriteMixerMap(m);
    TFileStream f(file, TFileMode::fmCreate);
    f.Write(m.Bytes().data(), m.Bytes().size());
  }
  mixer->LoadMixer(file, nullptr, std::make_unique<TMixerTmpSettings>(*mixer->Settings));
  ASSERT_EQ(Channel(0)->Effects.Count(), 2);
  EXPECT_TRUE(Channel(0)->Effects[0]->IsSend());
  // GUIDs are saved with the elements, so the send still finds its aux after loading. Had the
  // buffer received a new GUID, the send would point nowhere.
  EXPECT_EQ(Channel(0)->Effects[0]->Header.ParamGuid, aux);
  EXPECT_EQ(Channel(0)->Effects[1]->Header.ClassGuid, eq);
  TVstPlugIn* reopened = PlugInOf(Channel(0)->Effects[1]);
  ASSERT_NE(reopened, nullptr);
  EXPECT_FLOAT_EQ(reopened->GetParameter(0), 0.25f);
  ASSERT_EQ(mixer->Def()->MixBuffers.Count(), 1);
  ASSERT_EQ(mixer->Def()->MixBuffers[0]->Effects.Count(), 1);
  EXPECT_EQ(mixer->Def()->MixBuffers[0]->Effects[0]->Header.ClassGuid, verb);

  // The EQ goes; removing the aux takes the send with it.
  mixer->EffectMenuAddr = ChainOf(ChannelList(0), 1);
  mixer->EffectRemove1Click();
  ASSERT_EQ(Channel(0)->Effects.Count(), 1);
  // Sets the address by hand and calls the handler with the action, as the menu would, without
  // opening it. The fourth field is the index of the aux buffer; the group and channel fields do
  // not apply and are -1.
  mixer->BufferMenuAddr = {kElemMixBuffer, -1, -1, 0, -1, -1};
  mixer->BufferRightClickPopupHandler(mixer->Remove);
  EXPECT_EQ(Channel(0)->Effects.Count(), 0);
  EXPECT_EQ(mixer->Def()->MixBuffers.Count(), 0);
}

// "Create track" on an effect and on a bus buffer: once the controller
// has made the parts, each element plays its automation on a pchannel of
// its own after the channels', which the controller learns with the
// element; the part's events move the plug-in's parameter, the bus gain and
// its level knob, also after the song was saved and opened again.
TEST_F(MixerEffectsPlugIns, AutomationPartsMoveTheirPlugInsBusesAndKnobs) {
  const TGuid eq = Debian("3BandEQ-vst");
  ASSERT_FALSE(eq.IsNull());
  EXPECT_EQ(mixer->Def()->Groups[0]->Buffers[0]->Index, -1)
      << "the default maps' group buffer offers \"Create track\"";
  const TGuid busKey = mixer->Def()->Groups[0]->Buffers[0]->Guid;
  mixer->EffectMenuAddr = ChainOf(ChannelList(0), -1);
  mixer->AddEffectMenuClick(eq);
  ASSERT_EQ(Channel(0)->Effects.Count(), 1);
  const TGuid eqKey = Channel(0)->Effects[0]->Guid;

  // The controller's side: a part for every request, bound after builds.
  std::vector<TGuid> requested;
  gate.AddPart = [&](int32_t kind, const std::string&, const TGuid& key) {
    EXPECT_EQ(kind, kPartPlugIn);
    requested.push_back(key);
  };
  std::vector<std::pair<TGuid, int32_t>> lines;
  // The pchannel the mixer reported for an element, or -1 while it has reported none.
  auto lineOf = [&](const TGuid& key) {
    for (const auto& [k, line] : lines)
      if (k == key) return line;
    return -1;
  };
  // The mixer calls this with the pchannel it gave an element. A known key has its line updated
  // instead of getting a second entry, so the list stays at two however many builds take place.
  mixer->BindPlugInPartHook = [&](TMixItemBase* element, int32_t pchannel) {
    for (auto& [k, line] : lines)
      if (k == element->Guid) {
        line = pchannel;
        return;
      }
    lines.push_back({element->Guid, pchannel});
  };
  // The parts are numbered apart from their lines: the items hold the
  // part numbers, the feedback still finds the bus by its pchannel.
  auto partOf = [&](const TGuid& key) { return key == eqKey ? 40 : key == busKey ? 41 : -1; };
  // Binds an item only once the mixer has reported a line for its element; until then it returns
  // false and the item stays without a part. The item receives the part number, 40 or 41, and not
  // the pchannel.
  mixer->PlugInPartHook = [&](TAutoMxItemRep* item, int32_t) {
    if (lineOf(item->Key) < 0) return false;
    item->PChannel = partOf(item->Key);
    return true;
  };
  mixer->EffectMenuAddr = ChainOf(ChannelList(0), 0);
  mixer->AutoEffectClick(mixer->CreateAutotrack1);
  // The menu click merely requests a part. This call is the controller's reply that the part
  // exists, and from here on the effect counts as automated. The bus buffer below goes through the
  // same two steps.
  mixer->EnableAutomationItem(eqKey);
  TMixElemAddr busAddr;
  TMixItemBase* found = nullptr;
  // Looked up by GUID, because the address is positional and the definition may have been rebuilt
  // since busKey was read.
  ASSERT_TRUE(mixer->Def()->AddrOfGuid(busKey, busAddr, found));
  mixer->BufferMenuAddr = busAddr;
  mixer->BufferRightClickPopupHandler(mixer->CreateAutoBustrack1);
  mixer->EnableAutomationItem(busKey);
  ASSERT_EQ(requested, (std::vector<TGuid>{eqKey, busKey}));
  player->AddTool(mixer->CreateMixTool());

  TQuorAudioGraph& graph = player->Graph();
  std::vector<std::vector<float>> in(2, std::vector<float>(256)), out(2, std::vector<float>(256));
  TPtrArr ins{in[0].data(), in[1].data()}, outs{out[0].data(), out[1].data()};
  int64_t position = 0;
  // Runs one block through the graph by hand in place of an audio device. The position advances by
  // the block length, so successive calls look like continuous playback.
  auto step = [&] {
    TAudioTimeInfo t;
    t.SamplePosition = position;
    t.SampleRate = 44100;
    graph.Process(t, ins, outs);
    position += 256;
  };
  // Sends one constant value to each element, runs a block and checks the plug-in, the bus and the
  // knob. The fatal checks leave this lambda alone, not the test, and the captures by reference
  // let the same steps run again after loading.
  auto play = [&](const char* when, float eqValue, float gain) {
    SCOPED_TRACE(when);
    ASSERT_EQ(lines.size(), 2u);
    const int32_t eqLine = lineOf(eqKey), busLine = lineOf(busKey);
    EXPECT_EQ(eqLine, 2) << "after the channels 0 and 1";
    EXPECT_EQ(busLine, 3) << "buses after the effects";
    EXPECT_EQ(gate.AutomationItems.FindByKey(busKey)->PChannel, 41);
    EXPECT_EQ(gate.AutomationItems.FindByKey(eqKey)->PChannel, 40);
    const int32_t full = 16777215;
    // The ramp starts and ends at the same value, so the result does not depend on where in the
    // block it is read. Values are scaled to 2^24 - 1: 0.75 becomes 12582911 after truncation, an
    // error far below the 1e-4 allowed. The 2 before the kind is the parameter index, which
    // GetParameter reads back below.
    player->SendRamp(eqLine, 1, 0, 1, int32_t(eqValue * full), int32_t(eqValue * full), 1, 2, kRampParameter);
    player->SendRamp(busLine, 1, 0, 1, int32_t(gain * full), int32_t(gain * full), 1, 0, kRampParameter);
    step();
    TMixBuf* b = mixer->Def()->Groups[0]->Buffers[0];
    EXPECT_NEAR(PlugInOf(Channel(0)->Effects[0])->GetParameter(2), eqValue, 1e-4);
    EXPECT_NEAR(static_cast<TBusNode*>(b->LiveNode)->Gain, gain, 1e-4);
    // The knob is not moved by the audio block itself; the change waits in a queue until it is
    // drained here. One call may leave entries behind, so it is repeated until it reports that the
    // queue is done.
    while (!mixer->DrainFaderQueue()) {
    }
    auto* knob = dynamic_cast<TBusBufControl*>(b->Strip.get());
    ASSERT_NE(knob, nullptr);
    // The knob shows the square root of the gain: for 0.36 that is 0.6 * 127 = 76.2, so 76, and
    // for 0.64 it is 0.8 * 127 = 101.6, so 102.
    EXPECT_EQ(knob->FaderValue(), int32_t(std::nearbyint(std::sqrt(gain) * 127))) << "the knob follows";
  };
  play("built", 0.75f, 0.36f);

  const auto file = dir / "automated.aud";
  {
    TMemoryStream m;
    mixer->WriteMixerMap(m);
    TFileStream f(file, TFileMode::fmCreate);
    f.Write(m.Bytes().data(), m.Bytes().size());
  }
  // Forgetting the old lines means that the checks after loading pass only if the load itself
  // reports both elements again, under the GUIDs they had before saving.
  lines.clear();
  mixer->LoadMixer(file, nullptr, std::make_unique<TMixerTmpSettings>(*mixer->Settings));
  // Values other than those of the first round, so that a parameter, gain or knob left over from
  // before the load would fail the checks.
  play("saved and opened", 0.125f, 0.64f);
}

}  // namespace
}  // namespace quor
