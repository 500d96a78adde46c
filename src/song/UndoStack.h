// The undo stack as the song model sees it: closing a song clears it. The
// undo layer installs its stack; until then the calls do nothing.
#pragma once

namespace quor {

class IUndoStack {
 public:
  virtual ~IUndoStack() = default;
  virtual void ClearUndo() = 0;
};

// The installed stack; a stack that does nothing when none is installed.
IUndoStack& UndoStack();
// Installs a stack (null: none). The caller keeps ownership.
void SetUndoStack(IUndoStack* stack);

}  // namespace quor
