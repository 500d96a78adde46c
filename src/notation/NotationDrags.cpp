// Dragging the selection across the page (select tool) and rests within
// their bar (rest tool): the drag starts after more than one unit, follows
// the pointer with inverted images of the dragged objects in the surface's
// overlay (the page itself is not painted again), and at the release moves
// or, with Ctrl, copies the marked region into the song.
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <exception>

#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "layout/OutputWriter.h"
#include "layout/Sequence_C.h"
#include "layout/SuperObject.h"
#include "layout/VoicePasses.h"
#include "notation/InterfaceAdaptor.h"
#include "notation/NotationDesk.h"
#include "notation/NotationModule.h"
#include "notation/NotationSurface.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Gdi.h"
#include "platform/Prompts.h"
#include "platform/Rounding.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/GeneralMusObjArr.h"
#include "song/NoteFlags.h"
#include "song/NoteNames.h"
#include "song/PassageLimits.h"
#include "song/UndoStack.h"
#include "widgets/VirtualKeys.h"

namespace quor {

namespace {

// Kinds 4, 5, 6, 7, 8 and 10: notes, clips, bar events, part and bar
// symbols, tempo events.
constexpr uint32_t kDragMarkKinds = 1520;
constexpr uint8_t kRestExplicitOffset = 0x40;
constexpr int32_t kDragImageUnits = 12;

bool IsNoteKind(uint8_t kind) { return kind == kHitNote || kind == kHitClip; }

// The accidental of a dragged note: the last of Z, X, C, V, B held
// (1 double flat .. 5 double sharp), else 0.
int32_t LastAccidentalKey() {
  static constexpr uint16_t kKeys[5] = {'Z', 'X', 'C', 'V', 'B'};
  int32_t mode = 0;
  for (int32_t i = 0; i < 5; ++i)
    if (AsyncKeyDown(kKeys[i])) mode = i + 1;
  return mode;
}

// The tick of step k of the grid in the bar.
int64_t StepTick(const barheadtyp* bar, int32_t step, int32_t steps) {
  if (!bar) return 0;
  return static_cast<int64_t>(BarLengthTicks(bar)) * step / std::max(steps, 1);
}

}  // namespace

void TInterfaceAdaptor::MoveObjectDrag(int32_t x, int32_t y) {
  if (!Song) return;
  if (!DragStarted) {
    if (std::abs(x - Anchor.X) <= 1 && std::abs(y - Anchor.Y) <= 1) return;
    DragStarted = true;
    if (DragState == kDragRest) DebugTrace("Rest Dragging starts");
    CollectDragObjects();
    if (DragState == kDragObject) MarkDragRegion();
  }
  if (DragState == kDragObject) {
    int32_t staff = 0;
    TBarPos pos;
    if (HitStaff(x, y, staff, pos)) {
      const int32_t system = Song->SystemIndexOfBar(pos.BarIndex);
      const int32_t count = system >= 0 ? Song->PageDescr.System(system)->Count() : 0;
      // The marked rows below the hit row must find staves below the new one.
      if (Song->PageDescr.ViewMode == kPartView || count - staff >= (DragMarks ? DragMarks->Rows.Count() : 0) - HitRow)
        SetCurrentStaff(staff, pos);
    }
    if (IsNoteKind(Hit.Kind)) SnapDragPoint(x, y);
  }
  DragPoint = {x, y};
  DrawDragObjects();
}

void TInterfaceAdaptor::CollectDragObjects() {
  DragObjects.clear();
  if (!Song || Song->PageDescr.Count() == 0) return;
  const bool notes = IsNoteKind(Hit.Kind);
  const TNotationPageDescr& page = Song->PageDescr;
  const int32_t first = page.FirstBar(), last = page.LastBar();
  const TGeneralMusObjArr& selection = *Song->Selection;
  for (int32_t i = 0; i < selection.Count(); ++i) {
    const TMusObjRef& item = selection.Item(i);
    const bool taken = item.Kind == kHitPartSymbol || item.Kind == kHitBarSymbol || item.Kind == kHitRest ||
                       (notes && IsNoteKind(item.Kind));
    if (!taken || !item.Object || !item.Bar) continue;
    const int32_t bar = Song->BarIndex(item.Bar);
    if (bar < first || bar > last) continue;
    TGroupStaff* system = nullptr;
    TPartStaff* staff = nullptr;
    TDragObjectRec rec;
    rec.Index = i;
    rec.Kind = item.Kind;
    rec.Object = item.Object;
    if (IsNoteKind(item.Kind)) {
      TGraphNote* graphic = nullptr;
      if (!page.FindNoteGraphic(static_cast<TNoteRec*>(item.Object), system, staff, graphic)) continue;
      rec.Point = {system->Rect.Left + graphic->X, system->Rect.Top + graphic->Y};
      rec.HeadGroup = NoteHeadGroup(*static_cast<TNoteRec*>(item.Object));
    } else if (item.Kind == kHitRest) {
      TSuperObject* voice = nullptr;
      auto* rest = static_cast<TRestGraphic*>(item.Object);
      if (!page.FindVoiceGraphic(rest, system, voice, staff)) continue;
      rec.Point = {system->Rect.Left + rest->X, system->Rect.Top + rest->Y};
    } else {
      TSymbolGraphic* graphic = nullptr;
      if (!page.FindSymbolGraphic(static_cast<TSymbolNode*>(item.Object), system, graphic, staff)) continue;
      rec.Point = {system->Rect.Left + graphic->X, system->Rect.Top + graphic->Y};
    }
    DragObjects.push_back(rec);
  }
}

void TInterfaceAdaptor::MarkDragRegion() {
  if (!Song) return;
  DragMarks = std::make_unique<TMarkStruc>();
  MarkedKinds = 0;
  Song->MarkRegion(
      nullptr, kDragMarkKinds, *DragMarks, [this](int32_t part) { return StaffIndexOfPart(part); },
      [this](int32_t row) { return PartOfStaffIndex(row); }, MarkedKinds);
  HitRow = 0;
  for (int32_t r = 0; r < DragMarks->Rows.Count(); ++r)
    if (DragMarks->Rows.GetItem(r).Part == Hit.Part) {
      HitRow = r;
      break;
    }
  Song->MarkedNotesExtent(*DragMarks, MarkedExtent, 0);
}

void TInterfaceAdaptor::SnapDragPoint(int32_t& x, int32_t& y) const {
  (void)x;
  TGroupStaff* system = CurrentSystem();
  TPartStaff* staff = CurrentStaff();
  if (!system || !staff) return;
  const int32_t centre = staff->Rect.Top + staff->StaffCentre[static_cast<size_t>(std::clamp(StaffNumber, 1, 2) - 1)];
  y = centre + RoundEven32((y - system->Rect.Top - centre) / 3.0) * 3 + system->Rect.Top;
}

void TInterfaceAdaptor::EraseDragObjects() {
  if (dragShape_) surface_.Overlay().Remove(dragShape_);
  dragShape_ = 0;
}

void TInterfaceAdaptor::DrawDragObjects() {
  if (DragObjects.empty()) {
    EraseDragObjects();
    return;
  }
  const QPoint o0 = surface_.ToDevice({0, 0});
  const QPoint o1 = surface_.ToDevice({kDragImageUnits, kDragImageUnits});
  const int32_t size = std::max(o1.x() - o0.x(), 2);
  const double scale = static_cast<double>(size) / kDragImageUnits;
  if (size != imageScale_) {
    headImages_.clear();
    imageScale_ = size;
  }
  // The images: white, with a ring (symbols, rests: key -1) or the note's
  // head (its head group) in black, so that drawn in difference they invert
  // all but the ring or head.
  auto imageFor = [&](const TDragObjectRec& rec) -> const QImage& {
    const int32_t key = IsNoteKind(rec.Kind) ? rec.HeadGroup : -1;
    auto it = headImages_.find(key);
    if (it != headImages_.end()) return it->second;
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    if (key < 0) {
      const int32_t r = std::max(RoundEven32(2 * scale), 1);
      p.setPen(Qt::black);
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPoint(size / 2, size / 2), r, r);
    } else if (TPageWriter* writer = ScreenPageWriter) {
      TGdiDc dc(&p);
      dc.SetBkMode(TRANSPARENT);
      dc.SetWindowOrg(-size / 2, -size / 2);
      TGdiDc* savedDc = writer->DC;
      TPageWriter* savedWriter = CurrentPageWriter;
      writer->DC = &dc;
      CurrentPageWriter = writer;
      writer->ResetTextMode();
      DrawNoteHeadGlyph(key, 4, 0, 0);
      CurrentPageWriter = savedWriter;
      writer->DC = savedDc;
    }
    p.end();
    return headImages_.emplace(key, std::move(image)).first->second;
  };
  const TPoint offset{DragPoint.X - Anchor.X, DragPoint.Y - Anchor.Y};
  struct TImageAt {
    QPoint TopLeft;
    const QImage* Image;
  };
  std::vector<TImageAt> images;
  images.reserve(DragObjects.size());
  QRect bounds;
  for (const TDragObjectRec& rec : DragObjects) {
    const QPoint c = surface_.ToDevice({rec.Point.X + offset.X, rec.Point.Y + offset.Y});
    const QRect r(c.x() - size / 2, c.y() - size / 2, size, size);
    images.push_back({r.topLeft(), &imageFor(rec)});
    bounds = bounds.united(r);
  }
  auto paint = [images = std::move(images)](QPainter& painter, const QRect&) {
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    for (const TImageAt& i : images) painter.drawImage(i.TopLeft, *i.Image);
  };
  // The images change with the point: the shape is made anew, and only its
  // old and new bands are painted again.
  EraseDragObjects();
  dragShape_ = surface_.Overlay().AddPainted(bounds, std::move(paint));
}

