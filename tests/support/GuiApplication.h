// The Qt GUI application the painting and notes tests need, on the offscreen
// platform, made once per test program.
#pragma once
#include <QGuiApplication>

#include <cstdlib>

namespace quor::test {

inline void EnsureGuiApplication() {
  static int argc = 1;
  static char name[] = "quortest";
  static char* argv[] = {name, nullptr};
  if (!QGuiApplication::instance()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Lives until the process ends: Qt does not take kindly to being torn
    // down by exit handlers.
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
  }
}

}  // namespace quor::test
