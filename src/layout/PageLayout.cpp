// Breaking the song into systems and pages, and laying out one page.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "layout/Sequence_C.h"
#include "platform/Rounding.h"
#include "platform/Sync.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"

namespace quor {

namespace {

int32_t Round(double v) { return RoundPageValue(v); }

// An overlay holds, for each displayed bar, the number of song bars it stands for: {1, 4, 1} is
// three displayed bars covering six song bars.
int32_t OverlaySum(const std::vector<int32_t>& overlay) { return std::accumulate(overlay.begin(), overlay.end(), 0); }

// Asks for the memory of the bars ahead of the bar map's walk, found by
// index rather than along the chain, so that on a long song the walk does
// not wait for each bar in turn: the headers kFar bars ahead, the shown
// part's slot and the bar symbols of the bars kNear ahead (their headers
// arrived), and the keys of the bars kKeys ahead that the walk will
// compare, those without notes of the part (their slots arrived). The
// keys of the bars with notes are never read: asking for them too would
// only take the memory's time from the lines the walk waits for.
class TBarPrefetch {
  static constexpr int32_t kFar = 24, kNear = 12, kKeys = 6;

 public:
  TBarPrefetch(const Museq_A& song, int32_t part) : song_(song), part_(part) {}
  void Ahead(int32_t firstBar) {
    if (done_) return;
    // next_ carries over between calls, so the walk asks for each index once. When it stands at
    // 24, the header of bar 24, the slot of bar 12 and the keys of bar 6 are fetched.
    for (next_ = std::max(next_, firstBar); next_ <= firstBar + kFar; ++next_) {
      const barheadtyp* far = song_.IndexedBar(next_);
      if (!far) {
        // The index has run out, so later calls return at once. These are only hints, and the page
        // breaks do not depend on them.
        done_ = true;
        return;
      }
      // The fields the walk reads lead the header (see barheadtyp).
      const char* p = reinterpret_cast<const char*>(far);
      __builtin_prefetch(p);
      __builtin_prefetch(p + 64);
      __builtin_prefetch(p + 95);
      if (part_ < 0) continue;  // the score view reads the headers alone
      if (const barheadtyp* near = song_.IndexedBar(next_ - (kFar - kNear))) {
        if (const TPartBarSlot* slot = Slot(*near)) __builtin_prefetch(slot);
        if (near->BarSymbols) __builtin_prefetch(near->BarSymbols);
      }
      if (const barheadtyp* keys = song_.IndexedBar(next_ - (kFar - kKeys))) {
        const TPartBarSlot* slot = Slot(*keys);
        if (keys->Keys && !(slot && slot->FirstNote)) __builtin_prefetch(keys->Keys.get());
      }
    }
  }

 private:
  const TPartBarSlot* Slot(const barheadtyp& bar) const {
    return part_ >= 0 && static_cast<size_t>(part_) < bar.PartSlots.size() ? &bar.PartSlots[static_cast<size_t>(part_)]
                                                                            : nullptr;
  }

