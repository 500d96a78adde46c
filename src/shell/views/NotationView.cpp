/*
 * Connects the controller's notation calls to one owned notation window. Calls go down through the
 * window to its surface and, for staffs and parts, on to the surface's adaptor; keys and changes
 * of the current part come back up through two callbacks set in the constructor. The song and gate
 * are borrowed, so the destructor detaches them while the window still exists. A few methods add a
 * condition of their own, such as skipping parts the page does not show or edits with no text
 * open.
 */
#include "shell/views/NotationView.h"

#include <QCursor>

#include "notation/InterfaceAdaptor.h"
#include "notation/NotationDesk.h"
#include "notation/NotationModule.h"
#include "notation/NotationSurface.h"
#include "notation/TextEntryWindow.h"
#include "files/Sequence_D.h"
#include "widgets/WindowUtils.h"

namespace quor {

TNotationView::TNotationView() : window_(std::make_unique<TNotationDeskTop>()) {
  // Hooks is looked at when a key arrives, not now, so the controller may fill it after
  // construction. With no handler set the answer is false. The lambda holds this, which is sound
  // because the view owns the window that stores it.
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

// There is no separate cursor state: the cursor counts as shown whenever the window is visible.
bool TNotationView::StepCursorShown() const { return window_->isVisible(); }
void TNotationView::StepCursorForward(bool withNote) { window_->Surface().StepCursorForward(withNote); }
void TNotationView::SuppressMouse(bool on) { window_->Surface().SuppressMouse(on); }

void TNotationView::CommitTextEntry() { window_->Surface().Adaptor().CommitTextEntry(); }

void TNotationView::CursorChanged(const TBarPos& oldPos, const TGridState& oldGrid) {
  window_->CursorChanged(oldPos, oldGrid);
}

namespace {

// Whether the window's page shows a part of the set (an empty set: any
// part): the part shown alone, else a part of the score.
bool ShowsAnyOf(TNotationDeskTop& window, const TBigSet& parts) {
  // First() below zero means an empty set, which stands for a change not tied to a part.
  if (parts.First() < 0) return true;
  // Next moves part on by itself, starting from -1, and gives a negative value at the end, so the
  // loop has no step of its own.
  for (int32_t part = -1; parts.Next(part) >= 0;)
    if (window.Surface().Adaptor().StaffIndexOfPart(part) >= 0) return true;
  return false;
}

}  // namespace

void TNotationView::PartsChanged(const TBigSet& parts, uint8_t flags) {
  // Bits other than bit 0 are ignored here: flags 2 does nothing, flags 3 lays out like 1. A
  // hidden window is laid out too, unlike the repaint in InvalidateParts.
  if ((flags & 1) && ShowsAnyOf(*window_, parts)) window_->RelayoutPart(-1);
}

void TNotationView::InvalidateParts(const TBigSet& parts) {
  // A hidden window is skipped, as Qt paints it afresh when it is shown. update() queues the
  // paint, so several calls in a row can end in one.
  if (window_->isVisible() && ShowsAnyOf(*window_, parts)) window_->Surface().update();
}

int32_t TNotationView::PrintPages(TPrintJobSettings* job, bool initialise) {
  return window_->PrintPages(job, initialise);
}

void TNotationView::SavePlacement() { window_->SavePlacement(); }

QWidget* TNotationView::MenuWindow() const { return window_.get(); }

bool TNotationView::IsVisible() const { return window_->isVisible(); }

bool TNotationView::IsActiveEditor() const { return GetActiveDocForm() == window_.get(); }

void TNotationView::MakeActiveDocument() { window_->SetActiveDocument(); }

bool TNotationView::PointerInside() const {
  QWidget& paper = window_->Paper();
  // The cursor position is global while rect() is in the paper's own coordinates, so it is mapped
  // first.
  return window_->isVisible() && paper.rect().contains(paper.mapFromGlobal(QCursor::pos()));
}

void TNotationView::MoveCursorTo(const TBarPos& pos) { window_->Surface().MoveCursorTo(pos, false); }

int32_t TNotationView::CurrentPart() const { return window_->CurrentPart(); }

int32_t TNotationView::StaffOfPart(int32_t part) const { return window_->Surface().Adaptor().StaffIndexOfPart(part); }

int32_t TNotationView::PartOfStaff(int32_t row) const { return window_->Surface().Adaptor().PartOfStaffIndex(row); }

bool TNotationView::TextEntryActive() const { return window_->Surface().TextEntryOpen(); }

void TNotationView::TextEntryEdit(TTextEntryOp op) {
  // The entry is fetched only after this test, so a command that arrives with no text open is
  // dropped.
  if (!window_->Surface().TextEntryOpen()) return;
  TTextEntry& entry = window_->Surface().TextEntry();
  switch (op) {
    case TTextEntryOp::Cut:
      entry.cut();
      break;
    case TTextEntryOp::Copy:
      entry.copy();
      break;
    case TTextEntryOp::Paste:
      entry.paste();
      break;
    case TTextEntryOp::Undo:
      entry.undo();
      break;
  }
}

void TNotationView::RepaintRuler() { window_->Surface().Ruler().update(); }

void TNotationView::RescalePageWriter() { window_->RescalePageWriter(); }

bool TNotationView::SetCurrentStaff(int32_t index) {
  Museq_D* song = window_->Surface().Adaptor().Song;
  if (!song) return false;
  // The staff is set at the song's current position. On a refusal, as with no song, the ruler and
  // cursor are left as they were.
  if (!window_->Surface().Adaptor().SetCurrentStaff(index, song->CurrentPos)) return false;
  window_->Surface().UpdateRulerAndCursor();
  return true;
}

}  // namespace quor
