// The channel program selector: program words and how the edits show them,
// the layout for each device kind, collection and plug-in channels, the
// commands the controller receives (checked field by field by a recording
// callback), the device menu, banks and presets of a real plug-in, and a
// channel the controller does not know.
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>

#include <chrono>
#include <map>
#include <variant>

#include "InstrumentWindowsSupport.h"
#include "engine/MixerDefineStructs.h"
#include "instruments/PlugShellImpl.h"
#include "instruments/VstTestSupport.h"
#include "platform/vst2/Vst2.h"
#include "support/FakePrompts.h"
#include "windows/ChannelProgramSelector.h"
#include "windows/VisibleCollections.h"

namespace quor {
namespace {

using namespace quor::windows;
using test::TProg;
namespace fs = std::filesystem;

// The nonzero first byte keeps a key apart from the null id, which these tests read as "no
// channel" or "no device". The last byte tells the keys apart, so Key(1) and Key(4) name two
// channels.
TGuid Key(uint8_t n) {
  TGuid g;
  g.Bytes[0] = 0xC4;
  g.Bytes[15] = n;
  return g;
}

// What the controller knows of each channel key, and every command it got.
struct TController {
  // The answers for one channel. Index is the number that comes back in the patch and device
  // commands, while the map key is what the window is given, so a test can check that both travel
  // together.
  struct TChannel {
    int32_t Index;
    uint8_t Kind;
    std::string Part, Instrument;
    int32_t Patch;
  };
  std::map<TGuid, TChannel> Channels;
  // Kept in order of arrival across the three command types, so a test can check what came before
  // what, as the device menu test does with Commands[0] and Commands[1].
  std::vector<std::variant<TContextClass, TNewPatchClass, TNewChanDevClass>> Commands;

  // Plays the controller's side of the callback. A context request is answered in place through
  // the reference, and the return value says whether the channel is known. Patch and device
  // commands are only recorded and accepted.
  bool Command(TProgCommandClass& c) {
    if (auto* context = dynamic_cast<TContextClass*>(&c)) {
      // Copied before the answer fields are filled in, and before the lookup, so the record holds
      // the request as the window made it and also counts requests for unknown channels.
      Commands.push_back(*context);
      auto it = Channels.find(context->ChannelKey);
      // An unknown key leaves the context as the caller set it up; the false result is the only
      // sign of failure.
      if (it == Channels.end()) return false;
      context->ChannelIndex = it->second.Index;
      context->DeviceKind = it->second.Kind;
      context->PartName = it->second.Part;
      context->InstrumentName = it->second.Instrument;
      context->CurrentPatch = it->second.Patch;
      return true;
    }
    if (auto* patch = dynamic_cast<TNewPatchClass*>(&c)) Commands.push_back(*patch);
    else if (auto* device = dynamic_cast<TNewChanDevClass*>(&c)) Commands.push_back(*device);
    return true;
  }
  // Picks the commands of one type, in the order they came. The result is a copy, so a vector
  // fetched earlier does not grow with later commands and has to be fetched again.
  template <class T>
  std::vector<T> Only() const {
    std::vector<T> out;
    for (const auto& c : Commands)
      if (auto* t = std::get_if<T>(&c)) out.push_back(*t);
    return out;
  }
};

// The player's answers: the source of every channel's patch, and a plug-in
// (a real one when given) or fixed program names.
struct TPlayer : IProgramSelectorPlayer {
  std::map<int32_t, TGuid> Sources;
  TVstPlugIn* PlugIn = nullptr;
  std::vector<std::string> Names;
  int32_t Current = 0;
  // A function rather than a stored summary, because each call hands ownership to the caller and
  // the window may ask again on every reload. Left empty, it means the plug-in has no program
  // summary.
  std::function<std::unique_ptr<TMidiProgSummaryClass>()> MakeSummary;

