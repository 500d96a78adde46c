// The windows the program's controller makes: each real window as it joins
// the program; the views of windows not yet joined are none.
#pragma once
#include "shell/ControllerViews.h"

namespace quor {

class TProgramWindowFactory : public TWindowFactory {
 public:
  std::unique_ptr<TNotesWindow> MakeNotesWindow(TWordPadForm& notes) override;
  std::unique_ptr<TPackerProgress> MakePacker() override;
  std::unique_ptr<INotationView> MakeNotation() override;
};

}  // namespace quor
