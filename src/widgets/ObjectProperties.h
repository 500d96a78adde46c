// The object properties window as the editors see it: it is loaded with a
// selection, shown for one kind of object (and a part), and told when the
// laid-out page changed. The properties window implements it; the notation
// and arrange windows hold one (none: nothing is shown).
#pragma once
#include <cstdint>

namespace quor {

class TGeneralMusObjArr;

class IObjectProperties {
 public:
  virtual ~IObjectProperties() = default;
  // Shows the objects of the array (the song's selection).
  virtual void LoadObjects(const TGeneralMusObjArr& objects) = 0;
  // Shows the window for kind (1 the selection, 13 a part, 15 the layout,
  // 16 the bar, 17 the score definitions) and the part, brought to the front.
  virtual void ShowForKind(int32_t kind, int32_t part) = 0;
  virtual bool IsVisible() const = 0;
  // The kind the window shows now.
  virtual int32_t ShownKind() const = 0;
  // The score layout page reads the laid-out page again.
  virtual void RefreshLayoutPage() = 0;
};

}  // namespace quor