  // A channel without an entry in Sources has no known source and gives false, with both outputs
  // untouched. Otherwise the word comes back unchanged, so the node a test expects in the tree
  // follows directly from the patch it set.
  bool ResolveProgramSource(int32_t channel, int32_t word, TGuid& source, int32_t& resolved) const override {
    auto it = Sources.find(channel);
    if (it == Sources.end()) return false;
    source = it->second;
    resolved = word;
    return true;
  }
  // Row numbers in the result double as program numbers, so the loop stops at the first empty name
  // instead of skipping it. Skipping would shift the later names: with program 1 unnamed, program
  // 2 would land in row 1.
  std::vector<std::string> ListPlugInPrograms(int32_t, const TGuid&, int32_t& current) const override {
    if (!PlugIn) {
      current = Current;
      return Names;
    }
    std::vector<std::string> names;
    for (int32_t p = 0; p < 128 && p < PlugIn->NumPrograms; ++p) {
      std::string name;
      PlugIn->GetProgramNameIndexed(0, p, name);
      if (name.empty()) break;
      names.push_back(name);
    }
    current = PlugIn->GetProgram();
    return names;
  }
  std::unique_ptr<TMidiProgSummaryClass> PlugInProgramSummary(int32_t, const TGuid&) const override {
    return MakeSummary ? MakeSummary() : nullptr;
  }
  // The result says only that there was a plug-in to ask. What the load or save itself returned is
  // dropped here, so true does not mean the file was read or written.
  bool PlugInBankOrPreset(int32_t, const TGuid&, bool bank, bool load, const std::string& file) override {
    if (!PlugIn) return false;
    if (bank) load ? PlugIn->LoadBankFile(file) : PlugIn->SaveBankFile(file);
    else load ? PlugIn->LoadPresetFile(file) : PlugIn->SavePresetFile(file);
    return true;
  }
};

// Both bank bytes at 0xFF, with the program byte left clear to be or-ed in: 40 | kNoBank is
// 0x00FFFF28, program 40 without a bank.
constexpr uint32_t kNoBank = 0xFFFF00;

class ChannelProgramSelectorTest : public test::InstrumentWindowsTest {
 protected:
  void SetUp() override {
    // Two DLS banks (the second with a heading per bank), then two name lists.
    std::vector<std::unique_ptr<TDLSSummaryClass>> items;
    items.push_back(test::Summary("GM", 1, {{"Piano", 0}, {"Organ", 16}}));
    // The number in a heading is the index of the first program under it. "Loose" at index 0 lies
    // before the first heading, "Violin" at 1 falls under "Bank 0" and "Viola" at 2 under "Bank
    // 1". Viola's word 41 | 1 << 8 is 0x0129, bank 1 and program 41.
    items.push_back(test::Summary("Strings", 2, {{"Loose", 40 | kNoBank}, {"Violin", 40}, {"Viola", 41 | 1 << 8}},
                                  {{"Bank 0", 1}, {"Bank 1", 2}}));
    items.push_back(test::Summary("Synth rack", 3, {{"Lead", 1}}, {}, "/collections/rack.mod"));
    items.push_back(test::Summary("Drum box", 4, {{"Kit", 0x80000000u}}, {}, "/collections/box.mod"));
    // Has to come before the Sources entries below, since Strings() and List().Items(2) read the
    // ids out of the installed list.
    SetList(std::move(items));
    // Channel 3 plays Viola from "Strings", so loading Key(1) should choose the second collection
    // and the node under its second heading.
    Controller.Channels[Key(1)] = {3, kDeviceSampler, "Violins", "Violin", 41 | 1 << 8};
    Controller.Channels[Key(4)] = {7, kDeviceMidiExt, "Lead line", "Synth rack", 1};
    Player.Sources[3] = Strings();
    Player.Sources[7] = List().Items(2)->DLID;
    // The window keeps a callback into this fixture and a pointer to Player, so both must outlive
    // it.
    Window = std::make_unique<TChannelProgramSelector>(nullptr, [this](TProgCommandClass& c) { return Controller.Command(c); },
                                                      &Player);
  }
  void TearDown() override {
    // The window goes first, while the plug-ins that Player may point to still exist. Only then
    // does the host give them up.
    Window.reset();
    for (TVstPlugIn* p : Opened) Host.RemovePlugIn(p);
    // Objects released with deleteLater wait for an event loop, and none runs between tests.
    // Sending the deferred deletes here destroys them before the base class tears down what they
    // may use.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::InstrumentWindowsTest::TearDown();
  }
  static TGuid Strings() { return List().Items(1)->DLID; }
  // sendEvent delivers straight to the widget and returns after it was handled. The window needs
  // neither focus nor to be shown, and the commands are already recorded on the next line.
  static void Enter(QWidget* w) {
    QKeyEvent e(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  }
  static QStringList Rows(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  }
  // Ownership moves into the host, so the local pointer is empty afterwards and the one returned
  // by AddPlugIn is used. It is noted in Opened for TearDown and must not be deleted by a test.
  TVstPlugIn* Open(const std::string& file) {
    auto p = std::make_unique<TVstPlugIn>();
    p->SetFileName(file);
    TVstPlugIn* raw = Host.AddPlugIn(std::move(p));
    raw->SetActive(true);
    Opened.push_back(raw);
    return raw;
  }

  TController Controller;
  TPlayer Player;
  test::TFakePrompts Prompts;
  // Declared before Host, which holds its address: members are destroyed in reverse order, so the
  // time info outlives the host.
  vst2::VstTimeInfo Time{};
  TVstHost Host{&Time, 44100.0f};
  std::vector<TVstPlugIn*> Opened;
  std::unique_ptr<TChannelProgramSelector> Window;
};

}  // namespace

TEST(ProgramWords, FromBankProgramAndDrum) {
  struct Row {
    int32_t Bank, Program;
    bool Drum;
    uint32_t Word;
  };
  // The bank is split into two 7-bit halves, one per byte: 300 is 2 * 128 + 44, giving 0x02 and
  // 0x2C, then program 0x05, with bit 31 for drums. The largest bank, 16383, gives 0x7F7F. Bank -1
  // fills both bank bytes with 0xFF, and program -1 makes the whole word 0xFFFFFFFF whatever the
  // bank and drum flag are.
  const Row rows[] = {
      {300, 5, true, 0x80022C05u}, {0, 0, false, 0},          {-1, 5, false, 0x00FFFF05u},
      {16383, 127, false, 0x7F7F7Fu}, {-1, -1, true, 0xFFFFFFFFu}, {7, -1, false, 0xFFFFFFFFu},
  };
  for (const Row& r : rows)
    EXPECT_EQ(static_cast<uint32_t>(MakeProgramWord(r.Bank, r.Program, r.Drum)), r.Word) << r.Bank << " " << r.Program;
  // A kind beyond the known ones still gets a text.
  EXPECT_STREQ(DeviceKindText(9), "Unknown");
}

TEST_F(ChannelProgramSelectorTest, TheEditsShowAndGiveTheProgramWord) {
  struct Row {
    uint32_t Shown;
    const char* Bank;
    const char* Program;
    bool Drum, DrumEnabled;
    uint32_t Given;  // what the edits give back
  };
  // Shown and Given differ where a word has more than one spelling. One marked bank byte is enough
  // to mean no bank, and the edits give back the full form with both bytes at 0xFF. Without a
  // program the bank is lost too: 0x0280 shows bank 2 but gives 0xFFFFFFFF, and the drum box is
  // disabled.
  const Row rows[] = {
      {0x80022C05u, "300", "5", true, true, 0x80022C05u},
      {0x00000000u, "0", "0", false, true, 0},
      {0x00008005u, "-", "5", false, true, 0x00FFFF05u},   // bit 15: no bank
      {0x00800205u, "-", "5", false, true, 0x00FFFF05u},   // bit 23: no bank
      {0x00000280u, "2", "-", false, false, 0xFFFFFFFFu},  // bit 7: no program
      {0xFFFFFFFFu, "-", "-", false, false, 0xFFFFFFFFu},
  };
  for (const Row& r : rows) {
    Window->ShowPatch(static_cast<int32_t>(r.Shown));
    EXPECT_EQ(Window->BankEdit->Text(), r.Bank) << std::hex << r.Shown;
    EXPECT_EQ(Window->ProgramEdit->Text(), r.Program) << std::hex << r.Shown;
    EXPECT_EQ(Window->Isdrum->isChecked(), r.Drum) << std::hex << r.Shown;
    EXPECT_EQ(Window->Isdrum->isEnabled(), r.DrumEnabled) << std::hex << r.Shown;
    EXPECT_EQ(static_cast<uint32_t>(Window->GetPatch()), r.Given) << std::hex << r.Shown;
  }

  // "Off" at -1: a program set to Off takes the bank with it; typing "Off"
  // is the same as stepping down to it.
  Window->ShowPatch(static_cast<int32_t>(0x80022C05u));
  // Starts from bank 300 with the drum box checked, so the checks below show that both are cleared
  // along with the program.
  Window->ProgramEdit->setValue(-1);
  EXPECT_EQ(Window->ProgramEdit->Text(), "Off");
  EXPECT_EQ(Window->BankEdit->Text(), "Off");
  EXPECT_FALSE(Window->Isdrum->isChecked());
  EXPECT_EQ(Window->GetPatch(), -1);
  Window->ProgramEdit->setValue(9);
  Window->BankEdit->lineEdit()->setText("Off");
  // Makes the spin box parse the typed text now, as leaving the field would. The reverse of the
  // case above does not hold: a bank set to Off keeps program 9.
  Window->BankEdit->interpretText();
  EXPECT_EQ(Window->BankEdit->value(), -1);
  EXPECT_EQ(static_cast<uint32_t>(Window->GetPatch()), 0x00FFFF09u);
  // Stepping out of "-" gives numbers again.
  Window->ShowPatch(0x8005);
  // One step up from "-" lands on bank 0, not on a bank taken from the marked bytes, so the word
  // becomes plain 5.
  Window->BankEdit->stepUp();
  EXPECT_EQ(Window->BankEdit->Text(), "0");
  EXPECT_EQ(Window->GetPatch(), 5);
}

TEST_F(ChannelProgramSelectorTest, TheLayoutFollowsTheDeviceKind) {
  // The names are set for every kind, so an empty list for kinds 0 and 5 shows that the window did
  // not take them over, not that there were none.
  Player.Names = {"Init", "Pad", "Bell"};
  Player.Current = 1;
  struct Row {
    uint8_t Kind;
    const char* MainLabel;
    bool PlugInPanels;  // bank and preset groups, the plug-in program panel
    bool Beside;        // the tree beside a 2-column list
    const char* Device;
    bool DeviceMenu;
    QStringList MainList;
  };
  const Row rows[] = {
      {0, "Vst program", false, false, "Unknown", false, {}},
      {1, "Collection", false, true, "Quor m/a", true, {"GM", "Strings"}},
      {2, "Vst program", true, false, "Quor m/a", true, {"Init", "Pad", "Bell"}},
      {3, "Vst program", true, false, "Multi IO Vsti", false, {"Init", "Pad", "Bell"}},
      {4, "Collection", false, true, "Midi Ext", false, {"Synth rack", "Drum box"}},
      {5, "Vst program", false, false, "Effect Auto", false, {}},
  };
  // The same window and key serve all rows, so each pass must also undo the layout of the one
  // before, for example when kind 4 follows the plug-in panels of kind 3.
  for (const Row& r : rows) {
    Controller.Channels[Key(9)] = {2, r.Kind, "Bass part", "Some bass", 5};
    Window->SetChannel(Key(9));
    SCOPED_TRACE(int(r.Kind));
    EXPECT_EQ(Window->windowTitle(), "Some bass programs");
    EXPECT_EQ(Window->MainProgLabel->text(), r.MainLabel);
    // isHidden is asked instead of isVisible because the window is never shown here, and a child
    // of a hidden window is not visible whatever its own state.
    EXPECT_EQ(!Window->BankGroup->isHidden(), r.PlugInPanels);
    EXPECT_EQ(!Window->PresetGroup->isHidden(), r.PlugInPanels);
    EXPECT_EQ(!Window->VSTProgNoPanel->isHidden(), r.PlugInPanels);
    EXPECT_EQ(!Window->Configurecollectionlist->isHidden(), !r.PlugInPanels);
    EXPECT_EQ(Window->Configurecollectionlist->x(), 30);
    EXPECT_EQ(!Window->MidiProgsLabel->isHidden(), r.Beside);
    EXPECT_EQ(Window->MainListColumns(), r.Beside ? 2 : 4);
    // The list panel takes half of 701 less 3, which is 347 in whole pixels, when the tree stands
    // beside it, and 701 - 6 = 695 when it has the width to itself.
    EXPECT_EQ(Window->UberProgPanel->width(), r.Beside ? 701 / 2 - 3 : 701 - 6);
    // The bank and program panel is one widget that moves between two parents. In its place beside
    // the program edit, right() is the last pixel inside the edit, so adding 3 leaves a gap of two
    // pixels.
    EXPECT_EQ(Window->MidiBankProgPanel->parentWidget(), r.Beside ? Window->TreeBottomPanel : Window->VSTProgNoPanel);
    if (!r.Beside) EXPECT_EQ(Window->MidiBankProgPanel->x(), Window->VstProgramEdit->geometry().right() + 3);
    EXPECT_EQ(Window->PartNameField->text(), "Bass part");
    EXPECT_EQ(Window->PortDeviceField->text(), r.Device);
    EXPECT_EQ(Window->ChannelInstField->text(), "Some bass");
    EXPECT_EQ(Window->ChannelInstField->isEnabled(), r.DeviceMenu);
    EXPECT_EQ(Window->InstMenuButton->isEnabled(), r.DeviceMenu);
    EXPECT_EQ(Rows(Window->UberProgList), r.MainList);
  }
}

TEST_F(ChannelProgramSelectorTest, ACollectionChannelShowsItsCollectionAndProgram) {
  Window->SetChannel(Key(1));
  EXPECT_EQ(Rows(Window->UberProgList), QStringList({"GM", "Strings"}));
  EXPECT_EQ(Window->UberProgList->currentRow(), 1) << "the collection playing the patch";
  // "Loose" comes before the first bank; each bank a node with its programs.
  QTreeWidget* tree = Window->MidiProgTree;
  ASSERT_TRUE(tree->isEnabled());
  ASSERT_EQ(tree->topLevelItemCount(), 3);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "Loose");
  EXPECT_EQ(tree->topLevelItem(1)->text(0), "Bank 0");
  EXPECT_EQ(tree->topLevelItem(1)->child(0)->text(0), "Violin");
  EXPECT_EQ(tree->topLevelItem(2)->child(0)->text(0), "Viola");
  // The patch 0x0129 is found by its whole word, bank included, and the choice falls on a node
  // inside a bank, not on the bank's heading.
  EXPECT_EQ(tree->currentItem(), tree->topLevelItem(2)->child(0));
  EXPECT_EQ(Window->BankEdit->Text(), "1");
  EXPECT_EQ(Window->ProgramEdit->Text(), "41");

