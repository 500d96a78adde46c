// Rests the layout makes: whole-bar and multi-bar rests of empty bars and
// the rests filling the gaps of each voice, split along the bar's beats,
// matched with the rests stored in the song, and set in place.
#include "layout/LayoutRests.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <tuple>
#include <vector>

#include "base/Utilities.h"
#include "layout/Sequence_C2.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/NotePieces.h"
#include "song/PartDataUnit.h"

namespace quor {

namespace {

constexpr uint8_t kScratchMatched = 0x01;
// Nested splits go a few levels deep for any sound bar; the bound keeps a
// damaged meter from recursing without end.
constexpr int kMaxSplitDepth = 24;

int32_t RestStaff(uint8_t flags) { return (flags & kRestStaffBits) >> 1; }

int32_t ScratchValue(const TRestRec& r) {
  int32_t v = 0;
  std::memcpy(&v, r.LayoutScratch.data() + 1, sizeof v);
  return v;
}
void SetScratchValue(TRestRec& r, int32_t v) { std::memcpy(r.LayoutScratch.data() + 1, &v, sizeof v); }

// a / b against c / d: negative, 0 or positive (denominators above 0).
int64_t CompareFractions(int64_t a, int64_t b, int64_t c, int64_t d) { return a * d - c * b; }

class TRestSplitter {
 public:
  TRestSplitter(const barheadtyp& bar, int32_t baseGrid, TSuperObject* voice, int32_t group, TRestPieces& pieces)
      : bar_(bar), n_(std::max<int32_t>(bar.Numerator, 1)), base_(std::max(baseGrid, 1)), voice_(voice),
        group_(group), pieces_(pieces) {}

  void Span(int32_t start, int32_t sg, int32_t end, int32_t eg, int depth) {
    if (depth > kMaxSplitDepth || sg <= 0 || eg <= 0 || sg > 255 || eg > 255 || start < 0) return;
    end = std::min(end, eg - 1);
    if (CompareFractions(start, sg, end + 1, eg) >= 0) return;
    const bool cs = Compatible(sg), ce = Compatible(eg);
    if (cs && ce) {
      const int32_t u = std::max(sg, eg);
      Beats(start * u / sg, (end + 1) * u / eg - 1, u);
      return;
    }
    if (cs) {
      if (sg < base_) {
        start = start * base_ / sg;
        sg = base_;
      }
      Boundary(start, sg, end, eg, true);
      return;
    }
    if (ce) {
      if (eg < base_) {
        end = (end + 1) * base_ / eg - 1;
        eg = base_;
      }
      Boundary(start, sg, end, eg, false);
      return;
    }
    const bool backwards = eg > sg;
    int32_t k = 0;
    bool onBeat = false;
    if (FindGridStep(start, sg, n_, k, onBeat) && onBeat) Tuplet(k, n_);
    if (sg % n_ == 0 && eg % n_ == 0) {
      const int32_t ws = sg / n_, we = eg / n_;
      const int32_t bs = start / ws, be = end / we;
      if (bs < (end + 1) / we) {
        Span(start, sg, bs, n_, depth + 1);
        if (be == bs) {
          Tuplet(end + 1, eg);
        } else if (be == bs + 1) {
          Span(be, n_, end, eg, depth + 1);
        } else {
          Span(bs + 1, n_, be - 1, n_, depth + 1);
          Span(be, n_, end, eg, depth + 1);
        }
        return;
      }
      if (start % ws == 0) {
        Span(start * base_ / sg, base_, end, eg, depth + 1);
        return;
      }
    }
    Boundary(start, sg, end, eg, backwards);
  }

 private:
  bool Compatible(int32_t g) const { return g > 0 && g % n_ == 0 && IsPowerOfTwo(g / n_); }

  void Tuplet(int32_t start, int32_t grid) {
    if (voice_) AddTupletRecord(*voice_, start, grid, group_, group_, true, false);
  }

  // Whether position p / q may divide a span between grids sg and eg.
  bool IsBoundary(int64_t p, int64_t q, int32_t sg, int32_t eg) const {
    if ((p * sg) % q != 0 || (p * eg) % q != 0) return false;
    if (sg % n_ == 0 && eg % n_ == 0) return true;
    if ((p * n_) % q == 0) return true;
    const int32_t hi = std::max(sg, eg), lo = std::min(sg, eg);
    return hi % lo == 0 && IsPowerOfTwo(hi / lo);
  }

