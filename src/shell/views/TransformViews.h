// The controller's views of the note transform and controller transform
// dialogs: the real dialogs, made at start, working on the arrange state.
#pragma once
#include <memory>

#include "shell/ControllerViews.h"

namespace quor {

class TTransformDialogs;
class TControllerTransDialogs;

class TTransformView : public ITransformView {
 public:
  TTransformView();
  ~TTransformView() override;
  void Show() override;
  void ShowTransform(int32_t kind) override;
  void SetCommon(IArrangeState* common) override;
  TTransformDialogs& Dialog() { return *dialog_; }

 private:
  std::unique_ptr<TTransformDialogs> dialog_;
};

class TControllerTransformView : public ITransformView {
 public:
  TControllerTransformView();
  ~TControllerTransformView() override;
  void Show() override;
  void ShowTransform(int32_t kind) override;
  void SetCommon(IArrangeState* common) override;
  TControllerTransDialogs& Dialog() { return *dialog_; }

 private:
  std::unique_ptr<TControllerTransDialogs> dialog_;
};

}  // namespace quor
