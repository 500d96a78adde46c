// The notation module as the program starts it around the controller: the
// bundled fonts, the notation graphics (once per process), the widgets'
// resources and the notation module, stopped again at the end of a test.
#pragma once
#include "layout/NotationGraphics.h"
#include "notation/NotationModule.h"
#include "support/TestFonts.h"
#include "widgets/Resources.h"

namespace quor::test {

class TNotationModule {
 public:
  TNotationModule() {
    UseProgramFonts();
    if (!FontRefs) NotationGraphicsInit();
    StartWidgets();
    StartNotation();
  }
  ~TNotationModule() {
    StopNotation();
    StopWidgets();
  }
  TNotationModule(const TNotationModule&) = delete;
  TNotationModule& operator=(const TNotationModule&) = delete;
};

}  // namespace quor::test
