// Braces, brackets and bar lines drawn across the staves of the current
// score definition with the staff-connection tool: the staves whose
// centres a drag covers become one group, a click on a staff clears it,
// and the groups around are cut where the new one begins and ends.
#include <algorithm>

#include "base/LangTable.h"
#include "files/Sequence_D.h"
#include "layout/Sequence_C.h"
#include "notation/InterfaceAdaptor.h"
#include "notation/StaffConnectionPalette.h"
#include "platform/Prompts.h"
#include "song/SystemsManager.h"

namespace quor {

void TInterfaceAdaptor::InsertStaffConnection(TPoint start, TPoint end) {
  if (!Song || !Song->Systems) return;
  const int32_t c = std::min(start.Y, end.Y), f = std::max(start.Y, end.Y);
  const bool click = f - c < 3;
  const int32_t kind = CurrentConnectionKind();
  const TNotationPageDescr& page = Song->PageDescr;
  if (kind != kConnBarLine && page.ViewMode == kPartView) {
    Prompts().Message(LangText(127), "");
    return;
  }
  const TGroupStaff* system = nullptr;
  for (int32_t i = 0; i < page.Count() && !system; ++i)
    if (page.System(i)->Rect.Bottom > c) system = page.System(i);
  if (!system) return;
  int32_t firstStaff = -1, lastStaff = -1;
  for (int32_t j = 0; j < system->Count(); ++j) {
    const TPartStaff& ps = *system->PartStaff(j);
    const int32_t top = system->Rect.Top;
    const int32_t centre = top + ps.StaffCentre[0];
    bool taken = c <= centre && centre <= f;
    if (click) taken |= top + ps.StaffTopY(1) <= c && c <= top + ps.StaffBottomY(ps.StaffCount());
    if (!taken) continue;
    if (firstStaff < 0) firstStaff = j;
    lastStaff = j;
    if (click) break;
  }
  if (firstStaff < 0) return;
  // The states live with the definition's entries: the staves' parts give
  // the entries.
  TSystemsManager& systems = *Song->Systems;
  const int32_t def = systems.Current;
  auto entryOf = [&](int32_t staff) {
    const int32_t part = system->PartStaff(staff)->PartNumber;
    int32_t entry = -1, p = 0;
    while (systems.NextPart(def, entry, p))
      if (p == part) return entry;
    return -1;
  };
  const int32_t first = entryOf(firstStaff), last = entryOf(lastStaff);
  if (first < 0 || last < first) return;
  int32_t count = 0;
  for (int32_t e = -1, p = 0; systems.NextPart(def, e, p);) count = e + 1;
  auto get = [&](int32_t e) { return systems.GetConnection(def, e, kind); };
  auto set = [&](int32_t e, uint8_t state) { systems.SetConnection(def, e, kind, state); };
  // A group cut at its end or start keeps its other part; one staff left
  // alone is single where the kind draws it so, else unconnected.
  const uint8_t alone = kind == kConnBrace ? kConnNone : kConnSingle;
  if (first > 0) {
    const uint8_t before = get(first - 1);
    if (before == kConnInsideGroup) set(first - 1, kConnGroupEnd);
    if (before == kConnGroupStart) set(first - 1, alone);
  }
  if (first == last) {
    set(first, !click && kind != kConnBrace ? kConnSingle : kConnNone);
  } else {
    set(first, kConnGroupStart);
    for (int32_t e = first + 1; e < last; ++e) set(e, kConnInsideGroup);
    set(last, kConnGroupEnd);
  }
  if (last + 1 < count) {
    const uint8_t after = get(last + 1);
    if (after == kConnInsideGroup) set(last + 1, kConnGroupStart);
    if (after == kConnGroupEnd) set(last + 1, alone);
  }
  RelayoutPage();
}

}  // namespace quor
