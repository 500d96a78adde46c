/*
 * Keeps three independent collections. TPitchSet remembers sounding notes as single integers and
 * sends the matching note switches through its gate; TChanPositions appends layout records;
 * TAutoMxItemRepList owns items found by GUID, each with an optional label.
 */
#include "engine/CrossOverGate.h"

#include <algorithm>

namespace quor {

void TPitchSet::SwitchNote(bool on, int32_t channel, int32_t velocity, int32_t pitch) {
  const int32_t member = Member(channel, pitch);
  // A note already sounding is switched off before it starts again. A plain off is passed on even
  // if the set does not hold the note.
  if (Contains(member) || !on) {
    gate_.DoSwitchNote(false, channel, velocity, pitch);
    Exclude(member);
  }
  if (on) {
    Include(member);
    gate_.DoSwitchNote(true, channel, velocity, pitch);
  }
}

void TPitchSet::SwitchOffOthers(const std::vector<std::pair<int32_t, int32_t>>& pairs) {
  // Collected first, because Exclude would change the set while First and Next walk it. The pairs
  // hold the pitch first, then the channel.
  std::vector<int32_t> off;
  for (int32_t v = First(); v >= 0; v = Next(v)) {
    const bool held = std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) {
      return Member(p.second, p.first) == v;
    });
    if (!held) off.push_back(v);
  }
  for (int32_t v : off) {
    // Splits the member again: 131132 is channel 2, pitch 60 (2 * 65536 + 60).
    gate_.DoSwitchNote(false, v / 65536, 0, v % 65536);
    Exclude(v);
  }
}

bool TPitchSet::IsSounding(int32_t channel, int32_t pitch) const { return Contains(Member(channel, pitch)); }

void TChanPositions::Add(int32_t key, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t height) {
  AddWithRef(key, a, b, c, d, e, height, nullptr);
}

void TChanPositions::AddWithRef(int32_t key, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t height,
                                void* object) {
  TChanPositionRec rec;
  rec.PartKey = key;
  rec.Layout[0] = a;
  rec.Layout[1] = b;
  rec.Layout[2] = c;
  rec.Layout[3] = d;
  rec.Layout[4] = e;
  rec.Height = height;
  rec.Object = object;
  items_.push_back(rec);
}

TAutoMxItemRep* TAutoMxItemRepList::FindByKey(const TGuid& guid) const {
  for (const auto& item : items_)
    if (item->Key == guid) return item.get();
  return nullptr;
}

TAutoMxItemRep* TAutoMxItemRepList::FindOrAdd(const std::string& caption, const TGuid& guid, int32_t a, int32_t b) {
  if (TAutoMxItemRep* item = FindByKey(guid)) {
    // A known GUID only gets new A and B; the caption is ignored and the label stays.
    item->A = a;
    item->B = b;
    return item;
  }
  auto item = std::make_unique<TAutoMxItemRep>();
  item->Key = guid;
  item->A = a;
  item->B = b;
  // Without a factory the item has no label, hence the tests before each use.
  if (LabelFactory) item->Label = LabelFactory(caption);
  if (item->Label) item->Label->SetCaption(caption);
  items_.push_back(std::move(item));
  // The list keeps ownership. The pointer survives later additions, as only the unique_ptr moves,
  // but not the item's Remove.
  return items_.back().get();
}

void TAutoMxItemRepList::Remove(const TGuid& guid) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if ((*it)->Key == guid) {
      items_.erase(it);
      return;
    }
}

void TAutoMxItemRepList::ClearMarks() {
  for (auto& item : items_) item->Mark = false;
}

void TAutoMxItemRepList::ShowLabels(bool visible) {
  for (auto& item : items_)
    if (item->Label) item->Label->SetVisible(visible);
}

TAutoMxItemRep* TAutoMxItemRepList::GetItem(int32_t i) const {
  return i >= 0 && i < Count() ? items_[static_cast<size_t>(i)].get() : nullptr;
}

}  // namespace quor
