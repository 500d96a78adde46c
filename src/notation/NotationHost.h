// What the notation window needs of the program around it: the main
// window's actions its right-click menu offers (by their action names:
// "actPartProp", "actNoteTranspose", ...) and the metronome dialog. The
// shell implements it; without a host those menu items are disabled.
#pragma once
#include <string_view>

class QAction;

namespace quor {

class INotationHost {
 public:
  virtual ~INotationHost() = default;
  // The main window's action of that name; none when it has none.
  virtual QAction* MainAction(std::string_view name) = 0;
  virtual void ShowMetronomeDialog() = 0;
};

}  // namespace quor
