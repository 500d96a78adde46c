// The controller's drum display and jump list views: the real drum display
// dialog, working on the arrange window's shared state, and the jump list
// window.
#pragma once
#include <memory>

#include "shell/ControllerViews.h"

namespace quor {

class IArrangeState;
class TDrumDisplayDia;
class TJumpForm;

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
  std::unique_ptr<TDrumDisplayDia> dialog_;
};

class TJumpListView final : public IJumpListView {
 public:
  TJumpListView();
  ~TJumpListView() override;

  void SetSong(Museq_D* song) override;
  QWidget* MenuWindow() const override;
  TJumpForm& Form() { return *form_; }

 private:
  std::unique_ptr<TJumpForm> form_;
};

}  // namespace quor
