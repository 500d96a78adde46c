// The MIDI input mapping dialog over the controller's player and its live
// mixer definition: tab names, the message names of learned input, rows
// edited and committed, pages added and deleted, what OK, Apply and Exit
// hand to the player and the remote-control map, undo of the whole map,
// and pages from other machines kept as they are.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTimer>

#include <QDomElement>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "FakeViews.h"
#include "ShellShots.h"
#include "WholeProgram.h"
#include "base/Folders.h"
#include "engine/MidiCapture.h"
#include "engine/MidiMessage.h"
#include "engine/MixerDefineStructs.h"
#include "engine/QuorAudioPath.h"
#include "engine/AudioGraph.h"
#include "engine/QuorPlayer.h"
#include "instruments/PlugNamesAndPaths.h"
#include "instruments/PlugShellImpl.h"
#include "platform/midi/LoopbackMidi.h"
#include "support/TestEnv.h"
#include "files/Sequence_D.h"
#include "platform/Streams.h"
#include "shell/MidiInputMapperEdit.h"
#include "shell/MixerKeeper.h"
#include "shell/RemoteControl.h"
#include "song/PartDataUnit.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

const fs::path kMidiFile = fs::path(QUOR_SOURCE_DIR) / "tests/files/data/midi/corpus/good_tempo_map.mid";

TEST(MidiInputMapNames, TabsAndMessageNames) {
  for (auto [i, name] : {std::pair{0, "A"}, {25, "Z"}, {26, "A2"}, {27, "B2"}, {52, "A3"}})
    EXPECT_EQ(InputMapTabName(i), name) << i;
  // Named controls keep their names; others are named by message type.
  TMapList list;
  for (const auto& [name, code] : MidiControllerNames()) list.push_back({name, code, {}});
  struct TCase {
    int32_t Code;
    const char* Name;
    bool Added;
  };
  for (const TCase& c : {TCase{1536, "Pitch bend", false}, {775, "Volume", false}, {3 * 256 + 20, "CONTROLCHANGE 20", true},
                         {1 * 256 + 60, "NOTEON 60", true}, {6 * 256 + 1, "PITCHWHEEL", true},
                         {4 * 256 + 5, "PROGRAMCHANGE", true}, {43 * 256, "UNKNOWN", true}}) {
    bool added = false;
    const int32_t i = AddMessageName(list, c.Code, added);
    EXPECT_EQ(list[size_t(i)].Text, c.Name) << c.Code;
    EXPECT_EQ(added, c.Added) << c.Code;
    EXPECT_EQ(AddMessageName(list, c.Code, added), i);
    EXPECT_FALSE(added);
  }
}

std::vector<uint8_t> InputMapBytes(TQuorPlayer& player) {
  TMemoryStream stream;
  static_cast<TInputMapWriter&>(player).WriteInputMaps(stream);
  return stream.TakeBytes();
}

void PushShort(uint8_t s, uint8_t d1, uint8_t d2 = 0, int16_t device = 0) {
  const uint8_t bytes[3] = {s, d1, d2};
  CaptureList().PushShortMessage(device, 3, bytes, 0);
}

class MidiInputMapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loopback pair is this machine's one MIDI input ("A").
    setenv("QUOR_MIDI_DEVICES", "loopback", 1);
    CaptureList().Clear();
    controller = std::make_unique<TQuorMan>(factory);
    controller->PollTimer->stop();
    ASSERT_TRUE(controller->OpenSong(kMidiFile));
    player = controller->Player();
    def = factory.Mixer->Keeper().LiveDef();
    ASSERT_TRUE(def);
    TMidiInputMapperHooks hooks;
    hooks.Player = player;
    hooks.Remote = &controller->Remote();
    hooks.RemoteItemsChanged = [this] {
      ++remoteChanges;
      controller->ApplyRemoteItems();
    };
    form = std::make_unique<TMidiInputMapperForm>(std::move(hooks));
  }
  void TearDown() override {
    form.reset();
    controller.reset();
    CaptureList().Clear();
    UseTestBackends();
  }
  void SetPages(const std::vector<TInputMapPage>& pages) {
    for (int32_t i = player->InputMapperCount() - 1; i >= 0; --i) player->DeleteInputMapper(i);
    for (size_t i = 0; i < pages.size(); ++i) player->SetInputMapper(int32_t(i), &pages[i], true);
  }
  void Setup(int32_t page = 0) {
    form->Setup(0, page, [this](int32_t p) { deleted.push_back(p); }, def);
  }
  // The first channel destination of the definition.
  const TMapListLine& Destination(int32_t list) const {
    EXPECT_FALSE(form->SharedList(list).empty());
    return form->SharedList(list).front();
  }
  std::string Cell(QTableWidget* grid, int row, int col) const {
    QTableWidgetItem* item = grid->item(row, col);
    return item ? item->text().toStdString() : std::string();
  }
  // Opens the message grid's last row and selects every editor.
  void AddMessageRow(int32_t device, int32_t channel, int32_t control, int32_t type, int32_t dest, int32_t param) {
    form->MsgMapGridClick(form->MsgMapGrid->rowCount() - 1);
    form->MsgCombos[0]->setCurrentIndex(device);
    form->MsgCombos[1]->setCurrentIndex(channel);
    form->MsgCombos[2]->setCurrentIndex(control);
    form->MsgCombos[3]->setCurrentIndex(type);
    form->MsgCombos[4]->setCurrentIndex(dest);
    form->MsgCombos[5]->setCurrentIndex(param);
    form->CommitEditors();
  }

  TProgramCore core;
  TFakePrompts prompts;
  TFakeFactory factory;
  std::unique_ptr<TQuorMan> controller;
  TQuorPlayer* player = nullptr;
  TMixerDef* def = nullptr;
  std::unique_ptr<TMidiInputMapperForm> form;
  std::vector<int32_t> deleted;
  int32_t remoteChanges = 0;
};

TEST_F(MidiInputMapperTest, SetupShowsThePlayersPagesAndTheChannels) {
  std::vector<TInputMapPage> pages(28);
  TInputMapFixRec fix;
  fix.Route = 0 * 256 + 2;
  pages[1].Fixed.push_back(fix);
  SetPages(pages);
  Setup(1);
  EXPECT_EQ(form->windowTitle(), "midi input mapping");
  EXPECT_EQ(form->size(), QSize(889, 501));
  ASSERT_EQ(form->MapTabs->count(), 28);
  EXPECT_EQ(form->MapTabs->tabText(26), "A2");
  EXPECT_EQ(form->MapTabs->currentIndex(), 1);
  EXPECT_EQ(form->DeleteMapButton->text(), "Delete current input  map");
  // The channels of the definition are destinations of both kinds.
  int32_t channels = 0;
  for (const Tmxgrp* g : def->Groups) channels += g->Channels.Count();
  ASSERT_GT(channels, 0);
  EXPECT_GE(int32_t(form->SharedList(4).size()), channels);
  EXPECT_EQ(form->SharedList(4).front().Guid, form->SharedList(5).front().Guid);
  // One record, one row to add with.
  ASSERT_EQ(form->ChanMapGrid->rowCount(), 2);
  EXPECT_EQ(Cell(form->ChanMapGrid, 0, 1), "3");
  EXPECT_EQ(form->MsgMapGrid->rowCount(), 1);
  EXPECT_EQ(form->MsgMapGrid->columnWidth(0), 167);
  EXPECT_EQ(form->ProgChangeChan->count(), 17);
  EXPECT_EQ(form->ProgChangeChan->itemText(16), "All");
}

