// The symbols of a bar on the page: texts and lyrics with their hyphens,
// basic symbols and similes, text-line labels, slurs, hairpins, lines and
// automatic slurs that may run across systems, and the bar-level bar
// lines, endings, tempo marks and rehearsal marks; the key and meter
// markers of digit staves.
#include <algorithm>
#include <cmath>
#include <limits>

#include "layout/Sequence_C2.h"
#include "layout/Spacing.h"
#include "song/BarMath.h"
#include "song/NoteNames.h"
#include "song/PartDataUnit.h"

namespace quor {

namespace {

// The four span kinds must stay consecutive, because FormatBarAttachedSymbols picks them with one
// range test from kSymSlur to kSymAutoSlur.
constexpr uint8_t kSymSlur = 41;
constexpr uint8_t kSymHairpin = 42;
constexpr uint8_t kSymLine = 43;
constexpr uint8_t kSymAutoSlur = 44;
constexpr uint8_t kSymGuideLabel = 120;

// A value that is not finite becomes 0, and the clamp to two thousand million either way keeps the
// narrowing cast within int32_t. Halves round away from zero.
int32_t Round(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int32_t>(std::lround(std::clamp(v, -2e9, 2e9)));
}

// Sums of coordinates and stored symbol data are made in 64 bits and pinned here, so extreme data
// ends at the int32_t limits instead of overflowing.
int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Width and height of a text in song font n as layout measures it (the
// song fonts at scale 1, else the current writer's).
std::pair<int32_t, int32_t> TextSize(int32_t n, const std::string& text) {
  const TFontInfoList* list = GlobalFontList;
  // The writer's fonts serve when there is no global list or when it is too short for n. If
  // neither has the font, the size is zero by zero, so callers need no check of their own.
  if ((!list || list->Count() <= n) && CurrentPageWriter) list = &CurrentPageWriter->Fonts;
  if (!list || n < 0 || list->Count() <= n || !list->FontInfo(n).Font) return {0, 0};
  return TextExtent(*list->FontInfo(n).Font, text);
}

// The tonic step (0 = C) of the major key with key accidentals, -6..6.
int32_t MajorTonicStep(int32_t key) {
  // Entry key + 6 holds the step, and each further sharp adds 4 modulo 7: key 0 gives 0 (C), key 1
  // gives 4 (G), key -1 gives 3 (F). The table knows letters only; whether the tonic is sharp or
  // flat comes from KeyAlteration.
  static constexpr int32_t steps[13] = {4, 1, 5, 2, 6, 3, 0, 4, 1, 5, 2, 6, 3};
  return steps[std::clamp(key, -6, 6) + 6];
}

bool IsTextKind(uint8_t kind) { return kind == 1 || kind == 2 || kind == 3 || kind == 10 || kind == 15; }

}  // namespace

// ---- Symbols across systems ----

Museq_C2::TSpanEnds Museq_C2::SpanEndpoints(const TBarPos& start, double startBeat, const TBarPos& end) const {
  // Gives the two X positions of a span as seen from the system being formatted. The start must
  // not lie after the system nor the end before it; FormatBarAttachedSymbols sees to both. An end
  // outside the system gets an estimated X beyond its edge, so that slopes and openings can still
  // be worked out over the whole span.
  const TGroupStaff& system = *FormatSystem;
  const int32_t w = system.Width();
  // A system without bars counts as one, which keeps the divisor b - c + 1 below at least 1.
  const int32_t c = system.FirstBar, b = c + std::max(system.SongBarCount(), 1) - 1;
  const int32_t left = system.BarFormats->BarFormat(0).XStart;
  TSpanEnds s;
  if (start.BarIndex < c) {
    s.Shape = kSpanBegunBefore;
    // Each bar before the system counts as one average bar of this system. With a width of 800 and
    // 4 bars, a start two bars earlier lies 400 left of the left edge.
    s.X1 = Saturate(left + int64_t{Round(static_cast<double>(w) / (b - c + 1) * (start.BarIndex - c))});
  } else {
    const TBarFormatRec& f = system.BarFormats->BarFormat(system.DisplayIndexOfBar(start.BarIndex));
    s.X1 = BarBeatToXRounded(f, start.Bar, startBeat);
  }
  if (end.BarIndex > b) {
    // The shape set for the start is still needed here: a span that also began earlier becomes
    // kSpanBoth, otherwise it merely continues.
    s.Shape = s.Shape == kSpanBegunBefore ? kSpanBoth : kSpanContinues;
    // The first bar after the system puts the end a quarter width past the right edge, and each
    // further bar adds half a width. For a width of 800 that is 1000, then 1400.
    s.X2 = Saturate(int64_t{w} + int64_t{end.BarIndex - b} * w / 2 - w / 4);
  } else {
    const TBarFormatRec& f = system.BarFormats->BarFormat(system.DisplayIndexOfBar(end.BarIndex));
    s.X2 = BarBeatToXRounded(f, end.Bar, TickToBeat(end.Bar, end.Tick));
  }
  // A span begun in an earlier system has no start bar here, so it is filed under the first
  // display bar.
  s.DisplayBar = s.Shape == kSpanInside || s.Shape == kSpanContinues ? system.DisplayIndexOfBar(start.BarIndex) : 0;
  return s;
}

// Walks the bars of the system and up to reach bars before it, so that spans begun in earlier
// systems get a graphic here too. A span that starts more than reach bars before the system is not
// found, so reach must cover the longest one.
void Museq_C2::FormatBarAttachedSymbols(int32_t reach) {
  TGroupStaff& system = *FormatSystem;
  TPartStaff& staff = *FormatPartStaff;
  const int32_t part = staff.Part->Key;
  const int32_t first = system.FirstBar, last = first + std::max(system.SongBarCount(), 1) - 1;
  const int32_t from = std::max(first - std::max(reach, 0), 0);
  const int32_t w = system.Width();
  const int32_t left = system.BarFormats->BarFormat(0).XStart;
  const int32_t centre = staff.StaffCentre[0];
  barheadtyp* bar = BarByIndex(from);
  for (int32_t index = from; bar && index <= last; ++index, bar = bar->Next) {
    for (TSymbolNode* n : ListOf(PartFirstSymbol(bar, part))) {
      if (n->Kind < kSymSlur || n->Kind > kSymAutoSlur) continue;
      // A span never ends before it starts.
      const int32_t length = std::max(SymbolDataInt32(*n, n->Kind == kSymLine ? 5 : 0), 0);
      // The end is the start moved on by the stored length, which may carry it into a later bar.
      // Lines keep their length at offset 5 of the symbol data, the other kinds at offset 0.
      TBarPos start, end;
      SetPosition(start, index, SymbolTick(bar, *n), bar);
      end = start;
      AdvancePosition(end, length, false);
      // An earlier span that is over before this system must be dropped here, since SpanEndpoints
      // would look up its end bar among the bars of this system. One ending in the first bar is
      // kept.
      if (end.BarIndex < first) continue;
      const TSpanEnds span = SpanEndpoints(start, n->BeatPos, end);
      const int32_t y = centre + n->Y;
      switch (n->Kind) {
        case kSymSlur: {
          auto g = std::make_unique<TSlurObject>();
          const int32_t x1 = span.X1, x2 = span.X2;
          // The end height and both control heights are stored relative to the start height, not
          // to the staff centre.
          const int32_t y1 = y, y2 = Saturate(int64_t{y} + SymbolDataInt32(*n, 16));
          const int32_t c1 = Saturate(int64_t{y} + SymbolDataInt32(*n, 8));
          const int32_t c2 = Saturate(int64_t{y} + SymbolDataInt32(*n, 12));
          // With no width there is no chord direction to work from, so both control points move
          // sideways by a fifth of the height difference: 10 for a difference of 50.
          if (x1 == x2) {
            g->C1X = g->C2X = Saturate(int64_t{x1} + Round(0.2 * (static_cast<double>(y2) - y1)));
          } else {
            const double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
            // A level chord has vertical perpendiculars, whose slope would need a division by
            // zero. The control points then stand at 20 and 80 percent of the width: 120 and 180
            // for a slur from 100 to 200.
            if (dy == 0) {
              g->C1X = Saturate(int64_t{x1} + Round(0.2 * dx));
              g->C2X = Saturate(int64_t{x1} + Round(0.8 * dx));
            } else {
              // Each control point lies on the perpendicular through a
              // point of the chord, at its stored height.
              const double p1x = x1 + Round(0.2 * dx), p1y = y1 + Round(0.2 * dy);
              const double p2x = x1 + Round(0.8 * dx), p2y = y1 + Round(0.8 * dy);
              // Slope of the perpendicular, never zero because x1 and x2 differ here. For a chord
              // from (0, 0) to (100, 50) the slope is -2 and the first foot is (20, 10); a control
              // height of -30 then gives (-30 - 50) / -2 = 40 as its X.
              const double m = -dx / dy;
              g->C1X = Round((c1 - (p1y - m * p1x)) / m);
              g->C2X = Round((c2 - (p2y - m * p2x)) / m);
            }
          }
          g->C1Y = c1;
          g->C2Y = c2;
          g->X = x1;
          g->Y = y1;
          // The stored shift moves the end point alone; the control points above were worked out
          // from the unshifted end.
          g->EndX = Saturate(int64_t{x2} + SymbolDataInt32(*n, 4));
          g->EndY = y2;
          // A slur keeps its full ends, even outside the system, and passes the edges along as
          // clip limits. Hairpins and lines are instead cut to the edges here, with their heights
          // recalculated.
          g->ClipLeft = left;
          g->ClipRight = w;
          g->SpanKind = span.Shape;
          // The graphic refers to the song's own symbol and bar rather than holding copies, so
          // these must outlive it.
          g->Symbol = n;
          g->Bar = bar;
          staff.AddGraphic(std::move(g), 1, span.DisplayBar);
          break;
        }
        case kSymHairpin: {
          auto g = std::make_unique<TCrescObject>();
          const int32_t x1 = span.X1;
          int32_t x2 = Saturate(int64_t{span.X2} + SymbolDataInt32(*n, 4));
          // A hairpin without width is made 1 wide, so that its opening has a distance to grow
          // over.
          if (x1 == x2) x2 = Saturate(int64_t{x1} + 1);
          // The upper limit is never below left, because std::clamp requires ordered limits.
          const int32_t a = std::clamp(x1, left, std::max(left, w)), b = std::clamp(x2, left, std::max(left, w));
          const double opening = SymbolDataInt32(*n, 8);
          const bool openAtStart = SymbolDataByte(*n, 12) != 0;
          const double spanX = static_cast<double>(x2) - x1;
          // The opening at a cut edge is interpolated over the uncut span. A hairpin from -200 to
          // 200 that opens to 12 at its end shows 6 at an edge at 0; one open at its start also
          // shows 6 there, and 0 at its end.
          auto openingAt = [&](int32_t at) {
            // The width can still be zero when both ends are pinned at the int32_t limit, where
            // adding 1 had no effect.
            if (spanX == 0) return Round(opening);
            return Round(opening * (openAtStart ? x2 - static_cast<double>(at) : at - static_cast<double>(x1)) / spanX);
          };
          g->X = a;
          g->X2 = b;
          g->OpenStart = openingAt(a);
          g->OpenEnd = openingAt(b);
          g->Y = y;
          g->SpanKind = span.Shape;
          g->Symbol = n;
          g->Bar = bar;
          staff.AddGraphic(std::move(g), 1, span.DisplayBar);
          break;
        }
        case kSymLine: {
          auto g = std::make_unique<TLineObject>();
          const int32_t x1 = span.X1;
          const int32_t x2 = Saturate(int64_t{span.X2} + SymbolDataInt32(*n, 9));
          const int32_t a = std::clamp(x1, left, std::max(left, w)), b = std::clamp(x2, left, std::max(left, w));
          // Both heights are relative to the staff centre, so the second is not an offset from the
          // first. This from hides the bar index of the same name outside the switch.
          const double from = n->Y, to = SymbolDataInt32(*n, 1);
          // Finds the height where the line meets a cut edge. A line rising in value from 0 to 40
          // between X -100 and 300 has 10 at an edge at 0. A vertical line has no slope, so each
          // end takes its own stored height through whenFlat.
          auto heightAt = [&](int32_t at, double whenFlat) {
            if (x1 == x2) return Round(whenFlat);
            return Round(from + (to - from) * (at - static_cast<double>(x1)) / (static_cast<double>(x2) - x1));
          };
          g->X = a;
          g->X2 = b;
          g->Y = Saturate(int64_t{centre} + heightAt(a, from));
          g->Y2 = Saturate(int64_t{centre} + heightAt(b, to));
          g->SpanKind = span.Shape;
          g->Symbol = n;
          g->Bar = bar;
          staff.AddGraphic(std::move(g), 1, span.DisplayBar);
          break;
        }
        case kSymAutoSlur: {
          auto g = std::make_unique<TTransposingSlurObject>();
          // The stored staff number is limited to the staves the part has, and below to 2, so a
          // slur on a third staff is placed on the second.
          const int32_t staffNo = std::clamp(SymbolDataInt32(*n, 4), 1, std::max(staff.StaffCount(), 1));
          g->X = span.X1;
          g->EndX = span.X2;
          // Both ends get the same height; no curve is worked out for this kind here.
          g->Y = g->EndY = staff.StaffCentre[static_cast<size_t>(std::clamp(staffNo, 1, 2) - 1)] + n->Y;
          g->ClipLeft = left;
          g->ClipRight = w;
          g->SpanKind = span.Shape;
          g->Symbol = n;
          g->Bar = bar;
          staff.AddGraphic(std::move(g), std::clamp(staffNo, 1, 2), span.DisplayBar);
          break;
        }
        default:
          break;
      }
    }
  }
}

// ---- Part symbols ----

void Museq_C2::AddPartSymbolGraphics(barheadtyp* bar, int32_t part) {
  for (TSymbolNode* n : ListOf(PartFirstSymbol(bar, part))) {
    if (IsTextKind(n->Kind))
      AddTextSymbolGraphic(false, *n);
    else if (n->Kind == 100 || n->Kind == 101 || n->Kind == 103 || n->Kind == 104 || n->Kind == 106 ||
             n->Kind == 107)
      AddBasicSymbolGraphic(false, *n);
  }
}

void Museq_C2::AddGuideLabelGraphics(barheadtyp* bar, int32_t part) {
  const TBarFormatRec& format = FormatSystem->BarFormats->BarFormat(FormatDisplayIndex);
  for (TSymbolNode* n : ListOf(PartFirstSymbol(bar, part))) {
    if (n->Kind != kSymGuideLabel) continue;
    auto g = std::make_unique<TGuiderSymbObject>();
    g->Symbol = n;
    g->Bar = bar;
    // The beat is placed with the format of FormatDisplayIndex, so that index must belong to bar.
    g->X = BarBeatToXRounded(format, bar, n->BeatPos);
    g->Y = FormatPartStaff->StaffCentre[0] + n->Y;
    FormatPartStaff->AddGraphic(std::move(g), 1, FormatDisplayIndex);
  }
}

namespace {

// The offset of a bar-level symbol for the part of the system's first
// part staff.
void PartOffset(const TSymbolNode& symbol, int32_t part, int32_t& dx, int32_t& dy) {
  dx = dy = 0;
  if (symbol.PartOffsets) symbol.PartOffsets->GetOffset(part, dx, dy);
}

}  // namespace

// Serves part texts and bar-level texts alike. The flag decides whether hyphens are looked for,
// whether the part offset applies, and whether the staff or the system receives the graphic.
void Museq_C2::AddTextSymbolGraphic(bool systemLevel, TSymbolNode& symbol) {
  TGroupStaff& system = *FormatSystem;
  TPartStaff& staff = *FormatPartStaff;
  const TBarFormatRec& format = system.BarFormats->BarFormat(FormatDisplayIndex);
  const int32_t centre = staff.StaffCentre[0];
  int32_t alignment = 0, font = 0;
  std::string text;
  TextSymbolInfo(symbol, alignment, font, text);
  auto g = std::make_unique<TTextObject>();
  g->Symbol = &symbol;
  g->Bar = FormatBar;
  g->SystemLevel = systemLevel ? 1 : 0;
  g->Alignment = static_cast<int16_t>(alignment);
  g->Font = static_cast<uint16_t>(font);
  g->X = BarBeatToXRounded(format, FormatBar, symbol.BeatPos);
  g->Y = centre + symbol.Y;
  // A syllable followed by a hyphen: the hyphen stands between it and the
  // next syllable of its line when that one is in this system; otherwise
  // the syllable keeps its "-".
  if (!systemLevel && (symbol.Kind == 1 || symbol.Kind == 10) && text.size() > 1 && text.back() == '-') {
    barheadtyp* nextBar = nullptr;
    TSymbolNode* next = nullptr;
    int32_t moved = 0;
    // The next syllable of the same line is the nearest later symbol of equal kind, height and
    // first data value. The search ends at the system's last bar, so a syllable continued in the
    // next system keeps its "-".
    if (FindSameSymbolInBars(*this, system, symbol, FormatBar, nextBar, next, staff.Part->Key, moved, true)) {
      TLayoutRect own, other;
      TextSymbolRect(own, centre, format, FormatBar, symbol);
      // The next syllable may stand in a later bar, so its rectangle needs that bar's own format.
      const int32_t nextIndex = system.DisplayIndexOfBar(BarIndex(nextBar));
      TextSymbolRect(other, centre, system.BarFormats->BarFormat(nextIndex), nextBar, *next);
      g->Hyphen = 1;
      // The hyphen goes midway between the two texts: 120 when the first ends at 100 and the next
      // begins at 140. The sum is made in 64 bits.
      g->HyphenX = Saturate((int64_t{own.Right} + other.Left) / 2);
      g->HyphenY = own.Top;
    }
  }
  if (systemLevel) {
    int32_t dx = 0, dy = 0;
    PartOffset(symbol, staff.Part->Key, dx, dy);
    g->X += dx;
    g->Y += dy;
    system.AddGraphic(std::move(g), FormatDisplayIndex);
  } else {
    staff.AddGraphic(std::move(g), 1, FormatDisplayIndex);
  }
}

// Finds the nearest symbol like the given one, forward or backward, without leaving the system.
// The three results are written only on success, so callers must test the return value first.
// Going backward, barsMoved is zero or negative.
bool FindSameSymbolInBars(const Museq_A& song, const TGroupStaff& system, const TSymbolNode& symbol, barheadtyp* bar,
                          barheadtyp*& foundBar, TSymbolNode*& foundSymbol, int32_t part, int32_t& barsMoved,
                          bool forward) {
  if (!bar) return false;
  const int32_t first = system.FirstBar, last = first + std::max(system.SongBarCount(), 1) - 1;
  const int32_t value = SymbolDataInt32(symbol, 0);
  int32_t index = song.BarIndex(bar);
  int32_t moved = 0;
  barheadtyp* bestBar = nullptr;
  TSymbolNode* best = nullptr;
  double bestBeat = 0;
  int32_t bestMoved = 0;
  for (barheadtyp* b = bar; b && (forward ? index <= last : index >= first);
       b = forward ? b->Next : b->Prev, index += forward ? 1 : -1, moved += forward ? 1 : -1) {
    // Each bar moved shifts beats by 1000, so positions in different bars compare as plain
    // numbers: beat 3 of the next bar ranks as 1003, of the previous bar as -997. This holds while
    // beats stay well below 1000.
    const double offset = 1000.0 * moved;
    for (TSymbolNode* n : ListOf(PartFirstSymbol(b, part))) {
      if (n == &symbol || n->Kind != symbol.Kind || n->Y != symbol.Y || SymbolDataInt32(*n, 0) != value) continue;
      const double beat = n->BeatPos + offset;
      // The comparison is strict, so a like symbol on the same beat of the same bar is not a
      // match.
      const bool beyond = forward ? beat > symbol.BeatPos : beat < symbol.BeatPos;
      // On equal beats the symbol met first in the list is kept.
      if (!beyond || (best && (forward ? beat >= bestBeat : beat <= bestBeat))) continue;
      best = n;
      bestBar = b;
      bestBeat = beat;
      bestMoved = moved;
    }
  }
  if (!best) return false;
  foundBar = bestBar;
  foundSymbol = best;
  barsMoved = bestMoved;
  return true;
}

void Museq_C2::AddBasicSymbolGraphic(bool systemLevel, TSymbolNode& symbol) {
  TGroupStaff& system = *FormatSystem;
  TPartStaff& staff = *FormatPartStaff;
  const TBarFormatRec& format = system.BarFormats->BarFormat(FormatDisplayIndex);
  std::unique_ptr<TSymbolGraphic> g;
  // Kind 101 covers more than similes: only these two subkinds become one, '_' over two bars and
  // 'c' over one. The rest are drawn as basic symbols.
  if (symbol.Kind == 101 && (symbol.SubKind == '_' || symbol.SubKind == 'c')) {
    auto simile = std::make_unique<TSimileObject>();
    simile->TwoBar = symbol.SubKind == '_' ? 1 : 0;
    g = std::move(simile);
  } else {
    g = std::make_unique<TBasicSymbObject>();
  }
  g->Symbol = &symbol;
  g->Bar = FormatBar;
  g->SystemLevel = systemLevel ? 1 : 0;
  g->X = BarBeatToXRounded(format, FormatBar, symbol.BeatPos);
  g->Y = staff.StaffCentre[0] + symbol.Y;
  if (systemLevel) {
    int32_t dx = 0, dy = 0;
    PartOffset(symbol, staff.Part->Key, dx, dy);
    g->X += dx;
    g->Y += dy;
    system.AddGraphic(std::move(g), FormatDisplayIndex);
  } else {
    staff.AddGraphic(std::move(g), 1, FormatDisplayIndex);
  }
}

// ---- Bar-level symbols ----

void Museq_C2::AddBarLevelGraphics(barheadtyp* bar) {
  // Bar-level symbols belong to the whole system, so they are made just once, while its first part
  // staff is being formatted. That staff's part also decides which offsets apply. The count is
  // tested first because PartStaff(0) needs a staff.
  if (FormatSystem->Count() == 0 || FormatSystem->PartStaff(0) != FormatPartStaff) return;
  AddRehearsalMarkGraphic(bar);
  for (TSymbolNode* n : ListOf(bar->BarSymbols)) {
    if (n->Kind >= 1 && n->Kind <= 15)
      AddTextSymbolGraphic(true, *n);
    else if (n->Kind >= 25 && n->Kind <= 27)
      AddEndingGraphic(*n);
    else if (n->Kind == 102)
      AddBarLineGraphic(*n);
    else if (n->Kind == 105)
      AddBasicSymbolGraphic(true, *n);
    else if (n->Kind == 108 || n->Kind == 109)
      AddTempoMarkGraphic(*n);
  }
}

void Museq_C2::AddRehearsalMarkGraphic(barheadtyp* bar) {
  if (!bar->RehearsalMark) return;
  const TBarFormatRec& format = FormatSystem->BarFormats->BarFormat(FormatDisplayIndex);
  int32_t dx = 0, dy = 0;
  RehearsalMarkGetOffset(*bar->RehearsalMark, FormatPartStaff->Part->Key, dx, dy);
  auto g = std::make_unique<TRehearsalmarkObject>();
  // The bar keeps ownership of the mark; the graphic only points to it.
  g->Mark = bar->RehearsalMark.get();
  g->X = Saturate(int64_t{format.NotesX} + 3 * int64_t{dx});
  // The offsets count threefold, and a positive dy lowers the Y value. With the staff centre at
  // 100 and dy 4 the mark is at 100 - 12 - 36 = 52.
  g->Y = Saturate(int64_t{FormatPartStaff->StaffCentre[0]} - 3 * int64_t{dy} - 36);
  FormatSystem->AddGraphic(std::move(g), FormatDisplayIndex);
}

// Subkind 'Y' is the start repeat. Of the others, 'X' stands 3 before the bar's end and the rest
// 5.
void Museq_C2::AddBarLineGraphic(TSymbolNode& symbol) {
  const TBarFormatRec& format = FormatSystem->BarFormats->BarFormat(FormatDisplayIndex);
  auto g = std::make_unique<TBarLineSymb>();
  g->Symbol = &symbol;
  g->Bar = FormatBar;
  g->SystemLevel = 1;
  // A start repeat follows the bar's clef, key and meter; the others stand
  // at its end.
  if (symbol.SubKind == 'Y')
    g->X = format.XStart + format.ClefWidth + format.KeyWidth + format.MeterWidth;
  else
    g->X = format.XEnd - (symbol.SubKind == 'X' ? 3 : 5);
  g->Y = FormatPartStaff->StaffTopY(1);
  FormatSystem->AddGraphic(std::move(g), FormatDisplayIndex);
}

void Museq_C2::AddEndingGraphic(TSymbolNode& symbol) {
  const TBarFormatRec& format = FormatSystem->BarFormats->BarFormat(FormatDisplayIndex);
  int32_t dx = 0, dy = 0;
  PartOffset(symbol, FormatPartStaff->Part->Key, dx, dy);
  auto g = std::make_unique<THouseObject>();
  g->Symbol = &symbol;
  g->Bar = FormatBar;
  g->SystemLevel = 1;
  // The bracket starts after clef and key but does not leave room for the meter. Both ends take
  // the same dx, so an offset moves it without changing its length.
  g->X = format.XStart + format.ClefWidth + format.KeyWidth + dx;
  g->X2 = format.XEnd + dx;
  g->Y = FormatPartStaff->TopY + dy;
  FormatSystem->AddGraphic(std::move(g), FormatDisplayIndex);
}

void Museq_C2::AddTempoMarkGraphic(TSymbolNode& symbol) {
  const TBarFormatRec& format = FormatSystem->BarFormats->BarFormat(FormatDisplayIndex);
  int32_t dx = 0, dy = 0;
  PartOffset(symbol, FormatPartStaff->Part->Key, dx, dy);
  auto g = std::make_unique<TTempomarkingObject>();
  g->Symbol = &symbol;
  g->Bar = FormatBar;
  g->SystemLevel = 1;
  g->X = BarBeatToXRounded(format, FormatBar, symbol.BeatPos) + dx;
  g->Y = FormatPartStaff->StaffCentre[0] + symbol.Y + dy;
  // The subkind packs two things: the low four bits hold the note value, and bit 0x20 tells
  // whether it is dotted.
  const int32_t code = symbol.SubKind & 15;
  const bool dotted = (symbol.SubKind & 0x20) != 0;
  g->NoteValue = code;
  g->Dotted = dotted ? 1 : 0;
  if (symbol.Kind == 108) {
    // The beats per minute of the shown note: a quarter shows the tempo, a
    // dotted quarter two thirds of it.
    const double tempo = TempoAt(FormatBar, SymbolTick(FormatBar, symbol));
    // Scales the tempo from quarters to the shown note, a dot taking off a third. At tempo 120,
    // code 8 gives 240, code 2 gives 60, and a dotted 4 gives (4 - 1.33) / 4 * 120 = 80.
    g->Number = Round((code - code / 3.0 * (dotted ? 1 : 0)) / 4.0 * tempo);
  } else {
    // The other kind sets a second note value in place of a number, read from the symbol data with
    // its own dot flag.
    g->Number = 0;
    g->NoteValue2 = SymbolDataInt32(symbol, 0);
    g->Dotted2 = SymbolDataByte(symbol, 4) != 0 ? 1 : 0;
  }
  FormatSystem->AddGraphic(std::move(g), FormatDisplayIndex);
}

// ---- Digit staves ----

TAsianKeyMeter* Museq_C2::AddDigitKeyMarker(barheadtyp* bar, int32_t part, int32_t key) {
  const TBarFormatRec& format = FormatSystem->BarFormats->BarFormat(FormatDisplayIndex);
  const bool minor = bar->Keys && bar->Keys->IsMinor(part);
  int32_t step = MajorTonicStep(key);
  // The relative minor's tonic lies five steps above the major one: C (0) gives A (5), and G (4)
  // gives 9 modulo 7 = 2, E.
  if (minor) step = (step + 5) % 7;
  auto g = std::make_unique<TAsianKeyMeter>();
  g->KeyShown = 1;
  g->KeyText = minor ? "6=" : "1=";
  g->KeyLetter = "CDEFGAB"[step];
  g->KeyAccidental = KeyAlteration(key, step);
  const auto [width, height] = TextSize(9, g->KeyText);
  g->AccidentalX = width;
  // An accidental takes 6 between the text and the letter; without one the letter follows
  // directly.
  g->LetterX = width + (g->KeyAccidental != 0 ? 6 : 0);
  g->HalfHeight = height / 2;
  g->X = format.XStart;
  g->Y = FormatPartStaff->StaffCentre[0] - g->HalfHeight;
  TAsianKeyMeter* marker = g.get();
  FormatPartStaff->AddGraphic(std::move(g), 1, FormatDisplayIndex);
  return marker;
}

// Measures a marker without making one. Its distances must match those set in AddDigitKeyMarker
// and AddDigitMeterMarker, so change them together.
int32_t DigitMarkerWidth(bool keyShown, int32_t key, bool minor, bool meterShown, int32_t numerator,
                         int32_t denominator) {
  // As the markers are drawn: the letter after the text and alteration,
  // the digits 16 after the letter's start.
  int32_t letterX = 0, width = 0;
  if (keyShown) {
    int32_t step = MajorTonicStep(key);
    if (minor) step = (step + 5) % 7;
    letterX = TextSize(9, minor ? "6=" : "1=").first + (KeyAlteration(key, step) != 0 ? 6 : 0);
    width = letterX + TextSize(9, std::string(1, "CDEFGAB"[step])).first;
  }
  if (meterShown) {
    const auto digits = [](int32_t v) { return v >= 100 ? 3 : v >= 10 ? 2 : 1; };
    // The wider number decides, at 7 a digit and at most three digits. With the letter at 20, a
    // 12/8 meter reaches 20 + 16 + 14 = 50. The maximum keeps a wide key letter from being cut
    // short.
    width = std::max(width, letterX + 16 + 7 * std::max(digits(std::abs(numerator)), digits(std::abs(denominator))));
  }
  return width;
}

void Museq_C2::AddDigitMeterMarker(TAsianKeyMeter* marker, int32_t numerator, int32_t denominator) {
  // A null marker means no key is shown in this bar, so the meter gets a graphic of its own,
  // centred by the height of a digit instead of the key text.
  if (!marker) {
    const TBarFormatRec& format = FormatSystem->BarFormats->BarFormat(FormatDisplayIndex);
    auto g = std::make_unique<TAsianKeyMeter>();
    g->HalfHeight = TextSize(6, "0").second / 2;
    g->X = format.XStart;
    g->Y = FormatPartStaff->StaffCentre[0] - g->HalfHeight;
    marker = g.get();
    FormatPartStaff->AddGraphic(std::move(g), 1, FormatDisplayIndex);
  }
  marker->MeterShown = 1;
  marker->Numerator = numerator;
  marker->Denominator = denominator;
  marker->NumeratorX = marker->DenominatorX = marker->LetterX + 16;
  const bool numWide = numerator >= 10, denWide = denominator >= 10;
  // A single digit is moved by 4 to stand about centred against a wider number: in 4/16 the 4
  // moves, in 12/8 the 8. Three digits are treated like two.
  if (!numWide && denWide) marker->NumeratorX += 4;
  if (numWide && !denWide) marker->DenominatorX += 4;
}

}  // namespace quor
