// The piano roll of a MIDI strip, the controller lanes of both kinds of
// strip and the keyboard beside the active piano roll.
#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "base/LangTable.h"
#include "engine/CrossOverGate.h"
#include "files/Sequence_D.h"
#include "platform/Rounding.h"
#include "song/BarMath.h"
#include "song/IniValManager.h"
#include "song/NoteFlags.h"
#include "song/NoteNames.h"
#include "song/PartDataUnit.h"
#include "song/SongFonts.h"
#include "widgets/Resources.h"
#include "widgets/WindowUtils.h"
#include "windows/ArrPageCommon.h"
#include "windows/ArrPageRuler.h"
#include "windows/Arrange.h"
#include "windows/MusicPaint.h"

namespace quor::windows {

namespace {

// Draws the notes and controller lanes of a strip, and the keyboard widget that sits to its left.
// PaintContent lays down the ground, then the notes, then the active lane, so later layers cover
// earlier ones. Keys are placed by the KeyRowTop family from the panel's KeyScroll and
// VerticalZoom, times by the shared TTimePosControl, so panel and keyboard line up only while both
// read the same values. Lane values become pixels in LaneValueToY and are read back by
// LaneYToValue. One keyboard instance moves between strips through AttachTo, and a click on it can
// switch the lane to another key.
constexpr TColorRef kEvenOctave = 0xFFFFFF;
constexpr TColorRef kOddOctave = 0xFFF0F0;
constexpr TColorRef kEvenStripe = 0xDCDCDC;
constexpr TColorRef kOddStripe = 0xE6D2D2;
constexpr TColorRef kBendGuide = 0xE6D2D2;
constexpr TColorRef kKeyboardGround = 0xD2FFFF;

int32_t Round(double v) { return static_cast<int32_t>(RoundEvenD(v)); }

// Works on the remainder by 12, so the octave doesn't matter: key 61 gives 1 and is black, key 60
// gives 0 and is white.
bool IsBlackKey(int32_t key) {
  switch (key % 12) {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10:
      return true;
    default:
      return false;
  }
}

// The right and bottom edges are exclusive, and an empty or inverted rectangle draws nothing, so
// callers may pass clipped bounds unchecked.
void FillRect(TGdiDc& dc, int32_t l, int32_t t, int32_t r, int32_t b, TColorRef c) {
  if (r > l && b > t) dc.Painter()->fillRect(QRect(l, t, r - l, b - t), QColorOf(c));
}

// The first bar at or before the time (the head before the song start).
barheadtyp* BarAtTime(Museq_A& song, int64_t time, int32_t& index) {
  index = 0;
  if (!song.Head || time <= song.Head->StartTime) return song.Head;
  TBarPos p;
  song.TimeToPosition(p, false, time);
  // No bar is found for a time beyond the song, so the last bar stands in and its index is worked
  // out separately. The result is null only when the song has no bars.
  if (!p.Bar) {
    index = song.BarIndex(song.Tail);
    return song.Tail;
  }
  index = p.BarIndex;
  return p.Bar;
}

const TSinglePartData* FindPart(const Museq_A* song, int32_t key) {
  return song && song->Parts ? song->Parts->FindPart(key) : nullptr;
}

}  // namespace

// ---- Geometry -------------------------------------------------------------------

int32_t KeyRowTop(int32_t key, int32_t scroll, double zoom) { return Round((127 - key - scroll) * zoom); }

// Adds the zoom to the already rounded top, so with a fractional zoom one row's bottom need not
// equal the next row's top. At zoom 7.4 without scroll, key 126 ends at 14 while key 125 starts at
// 15.
int32_t KeyRowBottom(int32_t key, int32_t scroll, double zoom) {
  return Round(KeyRowTop(key, scroll, zoom) + zoom);
}

// Inverse of KeyRowTop. Taking off half a row before rounding maps the whole height of a row to
// its key: with scroll 40 and zoom 8, y 220 gives (220 - 4) / 8 = 27 and so key 60. Points outside
// the keyboard are clamped to 0..127, and a zoom that is not positive gives 127 instead of
// dividing by it.
int32_t KeyAtY(int32_t y, int32_t scroll, double zoom) {
  if (!(zoom > 0)) return 127;
  return std::clamp(127 - scroll - Round((y - zoom / 2) / zoom), 0, 127);
}

int32_t OctaveHeight(double zoom) { return Round(zoom * 12); }

// The lowest octave comes from the view's bottom edge, the highest from its top key. With scroll
// 40, zoom 8 and height 400, first is (704 - 400) / 96 = 3 and last is 87 / 12 = 7. The cap at 9
// leaves keys 120 to 127 outside every octave, so painters must fill those rows themselves. If
// last falls below first, the callers' loops draw nothing.
void OctavesShown(int32_t scroll, double zoom, int32_t height, int32_t& first, int32_t& last) {
  const int32_t oct = std::max(OctaveHeight(zoom), 1);
  first = std::max((Round(zoom * (128 - scroll)) - height) / oct, 0);
  last = std::min((127 - scroll) / 12, 9);
}

// Velocity 127 reaches the top of the panel and 0 its bottom: with h 254, velocity 64 gives y 126.
int32_t VelocityLineY(int32_t velocity, int32_t h) { return Round(h - velocity * h / 127.0); }

// The value drawn at the top edge of a lane whose scale is linear from 0. Pitch bend has an entry
// here too, but LaneValueToY and LaneYToValue scale it by cents instead.
int32_t LaneMaximum(int32_t type) {
  switch (type) {
    case kEvPitchBend:
      return 16383;
    case kEvAutomation:
      return 16777215;
    case kEvTempo:
      return 1000;
    default:
      return 127;
  }
}

// Gives one point per pixel column for the curved kinds 2 to 4, and none for other kinds. Kind 2
// starts flat, kind 3 ends flat, kind 4 is half a sine wave, flat at both ends. From y1 100 to y2
// 60, the middle column is at 90, 70 and 80 respectively. Note the argument order: both y values
// stand between the two x values.
void LaneCurvePoints(int32_t x1, int32_t y1, int32_t y2, int32_t x2, uint8_t kind, int32_t width,
                     std::vector<TGdiPoint>& points) {
  points.clear();
  if (kind < 2 || kind > 4) return;
  // Two events in one pixel column: n is taken as 1, and the points are
  // the segment's two ends.
  const int32_t span = std::max(x2 - x1, 0);
  const int32_t n = std::max(span, 1);
  // Only columns 0 to width are produced, so a long segment at high zoom costs no more than the
  // view is wide. A segment wholly outside leaves from greater than to, and points stays empty.
  const int32_t from = std::max(0, -x1);
  const int32_t to = std::min(n, width - x1);
  const double dy = y2 - y1;
  const double d = dy / 2;
  for (int32_t i = from; i <= to; ++i) {
    const double f = static_cast<double>(i) / n;
    int32_t y = 0;
    switch (kind) {
      case 2:
        y = y1 + Round(dy * f * f);
        break;
      case 3: {
        const double g = static_cast<double>(n - i) / n;
        y = y2 - Round(dy * g * g);
        break;
      }
      default:
        y = Round(d * std::sin(f * std::numbers::pi - std::numbers::pi / 2) + d + y1);
        break;
    }
    // With both events in one column i still runs to 1, and min keeps the second point in that
    // column instead of one to the right.
    points.push_back({x1 + std::min(i, span), y});
  }
}

// ---- Lane scales ---------------------------------------------------------------------

int32_t TChanPaintPanel::TextLineY() const { return (height() - QFontMetrics(SmallQFont()).height()) / 2; }

// Pitch bend is placed by its cents around the lane's middle, so the full bend range of the part
// touches the top edge; without parts or lines any value sits in the middle. Other lanes run
// linearly from 0 at LaneBottom to LaneMaximum at LaneTop: with top 10 and bottom 137, controller
// value 64 lies at y 73. Text lanes ignore the value.
int32_t TChanPaintPanel::LaneValueToY(int32_t value) const {
  const int32_t top = LaneTop, bottom = LaneBottom;
  if (IsTextLane()) return TextLineY();
  if (LaneType == kEvPitchBend) {
    Museq_A* song = Common.SongA();
    if (!song || !song->Parts || !song->Lines) return (top + bottom) / 2;
    const int32_t c = (top + bottom) / 2;
    const int32_t cents = PitchBendToCents(*song->Parts, *song->Lines, PartKey, value);
    // A bend range of 0 would divide by zero; 1 keeps the scale finite.
    const int32_t range = std::max(PitchBendRangeCents(*song->Parts, *song->Lines, PartKey), 1);
    return c - Round(static_cast<double>(cents) / range * (c - top));
  }
  const double max = LaneMaximum(LaneType);
  return bottom - Round(value / max * (bottom - top));
}

// Inverse of LaneValueToY, and the two must change together. Only the pitch-bend branch clamps y
// to the lane; in the others a y beyond the edges gives a value below 0 or above the maximum,
// except that a tempo never drops under 1. A bend lane without song data answers 8192, the centre
// of the 14-bit range.
int32_t TChanPaintPanel::LaneYToValue(int32_t y) const {
  const int32_t top = LaneTop, bottom = LaneBottom;
  const int32_t area = std::max(bottom - top, 1);
  if (IsTextLane()) return 0;
  if (LaneType == kEvPitchBend) {
    Museq_A* song = Common.SongA();
    if (!song || !song->Parts || !song->Lines) return 8192;
    const int32_t c = (top + bottom) / 2;
    const int32_t range = PitchBendRangeCents(*song->Parts, *song->Lines, PartKey);
    const int32_t yc = std::clamp(y, top, bottom);
    const int32_t cents = Round(static_cast<double>(range) * (c - yc) / std::max(c - top, 1));
    return CentsToPitchBendValue(*song->Parts, *song->Lines, PartKey, cents);
  }
  if (LaneType == kEvAutomation) return Round(static_cast<double>(bottom - y) / area * 16777215.0);
  const int32_t v = Round(static_cast<double>(LaneMaximum(LaneType)) * (bottom - y) / area);
  return LaneType == kEvTempo ? std::max(v, 1) : v;
}

// ---- Lane painting ------------------------------------------------------------------

void TChanPaintPanel::DrawHandle(TGdiDc& dc, int32_t x, int32_t y, bool zero) {
  if (zero) {
    DrawOpenCircle(dc, x - 2, y - 2, x + 3, y + 3);
  } else {
    dc.Rectangle(x - 1, y - 1, x + 2, y + 2);
  }
}

// Draws from one event to the next in the shape stored with the earlier one: 0 is a straight line,
// 1 a step, 2 to 4 the curves of LaneCurvePoints. Any other kind draws nothing. Pen and colours
// must be selected beforehand.
void TChanPaintPanel::DrawLaneSegment(TGdiDc& dc, int32_t x1, int32_t y1, int32_t y2, int32_t x2, uint8_t kind) {
  const int32_t w = width();
  switch (kind) {
    case 0: {
      if (x2 < 0 || x1 > w) return;
      // Moving an end to the window's edge must also move its y along the line, or the slope would
      // change while scrolling. From (-50, 0) to (50, 100) the visible part starts at (0, 50).
      // Both ends are interpolated from the original points, so clipping one doesn't disturb the
      // other.
      double ya = y1, yb = y2;
      int32_t xa = x1, xb = x2;
      if (xb > w && xb != xa) {
        yb = y1 + static_cast<double>(y2 - y1) * (w - x1) / (x2 - x1);
        xb = w;
      }
      if (xa < 0 && x2 != x1) {
        ya = y1 + static_cast<double>(y2 - y1) * (0 - x1) / (x2 - x1);
        xa = 0;
      }
      dc.MoveTo(xa, Round(ya));
      dc.LineTo(xb, Round(yb));
      return;
    }
    case 1: {
      const int32_t a = std::max(x1, 0), b = std::min(x2, w);
      if (b < a) return;
      dc.MoveTo(a, y1);
      dc.LineTo(b, y1);
      // The jump to the new value belongs to the next event's column, so it is left out when that
      // column lies right of the view.
      if (x2 <= w) dc.LineTo(b, y2);
      return;
    }
    case 2:
    case 3:
    case 4: {
      std::vector<TGdiPoint> points;
      LaneCurvePoints(x1, y1, y2, x2, kind, w, points);
      if (points.empty()) return;
      // Joined, so that a steep stretch shows no gaps; the end pixel too.
      if (points.size() > 1) dc.Polyline(points);
      const TGdiPoint& e = points.back();
      dc.MoveTo(e.X, e.Y);
      dc.LineTo(e.X + 1, e.Y);
      return;
    }
    default:
      return;
  }
}

// Walks the events of the lane from the one in force at the left edge to the first one past the
// right edge. Each pass draws the segment that ends at the current event and then the handle of
// the previous one, so a handle lies on top of both segments that meet there. The previous event's
// data are therefore carried along in the prev variables.
void TChanPaintPanel::PaintLanes(TGdiDc& dc) {
  Museq_A* song = Common.SongA();
  if (!song || LaneKey() == 0 || !song->Head) return;
  const TTimePosControl& axis = *Common.TimePos;
  const int32_t w = width();
  const uint8_t type = static_cast<uint8_t>(LaneType);
  // LaneNumber is signed; going through uint16_t keeps a number with the top bit set from turning
  // negative.
  const int32_t param = static_cast<uint16_t>(LaneNumber);
  const int32_t line = PartLine();
  const bool text = IsTextLane();
  const TGdiFontRef oldFont = dc.SelectFont(SmallFont());
  dc.SetBkMode(TRANSPARENT);
  const uint32_t oldAlign = dc.SetTextAlign(TA_LEFT | TA_TOP);
  // For pitch bend zero means no bend in cents, not the stored value 0, which lies at the far end
  // of the range.
  auto isZero = [&](int32_t value) {
    if (type != kEvPitchBend) return value == 0;
    return song->Parts && song->Lines && PitchBendToCents(*song->Parts, *song->Lines, PartKey, value) == 0;
  };
  // SetObjectColors only updates the panel's ObjectPen and ObjectBrush; both must be selected
  // again before they affect the drawing.
  auto useColors = [&](bool selected) {
    SetObjectColors(selected, false);
    dc.SelectPen(ObjectPen);
    dc.SelectBrush(ObjectBrush);
  };
  auto programText = [&](int32_t program, int32_t word) {
    return Common.Callbacks.ProgramName ? Common.Callbacks.ProgramName(line, program, word) : std::string{};
  };

  // 1. Guides of a pitch-bend lane: the centre and every 100 cents.
  if (type == kEvPitchBend && song->Parts && song->Lines) {
    const int32_t c = (LaneTop + LaneBottom) / 2;
    const int32_t range = std::max(PitchBendRangeCents(*song->Parts, *song->Lines, PartKey), 1);
    dc.SelectPen({TPenStyle::Solid, 1, kBendGuide});
    dc.MoveTo(0, c);
    dc.LineTo(w, c);
    // Guides are placed in pairs above and below the centre. With a range of 200 cents they fall
    // halfway to the edges and on the edges themselves.
    for (int32_t cents = 100; cents <= range; cents += 100) {
      const int32_t d = Round(static_cast<double>(cents) / range * (c - LaneTop));
      for (int32_t y : {c - d, c + d}) {
        dc.MoveTo(0, y);
        dc.LineTo(w, y);
      }
    }
  }

  // 2. The value in force at the left edge.
  bool havePrev = false;
  int32_t prevX = 0, prevY = 0, prevValue = 0;
  uint8_t prevKind = 1;
  bool prevSelected = false;
  barheadtyp* bar = nullptr;
  TBarEventRec* ev = nullptr;
  TBarPos left = axis.LeftPos;
  if (!left.Bar) left = {0, 0, song->Head};
  if (song->BarEventInForce(left, PartKey, type, param, bar, ev) && ev) {
    havePrev = true;
    prevX = axis.PositionToPixel(bar, ev->Tick);
    prevValue = BarEventValue(*ev);
    prevY = LaneValueToY(prevValue);
    prevKind = ev->Shape;
    prevSelected = BarEventSelected(*ev);
    if (text) {
      useColors(prevSelected);
      const std::string t = type == kEvProgram ? programText(prevValue, BarEventPatchExtra(*ev)) : LangText(54);
      dc.TextOut(prevX, prevY, t);
      DrawHandle(dc, prevX, prevY, false);
      // Text lanes have no connecting segments, so nothing is handed on to the loop as a previous
      // event.
      havePrev = false;
    }
  } else {
    // No event is in force yet. The walk then starts at the left bar with no current event, and
    // the value comes from the settings the song begins with.
    bar = song->BarByIndex(std::max(left.BarIndex, 0));
    ev = nullptr;
    if (!bar) bar = song->Head;
    if (type == kEvProgram && song->Lines) {
      if (const TInitialInstrument* ins = song->Lines->InitialBand.FindInstrument(line)) {
        useColors(false);
        dc.TextOut(0, 0, programText(-1, ins->ProgramWord));
      }
    } else if (!text) {
      // -1 stands for no initial value; in that case no line is drawn before the first event.
      int32_t value = -1;
      bool selected = false;
      if (type == kEvTempo) {
        if (song->InitialTempo) {
          value = song->InitialTempo->TempoRounded;
          selected = song->InitialTempo->Selected;
        }
      } else if (song->Lines) {
        if (const TIniValRec* rec = song->Lines->InitialValues.FindValue(line, type, static_cast<uint16_t>(param))) {
          value = rec->Value;
          selected = rec->Selected;
        }
      }
      if (value >= 0) {
        havePrev = true;
        // An initial value is treated as a step event at time 0: it holds level until the first
        // real event.
        prevX = axis.TimeToPixel(0);
        prevValue = value;
        prevY = LaneValueToY(value);
        prevKind = 1;
        prevSelected = selected;
      }
    }
  }

  // 3. The events up to the right edge, and the segment into the first
  // one beyond it.
  const int64_t rightTime = axis.RightTime;
  barheadtyp* cursorBar = bar;
  TBarEventRec* cursor = ev;
  // bar and ev are left as the previous step set them, so the walk goes on behind the event
  // already handled and doesn't draw it twice.
  while (song->NextBarEventOfKind(cursorBar, cursor, PartKey, type, param) && cursor) {
    const int32_t x = axis.PositionToPixel(cursorBar, cursor->Tick);
    const int32_t value = BarEventValue(*cursor);
    const int32_t y = LaneValueToY(value);
    const bool selected = BarEventSelected(*cursor);
    const bool beyond = song->PositionToTime(cursorBar, cursor->Tick) > rightTime;
    if (text) {
      if (beyond) break;
      useColors(selected);
      const std::string t = type == kEvProgram ? programText(value, BarEventPatchExtra(*cursor)) : LangText(54);
      dc.TextOut(x, y, t);
      DrawHandle(dc, x, y, false);
      continue;
    }
    // The segment takes the selection colour of the event it leads to, while the handle keeps that
    // of its own event; hence the two colour changes.
    if (havePrev) {
      useColors(selected);
      DrawLaneSegment(dc, prevX, prevY, y, x, prevKind);
      useColors(prevSelected);
      DrawHandle(dc, prevX, prevY, isZero(prevValue));
    }
    havePrev = true;
    prevX = x;
    prevY = y;
    prevValue = value;
    prevKind = cursor->Shape;
    prevSelected = selected;
    // The first event past the right edge is needed only as the end point of its segment. Clearing
    // havePrev keeps the closing line below from being drawn for it.
    if (beyond) {
      havePrev = false;
      break;
    }
  }

  // 4. After the last event the value holds to the song's end.
  if (havePrev) {
    useColors(prevSelected);
    // The song may end left of the window's edge; the line stops at whichever comes first.
    const int32_t end = std::min(axis.TimeToPixel(song->EndTime), w);
    if (end > prevX) {
      dc.MoveTo(std::max(prevX, 0), prevY);
      dc.LineTo(end, prevY);
    }
    DrawHandle(dc, prevX, prevY, isZero(prevValue));
  }
  dc.SetTextAlign(oldAlign);
  dc.SelectFont(oldFont);
}

// ---- The piano roll --------------------------------------------------------------------

bool TMidiPaintPanel::IsDrumPart() const {
  const TSinglePartData* part = FindPart(Common.SongA(), PartKey);
  return part && part->DrumDisplay;
}

// Gives the pixels of a whole tone, not of one piece: the left edge comes from the piece passed
// in, the right edge from the last piece of its tie chain, which may lie in a later bar. At least
// one pixel of width is kept, so very short tones stay visible when zoomed out. Top and bottom use
// the pitch of the piece passed in.
TRect TMidiPaintPanel::NoteRect(barheadtyp* bar, const TNoteRec& note) const {
  const TTimePosControl& axis = *Common.TimePos;
  const int32_t left = axis.PositionToPixel(bar, NoteSoundStartTicks(bar, note));
  barheadtyp* b = bar;
  TNoteRec* n = const_cast<TNoteRec*>(&note);
  if (n->TieNext)
    while (NextTiePiece(b, n)) {
    }
  const int32_t right = std::max(axis.PositionToPixel(b, NoteSoundEndTicks(b, *n)), left + 1);
  return {left, KeyRowTop(note.Pitch, KeyScroll, VerticalZoom), right, KeyRowBottom(note.Pitch, KeyScroll, VerticalZoom)};
}

// Returns the pixel rectangle around the tones, not key numbers. It starts from inverted extremes,
// so the first tone sets all four sides. Without any tone it falls back to the row of key 60
// across the panel's width.
TRect TMidiPaintPanel::ContentKeyRange(bool wholeSong) const {
  Museq_A* song = Common.SongA();
  TRect u{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  bool any = false;
  if (song && song->Head && PartKey >= 0) {
    const TTimePosControl& axis = *Common.TimePos;
    int32_t index = 0;
    barheadtyp* bar = wholeSong ? song->Head : BarAtTime(*song, axis.LeftTime, index);
    for (; bar && (wholeSong || bar->StartTime <= axis.RightTime); bar = bar->Next) {
      // A bar may hold fewer part slots than the song has parts; such a bar has no notes for this
      // part.
      if (static_cast<size_t>(PartKey) >= bar->PartSlots.size()) continue;
      for (const TNoteRec* n = bar->PartSlots[static_cast<size_t>(PartKey)].FirstNote; n; n = n->Next) {
        // The first piece already covers the whole chain through NoteRect.
        if (n->TiePrev) continue;
        const TRect r = NoteRect(bar, *n);
        u = {std::min(u.Left, r.Left), std::min(u.Top, r.Top), std::max(u.Right, r.Right), std::max(u.Bottom, r.Bottom)};
        any = true;
      }
    }
  }
  if (!any) return {0, KeyRowTop(60, KeyScroll, VerticalZoom), width(), KeyRowBottom(60, KeyScroll, VerticalZoom)};
  return u;
}

namespace {

// A ground of horizontal bands crossed by full-height lines, as fills and
// lines would paint it: rows [Top, Bottom) of each band in turn, then
// each line's column over all rows.
struct TBandsAndLines {
  struct TBand {
    int32_t Top, Bottom;
    TColorRef Color;
  };
  struct TLine {
    int32_t X;
    TColorRef Color;
  };
  std::vector<TBand> Bands;
  std::vector<TLine> Lines;
};

// Writes columns [l, r) of every row of the painter's image from one
// prepared row per colour of ground: each pixel once, row by row. False
// (nothing drawn) where the painter does not draw plainly into a 32-bit
// image that holds those columns.
bool WriteBandsAndLines(TGdiDc& dc, const TBandsAndLines& g, int32_t l, int32_t r, TColorRef ground) {
  QPainter* p = dc.Painter();
  QPaintDevice* dev = p->device();
  // Returning false makes the caller paint the same picture through the painter and dc, which is
  // also wanted while the drawing is being logged.
  if (dc.Logging() || !dev || dev->devType() != QInternal::Image) return false;
  auto* img = static_cast<QImage*>(dev);
  // Raw pixels can stand in for painted ones only if a logical coordinate is exactly one image
  // pixel and no opacity or blending applies.
  if (img->format() != QImage::Format_RGB32 || img->devicePixelRatio() != 1.0 || p->opacity() != 1.0 ||
      p->compositionMode() != QPainter::CompositionMode_SourceOver || !p->combinedTransform().isIdentity())
    return false;
  l = std::max(l, 0);
  r = std::min(r, img->width());
  const int32_t h = img->height();
  // Nothing lies inside the image. That counts as done, so the caller doesn't start its slower
  // path.
  if (l >= r || h <= 0) return true;
  // Direct writes ignore the painter's clip, so the clip must be a single rectangle that holds
  // every column and row about to be written.
  if (p->hasClipping()) {
    const QRegion clip = p->clipRegion();
    if (clip.rectCount() != 1 || !clip.boundingRect().contains(QRect(l, 0, r - l, h))) return false;
  }
  // The ground colour of each row, the later band over the earlier.
  std::vector<TColorRef> rowColor(static_cast<size_t>(h), ground);
  for (const TBandsAndLines::TBand& b : g.Bands)
    for (int32_t y = std::max(b.Top, 0); y < std::min(b.Bottom, h); ++y) rowColor[static_cast<size_t>(y)] = b.Color;
  std::vector<std::pair<TColorRef, std::vector<uint32_t>>> rows;
  // Builds the row for a ground colour on first use, grid lines included. The returned reference
  // is good only until a call adds another colour, since that may move the elements of rows; the
  // copy loop uses it at once.
  auto rowOf = [&](TColorRef c) -> const std::vector<uint32_t>& {
    for (const auto& [color, row] : rows)
      if (color == c) return row;
    std::vector<uint32_t> row(static_cast<size_t>(r - l), 0xFF000000u | QColorOf(c).rgb());
    for (const TBandsAndLines::TLine& line : g.Lines)
      if (line.X >= l && line.X < r) row[static_cast<size_t>(line.X - l)] = 0xFF000000u | QColorOf(line.Color).rgb();
    return rows.emplace_back(c, std::move(row)).second;
  };
  uchar* bits = const_cast<uchar*>(img->constBits());  // the painter's own buffer: no detach
  // Rows are stepped by the image's own stride, which may be longer than width times 4.
  const qsizetype bytesPerLine = img->bytesPerLine();
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(reinterpret_cast<uint32_t*>(bits + y * bytesPerLine) + l, rowOf(rowColor[static_cast<size_t>(y)]).data(),
                static_cast<size_t>(r - l) * sizeof(uint32_t));
  return true;
}

}  // namespace

// Repaints the clip's columns over the full panel height. The ground is first collected as bands
// and lines, then written directly or, failing that, painted; both ways must give the same pixels.
void TMidiPaintPanel::PaintKeyRows(TGdiDc& dc, const QRect& clip) {
  // QRect::right() is one less than left plus width, so the exclusive edge is computed here.
  const int32_t l = clip.left(), r = clip.left() + clip.width();
  const double z = VerticalZoom;
  int32_t first = 0, last = 0;
  OctavesShown(KeyScroll, z, height(), first, last);
  const bool notes = LaneKey() == 0;
  TBandsAndLines ground;
  for (int32_t o = first; o <= last; ++o) {
    // The highest key of an octave is its topmost row, so octave 5 starts at key 71 and reaches
    // down to key 60.
    const int32_t top = KeyRowTop(12 * o + 11, KeyScroll, z);
    const bool odd = o & 1;
    ground.Bands.push_back({top, top + OctaveHeight(z), odd ? kOddOctave : kEvenOctave});
    // The stripes guide the eye for notes; when a controller lane is active only the octave bands
    // remain.
    if (!notes) continue;
    for (int32_t k = 12 * o; k < 12 * o + 12 && k <= 127; ++k) {
      if (!IsBlackKey(k)) continue;
      // Two pixel rows around the middle of the black key's row, whatever the zoom.
      const int32_t c = (KeyRowTop(k, KeyScroll, z) + KeyRowBottom(k, KeyScroll, z)) / 2;
      ground.Bands.push_back({c - 1, c + 1, odd ? kOddStripe : kEvenStripe});
    }
  }
  TPosVertGridPts grid;
  if (Museq_A* song = Common.SongA()) BuildGrid(*song, *Common.TimePos, grid);
  for (const TPosVertGridPoint& p : grid.Points)
    if (p.X >= l && p.X < r) ground.Lines.push_back({p.X, (p.Kind <= 1 ? GridPen : MinorGridPen).Color});
  // The panel's picture is white under the rows no octave covers.
  if (WriteBandsAndLines(dc, ground, l, r, 0xFFFFFF)) return;
  FillRect(dc, l, 0, r, height(), 0xFFFFFF);
  for (const TBandsAndLines::TBand& b : ground.Bands) FillRect(dc, l, b.Top, r, b.Bottom, b.Color);
  const int32_t h = height();
  for (const TPosVertGridPoint& p : grid.Points) {
    if (p.X < l || p.X >= r) continue;
    dc.SelectPen(p.Kind <= 1 ? GridPen : MinorGridPen);
    dc.MoveTo(p.X, 0);
    dc.LineTo(p.X, h);
  }
}

namespace {

// The rectangles of many tones as NoteRect gives them, without working out
// the same things again for each: the ticks of a fraction of a bar (the same
// for every bar of a length) and the pixel of a tick of the bar being drawn.
class TToneGeometry {
 public:
  explicit TToneGeometry(const TTimePosControl& axis) : axis_(axis) {}

  TRect Rect(barheadtyp* bar, const TNoteRec& note, int32_t top, int32_t bottom) {
    // The start offset differs from note to note, so it is added after the memo and isn't part of
    // its key.
    const int32_t left = Pixel(bar, Ticks(starts_, note.StartNum, bar, note, false) + note.StartOffset);
    barheadtyp* b = bar;
    TNoteRec* n = const_cast<TNoteRec*>(&note);
    if (n->TieNext)
      while (NextTiePiece(b, n)) {
      }
    const int32_t end = Ticks(ends_, n->StartNum + n->LenNum, b, *n, true) + n->EndOffset;
    // The pixel memo holds one bar at a time. Asking it for the end of a tone tied into another
    // bar would throw away the values of the bar being drawn, so that case goes straight to the
    // axis.
    const int32_t right = std::max(b == bar ? Pixel(bar, end) : axis_.PositionToPixel(b, end), left + 1);
    return {left, top, right, bottom};
  }

 private:
  struct TKey {
    int32_t Num, Den, Length;
    bool operator==(const TKey&) const = default;
  };
  // A memo of one value per slot: a fraction that meets another's slot is
  // worked out again.
  struct TTicks {
    struct TEntry {
      TKey Key;
      int32_t Ticks = 0;
      bool Valid = false;
    };
    std::array<TEntry, 256> Entries{};
  };

  // The bar's ticks of a tone's start (or end): they depend only on the
  // fraction and the bar's length.
  static int32_t Ticks(TTicks& memo, int32_t num, const barheadtyp* bar, const TNoteRec& note, bool end) {
    const TKey key{num, note.Den, BarLengthTicks(bar)};
    // The top 8 bits of the mixed product pick one of the 256 slots. The full key is compared
    // afterwards, so a clash costs a new calculation but can't give a wrong tick.
    const uint32_t slot = (uint32_t(key.Num) * 0x9E3779B1u ^ uint32_t(key.Den) * 0x85EBCA6Bu ^
                           uint32_t(key.Length) * 0xC2B2AE35u) >> 24;
    TTicks::TEntry& e = memo.Entries[slot];
    if (!e.Valid || !(e.Key == key)) e = {key, end ? NoteEndTicks(bar, note) : NoteStartTicks(bar, note), true};
    return e.Ticks;
  }

  int32_t Pixel(const barheadtyp* bar, int32_t tick) {
    // Ticks count from the start of a bar, so the same tick in another bar is another pixel and
    // the list has to start afresh.
    if (bar != pixelBar_) {
      pixelBar_ = bar;
      pixels_.clear();
    }
    for (const auto& [t, x] : pixels_)
      if (t == tick) return x;
    const int32_t x = axis_.PositionToPixel(bar, tick);
    // The list is searched from the front; the limit of 64 keeps that short in dense bars, and
    // further ticks are worked out each time.
    if (pixels_.size() < 64) pixels_.emplace_back(tick, x);
    return x;
  }

  const TTimePosControl& axis_;
  TTicks starts_, ends_;
  const barheadtyp* pixelBar_ = nullptr;
  std::vector<std::pair<int32_t, int32_t>> pixels_;
};

// The thin rectangle of each key row filled last since the colour last
// changed (a later tone of a row mostly falls on the same pixels).
class TThinFills {
 public:
  // False when r was filled already for the key's row.
  bool Add(uint8_t key, const TRect& r) {
    TRow& row = rows_[key];
    if (row.Generation == generation_ && row.Left == r.Left && row.Right == r.Right) return false;
    row = {generation_, r.Left, r.Right};
    return true;
  }
  void Clear() { ++generation_; }

 private:
  struct TRow {
    uint32_t Generation = 0;
    int32_t Left = 0, Right = 0;
  };
  std::array<TRow, 256> rows_{};
  uint32_t generation_ = 1;
};

}  // namespace

// Starts at the bar holding the clip's left edge and stops at the first bar that begins after its
// right edge. Pen and brush are changed only when the selection state differs from the previous
// tone's, so selected must mirror what is in the dc at all times.
void TMidiPaintPanel::PaintNotes(TGdiDc& dc, const QRect& clip, bool faded) {
  Museq_A* song = Common.SongA();
  if (!song || !song->Head || PartKey < 0) return;
  const TTimePosControl& axis = *Common.TimePos;
  const int64_t leftTime = axis.PixelToTime(clip.left());
  const int64_t rightTime = axis.PixelToTime(clip.left() + clip.width());
  int32_t index = 0;
  barheadtyp* bar = BarAtTime(*song, leftTime, index);
  bool selected = false;
  SetObjectColors(false, faded);
  dc.SelectPen(ObjectPen);
  dc.SelectBrush(ObjectBrush);
  const int32_t h = height();
  TToneGeometry geometry(axis);
  // The rows of the keys, worked out once (a pitch is a byte).
  std::array<int32_t, 256> rowTop{}, rowBottom{};
  for (int32_t k = 0; k < 256; ++k) {
    rowTop[static_cast<size_t>(k)] = KeyRowTop(k, KeyScroll, VerticalZoom);
    rowBottom[static_cast<size_t>(k)] = KeyRowBottom(k, KeyScroll, VerticalZoom);
  }
  // Zoomed out, many tones of a row fall on the same thin rectangle. Filling
  // it again with the same opaque colour changes no pixel as long as only
  // fills of that colour came between: those are left out. Anything else
  // drawn starts the record again.
  TThinFills filled;
  const bool opaqueFills = dc.Painter()->compositionMode() == QPainter::CompositionMode_SourceOver;
  for (bool firstBar = true; bar && bar->StartTime <= rightTime; bar = bar->Next, firstBar = false) {
    if (static_cast<size_t>(PartKey) >= bar->PartSlots.size()) continue;
    for (TNoteRec* n = bar->PartSlots[static_cast<size_t>(PartKey)].FirstNote; n; n = n->Next) {
      // A tone is drawn from its first piece; one that comes from before
      // the view from its piece at the first bar line.
      if (n->TiePrev && !(firstBar && NoteStartTicks(bar, *n) == 0)) continue;
      // For a piece carried over from before the view, the rectangle begins at this bar line and
      // still reaches to the end of the tie chain.
      const TRect r = geometry.Rect(bar, *n, rowTop[n->Pitch], rowBottom[n->Pitch]);
      if (r.Right < clip.left() || r.Left > clip.left() + clip.width()) continue;
      if (NoteSelected(*n) != selected) {
        selected = NoteSelected(*n);
        SetObjectColors(selected, faded);
        dc.SelectPen(ObjectPen);
        dc.SelectBrush(ObjectBrush);
        filled.Clear();
      }
      // Counts the tones within the clip, including those whose fill is skipped below as a repeat.
      ++NotesDrawn;
      // A frame one pixel wide fills a rectangle of up to 2 pixels completely, since its two
      // opposite sides touch. The interior brush would not show, so a plain fill in the pen colour
      // gives the same picture.
      if ((r.Right - r.Left <= 2 || r.Bottom - r.Top <= 2) && ObjectPen.Width == 1 && r.Bottom > r.Top) {
        // The outline covers all of a rectangle this thin.
        if (!opaqueFills || filled.Add(n->Pitch, r))
          dc.Painter()->fillRect(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top), QColorOf(ObjectPen.Color));
      } else {
        dc.Rectangle(r.Left, r.Top, r.Right, r.Bottom);
        filled.Clear();
      }
      if (VelocityMode) {
        // The line rises from the panel's bottom to the velocity's height at the tone's start. The
        // old pen is put back because the next tone's outline relies on it.
        const TGdiPen old = dc.SelectPen({TPenStyle::Solid, 2, ObjectPen.Color});
        dc.MoveTo(r.Left, VelocityLineY(n->Velocity, h));
        dc.LineTo(r.Left, h);
        dc.SelectPen(old);
        filled.Clear();
      }
    }
  }
}

// The key rows of the detail view cover the picture, white where no
// octave is.
bool TMidiPaintPanel::PaintsWholeClip() const { return IsDetailView() && Common.SongA(); }

// Order matters: the ground wipes the picture, notes go over it, and the lane's curves go on top
// of notes drawn faded. The display guard lives until the end, so it spans all reading of the
// song.
void TMidiPaintPanel::PaintContent(TGdiDc& dc, const QRect& clip) {
  Museq_A* song = Common.SongA();
  if (!song) return;
  Museq_A::TDisplayGuard guard(*song);
  const bool lane = LaneKey() != 0;
  if (IsDetailView()) {
    PaintKeyRows(dc, clip);
    Passages.Clear();
  } else {
    PaintPassages(dc);
  }
  PaintNotes(dc, clip, lane);
  if (lane) PaintLanes(dc);
  // The pencil's insert rectangle is drawn by the draw tool over this.
}

// ---- The keyboard -----------------------------------------------------------------------

namespace {

struct TKeyboardBitmaps {
  bool Loaded = false;
  QPixmap Octave[2];
  QPixmap Dot[2];
};

// Loaded on first use rather than at program start, since a QPixmap needs the running GUI
// application. Loaded is set first, so a missing bitmap stays null and isn't tried again at every
// paint; users check isNull.
TKeyboardBitmaps& KeyBitmaps() {
  static TKeyboardBitmaps b;
  if (!b.Loaded) {
    b.Loaded = true;
    b.Octave[0] = LoadProgramBitmap("smallkeyboardoctave.bmp");
    b.Octave[1] = LoadProgramBitmap("largekeyboardoctave.bmp");
    for (int i = 0; i < 2; ++i)
      b.Dot[i] = LoadTransparentProgramBitmap(i ? "BeatDotHighLight.bmp" : "BeatDotNormal.bmp");
  }
  return b;
}

// A drum name of the part's drum set: a length byte and up to 16
// characters per key from byte 640.
std::string DrumName(const Museq_A& song, const TSinglePartData& part, int32_t key) {
  if (!song.DrumInfo) return {};
  const TDrumInformation::TBlock* block = song.DrumInfo->Item(part.DrumSet);
  if (!block) return {};
  // Each key has 17 bytes: for key 36 the length is at 640 + 612 = 1252 and the characters follow
  // from 1253. A block too short for the whole entry gives no name, and a length above 16 is cut
  // so that it can't run into the next key.
  const size_t at = 640 + 17 * static_cast<size_t>(key);
  if (at + 17 > block->size()) return {};
  const size_t len = std::min<size_t>((*block)[at], 16);
  return QString::fromLatin1(reinterpret_cast<const char*>(block->data() + at + 1), static_cast<qsizetype>(len))
      .toStdString();
}

}  // namespace

const QPixmap& KeyboardOctaveBmp(bool large) { return KeyBitmaps().Octave[large ? 1 : 0]; }
const QPixmap& BeatDotBmp(bool highlighted) { return KeyBitmaps().Dot[highlighted ? 1 : 0]; }

TKeyboardControl* TKeyboardControl::Instance() {
  // The keyboard is a child of the strip it is attached to and is deleted with it. QPointer then
  // turns null, and the next call makes a new one instead of returning a dangling pointer.
  static QPointer<TKeyboardControl> keys;
  if (!keys) keys = new TKeyboardControl;
  return keys;
}

TKeyboardControl::TKeyboardControl(QWidget* parent) : QWidget(parent) {
  // Qt no longer clears the background, so Paint has to cover the whole widget; it does so with
  // its first fill.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(kWidth, 100);
  hide();
}

// Moves the keyboard to another strip, or detaches it when strip is null. The old panel's back
// pointer is cleared first, so at most the current panel refers to the keyboard.
void TKeyboardControl::AttachTo(TMidiChanDisplay* strip) {
  if (panel_ && panel_->Keyboard == this) panel_->Keyboard = nullptr;
  if (!strip) {
    panel_ = nullptr;
    strip_ = nullptr;
    hide();
    // Without a parent the keyboard outlives the strip it was shown on.
    setParent(nullptr);
    return;
  }
  strip_ = strip;
  panel_ = strip->MidiPanel();
  panel_->Keyboard = this;
  topKey_ = 127 - panel_->KeyScroll;
  // setParent hides a widget, so visibility must be set after it, and Place needs the new parent
  // for its coordinates.
  setParent(strip);
  Place();
  setVisible(panel_->IsDetailView());
  raise();
  update();
}

// Uses the panel's geometry as it is, which works because it is taken in the coordinates of the
// strip, now the keyboard's parent too.
void TKeyboardControl::Place() {
  if (!panel_) return;
  const QRect g = panel_->geometry();
  setGeometry(g.x() - kWidth, g.y(), kWidth, g.height());
}

// topKey_ only tells whether a repaint is needed; Paint reads the scroll from the panel, which
// must hold the new value by the time the keyboard repaints.
void TKeyboardControl::SetTopKey(int32_t key) {
  if (key == topKey_) return;
  topKey_ = key;
  update();
}

// Serves both to draw a dot and to invalidate it, so the two agree. Without the bitmap it assumes
// 5 by 5 pixels.
QRect TKeyboardControl::DotRect(int32_t key) const {
  if (!panel_) return {};
  const int32_t scroll = panel_->KeyScroll;
  const double z = panel_->VerticalZoom;
  const int32_t c = (KeyRowTop(key, scroll, z) + KeyRowBottom(key, scroll, z)) / 2;
  const QPixmap& dot = BeatDotBmp(false);
  const int32_t w = dot.isNull() ? 5 : dot.width(), h = dot.isNull() ? 5 : dot.height();
  return QRect(3, c - h / 2, w, h);
}

void TKeyboardControl::paintEvent(QPaintEvent*) {
  ++RepaintCount;
  QPainter painter(this);
  Paint(painter);
}

void TKeyboardControl::Paint(QPainter& painter) {
  painter.fillRect(rect(), QColorOf(kKeyboardGround));
  if (!panel_) return;
  Museq_A* song = panel_->Common.SongA();
  const TSinglePartData* part = FindPart(song, panel_->PartKey);
  if (!song || !part) return;
  const int32_t scroll = panel_->KeyScroll;
  const double z = panel_->VerticalZoom;
  int32_t first = 0, last = 0;
  OctavesShown(scroll, z, height(), first, last);
  const int32_t octave = OctaveHeight(z);
  const QFont font = SmallQFont();
  painter.setFont(font);
  const QFontMetrics metrics(font);
  TGdiDc dc(&painter);
  if (DrawLog) dc.AttachLog(DrawLog);
  dc.SelectFont(SmallFont());
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextAlign(TA_LEFT | TA_TOP);
  // A drum part shows names in place of piano keys, listed upwards from the lowest visible octave.
  // Keys without a name in the drum set show their pitch name, and white keys are indented by 12
  // pixels. The branch returns early, so no lane dots appear here.
  if (part->DrumDisplay) {
    const int32_t bottom = KeyRowBottom(12 * first, scroll, z);
    const int32_t step = std::max(Round(z), 1);
    int32_t y = bottom - 10;
    for (int32_t k = 12 * first; k <= std::min(12 * last + 11, 127); ++k, y -= step) {
      std::string name = DrumName(*song, *part, k);
      if (name.empty()) name = PitchName(k, PitchStep(k));
      dc.TextOut(IsBlackKey(k) ? 0 : 12, y, name);
    }
    dc.SelectPen({TPenStyle::Solid, 1, 0x808080});
    dc.MoveTo(width() - 1, 0);
    dc.LineTo(width() - 1, height());
    return;
  }
  // The large picture is used once a key row is higher than 10 pixels; either one is stretched to
  // the octave's height.
  const QPixmap& bmp = KeyboardOctaveBmp(octave > 12 * 10);
  for (int32_t o = first; o <= last; ++o) {
    const int32_t top = KeyRowTop(12 * o + 11, scroll, z);
    if (!bmp.isNull())
      painter.drawPixmap(QRect(0, top, width(), octave), bmp);
    else
      painter.fillRect(QRect(0, top, width(), octave), Qt::white);
    // One character is enough because OctavesShown never gives an octave above 9.
    const std::string digit(1, static_cast<char>('0' + o));
    dc.TextOut(width() - 7, top + octave - metrics.height(), digit);
  }
  if (IsPerKeyLaneType(panel_->LaneType)) {
    // In per-key lanes the high byte of LaneNumber is the group and the low byte the key. Dots
    // mark the keys that have events or initial values in that group, so the user sees which keys
    // are worth choosing; the highlighted key has one in any case.
    const int32_t group = (static_cast<uint16_t>(panel_->LaneNumber) >> 8) & 0xFF;
    TNumberSet keys;
    part->Controllers.NumberSet(static_cast<uint16_t>(panel_->LaneType), static_cast<uint16_t>(group), keys);
    if (song->Lines)
      song->Lines->InitialValues.NumberSet(part->Line, static_cast<uint16_t>(panel_->LaneType),
                                           static_cast<uint16_t>(group), keys);
    for (int32_t k = 0; k < 128; ++k) {
      if (!keys.test(static_cast<size_t>(k)) && k != HighlightedKey) continue;
      const QRect r = DotRect(k);
      if (r.bottom() < 0 || r.top() > height()) continue;
      painter.drawPixmap(r.topLeft(), BeatDotBmp(k == HighlightedKey));
    }
  }
}

void TKeyboardControl::mousePressEvent(QMouseEvent* event) {
  if (!panel_) return;
  SetActiveDocForm(window());
  const int32_t key = KeyAtY(event->position().toPoint().y(), panel_->KeyScroll, panel_->VerticalZoom);
  // The old dot's area is invalidated before HighlightedKey changes and the new one after,
  // otherwise the former highlight would stay on screen.
  update(DotRect(HighlightedKey));
  HighlightedKey = key;
  update(DotRect(HighlightedKey));
  if (TCrossOverGate* gate = panel_->Common.Gate()) gate->PitchSet.SwitchNote(true, panel_->PartLine(), 100, key);
  if (IsPerKeyLaneType(panel_->LaneType)) {
    // Replaces only the key in the low byte and keeps the group: 0x0A24 with key 60 becomes
    // 0x0A3C. KeyAtY keeps the key within 0..127, so it can't spill into the high byte. The panel
    // is repainted too, because its lane now shows another key's events.
    panel_->LaneNumber = static_cast<int16_t>((static_cast<uint16_t>(panel_->LaneNumber) & 0xFF00) | key);
    panel_->update();
    update();
  }
}

// Ends the note begun by the press; the empty set names no note to keep.
void TKeyboardControl::mouseReleaseEvent(QMouseEvent*) {
  if (!panel_) return;
  if (TCrossOverGate* gate = panel_->Common.Gate()) gate->PitchSet.SwitchOffOthers({});
}

}  // namespace quor::windows
