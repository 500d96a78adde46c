// Texts and chords in the running program: a text still open in the
// notation window's editor is in the song the controller saves, and the
// learn-chords dialog is made at start with the program's chord table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>

#include "NotationModuleFixture.h"
#include "WholeProgram.h"
#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "notation/Chordana.h"
#include "notation/InterfaceAdaptor.h"
#include "notation/LearnChordDia.h"
#include "notation/NotationDesk.h"
#include "notation/NotationModule.h"
#include "notation/NotationSurface.h"
#include "notation/SymbolPalette.h"
#include "notation/TextEntryWindow.h"
#include "song/BarStructure.h"
#include "support/TestEnv.h"
#include "support/TestFonts.h"
#include "widgets/Resources.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// Top-level widgets include hidden ones, so the window is found before show() is called on it.
// Null means no notation window exists at that moment.
TNotationDeskTop* NotationWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = dynamic_cast<TNotationDeskTop*>(w)) return window;
  return nullptr;
}

TEST(WholeProgramTexts, AnOpenTextIsSavedAndChordsAreNamedFromTheProgramsTable) {
  TProgramCore core;
  TNotationModule module;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  ASSERT_NE(LearnChordDia(), nullptr);
  std::string name;
  // Notes 64, 67 and 72 are E, G and C: a C major triad with its third lowest, so the name carries
  // the bass as "C/E".
  EXPECT_TRUE(LearnChordDia()->ChordCreator().ChordName(MakeChordNoteSet({64, 67, 72}), 0, name));
  EXPECT_EQ(name, "C/E");

  TNotationDeskTop* window = NotationWindow();
  ASSERT_NE(window, nullptr);
  window->show();
  ASSERT_TRUE(controller->OpenSong(fs::path(QUOR_SOURCE_DIR) / "tests/layout/data/songs/ok_keys.qvr"));
  QApplication::processEvents();
  TInterfaceAdaptor& a = window->Surface().Adaptor();
  window->SymbolPalette().SelectPaletteItem(9, 135);
  TGroupStaff* system = a.CurrentSystem();
  ASSERT_NE(system, nullptr);
  // The x is counted from the start of the system's first bar, so the symbol lands 20 units inside
  // that bar wherever the layout puts it.
  a.PlaceSymbolAt({system->BarFormats->BarFormat(0).XStart + 20, -30});
  ASSERT_TRUE(window->Surface().TextEntryOpen());
  QTest::keyClicks(&window->Surface().TextEntry(), "dolce");
  // The place is kept as plain numbers, because the song is closed and loaded again before the
  // text is looked up.
  const int32_t bar = a.SymbolAnchor.BarIndex, part = a.SymbolAnchor.Part;

  const fs::path saved = MakeTempDir("texts") / "texts.qvr";
  // Nothing ends the text entry beforehand: the save itself has to take "dolce" out of the open
  // editor, and it leaves the editor closed.
  ASSERT_TRUE(controller->SaveSong(saved, 0));
  EXPECT_FALSE(window->Surface().TextEntryOpen());
  controller->CloseSong(false);
  ASSERT_TRUE(controller->OpenSong(saved));
  // The last symbol of kind 2 in the bar and part wins; with none, the string stays empty and the
  // comparison fails.
  std::string found;
  for (TSymbolNode* n = PartFirstSymbol(controller->Song->BarByIndex(bar), part); n; n = n->Next)
    if (n->Kind == 2) found = SymbolText(n->Data.get());
  EXPECT_EQ(found, "dolce");
  controller->CloseSong(false);
  // The dialog lives as long as the controller, so its global pointer must be null again after
  // this.
  controller.reset();
  EXPECT_EQ(LearnChordDia(), nullptr);
}

}  // namespace
}  // namespace quor::test
