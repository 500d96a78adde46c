/*
 * Wraps the drum display dialog and the jump list window for the controller. Calls go straight to
 * the widgets, and the drum dialog's changes come back through PartChanged.
 */
#include "shell/views/DrumJumpViews.h"

#include "notation/DrumDisplayDia.h"
#include "notation/JumpForm.h"

namespace quor {

TDrumDisplayView::TDrumDisplayView(IArrangeState* shared) : dialog_(new TDrumDisplayDia) {
  dialog_->SetCommon(shared);
  dialog_->OnChange = [this](int32_t code, int32_t value) {
    if (!PartChanged) return;
    // A selected set's number travels as the pointer value itself, so 3 arrives as address 3 and
    // must be cast back, never followed. Other codes carry null.
    PartChanged(code, code == TDrumDisplayDia::kDisplaySetSelected
                          ? reinterpret_cast<void*>(static_cast<intptr_t>(value))
                          : nullptr);
  };
}

// The QPointer turns null once Qt has deleted the dialog, and deleting null does nothing, so
// either side may go first.
TDrumDisplayView::~TDrumDisplayView() { delete dialog_.data(); }

void TDrumDisplayView::SelectDisplaySet(int32_t n) { dialog_->SelectDisplaySet(n); }
void TDrumDisplayView::ScrollToPitch(int32_t pitch) { dialog_->ScrollToPitch(pitch); }
void TDrumDisplayView::RepaintGridOnChange() { dialog_->RepaintGridOnChange(); }
void TDrumDisplayView::RepaintGridOnUndo() { dialog_->RepaintGridOnUndo(); }

void TDrumDisplayView::Show() {
  dialog_->show();
  dialog_->raise();
}

QWidget* TDrumDisplayView::MenuWindow() const { return dialog_.data(); }

TJumpListView::TJumpListView() : form_(new TJumpForm) {}

TJumpListView::~TJumpListView() { delete form_.data(); }

void TJumpListView::SetSong(Museq_D* song) { form_->SetSong(song); }

QWidget* TJumpListView::MenuWindow() const { return form_.data(); }

}  // namespace quor
