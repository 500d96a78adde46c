/*
 * Sets up the properties window and forwards the controller's calls to it. Changes travel the
 * other way through callbacks stored in the window. The window is held by a QPointer, since
 * another owner may delete it before the view goes.
 */
#include "shell/views/PropertiesView.h"

#include "notation/MusObjProp.h"
#include "shell/QuorCEO.h"

namespace quor {

TPropertiesView::TPropertiesView(IArrangeState* common, IMixerQueries* mixer, bool pagesOnFirstUse)
    : window_(new TMusPropForm(nullptr, pagesOnFirstUse ? TMusPropForm::TBuild::OnFirstUse : TMusPropForm::TBuild::Now)) {
  window_->SetCommon(common);
  window_->SetMixer(mixer);
  // PartChanged is read at each call, so it may be set after construction.
  window_->PartChanged = [this](int32_t code, void* data) {
    if (PartChanged) PartChanged(code, data);
  };
  // The distance unit is a program setting the shell keeps and saves.
  window_->SetDistanceUnit = [](int32_t unit) { SetDistanceUnit(unit); };
}

TPropertiesView::~TPropertiesView() {
  if (!window_) return;
  // The window drops its objects before the delete, so its destruction does not start with the
  // song's objects loaded.
  window_->LoadObjects(nullptr);
  delete window_.data();
}

IObjectProperties* TPropertiesView::Properties() { return window_.data(); }

void TPropertiesView::Clear() { window_->LoadObjects(nullptr); }

void TPropertiesView::UpdatePages() { window_->UpdateTabSheetVisible(); }

void TPropertiesView::SelectPage(int32_t n) { window_->SelectPage(n); }

void TPropertiesView::SetShown(bool visible) { window_->SetShown(visible); }

void TPropertiesView::LocalizeKeyNames() { window_->LocalizeKeyNames(false); }

void TPropertiesView::SetPlayer(IPlayerServices* player) { window_->SetPlayer(player); }

}  // namespace quor