  // Choosing a program node shows it; Enter in the tree sends it.
  tree->setCurrentItem(tree->topLevelItem(1)->child(0));
  EXPECT_EQ(Window->ProgramEdit->Text(), "40");
  Enter(tree);
  // Enter in the bank edit applies what the edits hold; so does a double
  // click in the tree.
  Window->BankEdit->setValue(300);
  Window->Isdrum->setChecked(true);
  Enter(Window->BankEdit);
  // The double click sends what the edits hold, not the word of a node: the third patch equals the
  // second, 0x80022C28, which is bank 300, program 40 and the drum bit.
  emit tree->itemDoubleClicked(tree->currentItem(), 0);
  const auto patches = Controller.Only<TNewPatchClass>();
  ASSERT_EQ(patches.size(), 3u);
  for (const TNewPatchClass& p : patches) {
    EXPECT_EQ(p.ChannelIndex, 3);
    EXPECT_EQ(p.ChannelKey, Key(1));
    EXPECT_EQ(p.CollectionGuid, Strings());
    // A collection channel has no plug-in program, and -1 says so in the command.
    EXPECT_EQ(p.VstProgram, -1);
  }
  EXPECT_EQ(patches[0].Patch, 40);
  EXPECT_EQ(static_cast<uint32_t>(patches[1].Patch), 0x80022C28u);
  EXPECT_EQ(patches[2].Patch, patches[1].Patch);

