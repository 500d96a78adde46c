// The widgets application of this suite, with only the fonts the build put
// into the program folder and the Fusion style, so screenshots look alike
// everywhere.
#pragma once
#include <QApplication>
#include <QStyleFactory>

#include <cstdlib>

#include "support/TestFonts.h"
#include "support/WidgetsApplication.h"
#include "widgets/EventGuard.h"

namespace quor::test {

inline void StartWidgetsTests() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("FONTCONFIG_FILE", (BuiltFontDir() / "fonts.conf").c_str(), 1);
  // The program's own application, whose event delivery runs guarded.
  if (!QApplication::instance()) {
    static int argc = 1;
    static char name[] = "quortest";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", InXvfbChild() ? "xcb" : "offscreen", 1);
    static QApplication* app = new TGuardedApplication(argc, argv);
    (void)app;
  }
  EnsureWidgetsApplication();
  RegisterFontFolder(BuiltFontDir());
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

}  // namespace quor::test
