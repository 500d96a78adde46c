// The properties window joined to the controller: the notation window
// shows its selection there, the controller reloads it on a change notice
// that asks for it, and a song that goes empties it first.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QListWidget>
#include <QTabWidget>

#include <filesystem>
#include <memory>

#include "NotationModuleFixture.h"
#include "WholeProgram.h"
#include "base/QuorRegistry.h"
#include "engine/QuorPlayer.h"
#include "shell/QuorCEO.h"
#include "song/NoteNameStyle.h"
#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "notation/MusObjProp.h"
#include "notation/NotationDesk.h"
#include "notation/NotationModule.h"
#include "song/BarStructure.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "widgets/ArrangeState.h"
#include "support/TestFonts.h"
#include "widgets/Resources.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSongs = fs::path(QUOR_SOURCE_DIR) / "tests/layout/data/songs";

template <class T>
T* TopLevel() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = dynamic_cast<T*>(w)) return window;
  return nullptr;
}

// The first notes of the song's first part, selected as the notation
// window selects them, and the selection array rebuilt.
std::vector<TNoteRec*> SelectFirstNotes(Museq_D& song, int count) {
  std::vector<TNoteRec*> notes;
  const int32_t part = song.Parts->PartAt(0)->Key;
  for (barheadtyp* bar = song.Head; bar && int(notes.size()) < count; bar = bar->Next)
    for (TNoteRec* n = PartFirstNote(bar, part); n && int(notes.size()) < count; n = n->Next) {
      SetNoteSelected(*n, true);
      notes.push_back(n);
    }
  song.RebuildSelection();
  return notes;
}

TEST(WholeProgramProperties, TheNotationSelectionShowsThereAndASongThatGoesEmptiesIt) {
  TProgramCore core;
  TNotationModule module;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  TMusPropForm* props = TopLevel<TMusPropForm>();
  TNotationDeskTop* notation = TopLevel<TNotationDeskTop>();
  ASSERT_NE(props, nullptr);
  ASSERT_NE(notation, nullptr);
  EXPECT_EQ(notation->Properties, props);
  ASSERT_NE(props->Common, nullptr);

  ASSERT_TRUE(controller->OpenSong(kSongs / "ok_keys.qvr"));
  ASSERT_EQ(props->Common->Song(), controller->Song.get());
  std::vector<TNoteRec*> notes = SelectFirstNotes(*controller->Song, 2);
  ASSERT_EQ(notes.size(), 2u);
  notation->Properties->LoadObjects(*controller->Song->Selection);
  props->SetShown(true);
  EXPECT_EQ(props->Kind, 4);
  EXPECT_EQ(props->PageControl(TPropPages::MidiNote)->isHidden(), false);

  // A change notice with view flag 8 reloads the song's selection.
  controller->Song->ClearSelectedFlags();
  SetNoteSelected(*notes[0], true);
  controller->Song->RebuildSelection();
  controller->Song->NotifyChanged(TBigSet(1), 8, 0);
  EXPECT_EQ(props->Objects()->Count(), 1);

  // The song's context menu item opens the bar page for the first bar; the
  // controller picks a page and hides the window.
  props->ShowForKind(16, 0);
  EXPECT_EQ(props->Kind, 16);
  EXPECT_EQ(props->BarSelectFromValue(), 1);
  controller->PropertiesView()->SelectPage(1);
  EXPECT_EQ(props->PageControl(TPropPages::Bar)->currentIndex(), 1);
  controller->PropertiesView()->SetShown(false);
  EXPECT_FALSE(props->isVisible());
  props->ShowForKind(1, 0);

  // Opening a second song empties the window before the first one goes.
  SelectFirstNotes(*controller->Song, 3);
  props->LoadObjects(*controller->Song->Selection);
  ASSERT_EQ(props->Kind, 4);
  ASSERT_TRUE(controller->OpenSong(kSongs / "ok_crowded.qvr"));
  EXPECT_EQ(props->Kind, 0);
  EXPECT_EQ(props->Objects(), nullptr);
  props->ShowKindPages();
  props->AssignToNewPassageClick();

  SelectFirstNotes(*controller->Song, 1);
  props->LoadObjects(*controller->Song->Selection);
  controller->CloseSong(false);
  EXPECT_EQ(props->Objects(), nullptr);
  EXPECT_TRUE(prompts.Messages.empty());
  controller.reset();
  EXPECT_EQ(TopLevel<TMusPropForm>(), nullptr);
}

