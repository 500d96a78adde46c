// The clips of an audio strip with their wave pictures, the passage blocks
// of the overviews and the clip hit tests.
#include <QPainter>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "files/Sequence_D.h"
#include "platform/DebugTrace.h"
#include "song/BarMath.h"
#include "song/DrawWave.h"
#include "song/NoteFlags.h"
#include "song/PassColl.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"
#include "windows/ArrPageCommon.h"
#include "windows/MusicPaint.h"

namespace quor::windows {

namespace {

// Paints clips and passage blocks from song times through the shared time axis, and turns pixels
// back into clips for clicks and bands. Painting and band selection share one walk, ForClipsFrom,
// which hands over a clip by its first tie piece and goes on until its callback returns false. The
// hit test at a point makes its own short walk over a few bars instead. In an overview the passage
// blocks go down first, so the clips lie over them, and their rectangles stay in the Passages list
// after the paint.
constexpr TColorRef kPassageOutline = 0xC0C0C0;

}  // namespace

void DrawOpenCircle(TGdiDc& dc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const int32_t w = right - left, h = bottom - top;
  if (w < 1 || h < 1) return;
  const TGdiPen pen = dc.Pen();
  // Larger circles and pens that are not solid are drawn straight onto the panel, and the caller's
  // brush is put back. Small solid ones take the cached path below, which leaves the dc's pen and
  // brush alone.
  if (w > 16 || h > 16 || pen.Style != TPenStyle::Solid) {
    const TGdiBrush old = dc.SelectBrush(WhiteStockBrush());
    dc.Ellipse(left, top, right, bottom);
    dc.SelectBrush(old);
    return;
  }
  // The picture depends on size, pen width and pen colour, so these four form the key. A new key
  // gives a null pixmap, which is drawn once on a transparent ground and then reused by later
  // calls with the same look.
  static std::map<std::tuple<int32_t, int32_t, int32_t, TColorRef>, QPixmap> cache;
  QPixmap& p = cache[{w, h, pen.Width, pen.Color}];
  if (p.isNull()) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      TGdiDc circle(&painter);
      circle.SelectPen(pen);
      circle.SelectBrush(WhiteStockBrush());
      circle.Ellipse(0, 0, w, h);
    }
    p = QPixmap::fromImage(image);
  }
  dc.Painter()->drawPixmap(left, top, p);
}

// ---- Passage blocks ------------------------------------------------------------------

void TChanPaintPanel::PaintPassages(TGdiDc& dc) {
  Museq_A* song = Common.SongA();
  Passages.Clear();
  if (!song || !song->Passages) return;
  // Linked in start order; handed over latest first, each goes to the
  // list's head at once.
  std::vector<TPassage*> mine;
  song->Passages->ForEach([&](TPassage& p) {
    if (p.Part == PartKey) mine.push_back(&p);
  });
  std::stable_sort(mine.begin(), mine.end(), [](const TPassage* a, const TPassage* b) {
    return a->StartBar != b->StartBar ? a->StartBar > b->StartBar : a->StartTick > b->StartTick;
  });
  // Insert gets an empty rectangle here. The paint loop below fills in the real one, since it
  // needs the axis.
  for (TPassage* p : mine) Passages.Insert(p, TRect{});
  const TTimePosControl& axis = *Common.TimePos;
  const int32_t w = width(), h = height();
  bool selected = false;
  SetBlockColors(false);
  const TGdiPen oldPen = dc.SelectPen({TPenStyle::Solid, 1, kPassageOutline});
  dc.SelectBrush(BlockBrush);
  for (int32_t i = Passages.Next(-1); i >= 0; i = Passages.Next(i)) {
    TPassageInPartEntry& e = Passages.Entry(i);
    const TPassage& p = *e.Passage;
    const int32_t x1 = axis.TimeToPixel(song->BarTickToTime(p.StartBar, p.StartTick));
    // The extra pixel makes the right edge exclusive: a passage ending at pixel 50 gets x2 = 51,
    // so column 50 still belongs to it.
    const int32_t x2 = axis.TimeToPixel(song->BarTickToTime(p.EndBar, p.EndTick)) + 1;
    // Stored before the visibility test, so a passage outside the view keeps an up-to-date
    // rectangle too.
    e.Rect = {x1, 0, x2, h};
    if (x2 < 0 || x1 > w) continue;
    if (PassageSelected(p) != selected) {
      selected = PassageSelected(p);
      SetBlockColors(selected);
      dc.SelectBrush(BlockBrush);
    }
    dc.SelectPen({TPenStyle::Solid, 1, kPassageOutline});
    // The top and bottom edges fall one pixel outside the panel, which leaves just the left and
    // right outlines in view.
    dc.Rectangle(x1, -1, x2, h + 1);
    const TRect hr = Passages.HandleRect(i);
    dc.SelectPen(BlockPen);
    DrawOpenCircle(dc, hr.Left, hr.Top, hr.Right, hr.Bottom);
  }
  dc.SelectPen(oldPen);
}

// ---- TWavePaintPanel -------------------------------------------------------------------