  // Another collection refills the tree.
  Window->UberProgList->setCurrentRow(0);
  // "GM" has no headings, so its two programs stand at the top level without bank nodes.
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "Piano");
  // After a send, the node of the sent word is chosen.
  Window->ShowPatch(16);
  Enter(Window->ProgramEdit);
  EXPECT_EQ(tree->currentItem(), tree->topLevelItem(1));
  EXPECT_EQ(Controller.Only<TNewPatchClass>().back().CollectionGuid, List().Items(0)->DLID);

  // Started at 0 so that the -1 expected below can only come from GetSelection.
  int32_t plugInProgram = 0, word = 0;
  TGuid collection;
  Window->GetSelection(plugInProgram, collection, word);
  EXPECT_EQ(plugInProgram, -1);
  EXPECT_EQ(collection, List().Items(0)->DLID);
  EXPECT_EQ(word, 16);
  const std::unique_ptr<QMimeData> drag = MakeProgramChangeDragData();
  EXPECT_TRUE(drag->hasFormat(kProgramChangeMimeType));

  Window->show();
  test::SaveWindowShot(*Window, "program-selector-sampler");
  EXPECT_EQ(Window->CurrentChannelKey(), Key(1));
  Window->hide();
  EXPECT_TRUE(Window->CurrentChannelKey().IsNull()) << "no key while hidden";
}

