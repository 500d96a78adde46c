// Clef references of a bar's staves, the pitch under a point of a staff, and
// the text symbols' fonts and rectangles.
#include <algorithm>
#include <string>
#include <tuple>

#include "layout/Sequence_C.h"
#include "song/BarStructure.h"
#include "song/NoteNames.h"
#include "song/PartDataUnit.h"
#include "song/SongFonts.h"

namespace quor {

namespace {

// Turns the clefs of a bar into reference heights and uses them to map a height on a staff back to
// a diatonic step and pitch; it also measures text symbols. Clef records go into per-staff lists,
// NeedsStartClef tells whether a start clef must be added first, and ResolveClefOffsets then walks
// the list and fills in each record's Ref. PitchAtY runs that whole sequence for one bar before it
// reads a reference. TextSymbolRect builds on TextSymbolInfo for font, alignment and text.
constexpr uint8_t kClefSymbolKind = 40;

// The reference of a clef above the staff centre, by code 1-4.
int32_t ClefOffset(uint8_t code) {
  switch (code & 7) {
    case 1: return 18;
    case 2: return 0;
    case 3: return -6;
    case 4: return -18;
    default: return 0;
  }
}
bool IsClefCode(uint8_t code) { return (code & 7) >= 1 && (code & 7) <= 4; }
// Compares the whole code, unlike IsClefCode: 9 is clef 1 with its octave bit, while a bare 8 is
// an octave mark without a clef.
bool IsOctaveCode(uint8_t code) { return code == 8 || code == 16 || code == 32; }

}  // namespace

// Only the front record counts, so an octave mark ahead of the first clef still asks for a start
// clef. Call it before ResolveClefOffsets, which may move keys.
bool NeedsStartClef(const TClefChangeLists& lists, int32_t staff, const TBarFormatRec& format) {
  const auto& list = lists[staff == 2 ? 1 : 0];
  return list.empty() || IsOctaveCode(list.front()->Code) || list.front()->Key >= format.Beats[0].X0;
}

void Museq_C::ResolveClefOffsets(barheadtyp* bar, const TBarFormatRec& format, int32_t part, int32_t staff,
                                 TClefChangeLists& lists, bool firstOfSystem) {
  const TSinglePartData* p = Parts ? Parts->FindPart(part) : nullptr;
  const int32_t base = p ? p->StaffY(staff) - p->TopMargin : 0;
  auto& list = lists[staff == 2 ? 1 : 0];
  // plain is the last clef without its octave, ref the height in force. Code 9 gives base + 18 +
  // 21 = base + 39; a following 32 returns to base + 18. Octave marks start from plain, so they
  // replace each other instead of adding up.
  int32_t plain = base, ref = base;
  for (auto& rec : list) {
    if (IsClefCode(rec->Code)) {
      plain = base + ClefOffset(rec->Code);
      ref = plain + ((rec->Code & 8) ? 21 : 0) - ((rec->Code & 16) ? 21 : 0);
    } else if (IsOctaveCode(rec->Code)) {
      ref = plain + (rec->Code == 8 ? 21 : rec->Code == 16 ? -21 : 0);
    }
    rec->Ref = ref;
  }
  if (!firstOfSystem) return;
  // At most four clefs (with or without an octave) before the first beat.
  int32_t moved = 0;
  // The moved clefs share one x and write the same flag, so the last of them in the list decides
  // the stored code.
  for (auto& rec : list)
    if (IsClefCode(rec->Code) && rec->Key < format.Beats[0].X0 && moved < 4) {
      rec->Key = format.XStart + 1;
      // Layout writes only into slots that exist.
      if (bar && PartSlot(bar, part, false)) SetPartBarFlag(bar, part, staff, rec->Code);
      ++moved;
    }
}

bool Museq_C::PitchAtY(int32_t& step, int32_t& pitch, int32_t bar, int32_t part, int32_t x, int32_t y,
                       int32_t staff, int32_t mode) {
  TGroupStaff* system = nullptr;
  TBarFormatRec* format = nullptr;
  if (!FindBarFormat(bar, system, format)) return false;
  barheadtyp* b = BarByIndex(bar);
  const TSinglePartData* p = Parts ? Parts->FindPart(part) : nullptr;
  if (!b || !p) return false;
  int32_t ref = 0;
  if (p->DrumDisplay != 0 || staff > p->StaffCount()) {
    // No clef is resolved on drum staves nor for a staff the part lacks:
    // they read as staff 1 with the staff kind's own clef.
    ref = p->StaffY(1) - p->TopMargin + ClefOffset(DefaultClef(p->StaffKind, 1));
  } else {
    // The formatter empties its own lists after each bar, so the clefs are gathered anew here.
    TClefChangeLists lists;
    for (TSymbolNode* n = PartFirstSymbol(b, part); n; n = n->Next)
      if (n->Kind == kClefSymbolKind)
        InsertClefChange(part, ClefDataStaff(n->Data.get()), BarBeatToXRounded(*format, b, n->BeatPos), n->Y,
                         ClefDataCode(n->Data.get()), true, SymbolSelected(*n), lists);
    const bool first = system->DisplayIndexOfBar(bar) == 0;
    for (int32_t s = 1; s <= p->StaffCount(); ++s) {
      if (NeedsStartClef(lists, s, *format))
        InsertClefChange(part, s, format->XStart + 1, 0, PartBarFlag(b, part, s), false, false, lists);
      ResolveClefOffsets(b, *format, part, s, lists, first);
    }
    // A point left of the notes reads the clef in force at NotesX, so the start clef applies there
    // too.
    const int32_t limit = std::max(x, format->NotesX);
    ref = p->StaffY(staff) - p->TopMargin;
    for (const auto& rec : lists[staff == 2 ? 1 : 0])
      if (rec->Key < limit) ref = rec->Ref;
  }
  // Steps lie 3 units apart and the nearest wins: y = ref gives g = 105, h = 35, step 0, pitch 60,
  // while g = 107 rounds up to step 1, pitch 62. This inverts NoteStaffY, without the top margin.
  // Points too low stop at step 0 of the lowest octave.
  const int32_t g = std::max(ref - y + 105, 0);
  const int32_t h = std::min(g / 3 + (g % 3 == 2 ? 1 : 0), 75);
  static constexpr int32_t kNatural[7] = {0, 2, 4, 5, 7, 9, 11};
  step = h % 7;
  int32_t result = (h / 7) * 12 + kNatural[step];
  // Modes 1 to 5 fix the alteration at -2 to 2; other values take the key's alteration for the
  // step.
  switch (mode) {
    case 1: result -= 2; break;
    case 2: result -= 1; break;
    case 3: break;
    case 4: result += 1; break;
    case 5: result += 2; break;
    default: result += KeyAlteration(Head && Head->Keys ? KeyOfPart(*Head->Keys, part) : 0, step); break;
  }
  // The answer stays a MIDI pitch at the staff's extremes.
  pitch = std::clamp(result, 0, 127);
  return true;
}

void Museq_C::TextSymbolInfo(const TSymbolNode& symbol, int32_t& alignment, int32_t& font, std::string& text) const {
  if (symbol.Kind == 15) {
    alignment = 1;
    font = 5;
  } else if (symbol.Kind == 10) {
    alignment = 1;
    font = 7;
  } else {
    alignment = symbol.Kind;
    const int32_t count = Fonts ? static_cast<int32_t>(Fonts->FontTable.size()) : 0;
    const int32_t base = Fonts ? Fonts->PredefinedCount : 0;
    // The data may name any font: the index stays inside the song's table.
    font = std::clamp(base + static_cast<int16_t>(SymbolDataWord(symbol, 0)), 0, std::max(count - 1, 0));
  }
  text = SymbolText(symbol.Data.get());
}

void Museq_C::TextSymbolRect(TLayoutRect& rect, int32_t staffY, const TBarFormatRec& format, const barheadtyp* bar,
                             const TSymbolNode& symbol) const {
  int32_t alignment = 0, font = 0;
  std::string text;
  TextSymbolInfo(symbol, alignment, font, text);
  int32_t width = 0, height = 0;
  // Without a loaded font the rectangle keeps its position but has no size.
  if (GlobalFontList && font < GlobalFontList->Count() && GlobalFontList->FontInfo(font).Font)
    std::tie(width, height) = TextExtent(*GlobalFontList->FontInfo(font).Font, text);
  const int32_t x = BarBeatToXRounded(format, bar, symbol.BeatPos);
  // With x = 100 and width 40, left is 80 for alignment 1, 60 for 3 and 100 otherwise.
  const int32_t left = alignment == 1 ? x - width / 2 : alignment == 3 ? x - width : x;
  const int32_t top = staffY + symbol.Y;
  rect = {left, top, left + width, top + height};
}

}  // namespace quor
