// Painting the laid-out page: page texts, bar numbers, part names, braces,
// staff and bar lines, and the graphics of every bar.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "layout/ColourCoding.h"
#include "layout/Curves.h"
#include "layout/NotationGraphics.h"
#include "layout/Sequence_C.h"
#include "platform/Rounding.h"
#include "song/PartDataUnit.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"

namespace quor {

namespace {

int32_t Round(double v) { return RoundPageValue(v); }

struct TPageTextStyle {
  int32_t Alignment, Font;
};
// Indexed by the kind that BuildPageTexts assigns; Draw uses the last row for kinds above 7.
constexpr TPageTextStyle kPageTextStyles[8] = {{1, 1}, {1, 2}, {3, 3}, {3, 3}, {2, 3}, {1, 3}, {1, 3}, {2, 3}};

// A brace or bracket group of part staffs while a system is painted.
struct TBraceGroup {
  int32_t Top = 0, Bottom = 0;
  bool Bracket = false;
};

// Sets the draw shift's end for the lifetime of the object.
struct TShiftScope {
  TShiftScope(double endX, double endY) {
    DrawShift.EndX = endX;
    DrawShift.EndY = endY;
  }
  ~TShiftScope() { DrawShift.EndX = DrawShift.EndY = 0; }
};

}  // namespace

void TPageText::Draw() {
  if (!CurrentPageWriter) return;
  const TPageTextStyle& s = kPageTextStyles[std::min<size_t>(Kind, 7)];
  CurrentPageWriter->DrawText(X, Y, s.Alignment, s.Font, Text);
}

// Paints the page that LayoutPage prepared, through the current writer, and does nothing without a
// writer or device context. Page texts use the page's origin; each system is then drawn with the
// origin moved to its own corner. The former origin is put back at the end.
void Museq_C::PaintPage(int32_t offset) {
  TPageWriter* w = CurrentPageWriter;
  if (!w || !w->DC) return;
  // A PDF page takes the lines and rectangles of one colour together.
  const TGdiBatch batch(*w->DC);
  w->ResetTextMode();
  const TGdiPoint saved = w->DC->WindowOrg();
  const TGdiPoint base = Printing ? PrinterOriginOffset() : TGdiPoint{0, 0};
  w->DC->SetWindowOrg(base.X, base.Y);
  for (TMusGraphic* g = PageDescr.PageTexts.First; g; g = g->Next) g->Draw();
  // A system taller than the printable page stands alone on its page and
  // is drawn smaller, so that no staff runs off the paper.
  const double scale = w->Scale;
  // With a printable height of 1000 and a system from 200 to 1800, the room is 800 for a height of
  // 1600, so fit is 0.5.
  double fit = 1.0;
  if (PageDescr.Count() == 1 && Fonts && PageDescr.PageFormat) {
    const TGroupStaff& only = *PageDescr.System(0);
    const double page = PageGeometry.PrintableHeight * UnitsPerInch(PageDescr.PageFormat->Scale);
    const double height = only.Rect.Bottom - only.Rect.Top;
    if (only.Rect.Bottom > page && height > 0 && page > only.Rect.Top)
      fit = std::clamp((page - only.Rect.Top) / height, 0.05, 1.0);
  }
  for (int32_t i = 0; i < PageDescr.Count(); ++i) {
    TGroupStaff& system = *PageDescr.System(i);
    // Computed before the scale changes, so a reduced system keeps its place on the page.
    const TGdiPoint corner = w->ToDevice({system.Rect.Left, system.Rect.Top});
    // Device points saturate for absurd page values: so does the origin.
    auto minus = [](int32_t a, int32_t b) {
      return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} - b, INT32_MIN, INT32_MAX));
    };
    if (fit < 1.0) w->SetScale(*Fonts, scale * fit);
    // Subtracting the corner puts the system's own zero point there: a corner at (100, 300) with
    // base 0 gives the origin (-100, -300).
    w->DC->SetWindowOrg(minus(base.X, corner.X), minus(base.Y, corner.Y));
    PaintSystem(system, offset, true);
    if (fit < 1.0) w->SetScale(*Fonts, scale);
  }
  w->DC->SetWindowOrg(saved.X, saved.Y);
}