// Learning fills the edited row; what is committed is the Part's record.
TEST_F(MidiInputMapperTest, ARowLearnedFromInputIsCommittedAsItsRecord) {
  SetPages({TInputMapPage{}});
  Setup();
  const int32_t controls = form->MsgCombos[2]->count();
  form->MsgMapGridClick(0);
  ASSERT_EQ(form->MsgEditRow(), 0);
  EXPECT_TRUE(form->MsgCombos[0]->isVisibleTo(form.get()));
  // Pitch bend on channel 4, then an unnamed controller 20.
  TCaptureEntryRec bend;
  bend.Bytes[0] = 0xE3;
  bend.Bytes[1] = 5;
  form->LearnMappingFromInput(bend);
  EXPECT_EQ(form->MsgCombos[1]->currentText(), "4");
  EXPECT_EQ(form->MsgCombos[2]->currentText(), "Pitch bend");
  TCaptureEntryRec cc;
  cc.Bytes[0] = 0xB3;
  cc.Bytes[1] = 20;
  form->LearnMappingFromInput(cc);
  EXPECT_EQ(form->MsgCombos[2]->currentText(), "CONTROLCHANGE 20");
  EXPECT_EQ(form->MsgCombos[2]->count(), controls + 1);
  cc.Bytes[1] = 7;
  form->LearnMappingFromInput(cc);
  EXPECT_EQ(form->MsgCombos[2]->currentText(), "Volume");
  // A row not fully chosen is not written.
  form->CommitEditors();
  EXPECT_TRUE(form->Page(0).Entries.empty());
  EXPECT_EQ(form->MsgEditRow(), -1);

  // A midi message row: volume to pan on a channel destination.
  const int32_t pan = [&] {
    for (size_t i = 0; i < form->SharedList(6).size(); ++i)
      if (form->SharedList(6)[i].Text == "Pan") return int32_t(i);
    return -1;
  }();
  ASSERT_EQ(form->SharedList(0).size(), 1u);
  AddMessageRow(0, 3, form->MsgCombos[2]->findText("Volume"), 0, 0, pan);
  ASSERT_EQ(form->Page(0).Entries.size(), 1u);
  const TInputMapEntryRec& rec = form->Page(0).Entries[0];
  EXPECT_EQ(rec.Key, PackInputMapKey(0, 3, 775));
  EXPECT_EQ(rec.Target, Destination(4).Guid);
  EXPECT_EQ(rec.Action, 0);
  EXPECT_EQ(rec.Type << 8 | rec.Number, 778);
  EXPECT_EQ(Cell(form->MsgMapGrid, 0, 2), "Volume");
  EXPECT_EQ(Cell(form->MsgMapGrid, 0, 5), "Pan");
  EXPECT_EQ(form->MsgMapGrid->rowCount(), 2);
  // Editing the row again keeps its values; another channel is written over it.
  form->MsgMapGridClick(0);
  EXPECT_EQ(form->MsgCombos[5]->currentText(), "Pan");
  form->MsgCombos[1]->setCurrentIndex(9);
  form->MsgMapGridClick(1);  // a click on another row commits first
  ASSERT_EQ(form->Page(0).Entries.size(), 1u);
  EXPECT_EQ(form->Page(0).Entries[0].Key, PackInputMapKey(0, 9, 775));
  // Delete table entry removes the edited row.
  form->MsgMapGridClick(0);
  form->DeleteTableEntryButtonClick();
  EXPECT_TRUE(form->Page(0).Entries.empty());

  // A fixed route learns device and channel.
  form->ChanMapGridClick(0);
  form->LearnMappingFromInput(bend);
  form->ChanCombos[2]->setCurrentIndex(0);
  form->CommitEditors();
  ASSERT_EQ(form->Page(0).Fixed.size(), 1u);
  EXPECT_EQ(form->Page(0).Fixed[0].Route, 0 * 256 + 3);
  EXPECT_EQ(form->Page(0).Fixed[0].Target, Destination(4).Guid);
}