TEST(WholeProgramProperties, TheNoteNamingAndDistanceUnitComeFromTheSettingsAndGoBack) {
  TProgramCore core;
  TNotationModule module;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  QuorRegistry().SaveInternational(2, 0);
  auto controller = std::make_unique<TQuorMan>(factory);
  TMusPropForm* props = TopLevel<TMusPropForm>();
  ASSERT_NE(props, nullptr);
  EXPECT_EQ(props->KeyListView->item(11)->text().toStdString(), "H/G#m");
  EXPECT_EQ(props->KeyListView->item(4)->text().toStdString(), "Bb/Gm");
  EXPECT_EQ(props->Player, static_cast<IPlayerServices*>(controller->Player()));
  ASSERT_TRUE(controller->OpenSong(kSongs / "ok_keys.qvr"));
  props->ShowForKind(15, 0);
  props->SelectPage(5);
  props->distanceunits->button(1)->click();
  props->SeventhStep->button(1)->click();
  EXPECT_EQ(DistanceUnit(), 1);
  EXPECT_EQ(props->KeyListView->item(4)->text().toStdString(), "B/Gm");
  controller->SaveWindowPlacements();
  int32_t seventh = -1, unit = -1;
  QuorRegistry().LoadInternational(seventh, unit);
  EXPECT_EQ(seventh, 1);
  EXPECT_EQ(unit, 1);
  SetDistanceUnit(0);
  SeventhStepFormat = 1;
  controller.reset();
}

// As the program starts: the window's pages are made when first needed,
// not at the start, nor for a song that opens or a selection while the
// window is hidden; then it shows the selection with the settings' naming.
TEST(WholeProgramProperties, AtTheProgramsStartThePagesComeWhenFirstNeeded) {
  TProgramCore core;
  TNotationModule module;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  factory.ContentsOnFirstUse = true;
  QuorRegistry().SaveInternational(2, 0);
  auto controller = std::make_unique<TQuorMan>(factory);
  TMusPropForm* props = TopLevel<TMusPropForm>();
  TNotationDeskTop* notation = TopLevel<TNotationDeskTop>();
  ASSERT_NE(props, nullptr);
  ASSERT_NE(notation, nullptr);
  EXPECT_FALSE(props->PagesBuilt());
  EXPECT_EQ(notation->Properties, props);
  ASSERT_TRUE(controller->OpenSong(kSongs / "ok_keys.qvr"));
  std::vector<TNoteRec*> notes = SelectFirstNotes(*controller->Song, 2);
  ASSERT_EQ(notes.size(), 2u);
  notation->Properties->LoadObjects(*controller->Song->Selection);
  EXPECT_EQ(props->Kind, 4);
  EXPECT_FALSE(props->PagesBuilt());

  // A double click on a note: the notation window shows its selection.
  notation->Properties->ShowForKind(1, controller->Song->Parts->PartAt(0)->Key);
  controller->PropertiesView()->SelectPage(1);
  EXPECT_TRUE(props->PagesBuilt());
  EXPECT_TRUE(props->isVisible());
  EXPECT_EQ(props->Kind, 4);
  EXPECT_FALSE(props->PageControl(TPropPages::MidiNote)->isHidden());
  EXPECT_EQ(props->PageControl(TPropPages::MidiNote)->currentIndex(), 1);
  EXPECT_EQ(props->KeyListView->item(11)->text().toStdString(), "H/G#m");
  EXPECT_EQ(props->KeyListView->item(4)->text().toStdString(), "Bb/Gm");
  EXPECT_EQ(props->Player, static_cast<IPlayerServices*>(controller->Player()));
  EXPECT_TRUE(prompts.Messages.empty());
  SeventhStepFormat = 1;
  controller.reset();
  EXPECT_EQ(TopLevel<TMusPropForm>(), nullptr);
}

}  // namespace
}  // namespace quor::test