  // The span divided at the boundary nearest its end (backwards) or its
  // start: the part before it on the start grid, the part after it on the
  // end grid, which starts a tuplet region of its own.
  void Boundary(int32_t start, int32_t sg, int32_t end, int32_t eg, bool backwards) {
    int64_t bNum = -1, bDen = 1;
    if (backwards) {
      const int64_t low = (int64_t{start} * eg + sg - 1) / sg;
      for (int64_t k = end + 1; k >= low && bNum < 0; --k)
        if (IsBoundary(k, eg, sg, eg)) bNum = k, bDen = eg;
    } else {
      const int64_t high = (int64_t{end} + 1) * sg / eg;
      for (int64_t k = start; k <= high && bNum < 0; ++k)
        if (IsBoundary(k, sg, sg, eg)) bNum = k, bDen = sg;
    }
    if (bNum < 0) {
      // No position both grids share lies inside the span: it is written
      // on their common grid when that fits a rest's grid byte.
      const int64_t l = std::lcm(int64_t{sg}, int64_t{eg});
      if (l <= 255)
        Beats(static_cast<int32_t>(start * l / sg), static_cast<int32_t>((end + 1) * l / eg - 1),
              static_cast<int32_t>(l));
      return;
    }
    const int32_t onStart = static_cast<int32_t>(bNum * sg / bDen);
    const int32_t onEnd = static_cast<int32_t>(bNum * eg / bDen);
    if (onStart > start) Beats(start, onStart - 1, sg);
    if (onEnd < end + 1) Beats(onEnd, end, eg);
    Tuplet(onEnd, eg);
  }

  // A span on one grid, cut at the beats where the grid needs it.
  void Beats(int32_t s, int32_t e, int32_t g) {
    if (s > e || g <= 0) return;
    if (g < n_ && n_ % g == 0) {
      s = s * n_ / g;
      e = (e + 1) * n_ / g - 1;
      g = n_;
    }
    const int32_t h = g / Grouping(g).Count;
    if (h <= 1 || IsPowerOfTwo(g)) {
      Pieces(s, e, g);
      return;
    }
    if (s % h != 0) {
      const int32_t beatEnd = (s / h + 1) * h - 1;
      Pieces(s, std::min(e, beatEnd), g);
      s = beatEnd + 1;
      if (s > e) return;
    }
    const int32_t lastBeat = (e + 1) % h == 0 ? e + 1 : e / h * h;
    if (lastBeat > s) Pieces(s / h, lastBeat / h - 1, g / h);
    if (lastBeat <= e) Pieces(lastBeat, e, g);
  }

  struct TGrouping {
    int32_t Count = 1, Unit = 4, PatternLength = 0;
    const uint8_t* Pattern = nullptr;
  };
  TGrouping Grouping(int32_t g) {
    TGrouping out;
    BeamGroupPattern(&bar_, g, out.Count, out.Unit, out.Pattern, buffer_);
    out.Count = std::max(out.Count, 1);
    out.PatternLength = out.Pattern == buffer_.data() ? static_cast<int32_t>(buffer_.size()) : kBeatSlots;
    return out;
  }

  // The rests of a span on grid g, first to last.
  void Pieces(int32_t s, int32_t e, int32_t g) {
    const TGrouping grouping = Grouping(g);
    const int32_t count = grouping.Count, h = std::max(g / count, 1);
    while (s <= e) {
      const int32_t span = e - s + 1;
      int32_t length = 0;
      if (IsPowerOfTwo(g) || (h > 1 && IsPowerOfTwo(h))) {
        int32_t rs = s, v = g, n = span;
        HalveWhileEven3(rs, v, n);
        if (n == 1 || ((rs + 1) % 4 != 0 && v >= 4 * count && (n == 2 || (n == 3 && (rs + 2) % 4 != 0)))) {
          length = span;
        } else {
          length = (g - s) & -(g - s);  // the largest power of two dividing it
          while (length > span) length /= 2;
        }
      } else if (g % 3 != 0) {
        int32_t groupStart = 0, groupLength = 0;
        BeatGroupAt(grouping.Pattern, grouping.PatternLength, count * s / g, groupStart, groupLength);
        int32_t m = h * (groupStart + groupLength);
        if (m <= s) m = g;  // past the pattern: nothing limits the piece
        length = groupLength > 0 && (h * groupLength) % 3 == 0 ? TernaryPieceLength(s, e, m)
                                                              : BinaryPieceLength(s, e, m, g);
      } else {
        length = TernaryPieceLength(s, e, g);
      }
      length = std::clamp(length, 1, span);
      int32_t reduced = length, value = grouping.Unit * HighBitValue(static_cast<uint8_t>(h));
      HalveWhileEven(reduced, value);
      const bool dotted = reduced == 3;
      if (dotted) value /= 2;
      auto piece = std::make_unique<TRestGraphic>();
      piece->StartNum = static_cast<uint8_t>(s);
      piece->LenNum = static_cast<uint8_t>(length);
      piece->Den = static_cast<uint8_t>(g);
      piece->Value = static_cast<uint8_t>(value >= 1 && value <= 255 ? value : 0);
      piece->RestFlags = dotted ? kRestDotted : 0;
      pieces_.push_back(std::move(piece));
      s += length;
    }
  }

