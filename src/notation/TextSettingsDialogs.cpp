/*
 * Runs two dialogs that edit a song's user fonts, its lyric font and the distances of its lyrics,
 * writing straight into the song object. The constructors build and label the widgets and wire the
 * buttons to methods; Setup then hands over the song and the callbacks, and until it has run the
 * font and lyric handlers return without effect. A handler reads the widgets, changes the song
 * and, when a font or the distances were touched, reports through a callback. In the free-text
 * dialog a list row and a font table index differ by PredefinedCount, a mapping that RecordOf
 * keeps.
 */
#include "notation/TextSettingsDialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include "base/LangTable.h"
#include "notation/FontPrompt.h"
#include "platform/Prompts.h"
#include "song/BarStructure.h"
#include "song/Museq.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"
#include "song/UndoStack.h"
#include "widgets/LocaliseForm.h"
#include "widgets/MyEdits.h"

namespace quor {

namespace {

QPushButton* Button(QWidget* parent, const char* name) {
  auto* b = new QPushButton(parent);
  b->setObjectName(name);
  return b;
}

}  // namespace

// ---- free texts ----

TFreeTextsettingsDia::TFreeTextsettingsDia(QWidget* parent) : QDialog(parent) {
  setObjectName("FreeTextsettingsDia");
  Alignment = new QGroupBox(this);
  Alignment->setObjectName("Alignment");
  AlignLeft = new QRadioButton(Alignment);
  AlignCenter = new QRadioButton(Alignment);
  AlignRight = new QRadioButton(Alignment);
  auto* radios = new QVBoxLayout(Alignment);
  // The three radio buttons share one parent, so Qt unchecks the others when one is checked;
  // AlignmentCode relies on finding at most one.
  for (QRadioButton* r : {AlignLeft, AlignCenter, AlignRight}) radios->addWidget(r);
  GroupBox1 = new QGroupBox(this);
  GroupBox1->setObjectName("GroupBox1");
  Label1 = new QLabel(GroupBox1);
  Label1->setObjectName("Label1");
  UserFonts = new QListWidget(GroupBox1);
  UserFonts->setObjectName("UserFonts");
  Name = Button(GroupBox1, "Name");
  New_Type = Button(GroupBox1, "New_Type");
  ChangeFont = Button(GroupBox1, "ChangeFont");
  ExitButton = Button(this, "ExitButton");
  auto* fontButtons = new QVBoxLayout;
  for (QPushButton* b : {Name, New_Type, ChangeFont}) fontButtons->addWidget(b);
  fontButtons->addStretch();
  auto* fonts = new QGridLayout(GroupBox1);
  fonts->addWidget(Label1, 0, 0);
  fonts->addWidget(UserFonts, 1, 0);
  fonts->addLayout(fontButtons, 1, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(ExitButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Alignment);
  layout->addWidget(GroupBox1);
  layout->addLayout(bottom);
  LocaliseForm(this,
               {{"Alignment", 87, 0, {}},
                {"ExitButton", 91},
                {"GroupBox1", 92},
                {"Label1", 93},
                {"Name", 94},
                {"New_Type", 95},
                {"ChangeFont", 96}},
               86);
  AlignLeft->setText(QString::fromStdString(LangText2(88)));
  AlignCenter->setText(QString::fromStdString(LangText2(89)));
  AlignRight->setText(QString::fromStdString(LangText2(90)));
  connect(ExitButton, &QPushButton::clicked, this, [this] { done(1); });
  connect(ChangeFont, &QPushButton::clicked, this, [this] { ChangeFontClick(); });
  connect(New_Type, &QPushButton::clicked, this, [this] { New_TypeClick(); });
  connect(Name, &QPushButton::clicked, this, [this] { NameClick(); });
}

void TFreeTextsettingsDia::Setup(Museq_A* song, bool alignmentFixed, char alignmentLetter, int32_t fontItem,
                                 std::function<void(int32_t)> fontChanged) {
  song_ = song;
  fontChanged_ = std::move(fontChanged);
  UserFonts->clear();
  // Row 0 of the list is the first record after the predefined ones: with PredefinedCount 10 and
  // 13 records, rows 0 to 2 show records 10 to 12. The count is clamped before the cast because a
  // negative value would wrap to a huge size_t and end the loop at once.
  if (song && song->Fonts)
    for (size_t i = static_cast<size_t>(std::max(song->Fonts->PredefinedCount, 0)); i < song->Fonts->FontTable.size(); ++i)
      UserFonts->addItem(QString::fromStdString(song->Fonts->FontTable[i].KindNameText()));
  // A fixed alignment checks Left and disables the group, so AlignmentCode returns 'L' whatever
  // letter came in. A letter other than C, L or R checks nothing, which leaves AlignmentCode to
  // its fallback.
  if (alignmentFixed) {
    AlignLeft->setChecked(true);
    Alignment->setEnabled(false);
  } else if (alignmentLetter == 'C') {
    AlignCenter->setChecked(true);
  } else if (alignmentLetter == 'L') {
    AlignLeft->setChecked(true);
  } else if (alignmentLetter == 'R') {
    AlignRight->setChecked(true);
  }
  if (fontItem >= 0 && fontItem < UserFonts->count()) UserFonts->setCurrentRow(fontItem);
}

char TFreeTextsettingsDia::AlignmentCode(char fallback) const {
  if (AlignLeft->isChecked()) return 'L';
  if (AlignCenter->isChecked()) return 'C';
  if (AlignRight->isChecked()) return 'R';
  return fallback;
}

int32_t TFreeTextsettingsDia::FontItem() const { return UserFonts->currentRow(); }

// Turns a list row into a font table index, or -1 when there is no song, no row is chosen or the
// table is too short. With PredefinedCount 10, item 2 gives record 12, provided the table has at
// least 13 entries.
int32_t TFreeTextsettingsDia::RecordOf(int32_t item) const {
  if (!song_ || !song_->Fonts || item < 0) return -1;
  const int32_t record = song_->Fonts->PredefinedCount + item;
  return record < static_cast<int32_t>(song_->Fonts->FontTable.size()) ? record : -1;
}

void TFreeTextsettingsDia::ChangeFontClick() {
  const int32_t record = RecordOf(FontItem());
  if (record < 0) return;
  // The prompt edits a copy, so a cancelled prompt leaves the song's font as it was.
  TLogFontA font = song_->Fonts->FontTable[static_cast<size_t>(record)].LogFont;
  if (!FontPrompt().Execute(this, font, nullptr)) return;
  song_->Fonts->FontTable[static_cast<size_t>(record)].LogFont = font;
  if (fontChanged_) fontChanged_(record);
}

void TFreeTextsettingsDia::New_TypeClick() {
  if (!song_ || !song_->Fonts) return;
  TSongFontInformation& fonts = *song_->Fonts;
  TSongFontRec rec;
  const size_t first = static_cast<size_t>(std::max(fonts.PredefinedCount, 0));
  // A new type starts with the look of the first user font; only a song without user fonts falls
  // back to InitSongFontRec.
  if (first < fonts.FontTable.size()) rec.LogFont = fonts.FontTable[first].LogFont;
  else InitSongFontRec(12, nullptr, rec.LogFont);
  rec.SetKindName("New type");
  // Appending to both the table and the list keeps rows and records in step. push_back may move
  // the whole table, so no reference to a record may be held across it.
  fonts.FontTable.push_back(rec);
  UserFonts->addItem(QString::fromStdString(rec.KindNameText()));
  if (fontChanged_) fontChanged_(static_cast<int32_t>(fonts.FontTable.size()) - 1);
}

void TFreeTextsettingsDia::NameClick() {
  const int32_t item = FontItem();
  const int32_t record = RecordOf(item);
  if (record < 0) return;
  TSongFontRec& rec = song_->Fonts->FontTable[static_cast<size_t>(record)];
  std::string name = rec.KindNameText();
  if (!Prompts().InputQuery("Rename text type", "New name:", name)) return;
  rec.SetKindName(name);
  // The caption is read back from the record, not taken from the typed text, so the list shows
  // what SetKindName really stored.
  UserFonts->item(item)->setText(QString::fromStdString(rec.KindNameText()));
}

// ---- lyrics ----

TLyricTextsettingsDia::TLyricTextsettingsDia(QWidget* parent) : QDialog(parent) {
  setObjectName("LyricTextsettingsDia");
  Vertical_Positioning = new QGroupBox(this);
  Vertical_Positioning->setObjectName("Vertical_Positioning");
  Label1 = new QLabel(Vertical_Positioning);
  Label1->setObjectName("Label1");
  Label2 = new QLabel(Vertical_Positioning);
  Label2->setObjectName("Label2");
  id_disttostaff = new TIntegerEdit(Vertical_Positioning);
  id_disttostaff->setObjectName("id_disttostaff");
  id_distbetwlines = new TIntegerEdit(Vertical_Positioning);
  id_distbetwlines->setObjectName("id_distbetwlines");
  for (TIntegerEdit* e : {id_disttostaff, id_distbetwlines}) {
    e->setLolim(1);
    e->setHilim(127);
  }
  id_forceequal = new QCheckBox(Vertical_Positioning);
  id_forceequal->setObjectName("id_forceequal");
  ApplyButton = Button(Vertical_Positioning, "ApplyButton");
  Changefontbutton = Button(this, "Changefontbutton");
  CloseButton = Button(this, "CloseButton");
  auto* grid = new QGridLayout(Vertical_Positioning);
  grid->addWidget(Label1, 0, 0);
  grid->addWidget(id_disttostaff, 0, 1);
  grid->addWidget(Label2, 1, 0);
  grid->addWidget(id_distbetwlines, 1, 1);
  grid->addWidget(id_forceequal, 2, 0, 1, 2);
  grid->addWidget(ApplyButton, 3, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(Changefontbutton);
  bottom->addStretch();
  bottom->addWidget(CloseButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Vertical_Positioning);
  layout->addLayout(bottom);
  LocaliseForm(this,
               {{"Vertical_Positioning", 109},
                {"Label1", 110},
                {"Label2", 111},
                {"id_forceequal", 112},
                {"ApplyButton", 113},
                {"Changefontbutton", 116},
                {"CloseButton", 117}},
               108);
  connect(ApplyButton, &QPushButton::clicked, this, [this] { ApplyButtonClick(); });
  connect(Changefontbutton, &QPushButton::clicked, this, [this] { ChangefontbuttonClick(); });
  connect(CloseButton, &QPushButton::clicked, this, [this] { accept(); });
}

void TLyricTextsettingsDia::Setup(Museq_A* song, std::function<void()> refresh,
                                  std::function<void(int32_t)> fontChanged) {
  song_ = song;
  refresh_ = std::move(refresh);
  fontChanged_ = std::move(fontChanged);
  if (song && song->Attributes) {
    id_disttostaff->setValue(song->Attributes->LyricDistToStaff);
    id_distbetwlines->setValue(song->Attributes->LyricLineDist);
  }
}

void TLyricTextsettingsDia::ApplyButtonClick() {
  if (!song_ || !song_->Attributes) return;
  TSongAttributes& attributes = *song_->Attributes;
  const int32_t f = id_disttostaff->value(), g = id_distbetwlines->value();
  const bool force = id_forceequal->isChecked();
  // Unchanged distances still go on when the box is ticked, because lyrics moved away from their
  // line can then be put back on it.
  if (f == attributes.LyricDistToStaff && g == attributes.LyricLineDist && !force) return;
  // The bars holding lyrics.
  int32_t first = -1, last = -1, index = 0;
  for (barheadtyp* b = song_->Head; b; b = b->Next, ++index) {
    int32_t part = -1;
    bool has = false;
    // part starts at -1 and is advanced by NextUsedPart; has ends both loops at the first lyric,
    // since one is enough to count the bar.
    while (!has && NextUsedPart(b, part))
      for (TSymbolNode* n = PartFirstSymbol(b, part); n && !has; n = n->Next) has = n->Kind == 10;
    if (has) {
      if (first < 0) first = index;
      last = index;
    }
  }
  if (first >= 0) {
    // The distances are in the step too: undo puts lyrics and lines back together.
    UndoStack().PushUndo(LangText(148), song_, kPieceAttributes, first, last);
    const Museq_A::TEditGuard edit(*song_);
    // The walk runs on past last to the end of the song; those bars hold no symbol of kind 10, so
    // nothing outside the undo range is changed.
    for (barheadtyp* b = song_->BarByIndex(first); b; b = b->Next) {
      int32_t part = -1;
      while (NextUsedPart(b, part))
        for (TSymbolNode* n = PartFirstSymbol(b, part); n; n = n->Next) {
          if (n->Kind != 10) continue;
          // SubKind acts as the line number counted from 0: with f 20, g 10 and SubKind 2 the line
          // lies at (2 * 10 + 20) * 3 = 120.
          const int32_t line = (n->SubKind * g + f) * 3;
          // Without force only the difference between the new and old line position is added, so a
          // lyric's own displacement survives: Y 95 on an old line at 90 becomes 95 + 120 - 90 =
          // 125, still 5 off. With force it becomes 120.
          n->Y = force ? line : n->Y + line - song_->LyricLineOffset(n->SubKind);
        }
    }
  }
  // Stored only after the loop, so that LyricLineOffset is called while the song still holds the
  // old distances.
  attributes.LyricDistToStaff = static_cast<int16_t>(f);
  attributes.LyricLineDist = static_cast<int16_t>(g);
  if (refresh_) refresh_();
}

void TLyricTextsettingsDia::ChangefontbuttonClick() {
  if (!song_ || !song_->Fonts || static_cast<int32_t>(song_->Fonts->FontTable.size()) <= kLyricFontRecord) return;
  TLogFontA font = song_->Fonts->FontTable[kLyricFontRecord].LogFont;
  if (!FontPrompt().Execute(this, font, nullptr)) return;
  song_->Fonts->FontTable[kLyricFontRecord].LogFont = font;
  if (fontChanged_) fontChanged_(kLyricFontRecord);
}

}  // namespace quor