void TInterfaceAdaptor::CancelObjectDrag() {
  EraseDragObjects();
  DragObjects.clear();
  DragStarted = false;
  if (Song && DragMarks && DragMarks->Rows.Count() > 0) {
    // The marks of a drag that was never applied go.
    TBigSet parts(64);
    for (int32_t p = -1; DragMarks->MarkedParts.Next(p) >= 0;) parts.Include(p);
    Song->UnmarkRange(parts, DragMarks->FirstBar, DragMarks->LastBar, kDragMarkKinds);
  }
  DragMarks.reset();
}

void TInterfaceAdaptor::ReportDragError(const std::string& text) {
  EraseDragObjects();
  DragObjects.clear();
  DragStarted = false;
  DragState = kDragIdle;
  Prompts().Message(text, "");
  if (Song) {
    Song->InvalidateLayout(0);
    RelayoutPage();
  }
}

void TInterfaceAdaptor::ApplyDrag(const TChanDirectArr* redirection, bool copy, TPoint point) {
  if (!Song || !Song->CurrentPos.Bar || !DragStartPos.Bar || !DragMarks) return;
  TMarkStruc& marks = *DragMarks;
  TGroupStaff* system = CurrentSystem();
  TPartStaff* staff = CurrentStaff();
  if (!system || !staff) return;
  const bool noteDrag = IsNoteKind(Hit.Kind);
  // Notes move by whole ruler steps, other objects by the tick under the
  // pointer.
  int64_t shift;
  if (noteDrag)
    shift = (Song->CurrentPos.Bar->StartTick + StepTick(Song->CurrentPos.Bar, Song->GridStep, Song->GridSteps)) -
            (DragStartPos.Bar->StartTick + StepTick(DragStartPos.Bar, DragStartGrid.GridStep, DragStartGrid.GridSteps));
  else
    shift = (Song->CurrentPos.Bar->StartTick + Song->CurrentPos.Tick) - (DragStartPos.Bar->StartTick + DragStartPos.Tick);
  // The pressed note is the prototype: the layout moves the notes by the
  // steps between its place and the pointer.
  TDragLayoutRecord prototype;
  if (noteDrag && Hit.Object) {
    const TNoteRec& n = *static_cast<const TNoteRec*>(Hit.Object);
    prototype.Pitch = n.Pitch;
    prototype.Step = n.Spelling <= 6 ? n.Spelling : PitchStep(n.Pitch);
  }
  const TBigSet marked = [&] {
    TBigSet parts(64);
    for (int32_t p = -1; marks.MarkedParts.Next(p) >= 0;) parts.Include(p);
    if (redirection)
      for (int32_t i = 0; i < redirection->Count(); ++i) parts.Include(redirection->GetPair(i).TargetPart);
    return parts;
  }();
  try {
    if (!copy) UndoStack().PushUndo("notation drag", Song, kPieceNotes, marks.FirstBar, marks.LastBar);
    TBarChainPtr chain;
    std::unique_ptr<TPassagLimes> limits;
    Song->CopyMarkedBars(chain, limits, marks, noteDrag, !copy);
    Song->ClearSelectedFlags();
    const TPoint inSystem{point.X - system->Rect.Left, point.Y - system->Rect.Top};
    Song->DragMarked(marks, redirection, chain, limits, static_cast<int32_t>(shift), 0, true, true, false,
                     Song->CurrentPos.Bar, StaffNumber, noteDrag, prototype, staff->PartNumber,
                     TGridPosition{Song->GridStep, Song->GridSteps},
                     TGridPosition{DragStartGrid.GridStep, DragStartGrid.GridSteps}, AnchorInSystem, inSystem,
                     LastAccidentalKey(), AsyncKeyDown('T') != 0, !copy, staff->Rect.Top);
  } catch (const std::exception& e) {
    // The song was put back as it was before the drag.
    ReportDragError(e.what());
    return;
  }
  if (Song->PageDescr.ViewMode == kPartView) Song->InvalidateLayout(0);
  Song->RebuildSelection();
  Song->NotifyChanged(marked, 11, static_cast<int32_t>(MarkedKinds));
}

