// The widgets application of the window tests: offscreen, except in the
// child process an X11 test starts on its own Xvfb display.
#pragma once
#include <QApplication>

#include <cstdlib>

namespace quor::test {

// Set in the child process that runs on a private Xvfb display.
inline constexpr const char* kXvfbChildVariable = "QUOR_XVFB_CHILD";

inline bool InXvfbChild() { return std::getenv(kXvfbChildVariable) != nullptr; }

inline void EnsureWidgetsApplication() {
  static int argc = 1;
  static char name[] = "quortest";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) {
    setenv("QT_QPA_PLATFORM", InXvfbChild() ? "xcb" : "offscreen", 1);
    // Lives until the process ends: Qt does not take kindly to being torn
    // down by exit handlers.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
  }
}

}  // namespace quor::test