  const barheadtyp& bar_;
  const int32_t n_, base_;
  TSuperObject* voice_;
  const int32_t group_;
  TRestPieces& pieces_;
  std::vector<uint8_t> buffer_;
};

// The voice objects of a staff in the displayed bar being formatted.
int32_t VoiceObjectsOfStaff(const TPartStaff& staff, int32_t displayIndex, int32_t staffNo) {
  if (displayIndex < 0 || static_cast<size_t>(displayIndex) >= staff.BarGraphics.size()) return 0;
  int32_t n = 0;
  const TGraphicChain& chain = staff.BarGraphics[static_cast<size_t>(displayIndex)][std::clamp(staffNo, 1, 2) - 1];
  for (const TMusGraphic* g = chain.First; g; g = g->Next)
    if (dynamic_cast<const TSuperObject*>(g)) ++n;
  return n;
}

// Every note unit of a voice in time order, with its stem group.
struct TUnitAt {
  TNotesUnit* Unit;
  int32_t Group;
};
std::vector<TUnitAt> UnitsOf(TSuperObject& voice) {
  std::vector<TUnitAt> out;
  for (size_t g = 0; g < voice.StemGroups.size(); ++g)
    for (auto& u : voice.StemGroups[g]->Units)
      if (!u->Notes.empty() && u->First().Note && u->First().Note->Den > 0)
        out.push_back({u.get(), static_cast<int32_t>(g)});
  return out;
}

}  // namespace

int32_t RestBaseGrid(int32_t numerator) {
  int32_t g = std::max(numerator, 1) * 8;
  while (g > 64) g /= 2;
  return g;
}

void SplitRestSpan(const barheadtyp& bar, int32_t baseGrid, TSuperObject* voice, int32_t stemGroup, int32_t start,
                   int32_t startGrid, int32_t end, int32_t endGrid, TRestPieces& pieces) {
  TRestSplitter(bar, baseGrid, voice, stemGroup, pieces).Span(start, startGrid, end, endGrid, 0);
}

// Gives the pieces their vertical position and flags, matches each with the
// part's stored rests of the bar and moves it into the voice's rest chain;
// a rest matched by a hidden stored rest is dropped. Without a voice (an
// empty bar) a voice object is made for the staff on the first rest.
void MatchRestPieces(Museq_C2& song, TSuperObject* voice, int32_t staffNo, TRestPieces& pieces, int32_t origyUnits,
                     int32_t lineDistance, uint8_t flags) {
  TPartStaff& staff = *song.FormatPartStaff;
  barheadtyp* bar = song.FormatBar;
  const int32_t part = staff.Part->Key;
  const auto origy = static_cast<int8_t>(std::clamp(origyUnits / std::max(lineDistance, 1), -128, 127));
  for (auto& piece : pieces) {
    TRestGraphic& r = *piece;
    r.OrigY = origy;
    r.OffsetX = r.OrigY2 = 0;
    r.RestFlags = static_cast<uint8_t>((r.RestFlags & ~kRestStaffBits) | ((staffNo & 7) << 1) | flags);
    r.Bar = bar;
    const int64_t den = std::max<uint8_t>(r.Den, 1);
    for (TRestRec* s : ListOf(PartFirstRest(bar, part))) {
      if (s->Den == 0) continue;
      const int64_t c = CompareFractions(s->StartNum, s->Den, r.StartNum, den);
      if (c < 0) continue;
      if (c > 0) break;
      if (RestStaff(s->RestFlags) != RestStaff(r.RestFlags) || (s->LayoutScratch[0] & kScratchMatched)) continue;
      const int32_t scratch = ScratchValue(*s);
      const int32_t stored = static_cast<int8_t>(s->Placement[1]);
      const bool same = s->StartNum == r.StartNum && s->LenNum == r.LenNum && s->Den == r.Den &&
                        s->Placement[0] == r.Value;
      bool found = false;
      if (same && scratch == 0 && stored == r.OrigY) {
        found = true;
      } else if (same && (stored == r.OrigY || ((scratch > 0) == (stored > r.OrigY) &&
                                                 std::llabs(int64_t{scratch} / 2) >= std::abs(stored - r.OrigY)))) {
        // The stored rest may follow the computed place this far.
        s->Placement[1] = static_cast<uint8_t>(r.OrigY);
        SetScratchValue(*s, 0);
        found = true;
      }
      if (!found) continue;
      if (RestIsImplicit(*s)) break;
      s->LayoutScratch[0] |= kScratchMatched;
      r.StartNum = s->StartNum;
      r.LenNum = s->LenNum;
      r.Den = s->Den;
      r.Value = s->Placement[0];
      r.OrigY = static_cast<int8_t>(s->Placement[1]);
      r.OffsetX = static_cast<int8_t>(s->Placement[2]);
      r.OrigY2 = static_cast<int8_t>(s->Placement[3]);
      r.RestFlags = s->RestFlags;
      r.Scratch = s->LayoutScratch;
      r.Rest = s;
      break;
    }
    if (r.RestFlags & kRestHidden) {
      piece.reset();
      continue;
    }
    if (!voice) {
      auto made = std::make_unique<TSuperObject>(bar, song.FormatDisplayIndex, bar->Numerator, staffNo, &staff);
      made->BaseY = staff.StaffBottomY(1);
      voice = made.get();
      staff.AddGraphic(std::move(made), std::clamp(staffNo, 1, 2), song.FormatDisplayIndex);
    }
    voice->AddRest(std::move(piece));
  }
  pieces.clear();
}

void Museq_C2::BuildRests(barheadtyp* bar, int32_t staffNo) {
  TPartStaff& staff = *FormatPartStaff;
  TSinglePartData& part = *staff.Part;
  const TBarFormatRec& format = FormatSystem->BarFormats->BarFormat(FormatDisplayIndex);
  const int32_t centre = staff.StaffCentre[static_cast<size_t>(std::clamp(staffNo, 1, 2) - 1)];
  if (format.SongBarCount >= 2) {
    // The displayed bar's first song bar makes it; its last adds nothing.
    if (!FormatMultirestEnd)
      staff.AddGraphic(std::make_unique<TMultirestObject>(format.NotesX, format.NotesWidth, centre,
                                                          format.SongBarCount),
                       std::clamp(staffNo, 1, 2), FormatDisplayIndex);
    return;
  }
  if (!Work.Voices.empty() || PartHasRestBreakingSymbol(bar, part.Key)) return;
  const int32_t lineDistance = staff.LineDistance;
  TRestPieces pieces;
  int32_t origy = 0;
  if (!BarIsPickup(bar)) {
    auto whole = std::make_unique<TRestGraphic>();
    whole->StartNum = 0;
    whole->LenNum = 1;
    whole->Den = 1;
    whole->Value = 1;
    pieces.push_back(std::move(whole));
    // It hangs from the line above the centre; audio parts and drum parts
    // shown on a single line keep it on the middle line.
    const bool middle = staff.Kind == kStaffAudio || part.DrumDisplay == 2 || part.DrumDisplay == 3;
    origy = middle ? 0 : -lineDistance;
  } else {
    const int32_t n = std::max<int32_t>(bar->Numerator, 1);
    SplitRestSpan(*bar, RestBaseGrid(n), nullptr, 0, 0, n, n - 1, n, pieces);
  }
  MatchRestPieces(*this, nullptr, staffNo, pieces, origy, lineDistance, kRestLayoutPlaced);
}

void Museq_C2::BuildGapRests(TSuperObject& voice) {
  TPartStaff& staff = *FormatPartStaff;
  barheadtyp& bar = *FormatBar;
  const std::vector<TUnitAt> units = UnitsOf(voice);
  if (units.empty()) return;
  const int32_t g = RestBaseGrid(bar.Numerator);
  const int32_t staffNo = std::clamp(voice.StaffNo, 1, 2);
  const int32_t centre = staff.StaffCentre[static_cast<size_t>(staffNo - 1)];
  const int32_t lineDistance = std::max(staff.LineDistance, 1);
  const bool oneVoice = VoiceObjectsOfStaff(staff, FormatDisplayIndex, staffNo) == 1;

  // One gap: its pieces, where they stand, and their links to the units
  // around them.
  auto gap = [&](TRestPieces& pieces, TNotesUnit* before, TNotesUnit* after, int32_t topY, int32_t direction,
                 const TStemGroup* beamed) {
    if (pieces.empty()) return;
    pieces.front()->Before = before;
    pieces.back()->After = after;
    int32_t y = topY - 4 * direction;
    uint8_t flags = 0;
    if (beamed) {
      const int32_t k = beamed->MaxValue / 16;
      const int32_t x = FormatSystem->TimeToX(FormatDisplayIndex, bar.Numerator, pieces.front()->StartNum,
                                              std::max<int32_t>(pieces.front()->Den, 1));
      const int32_t line = LinearAt(beamed->X1, beamed->Y1, x, beamed->Slope);
      if (beamed->Direction > 0) {
        y = line + 5 * k + (beamed->MaxValue == 64 ? 7 : 8);
        const int32_t d = y - centre;
        y = centre + (d >= 0 ? (d + 5) / 6 : -(-d / 6)) * 6;  // the staff line at or below
        if (pieces.front()->Value > 16) y += 6;
      } else {
        y = line - 5 * k - 14;
        const int32_t d = y - centre;
        y = centre + (d >= 0 ? d / 6 : -((-d + 5) / 6)) * 6;  // the staff line at or above
      }
      // A lone voice's rest above the centre goes back to the middle line,
      // unless the beam crosses it there.
      const int32_t band = 5 * k + 3;
      const bool beamOnCentre =
          beamed->Direction > 0 ? centre >= line && centre <= line + band : centre >= line - band && centre <= line;
      if (!(y < centre && oneVoice) || beamOnCentre) flags = kRestLayoutPlaced;
    }
    MatchRestPieces(*this, &voice, staffNo, pieces, y - centre, lineDistance, flags);
  };

  TRestPieces pieces;
  // Before the first unit.
  const TUnitAt& first = units.front();
  const TNoteRec& firstNote = *first.Unit->First().Note;
  if (firstNote.StartNum != 0) {
    SplitRestSpan(bar, g, &voice, first.Group, 0, g, firstNote.StartNum - 1, firstNote.Den, pieces);
    gap(pieces, nullptr, first.Unit, first.Unit->First().Y, voice.Direction, nullptr);
  }
  // Between units.
  for (size_t i = 0; i + 1 < units.size(); ++i) {
    const TUnitAt& a = units[i];
    const TUnitAt& b = units[i + 1];
    const TNoteRec& earlier = *a.Unit->First().Note;
    const TNoteRec& later = *b.Unit->First().Note;
    const int32_t earlierEnd = earlier.StartNum + earlier.LenNum;
    if (earlier.TieNext || CompareFractions(later.StartNum, later.Den, earlierEnd, earlier.Den) <= 0) continue;
    if (NoteTupletForceEnd(later)) {
      AddTupletRecord(voice, later.StartNum, later.Den, b.Group, b.Group, true, true);
    } else if (later.Den % 3 == 0 && later.StartNum % 3 != 0) {
      const int32_t m = later.StartNum - later.StartNum % 3;
      if (CompareFractions(earlier.StartNum, earlier.Den, m, later.Den) < 0)
        AddTupletRecord(voice, m, later.Den, b.Group, b.Group, true, false);
    }
    SplitRestSpan(bar, g, &voice, a.Group, earlierEnd, earlier.Den, later.StartNum - 1, later.Den, pieces);
    const TStemGroup& group = *voice.StemGroups[static_cast<size_t>(a.Group)];
    const bool beamed = a.Group == b.Group && group.Units.size() > 1;
    gap(pieces, a.Unit, b.Unit, a.Unit->First().Y, group.Direction, beamed ? &group : nullptr);
  }
  // After the last unit.
  const TUnitAt& last = units.back();
  const TNoteRec& lastNote = *last.Unit->First().Note;
  const int32_t lastEnd = lastNote.StartNum + lastNote.LenNum;
  if (CompareFractions(lastEnd, lastNote.Den, 1, 1) < 0) {
    SplitRestSpan(bar, g, &voice, last.Group, lastEnd, lastNote.Den, g - 1, g, pieces);
    gap(pieces, last.Unit, nullptr, last.Unit->First().Y, voice.Direction, nullptr);
  }

  // Rests of one beat group with no unit between them know each other.
  for (TRestGraphic* r = voice.Rests; r && r->Next; r = r->Next) {
    TRestGraphic* next = r->Next;
    if (r->After || next->Before || r->Den == 0 || next->Den == 0) continue;
    if (BeatGroupIndex(&bar, r->StartNum, r->Den) == BeatGroupIndex(&bar, next->StartNum, next->Den)) {
      r->Right = next;
      next->Left = r;
    }
  }
}

namespace {

struct TBox {
  int32_t Left, Top, Right, Bottom;  // inclusive
  bool Meets(const TBox& o) const { return Left <= o.Right && o.Left <= Right && Top <= o.Bottom && o.Top <= Bottom; }
  auto Key() const { return std::tie(Left, Top, Right, Bottom); }
};

// Each box once (notes piled up at one place draw the same box many times).
void KeepDistinct(std::vector<TBox>& boxes) {
  std::sort(boxes.begin(), boxes.end(), [](const TBox& a, const TBox& b) { return a.Key() < b.Key(); });
  boxes.erase(std::unique(boxes.begin(), boxes.end(), [](const TBox& a, const TBox& b) { return a.Key() == b.Key(); }),
              boxes.end());
}

// The ink of each rest symbol around its reference point, at scale 1.
TBox RestBox(const TRestGraphic& r) {
  struct TExtent {
    uint16_t Symbol;
    TBox Box;
  };
  static constexpr TExtent kExtents[] = {
      {101, {0, 0, 8, 3}},    {102, {0, -4, 8, -1}},   {37, {-1, -10, 5, 7}}, {38, {-1, -5, 5, 6}},
      {39, {-1, -5, 7, 12}},  {40, {-2, -11, 7, 12}},  {41, {-2, -11, 8, 18}},
  };
  for (const TExtent& e : kExtents)
    if (e.Symbol == r.Symbol) {
      TBox b{e.Box.Left + r.X, e.Box.Top + r.Y, e.Box.Right + r.X, e.Box.Bottom + r.Y};
      if (r.RestFlags & kRestDotted) b.Right = std::max(b.Right, r.DotX + 2);
      return b;
    }
  return {r.X, r.Y - 6, r.X + 8, r.Y + 6};
}

// A head with the room of its dot.
TBox HeadBox(const TGraphNote& g) {
  TBox b{g.X - 4, g.Y - 4, g.X + 4, g.Y + 4};
  if (g.Note && NoteIsDotted(*g.Note)) b.Right += 6;
  return b;
}

// The heads, stems and flags of a voice as drawn (a flag on a chord alone
// in its stem group, of an eighth or shorter), each as a box.
void NoteBoxes(const TSuperObject& v, std::vector<TBox>& out, bool headsOnly) {
  // The ink of the flags of 29-32 (stem up) and 33-36 (stem down) around
  // the stem end, at scale 1.
  static constexpr TBox kUp[4] = {{-1, 0, 4, 18}, {-1, 0, 4, 21}, {-1, 0, 4, 25}, {-1, 0, 4, 31}};
  static constexpr TBox kDown[4] = {{-1, -17, 6, -1}, {-1, -19, 6, -1}, {-1, -23, 6, -1}, {-1, -28, 6, -1}};
  for (const auto& g : v.StemGroups)
    for (const auto& u : g->Units) {
      for (const auto& n : u->Notes) out.push_back(HeadBox(*n));
      if (headsOnly || u->Notes.empty() || u->StemStartY == u->StemEndY) continue;
      const int32_t value = u->First().Note ? u->First().Note->NoteValue : 4;
      if (value <= 1) continue;
      out.push_back({u->StemX, std::min(u->StemStartY, u->StemEndY), u->StemX, std::max(u->StemStartY, u->StemEndY)});
      if (value > 4 && g->Units.size() == 1) {
        const int32_t k = value <= 8 ? 0 : value <= 16 ? 1 : value <= 32 ? 2 : 3;
        const TBox& f = (u->Direction > 0 ? kUp : kDown)[k];
        out.push_back({u->StemX + f.Left, u->StemEndY + f.Top, u->StemX + f.Right, u->StemEndY + f.Bottom});
      }
    }
}

void MoveRest(TRestGraphic& r, int32_t dx, int32_t dy) {
  r.X += dx;
  r.DotX += dx;
  r.Y += dy;
  r.DotY += dy;
}

bool Movable(const TRestGraphic& r) { return r.Symbol != 0 && !(r.RestFlags & kRestExplicitKinds); }

}  // namespace

void SeparateVoiceRests(TPartStaff& staff, int32_t displayBar, int32_t chain) {
  if (staff.Kind == kStaffDigit || displayBar < 0 || static_cast<size_t>(displayBar) >= staff.BarGraphics.size())
    return;
  std::vector<TSuperObject*> voices;
  for (TMusGraphic* g = staff.BarGraphics[static_cast<size_t>(displayBar)][static_cast<size_t>(chain - 1)].First; g;
       g = g->Next)
    if (auto* v = dynamic_cast<TSuperObject*>(g)) voices.insert(voices.begin(), v);
  if (voices.size() < 2) return;
  const int32_t line = std::max(staff.LineDistance, 1);
  // A bar of thousands of rests piled up at one place (as a MIDI file of
  // that many notes at one tick makes them) cannot be kept apart: there the
  // rests keep off the heads and rests only, as they go out by lines.
  constexpr size_t kMostSeparatedRests = 512;
  size_t rests = 0;
  for (const TSuperObject* v : voices)
    for (const TRestGraphic* r = v->Rests; r && rests <= kMostSeparatedRests; r = r->Next) ++rests;
  const bool piled = rests > kMostSeparatedRests;
  std::vector<std::vector<TBox>> notes(voices.size());
  for (size_t i = 0; i < voices.size(); ++i) {
    NoteBoxes(*voices[i], notes[i], piled);
    KeepDistinct(notes[i]);
  }
  auto meetsNotes = [&](size_t voice, const TBox& b, bool own) {
    for (size_t o = 0; o < voices.size(); ++o)
      if (o != voice || own)
        for (const TBox& n : notes[o])
          if (b.Meets(n)) return true;
    return false;
  };
  // Each voice's drawn rests as boxes where they stand now, in list order
  // (kept up to date as they move).
  std::vector<std::vector<TBox>> restBoxes(voices.size());
  for (size_t i = 0; i < voices.size(); ++i)
    for (const TRestGraphic* q = voices[i]->Rests; q; q = q->Next)
      if (q->Symbol != 0) restBoxes[i].push_back(RestBox(*q));
  auto meetsRests = [&](size_t voice, const TBox& b) {
    for (size_t o = 0; o < voices.size(); ++o)
      if (o != voice)
        for (const TBox& q : restBoxes[o])
          if (b.Meets(q)) return true;
    return false;
  };
  std::vector<TBox> near;
  for (size_t vi = 0; vi < voices.size(); ++vi) {
    TSuperObject* v = voices[vi];
    size_t drawn = 0;  // r's place in restBoxes[vi]
    for (TRestGraphic* r = v->Rests; r; r = r->Next) {
      if (r->Symbol != 0) ++drawn;
      if (!Movable(*r)) continue;
      const int32_t restStaff = std::clamp(RestStaff(r->RestFlags), 1, 2);
      const int32_t centre = staff.StaffCentre[static_cast<size_t>(restStaff - 1)];
      const int32_t dir = v->Direction >= 0 ? -1 : 1;  // the way out: up for stems up
      // The line the rest stands on (a half rest is drawn 2 above it), at
      // least its side's first line.
      const int32_t lift = r->Value == 2 ? -2 : 0;
      const int32_t from = r->Y - lift;
      int32_t y = dir < 0 ? std::min(from, centre - line) : std::max(from, centre + line);
      // How far out it may go: two lines beyond the staff, or as far as its
      // own neighbouring notes.
      int32_t limit = centre + dir * 4 * line;
      for (const TNotesUnit* u : {r->Before, r->After})
        if (u && !u->Notes.empty()) {
          const int32_t outer = dir < 0 ? u->First().Y : u->Last().Y;
          if (dir < 0 ? outer < limit : outer > limit) limit = outer;
        }
      const TBox box = RestBox(*r);
      auto boxAt = [&](int32_t dx, int32_t ry) {
        return TBox{box.Left + dx, box.Top + ry - from, box.Right + dx, box.Bottom + ry - from};
      };
      auto clear = [&](int32_t ry) {
        const TBox b = boxAt(0, ry);
        return !meetsNotes(vi, b, false) && !meetsRests(vi, b);
      };
      while (!clear(y) && (dir < 0 ? y - line >= limit : y + line <= limit)) y += dir * line;
      if (dir < 0 ? y < limit : y > limit) y = limit;
      // At its limit a rest still on another voice's notes moves sideways,
      // the least way that clears every voice's notes (its own too).
      int32_t dx = 0;
      if (!piled && meetsNotes(vi, boxAt(0, y), false)) {
        const int32_t most = 3 * line;
        // The notes within reach, once.
        TBox reach = boxAt(0, y);
        reach.Left -= most;
        reach.Right += most;
        near.clear();
        for (const auto& list : notes)
          for (const TBox& n : list)
            if (reach.Meets(n)) near.push_back(n);
        KeepDistinct(near);
        auto meetsNear = [&](const TBox& b) {
          return std::any_of(near.begin(), near.end(), [&](const TBox& n) { return b.Meets(n); });
        };
        for (int32_t d = 1; d <= most && dx == 0; ++d)
          for (int32_t side : {-1, 1})
            if (!meetsNear(boxAt(side * d, y))) {
              dx = side * d;
              break;
            }
      }
      MoveRest(*r, dx, y - from);
      restBoxes[vi][drawn - 1] = RestBox(*r);
    }
  }
  // Rests of two voices still on each other: the one of the higher voice
  // number (a rest the user placed stays) moves out by its height and a
  // space, away from the other.
  if (piled) return;
  for (size_t vi = 0; vi < voices.size(); ++vi)
    for (size_t vj = vi + 1; vj < voices.size(); ++vj) {
      size_t ia = 0;
      for (TRestGraphic* a = voices[vi]->Rests; a; a = a->Next) {
        if (a->Symbol == 0) continue;
        TBox& boxA = restBoxes[vi][ia++];
        size_t ib = 0;
        for (TRestGraphic* b = voices[vj]->Rests; b; b = b->Next) {
          if (b->Symbol == 0) continue;
          TBox& boxB = restBoxes[vj][ib++];
          if (!boxA.Meets(boxB)) continue;
          const bool bHigher = voices[vj]->Voice >= voices[vi]->Voice;
          TRestGraphic* mover = bHigher ? b : a;
          TRestGraphic* other = bHigher ? a : b;
          TSuperObject* owner = bHigher ? voices[vj] : voices[vi];
          if (!Movable(*mover)) {
            std::swap(mover, other);
            owner = owner == voices[vj] ? voices[vi] : voices[vj];
            if (!Movable(*mover)) continue;
          }
          const TBox m = RestBox(*mover), o = RestBox(*other);
          const int32_t mc = m.Top + m.Bottom, oc = o.Top + o.Bottom;
          const int32_t away = mc != oc ? (mc > oc ? 1 : -1) : (owner->Direction >= 0 ? -1 : 1);
          MoveRest(*mover, 0, away * (m.Bottom - m.Top + 1 + line));
          (mover == a ? boxA : boxB) = RestBox(*mover);
        }
      }
    }
}

void TSuperObject::PlaceRests() {
  if (Staff && Staff->Kind == kStaffDigit) return;
  for (TRestGraphic* r = Rests; r; r = r->Next) PlaceRest(*r);
}

void TSuperObject::PlaceRest(TRestGraphic& rest) {
  if (!Staff || !Staff->System || !Staff->System->BarFormats) return;
  const TGroupStaff& system = *Staff->System;
  if (DisplayBar < 0 || DisplayBar >= system.BarFormats->Count()) return;
  const TBarFormatRec& format = system.BarFormats->BarFormat(DisplayBar);
  int32_t x = rest.OffsetX;
  if (rest.Value < 2)
    x += format.NotesWidth / 3 + format.NotesX;
  else
    x += system.TimeToX(DisplayBar, BeatsPerBar, rest.StartNum, std::max<int32_t>(rest.Den, 1));
  const int32_t restStaff = std::clamp(RestStaff(rest.RestFlags), 1, 2);
  const int32_t centre = Staff->StaffCentre[static_cast<size_t>(restStaff - 1)];
  int32_t voices = 0;
  if (static_cast<size_t>(DisplayBar) < Staff->VoiceCount.size())
    voices = Staff->VoiceCount[static_cast<size_t>(DisplayBar)][static_cast<size_t>(std::clamp(StaffNo, 1, 2) - 1)];
  int32_t y = centre;
  if (!(voices == 1 && !(rest.RestFlags & kRestLayoutPlaced) && RestStaff(rest.RestFlags) == StaffNo &&
        !(rest.RestFlags & kRestExplicitKinds)))
    y += (rest.OrigY + rest.OrigY2) * Staff->LineDistance;
  struct TPlace {
    uint8_t Value;
    uint16_t Symbol;
    int32_t Dx, Dy, DotDx, DotDy;
  };
  static constexpr TPlace kPlaces[] = {
      {1, 101, 0, 0, 5, 1},  {2, 102, 0, -2, 5, -2}, {4, 37, 2, 0, 1, -3},  {8, 38, 2, 0, -1, -3},
      {16, 39, 2, 0, -1, -3}, {32, 40, 3, 0, -1, -9}, {64, 41, 3, 0, -1, -9},
  };
  for (const TPlace& p : kPlaces)
    if (p.Value == rest.Value) {
      rest.Symbol = p.Symbol;
      rest.X = x + p.Dx;
      rest.Y = y + p.Dy;
      rest.DotX = x + p.DotDx;
      rest.DotY = y + p.DotDy;
      return;
    }
}

}  // namespace quor