TEST_F(ChannelProgramSelectorTest, AnExternalMidiChannelListsTheNameLists) {
  // The function is given no window, yet the fixture's own becomes visible: the selector made in
  // SetUp is the one the free functions act on.
  ShowChannelProgramSelector(Key(4));
  EXPECT_TRUE(Window->isVisible());
  EXPECT_EQ(Window->UberProgList->item(0)->text(), "Synth rack") << "the first name list, not a DLS bank";
  EXPECT_EQ(Window->UberProgList->currentRow(), 0);
  EXPECT_EQ(Window->MidiProgTree->currentItem()->text(0), "Lead");
  Window->UberProgList->setCurrentRow(1);
  Window->MidiProgTree->setCurrentItem(Window->MidiProgTree->topLevelItem(0));
  Enter(Window->MidiProgTree);
  const auto patches = Controller.Only<TNewPatchClass>();
  ASSERT_EQ(patches.size(), 1u);
  // Rows count only the collections that suit the device, so row 1 here is item 3 of the whole
  // list. A row must not be used as an index into List().
  EXPECT_EQ(patches[0].CollectionGuid, List().Items(3)->DLID);
  // Bank 0 and program 0 with only the drum bit set. As a signed number this is negative, yet it
  // must not be taken for the -1 that means no program.
  EXPECT_EQ(static_cast<uint32_t>(patches[0].Patch), 0x80000000u);
  test::SaveWindowShot(*Window, "program-selector-midi-ext");

  // A refresh asks the controller again, while shown only.
  const size_t asked = Controller.Only<TContextClass>().size();
  RefreshChannelProgramSelector();
  EXPECT_EQ(Controller.Only<TContextClass>().size(), asked + 1);
  Window->hide();
  RefreshChannelProgramSelector();
  EXPECT_EQ(Controller.Only<TContextClass>().size(), asked + 1);
}

