// The pencil's insert cursor, shown on one strip at a time.
#pragma once
#include "base/Utilities.h"

namespace quor::windows {

// Erases a shown insert rectangle (the pencil was chosen, a menu opened,
// another window covers the strips).
void HideInsertCursor();
// The insert rectangle shown now; empty when none is.
TRect InsertCursorRect();

}  // namespace quor::windows
