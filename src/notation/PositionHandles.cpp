// The handles of the positioning tool: the current system's margins,
// indents and distances, each part staff's staff offset, staff gap and
// height, and the page texts, drawn over the page and dragged to change the
// page format, the parts and the texts' places. Every move lays the page
// out again.
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>

#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "layout/Sequence_C.h"
#include "notation/InterfaceAdaptor.h"
#include "notation/NotationDesk.h"
#include "notation/NotationSurface.h"
#include "platform/GdiFonts.h"
#include "platform/Rounding.h"
#include "song/PartDataUnit.h"
#include "song/SystemsManager.h"
#include "song/UndoStack.h"

namespace quor {

namespace {

// In layout units: it is both the drawn radius, scaled to the device, and the reach within which a
// click grabs a handle.
constexpr int32_t kHandleRadius = 8;
// An index into GlobalFontList: the font in which the part name's height is measured.
constexpr int32_t kTextHalfHeightFont = 3;

// The arrow's outline, vertical; x and y swapped for the horizontal one.
constexpr int32_t kArrow[11][2] = {{0, -5}, {3, -2}, {1, -2}, {1, 2}, {3, 2}, {0, 5},
                                   {-3, 2}, {-1, 2}, {-1, -2}, {-3, -2}, {0, -5}};

// A part value held within the reach of a page.
int32_t Held(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -1000000, 1000000)); }

int32_t HalfStaffHeight(const TSinglePartData& p, int32_t staff) {
  return (p.StaffBottomLine(staff) - p.StaffTopLine(staff)) / 2;
}

// The part's four page values from the part view's format.
void StorePartPageValues(Museq_D& song) {
  // Only a part view has values to store; in other views the page format alone changes.
  if (song.PageDescr.ViewMode != kPartView || !song.Parts || !song.PageDescr.PageFormat) return;
  TSinglePartData* part = song.Parts->FindPart(song.PageDescr.ShownPart);
  if (!part) return;
  const TPageFormatRec& f = *song.PageDescr.PageFormat;
  part->PageFormat = {DoubleToReal48(f.FirstTop), DoubleToReal48(f.FirstDistance), DoubleToReal48(f.OtherTop),
                      DoubleToReal48(f.OtherDistance)};
}

}  // namespace

// Translates a page text's kind into the handle kind that MoveHandle switches on. The order
// differs (2 becomes 15, 5 becomes 14), and unlisted kinds fall to 12, so both switches must be
// changed together.
uint8_t TInterfaceAdaptor::PageTextHandleKind(uint8_t textKind) {
  switch (textKind) {
    case 1: return 13;
    case 2: return 15;
    case 3: return 16;
    case 4: return 17;
    case 5: return 14;
    case 6: return 18;
    case 7: return 19;
    default: return 12;
  }
}

