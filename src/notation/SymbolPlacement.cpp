// The symbol tool of the editing controller: the palette's current symbol,
// presses that place symbols at the pressed bar and beat, the dialogs of
// endings, tempo marks and note = note marks, and lines, curves, hairpins
// and dynamic slurs drawn by dragging.
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/LangTable.h"
#include "base/Messages.h"
#include "files/Sequence_D.h"
#include "layout/Curves.h"
#include "layout/Sequence_C.h"
#include "notation/InterfaceAdaptor.h"
#include "notation/NotationDesk.h"
#include "notation/NotationSurface.h"
#include "notation/TempoDialogs.h"
#include "platform/Rounding.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/PassColl.h"
#include "song/SongFonts.h"
#include "song/UndoStack.h"
#include "widgets/MyEdits.h"

#include <QCheckBox>
#include <QLineEdit>

namespace quor {

namespace {

// Appends four bytes, lowest first, whatever the machine's own byte order: 258 becomes 2, 1, 0, 0.
// Going through uint32_t keeps the shifts well defined for negative values, so -1 becomes four
// bytes of 255.
void PutI32(std::vector<uint8_t>& b, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void SetData(TSymbolNode& node, const std::vector<uint8_t>& bytes) {
  node.Data = std::make_unique<TMemChunk>();
  node.Data->Init(bytes.size(), bytes.data());
}

// The end beat a line keeps: rounded when it lies before the bar, else 0.
int32_t NegativeBeat(double beat) { return beat < 0 ? RoundEven32(beat) : 0; }

std::string UndoText() { return LangText(165); }

// The Kind of a clef change. Which clef it is, and on which staff, is kept in the node's Data, not
// in SubKind.
constexpr uint8_t kSymClefChange = 40;

}  // namespace

// Pending text is committed first, while the old symbol is still current. If ChooseTextSymbol
// refuses, the old symbol and its cursor stay as they were.
void TInterfaceAdaptor::SetCurrentSymbol(int32_t category, int32_t code, int32_t glyph) {
  CommitTextEntry();
  // The text settings items open their dialogs; they never become the
  // current symbol.
  if (code == 248 || code == 253 || code == 255) {
    TextSettingsDialog(category, code);
    return;
  }
  if (!ChooseTextSymbol(code)) return;
  SymbolCategory = category;
  SymbolCode = code;
  SymbolGlyph = glyph;
  surface_.SetSymbolCursor(code, glyph);
}

void TInterfaceAdaptor::ClampTextStyles() {
  if (!Song || !Song->Fonts) return;
  // The highest style index left after the predefined fonts: 10 fonts with 4 predefined give 5.
  // With no fonts beyond those it is -1, and the outer max then makes both styles 0.
  const int32_t n = static_cast<int32_t>(Song->Fonts->FontTable.size()) - 1 - Song->Fonts->PredefinedCount;
  FreeTextStyle = std::max(std::min(FreeTextStyle, n), 0);
  SystemTextStyle = std::max(std::min(SystemTextStyle, n), 0);
}

// Expects the song's current position to be that of the press. It stores part, bar, beat and point
// in SymbolAnchor, which the dialogs, the insert methods and the line drag read afterwards, and
// then acts by category.
void TInterfaceAdaptor::PlaceSymbolAt(TPoint point) {
  // A text still in the editor goes in where it was typed: a press
  // elsewhere must not lose it.
  CommitTextEntry();
  TGroupStaff* system = CurrentSystem();
  TPartStaff* staff = CurrentStaff();
  // Without a bar, a staff or any bar formats the x position cannot be turned into a beat, so the
  // press does nothing.
  if (!Song || !Song->CurrentPos.Bar || !system || !staff || system->BarFormats->Count() == 0) return;
  SymbolAnchor.Part = staff->PartNumber;
  SymbolAnchor.Bar = Song->CurrentPos.Bar;
  SymbolAnchor.BarIndex = Song->CurrentPos.BarIndex;
  SymbolAnchor.Point = point;
  SymbolAnchor.Beat = BarXToBeat(system->BarFormatOfBar(SymbolAnchor.BarIndex), SymbolAnchor.Bar, point.X);
  const int32_t code = SymbolCode;
  // Signs of the whole system go on its top staff.
  auto topStaffOnly = [this] {
    if (StaffIndex == 0) return true;
    ShowLangMessage(166);
    return false;
  };
  // Plain signs become a node at once, with a Kind fixed by the category and the code as SubKind.
  // Hairpins, curves and lines start a drag here, and InsertDrag makes their node when the drag
  // finishes.
  switch (SymbolCategory) {
    case 1:
      if (code == 5 || code == 6 || code == 7 || code == 96 || code == 97 || code == 106) InsertClef(code);
      break;
    case 2:
      if (code == 91)
        StartLineDrag(kDragHairpin, staff->Rect.Top);
      else
        InsertPartSymbol(104, code);
      break;
    case 3:
      if (code == 147) TempoMarkDialog();
      if (code == 148) NoteEqualsNoteDialog();
      break;
    case 4:
      InsertPartSymbol(103, code);
      break;
    case 5:
      InsertPartSymbol(100, code);
      break;
    case 6:
      if (code == 138) {
        LineDrag.CurveFlag = 0;
        StartLineDrag(kDragCurve, staff->Rect.Top);
      } else if (code == 241) {
        StartLineDrag(kDragDynamicSlur, staff->Rect.Top);
      } else if (code >= 242 && code <= 244) {
        StartLineDrag(kDragLine, staff->Rect.Top);
      } else {
        InsertPartSymbol(101, code);
      }
      break;
    case 7:
      // These four codes and the ending, 92, skip the top staff test; the other codes of this
      // category are refused with a message unless StaffIndex is 0.
      if (code == 88 || code == 89 || code == 90 || code == 125)
        InsertBarSymbol(code);
      else if (code == 92)
        EndingDialog();
      else if (code == 254) {
        if (topStaffOnly()) OpenTextEntry(point);
      }
      else if (topStaffOnly())
        InsertPartSymbol(105, code);
      break;
    case 8:
      InsertPartSymbol(106, code);
      break;
    case 12:
      InsertPartSymbol(107, code);
      break;
    case 9:
    case 10:
    case 11:
      OpenTextEntry(point);
      break;
    default:
      break;
  }
}

// Shared by the categories whose signs belong to a part. The node is attached to the anchor's bar
// and part, at the anchor's beat.
void TInterfaceAdaptor::InsertPartSymbol(uint8_t kind, int32_t code) {
  TPartStaff* staff = CurrentStaff();
  barheadtyp* bar = SymbolAnchor.Bar;
  if (!Song || !staff || !bar) return;
  // Bar repeat signs sit above the staff, in the middle or at the end.
  if (code == 99 || code == 95) {
    SymbolAnchor.Point.Y = staff->StaffCentre[0] - 6;
    // In a bar with Numerator 4, code 99 lands on beat 3, the middle, and code 95 at 4.9999999,
    // just short of the next bar.
    SymbolAnchor.Beat = code == 99 ? bar->Numerator / 2 + 1 : bar->Numerator + 0.9999999;
  }
  // The undo step is pushed before the song changes, so that it can hold the bar's former state.
  UndoStack().PushUndo(UndoText(), Song, 0, SymbolAnchor.BarIndex, SymbolAnchor.BarIndex);
  {
    // The guard covers the edit alone; the block closes it before the layout is redone.
    const Museq_A::TEditGuard edit(*Song);
    auto node = NewSymbolNode(SymbolKindHasPartOffsets(kind));
    // Heights are kept relative to the centre of the part's first staff, so the sign follows the
    // staff when the layout moves it.
    node->Y = SymbolAnchor.Point.Y - staff->StaffCentre[0];
    node->BeatPos = SymbolAnchor.Beat;
    node->Kind = kind;
    node->SubKind = static_cast<uint8_t>(code);
    node->PassageId = Song->EnsurePassageAt(bar, SymbolAnchor.Part, kind, SymbolAnchor.Beat);
    Song->InsertSymbolNode(bar, SymbolAnchor.Part, std::move(node));
  }
  RelayoutFrom(SymbolAnchor.BarIndex, false);
}

void TInterfaceAdaptor::InsertClef(int32_t code) {
  TPartStaff* staff = CurrentStaff();
  barheadtyp* bar = SymbolAnchor.Bar;
  if (!Song || !staff || !bar) return;
  const int32_t y = SymbolAnchor.Point.Y;
  // On a two-staff part the clef goes to the staff whose centre is nearer. With centres 40 and
  // 100, a press at y 75 is 35 and 25 away and picks staff 2; a tie picks staff 1.
  const int32_t staffNo =
      staff->StaffCount() == 2 && std::abs(y - staff->StaffCentre[1]) < std::abs(y - staff->StaffCentre[0]) ? 2 : 1;
  int32_t type = 0;
  switch (code) {
    case 5: type = 1; break;
    case 7: type = 4; break;
    case 96: type = 8; break;
    case 97: type = 16; break;
    case 106: type = 32; break;
    // Code 6 serves two types, told apart by the height of the press, as y grows downwards. With
    // the centre at 40, y 36 is 4 above and gives type 3, while y 37 gives type 2.
    case 6: type = staff->StaffCentre[static_cast<size_t>(staffNo - 1)] - y > 3 ? 3 : 2; break;
    // An unknown code leaves before PushUndo, so no empty undo step appears.
    default: return;
  }
  UndoStack().PushUndo(UndoText(), Song, 0, SymbolAnchor.BarIndex, SymbolAnchor.BarIndex);
  {
    const Museq_A::TEditGuard edit(*Song);
    auto node = NewSymbolNode(SymbolKindHasPartOffsets(kSymClefChange));
    // Measured from the first staff's centre even for a clef on staff 2; staffNo in the data tells
    // which staff is meant.
    node->Y = y - staff->StaffCentre[0];
    node->BeatPos = SymbolAnchor.Beat;
    node->Kind = kSymClefChange;
    node->SubKind = 0;
    std::vector<uint8_t> data;
    // The data is eight bytes, the type and then the staff number, and readers depend on this
    // order.
    PutI32(data, type);
    PutI32(data, staffNo);
    SetData(*node, data);
    node->PassageId = Song->EnsurePassageAt(bar, SymbolAnchor.Part, kSymClefChange, SymbolAnchor.Beat);
    Song->InsertSymbolNode(bar, SymbolAnchor.Part, std::move(node));
    // Runs after the insertion, since the new node has to be in the song to count.
    Song->UpdateClefs(SymbolAnchor.Part);
  }
  RelayoutFrom(SymbolAnchor.BarIndex, false);
}

// Unlike InsertPartSymbol, this keeps no pressed height, with Y fixed at 0, and asks for no
// passage.
void TInterfaceAdaptor::InsertBarSymbol(int32_t code) {
  barheadtyp* bar = SymbolAnchor.Bar;
  if (!Song || !bar) return;
  UndoStack().PushUndo(UndoText(), Song, 0, SymbolAnchor.BarIndex, SymbolAnchor.BarIndex);
  {
    const Museq_A::TEditGuard edit(*Song);
    auto node = NewSymbolNode(SymbolKindHasPartOffsets(102));
    node->Y = 0;
    node->BeatPos = SymbolAnchor.Beat;
    node->Kind = 102;
    node->SubKind = static_cast<uint8_t>(code);
    Song->InsertSymbolNode(bar, SymbolAnchor.Part, std::move(node));
  }
  RelayoutFrom(SymbolAnchor.BarIndex, false);
}

// ---- Endings, tempo marks, note = note ----

void TInterfaceAdaptor::EndingDialog() {
  TEndingsDia dialog(&window_);
  dialog.LengthEnding->setValue(1);
  dialog.SetStyle(0);
  if (RunModalDialog(dialog) == QDialog::Accepted)
    InsertEnding(dialog.TextInfo->text().toStdString(), dialog.LengthEnding->value(), dialog.Style());
  // InsertEnding leaves the layout to its caller. This also runs when the dialog is cancelled.
  RelayoutFrom(SymbolAnchor.BarIndex, false);
}

void TInterfaceAdaptor::InsertEnding(const std::string& text, int32_t length, int32_t style) {
  TGroupStaff* system = CurrentSystem();
  barheadtyp* bar = SymbolAnchor.Bar;
  if (!Song || !bar || !system || system->Count() == 0) return;
  const TPartStaff& top = *system->PartStaff(0);
  // The top line of the system's first staff, relative to that staff's centre, whatever height was
  // pressed.
  const int32_t y = top.StaffTopY(1) - top.StaffCentre[0];
  const int32_t first = SymbolAnchor.BarIndex;
  const int32_t lastIndex = Song->BarIndex(Song->Tail);
  // The length is cut at the song's last bar: from bar index 10 with the last at 12, a length of 5
  // becomes 3. The inner max keeps the bounds in order.
  const int32_t bars = std::clamp(length, 1, std::max(lastIndex - first + 1, 1));
  // Other styles touch the first bar alone, so the undo range need not reach further.
  const int32_t last = style == 1 ? first + bars - 1 : first;
  UndoStack().PushUndo(UndoText(), Song, 0, first, last);
  const Museq_A::TEditGuard edit(*Song);
  auto node = NewSymbolNode(SymbolKindHasPartOffsets(25));
  node->Y = y;
  node->BeatPos = -16.0;
  node->Kind = 25;
  node->Data = std::make_unique<TMemChunk>();
  SetSymbolText(*node->Data, text);
  Song->InsertSymbolNode(bar, SymbolAnchor.Part, std::move(node));
  if (style != 1) return;
  barheadtyp* b = bar;
  for (int32_t i = first; i <= last && b; ++i, b = b->Next) {
    // The first bar already has its node of kind 25. Four bars from index 5 get 25 in bar 5, 26 in
    // bars 6 and 7, and 27 in bar 8; an ending of one bar gets both 25 and 27.
    if (i == first && i != last) continue;
    auto n = NewSymbolNode(false);
    n->Y = y;
    n->BeatPos = -16.0;
    n->Kind = i == last ? 27 : 26;
    Song->InsertSymbolNode(b, SymbolAnchor.Part, std::move(n));
  }
}

void TInterfaceAdaptor::TempoMarkDialog() {
  barheadtyp* bar = SymbolAnchor.Bar;
  if (!Song || !bar) return;
  TTempoMarkingsDia dialog(&window_);
  dialog.SetQuarterTempo(Song->TempoAt(bar, 0));
  // Keeps the beat note at 1 or more if the bar has no usable denominator.
  dialog.SelectBeatNote(std::max<int32_t>(bar->Denominator, 1));
  if (RunModalDialog(dialog) == QDialog::Accepted) {
    dialog.hide();
    InsertTempoMark(dialog.DrawGrid->Units(), dialog.DrawGrid->Dotted(), dialog.ResultTempo());
  }
  RelayoutFrom(SymbolAnchor.BarIndex, false);
}

void TInterfaceAdaptor::InsertTempoMark(int32_t value, bool dotted, double tempo) {
  TGroupStaff* system = CurrentSystem();
  barheadtyp* bar = SymbolAnchor.Bar;
  if (!Song || !bar || !system || system->Count() == 0) return;
  // Pushed before SetTempoAtBar, so one undo step takes back both the tempo and the mark.
  UndoStack().PushUndo(UndoText(), Song, 1, SymbolAnchor.BarIndex, SymbolAnchor.BarIndex);
  // An unchanged tempo adds no event. The call comes before the guard below because SetTempoAtBar
  // opens its own and sends its notice after closing it.
  if (tempo != Song->TempoAt(bar, 0)) SetTempoAtBar(bar, tempo);
  const Museq_A::TEditGuard edit(*Song);
  auto node = NewSymbolNode(SymbolKindHasPartOffsets(108));
  node->Y = SymbolAnchor.Point.Y - system->PartStaff(0)->StaffCentre[0];
  node->BeatPos = 0.0;
  node->Kind = 108;
  // The dot is bit 0x20 beside the note value: 4 gives 4 plain and 36 dotted. The value must stay
  // below 32 to leave that bit free.
  node->SubKind = static_cast<uint8_t>(value | (dotted ? 0x20 : 0));
  Song->InsertSymbolNode(bar, SymbolAnchor.Part, std::move(node));
}

void TInterfaceAdaptor::NoteEqualsNoteDialog() {
  if (!Song || !SymbolAnchor.Bar) return;
  TTempoNoteEqualsNoteDia dialog(&window_);
  if (RunModalDialog(dialog) == QDialog::Accepted) {
    dialog.hide();
    InsertNoteEqualsNote(dialog.DrawGrid1->Units(), dialog.DrawGrid1->Dotted(), dialog.DrawGrid2->Units(),
                         dialog.DrawGrid2->Dotted(), dialog.InsertTempochangeCheck->isChecked());
  }
  RelayoutFrom(SymbolAnchor.BarIndex, false);
}

void TInterfaceAdaptor::InsertNoteEqualsNote(int32_t leftValue, bool leftDotted, int32_t rightValue,
                                             bool rightDotted, bool insertTempo) {
  TGroupStaff* system = CurrentSystem();
  barheadtyp* bar = SymbolAnchor.Bar;
  // Zero or negative note values are turned away here, as rightValue is a divisor below.
  if (!Song || !bar || !system || system->Count() == 0 || leftValue <= 0 || rightValue <= 0) return;
  UndoStack().PushUndo(UndoText(), Song, 0, SymbolAnchor.BarIndex, SymbolAnchor.BarIndex);
  // The first bar has no earlier tempo to convert from, so there the mark goes in without a tempo
  // change.
  if (insertTempo && bar->Prev) {
    // The left note at the old tempo lasts as long as the right note at
    // the new one; a dot makes a note half as long again.
    const double fL = leftDotted ? 1.5 : 1.0, fR = rightDotted ? 1.5 : 1.0;
    // The values are note denominators. At tempo 120, a plain 4 equal to a dotted 4 gives 120 * 4
    // * 1.5 / (4 * 1) = 180, and 8 equal to 4 gives 240.
    SetTempoAtBar(bar, Song->TempoAt(bar, 0) * leftValue * fR / (rightValue * fL));
  }
  const Museq_A::TEditGuard edit(*Song);
  auto node = NewSymbolNode(SymbolKindHasPartOffsets(109));
  node->Y = SymbolAnchor.Point.Y - system->PartStaff(0)->StaffCentre[0];
  node->BeatPos = 0.0;
  node->Kind = 109;
  node->SubKind = static_cast<uint8_t>(leftValue | (leftDotted ? 0x20 : 0));
  std::vector<uint8_t> data;
  // The left note is in SubKind; the right one takes five bytes of data, its value and then a dot
  // flag.
  PutI32(data, rightValue);
  data.push_back(rightDotted ? 1 : 0);
  SetData(*node, data);
  Song->InsertSymbolNode(bar, SymbolAnchor.Part, std::move(node));
}

// Sets the tempo from the start of a bar in one of three ways: it changes a tempo event already at
// the bar's tick 0, inserts a new one there, or, in the first bar, changes the song's initial
// tempo.
void TInterfaceAdaptor::SetTempoAtBar(barheadtyp* bar, double tempo) {
  if (!Song || !bar) return;
  CheckTempo(tempo);
  {
    const Museq_A::TEditGuard edit(*Song);
    TBarPos pos;
    pos.Bar = bar;
    pos.BarIndex = Song->BarIndex(bar);
    pos.Tick = 1;
    barheadtyp* found = nullptr;
    TBarEventRec* event = nullptr;
    // The event in force may come from an earlier bar or a later tick. Changing it then would
    // alter the tempo elsewhere, so bar and tick are both checked.
    if (Song->BarEventInForce(pos, 0, kEvTempo, 0, found, event) && found == bar && event->Tick == 0) {
      SetTempoEventValue(*event, tempo);
    } else if (bar->Prev) {
      TBarEventRec* cursor = nullptr;
      InsertBarEvent(bar, cursor, NewTempoEvent(tempo, 0, 0));
    } else {
      Song->InitialTempo->SetTempo(tempo);
    }
    // Times depend on the tempo, so they are recalculated before the guard ends and listeners are
    // told.
    Song->RecalcTiming();
  }
  TBigSet all(1);
  Song->NotifyChanged(all, 10, 512);
}

// ---- Line drags ----

void TInterfaceAdaptor::StartLineDrag(uint8_t state, int32_t staffY) {
  TGroupStaff* system = CurrentSystem();
  TPartStaff* staff = CurrentStaff();
  if (!system || !staff) return;
  // The system's first bar identifies the system where the drag began; MoveLineDrag compares
  // against it when the mouse reaches another one.
  LineDrag.StartSystemBar = system->FirstBar;
  LineDrag.FeedbackSystemBar = system->FirstBar;
  LineDrag.StartX = SymbolAnchor.Point.X;
  LineDrag.StaffY = staffY;
  LineDrag.StartCentre = staff->StaffCentre[0];
  LineDrag.End = SymbolAnchor.Point;
  // Qt keeps the mouse with the pressed surface until the release.
  DragState = state;
  // LineDrag and DragState must be set by now, as LineFeedbackBounds reads both. The handle is
  // kept for moving and removing the shape.
  lineShape_ = surface_.Overlay().AddPainted(LineFeedbackBounds(), [this](QPainter& p, const QRect&) {
    DrawLineFeedback(p);
  });
}

QRect TInterfaceAdaptor::LineClip() const {
  TGroupStaff* system = CurrentSystem();
  if (!system || system->BarFormats->Count() == 0) return {};
  // From the start of the system's first bar to the end of its last, so that a start point lying
  // in another system is cut off at the edge.
  const int32_t left = system->Rect.Left + system->BarFormats->BarFormat(0).XStart;
  const int32_t right = system->Rect.Left + system->BarFormats->BarFormat(system->BarFormats->Count() - 1).XEnd;
  const QPoint l = surface_.ToDevice({left, 0}), r = surface_.ToDevice({right, 0});
  return QRect(QPoint(l.x(), 0), QPoint(r.x(), surface_.height()));
}

// The start's y seen from the current part staff.
static int32_t StartYSeen(const TInterfaceAdaptor& a) {
  const TPartStaff* staff = a.CurrentStaff();
  // Shifts the start by the distance between the present staff's top and the one stored at the
  // press: y 50 with tops 100 and 160 gives 110. On the same staff it stays unchanged.
  return a.SymbolAnchor.Point.Y + (staff ? staff->Rect.Top : a.LineDrag.StaffY) - a.LineDrag.StaffY;
}

void TInterfaceAdaptor::DrawLineFeedback(QPainter& painter) const {
  TGroupStaff* system = CurrentSystem();
  if (!system) return;
  // Drag points are relative to the system, so its corner is added before converting to surface
  // pixels.
  auto dev = [&](int32_t x, int32_t y) { return QPointF(surface_.ToDevice({system->Rect.Left + x, system->Rect.Top + y})); };
  const int32_t sy = StartYSeen(*this);
  const QPointF start = dev(LineDrag.StartX, sy), end = dev(LineDrag.End.X, LineDrag.End.Y);
  painter.setClipRect(LineClip(), Qt::IntersectClip);
  painter.setPen(QPen(Qt::white, 1));
  painter.setBrush(Qt::NoBrush);
  switch (DragState) {
    case kDragCurve: {
      TLayoutPoint c1, c2;
      SlurControlPoints({LineDrag.End.X, LineDrag.End.Y}, {LineDrag.StartX, sy}, c1, c2);
      QPainterPath path(end);
      path.cubicTo(dev(c1.X, c1.Y), dev(c2.X, c2.Y), start);
      painter.drawPath(path);
      break;
    }
    case kDragHairpin:
      painter.drawLine(end, start);
      // The second leg mirrors the first about the start's height: with the start at 50 and the
      // end at 44, it ends at 56.
      painter.drawLine(start, dev(LineDrag.End.X, 2 * sy - LineDrag.End.Y));
      break;
    default:
      painter.drawLine(start, end);
  }
}

QRect TInterfaceAdaptor::LineFeedbackBounds() const {
  TGroupStaff* system = CurrentSystem();
  if (!system) return {};
  const int32_t sy = StartYSeen(*this);
  // The mirrored point is included for each kind, although just the hairpin draws to it; a larger
  // area does no harm.
  std::vector<TPoint> pts{{LineDrag.StartX, sy}, LineDrag.End, {LineDrag.End.X, 2 * sy - LineDrag.End.Y}};
  if (DragState == kDragCurve) {
    TLayoutPoint c1, c2;
    SlurControlPoints({LineDrag.End.X, LineDrag.End.Y}, {LineDrag.StartX, sy}, c1, c2);
    // A cubic curve stays within the hull of its ends and control points, so adding these two is
    // enough to enclose it.
    pts.push_back({c1.X, c1.Y});
    pts.push_back({c2.X, c2.Y});
  }
  QRect r;
  for (const TPoint& p : pts) {
    const QPoint d = surface_.ToDevice({system->Rect.Left + p.X, system->Rect.Top + p.Y});
    // United ignores a null rectangle, so r can start empty, and each point is given a one-pixel
    // size to count.
    r = r.united(QRect(d, QSize(1, 1)));
  }
  return r.adjusted(-2, -2, 2, 2).intersected(LineClip());
}

void TInterfaceAdaptor::MoveLineDrag(TPoint p) {
  TGroupStaff* system = CurrentSystem();
  if (!system || system->BarFormats->Count() == 0) return;
  const int32_t current = system->FirstBar;
  if (current == LineDrag.StartSystemBar) {
    LineDrag.StartX = SymbolAnchor.Point.X;
  } else if (current > LineDrag.StartSystemBar) {
    // In a later system the start lies left of the visible part: a press at x 500 in a system
    // ending at 700 gives -200.
    LineDrag.StartX = SymbolAnchor.Point.X - system->BarFormats->BarFormat(system->BarFormats->Count() - 1).XEnd;
  } else {
    // In an earlier system it lies beyond the right end: with bars from 40 to 700, a press at 500
    // gives 700 + 500 - 40 = 1160.
    LineDrag.StartX = system->BarFormats->BarFormat(system->BarFormats->Count() - 1).XEnd + SymbolAnchor.Point.X -
                      system->BarFormats->BarFormat(0).XStart;
  }
  LineDrag.End = p;
  LineDrag.FeedbackSystemBar = current;
  surface_.Overlay().MovePainted(lineShape_, LineFeedbackBounds());
}

void TInterfaceAdaptor::FinishLineDrag() {
  // The feedback goes before the node is inserted. DragState must still hold the kind of drag
  // here, as it picks the insertion.
  if (lineShape_) surface_.Overlay().Remove(lineShape_);
  lineShape_ = 0;
  switch (DragState) {
    case kDragLine: InsertDraggedLine(); break;
    case kDragCurve: InsertDraggedCurve(); break;
    case kDragDynamicSlur: InsertDynamicSlur(); break;
    case kDragHairpin: InsertDraggedHairpin(); break;
    default: break;
  }
}

void TInterfaceAdaptor::InsertDraggedLine() { InsertDrag(kDragLine); }
void TInterfaceAdaptor::InsertDraggedCurve() { InsertDrag(kDragCurve); }
void TInterfaceAdaptor::InsertDynamicSlur() { InsertDrag(kDragDynamicSlur); }
void TInterfaceAdaptor::InsertDraggedHairpin() { InsertDrag(kDragHairpin); }

// Turns a finished drag into one node. The start comes from SymbolAnchor and the end from the
// song's current position and LineDrag.End; both are put in time order before Data is packed in
// the layout of each kind.
void TInterfaceAdaptor::InsertDrag(uint8_t state) {
  TGroupStaff* system = CurrentSystem();
  TPartStaff* staff = CurrentStaff();
  barheadtyp* startBar = SymbolAnchor.Bar;
  barheadtyp* endBar = Song ? Song->CurrentPos.Bar : nullptr;
  if (!Song || !system || !staff || !startBar || !endBar) return;
  int32_t startIndex = SymbolAnchor.BarIndex, endIndex = Song->CurrentPos.BarIndex;
  double startBeat = SymbolAnchor.Beat;
  double endBeat = BarXToBeat(system->BarFormatOfBar(endIndex), endBar, LineDrag.End.X);
  int32_t startTick = BeatToTick(startBar, startBeat), endTick = BeatToTick(endBar, endBeat);
  // The ends' heights above their staff-1 centres, and x in this system.
  int32_t startY = SymbolAnchor.Point.Y - LineDrag.StartCentre, endY = LineDrag.End.Y - staff->StaffCentre[0];
  int32_t startX = LineDrag.StartX, endX = LineDrag.End.X;
  const bool withY = state == kDragLine || state == kDragCurve;
  // A drag that covers no time is dropped, except that a line or curve may be upright, with equal
  // ticks but different heights.
  if (startIndex == endIndex && startTick == endTick && (!withY || startY == endY)) return;
  // The start in this system's coordinates (for the dynamic slur's staff).
  int32_t startSystemY = StartYSeen(*this);
  const int32_t pressY = startY;
  // Within one bar the beats decide, so a drag from beat 3 back to beat 1 counts as exchanged.
  const bool exchanged = endIndex < startIndex || (endIndex == startIndex && endBeat < startBeat);
  if (exchanged) {
    std::swap(startBar, endBar);
    std::swap(startIndex, endIndex);
    std::swap(startBeat, endBeat);
    std::swap(startTick, endTick);
    std::swap(startX, endX);
    // Hairpins and dynamic slurs keep their heights: the hairpin uses the difference alone, and
    // the slur looks at startSystemY.
    if (withY) std::swap(startY, endY);
    startSystemY = LineDrag.End.Y;
  }
  // Length in song ticks across bars: from tick 480 of a bar at 1920 to tick 960 of a bar at 3840
  // is 4800 - 2400 = 2400.
  const int32_t length =
      static_cast<int32_t>((endBar->StartTick + endTick) - (startBar->StartTick + startTick));
  auto node = NewSymbolNode(false);
  node->Y = state == kDragHairpin ? pressY : startY;
  node->BeatPos = startBeat;
  node->SubKind = 0;
  std::vector<uint8_t> data;
  switch (state) {
    case kDragLine:
      node->Kind = 43;
      // Codes 242 to 244 become 0 to 2, as in the palette cell; code 138 of the curve below
      // becomes 152.
      node->SubKind = static_cast<uint8_t>((SymbolCode + 14) % 256);
      data.push_back(0);
      PutI32(data, endY);
      PutI32(data, length);
      PutI32(data, NegativeBeat(endBeat));
      break;
    case kDragCurve: {
      node->Kind = 41;
      node->SubKind = static_cast<uint8_t>((SymbolCode + 14) % 256);
      TLayoutPoint c1, c2;
      SlurControlPoints({startX, startY}, {endX, endY}, c1, c2);
      PutI32(data, length);
      PutI32(data, NegativeBeat(endBeat));
      // Control heights are stored relative to the start. Their x positions are not kept.
      PutI32(data, c1.Y - startY);
      PutI32(data, c2.Y - startY);
      PutI32(data, endY - startY);
      break;
    }
    case kDragDynamicSlur: {
      node->Kind = 44;
      int32_t staffNo = 1;
      // Staff 2 is taken unless the start is more than 3 above its top line: with that line at
      // 100, y 96 gives staff 1 and y 97 staff 2.
      if (staff->StaffCount() == 2 && !(startSystemY < staff->StaffTopY(2) - 3)) staffNo = 2;
      PutI32(data, length);
      PutI32(data, staffNo);
      // 1 when the start lies below the centre of the chosen staff, else 0.
      data.push_back(staff->StaffCentre[static_cast<size_t>(staffNo - 1)] < startSystemY ? 1 : 0);
      break;
    }
    case kDragHairpin:
      node->Kind = 42;
      PutI32(data, length);
      PutI32(data, NegativeBeat(endBeat));
      // The distance of one leg from the axis, so 6 means an opening of 12 at the wide end. The
      // byte after it is 1 when the drag ran backwards in time.
      PutI32(data, std::abs(endY - startY));
      data.push_back(exchanged ? 1 : 0);
      break;
    default:
      return;
  }
  SetData(*node, data);
  // The node lives in the start bar, so the undo range is that bar alone, even when the line
  // reaches further.
  UndoStack().PushUndo(UndoText(), Song, 0, startIndex, startIndex);
  {
    const Museq_A::TEditGuard edit(*Song);
    if (Song->Passages)
      node->PassageId =
          Song->Passages->PlacePassage(*Song, SymbolAnchor.Part, startIndex, startTick, endIndex, endTick, nullptr);
    Song->InsertSymbolNode(startBar, SymbolAnchor.Part, std::move(node));
  }
  RelayoutFrom(startIndex, false);
}

}  // namespace quor