void TInterfaceAdaptor::FinishObjectDrag(bool copy) {
  if (!DragStarted) {
    DebugTrace("just leftbutton select");
    return;
  }
  if (!Song) return;
  // Onto another part's staff the marked rows go to the parts of the
  // staves from the current one on.
  std::unique_ptr<TChanDirectArr> redirection;
  TPartStaff* staff = CurrentStaff();
  if (staff && DragMarks && staff->PartNumber != Hit.Part) {
    redirection = std::make_unique<TChanDirectArr>(4);
    for (int32_t r = 0; r < DragMarks->Rows.Count(); ++r) {
      const int32_t source = DragMarks->Rows.GetItem(r).Part;
      const int32_t target = PartOfStaffIndex(StaffIndex + r - HitRow);
      // A row without a staff to land on stays in its part.
      if (source >= 0) redirection->AddPair(source, target >= 0 ? target : source);
    }
  }
  if (DragObjects.empty()) {
    CancelObjectDrag();
    return;
  }
  const int64_t layouts = PageLayouts;
  ApplyDrag(redirection.get(), copy, DragPoint);
  EraseDragObjects();
  DragObjects.clear();
  DragStarted = false;
  DragMarks.reset();
  if (DragState == kDragIdle) return;  // the drag failed and was reported
  // The song's notice has the page laid out again where a view listens to
  // it; else it is done here.
  if (PageLayouts == layouts)
    RelayoutPage();
  else
    surface_.update();
  DebugTrace("Drag complete");
}