TEST_F(ChannelProgramSelectorTest, ThePlugInOfAChannelListsItsProgramsAndSendsTheChosenOne) {
  TVstPlugIn* synth = Open(test::TestPlugIn("synth"));
  // Set before the channel is loaded, since the list takes its current row from the plug-in at
  // that moment.
  synth->SetProgram(2);
  Player.PlugIn = synth;
  Controller.Channels[Key(5)] = {16, kDeviceMultiIoVsti, "Pads", "synth", -1};
  Window->SetChannel(Key(5));
  ASSERT_EQ(Window->UberProgList->count(), 4);
  EXPECT_EQ(Window->UberProgList->currentRow(), 2) << "the plug-in's current program";
  EXPECT_EQ(Window->VstProgramEdit->value(), 2);
  // Without a program summary the tree says so and stays disabled.
  ASSERT_EQ(Window->MidiProgTree->topLevelItemCount(), 1);
  EXPECT_EQ(Window->MidiProgTree->topLevelItem(0)->text(0), "No midi programs defined");
  EXPECT_TRUE(Window->MidiProgTree->topLevelItem(0)->isDisabled());
  EXPECT_FALSE(Window->MidiProgTree->isEnabled());

  // The program edit chooses in the list; Enter in the list sends it with
  // neither bank nor program.
  Window->ShowPatch(5);
  Window->VstProgramEdit->setValue(1);
  EXPECT_EQ(Window->UberProgList->currentRow(), 1);
  Enter(Window->UberProgList);
  auto patches = Controller.Only<TNewPatchClass>();
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].ChannelIndex, 16);
  EXPECT_EQ(patches[0].ChannelKey, Key(5));
  EXPECT_TRUE(patches[0].CollectionGuid.IsNull());
  EXPECT_EQ(patches[0].VstProgram, 1);
  // The collection is null and the patch -1, so the chosen program number is the only part of this
  // command that selects a sound.
  EXPECT_EQ(patches[0].Patch, -1);
  // A click on the list sets the program edit.
  Window->UberProgList->setCurrentRow(3);
  EXPECT_EQ(Window->VstProgramEdit->value(), 3);
  Window->show();
  test::SaveWindowShot(*Window, "program-selector-plugin");

  // With a summary the tree sits beside the list and keeps bank and program.
  Player.MakeSummary = [] {
    auto s = std::make_unique<TMidiProgSummaryClass>();
    for (auto [name, word] : {std::pair{"Piano", 0u}, std::pair{"Strings", 48u | kNoBank}}) {
      auto r = std::make_unique<MidiProgSummaryRec>();
      r->Name = name;
      r->ProgramWord = word;
      s->Add(std::move(r));
    }
    // Again indexes of the first program: "Piano" falls under "Keys" and "Strings" under
    // "Ensemble", which leaves no program loose at the top.
    s->Headings = {{"Keys", 0}, {"Ensemble", 1}};
    return s;
  };
  // The summary is fetched when a channel is loaded, so the same key has to be set again for the
  // new one to show.
  Window->SetChannel(Key(5));
  EXPECT_TRUE(Window->MidiProgTree->isEnabled());
  EXPECT_EQ(Window->MainListColumns(), 2);
  Window->MidiProgTree->setCurrentItem(Window->MidiProgTree->topLevelItem(1)->child(0));
  emit Window->UberProgList->itemDoubleClicked(Window->UberProgList->currentItem());
  patches = Controller.Only<TNewPatchClass>();
  EXPECT_EQ(static_cast<uint32_t>(patches.back().Patch), 48u | kNoBank);
  // Row 3 was chosen earlier, but the reload took the current program from the plug-in again. That
  // is still 2, because the recording controller never passes a change on to it.
  EXPECT_EQ(patches.back().VstProgram, 2);
  int32_t plugInProgram = 0, word = 0;
  // Starts as a real key, so the null id checked below must have been written by GetSelection.
  TGuid collection = Key(1);
  Window->GetSelection(plugInProgram, collection, word);
  EXPECT_EQ(plugInProgram, 2);
  EXPECT_TRUE(collection.IsNull());
}

