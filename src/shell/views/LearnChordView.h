// The controller's learn-chords view: the real learn-chords dialog, made at
// start with the chord tables of the data folder, which it saves when it
// goes after a change.
#pragma once
#include <memory>

#include "shell/ControllerViews.h"

namespace quor {

class TLearnChordDia;

class TLearnChordView : public IToolView {
 public:
  TLearnChordView();
  ~TLearnChordView() override;
  TLearnChordDia& Dialog() { return *dialog_; }
  QWidget* MenuWindow() const override;

 private:
  std::unique_ptr<TLearnChordDia> dialog_;
};

}  // namespace quor
