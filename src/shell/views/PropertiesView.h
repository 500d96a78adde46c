// The controller's properties view over the real properties window: the
// window works on the arrange window's shared state, asks the mixer window
// about buffers, and tells the controller of its changes through the
// view's PartChanged.
#pragma once
#include <QPointer>

#include <memory>

#include "notation/MusObjProp.h"
#include "shell/ControllerViews.h"

namespace quor {

class IArrangeState;
class IMixerQueries;

class TPropertiesView : public IPropertiesView {
 public:
  // pagesOnFirstUse: the window makes its pages when first needed.
  TPropertiesView(IArrangeState* common, IMixerQueries* mixer, bool pagesOnFirstUse = false);
  ~TPropertiesView() override;
  TPropertiesView(const TPropertiesView&) = delete;
  TPropertiesView& operator=(const TPropertiesView&) = delete;

  IObjectProperties* Properties() override;
  // Empties the window before the song's objects go.
  void Clear() override;
  // A new song may bring or take tablature parts.
  void UpdatePages() override;
  void SelectPage(int32_t n) override;
  void SetShown(bool visible) override;
  void LocalizeKeyNames() override;
  void SetPlayer(IPlayerServices* player) override;

  TMusPropForm& Window() { return *window_; }

 private:
  // The notation window carries it as a tool window and may delete it first.
  QPointer<TMusPropForm> window_;
};

}  // namespace quor
