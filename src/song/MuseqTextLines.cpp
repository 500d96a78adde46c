// Part-level objects placed into passages: the passage an object at a beat
// position belongs to, and the text-line node of a part in a bar.
#include "song/BarMath.h"
#include "song/Museq.h"
#include "song/PassColl.h"

namespace quor {

namespace {
constexpr uint8_t kSymTextLine = 120;
}  // namespace

int32_t Museq_A::EnsurePassageAt(barheadtyp* bar, int32_t part, uint8_t kind, double beatPos) {
  if (IsBarLevelSymbolKind(kind) || !Passages) return 0;
  const int32_t index = BarIndex(bar);
  const int32_t tick = BeatToTick(bar, beatPos);
  return Passages->PlacePassage(*this, part, index, tick, index, tick, nullptr);
}

int32_t Museq_A::EnsureTextLineNode(barheadtyp* bar, int32_t part, int32_t line) {
  for (TSymbolNode* n : ListOf(PartFirstSymbol(bar, part)))
    if (n->Kind == kSymTextLine && n->SubKind + 2 == line) return n->Y;
  auto node = NewSymbolNode(false);
  node->Y = (line - 1) * 40;
  node->BeatPos = -5.0;
  node->Kind = kSymTextLine;
  node->SubKind = static_cast<uint8_t>(line - 2);
  node->PassageId = EnsurePassageAt(bar, part, kSymTextLine, node->BeatPos);
  TPartBarSlot* slot = PartSlot(bar, part, true);
  node->Next = slot->FirstSymbol;
  slot->FirstSymbol = node.release();
  return slot->FirstSymbol->Y;
}

}  // namespace quor