void TInterfaceAdaptor::CancelPress() {
  switch (DragState) {
    case kDragObject:
    case kDragRest:
      CancelObjectDrag();
      break;
    case kDragNoteKey:
      CancelNoteEntry();
      break;
    case kDragHandle:
      ReleaseHandle();
      break;
    case kDragSounding:
    case kDragSoloPlay:
      EndSoundInspection();
      break;
    default:
      break;
  }
  if (lineShape_) surface_.Overlay().Remove(lineShape_);
  lineShape_ = 0;
  surface_.SetBandRect({});
  Band.reset();
  DragState = kDragIdle;
}

void TInterfaceAdaptor::FinishRestDrag() {
  if (!Song || DragObjects.empty()) return;
  int32_t first = INT32_MAX, last = -1;
  for (const TDragObjectRec& rec : DragObjects) {
    const auto* rest = static_cast<const TRestGraphic*>(rec.Object);
    if (!rest->Bar) continue;
    const int32_t b = Song->BarIndex(rest->Bar);
    first = std::min(first, b);
    last = std::max(last, b);
  }
  if (last < 0) return;
  UndoStack().PushUndo("Rest Change", Song, 0, first, last);
  const int32_t dx = DragPoint.X - Anchor.X, dy = DragPoint.Y - Anchor.Y;
  const Museq_A::TEditGuard edit(*Song);
  for (const TDragObjectRec& rec : DragObjects) {
    auto* rest = static_cast<TRestGraphic*>(rec.Object);
    TGroupStaff* system = nullptr;
    TSuperObject* voice = nullptr;
    TPartStaff* staff = nullptr;
    if (!Song->PageDescr.FindVoiceGraphic(rest, system, voice, staff)) continue;
    const int32_t offset = (rest->RestFlags & kRestExplicitOffset) ? rest->OffsetX + dx : dx;
    rest->OffsetX = static_cast<int8_t>(std::clamp(offset, -128, 127));
    rest->RestFlags |= kRestExplicitOffset;
    const int32_t restStaff = std::clamp(static_cast<int32_t>((rest->RestFlags & kRestStaffBits) >> 1), 1, 2);
    const int32_t centre = staff->StaffCentre[static_cast<size_t>(std::min(restStaff, staff->StaffCount()) - 1)];
    const int32_t step = std::max(staff->LineDistance, 1);
    // The place the layout gives it stays its default: the drag is kept
    // as the distance from there, in staff steps.
    const int32_t position = RoundEven32(static_cast<double>(rest->Y + dy - centre) / step) - rest->OrigY;
    rest->OrigY2 = static_cast<int8_t>(std::clamp(position, -128, 127));
    voice->PlaceRest(*rest);
    if (rest->Rest) {
      rest->Rest->Placement[3] = static_cast<uint8_t>(rest->OrigY2);
      rest->Rest->Placement[2] = static_cast<uint8_t>(rest->OffsetX);
      rest->Rest->RestFlags |= kRestExplicitOffset;
    } else {
      AddRestToBar(*rest, staff->PartNumber);
    }
  }
}

}  // namespace quor