TEST_F(MidiInputMapperTest, PagesAreAddedAndDeletedButNeverTheLast) {
  SetPages({TInputMapPage{}});
  Setup();
  form->DeleteMapButtonClick();
  EXPECT_EQ(form->PageCount(), 1);
  form->NewMapButtonClick();
  form->NewMapButtonClick();
  ASSERT_EQ(form->MapTabs->count(), 3);
  EXPECT_EQ(form->MapTabs->tabText(2), "C");
  EXPECT_EQ(form->CurrentPage(), 2);
  TInputMapFixRec mark;
  mark.Route = 5;
  form->Page(2).Fixed.push_back(mark);
  form->MapTabs->setCurrentIndex(1);
  EXPECT_EQ(form->CurrentPage(), 1);
  form->DeleteMapButtonClick();  // B goes: A is selected, the old C is now B
  EXPECT_EQ(form->CurrentPage(), 0);
  ASSERT_EQ(form->MapTabs->count(), 2);
  EXPECT_EQ(form->MapTabs->tabText(1), "B");
  EXPECT_EQ(form->Page(1).Fixed.size(), 1u);
  // Applying removes the player's surplus mapper and reports the deletion.
  form->ApplyButtonClick();
  EXPECT_EQ(player->InputMapperCount(), 2);
  EXPECT_EQ(deleted, std::vector<int32_t>{1});
  form->ApplyButtonClick();
  EXPECT_EQ(deleted.size(), 1u) << "reported once";
}

TEST_F(MidiInputMapperTest, ThePartChangeRuleGoesToTheRemoteMap) {
  SetPages({TInputMapPage{}});
  TRemoteItemsList& items = controller->Remote().Items;
  items.Clear();
  items.ScanValueField(items.AddItem("C2vv", kRemotePartPos));
  items.ScanValueField(items.AddItem("B07Fvv", kRemotePlay));
  Setup();
  EXPECT_TRUE(form->UseProgChange->isChecked());
  EXPECT_EQ(form->ProgChangeChan->currentText(), "3");
  // Unchanged: the map is left alone.
  form->ApplyButtonClick();
  EXPECT_EQ(remoteChanges, 0);
  // "All": one item of any channel replaces the rule.
  form->ProgChangeChan->setCurrentIndex(16);
  form->OKButtonClick();
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(remoteChanges, 1);
  ASSERT_EQ(items.Count(), 2);
  EXPECT_EQ(items.Item(0).Pattern, "B07Fvv");
  EXPECT_EQ(items.Item(1).Pattern, "Cxvv");
  EXPECT_EQ(items.Item(1).Code, kRemotePartPos);
  // Other: the program-change rule stays.
  Setup();
  EXPECT_EQ(form->ProgChangeChan->currentText(), "All");
  form->UseOther->setChecked(true);
  form->ApplyButtonClick();
  EXPECT_EQ(items.Count(), 2);
  EXPECT_EQ(items.Item(1).Pattern, "Cxvv");
  // Channel 3 again.
  form->UseProgChange->setChecked(true);
  form->ProgChangeChan->setCurrentIndex(2);
  form->ApplyButtonClick();
  EXPECT_EQ(items.Item(items.Count() - 1).Pattern, "C2vv");
}

TEST_F(MidiInputMapperTest, ExitChangesNothingAndUndoRestoresTheMap) {
  TInputMapPage a;
  TInputMapFixRec fix;
  fix.Route = 1;
  a.Fixed.push_back(fix);
  SetPages({a});
  const std::vector<uint8_t> before = InputMapBytes(*player);
  Setup();
  form->NewMapButtonClick();
  form->Page(0).Fixed.clear();
  form->ExitButtonClick();
  EXPECT_EQ(form->result(), QDialog::Rejected);
  EXPECT_EQ(InputMapBytes(*player), before);
  Setup();
  form->NewMapButtonClick();
  form->Page(0).Fixed.clear();
  form->OKButtonClick();
  EXPECT_EQ(player->InputMapperCount(), 2);
  EXPECT_NE(InputMapBytes(*player), before);
  controller->UndoLast();
  EXPECT_EQ(InputMapBytes(*player), before);
}

