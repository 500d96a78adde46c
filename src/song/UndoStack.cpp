/*
 * Keeps one process-wide stack pointer; the release store pairs with the acquire load, so a thread
 * that gets a new stack also sees what was written before its installation.
 */
#include "song/UndoStack.h"

#include <atomic>

namespace quor {

namespace {
class TNoUndo final : public IUndoStack {
 public:
  void ClearUndo() override {}
};
TNoUndo g_noUndo;
std::atomic<IUndoStack*> g_stack{nullptr};
}  // namespace

IUndoStack& UndoStack() {
  IUndoStack* s = g_stack.load(std::memory_order_acquire);
  return s ? *s : g_noUndo;
}

void SetUndoStack(IUndoStack* stack) { g_stack.store(stack, std::memory_order_release); }

}  // namespace quor
