/*
 * Keeps the results of laying out a page: a page owns systems, a system owns part staffs and bar
 * formats, and both hold chains of graphics, one set per displayed bar. Bar formats, system chains
 * and staff chains share the displayed-bar index, which differs from the song-bar index once
 * several song bars merge into one displayed bar. The bar counts have to be set before graphics
 * are added, because adding looks the bar up with a range check. The Find functions walk this tree
 * to get from a song object back to its graphic. Switching the view repoints the page format and
 * staff breaks, resets the bar map, and then lays out or empties the page.
 */
#include "layout/Sequence_C.h"

#include <algorithm>
#include <cmath>

#include "layout/SuperObject.h"
#include "platform/Rounding.h"
#include "song/BarStructure.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/SystemsManager.h"

namespace quor {

// ---- Chains ----

void TGraphicChain::Free() {
  // The head moves on before the delete, so the chain ends up null and a second Free does nothing.
  while (First) {
    TMusGraphic* g = First;
    First = g->Next;
    delete g;
  }
}

TSuperObject::~TSuperObject() {
  while (Rests) {
    TRestGraphic* r = Rests;
    Rests = r->Next;
    delete r;
  }
}

void TSuperObject::AddRest(std::unique_ptr<TRestGraphic> rest) {
  // link points at the pointer to be filled, first Rests itself and then each Next, so an empty
  // list needs no special case and rests keep the order they were added in.
  TRestGraphic** link = &Rests;
  while (*link) link = &(*link)->Next;
  *link = rest.release();
}

// ---- Bar map ----

TBarmapStruct::TBarmapStruct() {
  items_.reserve(400);
  items_.emplace_back();
}

// Growing may reallocate the vector, so references from earlier Item or At calls must not be kept
// across this one.
TBarmapItem& TBarmapStruct::Item(int32_t n) {
  n = std::max(n, 0);
  while (Count() <= n) items_.emplace_back();
  return items_[static_cast<size_t>(n)];
}

void TBarmapStruct::Truncate(int32_t n) {
  n = std::max(n, 0);
  // With 5 items, Truncate(5) leaves even the last overlay alone, Truncate(3) keeps items 0 to 2
  // and empties only the overlay of item 2, and Truncate(0) leaves one fresh item.
  if (n >= Count() && Count() > 0) return;
  items_.resize(std::min(static_cast<size_t>(n), items_.size()));
  if (!items_.empty())
    items_.back().Overlay.clear();
  else
    items_.emplace_back();
}

int32_t TBarmapStruct::LastBarOfItem(int32_t n) const {
  const TBarmapItem& it = At(n);
  // FirstBar 8 with overlay {1, 1, 4} gives 8 + 6 - 1 = 13. An empty overlay gives FirstBar - 1.
  int64_t sum = 0;
  for (int32_t v : it.Overlay) sum += v;
  return static_cast<int32_t>(it.FirstBar + sum - 1);
}

int32_t TBarmapStruct::ItemOfBar(int32_t bar) const {
  // Relies on FirstBar ascending. With first bars 0, 4 and 9, bar 5 stops at item 2 and answers 1.
  // A bar before the first item answers -1, which PageStart clamps to 0; a bar past the last start
  // answers the last item.
  for (int32_t i = 0; i < Count(); ++i)
    if (items_[static_cast<size_t>(i)].FirstBar > bar) return i - 1;
  return Count() - 1;
}

int32_t TBarmapStruct::PageStart(int32_t n) const {
  // The clamp needs at least one item, which the constructor and Truncate guarantee.
  n = std::clamp(n, 0, Count() - 1);
  while (n > 0 && items_[static_cast<size_t>(n - 1)].PageNumber == items_[static_cast<size_t>(n)].PageNumber) --n;
  return n;
}

// ---- Bar formats ----

void TBarFormatArr::SetBarCounts(std::span<const int32_t> counts) {
  items_.assign(counts.size(), TBarFormatRec{});
  for (size_t i = 0; i < counts.size(); ++i) items_[i].SongBarCount = counts[i];
}

int32_t BarTimeToX(const TBarFormatRec& rec, uint32_t beatsPerBar, int32_t num, int32_t den) {
  // p is the position in beats. 5/16 of a 4-beat bar is 1.25: beat slot 1, fraction 0.25, so X0
  // plus half of W0. 3/8 is 1.5 and falls exactly on X1. A zero denominator or a negative position
  // counts as the bar's start.
  double p = den != 0 ? static_cast<double>(num) / den * beatsPerBar : 0.0;
  if (!(p > 0)) p = 0;
  // This also keeps the slot index below within the array, whose operator[] does not check it.
  if (p >= kBarFormatBeats) {
    // A bar longer than the beat slots: the end of the last one.
    const TBeatSpan& last = rec.Beats[kBarFormatBeats - 1];
    return last.X1 + last.W1;
  }
  const int32_t b = static_cast<int32_t>(p);
  const double f = p - b;
  const TBeatSpan& s = rec.Beats[static_cast<size_t>(b)];
  if (f < 0.5) return s.X0 + RoundEven32(2 * f * s.W0);
  return s.X1 + RoundEven32((f - 0.5) * 2 * s.W1);
}

// ---- Chord list ----

void TChordList::Add(int32_t bar, TTextObject* text) {
  // Entries with equal x stay in the order they were added. The search reads the X of the live
  // text objects, so changing one while it is listed can break the order it depends on.
  auto at = std::upper_bound(items_.begin(), items_.end(), text->X,
                             [](int32_t x, const TEntry& e) { return x < e.Text->X; });
  items_.insert(at, TEntry{bar, text});
}

// ---- Part staff ----

int32_t TPartStaff::StaffCount() const { return Part ? Part->StaffCount() : 1; }

namespace {
int32_t HalfStaffHeight(const TSinglePartData* part) {
  // Six strings give 2.5 * 8 = 20 above and below the centre. A staff without a part takes the
  // fixed value below.
  if (part && part->StaffKind == kStaffTablature) return RoundEven32((part->StringCount - 1) / 2.0 * 8);
  return 12;
}
}  // namespace

int32_t TPartStaff::StaffTopY(int32_t n) const {
  return StaffCentre[static_cast<size_t>(std::clamp(n, 1, 2) - 1)] - HalfStaffHeight(Part);
}

int32_t TPartStaff::StaffBottomY(int32_t n) const {
  return StaffCentre[static_cast<size_t>(std::clamp(n, 1, 2) - 1)] + HalfStaffHeight(Part);
}

void TPartStaff::SetBarCount(int32_t bars) {
  // Clearing first makes every bar start with empty chains, even when the count does not change.
  Clear();
  BarGraphics.resize(static_cast<size_t>(std::max(bars, 0)));
  VoiceCount.assign(static_cast<size_t>(std::max(bars, 0)), {0, 0});
}

void TPartStaff::AddGraphic(std::unique_ptr<TMusGraphic> graphic, int32_t chain, int32_t bar) {
  // Any chain number other than 2 means the first chain. A bar outside the range set by
  // SetBarCount throws, and the graphic is then freed by its unique_ptr.
  BarGraphics.at(static_cast<size_t>(bar))[chain == 2 ? 1 : 0].Push(std::move(graphic));
}

void TPartStaff::Clear() {
  for (auto& pair : BarGraphics)
    for (TGraphicChain& c : pair) c.Free();
  BarGraphics.clear();
  VoiceCount.clear();
}

bool TPartStaff::BarLineSpan(int32_t index, int32_t& top, int32_t& bottom) const {
  // The byte decides whether the line stops at this part's outer staff lines or runs on to TopY or
  // BottomY, the edges of the part's area, to meet the neighbouring part.
  const uint8_t c = Connections[static_cast<size_t>(std::clamp(index, 0, 4))];
  const int32_t lastStaff = StaffCount();
  switch (c) {
    case kConnGroupEnd:
      top = TopY;
      bottom = StaffBottomY(lastStaff);
      break;
    case kConnGroupStart:
      top = StaffTopY(1);
      bottom = BottomY;
      break;
    case kConnInsideGroup:
      top = TopY;
      bottom = BottomY;
      break;
    case kConnNone:
    case kConnSingle:
      top = StaffTopY(1);
      bottom = StaffBottomY(lastStaff);
      break;
    default:
      // top and bottom are left unwritten here.
      return false;
  }
  // At the system's first and last part there is no neighbour to reach, so the line is cut back to
  // the staff whatever the byte says. This has to follow the switch, as it overrides its result.
  if (System && System->Count() > 0) {
    if (System->PartStaff(0) == this) top = StaffTopY(1);
    if (System->PartStaff(System->Count() - 1) == this) bottom = StaffBottomY(lastStaff);
  }
  return true;
}

void TPartStaff::StaffRangeOfNote(const TGraphNote& note, int32_t staff, int32_t& top, int32_t& bottom) const {
  // The swap comes before the clamp, so a cross-staff note in a one-staff part still ends up on
  // staff 1.
  if (note.Note && NoteCrossStaff(*note.Note)) staff = staff == 1 ? 2 : 1;
  staff = std::clamp(staff, 1, StaffCount());
  top = StaffTopY(staff);
  bottom = StaffBottomY(staff);
}

int32_t TPartStaff::LowestVoiceY(int32_t bar) const {
  // y grows downwards, so the largest value is the lowest. Only the first chain is read, and the
  // result never lies above the bottom line of staff 1.
  int32_t y = StaffBottomY(1);
  if (bar < 0 || bar >= static_cast<int32_t>(BarGraphics.size())) return y;
  for (const TMusGraphic* g = BarGraphics[static_cast<size_t>(bar)][0].First; g; g = g->Next)
    if (auto* v = dynamic_cast<const TSuperObject*>(g)) y = std::max(y, v->BaseY);
  return y;
}

// ---- System ----

TGroupStaff::TGroupStaff() : BarFormats(std::make_unique<TBarFormatArr>()) {}

TGroupStaff::~TGroupStaff() { Clear(); }

TPartStaff* TGroupStaff::AddPartStaff(std::unique_ptr<TPartStaff> staff) {
  staff->System = this;
  // Staffs are held by pointer, so the returned address stays valid when more are added.
  staffs_.push_back(std::move(staff));
  return staffs_.back().get();
}

int32_t TGroupStaff::SongBarCount() const {
  int32_t n = 0;
  if (BarFormats)
    for (int32_t i = 0; i < BarFormats->Count(); ++i) n += BarFormats->BarFormat(i).SongBarCount;
  return n;
}

void TGroupStaff::BarRange(int32_t n, int32_t& first, int32_t& last) const {
  first = FirstBar;
  // With FirstBar 10 and counts 1, 4, 1, displayed bar 1 covers song bars 11 to 14.
  for (int32_t i = 0; i < n; ++i) first += BarFormats->BarFormat(i).SongBarCount;
  last = first + BarFormats->BarFormat(n).SongBarCount - 1;
}

int32_t TGroupStaff::DisplayIndexOfBar(int32_t bar) const {
  const int32_t count = BarFormats ? BarFormats->Count() : 0;
  int32_t first = FirstBar;
  for (int32_t i = 0; i < count; ++i) {
    // With FirstBar 10 and counts 1, 4, 1, bar 12 passes the limit 11 and stops at 15, giving
    // index 1. A count of 0 advances by one bar.
    first += std::max(BarFormats->BarFormat(i).SongBarCount, 1);
    if (bar < first) return i;
  }
  return std::max(count - 1, 0);
}

int32_t TGroupStaff::BarAtX(int32_t x) const {
  const int32_t count = BarFormats ? BarFormats->Count() : 0;
  // The last bar is not tested, since it takes every x further right. An x equal to XEnd belongs
  // to the bar ending there.
  for (int32_t i = 0; i < count - 1; ++i)
    if (BarFormats->BarFormat(i).XEnd >= x) return i;
  return std::max(count - 1, 0);
}

int32_t TGroupStaff::TimeToX(int32_t bar, uint32_t beatsPerBar, int32_t num, int32_t den) const {
  // bar is a displayed-bar index here, not a song bar.
  return BarTimeToX(BarFormats->BarFormat(bar), beatsPerBar, num, den);
}

void TGroupStaff::SetBarCount(int32_t bars) {
  // Freed chains stay in the vector as empty ones, so resize can reuse them.
  FreeGraphics();
  SystemGraphics.resize(static_cast<size_t>(std::max(bars, 0)));
}

void TGroupStaff::AddGraphic(std::unique_ptr<TMusGraphic> graphic, int32_t bar) {
  SystemGraphics.at(static_cast<size_t>(bar)).Push(std::move(graphic));
}

void TGroupStaff::FreeGraphics() {
  for (TGraphicChain& c : SystemGraphics) c.Free();
}

void TGroupStaff::Clear() {
  FreeGraphics();
  SystemGraphics.clear();
  // After Clear there are no bar formats: the counting and index lookups allow for that, but
  // BarRange and TimeToX need a new array first.
  BarFormats.reset();
  StaffMap.reset();
  staffs_.clear();
}

// ---- Page description ----

TNotationPageDescr::TNotationPageDescr() : BarMap(std::make_unique<TBarmapStruct>()) {}

TNotationPageDescr::~TNotationPageDescr() { Clear(); }

TGroupStaff* TNotationPageDescr::AddSystem(std::unique_ptr<TGroupStaff> system) {
  systems_.push_back(std::move(system));
  return systems_.back().get();
}

void TNotationPageDescr::Clear() {
  // The bar map, view mode and format pointers survive. Pointers obtained from the Find functions
  // do not.
  FreePageTexts();
  systems_.clear();
}

int32_t TNotationPageDescr::FirstBar() const { return systems_.empty() ? 0 : systems_.front()->FirstBar; }

int32_t TNotationPageDescr::LastBar() const {
  if (systems_.empty()) return 0;
  const TGroupStaff& s = *systems_.back();
  return s.FirstBar + s.SongBarCount() - 1;
}

namespace {

// Calls f(system, staff, voice) for every voice graphic of the page in
// search order until it answers true.
template <class F>
bool ForEachVoice(const std::vector<std::unique_ptr<TGroupStaff>>& systems, F f) {
  // The walk reads Next after f returns, so f must not free the graphic it is given.
  for (const auto& sys : systems) {
    for (int32_t j = 0; j < sys->Count(); ++j) {
      TPartStaff* staff = sys->PartStaff(j);
      for (auto& pair : staff->BarGraphics)
        for (TGraphicChain& chain : pair)
          for (TMusGraphic* g = chain.First; g; g = g->Next)
            if (auto* v = dynamic_cast<TSuperObject*>(g))
              if (f(sys.get(), staff, v)) return true;
    }
  }
  return false;
}

}  // namespace

void TNotationPageDescr::ForEachVoiceObject(const std::function<void(TSuperObject&)>& f) const {
  ForEachVoice(systems_, [&](TGroupStaff*, TPartStaff*, TSuperObject* v) {
    f(*v);
    return false;
  });
}

bool TNotationPageDescr::FindNoteGraphic(const TNoteRec* note, TGroupStaff*& system, TPartStaff*& staff,
                                         TGraphNote*& graphic) const {
  // Notes are matched by address, and the three results are written only on a match.
  return ForEachVoice(systems_, [&](TGroupStaff* sys, TPartStaff* ps, TSuperObject* v) {
    for (const auto& group : v->StemGroups)
      for (const auto& unit : group->Units)
        for (const auto& gn : unit->Notes)
          if (gn->Note == note) {
            system = sys;
            staff = ps;
            graphic = gn.get();
            return true;
          }
    return false;
  });
}

bool TNotationPageDescr::FindVoiceGraphic(const TRestGraphic* rest, TGroupStaff*& system, TSuperObject*& voice,
                                          TPartStaff*& staff) const {
  return ForEachVoice(systems_, [&](TGroupStaff* sys, TPartStaff* ps, TSuperObject* v) {
    for (const TRestGraphic* r = v->Rests; r; r = r->Next)
      if (r == rest) {
        system = sys;
        voice = v;
        staff = ps;
        return true;
      }
    return false;
  });
}

namespace {
TSymbolGraphic* BoundTo(TMusGraphic* g, const TSymbolNode* symbol) {
  auto* s = dynamic_cast<TSymbolGraphic*>(g);
  return s && s->Symbol == symbol ? s : nullptr;
}
}  // namespace

bool TNotationPageDescr::FindSymbolGraphic(const TSymbolNode* symbol, TGroupStaff*& system,
                                           TSymbolGraphic*& graphic, TPartStaff*& staff) const {
  // A null symbol would otherwise match a symbol graphic that is bound to nothing.
  if (!symbol) return false;
  const bool barLevel = IsBarLevelSymbolKind(symbol->Kind);
  for (const auto& sys : systems_) {
    if (barLevel) {
      for (TGraphicChain& chain : sys->SystemGraphics)
        for (TMusGraphic* g = chain.First; g; g = g->Next)
          if (TSymbolGraphic* s = BoundTo(g, symbol)) {
            system = sys.get();
            graphic = s;
            staff = sys->Count() > 0 ? sys->PartStaff(0) : nullptr;
            return true;
          }
      continue;
    }
    for (int32_t j = 0; j < sys->Count(); ++j) {
      TPartStaff* ps = sys->PartStaff(j);
      for (auto& pair : ps->BarGraphics)
        for (TGraphicChain& chain : pair)
          for (TMusGraphic* g = chain.First; g; g = g->Next)
            if (TSymbolGraphic* s = BoundTo(g, symbol)) {
              system = sys.get();
              graphic = s;
              staff = ps;
              return true;
            }
    }
  }
  return false;
}

void TNotationPageDescr::RemoveSymbolGraphics(const TSymbolNode* symbol, bool barLevel) {
  if (!symbol) return;
  // Only the symbol's address is compared. Every chain is visited without an early stop, because a
  // symbol may have several graphics.
  auto bound = [symbol](TMusGraphic& g) { return BoundTo(&g, symbol) != nullptr; };
  for (const auto& sys : systems_) {
    if (barLevel) {
      for (TGraphicChain& chain : sys->SystemGraphics) chain.RemoveIf(bound);
      continue;
    }
    for (int32_t j = 0; j < sys->Count(); ++j)
      for (auto& pair : sys->PartStaff(j)->BarGraphics)
        for (TGraphicChain& chain : pair) chain.RemoveIf(bound);
  }
}

// ---- View mode ----

void Museq_C::SelectPartView(int32_t part) {
  TSinglePartData* p = Parts ? Parts->FindPart(part) : nullptr;
  if (!p && Parts && Parts->Count() > 0) p = Parts->PartAt(0);
  // ViewMode and ShownPart stay as they are in this case.
  if (!p) {
    // No part to show: the score's settings.
    SelectScoreView();
    return;
  }
  // Stores the key of the part actually found, which differs from the requested one after the
  // fallback to the first part.
  PageDescr.ShownPart = p->Key;
  PageRealsToDoubles(*Attributes, p->PageFormat);
  // The page reads the one PartPageFormat in the attributes rather than the part's own record,
  // whereas the staff breaks point into the part and are valid only as long as it exists.
  PageDescr.PageFormat = &Attributes->PartPageFormat;
  PageDescr.StaffBreaks = &p->StaffBreaks;
}

void Museq_C::SelectScoreView() {
  PageDescr.PageFormat = &Attributes->ScorePageFormat;
  PageDescr.StaffBreaks = &Attributes->StaffBreaks;
}

void Museq_C::SetViewMode(bool scoreView, int32_t n, bool layoutNow) {
  // Mode, format and breaks must be in place before LayoutPage runs, as the layout depends on the
  // current view.
  PageDescr.ViewMode = scoreView ? kScoreView : kPartView;
  if (scoreView) {
    Systems->Current = n;
    Systems->ClampCurrent();
    SelectScoreView();
  } else {
    SelectPartView(n);
  }
  // Systems hold different bars in each view, so the old map is reduced to one fresh item.
  PageDescr.BarMap->Truncate(0);
  if (layoutNow)
    LayoutPage(CurrentPos.BarIndex, 1, 0);
  else
    PageDescr.Clear();
}

void Museq_C::UpdateViewPageFormat() {
  // Looks the part up again by its key, so the pointers follow a replaced part. Neither the bar
  // map nor the laid-out page is touched.
  if (PageDescr.ViewMode == kPartView)
    SelectPartView(PageDescr.ShownPart);
  else
    SelectScoreView();
}

}  // namespace quor