// A page made on a machine with more inputs: its routes show "?" and come
// back from Apply as they were.
TEST_F(MidiInputMapperTest, RoutesBeyondThisMachinesListsAreKept) {
  TInputMapPage page;
  TInputMapFixRec fix;
  fix.Route = 200 * 256 + 15;
  page.Fixed.push_back(fix);
  TInputMapEntryRec rec;
  rec.Key = PackInputMapKey(255, 15, 3 * 256 + 99);
  rec.Type = 3;
  rec.Number = 99;
  rec.Target.Bytes[0] = 0xDE;  // no such destination
  page.Entries.push_back(rec);
  SetPages({page});
  const std::vector<uint8_t> before = InputMapBytes(*player);
  Setup();
  EXPECT_EQ(Cell(form->ChanMapGrid, 0, 0), "?");
  EXPECT_EQ(Cell(form->ChanMapGrid, 0, 2), "");
  EXPECT_EQ(Cell(form->MsgMapGrid, 0, 0), "?");
  EXPECT_EQ(Cell(form->MsgMapGrid, 0, 4), "");
  // Opening the rows and closing them again writes nothing.
  form->ChanMapGridClick(0);
  form->MsgMapGridClick(0);
  form->ChanMapGridClick(0);
  form->ApplyButtonClick();
  EXPECT_EQ(InputMapBytes(*player), before);
}

// Pages as song files bring them (the song corpus, and a song saved with
// 26 full pages of odd records) are shown and applied unchanged.
TEST_F(MidiInputMapperTest, SongFilePagesComeBackUnchanged) {
  std::vector<TInputMapPage> odd(26);
  for (int32_t i = 0; i < 26; ++i)
    for (int32_t e = 0; e < 256; ++e) {
      TInputMapEntryRec rec;
      rec.Key = PackInputMapKey(e % 2 ? 255 : 0, 15, (e % 5) << 8 | e);
      rec.Action = uint8_t(e % 4);
      rec.Number = uint8_t(e);
      rec.Type = uint8_t(e * 7);
      rec.Target.Bytes[15] = uint8_t(e);
      odd[size_t(i)].Entries.push_back(rec);
      if (e < 20) odd[size_t(i)].Fixed.push_back({e * 300, rec.Target});
    }
  SetPages(odd);
  const fs::path saved = fs::path(DataDir()) / "odd_maps.qvr";
  ASSERT_TRUE(controller->SaveSong(saved, 0));
  std::vector<fs::path> songs{saved};
  for (const auto& e : fs::directory_iterator(fs::path(QUOR_SOURCE_DIR) / "tests/files/data/songfile"))
    songs.push_back(e.path());
  for (const fs::path& song : songs) {
    ASSERT_TRUE(controller->OpenSong(song)) << song;
    def = factory.Mixer->Keeper().LiveDef();
    const std::vector<uint8_t> before = InputMapBytes(*player);
    Setup(player->InputMapperCount() - 1);
    for (int32_t tab = 0; tab < form->MapTabs->count(); ++tab) {
      form->MapTabs->setCurrentIndex(tab);
      form->MsgMapGridClick(0);
      form->ChanMapGridClick(0);
    }
    form->OKButtonClick();
    EXPECT_EQ(InputMapBytes(*player), before) << song;
  }
}

