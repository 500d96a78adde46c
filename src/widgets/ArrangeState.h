// The arrange window's shared state as the dialogs and the properties
// window that work on the arrange selection see it: the song, the
// crossover gate, the bar-select range and the mapping between the
// window's rows and the song's parts. The arrange window implements it.
#pragma once
#include <cstdint>
#include <optional>

#include "song/GeneralMusObjArr.h"

namespace quor {

class Museq_D;
class TCrossOverGate;

class IArrangeState {
 public:
  virtual ~IArrangeState() = default;
  virtual Museq_D* Song() const = 0;
  virtual TCrossOverGate* Gate() const = 0;
  // The bars and rows selected in the window, none when nothing is.
  virtual std::optional<TMarkRect> BarSelectRange() const = 0;
  // The part shown in row (-1 none) and the row of a part (-1 not shown).
  virtual int32_t PartOfRow(int32_t row) const = 0;
  virtual int32_t RowOfPart(int32_t part) const = 0;
};

}  // namespace quor