TWavePaintPanel::TWavePaintPanel(QWidget* parent, TArrCommon& common, int32_t partKey)
    : TChanPaintPanel(parent, common, partKey) {
  SetObjectColors(false, false);
}

// Faded colours are for clips that lie behind a shown controller lane. PaintRegions calls this
// again whenever the selected state changes from one clip to the next.
void TWavePaintPanel::SetObjectColors(bool selected, bool faded) {
  if (!faded) {
    ObjectPen = {TPenStyle::Solid, 1, selected ? 0x0000FFu : 0u};
    ObjectBrush = {TBrushStyle::Solid, selected ? 0xB47FFFu : 0xE1D2D2u};
    WavePen = {TPenStyle::Solid, 1, 0};
  } else {
    ObjectPen = {TPenStyle::Solid, 1, selected ? 0xE0DFFFu : 0xD0D0D0u};
    ObjectBrush = {TBrushStyle::Solid, selected ? 0xF0EFFFu : 0xE0E0E0u};
    WavePen = {TPenStyle::Solid, 1, selected ? 0xE0E0E0u : 0xC0C0C0u};
  }
}

// The end is the start plus the region's length, in song time. Without a song or a region for the
// clip it returns false and leaves start and end as they were, so callers must test the result.
bool TWavePaintPanel::ClipSpan(barheadtyp* bar, const TNoteRec& clip, int64_t& start, int64_t& end) const {
  Museq_A* song = Common.SongA();
  const TAudioRegion* region = song && song->Regions ? song->Regions->RegionById(clip.RegionId) : nullptr;
  if (!region) return false;
  start = song->PositionToTime(bar, NoteSoundStartTicks(bar, clip));
  end = start + region->Length;
  return true;
}

void TWavePaintPanel::ForClipsFrom(int64_t time, const std::function<bool(barheadtyp*, TNoteRec*)>& f) const {
  Museq_A* song = Common.SongA();
  if (!song || !song->Head || PartKey < 0) return;
  TBarPos pos;
  int32_t index = 0;
  if (time > song->Head->StartTime) {
    song->TimeToPosition(pos, false, time);
    // A time with no bar counts as being in the last bar, so clips reaching in from there are
    // still found.
    index = pos.Bar ? pos.BarIndex : song->BarIndex(song->Tail);
  }
  // Clips that come from before the bar: their pieces in it, taken back
  // to their first pieces.
  std::vector<TNoteRec*> carried;
  if (barheadtyp* lb = song->BarByIndex(index); lb && static_cast<size_t>(PartKey) < lb->PartSlots.size())
    for (TNoteRec* n = lb->PartSlots[static_cast<size_t>(PartKey)].FirstNote; n; n = n->Next) {
      if (!n->TiePrev) continue;
      barheadtyp* b = lb;
      TNoteRec* p = n;
      // The callback gets the clip's first piece and that piece's bar, because the sound start is
      // worked out from there. Two pieces of one clip in this bar lead to the same first piece,
      // hence the search in carried.
      song->FirstTiePiece(b, p);
      if (std::find(carried.begin(), carried.end(), p) != carried.end()) continue;
      carried.push_back(p);
      if (!f(b, p)) return;
    }
  // Then the clips in time order from the bar before (a clip that starts
  // there may reach into the view).
  barheadtyp* bar = nullptr;
  TNoteRec* note = nullptr;
  while (song->NextPartNote(std::max(index - 1, 0), PartKey, bar, note)) {
    // A carried clip that starts in the bar before would turn up a second time here.
    if (std::find(carried.begin(), carried.end(), note) != carried.end()) continue;
    if (!f(bar, note)) return;
  }
}

void TWavePaintPanel::PaintRegions(TGdiDc& dc, const QRect& rect, bool faded) {
  Museq_A* song = Common.SongA();
  if (!song) return;
  const TTimePosControl& axis = *Common.TimePos;
  if (IsOverview())
    PaintPassages(dc);
  else
    Passages.Clear();
  const int64_t leftTime = axis.PixelToTime(rect.left());
  const int64_t rightTime = axis.PixelToTime(rect.left() + rect.width());
  bool selected = false;
  SetObjectColors(false, faded);
  const int32_t h = height();
  QPainter& painter = *dc.Painter();
  ForClipsFrom(leftTime, [&](barheadtyp* b, TNoteRec* n) {
    const TAudioRegion* region = song->Regions ? song->Regions->RegionById(n->RegionId) : nullptr;
    const int64_t start = song->PositionToTime(b, NoteSoundStartTicks(b, *n));
    // Clips come in time order after the carried ones, so the first one starting at or past the
    // right edge ends the walk. The test needs no region and so comes before the lookup result is
    // used.
    if (start >= rightTime) return false;
    if (!region) {
      DebugTrace("Illegal regref in bar " + std::to_string(song->BarIndex(b)));
      return true;
    }
    const int64_t end = start + region->Length;
    if (end <= leftTime) return true;
    if (NoteSelected(*n) != selected) {
      selected = NoteSelected(*n);
      SetObjectColors(selected, faded);
    }
    const int64_t visStart = std::max(start, leftTime);
    const int64_t visEnd = std::min(end, rightTime);
    const int32_t x1 = axis.TimeToPixel(start), x2 = axis.TimeToPixel(end);
    dc.SelectPen(ObjectPen);
    dc.SelectBrush(ObjectBrush);
    dc.Rectangle(x1, kClipTop, x2, h);
    if (song->Waves && visEnd > visStart) {
      const QRect area =
          QRect(x1 + 1, kClipTop + 1, std::max(x2 - x1 - 2, 0), std::max(h - kClipTop - 2, 0)).intersected(rect);
      if (!area.isEmpty()) {
        painter.save();
        painter.setPen(QColorOf(WavePen.Color));
        painter.setClipRect(area);
        // The offset into the wave is the hidden part of the clip plus the region's own start. A
        // clip starting 300 units left of the view, with region start 1000, is read from 1300.
        DrawWave(*song->Waves, painter, region->WaveKey, visStart - start + region->Start, visEnd - visStart,
                 axis.TimeToPixel(visStart), static_cast<double>(axis.UnitsPerPixel), area);
        painter.restore();
      }
    }
    return true;
  });
}

