// The symbol sheets of the properties window: beat and vertical position,
// per-part offsets of bar-level symbols, and the data of clef changes,
// slurs, lines, hairpins, lyrics, free texts, chord symbols, endings and
// global texts, with the song's user fonts.
//
// A symbol's data block comes from a song file and may be shorter than
// its kind's layout: a field that lies beyond the block's end is shown
// empty and never written, as the layout reads these blocks.
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <cmath>
#include <cstring>

#include "base/LangTable.h"
#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "notation/FontPrompt.h"
#include "notation/MusObjProp.h"
#include "notation/TextSettingsDialogs.h"
#include "platform/Prompts.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"
#include "song/UndoStack.h"
#include "widgets/MyEdits.h"

namespace quor {

namespace {

// Decodes s as UTF-8, the encoding that toStdString produces in OrBlank, so both directions of the
// text controls agree.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// One stored field of a symbol's data block, shown in one control.
struct TDataField {
  QObject* Control;   // a TIntegerEdit or a QButtonGroup
  // Object name of the sheet that holds the control. FillSymbolSheet compares it with the sheet
  // being filled, and SymbolSheetChange hands it to Sheet() to find which symbols an edit applies
  // to.
  const char* Sheet;
  // Counted in bytes from the start of the data block. Offsets need not be aligned: in the line
  // layout a one-byte field at 0 pushes the four-byte ones to 1, 5 and 9.
  int32_t Offset;
  int32_t Size;       // 1 or 4 bytes
  int32_t Shown;      // added to the stored value for the control (staff 1 shows as item 0)
};

// Returns false and leaves value untouched when the symbol has no block or the field would run
// past its end, so callers preset value to what should stand for "not there". A four-byte field at
// offset 4 needs a block of at least 8 bytes.
bool ReadField(const TSymbolNode& n, const TDataField& f, int32_t& value) {
  const TMemChunk* d = n.Data.get();
  if (!d || d->Size() < static_cast<size_t>(f.Offset + f.Size)) return false;
  const uint8_t* p = d->Data() + f.Offset;
  if (f.Size == 1) {
    value = p[0];
  } else {
    // Assembled byte by byte, lowest byte first, which keeps the result independent of the host's
    // byte order and of the field's alignment. The bytes 2C 01 00 00 give 300, and FF FF FF FF
    // gives -1 after the cast.
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    value = static_cast<int32_t>(v);
  }
  return true;
}

// Counterpart of ReadField with the same bounds test. A field beyond the end is dropped silently
// and the block is never grown, so in a mixed selection only the symbols whose block is long
// enough change.
void WriteField(TSymbolNode& n, const TDataField& f, int32_t value) {
  TMemChunk* d = n.Data.get();
  if (!d || d->Size() < static_cast<size_t>(f.Offset + f.Size)) return;
  uint8_t* p = d->Data() + f.Offset;
  if (f.Size == 1) {
    // Only the low byte is kept, and ReadField brings it back as 0 to 255, so a one-byte field
    // cannot carry a negative value.
    p[0] = static_cast<uint8_t>(value);
  } else {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  }
}

// Places a label and an integer field on one row at height y. Parent owns both widgets. The field
// is not connected here: BuildSymbolSheets does that, either through the data field table or by
// hand.
TIntegerEdit* IntEdit(QWidget* parent, const char* name, const char* labelName, const QString& caption, int y,
                      int32_t low, int32_t high) {
  auto* l = new QLabel(caption, parent);
  l->setObjectName(labelName);
  l->setGeometry(8, y + 2, 120, 18);
  auto* e = new TIntegerEdit(parent);
  e->setObjectName(name);
  e->setLolim(low);
  e->setHilim(high);
  e->setGeometry(130, y, 70, 22);
  return e;
}

// The button ids are the item indexes, starting at 0, and those ids are what idClicked reports and
// SetRadioItem selects. The object name goes to the surrounding box, not to the returned group,
// which the box owns.
QButtonGroup* Radios(QWidget* parent, const char* name, const QString& title, const QStringList& items, QRect r) {
  auto* box = new QGroupBox(title, parent);
  box->setObjectName(name);
  box->setGeometry(r);
  auto* g = new QButtonGroup(box);
  for (int i = 0; i < items.size(); ++i) {
    auto* b = new QRadioButton(items[i], box);
    // Rows are 18 pixels high below a 16 pixel title, so two items end at 52 and three at 70. The
    // heights of 56 and 74 passed by the callers follow from that; another item needs a taller
    // box.
    b->setGeometry(6, 16 + i * 18, r.width() - 10, 18);
    g->addButton(b, i);
  }
  return g;
}

QLineEdit* TextEdit(QWidget* parent, const char* name, const char* labelName, const QString& caption, int y) {
  auto* l = new QLabel(caption, parent);
  l->setObjectName(labelName);
  l->setGeometry(8, y + 2, 80, 18);
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setGeometry(90, y, 220, 22);
  return e;
}

// An emptied text field is stored as a single blank, so setText in SymbolSheetChange never hands
// SetSymbolText an empty string.
std::string OrBlank(const QString& text) { return text.isEmpty() ? std::string(" ") : text.toStdString(); }

}  // namespace

// The data fields of the part symbol sheets.
static std::vector<TDataField>& DataFields() {
  // The table is filled by BuildSymbolSheets once the controls exist, then read by FillSymbolSheet
  // and SymbolSheetChange. It only borrows the control pointers; the widgets belong to their Qt
  // parents.
  static std::vector<TDataField> fields;
  return fields;
}

// ---------------------------------------------------------------------------
// Building

void TMusPropForm::BuildSymbolSheets() {
  // The Position box and the per-part offsets.
  // The beat field with its hint after it, the vertical field below.
  auto* beatLabel = new QLabel("Beat", PositionBox);
  beatLabel->setObjectName("BeatLabel");
  beatLabel->setGeometry(8, 20, 60, 18);
  SymbStartFact = new TExtendedEdit(PositionBox);
  SymbStartFact->setObjectName("SymbStartFact");
  // Negative beats are within the limits on purpose, since SymbPositionChange accepts them. The
  // gap between them and beat 1 is closed there, not by these limits.
  SymbStartFact->setLolim(-200);
  SymbStartFact->setHilim(100);
  SymbStartFact->setGeometry(70, 18, 56, 22);
  auto* beatHint = new QLabel("(1 = bar start)", PositionBox);
  beatHint->setObjectName("Label52");
  beatHint->setGeometry(130, 20, 88, 18);
  auto* yLabel = new QLabel("Vertical", PositionBox);
  yLabel->setObjectName("Label51");
  yLabel->setGeometry(8, 44, 60, 18);
  SymbYCor = new TIntegerEdit(PositionBox);
  SymbYCor->setObjectName("SymbYCor");
  SymbYCor->setLolim(-200);
  SymbYCor->setHilim(200);
  SymbYCor->setGeometry(70, 42, 56, 22);
  // textEdited is emitted when the user types, not when QLineEdit::setText changes the text. That
  // is why the refresh methods can write into these fields without starting an edit of the
  // symbols.
  connect(SymbStartFact, &QLineEdit::textEdited, this, [this] { SymbPositionChange(SymbStartFact); });
  connect(SymbYCor, &QLineEdit::textEdited, this, [this] { SymbPositionChange(SymbYCor); });
  auto* xLabel = new QLabel("X", PositionOffsetBox);
  xLabel->setObjectName("Label75");
  xLabel->setGeometry(8, 20, 64, 18);
  GlobalSymbPartoffsX = new TIntegerEdit(PositionOffsetBox);
  GlobalSymbPartoffsX->setObjectName("GlobalSymbPartoffsX");
  GlobalSymbPartoffsX->setGeometry(74, 18, 66, 22);
  auto* oyLabel = new QLabel("Y", PositionOffsetBox);
  oyLabel->setObjectName("Label76");
  oyLabel->setGeometry(8, 44, 64, 18);
  GlobalSymbPartoffsY = new TIntegerEdit(PositionOffsetBox);
  GlobalSymbPartoffsY->setObjectName("GlobalSymbPartoffsY");
  GlobalSymbPartoffsY->setGeometry(74, 42, 66, 22);
  for (TIntegerEdit* e : {GlobalSymbPartoffsX, GlobalSymbPartoffsY}) {
    e->setLolim(-1000);
    e->setHilim(1000);
    connect(e, &QLineEdit::textEdited, this, [this, e] { GlobalSymbPartoffsChange(e); });
  }

  // Clefs.
  QWidget* clef = Sheet("ClefSheet");
  auto* clefBox = new QGroupBox("Clef", clef);
  clefBox->setObjectName("Label53");
  clefBox->setGeometry(8, 4, 200, 110);
  // This group stays out of the data field table because its button ids are the stored clef codes
  // themselves rather than item indexes. SymbClefClick writes the code and FillSymbolSheet reads
  // it back.
  SymbClefGroup = new QButtonGroup(clefBox);
  SymbClefGroup->setExclusive(true);
  const std::pair<const char*, const char*> clefs[] = {
      {"SymbClefTreble", "Treble"}, {"SymbClefAlto", "Alto"}, {"SymbClefTenor", "Tenor"}, {"SymbClefBass", "Bass"},
      {"SymbClef8va", "8va"},       {"SymbClef8vaBasso", "8va bassa"}, {"SymbClef8vaEnd", "8va end"}};
  // Runs parallel to the clefs array: entry i is both the id of button i and the value written at
  // offset 0 of the clef's block. Changing the order of one list without the other would store the
  // wrong clef.
  static constexpr int kClefCodes[] = {1, 2, 3, 4, 8, 16, 32};
  for (int i = 0; i < 7; ++i) {
    auto* b = new QRadioButton(clefs[i].second, clefBox);
    b->setObjectName(clefs[i].first);
    // Four buttons fill the first column and the other three the second: index 5 lands in column
    // 1, row 1, at x 102 and y 40.
    b->setGeometry(6 + (i / 4) * 96, 18 + (i % 4) * 22, 92, 20);
    SymbClefGroup->addButton(b, kClefCodes[i]);
  }
  connect(SymbClefGroup, &QButtonGroup::idClicked, this, [this](int code) { SymbClefClick(code); });
  SymbClefStaff = Radios(clef, "SymbClefStaff", "Staff", {"1", "2"}, {214, 4, 80, 56});

  // Slurs, lines, hairpins.
  QWidget* manual = Sheet("ManualSlurSheet");
  ManualslurTickLen = IntEdit(manual, "ManualslurTickLen", "Label56", "Length (ticks)", 4, 0, INT32_MAX);
  ManualSlurEndAdjust = IntEdit(manual, "ManualSlurEndAdjust", "Label54", "End adjustment", 30, -100, 100);
  ManualSlurMidY1 = IntEdit(manual, "ManualSlurMidY1", "Label55", "Curve 1", 56, -1000, 1000);
  ManualSlurMidY2 = IntEdit(manual, "ManualSlurMidY2", "ManualSlurMidY2Label", "Curve 2", 82, -1000, 1000);
  ManualSlurEndY = IntEdit(manual, "ManualSlurEndY", "ManualSlurEndYLabel", "Vertical end", 108, -1000, 1000);
  QWidget* autoSlur = Sheet("AutoSlurSheet");
  AutoSlurTickLen = IntEdit(autoSlur, "AutoSlurTickLen", "Label59", "Length (ticks)", 4, 0, INT32_MAX);
  AutoSlurStaff = Radios(autoSlur, "AutoSlurStaff", "Staff", {"1", "2"}, {8, 32, 80, 56});
  AutoSlurVoice = Radios(autoSlur, "AutoSlurVoice", "Voice", {"Upper", "Lower"}, {94, 32, 90, 56});
  QWidget* line = Sheet("StretchLineSheet");
  Strch_ln_tickLen = IntEdit(line, "Strch_ln_tickLen", "Label61", "Length (ticks)", 4, 0, INT32_MAX);
  Strch_ln_endadjust = IntEdit(line, "Strch_ln_endadjust", "Label62", "End adjustment", 30, -100, 100);
  Strch_ln_endy = IntEdit(line, "Strch_ln_endy", "Label63", "Vertical end", 56, -1000, 1000);
  Strch_ln_Arrow = Radios(line, "Strch_ln_Arrow", "Arrow", {"None", "Left", "Right"}, {210, 4, 90, 74});
  QWidget* cresc = Sheet("CrescendoSheet");
  CrescTickLen = IntEdit(cresc, "CrescTickLen", "Label66", "Length (ticks)", 4, 0, INT32_MAX);
  CrescEndAdjust = IntEdit(cresc, "CrescEndAdjust", "Label64", "End adjustment", 30, -100, 100);
  CrescOpening = IntEdit(cresc, "CrescOpening", "Label65", "Opening", 56, 0, 20);
  CrescDecresc = Radios(cresc, "CrescDecresc", "Kind", {"Crescendo", "Decresc"}, {210, 4, 100, 56});

  // This table fixes the byte layout of each kind's block as sheet, offset, size and display
  // shift. It has to come after the controls above are created, because it copies their pointers.
  // The clef's first four bytes are missing here, as the clef code is handled apart. A hairpin
  // needs 13 bytes to show everything; with a 12-byte block only CrescDecresc stays without a
  // value.
  DataFields() = {
      {SymbClefStaff, "ClefSheet", 4, 4, -1},          {ManualslurTickLen, "ManualSlurSheet", 0, 4, 0},
      {ManualSlurEndAdjust, "ManualSlurSheet", 4, 4, 0}, {ManualSlurMidY1, "ManualSlurSheet", 8, 4, 0},
      {ManualSlurMidY2, "ManualSlurSheet", 12, 4, 0},  {ManualSlurEndY, "ManualSlurSheet", 16, 4, 0},
      {AutoSlurTickLen, "AutoSlurSheet", 0, 4, 0},     {AutoSlurStaff, "AutoSlurSheet", 4, 4, -1},
      {AutoSlurVoice, "AutoSlurSheet", 8, 1, 0},       {Strch_ln_Arrow, "StretchLineSheet", 0, 1, 0},
      {Strch_ln_endy, "StretchLineSheet", 1, 4, 0},    {Strch_ln_tickLen, "StretchLineSheet", 5, 4, 0},
      {Strch_ln_endadjust, "StretchLineSheet", 9, 4, 0}, {CrescTickLen, "CrescendoSheet", 0, 4, 0},
      {CrescEndAdjust, "CrescendoSheet", 4, 4, 0},     {CrescOpening, "CrescendoSheet", 8, 4, 0},
      {CrescDecresc, "CrescendoSheet", 12, 1, 0},
  };
  // One handler serves the whole table: SymbolSheetChange finds the entry again by the control's
  // pointer. Radio groups pass the clicked id along, while integer fields are read from their
  // text.
  for (const TDataField& f : DataFields()) {
    if (auto* g = qobject_cast<QButtonGroup*>(f.Control))
      connect(g, &QButtonGroup::idClicked, this, [this, g](int id) { SymbolSheetChange(g, id); });
    else if (auto* e = qobject_cast<TIntegerEdit*>(f.Control))
      connect(e, &QLineEdit::textEdited, this, [this, e] { SymbolSheetChange(e); });
  }

  // Texts.
  QWidget* lyric = Sheet("LyricSheet");
  LyricTextCell = TextEdit(lyric, "LyricTextCell", "Label67", "Text", 4);
  Lyricverse = IntEdit(lyric, "Lyricverse", "Label68", "Verse", 30, 1, 10);
  LyricSetting = new QPushButton("Settings", lyric);
  LyricSetting->setObjectName("LyricSetting");
  LyricSetting->setGeometry(220, 30, 110, 24);
  connect(LyricTextCell, &QLineEdit::textEdited, this, [this] { SymbolSheetChange(LyricTextCell); });
  connect(Lyricverse, &QLineEdit::textEdited, this, [this] { SymbolSheetChange(Lyricverse); });
  connect(LyricSetting, &QPushButton::clicked, this, [this] { LyricSettingClick(); });
  QWidget* text = Sheet("TextSheet");
  FreeTextCell = TextEdit(text, "FreeTextCell", "Label69", "Text", 4);
  FreeTextAlign = Radios(text, "FreeTextAlign", "Alignment", {"cntr", "left", "right"}, {8, 30, 90, 74});
  auto* fontLabel = new QLabel("Font", text);
  fontLabel->setObjectName("Label70");
  fontLabel->setGeometry(104, 34, 40, 18);
  FreeTextFont = new QComboBox(text);
  FreeTextFont->setObjectName("FreeTextFont");
  FreeTextFont->setGeometry(146, 30, 164, 24);
  FreeTextCreateNewFont = new QPushButton("New font", text);
  FreeTextCreateNewFont->setObjectName("FreeTextCreateNewFont");
  FreeTextCreateNewFont->setGeometry(104, 60, 100, 24);
  FreeTextChangeFont = new QPushButton("Change font", text);
  FreeTextChangeFont->setObjectName("FreeTextChangeFont");
  FreeTextChangeFont->setGeometry(210, 60, 100, 24);
  connect(FreeTextCell, &QLineEdit::textEdited, this, [this] { SymbolSheetChange(FreeTextCell); });
  connect(FreeTextAlign, &QButtonGroup::idClicked, this, [this](int id) { SymbolSheetChange(FreeTextAlign, id); });
  connect(FreeTextFont, &QComboBox::activated, this, [this](int i) { SymbolSheetChange(FreeTextFont, i); });
  connect(FreeTextCreateNewFont, &QPushButton::clicked, this, [this] { FreeTextCreateNewFontClick(); });
  connect(FreeTextChangeFont, &QPushButton::clicked, this, [this] { FreeTextChangeFontClick(); });
  QWidget* chord = Sheet("ChordSheet");
  ChordTextCell = TextEdit(chord, "ChordTextCell", "Label71", "Text", 4);
  auto* chordBox = new QGroupBox("Chord entry", chord);
  chordBox->setObjectName("GroupBox16");
  chordBox->setGeometry(8, 30, 302, 70);
  auto* chordFontLabel = new QLabel("Font", chordBox);
  chordFontLabel->setObjectName("Label72");
  chordFontLabel->setGeometry(8, 20, 40, 18);
  Chordfont = new QLabel(chordBox);
  Chordfont->setObjectName("Chordfont");
  Chordfont->setGeometry(50, 20, 240, 18);
  ChordEntry_Y = IntEdit(chordBox, "ChordEntry_Y", "Label73", "Vertical position", 42, -1000, 1000);
  connect(ChordTextCell, &QLineEdit::textEdited, this, [this] { SymbolSheetChange(ChordTextCell); });
  connect(ChordEntry_Y, &QLineEdit::textEdited, this, [this] { SymbolSheetChange(ChordEntry_Y); });
  HouseTextCell = TextEdit(Sheet("HouseSheet"), "HouseTextCell", "Label18", "Text", 4);
  GlobalTextCell = TextEdit(Sheet("GlobalTextSheet"), "GlobalTextCell", "Label85", "Text", 4);
  connect(HouseTextCell, &QLineEdit::textEdited, this, [this] { SymbolSheetChange(HouseTextCell); });
  connect(GlobalTextCell, &QLineEdit::textEdited, this, [this] { SymbolSheetChange(GlobalTextCell); });

  // Each sheet of the two symbol pages gets the same fill step, which branches on the sheet's
  // object name. The lambda copies the sheet pointer, so it does not depend on the loop variable.
  for (QTabWidget* pc : {PageControl(TPropPages::PartSymbol), PageControl(TPropPages::GlobalSymbol)})
    for (int i = 0; i < pc->count(); ++i) {
      QWidget* sheet = pc->widget(i);
      SetFillStep(sheet, [this, sheet] { FillSymbolSheet(sheet); });
    }
}

// ---------------------------------------------------------------------------
// Filling

QWidget* TMusPropForm::ActiveSymbolSheet() const {
  // Gives the current tab only while one of the two symbol pages is showing, and null otherwise.
  // The position and offset methods rely on that null to do nothing on the other pages.
  QTabWidget* pc = CurrentPageControl();
  return pc && (pc == PageControl(TPropPages::PartSymbol) || pc == PageControl(TPropPages::GlobalSymbol))
             ? pc->currentWidget()
             : nullptr;
}

// Key of the part on the first staff of the first system in the page description, or -1 when there
// is no song, no system, no staff or no part. RefreshPartOffsets and GlobalSymbPartoffsChange both
// use it, so the offsets shown are those of the part that an edit then changes.
int32_t TMusPropForm::TopPagePart() const {
  Museq_D* song = Song();
  if (!song || song->PageDescr.Count() < 1) return -1;
  const TGroupStaff* system = song->PageDescr.System(0);
  if (!system || system->Count() < 1 || !system->PartStaff(0)->Part) return -1;
  return system->PartStaff(0)->Part->Key;
}

namespace {
// Calls f for each selected part or bar symbol that the sheet applies to, in the order of the
// array. "The first symbol" in the fill methods is thus the first match, not necessarily the first
// selected object. The array is const, but the nodes are handed out as mutable, and the edits
// write through them.
template <class F>
void ForSheetSymbols(const TMusPropForm& form, const TGeneralMusObjArr& a, const QWidget* sheet, F&& f) {
  for (int32_t i = 0; i < a.Count(); ++i) {
    const TMusObjRef& e = a.Item(i);
    // The kind test must come before the cast below: the array also carries other kinds of
    // objects, and Object is treated as a TSymbolNode only for these two.
    if ((e.Kind != mokPartSymbol && e.Kind != mokBarSymbol) || !form.SheetApplies(sheet, e)) continue;
    f(*static_cast<TSymbolNode*>(e.Object));
  }
}
}  // namespace

// Shows the first matching symbol's beat and vertical position, and marks a field as mixed when a
// later symbol differs from it. With no match both fields keep their old content.
void TMusPropForm::RefreshSymbolPosition() {
  QWidget* sheet = ActiveSymbolSheet();
  if (!sheet || !ObjectsAlive()) return;
  const TSymbolNode* b = nullptr;
  bool beatMixed = false, yMixed = false;
  ForSheetSymbols(*this, *objects_, sheet, [&](TSymbolNode& n) {
    if (!b) {
      b = &n;
      return;
    }
    beatMixed |= n.BeatPos != b->BeatPos;
    yMixed |= n.Y != b->Y;
  });
  if (!b) return;
  // A field is written only if the sheet's kind of symbol has that coordinate, so the other one is
  // left as it was.
  if (SheetHasHorizontalPosition(sheet)) {
    SymbStartFact->setValue(b->BeatPos);
    SetEditText(SymbStartFact, SymbStartFact->text(), beatMixed);
  }
  if (SheetHasVerticalPosition(sheet)) {
    SymbYCor->setValue(b->Y);
    SetEditText(SymbYCor, SymbYCor->text(), yMixed);
  }
}

void TMusPropForm::RefreshPartOffsets() {
  QWidget* sheet = ActiveSymbolSheet();
  const int32_t part = TopPagePart();
  if (!sheet || part < 0 || !ObjectsAlive() || CurrentPageControl() != PageControl(TPropPages::GlobalSymbol) ||
      !SheetHasPartOffsets(sheet))
    return;
  // The old flag is saved and put back instead of being cleared, so a call made while the form is
  // already updating does not end that state early.
  const bool saved = Updating;
  Updating = true;
  bool have = false, xMixed = false, yMixed = false;
  int32_t x0 = 0, y0 = 0;
  ForSheetSymbols(*this, *objects_, sheet, [&](TSymbolNode& n) {
    int32_t dx = 0, dy = 0;
    // A symbol without an offset list counts as 0, 0 in the comparison. GlobalSymbPartoffsChange
    // skips such symbols, so for them the zeros are display only.
    if (n.PartOffsets) n.PartOffsets->GetOffset(part, dx, dy);
    if (!have) {
      have = true;
      x0 = dx;
      y0 = dy;
      return;
    }
    xMixed |= dx != x0;
    yMixed |= dy != y0;
  });
  if (have) {
    GlobalSymbPartoffsX->setValue(x0);
    SetEditText(GlobalSymbPartoffsX, GlobalSymbPartoffsX->text(), xMixed);
    GlobalSymbPartoffsY->setValue(y0);
    SetEditText(GlobalSymbPartoffsY, GlobalSymbPartoffsY->text(), yMixed);
  }
  Updating = saved;
}

// Position and offsets come first and follow the active sheet; the rest works on the sheet passed
// in. The table-driven fields are then filled, and after them the values that need their own
// reading: clef code, verse, alignment, font and texts. Nothing is written to the symbols here.
void TMusPropForm::FillSymbolSheet(QWidget* sheet) {
  RefreshSymbolPosition();
  RefreshPartOffsets();
  Museq_D* song = Song();
  const std::string name = sheet->objectName().toStdString();
  // The data fields: the first symbol's value, empty where its block ends.
  for (const TDataField& f : DataFields()) {
    if (name != f.Sheet) continue;
    bool have = false, mixed = false, present = false;
    int32_t first = 0;
    ForSheetSymbols(*this, *objects_, sheet, [&](TSymbolNode& n) {
      int32_t v = 0;
      const bool ok = ReadField(n, f, v);
      if (!have) {
        have = true;
        present = ok;
        first = v;
      } else if (ok != present || v != first) {
        mixed = true;
      }
    });
    if (!have) continue;
    if (auto* g = qobject_cast<QButtonGroup*>(f.Control)) {
      // Turns the stored value into a button id: a stored staff 2 with Shown -1 gives item 1,
      // labelled "2". If the field is missing, the selection is mixed, or no button has that id,
      // -1 is passed instead of an item.
      const int item = first + f.Shown;
      SetRadioItem(g, !present || mixed || !g->button(item) ? -1 : item);
    } else if (auto* e = qobject_cast<TIntegerEdit*>(f.Control)) {
      if (present)
        e->setValue(first);
      else
        e->SetText("");
      SetEditText(e, e->text(), mixed);
    }
  }
  // Fills a text field from the selection. Normally the first text is shown and a differing one
  // sets the mixed mark: "A" then "B" shows "A" as mixed. With lastWins each text replaces the one
  // before, so the same pair shows "B" and is never mixed. onlyWithData leaves out symbols that
  // have no block.
  auto text = [&](QLineEdit* edit, bool onlyWithData, bool lastWins) {
    bool have = false, mixed = false;
    std::string first;
    ForSheetSymbols(*this, *objects_, sheet, [&](TSymbolNode& n) {
      if (onlyWithData && !n.Data) return;
      const std::string t = SymbolText(n.Data.get());
      if (!have || lastWins) {
        mixed = have && !lastWins && t != first;
        first = t;
        have = true;
      } else if (t != first) {
        mixed = true;
      }
    });
    SetEditText(edit, Q(first), mixed);
  };
  if (name == "ClefSheet") {
    bool have = false, mixed = false;
    int32_t first = 0;
    ForSheetSymbols(*this, *objects_, sheet, [&](TSymbolNode& n) {
      // Starts at -1 because ReadField leaves it alone when the block is too short. No button has
      // the id -1, so such a clef selects nothing.
      int32_t code = -1;
      ReadField(n, {nullptr, "", 0, 4, 0}, code);
      if (!have) {
        have = true;
        first = code;
      } else if (code != first) {
        mixed = true;
      }
    });
    SetRadioItem(SymbClefGroup, mixed || !SymbClefGroup->button(first) ? -1 : first);
  } else if (name == "LyricSheet") {
    text(LyricTextCell, false, false);
    bool mixed = false, have = false;
    // The verse is stored zero-based in SubKind and shown from 1, so SubKind 2 appears as verse 3.
    // The 1 set here is shown when no symbol matches.
    int32_t verse = 1;
    ForSheetSymbols(*this, *objects_, sheet, [&](TSymbolNode& n) {
      if (!have) verse = n.SubKind + 1;
      mixed |= have && n.SubKind + 1 != verse;
      have = true;
    });
    Lyricverse->setValue(verse);
    SetEditText(Lyricverse, Lyricverse->text(), mixed);
  } else if (name == "TextSheet") {
    text(FreeTextCell, false, false);
    // The list is rebuilt on each fill, because fonts can be added to the song in between. Only
    // records from PredefinedCount on are listed, so combo item 0 is the first user font: with 10
    // predefined records out of 13, items 0 to 2 stand for records 10 to 12.
    FreeTextFont->clear();
    if (song && song->Fonts)
      for (size_t i = static_cast<size_t>(std::max(song->Fonts->PredefinedCount, 0)); i < song->Fonts->FontTable.size(); ++i)
        FreeTextFont->addItem(Q(song->Fonts->FontTable[i].KindNameText()));
    bool have = false, alignMixed = false, fontMixed = false, fontPresent = false;
    int32_t align = 0, font = 0;
    ForSheetSymbols(*this, *objects_, sheet, [&](TSymbolNode& n) {
      int32_t f = 0;
      const bool ok = ReadField(n, {nullptr, "", 0, 4, 0}, f);
      if (!have) {
        have = true;
        // Alignment is kept in the symbol's Kind, not in its block: kinds 1, 2 and 3 are the items
        // "cntr", "left" and "right". SymbolSheetChange adds the 1 again.
        align = n.Kind - 1;
        font = f;
        fontPresent = ok;
        return;
      }
      alignMixed |= n.Kind - 1 != align;
      fontMixed |= ok != fontPresent || f != font;
    });
    SetRadioItem(FreeTextAlign, alignMixed ? -1 : align);
    // The block holds the font as an index among the user fonts, the same number as the combo
    // item. An index outside the list, or a block too short to hold one, selects no entry.
    SetComboItem(FreeTextFont, fontPresent && font >= 0 && font < FreeTextFont->count() ? font : -1, fontMixed);
  } else if (name == "ChordSheet") {
    text(ChordTextCell, false, false);
    // The vertical position of chord symbols is one value for the whole song, so there is nothing
    // to compare between symbols and no mixed state.
    if (song && song->Attributes) ChordEntry_Y->setValue(song->Attributes->ChordSymbolY);
    if (song && song->Fonts && song->Fonts->FontTable.size() > 5) {
      const auto& face = song->Fonts->FontTable[5].LogFont.FaceName;
      // The face name sits in a fixed-size array that need not end in a zero byte, so the length
      // is searched within at most 32 bytes and never past the array.
      Chordfont->setText(QString::fromLatin1(reinterpret_cast<const char*>(face.data()),
                                              static_cast<int>(strnlen(reinterpret_cast<const char*>(face.data()),
                                                                       std::min<size_t>(face.size(), 32)))));
    }
  } else if (name == "HouseSheet") {
    text(HouseTextCell, true, true);
  } else if (name == "GlobalTextSheet") {
    text(GlobalTextCell, false, true);
  }
}

// ---------------------------------------------------------------------------
// Edits (no undo step)

void TMusPropForm::SymbPositionChange(QObject* control) {
  // Updating is set while the form itself fills controls, so changes made then do not travel back
  // into the symbols. The same guard opens the other edit handlers.
  if (Updating || !Common || !ObjectsAlive()) return;
  Museq_D* song = Song();
  QWidget* sheet = ActiveSymbolSheet();
  if (!song || !sheet) return;
  if (control == SymbStartFact) {
    const double v = static_cast<double>(SymbStartFact->value());
    // Beats before the bar's first are no position; negative ones are the
    // layout's to read.
    if (!(v >= 1 || std::nearbyint(v) < 0)) return;
    ClearMixed(SymbStartFact);
    ForSheetSymbols(*this, *objects_, sheet, [&](TSymbolNode& n) { n.BeatPos = v; });
  } else if (control == SymbYCor) {
    ClearMixed(SymbYCor);
    ForSheetSymbols(*this, *objects_, sheet, [&](TSymbolNode& n) { n.Y = SymbYCor->value(); });
  } else {
    return;
  }
  song->NotifyChanged(TBigSet(1), 1, 128);
}

// The code is the id of the clicked button and goes unchanged into the first four bytes of each
// selected clef. The staff at offset 4 is a table field and is not touched here.
void TMusPropForm::SymbClefClick(int32_t code) {
  if (Updating || !Common || !ObjectsAlive()) return;
  Museq_D* song = Song();
  if (!song) return;
  ForSheetSymbols(*this, *objects_, Sheet("ClefSheet"),
                  [&](TSymbolNode& n) { WriteField(n, {nullptr, "", 0, 4, 0}, code); });
  song->NotifyChanged(TBigSet(1), 1, 128);
}

// Common handler of the symbol sheets. Controls in the data field table are dealt with in the
// loop, which returns after the match; the chain below takes those whose value is a text, a node
// member or a song attribute. Item matters only for radio groups and the font list.
void TMusPropForm::SymbolSheetChange(QObject* control, int32_t item) {
  if (Updating || !Common || !ObjectsAlive()) return;
  Museq_D* song = Song();
  if (!song) return;
  for (const TDataField& f : DataFields()) {
    if (f.Control != control) continue;
    int32_t value = 0;
    if (auto* e = qobject_cast<TIntegerEdit*>(control)) {
      // A field emptied in the middle of typing is no value yet, so the symbols keep theirs until
      // a digit arrives.
      if (e->text().trimmed().isEmpty()) return;
      ClearMixed(e);
      value = e->value();
    } else {
      if (item < 0) return;
      // Reverses the shift made when filling: item 0 of a staff group with Shown -1 is stored as
      // 1.
      value = item - f.Shown;
    }
    ForSheetSymbols(*this, *objects_, Sheet(f.Sheet), [&](TSymbolNode& n) { WriteField(n, f, value); });
    song->NotifyChanged(TBigSet(1), 1, 128);
    return;
  }
  // Writes one text to all matching symbols and drops the mixed mark, since they now agree. A
  // symbol without a block gets a new one, unless onlyWithData is set, in which case it is
  // skipped. Detail is passed on to NotifyChanged.
  auto setText = [&](QLineEdit* edit, const char* sheet, bool onlyWithData, int32_t detail) {
    ClearMixed(edit);
    const std::string t = OrBlank(edit->text());
    ForSheetSymbols(*this, *objects_, Sheet(sheet), [&](TSymbolNode& n) {
      if (!n.Data) {
        if (onlyWithData) return;
        n.Data = std::make_unique<TMemChunk>();
      }
      SetSymbolText(*n.Data, t);
    });
    song->NotifyChanged(TBigSet(1), 1, detail);
  };
  if (control == LyricTextCell) {
    setText(LyricTextCell, "LyricSheet", false, 128);
  } else if (control == Lyricverse) {
    if (Lyricverse->text().trimmed().isEmpty()) return;
    ClearMixed(Lyricverse);
    // Clamped before the narrowing cast: a typed 0 becomes verse 1 and is stored as 0, and 11
    // becomes 10. Without it, 0 would wrap to 255 in the one-byte SubKind.
    const int32_t verse = std::clamp(Lyricverse->value(), 1, 10);
    ForSheetSymbols(*this, *objects_, Sheet("LyricSheet"),
                    [&](TSymbolNode& n) { n.SubKind = static_cast<uint8_t>(verse - 1); });
    song->NotifyChanged(TBigSet(1), 1, 128);
  } else if (control == FreeTextCell) {
    setText(FreeTextCell, "TextSheet", false, 128);
  } else if (control == FreeTextAlign && item >= 0 && item <= 2) {
    ForSheetSymbols(*this, *objects_, Sheet("TextSheet"), [&](TSymbolNode& n) { n.Kind = static_cast<uint8_t>(item + 1); });
    song->NotifyChanged(TBigSet(1), 1, 128);
  } else if (control == FreeTextFont && item >= 0) {
    // Shows the picked font as the common one even if the selection was mixed before; the symbols
    // follow in the next step.
    SetComboItem(FreeTextFont, item, false);
    ForSheetSymbols(*this, *objects_, Sheet("TextSheet"),
                    [&](TSymbolNode& n) { WriteField(n, {nullptr, "", 0, 4, 0}, item); });
    song->NotifyChanged(TBigSet(1), 1, 128);
  } else if (control == ChordTextCell) {
    setText(ChordTextCell, "ChordSheet", false, 128);
  } else if (control == ChordEntry_Y) {
    // Goes to the song's attributes, so it applies beyond the selected symbols. An emptied field
    // leaves the old position standing.
    if (song->Attributes && !ChordEntry_Y->text().trimmed().isEmpty())
      song->Attributes->ChordSymbolY = ChordEntry_Y->value();
  } else if (control == HouseTextCell) {
    setText(HouseTextCell, "HouseSheet", true, 256);
  } else if (control == GlobalTextCell) {
    setText(GlobalTextCell, "GlobalTextSheet", true, 256);
  }
}

void TMusPropForm::GlobalSymbPartoffsChange(QObject* control) {
  if (Updating || !Common || !ObjectsAlive()) return;
  Museq_D* song = Song();
  QWidget* sheet = ActiveSymbolSheet();
  const int32_t part = TopPagePart();
  if (!song || !sheet || part < 0) return;
  auto* edit = static_cast<TIntegerEdit*>(control);
  // A lone minus sign is the start of a negative number, so it is ignored like an empty field
  // until a digit follows.
  if (edit->text().trimmed().isEmpty() || edit->text() == "-") return;
  ClearMixed(edit);
  ForSheetSymbols(*this, *objects_, sheet, [&](TSymbolNode& n) {
    if (!n.PartOffsets) return;
    int32_t dx = 0, dy = 0;
    // Both offsets are read first because SetOffset takes the pair. Only the edited axis is
    // replaced and the other keeps each symbol's own value: with 5, -3 stored, typing 8 for X
    // stores 8, -3, even if Y is mixed across the selection.
    n.PartOffsets->GetOffset(part, dx, dy);
    if (control == GlobalSymbPartoffsX) dx = edit->value();
    else dy = edit->value();
    n.PartOffsets->SetOffset(part, dx, dy);
  });
  song->NotifyChanged(TBigSet(1), 1, 256);
}

// ---------------------------------------------------------------------------
// Lyric settings and user fonts

void TMusPropForm::LyricSettingClick() {
  Museq_D* song = Song();
  if (!song || !Common) return;
  TLyricTextsettingsDia dialog(this);
  // The dialog reports back through two callbacks: the first announces a change of the song, the
  // second brings one font record up to date. Both capture the song pointer, which must stay valid
  // until exec returns.
  dialog.Setup(
      song, [song] { song->NotifyChanged(TBigSet(1), 1, 128); },
      [song](int32_t record) {
        if (song->Fonts) UpdateSongFont(record, *song->Fonts);
      });
  dialog.exec();
  // The dialog can change what the lyric sheet shows, so the part symbol page is filled again once
  // it closes, however it was closed.
  if (QTabWidget* pc = CurrentPageControl(); pc == PageControl(TPropPages::PartSymbol)) ShowObjectProperties(pc);
}

// Adds a user font, assigns it to the selected texts, then opens the font prompt for it.
// Cancelling the name query leaves everything unchanged, as nothing has been added by then.
void TMusPropForm::FreeTextCreateNewFontClick() {
  Museq_D* song = Song();
  if (!song || !Common || !song->Fonts || !ObjectsAlive()) return;
  TSongFontInformation& fonts = *song->Fonts;
  const size_t firstUser = static_cast<size_t>(std::max(fonts.PredefinedCount, 0));
  // The first user font serves as the template for the new one, so at least one has to exist.
  if (firstUser >= fonts.FontTable.size()) return;
  std::string name;
  if (!Prompts().InputQuery(LangText(76), LangText(77), name)) return;
  const bool saved = Updating;
  Updating = true;
  // Taken as a copy, not a reference: push_back may move the table's storage, and the name is set
  // on the copy without renaming the template.
  TSongFontRec record = fonts.FontTable[firstUser];
  record.SetKindName(name);
  fonts.FontTable.push_back(record);
  // Index among the user fonts, as stored in the text blocks. With 10 predefined records and 13 in
  // the table, the new one is record 13 and gets item 3, which is also its position in the combo.
  const int32_t item = static_cast<int32_t>(fonts.FontTable.size() - 1 - firstUser);
  FreeTextFont->addItem(Q(record.KindNameText()));
  SetComboItem(FreeTextFont, item, false);
  ForSheetSymbols(*this, *objects_, Sheet("TextSheet"),
                  [&](TSymbolNode& n) { WriteField(n, {nullptr, "", 0, 4, 0}, item); });
  Updating = saved;
  // Has to come after the new item is selected, because the method takes the font to edit from the
  // combo's current index.
  FreeTextChangeFontClick();
}

void TMusPropForm::FreeTextChangeFontClick() {
  Museq_D* song = Song();
  if (!song || !Common || !song->Fonts) return;
  const int32_t item = FreeTextFont->currentIndex();
  // Converts the combo item back to a table index, the reverse of the listing in FillSymbolSheet:
  // item 2 with 10 predefined fonts is record 12. With nothing selected the item is -1 and the
  // test below returns.
  const int32_t record = std::max(song->Fonts->PredefinedCount, 0) + item;
  if (item < 0 || record >= static_cast<int32_t>(song->Fonts->FontTable.size())) return;
  // OK and Apply both store the font, each as one undo step.
  auto apply = [this, song, record](const TLogFontA& font) {
    // Checked again on each call, since the prompt can run this while it is still open, later than
    // the test above.
    if (!song->Fonts || record >= static_cast<int32_t>(song->Fonts->FontTable.size())) return;
    // The undo step is pushed before the record is overwritten, so that it captures the font as it
    // was. UpdateSongFont follows the assignment because it works from the new record.
    UndoStack().PushUndo(LangText(214), song, kPieceFonts, 0, -1);
    song->Fonts->FontTable[static_cast<size_t>(record)].LogFont = font;
    UpdateSongFont(record, *song->Fonts);
    song->NotifyChanged(TBigSet(1), 1, 16);
  };
  // The prompt edits a local copy, so the song's record changes only through apply.
  TLogFontA font = song->Fonts->FontTable[static_cast<size_t>(record)].LogFont;
  if (FontPrompt().Execute(this, font, apply)) apply(font);
}

}  // namespace quor