TEST_F(ChannelProgramSelectorTest, BanksAndPresetsOfTheChannelsPlugIn) {
  TVstPlugIn* eq = Open(test::DebianPlugIn("3BandEQ-vst"));
  Player.PlugIn = eq;
  Controller.Channels[Key(6)] = {20, kDeviceSamplerVst, "Guitar", "3 Band EQ", -1};
  Window->SetChannel(Key(6));
  const fs::path dir = test::MakeTempDir("selectorbanks");
  const std::string bank = (dir / "eq.fxb").string();

  // The state to be saved. After the save the parameter moves to 0.75, so finding 0.25 again can
  // only come from reading the bank file.
  eq->SetParameter(0, 0.25f);
  Prompts.FileAnswers = {bank};
  Window->SaveBankButton->click();
  ASSERT_EQ(Prompts.FileDialogs.size(), 1u);
  EXPECT_TRUE(Prompts.FileDialogs[0].Save);
  EXPECT_EQ(Prompts.FileDialogs[0].Options.Filter, "Vst bank (*.fxb)");
  EXPECT_EQ(Prompts.FileDialogs[0].Options.DefaultSuffix, "fxb");
  ASSERT_TRUE(fs::exists(bank));
  eq->SetParameter(0, 0.75f);
  Prompts.FileAnswers = {bank};
  Window->LoadBankButton->click();
  // FileDialogs keeps all dialogs since the start of the test, so the index grows by one with each
  // button: 1 for this load, 2 for the preset save.
  EXPECT_FALSE(Prompts.FileDialogs[1].Save);
  EXPECT_FLOAT_EQ(eq->GetParameter(0), 0.25f) << "the bank's state is back";

  // A preset; a file that cannot be loaded is told and changes nothing.
  const std::string preset = (dir / "eq.fxp").string();
  Prompts.FileAnswers = {preset};
  Window->SavePresetButton->click();
  EXPECT_EQ(Prompts.FileDialogs[2].Options.Filter, "Vst preset (*.fxp)");
  EXPECT_EQ(Prompts.FileDialogs[2].Options.DefaultSuffix, "fxp");
  EXPECT_TRUE(fs::exists(preset));
  Prompts.FileAnswers = {(dir / "none.fxp").string()};
  Window->LoadPresetButton->click();
  ASSERT_EQ(Prompts.Messages.size(), 1u);
  EXPECT_FALSE(Prompts.Messages[0].Text.empty());
  EXPECT_FLOAT_EQ(eq->GetParameter(0), 0.25f);
  // Cancelled: nothing.
  Window->LoadPresetButton->click();
  EXPECT_EQ(Prompts.Messages.size(), 1u);
}

TEST_F(ChannelProgramSelectorTest, TheDeviceMenuSendsOneDeviceChange) {
  Window->SetChannel(Key(1));
  Window->PopUpDeviceMenu();
  const QList<QAction*> items = Window->InstMenu->actions();
  ASSERT_FALSE(items.isEmpty());
  auto* sampler = dynamic_cast<TPlugMenuItem*>(items.first());
  ASSERT_NE(sampler, nullptr);
  EXPECT_EQ(sampler->text(), "Quor m/a");
  EXPECT_EQ(sampler->Guid, DefaultPortGuid());
  EXPECT_EQ(sampler->Tag, -1);
  Window->InstMenu->hide();

  // Loading the channel has already recorded a context request. Without the clear, the indexes 0
  // and 1 below would not point at the change and the reload.
  Controller.Commands.clear();
  sampler->trigger();
  ASSERT_EQ(Controller.Commands.size(), 2u) << "the change, then the window reloads the channel";
  const auto& change = std::get<TNewChanDevClass>(Controller.Commands[0]);
  EXPECT_EQ(change.ChannelIndex, 3);
  EXPECT_EQ(change.DeviceGuid, DefaultPortGuid());
  EXPECT_EQ(std::get<TContextClass>(Controller.Commands[1]).ChannelKey, Key(1));
  // The null device is ignored, from the mixer too.
  ChangeChannelPortDevice(3, TGuid{}, Key(1));
  EXPECT_EQ(Controller.Commands.size(), 2u);
  // A rebuilt menu holds one sampler item again.
  Window->PopUpDeviceMenu();
  Window->InstMenu->hide();
  // items still holds the actions of the first menu, which a rebuild may have replaced, so only
  // its size is used from here on.
  EXPECT_EQ(Window->InstMenu->actions().size(), items.size());
}