void TWavePaintPanel::PaintContent(TGdiDc& dc, const QRect& clip) {
  Museq_A* song = Common.SongA();
  if (!song) return;
  Museq_A::TDisplayGuard guard(*song);
  const bool lane = LaneKey() != 0;
  // With a lane shown the clips are painted faded first, so that the lane lies on top of them. An
  // empty clip rectangle skips the clips but not the lane.
  if (!clip.isEmpty()) PaintRegions(dc, clip, lane);
  if (lane) PaintLanes(dc);
}

void TWavePaintPanel::SelectRegionsInRect(const TRect& rect, uint8_t mode) {
  if (rect.Bottom <= kClipTop) return;
  Museq_A* song = Common.SongA();
  if (!song) return;
  Museq_A::TDisplayGuard guard(*song);
  const TTimePosControl& axis = *Common.TimePos;
  const int64_t leftTime = axis.PixelToTime(std::min(rect.Left, rect.Right));
  const int64_t rightTime = axis.PixelToTime(std::max(rect.Left, rect.Right));
  ForClipsFrom(leftTime, [&](barheadtyp* b, TNoteRec* n) {
    int64_t start = 0, end = 0;
    if (!ClipSpan(b, *n, start, end)) return true;
    // Both band edges count as inside here, so a clip that just touches the band is selected. A
    // clip without a region is passed over and the walk goes on.
    if (start > rightTime) return false;
    if (end >= leftTime && OnSelectRegion) OnSelectRegion(b, n, mode);
    return true;
  });
}

// Returns 0 for no clip, 1 for a clip in an overview, and otherwise 4 on the left edge, 6 on the
// right edge and 5 between them. The clip and bar handed back are those of the first tie piece.
uint8_t TWavePaintPanel::RegionAtPoint(int32_t x, TNoteRec*& clip, barheadtyp*& bar) const {
  clip = nullptr;
  bar = nullptr;
  Museq_A* song = Common.SongA();
  if (!song || !song->Head) return 0;
  Museq_A::TDisplayGuard guard(*song);
  const TTimePosControl& axis = *Common.TimePos;
  TBarPos pos;
  int32_t index = 0;
  if (axis.PixelToBarPosition(x, false, pos)) index = pos.BarIndex;
  else if (axis.PixelToTime(x) > song->Head->StartTime) index = song->BarIndex(song->Tail);
  const int32_t firstIndex = std::max(index - 1, 0);
  barheadtyp* b = song->BarByIndex(firstIndex);
  // Looks from one bar before the pointer to two after it: with index 5 these are bars 4 to 7, and
  // with index 0 bars 0 to 2.
  for (int32_t i = firstIndex; b && i <= index + 2; ++i, b = b->Next) {
    if (PartKey < 0 || static_cast<size_t>(PartKey) >= b->PartSlots.size()) continue;
    for (TNoteRec* n = b->PartSlots[static_cast<size_t>(PartKey)].FirstNote; n; n = n->Next) {
      barheadtyp* fb = b;
      TNoteRec* fn = n;
      if (n->TiePrev) {
        // A continued piece counts just in the first bar looked at and at its very start, where it
        // stands for a clip begun earlier. Later pieces belong to clips already tested.
        if (i != firstIndex || NoteStartTicks(b, *n) != 0) continue;
        song->FirstTiePiece(fb, fn);
      }
      int64_t start = 0, end = 0;
      if (!ClipSpan(fb, *fn, start, end)) continue;
      const int32_t x1 = axis.TimeToPixel(start), x2 = axis.TimeToPixel(end);
      if (x < x1 || x > x2) continue;
      clip = fn;
      bar = fb;
      if (IsOverview()) return 1;
      // The right edge is tested first, so a clip whose two edges share a pixel reports 6.
      if (x == x2) return 6;
      if (x == x1) return 4;
      return 5;
    }
  }
  return 0;
}

}  // namespace quor::windows
