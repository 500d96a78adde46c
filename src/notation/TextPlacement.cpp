// Texts typed on the page: free texts, system texts, lyrics and chord
// symbols are opened in the in-place editor where the symbol tool presses,
// existing ones by pressing on them, and go into the song when the editor
// commits. Enter and the arrows move on by line or position; Space and "-"
// move a lyric to the next note.
#include <algorithm>
#include <cmath>

#include "base/LangTable.h"
#include "base/Messages.h"
#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "layout/OutputWriter.h"
#include "layout/Sequence_C.h"
#include "notation/InterfaceAdaptor.h"
#include "notation/NotationDesk.h"
#include "notation/NotationSurface.h"
#include "notation/SymbolPalette.h"
#include "notation/TempoDialogs.h"
#include "notation/TextEntryWindow.h"
#include "notation/TextSettingsDialogs.h"
#include "platform/Rounding.h"
#include "song/BarStructure.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"
#include "song/UndoStack.h"
#include "widgets/VirtualKeys.h"

namespace quor {

namespace {

constexpr uint8_t kSymClefChange = 40;

// Set while the palette follows the line of a lyric being opened: the
// line is the lyric's, not asked for.
bool followingLyric = false;

// Returns a mask in which bit n stands for node kind n. Category 9 gives bits 1 to 3, one for each
// alignment of a free text; 0 matches no node.
uint32_t KindsOfCategory(int32_t category) {
  switch (category) {
    case 11: return 1u << 15;
    case 9: return 1u << 1 | 1u << 2 | 1u << 3;
    case 10: return 1u << 10;
    case 7: return 1u << 12;
    default: return 0;
  }
}

// Reads the font style that CommitTextEntry stores in the first four data bytes, lowest byte
// first: 2, 0, 0, 0 gives 2. Absent or short data gives 0.
int32_t DataWord(const TSymbolNode& node) {
  if (!node.Data || node.Data->Size() < 4) return 0;
  const uint8_t* p = node.Data->Data();
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The song-scale font of a font-list entry.
const TGdiFont* PageFont(int32_t index) {
  if (!GlobalFontList || index < 0 || index >= GlobalFontList->Count()) return nullptr;
  return GlobalFontList->FontInfo(index).Font.get();
}

}  // namespace

bool TInterfaceAdaptor::TextCategory() const {
  return SymbolCategory == 9 || SymbolCategory == 10 || SymbolCategory == 11 ||
         (SymbolCategory == 7 && SymbolCode == 254);
}

// Lyrics and code 141 have fixed font entries, the same 7 and 5 that CommitTextEntry stores. Other
// styles count from the end of the predefined fonts and are clamped to the table: with 10
// predefined of 12 fonts, style 5 gives 11.
int32_t TInterfaceAdaptor::TextFontIndex(int32_t code) const {
  const int32_t base = Song && Song->Fonts ? Song->Fonts->PredefinedCount : 0;
  const int32_t count = Song && Song->Fonts ? static_cast<int32_t>(Song->Fonts->FontTable.size()) : 0;
  auto style = [&](int32_t s) { return std::clamp(base + s, 0, std::max(count - 1, 0)); };
  if (code == 141) return 5;
  if (code >= 249 && code <= 252) return 7;
  if (code == 254) return style(SystemTextStyle);
  return style(FreeTextStyle);
}

// System texts are always left-aligned, lyrics and chord symbols always centred; AlignmentKind
// matters just for the remaining categories.
char TInterfaceAdaptor::TextAlignmentChar() const {
  switch (SymbolCategory) {
    case 7: return 'L';
    case 10:
    case 11: return 'C';
    default: return AlignmentKind == 2 ? 'L' : AlignmentKind == 3 ? 'R' : 'C';
  }
}

void TInterfaceAdaptor::SetTextEntryFont(int32_t code) {
  TTextEntry& editor = surface_.TextEntry();
  const int32_t index = TextFontIndex(code);
  // The editor takes the screen writer's font, whereas hit testing measures with PageFont. If
  // there is no writer or entry, the editor keeps the font it had.
  if (ScreenPageWriter && index < ScreenPageWriter->Fonts.Count())
    editor.SetEditorFont(ScreenPageWriter->Fonts.FontInfo(index).Font);
}

// Searches the current system for a text of the wanted kinds whose box holds point. On a hit,
// point is overwritten with the text's anchor (beat x and top edge), and bar and part are set;
// without one they stay as they were and the result is null.
TSymbolNode* TInterfaceAdaptor::HitTextSymbol(TPoint& point, int32_t extraWidth, uint32_t kinds, barheadtyp*& bar,
                                              int32_t& part) const {
  TGroupStaff* system = CurrentSystem();
  if (!Song || !system || !system->BarFormats) return nullptr;
  const bool barLevel = (kinds & 1u << 12) != 0;
  // Bar-level texts hang on the bar, not on a part, so they are looked for once, against the first
  // staff, and reported with part -1.
  const int32_t staves = barLevel ? std::min(system->Count(), 1) : system->Count();
  for (int32_t s = 0; s < staves; ++s) {
    const TPartStaff& staff = *system->PartStaff(s);
    for (int32_t d = 0; d < system->BarFormats->Count(); ++d) {
      int32_t first = 0, last = 0;
      system->BarRange(d, first, last);
      const TBarFormatRec& format = system->BarFormats->BarFormat(d);
      for (int32_t i = first; i <= last; ++i) {
        barheadtyp* b = Song->BarByIndex(i);
        if (!b) continue;
        for (TSymbolNode* n = barLevel ? b->BarSymbols : PartFirstSymbol(b, staff.PartNumber); n; n = n->Next) {
          // The kind is checked against 32 first, as a shift by more than 31 bits is undefined for
          // this mask.
          if (n->Kind >= 32 || !(kinds >> n->Kind & 1)) continue;
          int32_t alignment = 0, font = 0;
          std::string text;
          Song->TextSymbolInfo(*n, alignment, font, text);
          int32_t w = 0, h = 0;
          // Without a font the height stays 0, and such a text can't be hit.
          if (const TGdiFont* f = PageFont(font)) std::tie(w, h) = TextExtent(*f, text);
          w += extraWidth;
          const double beatX = BarBeatToX(format, b, n->BeatPos);
          int32_t left = static_cast<int32_t>(std::lround(beatX));
          // With the beat at x = 100 and a width of 40, a centred text starts at 80, a
          // right-aligned one at 60 and a left-aligned one at 100.
          if (n->Kind == 1 || n->Kind == 10 || n->Kind == 15) left = static_cast<int32_t>(std::lround(beatX - w / 2.0));
          if (n->Kind == 3) left = static_cast<int32_t>(std::lround(beatX - w));
          const int32_t top = staff.StaffCentre[0] + n->Y;
          if (point.X >= left && point.X < left + w && point.Y >= top && point.Y < top + h) {
            // The beat's x is returned, not the box's left edge, because the editor aligns itself
            // around its anchor.
            point = {RoundEven32(beatX), top};
            bar = b;
            part = barLevel ? -1 : staff.PartNumber;
            return n;
          }
        }
      }
    }
  }
  return nullptr;
}

void TInterfaceAdaptor::RemoveSymbolNode(barheadtyp* bar, int32_t part, TSymbolNode* node) {
  if (!Song || !bar || !node) return;
  const bool barLevel = IsBarLevelSymbolKind(node->Kind);
  // Kept because the node is gone by the time the clefs are updated.
  const uint8_t kind = node->Kind;
  {
    const Museq_A::TEditGuard edit(*Song);
    UnlinkSymbolNode(bar, part, node);
    // The graphics are found through the node, so they go before it is deleted. Once unlinked, the
    // node belongs to this method.
    Song->PageDescr.RemoveSymbolGraphics(node, barLevel);
    delete node;
    if (kind == kSymClefChange) Song->UpdateClefs(part);
  }
}

void TInterfaceAdaptor::PlaceTextAt(TPoint point) {
  TGroupStaff* system = CurrentSystem();
  if (!Song || !system || !system->BarFormats || system->BarFormats->Count() == 0) return;
  const int32_t displayed = system->BarAtX(point.X);
  int32_t first = 0, last = 0;
  system->BarRange(displayed, first, last);
  // A displayed bar can stand for several song bars. A position already among them is kept;
  // otherwise it moves to the first before the symbol is placed.
  if (Song->CurrentPos.BarIndex < first || Song->CurrentPos.BarIndex > last) {
    TBarPos pos;
    if (Song->SetPosition(pos, first, 0, nullptr)) Song->SetCurrentPosition(pos);
  }
  PlaceSymbolAt(point);
}

// Returns false just when the question for the lyric line is cancelled. Codes that aren't texts
// return true and change nothing.
bool TInterfaceAdaptor::ChooseTextSymbol(int32_t code) {
  const bool lyric = code >= 249 && code <= 252;
  if (code != 135 && code != 141 && code != 254 && !lyric) return true;
  if (code == 252 && followingLyric) {
    // The line is the opened lyric's.
  } else if (code == 252) {
    int32_t line = 4;
    if (!InputIntInRange(LangText(153), LangText(164), line, 1, 24)) return false;
    LyricLine = line - 1;
  } else if (lyric) {
    LyricLine = code - 249;
  }
  TTextEntry& editor = surface_.TextEntry();
  const int32_t saved = SymbolCode;
  SymbolCode = code;
  SetTextEntryFont(code);
  SymbolCode = saved;
  editor.SetSpecialChars(lyric ? " -" : "\"");
  editor.FocusEditor(true);
  return true;
}

void TInterfaceAdaptor::TextZoomChanged() {
  TTextEntry& editor = surface_.TextEntry();
  // The font goes first, since its internal leading enters the new position below. SymbolAnchor is
  // in page units relative to the system, so it outlasts a change of scale.
  SetTextEntryFont(SymbolCode);
  TGroupStaff* system = CurrentSystem();
  if (!editor.IsActive() || !system) return;
  const QPoint at = surface_.ToDevice({system->Rect.Left + SymbolAnchor.Point.X, system->Rect.Top + SymbolAnchor.Point.Y});
  editor.MoveAnchor({at.x(), at.y() - editor.InternalLeading()});
}

void TInterfaceAdaptor::SongFontChanged(int32_t n) {
  if (!Song || !Song->Fonts) return;
  UpdateSongFont(n, *Song->Fonts);
  ClampTextStyles();
  RelayoutPage();
}

void TInterfaceAdaptor::TextSettingsDialog(int32_t category, int32_t code) {
  if (!Song) return;
  if (code == 253) {
    TLyricTextsettingsDia dialog(&window_);
    dialog.Setup(Song, [this] { RelayoutPage(); }, [this](int32_t n) { SongFontChanged(n); });
    RunModalDialog(dialog);
    // The palette goes back to the line in use.
    window_.SymbolPalette().SelectLyricLineItem(LyricLine);
    return;
  }
  const bool system = category == 7;
  TFreeTextsettingsDia dialog(&window_);
  dialog.setWindowTitle(QString::fromStdString(LangText(system ? 128 : 129)));
  const char letter = AlignmentKind == 2 ? 'L' : AlignmentKind == 3 ? 'R' : 'C';
  dialog.Setup(Song, system, system ? 'L' : letter, system ? SystemTextStyle : FreeTextStyle,
               [this](int32_t n) { SongFontChanged(n); });
  RunModalDialog(dialog);
  const int32_t item = dialog.FontItem();
  if (code == 248) {
    // The letter is turned back into AlignmentKind: L is 2, R is 3 and everything else 1, the
    // numbers that free texts also use as their node kind.
    const char chosen = dialog.AlignmentCode(letter);
    AlignmentKind = chosen == 'L' ? 2 : chosen == 'R' ? 3 : 1;
    // A negative item means no font was chosen, and the style stays.
    if (item >= 0) FreeTextStyle = item;
    window_.SymbolPalette().SelectPaletteItem(9, 135);
  } else {
    if (item >= 0) SystemTextStyle = item;
    window_.SymbolPalette().SelectPaletteItem(7, 254);
  }
}

int32_t TInterfaceAdaptor::CurrentStepX() const {
  const TGroupStaff* system = CurrentSystem();
  return system ? RulerStepX(*system) : 0;
}

// Opens the editor on the text under point, taking that text out of the song, or else empty at
// SymbolAnchor, which must already be set for the press. The song gets the text back only through
// CommitTextEntry.
void TInterfaceAdaptor::OpenTextEntry(TPoint point) {
  TTextEntry& editor = surface_.TextEntry();
  // A text still open went into the song when the press began.
  editor.Close();
  TGroupStaff* system = CurrentSystem();
  TPartStaff* staff = CurrentStaff();
  if (!Song || !system || !staff) return;
  SetTextEntryFont(SymbolCode);
  const TGdiFont* font = PageFont(TextFontIndex(SymbolCode));
  const int32_t height = font ? font->CellHeight : 0;
  // The probe lies half a line below point, which is taken as the top of a text. With a height of
  // 20 and y = 100 it tests 110, so texts of that height with tops from 91 to 110 are found.
  TPoint search{point.X, point.Y + height / 2};
  barheadtyp* bar = nullptr;
  int32_t part = 0;
  const QPoint systemOrigin = surface_.ToDevice({system->Rect.Left, system->Rect.Top});
  auto device = [&](TPoint p) { return surface_.ToDevice({system->Rect.Left + p.X, system->Rect.Top + p.Y}); };
  if (TSymbolNode* node = HitTextSymbol(search, 0, KindsOfCategory(SymbolCategory), bar, part)) {
    (void)systemOrigin;
    SymbolAnchor.Bar = bar;
    SymbolAnchor.BarIndex = Song->BarIndex(bar);
    // A system text reports part -1; the anchor then takes the current staff's part so that it
    // always names a real one.
    SymbolAnchor.Part = part < 0 ? staff->PartNumber : part;
    SymbolAnchor.Beat = node->BeatPos;
    int32_t alignment = 0, fontIndex = 0;
    std::string text;
    Song->TextSymbolInfo(*node, alignment, fontIndex, text);
    if (ScreenPageWriter && fontIndex < ScreenPageWriter->Fonts.Count())
      editor.SetEditorFont(ScreenPageWriter->Fonts.FontInfo(fontIndex).Font);
    if (node->Kind == 10) {
      const int32_t line = node->SubKind;
      // Selecting the palette line can lead back to ChooseTextSymbol, which would ask for a line
      // number if this flag weren't set. LyricLine is set again afterwards in case the selection
      // changed it.
      followingLyric = true;
      LyricLine = line;
      window_.SymbolPalette().SelectLyricLineItem(line);
      followingLyric = false;
      LyricLine = line;
    } else if (node->Kind == 12) {
      // The tool takes over the style of the opened text, so that committing stores the same one.
      SystemTextStyle = DataWord(*node);
    } else if (node->Kind >= 1 && node->Kind <= 3) {
      FreeTextStyle = DataWord(*node);
      AlignmentKind = node->Kind;
    }
    // The edit is one undo step, pushed while the old text is still in the
    // song: undo brings it back however the edit ends.
    UndoStack().PushUndo(LangText(165), Song, 0, SymbolAnchor.BarIndex, SymbolAnchor.BarIndex);
    // Tells CommitTextEntry not to push a second step for the same edit.
    textUndoPushed_ = true;
    // Deletes node, so its kind, beat, style and text must all have been read by now.
    // HitTextSymbol has already turned search into the text's anchor.
    RemoveSymbolNode(bar, part, node);
    surface_.InvalidatePage();
    surface_.update();
    const QPoint at = device(search);
    const QPoint pressed = device(point);
    // The editor sits higher by the font's internal leading; TextEntryKey adds it again when it
    // works back from the editor's position.
    editor.OpenWithText(TextAlignmentChar(), at.x(), text, pressed.x(), at.y() - editor.InternalLeading());
    PreviousText = text;
    SymbolAnchor.Point = search;
    return;
  }
  PreviousText.clear();
  // Nothing has changed yet for a new text. Its undo step is pushed on commit, and only if
  // something was typed.
  textUndoPushed_ = false;
  // Lyrics and chord symbols ignore the height of the press and snap to their line on the staff.
  if (SymbolCategory == 10) SymbolAnchor.Point.Y = staff->StaffCentre[0] + Song->LyricLineOffset(LyricLine);
  if (SymbolCategory == 11 && Song->Attributes)
    SymbolAnchor.Point.Y = staff->StaffCentre[0] + Song->Attributes->ChordSymbolY;
  const QPoint at = device(SymbolAnchor.Point);
  editor.OpenEmpty(TextAlignmentChar(), at.x(), at.y() - editor.InternalLeading());
}

// Writes the editor's text into the song and closes the editor. Returns the new node, or null if
// the text was empty, its bar is gone or no editor was open, so callers needn't check first.
TSymbolNode* TInterfaceAdaptor::CommitTextEntry() {
  TTextEntry& editor = surface_.TextEntry();
  if (!editor.IsActive()) return nullptr;
  const std::string text = editor.Text();
  const bool undoPushed = textUndoPushed_;
  textUndoPushed_ = false;
  // The bar may have gone while the editor was open.
  barheadtyp* bar = nullptr;
  int32_t index = 0;
  if (Song)
    for (barheadtyp* b = Song->Head; b; b = b->Next, ++index)
      if (b == SymbolAnchor.Bar) {
        bar = b;
        break;
      }
  TSymbolNode* inserted = nullptr;
  if (Song && bar && !text.empty()) {
    SymbolAnchor.BarIndex = index;
    // For free texts the alignment is the node kind itself, 1 to 3; the other categories replace
    // both kind and style.
    uint8_t kind = static_cast<uint8_t>(std::clamp(AlignmentKind, 1, 3));
    int32_t style = FreeTextStyle;
    if (SymbolCategory == 11) kind = 15, style = 5;
    if (SymbolCategory == 10) kind = 10, style = 7;
    if (SymbolCategory == 7) kind = 12, style = SystemTextStyle;
    if (!undoPushed) UndoStack().PushUndo(LangText(165), Song, 0, index, index);
    // The staff-1 centre the text is measured from: its part's staff, or
    // for a system text the system's first.
    int32_t centre = 0;
    if (TGroupStaff* system = CurrentSystem()) {
      const TPartStaff* staff = nullptr;
      for (int32_t s = 0; s < system->Count() && !staff; ++s)
        if (kind == 12 || system->PartStaff(s)->PartNumber == SymbolAnchor.Part) staff = system->PartStaff(s);
      if (staff) centre = staff->StaffCentre[0];
    }
    const int32_t part = kind == 12 ? -1 : SymbolAnchor.Part;
    {
      const Museq_A::TEditGuard edit(*Song);
      auto node = NewSymbolNode(SymbolKindHasPartOffsets(kind));
      // Y is stored relative to the staff centre, which HitTextSymbol adds again: an anchor at 260
      // under a centre of 300 gives -40.
      node->Y = SymbolAnchor.Point.Y - centre;
      node->BeatPos = SymbolAnchor.Beat;
      node->Kind = kind;
      node->SubKind = kind == 10 ? static_cast<uint8_t>(LyricLine) : 0;
      node->Data = std::make_unique<TMemChunk>();
      SetSymbolText(*node->Data, text);
      // The pointer is taken after SetSymbolText has filled the chunk. The style then goes into
      // the first four bytes in the order DataWord reads: 258 becomes 2, 1, 0, 0.
      uint8_t* p = node->Data->Data();
      for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(style) >> (8 * i));
      node->PassageId = kind == 12 ? 0 : Song->EnsurePassageAt(bar, part, kind, SymbolAnchor.Beat);
      // Taken before the move, which hands ownership to the song; the pointer returned is for
      // looking at only.
      inserted = node.get();
      Song->InsertSymbolNode(bar, part, std::move(node));
    }
  }
  // Closing clears the edit, which is why the text was copied at the start.
  editor.Close();
  // The whole page is painted again (the text's neighbours may move).
  if (Song && bar) RelayoutFrom(index, true);
  else surface_.InvalidatePage(), surface_.update();
  return inserted;
}

// ---- the surface's side ----

TTextEntry& TNotationPrintSurface::TextEntry() {
  // Created on first use as a child of the surface, so Qt deletes it with the surface. The
  // callbacks are connected just this once.
  if (!textEntry_) {
    textEntry_ = new TTextEntry(this);
    textEntry_->FocusTarget = window();
    textEntry_->KeyTarget = [this](int32_t key, uint32_t shift) { TextEntryKey(key, shift); };
    textEntry_->SpecialChar = [this](char ch) { TextEntryChar(ch); };
    textEntry_->PressBeyondText = [this](QPoint p) {
      const TPoint page = ToLogical(p);
      // Goes the way of an ordinary left press at that point of the page.
      Adaptor().SurfaceMouseDown(TMouseButton::Left, 0, page.X, page.Y);
    };
  }
  return *textEntry_;
}

bool TNotationPrintSurface::TextEntryOpen() const { return textEntry_ && textEntry_->IsActive(); }

void TNotationPrintSurface::TextEntryChar(char ch) {
  TInterfaceAdaptor& a = Adaptor();
  if (a.SymbolCategory != 10 || !textEntry_) return;
  std::string text = textEntry_->Text();
  // The character is already in the text here, so this asks whether it was typed at the end. The
  // space is dropped and "la " commits as "la", while a hyphen below stays as part of the
  // syllable.
  if (ch == ' ' && !text.empty() && text.back() == ' ') {
    text.pop_back();
    {
      // Blocked to spare a refit, as the editor is about to close.
      const QSignalBlocker block(textEntry_);
      textEntry_->setText(QString::fromStdString(text));
    }
    if (!MoveTextEntry(true)) ShowLangMessage(125);
  } else if (ch == '-' && !text.empty() && text.back() == '-') {
    if (!MoveTextEntry(true)) ShowLangMessage(125);
  }
}

// Commits the open text, then opens the editor at the next or previous note on the same lyric
// line. Returns false if there is no such note; the text is committed even then.
bool TNotationPrintSurface::MoveTextEntry(bool forward) {
  TInterfaceAdaptor& a = Adaptor();
  TSymbolNode* committed = a.CommitTextEntry();
  Museq_D* song = song_;
  if (!song) return false;
  // Asked for after the commit, because that lays the page out again.
  TGroupStaff* system = a.CurrentSystem();
  TPartStaff* staff = a.CurrentStaff();
  barheadtyp* anchorBar = a.SymbolAnchor.Bar;
  TPoint from = a.SymbolAnchor.Point;
  for (int pass = 0; pass < 2; ++pass) {
    TGraphNote* graphic = nullptr;
    barheadtyp* bar = nullptr;
    bool pageChanged = false;
    const TLayoutPoint p{from.X, from.Y};
    const bool found = forward ? song->NextNoteAt(p, false, system, staff, graphic, bar, pageChanged)
                               : song->PreviousNoteAt(p, false, system, staff, graphic, bar, pageChanged);
    if (!found || !graphic || !system || !staff) return false;
    // The note's system and staff become current.
    for (int32_t s = 0; s < song->PageDescr.Count(); ++s)
      if (song->PageDescr.System(s) == system) a.SystemIndex = s;
    for (int32_t r = 0; r < system->Count(); ++r)
      if (system->PartStaff(r) == staff) a.StaffIndex = r;
    TPoint lyric{graphic->X, staff->StaffCentre[0] + song->LyricLineOffset(a.LyricLine)};
    barheadtyp* lyricBar = nullptr;
    int32_t part = 0;
    TPoint hitPoint = lyric;
    TSymbolNode* existing = a.HitTextSymbol(hitPoint, 0, 1u << 10, lyricBar, part);
    // The search starts from the old anchor and may find the note whose lyric was just committed.
    // Only then is a second pass made; an empty text commits nothing, so the first note found is
    // taken.
    if (!committed || existing != committed || bar != anchorBar || pass == 1) {
      a.PlaceTextAt(lyric);
      if (existing && textEntry_ && textEntry_->IsActive()) {
        // The caret enters from the side it came from: the start when moving forward, the end when
        // moving back.
        if (forward) textEntry_->setCursorPosition(0);
        else textEntry_->end(false);
      }
      return true;
    }
    // The next note carries the lyric just committed: search on from its edge.
    TLayoutRect rect;
    // existing can't be null here, since it equals the committed node.
    song->TextSymbolRect(rect, staff->StaffCentre[0], system->BarFormatOfBar(song->BarIndex(bar)), bar, *existing);
    from.X = forward ? rect.Right : rect.Left;
  }
  return false;
}

void TNotationPrintSurface::TextEntryKey(int32_t key, uint32_t shift) {
  TInterfaceAdaptor& a = Adaptor();
  if (!textEntry_) return;
  TTextEntry& editor = *textEntry_;
  const auto toPage = [this](int32_t pixels) {
    // The difference of two converted points cancels the page's offset and leaves a pure distance.
    return ToLogical(QPoint(pixels, 0)).X - ToLogical(QPoint(0, 0)).X;
  };
  switch (key) {
    case VK_RETURN:
    case VK_UP:
    case VK_DOWN: {
      // At least one unit, so that a tiny scale still moves the text.
      const int32_t step = std::max(1, toPage(editor.LineHeight()));
      TPoint p = a.SymbolAnchor.Point;
      a.CommitTextEntry();
      p.Y += key == VK_UP ? -step : step;
      a.SymbolAnchor.Point = p;
      a.PlaceTextAt(p);
      return;
    }
    case VK_PRIOR:
    case VK_NEXT:
      // The text is committed before the window handles the paging key.
      a.CommitTextEntry();
      window_.HandleKey(key, shift);
      return;
    case VK_LEFT:
    case VK_RIGHT: {
      const bool forward = key == VK_RIGHT;
      const bool chord = a.SymbolCategory == 11;
      // Lyrics always move from note to note, chord symbols only with Ctrl. With Shift a chord
      // symbol follows the step cursor instead, and the remaining cases move by one space width.
      if (a.SymbolCategory == 10 || (chord && (shift & kCtrlBit))) {
        if (!MoveTextEntry(forward)) ShowLangMessage(126);
        return;
      }
      if (chord && (shift & kShiftBit)) {
        a.CommitTextEntry();
        if (forward) StepCursorForward(false);
        else StepCursorBack(false);
        TGroupStaff* system = a.CurrentSystem();
        if (!system || !song_ || !song_->CurrentPos.Bar) return;
        const int32_t x = a.CurrentStepX();
        a.PlaceTextAt({x, a.SymbolAnchor.Point.Y});
        return;
      }
      // One space width on from the caret, as a press there would.
      TGroupStaff* system = a.CurrentSystem();
      if (!system) return;
      // Worked out before the commit, since closing the editor clears the text and with it the
      // caret's position.
      const QPoint caret(editor.x() + editor.CaretX() + (forward ? editor.SpaceWidth() : -editor.SpaceWidth()),
                         editor.y() + editor.InternalLeading());
      a.CommitTextEntry();
      // The commit may have laid out the page anew, so the earlier pointer can't be used for the
      // system's origin.
      system = a.CurrentSystem();
      if (!system) return;
      const TPoint page = ToLogical(caret);
      a.PlaceTextAt({page.X - system->Rect.Left, page.Y - system->Rect.Top});
      return;
    }
    // Tab ends here too: the line edit never sees it, and the editor stays open.
    default:
      return;
  }
}

}  // namespace quor