TEST_F(ChannelProgramSelectorTest, AChannelTheControllerDoesNotKnowTakesNoCommands) {
  TVstPlugIn* eq = Open(test::DebianPlugIn("3BandEQ-vst"));
  Player.PlugIn = eq;
  Controller.Channels[Key(6)] = {20, kDeviceSamplerVst, "Guitar", "3 Band EQ", -1};
  // A known plug-in channel comes first, so the window has an index, a key and a plug-in that it
  // could wrongly go on using once the unknown key is set.
  Window->SetChannel(Key(6));
  EXPECT_TRUE(Window->ChannelResolved());
  Window->SetChannel(Key(77));
  EXPECT_FALSE(Window->ChannelResolved());
  EXPECT_EQ(Window->PortDeviceField->text(), "Unknown");
  EXPECT_EQ(Window->UberProgList->count(), 0);

  // Refused requests are recorded as well, so the list has to be emptied before it can show that
  // nothing more was sent.
  Controller.Commands.clear();
  Window->ShowPatch(5);
  Enter(Window->BankEdit);
  Enter(Window->UberProgList);
  Window->PopUpDeviceMenu();
  // An answer lies ready, so a dialog that did open would go through instead of passing for a
  // cancelled one.
  Prompts.FileAnswers = {"/tmp/never.fxb"};
  Window->LoadBankButton->click();
  Window->SaveBankButton->click();
  EXPECT_TRUE(Controller.Commands.empty()) << "nothing goes to the channel shown before";
  EXPECT_TRUE(Prompts.FileDialogs.empty());

  // The refusal does not last: a known key makes the window send again, with that channel's index.
  Window->SetChannel(Key(1));
  Enter(Window->BankEdit);
  const auto patches = Controller.Only<TNewPatchClass>();
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].ChannelIndex, 3);
}

TEST_F(ChannelProgramSelectorTest, TheCollectionListButtonOpensTheCollectionsWindow) {
  Window->SetChannel(Key(1));
  Window->Configurecollectionlist->click();
  TVisibleCollections* collections = VisibleCollections();
  ASSERT_NE(collections, nullptr);
  EXPECT_TRUE(collections->isVisible());
  // This window lists all the collections, DLS banks and name lists together, while the selector
  // shows just the kind that fits its device.
  EXPECT_EQ(collections->VisibleList->count(), List().Count());
  Window->Configurecollectionlist->click();
  EXPECT_EQ(VisibleCollections(), collections) << "made once";
}

TEST_F(ChannelProgramSelectorTest, TheTreeOfABigCollectionFindsThePatch) {
  // 128 banks of 128 programs, each bank under a heading.
  std::vector<TProg> programs;
  std::vector<TSummaryHeading> headings;
  for (uint32_t bank = 0; bank < 128; ++bank) {
    headings.push_back({"Bank " + std::to_string(bank), static_cast<int>(bank * 128)});
    // Banks stay below 128, so they fit in the low bank byte and never set bit 15, which would
    // mean no bank. The heading's index, bank * 128, points at the bank's program 0.
    for (uint32_t p = 0; p < 128; ++p) programs.push_back({"P" + std::to_string(p), bank << 8 | p});
  }
  std::vector<std::unique_ptr<TDLSSummaryClass>> items;
  items.push_back(test::Summary("Huge", 9, programs, headings));
  SetList(std::move(items));
  // The new list replaced the one from SetUp, so channel 3 must be pointed at the new collection's
  // id before the channel is loaded.
  Player.Sources[3] = List().Items(0)->DLID;
  Controller.Channels[Key(1)].Patch = 100 << 8 | 7;
  Window->SetChannel(Key(1));
  ASSERT_EQ(Window->MidiProgTree->topLevelItemCount(), 128);
  // The patch is 0x6407: 0x64 is bank 100 and so the node at index 100, and 7 is the child at
  // index 7 inside it.
  EXPECT_EQ(Window->MidiProgTree->currentItem(), Window->MidiProgTree->topLevelItem(100)->child(7));
}

}  // namespace quor
