/*
 * Turns a caught exception into text, traces it and shows it in a message, with one message open
 * at a time.
 */
#include "widgets/EventGuard.h"

#include <atomic>
#include <new>
#include <string>

#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"

namespace quor {

namespace {

std::string ErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return "There is not enough memory to complete the operation.";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "An unknown error occurred.";
  }
}

std::atomic<bool> showing{false};

}  // namespace

void ShowHandlerError(std::exception_ptr error) noexcept {
  try {
    const std::string text = ErrorText(error);
    DebugTrace("handler error: " + text);
    // The exchange reads and sets the flag in one step, so two errors arriving together cannot
    // both open a message.
    if (showing.exchange(true)) return;
    // The destructor clears the flag even when Message throws; otherwise no later error would be
    // shown.
    struct TReset {
      ~TReset() { showing = false; }
    } reset;
    Prompts().Message(text, "");
  } catch (...) {
    // Nothing more can be said.
  }
}

bool TGuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowHandlerError(std::current_exception());
    // Qt is told the event was handled, although its handler failed.
    return true;
  }
}

}  // namespace quor