// Draws one system in coordinates relative to its corner: bar numbers first, then names and group
// braces in the score view, then each staff with its lines and the graphics of its bars.
void Museq_C::PaintSystem(TGroupStaff& system, int32_t offset, bool drawNames) {
  TPageWriter& w = *CurrentPageWriter;
  const int32_t bars = system.BarFormats->Count();
  const uint8_t mode = Attributes ? Attributes->BarNumberMode : 0;
  if (mode != 0 && system.Count() > 0) {
    // The offset may be any 32-bit number: bar numbers are counted wider.
    int64_t n = int64_t{system.FirstBar} + offset + 1;
    const int32_t y = system.PartStaff(0)->StaffTopY(1) - (PageDescr.ViewMode == kPartView ? 26 : 30);
    for (int32_t i = 0; i < bars; ++i) {
      // Number 1 is normally left out. With a negative offset it is shown, since it then falls
      // inside the song; numbers below 1 are never drawn.
      if (n > 1 || (offset < 0 && n > 0)) {
        const std::string text = std::to_string(n);
        const int32_t x = system.BarFormats->BarFormat(i).XStart;
        if (Attributes->BarNumberFrame != 0 && GlobalFontList && GlobalFontList->Count() > 0 &&
            GlobalFontList->FontInfo(0).Font) {
          const TFontInfo& f = GlobalFontList->FontInfo(0);
          const auto [tw, th] = TextExtent(*f.Font, text);
          // Half an average character of space surrounds the number. A text 20 wide at x 100, with
          // an average width of 8, gets a box from 86 to 114.
          const int32_t c = Round(f.AveCharWidth / 2.0);
          w.DrawBox({x - Round(tw / 2.0) - c, y - c, x + Round(tw / 2.0) + c, y + th + c - f.InternalLeading},
                    HollowStockBrush());
        }
        w.DrawText(x, y, 1, 0, text);
      }
      // Mode 1 numbers only the first bar of the system.
      if (mode == 1) break;
      // A displayed bar can stand for several song bars: after a rest of 4 bars numbered 5 comes
      // 9.
      n += system.BarFormats->BarFormat(i).SongBarCount;
    }
  }
  if (PageDescr.ViewMode == kScoreView && PageDescr.PageFormat) {
    const TPageFormatRec& f = *PageDescr.PageFormat;
    const bool first = system.FirstDisplayBar == 0;
    // The format counts from the page's edge, but drawing here is relative to the system, so its
    // left side is subtracted.
    const int32_t nameX =
        Round(UnitsPerInch(f.Scale) * (first ? f.PartNameX : f.ShortNameX)) - system.Rect.Left;
    std::vector<TBraceGroup> groups;
    // Holds the group being gathered down the staves; one bracketed staff in it is enough to
    // change how its brace is drawn.
    std::optional<TBraceGroup> open;
    for (int32_t s = 0; s < system.Count(); ++s) {
      const TPartStaff& staff = *system.PartStaff(s);
      const uint8_t c0 = staff.Connections[kConnBrace];
      if (c0 == kConnGroupStart) open = TBraceGroup{staff.StaffTopY(1), 0, false};
      if (open && staff.Connections[kConnBracket] != 0) open->Bracket = true;
      if (open && (c0 == kConnGroupEnd || c0 == kConnNone)) {
        open->Bottom = staff.StaffBottomY(staff.StaffCount());
        groups.push_back(*open);
        open.reset();
      }
      if (drawNames && staff.Part) {
        const std::string& name = first ? staff.Part->Name : staff.Part->ShortName;
        // With two staves the name sits midway between the top of the first and the bottom of the
        // second.
        const int32_t middle = staff.StaffCount() == 2 ? (staff.StaffTopY(1) + staff.StaffBottomY(2)) / 2
                                                       : staff.StaffCentre[0];
        w.DrawText(nameX, middle - 7, 1, 4, name);
      }
    }
    for (const TBraceGroup& g : groups) DrawBrace(g.Bracket ? 5 : 9, g.Top, Round((g.Top + g.Bottom) / 2.0));
  }
  for (int32_t s = 0; s < system.Count(); ++s) {
    TPartStaff& staff = *system.PartStaff(s);
    // The chord bands go under the staff so its lines and notes stay visible.
    if (ColorCodingOn) DrawChordSymbols(staff);
    DrawStaffBraces(system, staff);
    // The second bound covers a staff that holds graphics for fewer bars than the system has.
    for (int32_t b = 0; b < bars && b < static_cast<int32_t>(staff.BarGraphics.size()); ++b) {
      for (auto& chain : staff.BarGraphics[static_cast<size_t>(b)])
        for (TMusGraphic* g = chain.First; g; g = g->Next) g->Draw();
      if (b < static_cast<int32_t>(system.SystemGraphics.size()))
        for (TMusGraphic* g = system.SystemGraphics[static_cast<size_t>(b)].First; g; g = g->Next)
          g->DrawOnStaff(staff, s == 0);
    }
  }
}

