// The free-text and lyric settings dialogs: the song's user fonts, the
// alignment, and the verse distances that move the lyrics.
#include <QCheckBox>
#include <QGroupBox>
#include <QListWidget>
#include <QRadioButton>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/UndoStuff.h"
#include "notation/FontPrompt.h"
#include "notation/NotationFixture.h"
#include "notation/SymbolPalette.h"
#include "notation/TempoDialogs.h"
#include "notation/TextSettingsDialogs.h"
#include "song/BarStructure.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"
#include "song/UndoStack.h"
#include "support/ScratchFolder.h"
#include "widgets/MyEdits.h"

namespace quor::test {
namespace {

// Sets the widgets of the free-text and lyric settings dialogs, calls their click handlers and
// checks the song's attributes, lyric nodes and font table. The scripted font prompt installs
// itself as the global prompt for as long as it lives, and a runner callback answers dialogs that
// would otherwise wait for a user. Lyrics are placed by hand at a known distance from their verse
// line, so the positions after Apply can be worked out as numbers. The last test reaches the
// dialogs through the palette's settings items and checks what they leave in the adaptor.
class TScriptedFont : public IFontPrompt {
 public:
  TScriptedFont() { SetFontPrompt(this); }
  ~TScriptedFont() override { SetFontPrompt(nullptr); }
  bool Execute(QWidget*, TLogFontA& font, const std::function<void(const TLogFontA&)>&) override {
    ++Asked;
    // An empty Answer plays the user cancelling: the font stays untouched and false is returned.
    if (!Answer) return false;
    font.Height = *Answer;
    return true;
  }
  std::optional<int32_t> Answer;
  int32_t Asked = 0;
};

class TextSettingsTest : public NotationTest {
 protected:
  void TearDown() override {
    // The runner and the undo stack are global and would otherwise reach into the next test.
    ModalDialogRunner() = nullptr;
    SetUndoStack(nullptr);
    NotationTest::TearDown();
  }
  // A lyric of verse (0-based) in bar of part 1, off its line by offset.
  TSymbolNode* AddLyric(int32_t bar, int32_t verse, double beat, int32_t offset) {
    auto node = NewSymbolNode(false);
    node->Kind = 10;
    node->SubKind = static_cast<uint8_t>(verse);
    node->BeatPos = beat;
    // Uses the song's distances as they are now, so they must be set before the call. With 4 and
    // 5, verse 1 lies at (5 + 4) * 3 = 27, and an offset of 6 gives 33.
    node->Y = song->LyricLineOffset(verse) + offset;
    node->Data = std::make_unique<TMemChunk>();
    SetSymbolText(*node->Data, "la");
    // Taken before the move, because the song owns the node afterwards.
    TSymbolNode* raw = node.get();
    song->InsertSymbolNode(song->BarByIndex(bar), PartKey(1), std::move(node));
    return raw;
  }
  void LyricSong() {
    auto s = PianoSong(3);
    // Two different values, so that a mix-up of the distances would show.
    s->Attributes->LyricDistToStaff = 4;
    s->Attributes->LyricLineDist = 5;
    Show(std::move(s));
  }
};

TEST_F(TextSettingsTest, ApplyMovesTheLyricsToTheNewDistances) {
  LyricSong();
  TSymbolNode* first = AddLyric(0, 0, 1, 0);
  TSymbolNode* second = AddLyric(1, 1, 2, 0);
  TSymbolNode* moved = AddLyric(2, 1, 3, 6);  // moved by hand
  int32_t refreshes = 0;
  TLyricTextsettingsDia dia;
  dia.Setup(song.get(), [&] { ++refreshes; }, nullptr);
  EXPECT_EQ(dia.id_disttostaff->value(), 4);
  EXPECT_EQ(dia.id_distbetwlines->value(), 5);

  dia.ApplyButtonClick();  // unchanged: nothing
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(moved->Y, (5 + 4) * 3 + 6);

  // Forcing puts lyrics exactly on their line: the one moved by hand goes from 33 back to 27, even
  // though the distances haven't changed.
  dia.id_forceequal->setChecked(true);
  dia.ApplyButtonClick();
  EXPECT_EQ(second->Y, (1 * 5 + 4) * 3);
  EXPECT_EQ(moved->Y, (1 * 5 + 4) * 3);
  EXPECT_EQ(refreshes, 1);

  // Moved off again, to 33, to show that without forcing Apply keeps the hand-made offset.
  moved->Y += 6;
  dia.id_forceequal->setChecked(false);
  dia.id_disttostaff->setValue(10);
  dia.id_distbetwlines->setValue(8);
  dia.ApplyButtonClick();
  // Verse 0 depends on the staff distance alone: 4 * 3 = 12 becomes 30, while verse 1 goes from 27
  // to 54.
  EXPECT_EQ(first->Y, 10 * 3);
  EXPECT_EQ(second->Y, (8 + 10) * 3);
  EXPECT_EQ(moved->Y, (8 + 10) * 3 + 6);  // still 6 off its line
  EXPECT_EQ(song->Attributes->LyricDistToStaff, 10);
  EXPECT_EQ(song->Attributes->LyricLineDist, 8);
}

TEST_F(TextSettingsTest, UndoOfApplyRestoresDistancesAndPositionsTogether) {
  const std::filesystem::path folder = ScratchFolder() / "undo-lyric-settings";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  TUndoStack stack;
  stack.SetUndoDir(folder);
  SetUndoStack(&stack);
  LyricSong();
  AddLyric(0, 0, 1, 0);
  AddLyric(1, 1, 2, 6);
  TLyricTextsettingsDia dia;
  dia.Setup(song.get(), nullptr, nullptr);
  dia.id_disttostaff->setValue(12);
  dia.id_distbetwlines->setValue(9);
  dia.ApplyButtonClick();
  ASSERT_EQ(song->Attributes->LyricDistToStaff, 12);
  // A single step holds both the distances and the node positions. If only one came back, the
  // lyrics would no longer fit their lines.
  ASSERT_TRUE(stack.RestoreNewestStep(*song));
  EXPECT_EQ(song->Attributes->LyricDistToStaff, 4);
  EXPECT_EQ(song->Attributes->LyricLineDist, 5);
  // Looked up anew from the bars, since restoring a step may replace the nodes AddLyric returned.
  TSymbolNode* a = PartFirstSymbol(song->BarByIndex(0), PartKey(1));
  TSymbolNode* b = PartFirstSymbol(song->BarByIndex(1), PartKey(1));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Y, 4 * 3);
  EXPECT_EQ(b->Y, (5 + 4) * 3 + 6);
  // A song without lyrics takes the distances without a step.
  stack.ClearUndo();
  // The window and the callbacks are detached from the old song before Show puts another in its
  // place.
  window->SetSong(nullptr);
  song->Callbacks = {};
  Show(PianoSong(1));
  // The dialog still refers to the previous song until it is set up again.
  dia.Setup(song.get(), nullptr, nullptr);
  dia.id_disttostaff->setValue(7);
  dia.ApplyButtonClick();
  EXPECT_EQ(song->Attributes->LyricDistToStaff, 7);
  EXPECT_TRUE(stack.Empty());
}

TEST_F(TextSettingsTest, TheFreeTextDialogManagesTheUserFonts) {
  Show(PianoSong(1));
  TSongFontInformation& fonts = *song->Fonts;
  const size_t before = fonts.FontTable.size();
  // The predefined fonts come first in the table, so row r of the list is entry base + r.
  const int32_t base = fonts.PredefinedCount;
  ASSERT_LT(static_cast<size_t>(base), before);
  std::vector<int32_t> changed;
  TFreeTextsettingsDia dia;
  dia.Setup(song.get(), false, 'R', 0, [&](int32_t n) { changed.push_back(n); });
  EXPECT_EQ(dia.UserFonts->count(), static_cast<int>(before) - base);
  // Setup was given 'R', and that comes back rather than the 'C' passed here.
  EXPECT_EQ(dia.AlignmentCode('C'), 'R');
  EXPECT_EQ(dia.FontItem(), 0);

  dia.New_TypeClick();
  dia.New_TypeClick();
  ASSERT_EQ(fonts.FontTable.size(), before + 2);
  EXPECT_EQ(fonts.FontTable[before].KindNameText(), "New type");
  EXPECT_EQ(fonts.FontTable[before + 1].KindNameText(), "New type");
  EXPECT_EQ(fonts.FontTable[before].LogFont.Face(), fonts.FontTable[static_cast<size_t>(base)].LogFont.Face());
  // The callback gets the index in the whole table, not the row in the list.
  EXPECT_EQ(changed, (std::vector<int32_t>{static_cast<int32_t>(before), static_cast<int32_t>(before + 1)}));

  dia.UserFonts->setCurrentRow(dia.UserFonts->count() - 1);
  // The first answer is cut from 30 characters to 25; the second is a cancelled prompt.
  prompts.Inputs = {std::string(30, 'n'), std::nullopt};
  dia.NameClick();
  EXPECT_EQ(fonts.FontTable.back().KindNameText(), std::string(25, 'n'));
  EXPECT_EQ(dia.UserFonts->item(dia.UserFonts->count() - 1)->text().toStdString(), std::string(25, 'n'));
  dia.NameClick();  // cancelled
  EXPECT_EQ(fonts.FontTable.back().KindNameText(), std::string(25, 'n'));

  TScriptedFont font;
  font.Answer = -33;
  dia.ChangeFontClick();
  EXPECT_EQ(fonts.FontTable.back().LogFont.Height, -33);
  font.Answer.reset();
  dia.ChangeFontClick();
  EXPECT_EQ(fonts.FontTable.back().LogFont.Height, -33);
  // Two new types and one changed font; the renaming and the cancelled prompts report nothing.
  EXPECT_EQ(changed.size(), 3u);

  TFreeTextsettingsDia fixed;
  fixed.Setup(song.get(), true, 'R', 1, nullptr);
  // With the alignment fixed the dialog answers 'L', whatever Setup was given.
  EXPECT_EQ(fixed.AlignmentCode('C'), 'L');
  EXPECT_FALSE(fixed.Alignment->isEnabled());
  SaveScreenshot(dia.grab().toImage(), "free_text_settings");
  TLyricTextsettingsDia lyrics;
  lyrics.Setup(song.get(), nullptr, nullptr);
  SaveScreenshot(lyrics.grab().toImage(), "lyric_text_settings");
}

TEST_F(TextSettingsTest, ThePalettesSettingsItemsSetUpTheNextText) {
  Show(PianoSong(1));
  TInterfaceAdaptor& a = Adaptor();
  window->SymbolPalette().SelectPaletteItem(5, 65);
  a.SetCurrentSymbol(5, 65, 0);
  ModalDialogRunner() = [](QDialog& d) {
    auto* dia = dynamic_cast<TFreeTextsettingsDia*>(&d);
    // The cast makes both returns int; a lambda's deduced return type has to be the same for each.
    if (!dia) return int(QDialog::Rejected);
    dia->AlignRight->setChecked(true);
    dia->UserFonts->setCurrentRow(1);
    return 1;
  };
  a.SetCurrentSymbol(9, 248, 0);
  EXPECT_EQ(a.AlignmentKind, 3);
  EXPECT_EQ(a.FreeTextStyle, 1);
  EXPECT_EQ(a.SymbolCode, 135);  // the free text it set up, not the settings item
  ModalDialogRunner() = [](QDialog& d) {
    auto* dia = dynamic_cast<TFreeTextsettingsDia*>(&d);
    if (!dia) return int(QDialog::Rejected);
    EXPECT_FALSE(dia->Alignment->isEnabled());
    EXPECT_EQ(dia->windowTitle().toStdString(), LangText(128));
    dia->UserFonts->setCurrentRow(2);
    return 1;
  };
  a.SetCurrentSymbol(7, 255, 0);
  EXPECT_EQ(a.SystemTextStyle, 2);
  // Still the value from the free-text dialog: setting up a system text changes its own style and
  // leaves the alignment alone.
  EXPECT_EQ(a.AlignmentKind, 3);
  EXPECT_EQ(a.SymbolCode, 254);
}

}  // namespace
}  // namespace quor::test
