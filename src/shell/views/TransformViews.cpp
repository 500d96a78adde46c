/*
 * Wraps the note and controller transform dialogs, each made with its view and owned by it, and
 * forwards the arrange state and the kind to show.
 */
#include "shell/views/TransformViews.h"

#include "notation/ControllerTransDias.h"
#include "notation/TransformDias.h"

namespace quor {

TTransformView::TTransformView() : dialog_(std::make_unique<TTransformDialogs>()) {}
TTransformView::~TTransformView() = default;
// Shows the dialogs' present kind again; a Kind() of 0 becomes 1.
void TTransformView::Show() { dialog_->ShowTransform(dialog_->Kind() ? dialog_->Kind() : 1); }
void TTransformView::ShowTransform(int32_t kind) { dialog_->ShowTransform(kind); }
void TTransformView::SetCommon(IArrangeState* common) { dialog_->SetCommon(common); }

TControllerTransformView::TControllerTransformView() : dialog_(std::make_unique<TControllerTransDialogs>()) {}
TControllerTransformView::~TControllerTransformView() = default;
// Opens kind 1 each time, whatever kind was shown before.
void TControllerTransformView::Show() { dialog_->ShowTransform(1); }
void TControllerTransformView::ShowTransform(int32_t kind) { dialog_->ShowTransform(kind); }
void TControllerTransformView::SetCommon(IArrangeState* common) { dialog_->SetCommon(common); }

}  // namespace quor