// A controller of the loopback input, learned in the dialog, drives a
// parameter of a Debian plug-in hosted on a mixer channel.
TEST_F(MidiInputMapperTest, ALearnedControllerMovesADebianPlugInsParameter) {
  const fs::path plugs = test::MakeTempDir("mapperplugs");
  fs::copy_file("/usr/lib/vst/3BandEQ-vst.so", plugs / "3BandEQ-vst.so");
  UpdatePluginFolders({plugs.string()}, plugs / "catalogue.xml");
  TGuid eqClass;
  QDomElement folder = PluginCatalogue()->documentElement().firstChildElement();
  for (QDomElement dll = folder.firstChildElement("dll"); !dll.isNull(); dll = dll.nextSiblingElement("dll"))
    if (dll.attribute("name").toStdString() == "3BandEQ-vst") eqClass = PluginNodeGuid(dll);
  ASSERT_FALSE(eqClass.IsNull());
  ASSERT_GT(def->Groups.Count(), 0);
  ASSERT_GT(def->Groups[0]->Channels.Count(), 0);
  auto effect = std::make_unique<TEffect>();
  effect->Header.ClassGuid = eqClass;
  effect->Guid = NewGuid();
  effect->Index = 0;
  TEffect& eq = *effect;
  def->Groups[0]->Channels[0]->Effects.Add(std::move(effect));
  player->BuildGraph(*def, true);
  ASSERT_TRUE(eq.LiveNode);
  TVstPlugIn* plugIn = static_cast<TPlugElem*>(eq.LiveNode)->PlugIn;
  ASSERT_TRUE(plugIn);

  SetPages({TInputMapPage{}});
  Setup();
  form->show();
  const int32_t dest = [&] {
    const TMapList& list = form->SharedList(5);
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].Guid == eq.Guid) return int32_t(i);
    return -1;
  }();
  ASSERT_GE(dest, 0);
  EXPECT_NE(form->SharedList(5)[size_t(dest)].Text, "XXXX");
  // Controller 20 on channel 2, played into the loopback input.
  std::string error;
  TLoopbackMidiBackend loopback;
  std::unique_ptr<TMidiOutPort> out = loopback.OpenOutput(kLoopbackName, error);
  ASSERT_TRUE(out) << error;
  auto waitFor = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  form->MsgMapGridClick(0);
  out->SendShort(0xB1 | 20 << 8 | 10 << 16);
  ASSERT_TRUE(waitFor([] { return InputCaptureHasData(); }));
  controller->StepEntryPoll();
  EXPECT_EQ(form->MsgCombos[0]->currentText(), "Loopback");
  EXPECT_EQ(form->MsgCombos[1]->currentText(), "2");
  EXPECT_EQ(form->MsgCombos[2]->currentText(), "CONTROLCHANGE 20");
  form->MsgCombos[3]->setCurrentIndex(1);  // plug param
  form->MsgCombos[4]->setCurrentIndex(dest);
  ASSERT_GT(form->MsgCombos[5]->count(), 1);
  form->MsgCombos[5]->setCurrentIndex(1);
  player->SetMidiThru(true);
  form->OKButtonClick();
  // The next message moves the parameter.
  const float before = plugIn->GetParameter(1);
  out->SendShort(0xB1 | 20 << 8 | 100 << 16);
  EXPECT_TRUE(waitFor([&] { return plugIn->GetParameter(1) != before; }));
  EXPECT_NEAR(plugIn->GetParameter(1), 100.0 / 127, 0.01);
  out.reset();
  player->SetMidiThru(false);
  FreePluginCatalogue();
}

// The poll hands captured input to the shown dialog, not to step entry.
TEST_F(MidiInputMapperTest, ThePollFeedsTheShownDialog) {
  SetPages({TInputMapPage{}});
  Setup();
  form->show();
  form->MsgMapGridClick(0);
  PushShort(0xB5, 74, 10);
  controller->StepEntryPoll();
  EXPECT_EQ(form->MsgCombos[1]->currentText(), "6");
  EXPECT_EQ(form->MsgCombos[2]->currentText(), "Cutoff");
  EXPECT_FALSE(InputCaptureHasData());
  form->hide();
}

TEST_F(MidiInputMapperTest, Screenshot) {
  TInputMapPage a, b;
  TInputMapFixRec fix;
  ASSERT_GT(def->Groups.Count(), 0);
  ASSERT_GT(def->Groups[0]->Channels.Count(), 0);
  fix.Target = def->Groups[0]->Channels[0]->Guid;
  a.Fixed.push_back(fix);
  TInputMapEntryRec rec;
  rec.Target = fix.Target;
  rec.Key = PackInputMapKey(0, 0, 775);
  rec.Number = 10;
  rec.Type = 3;
  a.Entries.push_back(rec);
  SetPages({a, b});
  Setup();
  form->show();
  form->MsgMapGridClick(1);
  ShellScreenshot(*form, "midi_input_mapping.png");
}

// The mixer's strip menu opens the dialog through the controller's hook.
TEST_F(MidiInputMapperTest, TheMixersHookOpensTheDialog) {
  ASSERT_TRUE(factory.Mixer->Hooks.InputMapEditor);
  bool shown = false;
  QTimer::singleShot(0, [&] {
    TMidiInputMapperForm* open = MidiInputMapperForm();
    ASSERT_TRUE(open);
    shown = open->isVisible();
    open->ExitButton->click();
  });
  factory.Mixer->Hooks.InputMapEditor(0, 0, nullptr, def);
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace quor::test
