// The boundary between the event loop and the program's handlers: nothing a
// handler throws may reach Qt. A handler's error is shown in a message and
// the program goes on with the next event.
#pragma once
#include <QApplication>

#include <exception>
#include <utility>

namespace quor {

// Shows the error of a handler (the exception being handled) and traces it.
// While one such message is open, further errors are only traced, so a
// handler that fails on every tick cannot stack up boxes.
void ShowHandlerError(std::exception_ptr error) noexcept;

// Runs the handler; what it throws is shown and the caller goes on.
template <class F>
void RunGuarded(F&& handler) noexcept {
  try {
    std::forward<F>(handler)();
  } catch (...) {
    ShowHandlerError(std::current_exception());
  }
}

// The program's application: every event it delivers (timers, queued calls,
// socket notices, posted work) runs guarded, the last net under handlers
// that guard themselves.
class TGuardedApplication : public QApplication {
 public:
  TGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace quor
