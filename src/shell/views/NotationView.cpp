#include "shell/views/NotationView.h"

#include "notation/InterfaceAdaptor.h"
#include "notation/NotationDesk.h"
#include "notation/NotationModule.h"
#include "notation/NotationSurface.h"

namespace quor {

TNotationView::TNotationView() : window_(std::make_unique<TNotationDeskTop>()) {
  window_->KeyHandler = [this](int32_t key, uint32_t shift) {
    return Hooks.KeyHandler && Hooks.KeyHandler(key, static_cast<int32_t>(shift));
  };
  window_->CurrentPartChanged = [this](TNotationDeskTop& window) {
    if (Hooks.CurrentPartChanged) Hooks.CurrentPartChanged(&window);
  };
}

TNotationView::~TNotationView() {
  // The song and the gate belong to the controller: the window lets go of
  // them before it goes.
  window_->SetSong(nullptr);
  window_->Gate = nullptr;
}

void TNotationView::SetGate(TCrossOverGate* gate) { window_->Gate = gate; }

void TNotationView::SetStepEntryStruc(TNoteStepEntryStruc* struc) { window_->SetStepEntryStruc(struc); }

void TNotationView::SetSong(Museq_D* song) { window_->SetSong(song); }

bool TNotationView::StaffConnectionToolActive() const { return window_->Tool() == kToolStaffConnection; }

bool TNotationView::StepCursorShown() const { return window_->isVisible(); }
void TNotationView::StepCursorForward(bool withNote) { window_->Surface().StepCursorForward(withNote); }
void TNotationView::SuppressMouse(bool on) { window_->Surface().SuppressMouse(on); }

void TNotationView::CommitTextEntry() { window_->Surface().Adaptor().CommitTextEntry(); }

void TNotationView::CursorChanged(const TBarPos& oldPos, const TGridState& oldGrid) {
  window_->CursorChanged(oldPos, oldGrid);
}

void TNotationView::PartsChanged(const TBigSet&, uint8_t flags) {
  if (flags & 1) window_->RelayoutPart(-1);
}

int32_t TNotationView::PrintPages(TPrintJobSettings* job, bool initialise) {
  return window_->PrintPages(job, initialise);
}

void TNotationView::SavePlacement() { window_->SavePlacement(); }

QWidget* TNotationView::MenuWindow() const { return window_.get(); }

}  // namespace quor
