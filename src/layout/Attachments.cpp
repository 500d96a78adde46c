// Articulation signs of a chord, stacked above or below it.
#include "layout/Attachments.h"

#include <algorithm>

#include "layout/SuperObject.h"

namespace quor {

namespace {

// The test for kinds above 15 comes first because a 16-bit mask has no bit for them.
bool Counts(const TAttach& a, uint16_t mask) { return a.Kind > 15 || !(mask & (1u << a.Kind)); }

// C++ division truncates towards zero, so negative quotients need a correction: FloorDiv(-7, 6)
// gives -2, and CeilDiv(7, 6) negates that to 2.
int32_t FloorDiv(int32_t a, int32_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int32_t CeilDiv(int32_t a, int32_t b) { return -FloorDiv(-a, b); }

}  // namespace

// Y grows downwards, so the smallest Y wins. The search starts at the stem end or 3 above the
// first note; an attachment replaces only Y, and one at an equal Y leaves index as it was.
TLayoutPoint HighestPoint(const TNotesUnit& unit, uint16_t mask, int32_t& index) {
  TLayoutPoint p =
      unit.Direction == 1 ? TLayoutPoint{unit.StemX, unit.StemEndY} : TLayoutPoint{unit.First().X, unit.First().Y - 3};
  index = -1;
  for (size_t i = 0; i < unit.Attachments.size(); ++i) {
    const TAttach& a = unit.Attachments[i];
    if (Counts(a, mask) && a.Y < p.Y) {
      p.Y = a.Y;
      index = static_cast<int32_t>(i);
    }
  }
  return p;
}

TLayoutPoint LowestPoint(const TNotesUnit& unit, uint16_t mask, int32_t& index) {
  TLayoutPoint p =
      unit.Direction == -1 ? TLayoutPoint{unit.StemX, unit.StemEndY} : TLayoutPoint{unit.Last().X, unit.Last().Y + 3};
  index = -1;
  for (size_t i = 0; i < unit.Attachments.size(); ++i) {
    const TAttach& a = unit.Attachments[i];
    if (Counts(a, mask) && a.Y > p.Y) {
      p.Y = a.Y;
      index = static_cast<int32_t>(i);
    }
  }
  return p;
}

TLayoutPoint NoteSidePoint(const TNotesUnit& unit, uint16_t mask, int32_t& index) {
  return unit.Direction == 1 ? LowestPoint(unit, mask, index) : HighestPoint(unit, mask, index);
}

TLayoutPoint StemSidePoint(const TNotesUnit& unit, uint16_t mask, int32_t& index) {
  return unit.Direction == 1 ? HighestPoint(unit, mask, index) : LowestPoint(unit, mask, index);
}

TLayoutRect SymbolBoxAt(int32_t x, int32_t y, int32_t kind) {
  static constexpr int32_t boxes[15][4] = {{-6, -2, 6, 3},  {-2, -3, 4, 3},  {-7, -5, 8, 6},  {-3, -6, 3, 1},
                                           {-3, -2, 3, 6},  {-5, 0, 5, 13},  {-5, -2, 5, 12}, {-5, -2, 5, 11},
                                           {-5, -2, 5, 11}, {-5, -2, 6, 11}, {-5, -2, 6, 11}, {-3, 0, 3, 6},
                                           {-5, -1, 5, 7},  {-5, -1, 5, 10}, {-2, -2, 2, 2}};
  const auto& b = boxes[std::clamp(kind, 0, 14)];
  return {x + b[0], y + b[1], x + b[2], y + b[3]};
}

int32_t SnapOutOfLines(int32_t y, int32_t from, int32_t staffTop, int32_t staffBottom, bool above, int32_t d) {
  if (d <= 0) return y;
  const int32_t h = d / 2;
  const int32_t limit = above ? staffTop - 3 : staffBottom + h;
  if (y < std::min(from, limit) || y > std::max(from, limit)) return y;
  int32_t v = y - (staffTop - h);
  if (v % d != 0) v = above ? FloorDiv(v, d) * d : CeilDiv(v, d) * d;
  return v + staffTop - h;
}

void PlaceAttachments(TNotesUnit& unit, int32_t voices, bool flipped, int32_t staffBottom, int32_t staffTop,
                      int32_t voice) {
  if (unit.Notes.empty()) return;
  uint16_t mask = 0x3FFF;  // kinds 0-13 left out until placed
  for (size_t i = 0; i < unit.Attachments.size(); ++i) {
    TAttach& a = unit.Attachments[i];
    const int32_t kind = a.Kind;
    // Kinds 5 to 13 go by the voice number; the others take the note side when the staff has one
    // voice and the stem side otherwise.
    bool above = kind >= 5 && kind <= 13 ? voice == 1 : (voices == 1) != (unit.Direction == 1);
    if (flipped) above = !above;
    const int32_t step = above ? -1 : 1;
    int32_t at = -1;
    const TLayoutPoint p = above ? HighestPoint(unit, mask, at) : LowestPoint(unit, mask, at);
    // A sign and the other member of its pair count once placed.
    uint16_t leaves = static_cast<uint16_t>(1u << kind);
    // The last step below can turn a sign into its partner (3 with 4, up to 9 with 10), so both
    // bits are cleared; otherwise the changed sign could stay hidden from later ones.
    if (kind >= 3 && kind <= 10) leaves |= static_cast<uint16_t>(1u << (kind % 2 ? kind + 1 : kind - 1));
    mask = static_cast<uint16_t>(mask & ~leaves);
    if (kind >= 5 && kind <= 13) {
      const TLayoutRect b = SymbolBoxAt(0, 0, kind);
      if (at < 0) {
        a.Y = above ? std::min(p.Y - 12, staffTop - 12) : std::max(p.Y + 3, staffBottom + 3);
      } else {
        const TAttach& e = unit.Attachments[static_cast<size_t>(at)];
        const TLayoutRect q = SymbolBoxAt(e.X, e.Y, e.Kind);
        // The new box touches the box it is stacked on: above, q.Top 88 and b.Bottom 7 give 81,
        // unless staffTop - 7 is higher still.
        a.Y = above ? std::min(q.Top - b.Bottom, staffTop - b.Bottom) : std::max(q.Bottom - b.Top, staffBottom + 3);
      }
    } else if (i == 0) {
      // Only the first sign is moved off the lines; later ones step by 6, a whole space.
      a.Y = SnapOutOfLines(p.Y + step * (kind == 2 ? 6 : 3), p.Y, staffTop, staffBottom, above, 6);
    } else {
      a.Y = p.Y + step * 6;
    }
    a.X = unit.First().X;
    if (kind >= 3 && kind <= 10) {
      const int32_t odd = kind % 2 ? kind : kind - 1;
      a.Kind = static_cast<uint8_t>(above ? odd : odd + 1);
    }
  }
}

}  // namespace quor
