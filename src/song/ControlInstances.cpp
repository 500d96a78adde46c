#include "song/ControlInstances.h"

namespace quor {

void TControlInstanceCollection::AddKey(uint16_t Type, uint16_t Key) {
  int index;
  if (FindKey(Type, Key, index)) return;  // the common case: no allocation
  auto item = std::make_unique<TControlInstance>(TControlInstance{Key, Type});
  Add(item);  // a pair already present is refused and released here
}

bool TControlInstanceCollection::FindKey(uint16_t Type, uint16_t Key, int& Index) const {
  return Find(SortKey(Type, Key), Index);
}

void TControlInstanceCollection::NumberSet(uint16_t Type, uint16_t Group, TNumberSet& Set) const {
  Set.reset();
  int i;
  Find(SortKey(Type, Group & 0xFF00), i);
  for (; i < Count(); ++i) {
    const TControlInstance* c = Items(i);
    if (!c) continue;
    if (c->Type != Type || (c->Key & 0xFF00) != (Group & 0xFF00)) break;
    Set.set(c->Key & 0xFF);
  }
}

}  // namespace quor