// Draws the lines that belong to one staff: its staff lines by kind, the bar lines, the line at
// the system's left and the bracket. A numbered staff gets no staff lines.
void Museq_C::DrawStaffBraces(TGroupStaff& system, TPartStaff& staff) {
  TPageWriter& w = *CurrentPageWriter;
  const TSinglePartData* part = staff.Part;
  const int32_t right = staff.Width();
  const int32_t centre = staff.StaffCentre[0];
  {
    const TShiftScope shift(0.5, 0);
    // Five lines spaced 6 apart around the centre: 50 gives 38, 44, 50, 56 and 62.
    auto five = [&](int32_t c) {
      for (int32_t k = -2; k <= 2; ++k) w.DrawThickLine(11, c + 6 * k, right, c + 6 * k, 0);
    };
    if (staff.Kind == kStaffAudio) {
      w.DrawThickLine(11, centre, right, centre, 0);
    } else if (part && part->StaffKind == kStaffTablature) {
      const int32_t top = part->StaffTopLine(1);
      for (int32_t k = 0; k < std::clamp(part->StringCount, 1, kMaxTabStrings); ++k)
        w.DrawThickLine(11, top + 8 * k, right, top + 8 * k, 0);
    } else if (part && part->StaffKind == kStaffNumbered) {
    } else if (part && part->DrumDisplay != 0) {
      const int32_t lines = part->DrumDisplay == 1 ? 5 : part->DrumDisplay == 2 ? 3 : part->DrumDisplay == 3 ? 1 : 0;
      for (int32_t k = 0; k < lines; ++k) {
        // The integer division centres the lines: 3 lines lie at -6, 0 and +6 from the centre, and
        // a single line lies on it.
        const int32_t y = centre + 6 * (k - lines / 2);
        w.DrawThickLine(11, y, right, y, 0);
      }
    } else {
      five(centre);
      if (part && part->StaffKind == kStaffGrand) {
        five(staff.StaffCentre[1]);
        DrawBrace(staff.Connections[kConnBracket] ? 5 : 9, centre - 13, centre + part->StaffGap / 2 + 19);
      }
    }
  }
  const int32_t bars = system.BarFormats->Count();
  {
    const TShiftScope shift(0, 0.5);
    int32_t top = 0, bottom = 0;
    // Without a connected span, the bar lines cover just this staff.
    if (!staff.BarLineSpan(kConnBarLine, top, bottom)) {
      top = staff.StaffTopY(1);
      bottom = staff.StaffBottomY(staff.StaffCount());
    }
    // An unconnected staff gets only the closing line after its last bar; otherwise each bar gets
    // a line at its end.
    if (staff.Connections[kConnBarLine] == 0) {
      if (bars > 0) {
        const int32_t x = system.BarFormats->BarFormat(bars - 1).XEnd;
        w.DrawThickLine(x, top, x, bottom, 0);
      }
    } else {
      for (int32_t b = 0; b < bars; ++b) {
        const int32_t x = system.BarFormats->BarFormat(b).XEnd;
        int32_t end = bottom;
        // The line reaches down to the lower of the voices on either side of it; the last bar has
        // no neighbour and is compared with itself.
        if (part && part->StaffKind == kStaffNumbered)
          end = std::max(staff.LowestVoiceY(b), staff.LowestVoiceY(std::min(b + 1, bars - 1)));
        w.DrawThickLine(x, top, x, end, 0);
      }
    }
  }
  const bool firstStaff = system.Count() > 0 && system.PartStaff(0) == &staff;
  const bool lastStaff = system.Count() > 0 && system.PartStaff(system.Count() - 1) == &staff;
  // Inner staves draw this line over their full height, so the pieces join into one; only the
  // system's first and last staff cut it off at their staff lines.
  const int32_t leftTop = firstStaff ? staff.StaffTopY(1) : staff.Rect.Top;
  const int32_t leftBottom =
      lastStaff ? staff.StaffBottomY(staff.StaffCount()) : staff.Rect.Top + (part ? part->Height : 0);
  w.DrawThickLine(11, leftTop, 11, leftBottom, 1);
  const uint8_t bracket = staff.Connections[kConnBracket];
  if (bracket != 0) {
    int32_t top = 0, bottom = 0;
    if (staff.BarLineSpan(kConnBracket, top, bottom)) {
      w.DrawThickLine(7, top, 7, bottom, 3);
      // A single staff gets both hooks, and one inside a group gets neither.
      if (bracket == kConnGroupStart || bracket == kConnSingle) w.DrawBracketHook(true, 7, top);
      if (bracket == kConnGroupEnd || bracket == kConnSingle) w.DrawBracketHook(false, 7, bottom);
    }
  }
}

}  // namespace quor
