// The widgets application of this suite, with only the fonts the build put
// into the program folder and the Fusion style, so screenshots look alike
// everywhere.
#pragma once
#include <QApplication>
#include <QStyleFactory>

#include <cstdlib>

#include "support/TestFonts.h"
#include "support/WidgetsApplication.h"

namespace quor::test {

inline void StartWidgetsTests() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("FONTCONFIG_FILE", (BuiltFontDir() / "fonts.conf").c_str(), 1);
  EnsureWidgetsApplication();
  RegisterFontFolder(BuiltFontDir());
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

}  // namespace quor::test