  const Museq_A& song_;
  const int32_t part_;
  int32_t next_ = 0;
  bool done_ = false;
};

}  // namespace

// Gathers one system from bar onwards. On entry count is the wanted number of displayed bars, on
// return the number found; last is the final song bar taken in. In the part view, consecutive rest
// bars become one displayed bar: with count 4, a bar of notes, three rest bars and two more bars
// of notes give {1, 3, 1, 1}. Without a bar, count is 0, last is null and the overlay is empty.
// mergeOff belongs to the caller and must be kept from one system to the next.
void CollectSystemBars(const Museq_A& song, barheadtyp* bar, int32_t& count, uint8_t viewMode, int32_t part,
                       barheadtyp*& last, bool& mergeOff, std::vector<int32_t>& overlay) {
  overlay.clear();
  last = nullptr;
  if (!bar) {
    count = 0;
    return;
  }
  count = std::max(count, 1);
  overlay.assign(static_cast<size_t>(count), 1);
  for (int32_t i = 0; i < count && bar; ++i) {
    barheadtyp* next = bar->Next;
    barheadtyp* shownLast = bar;
    // A rest bar is not merged when node 4 of the part spans into the bar after it; the loop below
    // tests the same before it takes in each further bar.
    if (viewMode == kPartView && !mergeOff && BarIsRestOnly(bar, part) &&
        (!next || !song.SpanningNodeReaches(4, part, next))) {
      bool stop = false;
      while (next && !stop && BarExtendsMultiRest(next, part, stop) && !song.SpanningNodeReaches(4, part, next)) {
        ++overlay[static_cast<size_t>(i)];
        shownLast = next;
        next = next->Next;
      }
      if (!next) {
        // Empty bars at the song's end stay single bars from here on.
        overlay[static_cast<size_t>(i)] = 1;
        shownLast = bar;
        next = bar->Next;
        mergeOff = true;
      }
    }
    last = shownLast;
    // The system ends short at the song's end or at a last display bar. ExtendBarMap starts a new
    // page after the latter.
    if (!next || shownLast->IsLastDisplayBar) {
      count = i + 1;
      overlay.resize(static_cast<size_t>(count));
      return;
    }
    bar = next;
  }
}

// NaN becomes 0 and the rest is limited to a million either way before the conversion, so that
// absurd format values cannot overflow 32 bits: 3e9 gives 1000000.
int32_t RoundPageValue(double v) { return RoundEven32(std::isnan(v) ? 0 : std::clamp(v, -1e6, 1e6)); }

// SystemHeight and AddPartStaff both take heights from here, so the height used for breaking pages
// agrees with the staves placed later.
int32_t LaidOutPartHeight(const TSinglePartData& part) { return std::clamp(part.Height, 0, kMaxLaidOutPartHeight); }

// Keeps the map up to the start of the page holding bar and drops the rest. That start depends
// only on earlier bars, so FindPageStart can extend the map from it again. A negative bar counts
// as 0.
void Museq_C::InvalidateLayout(int32_t bar) {
  TBarmapStruct& map = *PageDescr.BarMap;
  map.Truncate(map.PageStartOfBar(std::max(bar, 0)) + 1);
}

int32_t Museq_C::FirstSystemTop(bool firstPage, double u) const {
  const TPageFormatRec& f = *PageDescr.PageFormat;
  return Round(u * (firstPage ? f.FirstTop : f.OtherTop));
}

// The height of a system holding song bars first to last. The score view adds up the parts which
// the staff map lists for that range, so the result can differ from system to system; a part that
// is not found adds nothing.
int32_t Museq_C::SystemHeight(int32_t first, int32_t last) const {
  if (PageDescr.ViewMode == kPartView) {
    const TSinglePartData* p = Parts->FindPart(PageDescr.ShownPart);
    return p ? LaidOutPartHeight(*p) : 0;
  }
  const TScoreStaffSysMap map(false, *Systems, Systems->Current, first, last);
  int32_t height = 0;
  for (int32_t i = -1, part = 0; map.NextPart(i, part);)
    if (const TSinglePartData* p = Parts->FindPart(part)) height += LaidOutPartHeight(*p);
  return height;
}

// Breaks the song into systems from item start, which must begin a page, until a page begins past
// target or the song ends. Each item describes one system; the last is a marker with an empty
// overlay that tells where the next page would begin. With pages starting at bars 0, 12 and 24 and
// target 10, the walk stops at the marker for bar 12.
void Museq_C::ExtendBarMap(int32_t start, int32_t target) {
  TBarmapStruct& map = *PageDescr.BarMap;
  const TPageFormatRec& format = *PageDescr.PageFormat;
  const double u = UnitsPerInch(format.Scale);
  const int32_t pageHeight = Round(PageGeometry.PrintableHeight * u);
  const TBarmapItem& from = map.Item(start);
  // Copied now, because the walk overwrites this item and may add others to the map.
  int32_t firstBar = from.FirstBar, shown = from.FirstDisplayBar, page = from.PageNumber;
  barheadtyp* current = BarByIndex(firstBar);
  int32_t onPage = 0, height = from.Height;
  bool firstPage = start == 0;
  int32_t y = FirstSystemTop(firstPage, u);
  bool mergeOff = false, complete = false;
  const barheadtyp* prevLast = nullptr;
  int32_t i = start;
  std::vector<int32_t> overlay;
  TBarPrefetch prefetch(*this, PageDescr.ViewMode == kPartView ? PageDescr.ShownPart : -1);
  while (current && !complete) {
    prefetch.Ahead(firstBar);
    int32_t count = PageDescr.StaffBreaks ? PageDescr.StaffBreaks->BarsInSystem(shown) : 4;
    barheadtyp* last = nullptr;
    CollectSystemBars(*this, current, count, PageDescr.ViewMode, PageDescr.ShownPart, last, mergeOff, overlay);
    const int32_t nextFirst = firstBar + OverlaySum(overlay);
    height = SystemHeight(firstBar, nextFirst - 1);
    // A system that does not fit opens a new page only when the page already holds one. An
    // oversized system thus stands alone instead of causing endless page breaks.
    if ((y + height > pageHeight && onPage > 0) || (prevLast && prevLast->IsLastDisplayBar)) {
      ++page;
      firstPage = false;
      y = FirstSystemTop(false, u);
      onPage = 1;
      // Tested only at a page break, so the page holding target is always finished first.
      complete = target < firstBar;
    } else {
      ++onPage;
    }
    TBarmapItem& item = map.Item(i);
    item.FirstBar = firstBar;
    item.FirstDisplayBar = shown;
    item.PageNumber = page;
    item.Height = height;
    if (complete) {
      item.Overlay.clear();
      break;
    }
    // The item takes the system's overlay rather than a copy; the next
    // system is collected into the item's old vector.
    item.Overlay.swap(overlay);
    y += Round(u * (firstPage ? format.FirstDistance : format.OtherDistance) + height);
    firstBar = nextFirst;
    // last is set here, since CollectSystemBars was given a bar.
    current = last->Next;
    ++i;
    shown += static_cast<int32_t>(item.Overlay.size());
    prevLast = last;
  }
  // The song ended before a page began past target. The marker gets the next page number, so that
  // a search through the last page stops at it.
  if (!complete) {
    TBarmapItem& end = map.Item(i);
    end.FirstBar = firstBar;
    end.FirstDisplayBar = shown;
    end.PageNumber = page + 1;
    end.Height = height;
    end.Overlay.clear();
  }
  // Removes items left from an earlier, longer layout.
  map.Truncate(i + 1);
}

// Answers the map index of the first system on the page holding bar. A bar at or past the last
// known page start makes the map grow; an earlier one is looked up, and its page is checked before
// use.
int32_t Museq_C::FindPageStart(int32_t bar) {
  TBarmapStruct& map = *PageDescr.BarMap;
  for (;;) {
    const int32_t b = map.PageStart(map.Count() - 1);
    if (bar >= map.At(b).FirstBar) {
      ExtendBarMap(b, bar);
      return map.PageStartOfBar(bar);
    }
    const int32_t c = map.PageStartOfBar(bar);
    const int32_t page = map.At(c).PageNumber;
    bool sound = true;
    // Each system must have bars and end exactly where the next one begins, in displayed bars and
    // in song bars. The check ends at the first item of another page.
    for (int32_t e = c; e + 1 < map.Count(); ++e) {
      const TBarmapItem& a = map.At(e);
      const TBarmapItem& next = map.At(e + 1);
      if (a.Overlay.empty() || a.FirstDisplayBar + static_cast<int32_t>(a.Overlay.size()) != next.FirstDisplayBar ||
          a.FirstBar + OverlaySum(a.Overlay) != next.FirstBar) {
        sound = false;
        break;
      }
      if (next.PageNumber != page) return c;
    }
    if (sound) return c;
    // Cutting the map here makes c its last page start, so the next round takes the branch above
    // and lays the page out afresh.
    map.Truncate(c + 1);
  }
}

// Places one staff at y, measured from the top of the system, and moves y to its bottom for the
// next staff.
void Museq_C::AddPartStaff(TGroupStaff& system, TSinglePartData& part, int32_t& y) {
  auto staff = std::make_unique<TPartStaff>();
  staff->Part = &part;
  staff->PartNumber = part.Key;
  const int32_t height = LaidOutPartHeight(part);
  staff->Rect = {0, y, system.Width(), y + height};
  // The staff top is layout's own value; the player never reads it.
  part.TopMargin = y;
  staff->TopY = y;
  staff->BottomY = y + height;
  staff->StaffCentre = {part.StaffY(1), part.StaffY(2)};
  y += height;
  // Drum display is tested first and so wins over the part's staff kind; an audio part counts only
  // when neither tablature nor numbered notation is chosen.
  if (part.DrumDisplay != 0) {
    staff->Kind = kStaffDrum;
    staff->DrumMap = DrumInfo ? DrumInfo->Item(part.DrumSet) : nullptr;
  } else if (part.StaffKind == kStaffTablature) {
    staff->Kind = kStaffTab;
  } else if (part.StaffKind == kStaffNumbered) {
    staff->Kind = kStaffDigit;
    staff->DigitMode = part.NumberRange;
  } else if (part.Kind == kPartAudio) {
    staff->Kind = kStaffAudio;
  } else {
    staff->Kind = kStaffNormal;
  }
  // The count comes from the system's bar formats, which LayoutPage must have filled before.
  staff->SetBarCount(system.BarFormats->Count());
  system.AddPartStaff(std::move(staff));
}

// Stacks the staves of one system, then spaces its bars, then formats each staff. Spacing runs
// after the last staff is added, so that it can take them all into account.
void Museq_C::LayoutSystem(int32_t n) {
  TGroupStaff& system = *PageDescr.System(n);
  int32_t y = 0;
  if (system.StaffMap)
    for (int32_t i = -1, part = 0; system.StaffMap->NextPart(i, part);)
      if (TSinglePartData* p = Parts->FindPart(part)) {
        AddPartStaff(system, *p, y);
        system.PartStaff(system.Count() - 1)->Connections = system.StaffMap->Items(i)->Connections;
      }
  SpaceSystem(n);
  for (int32_t j = 0; j < system.Count(); ++j) FormatStaff(n, j);
}

void Museq_C::AddPageText(int32_t x, int32_t y, const std::string& text, uint8_t kind) {
  auto t = std::make_unique<TPageText>();
  t->X = x;
  t->Y = y;
  t->Text = text;
  t->Kind = kind;
  PageDescr.AddPageText(std::move(t));
}

// Places the texts for one page; positions in the format are inches, turned into page units by u.
// The kind given with each text selects its row in the style table used by TPageText::Draw. It
// runs after the systems are added, because a centred part name needs the first system's top.
void Museq_C::BuildPageTexts(int64_t pageNumber, bool firstPage, double u) {
  const TPageFormatRec& f = *PageDescr.PageFormat;
  const TSongAttributes& a = *Attributes;
  const int32_t centre = Round(u * (f.LeftEdge + f.RightEdge) / 2);
  auto at = [u](double v) { return Round(u * v); };
  if (firstPage) {
    AddPageText(centre, at(f.TitleY), a.MainTitle, 0);
    AddPageText(centre, at(f.SubTitleY), a.SubTitle, 1);
    AddPageText(at(f.RightEdge - f.Text2Right), at(f.Text2Y), a.Composer, 2);
    AddPageText(at(f.RightEdge - f.Text3Right), at(f.Text3Y), a.Arranger, 3);
    AddPageText(at(f.Text4X), at(f.Text4Y), a.RightsLine, 4);
  } else {
    AddPageText(centre, at(f.HeaderY), a.RefTitle, 5);
    AddPageText(at(f.Text4OtherX), at(f.Text4OtherY), a.RightsLine, 4);
  }
  // The number includes the caller's offset: a first page with offset 4 shows 5, while a page
  // numbered 1 shows none.
  if (pageNumber > 1)
    AddPageText(at(f.RightEdge - f.PageNumRight), at(f.PageNumY), std::to_string(pageNumber), 6);
  if (PageDescr.ViewMode == kPartView) {
    const TSinglePartData* p = Parts->FindPart(PageDescr.ShownPart);
    if (p && !p->Name.empty()) {
      int32_t y = at(firstPage ? f.PartNameFirstY : f.PartNameOtherY);
      if (firstPage && f.PartNameCentred != 0 && PageDescr.Count() > 0) {
        // Centred on the part's staves in the first system (the part is the
        // system's only staff, at its top).
        int32_t height = 0;
        if (GlobalFontList && GlobalFontList->Count() > 3 && GlobalFontList->FontInfo(3).Font)
          height = TextExtent(*GlobalFontList->FontInfo(3).Font, p->Name).second;
        y = PageDescr.System(0)->Rect.Top +
            (p->StaffTopLine(1) + p->StaffBottomLine(p->StaffCount())) / 2 - p->TopMargin - height / 2;
      }
      AddPageText(at(firstPage ? f.PartNameFirstX : f.PartNameOtherX), y, p->Name, 7);
    }
  }
}

// Builds PageDescr for the page holding bar: it picks the view, finds the page start, creates a
// system for each map item of that page, adds the page texts and lays out the staves. The view
// comes first, because page breaking reads its format and staff breaks.
void Museq_C::LayoutPage(int32_t bar, int32_t ignored, int32_t pageNumberOffset) {
  (void)ignored;
  const TDisplayGuard lock(*this);
  // The page format and staff breaks live in the attributes and the parts,
  // which an undo step may replace: they are looked up for every layout.
  if (PageDescr.ViewMode == 2)
    SelectPartView(PageDescr.ShownPart);
  else
    SelectScoreView();
  const int32_t d = FindPageStart(std::max(bar, 0));
  PageDescr.Clear();
  const TPageFormatRec& f = *PageDescr.PageFormat;
  const TBarmapStruct& map = *PageDescr.BarMap;
  const double u = UnitsPerInch(f.Scale);
  const int32_t right = Round(f.RightEdge * u);
  int32_t y = FirstSystemTop(d == 0, u);
  const int32_t page = map.At(d).PageNumber;
  // The page ends at the next page number or at the marker with its empty overlay.
  for (int32_t i = d; i < map.Count() && map.At(i).PageNumber == page && !map.At(i).Overlay.empty(); ++i) {
    const TBarmapItem& item = map.At(i);
    auto system = std::make_unique<TGroupStaff>();
    system->FirstBar = item.FirstBar;
    system->FirstDisplayBar = item.FirstDisplayBar;
    system->StaffMap = std::make_unique<TScoreStaffSysMap>(
        PageDescr.ViewMode == kPartView, *Systems,
        PageDescr.ViewMode == kPartView ? PageDescr.ShownPart : Systems->Current, item.FirstBar,
        map.LastBarOfItem(i));
    // Only the song's very first system is indented.
    const int32_t left = Round(u * (i == 0 ? f.FirstIndent : f.LeftEdge));
    system->BarFormats->SetBarCounts(item.Overlay);
    system->SetBarCount(static_cast<int32_t>(item.Overlay.size()));
    // A system with fewer bars than its staff break asks for is narrowed in proportion: 3 bars of
    // 4 over a width of 800 get 600.
    const int32_t interval = std::max(PageDescr.StaffBreaks ? PageDescr.StaffBreaks->BarsInSystem(item.FirstDisplayBar) : 1, 1);
    const int32_t shown = static_cast<int32_t>(item.Overlay.size());
    system->Rect = {left, y, left + Round(static_cast<double>(right - left) * std::min(shown, interval) / interval),
                    y + item.Height};
    PageDescr.AddSystem(std::move(system));
    // Must advance as ExtendBarMap does, or the systems would not fit the page computed there.
    y += Round(u * (d == 0 ? f.FirstDistance : f.OtherDistance) + item.Height);
  }
  // The offset may be any 32-bit number: the sum is taken wider.
  BuildPageTexts(int64_t{page} + 1 + pageNumberOffset, d == 0, u);
  for (int32_t n = 0; n < PageDescr.Count(); ++n) LayoutSystem(n);
}

}  // namespace quor
