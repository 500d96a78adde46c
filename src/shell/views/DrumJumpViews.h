// The controller's drum display and jump list views: the real drum display
// dialog, working on the arrange window's shared state, and the jump list
// window.
#pragma once
#include <QPointer>

#include "notation/DrumDisplayDia.h"
#include "notation/JumpForm.h"
#include "shell/ControllerViews.h"

namespace quor {

class IArrangeState;

class TDrumDisplayView final : public IDrumDisplayView {
 public:
  explicit TDrumDisplayView(IArrangeState* shared);
  ~TDrumDisplayView() override;

  void SelectDisplaySet(int32_t n) override;
  void ScrollToPitch(int32_t pitch) override;
  void RepaintGridOnChange() override;
  void RepaintGridOnUndo() override;
  void Show() override;
  QWidget* MenuWindow() const override;
  TDrumDisplayDia& Dialog() { return *dialog_; }

 private:
  // The notation window carries these as tool windows and may delete them first.
  QPointer<TDrumDisplayDia> dialog_;
};

class TJumpListView final : public IJumpListView {
 public:
  TJumpListView();
  ~TJumpListView() override;

  void SetSong(Museq_D* song) override;
  QWidget* MenuWindow() const override;
  TJumpForm& Form() { return *form_; }

 private:
  QPointer<TJumpForm> form_;
};

}  // namespace quor