// Rebuilds StaffPosList and paints the handles in the same pass. With a null painter only the list
// is made, which is how GrabHandle gets handles before the first paint.
void TInterfaceAdaptor::DrawPositionHandles(QPainter* painter) {
  StaffPosList.clear();
  TGroupStaff* system = CurrentSystem();
  if (!Song || !system || !Song->PageDescr.PageFormat) return;
  const TNotationPageDescr& page = Song->PageDescr;
  const TPageFormatRec& f = *page.PageFormat;
  const double u = UnitsPerInch(f.Scale);
  const TLayoutRect& s = system->Rect;
  const int32_t firstBar = system->FirstBar;
  const bool firstPage = page.Count() > 0 && page.System(0)->FirstBar == 0;
  auto device = [this](int32_t x, int32_t y) { return surface_.ToDevice({x, y}); };
  if (painter) {
    painter->save();
    painter->setPen(QPen(Qt::black, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRect(device(s.Left, s.Top), device(s.Right, s.Bottom)).adjusted(0, 0, -1, -1));
  }
  // Records the handle in layout units before it looks at the painter. Direction 1 draws a
  // horizontal arrow, 2 a vertical one, and 3 a bare circle for texts that have no single axis.
  auto add = [&](int32_t x, int32_t y, uint8_t kind, int32_t value, uint8_t direction, int32_t staff = -1) {
    StaffPosList.push_back({kind, x, y, direction, value, SystemIndex, staff});
    if (!painter) return;
    const QPoint c = device(x, y);
    // The difference of two converted points cancels the surface's offset and leaves the scale
    // alone; at least one pixel remains at small zooms.
    const int32_t r = std::max(device(kHandleRadius, 0).x() - device(0, 0).x(), 1);
    painter->setBrush(Qt::white);
    painter->drawEllipse(c, r, r);
    if (direction == 1 || direction == 2) {
      const double k = static_cast<double>(r) / kHandleRadius;
      QPolygon arrow;
      for (const auto& p : kArrow) {
        const int32_t ax = direction == 1 ? p[1] : p[0], ay = direction == 1 ? p[0] : p[1];
        arrow << QPoint(c.x() + static_cast<int>(std::lround(ax * k)), c.y() + static_cast<int>(std::lround(ay * k)));
      }
      painter->setBrush(Qt::NoBrush);
      painter->drawPolyline(arrow);
    }
  };
  // The system that starts the song gets the handle for its first indent, the others the one for
  // the common left edge.
  add(s.Left, s.Top, firstBar == 0 ? 0 : 1, 0, 1);
  if (page.ViewMode == kScoreView) {
    const int32_t x = RoundEven32(u * (firstBar == 0 ? f.PartNameX : f.ShortNameX));
    if (painter) painter->drawLine(device(x, s.Top), device(x, s.Bottom));
    add(x, s.Top, firstBar == 0 ? 2 : 3, 0, 1);
  }
  add(s.Right, s.Top, 4, 0, 1);
  const int32_t mid = (s.Left + s.Right) / 2;
  // The page's top system sets the top margin, a lower one the distance between systems; each has
  // one kind for the song's first page and one for the other pages.
  if (SystemIndex == 0)
    add(mid, s.Top, firstBar == 0 ? 5 : 7, 0, 2);
  else
    add(mid, s.Top, firstPage ? 6 : 8, 0, 2);
  for (int32_t j = 0; j < system->Count(); ++j) {
    const TPartStaff& ps = *system->PartStaff(j);
    const int32_t x = s.Left + ps.Rect.Left + ps.Width() / 2;
    add(x, s.Top + ps.StaffCentre[0], 9, ps.PartNumber, 2, j);
    // The gap handle exists only where the part has two staves.
    if (ps.Part && ps.Part->StaffCount() == 2) add(x, s.Top + ps.StaffCentre[1], 10, ps.PartNumber, 2, j);
    if (painter && j + 1 < system->Count())
      painter->drawLine(device(s.Left, s.Top + ps.Rect.Bottom), device(s.Right, s.Top + ps.Rect.Bottom));
    add(x, s.Top + ps.Rect.Bottom, 11, ps.PartNumber, 2, j);
  }
  for (TMusGraphic* g = page.PageTexts.First; g; g = g->Next)
    if (auto* text = dynamic_cast<TPageText*>(g)) add(text->X, text->Y, PageTextHandleKind(text->Kind), 0, 3);
  if (painter) painter->restore();
}

int32_t TInterfaceAdaptor::HandleAt(int32_t x, int32_t y) const {
  // Where handles overlap, the one added first wins, so the system's margins come before its
  // staves and the staves before the page texts.
  for (size_t i = 0; i < StaffPosList.size(); ++i) {
    const TStaffHandleRec& h = StaffPosList[i];
    // In doubles: a damaged page value may put a handle near the int range's end.
    if (std::hypot(static_cast<double>(x) - h.X, static_cast<double>(y) - h.Y) < kHandleRadius)
      return static_cast<int32_t>(i);
  }
  return -1;
}

bool TInterfaceAdaptor::GrabHandle(int32_t x, int32_t y) {
  if (!Song) return false;
  // The list of the last paint; a page never painted in this tool yet
  // gets its handles now.
  if (StaffPosList.empty()) DrawPositionHandles(nullptr);
  const int32_t i = HandleAt(x, y);
  if (i < 0) return false;
  // A copy, because each paint during the drag rebuilds StaffPosList.
  GrabbedHandle = StaffPosList[static_cast<size_t>(i)];
  // Keeps the handle from jumping to the mouse: grabbed at 103 with its centre at 100, it lands on
  // 110 when the mouse reaches 113.
  GrabOffset = {x - GrabbedHandle.X, y - GrabbedHandle.Y};
  const TPageFormatRec* f = Song->PageDescr.PageFormat;
  HandleUnitsPerInch = UnitsPerInch(f ? f->Scale : 1.0);
  DragState = kDragHandle;
  const int32_t last = Song->Tail ? Song->BarIndex(Song->Tail) : 0;
  // Saved at the grab over the whole song, before the first move, so that one undo takes back the
  // whole drag.
  UndoStack().PushUndo("Staff Change", Song, 20, 0, last);
  return true;
}

// Applies the mouse position to the one value behind the grabbed handle, then lays the page out
// again. X and Y are inches within the printable area, gy and r layout units, so the staff cases
// work in units and the page cases in inches.
void TInterfaceAdaptor::MoveHandle(int32_t x, int32_t y) {
  if (!Song || !Song->PageDescr.PageFormat || DragState != kDragHandle) return;
  TNotationPageDescr& page = Song->PageDescr;
  TPageFormatRec& f = *page.PageFormat;
  const double u = HandleUnitsPerInch;
  // A negative size would hand the clamps below bounds in the wrong order.
  const double width = std::max(PageGeometry.PrintableWidth, 0.0), height = std::max(PageGeometry.PrintableHeight, 0.0);
  const double X = std::clamp((x - GrabOffset.X) / u, 0.0, width);
  const double Y = std::clamp((y - GrabOffset.Y) / u, 0.0, height);
  const int32_t gy = y - GrabOffset.Y;
  const int32_t i = GrabbedHandle.System >= 0 ? GrabbedHandle.System : SystemIndex;
  if (page.Count() == 0 || i >= page.Count()) return;
  const TGroupStaff& s0 = *page.System(0);
  const bool firstPage = s0.FirstBar == 0;
  const TGroupStaff& system = *page.System(i);
  const TPartStaff* ps = GrabbedHandle.Staff >= 0 && GrabbedHandle.Staff < system.Count()
                             ? system.PartStaff(GrabbedHandle.Staff)
                             : nullptr;
  TSinglePartData* part = ps && Song->Parts ? Song->Parts->FindPart(ps->PartNumber) : nullptr;
  // The mouse's height below the part staff's top, subtracted in 64 bits so that extreme values
  // cannot overflow before they are limited.
  const int32_t r = ps ? static_cast<int32_t>(std::clamp<int64_t>(
                              int64_t{gy} - system.Rect.Top - ps->Rect.Top, -kMaxLaidOutPartHeight, kMaxLaidOutPartHeight))
                        : 0;
  switch (GrabbedHandle.Kind) {
    case 0: f.FirstIndent = X; break;
    case 1: f.LeftEdge = X; break;
    case 2: f.PartNameX = X; break;
    case 3: f.ShortNameX = X; break;
    case 4: f.RightEdge = X; break;
    case 5:
    case 7:
      (GrabbedHandle.Kind == 5 ? f.FirstTop : f.OtherTop) = Y;
      StorePartPageValues(*Song);
      break;
    case 6:
    case 8: {
      // The top system has no distance above it, and the division by i below needs i above 0.
      if (i <= 0) break;
      const int32_t h0 = s0.Rect.Bottom - s0.Rect.Top;
      // Solves top(i) = top(0) + i * (h0 + d) for d, taking the systems to be as tall as the
      // first. With top(0) 100, h0 300, i 2 and the mouse at 800, d is (800 - 100 - 600) / 2 = 50
      // units, then turned into inches.
      const double d = std::clamp(
          std::max((static_cast<double>(gy) - s0.Rect.Top - static_cast<double>(h0) * i) / i, 0.0) / u, 0.0, height);
      (GrabbedHandle.Kind == 6 ? f.FirstDistance : f.OtherDistance) = d;
      StorePartPageValues(*Song);
      break;
    }
    case 9: {
      if (!part) break;
      // In 64 bits: a song file may hold any part values.
      const int64_t half1 = HalfStaffHeight(*part, 1), half2 = HalfStaffHeight(*part, 2);
      const int64_t top = part->StaffCount() == 1 ? int64_t{part->Height} - half1
                                                  : int64_t{part->Height} - half2 - part->StaffGap - 36;
      // The staff stays inside the part: with height 200 and half height 24 a single staff is held
      // to 24..176. min is applied last, so the upper limit wins when the part is too low for
      // both; std::clamp would need ordered bounds.
      part->StaffOffset = Held(std::min(top, std::max(half1, int64_t{r})));
      break;
    }
    case 10: {
      if (!part) break;
      const int64_t half1 = HalfStaffHeight(*part, 1);
      // The second staff's centre lies at StaffOffset + StaffGap + 36, so with offset 40 a drag to
      // 150 gives a gap of 74. The lower limit keeps the centres a full staff height apart, the
      // upper one keeps the staff within the part's height.
      part->StaffGap = Held(std::min(int64_t{part->Height} - half1 - part->StaffOffset - 36,
                                     std::max(2 * half1 - 36, int64_t{r} - part->StaffOffset - 36)));
      break;
    }
    case 11: {
      if (!part) break;
      // The part cannot become lower than the bottom line of its last staff, measured without the
      // top margin.
      const int64_t newHeight = std::max(int64_t{part->StaffBottomLine(part->StaffCount())} - part->TopMargin, int64_t{r});
      const int32_t dh = Held(newHeight - part->Height);
      if (dh == 0) break;
      if (i > 0) {
        const int32_t systemHeight = system.Rect.Bottom - system.Rect.Top;
        // Takes the added height out of the distance, so that the spacing from one system's top to
        // the next stays the same. Tops at 100 and 900 with i 2 are 400 apart on average; a system
        // of 300 that grows by 20 leaves 80 units. The distance stops at 0.
        const double d =
            (static_cast<double>(system.Rect.Top - s0.Rect.Top) / i - (static_cast<double>(systemHeight) + dh)) / u;
        (firstPage ? f.FirstDistance : f.OtherDistance) = std::clamp(d, 0.0, height);
        StorePartPageValues(*Song);
      }
      part->Height = Held(int64_t{part->Height} + dh);
      TBarmapStruct& map = *page.BarMap;
      // The heights kept in the bar map must grow too, once for each system on this page that
      // shows the part.
      for (int32_t k = 0; k < page.Count(); ++k) {
        const TGroupStaff& sk = *page.System(k);
        bool shows = false;
        for (int32_t j = 0; j < sk.Count(); ++j) shows |= sk.PartStaff(j)->PartNumber == part->Key;
        const int32_t item = map.ItemOfBar(sk.FirstBar);
        if (shows && item >= 0 && item < map.Count()) map.Item(item).Height = Held(int64_t{map.Item(item).Height} + dh);
      }
      break;
    }
    case 12:
      f.TitleY = Y;
      break;
    case 13:
      f.SubTitleY = Y;
      break;
    case 14:
      f.HeaderY = Y;
      break;
    case 15:
      // Kept as the distance from the right edge, so the text follows when that edge moves: edge
      // 7.5 and X 7.0 store 0.5.
      f.Text2Right = static_cast<float>(f.RightEdge - X);
      f.Text2Y = static_cast<float>(Y);
      break;
    case 16:
      f.Text3Right = static_cast<float>(f.RightEdge - X);
      f.Text3Y = static_cast<float>(Y);
      break;
    case 18:
      f.PageNumRight = static_cast<float>(f.RightEdge - X);
      f.PageNumY = static_cast<float>(Y);
      break;
    case 17:
    case 19:
      // Kinds 17 and 19 each have one place for the song's first page and another for the
      // remaining pages.
      if (GrabbedHandle.Kind == 19 && firstPage) {
        f.PartNameFirstX = static_cast<float>(X);
        f.PartNameFirstY = static_cast<float>(Y);
        // The title sits inside the staves when its middle lies between the
        // first staff's top line and the last staff's bottom line.
        const TSinglePartData* shown = Song->Parts ? Song->Parts->FindPart(page.ShownPart) : nullptr;
        bool inside = false;
        if (shown) {
          // Stays 0 without the font, and then the name's Y itself is tested.
          int32_t textHeight = 0;
          if (GlobalFontList && GlobalFontList->Count() > kTextHalfHeightFont &&
              GlobalFontList->FontInfo(kTextHalfHeightFont).Font)
            textHeight = TextExtent(*GlobalFontList->FontInfo(kTextHalfHeightFont).Font, shown->Name).second;
          const double middle = Y * u + textHeight / 2.0;
          inside = middle > shown->StaffTopLine(1) + s0.Rect.Top &&
                   middle < shown->StaffBottomLine(shown->StaffCount()) + s0.Rect.Top;
        }
        f.PartNameCentred = inside ? 1 : 0;
      } else if (firstPage) {
        f.Text4X = static_cast<float>(X);
        f.Text4Y = static_cast<float>(Y);
      } else if (GrabbedHandle.Kind == 19) {
        f.PartNameOtherX = static_cast<float>(X);
        f.PartNameOtherY = static_cast<float>(Y);
      } else {
        f.Text4OtherX = static_cast<float>(X);
        f.Text4OtherY = static_cast<float>(Y);
      }
      break;
    default:
      break;
  }
  // Reached after every case, also one that left its value alone.
  RelayoutFrom(page.FirstBar(), true);
}

void TInterfaceAdaptor::ReleaseHandle() {
  if (!Song) return;
  // The bar map is emptied only when the drag ends, since moves of the height handle adjust its
  // items in place.
  Song->PageDescr.BarMap->Truncate(0);
  Song->NotifyChanged(TBigSet(1), 9, 0x8000);
}

}  // namespace quor
