// What the mixer's effect and buffer menus offer for an element: the rules
// that enable their items, apart from the menus themselves.
#pragma once
#include <cstdint>

namespace quor::windows {

// An element's automation part as the menus see it.
struct TAutomationState {
  bool Element = false;       // an effect or buffer is addressed
  int32_t PartField = -1;     // the element's automation part field (-1 none)
  bool ItemHasPart = false;   // its automation item is bound to a part
  bool PartVisible = false;   // that part is shown
};

struct TAutomationItems {
  bool Create = false, Show = false, Hide = false, Delete = false;
  bool operator==(const TAutomationItems&) const = default;
};

TAutomationItems AutomationItemsFor(const TAutomationState& s);

struct TEffectMenuItems {
  TAutomationItems Automation;
  bool MoveUp = false, MoveDown = false, Remove = false;
  bool operator==(const TEffectMenuItems&) const = default;
};

// index: the effect's place in its chain, -1 for an empty line.
TEffectMenuItems EffectMenuItemsFor(int32_t index, int32_t chainLength, const TAutomationState& automation);

struct TBufferMenuItems {
  TAutomationItems Automation;
  bool Properties = false, Remove = false;
  bool operator==(const TBufferMenuItems&) const = default;
};

// global: an aux buffer of the mixer; else a group's, on a port of portKind
// with groupBuffers buffers.
TBufferMenuItems BufferMenuItemsFor(bool global, int32_t portKind, int32_t groupBuffers,
                                    const TAutomationState& automation);

}  // namespace quor::windows
