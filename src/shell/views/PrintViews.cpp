/*
 * Owns the print job dialog and the graphics export dialog for the controller and passes its calls
 * to them.
 */
#include "shell/views/PrintViews.h"

#include "notation/ExportGraphic.h"
#include "notation/NotationDesk.h"
#include "notation/PrintJob.h"

namespace quor {

TPrintJobView::TPrintJobView() : dialog_(std::make_unique<TPrintJobForm>()) {}

TPrintJobView::~TPrintJobView() = default;

bool TPrintJobView::Execute(Museq_D& song, TPrintJobSettings& settings) { return dialog_->Execute(song, settings); }

TGraphicsExportView::TGraphicsExportView(TNotationDeskTop& window) : dialog_(new TExportGraphics(window)) {}

// The QPointer reads null if Qt has already deleted the dialog, and deleting null does nothing.
TGraphicsExportView::~TGraphicsExportView() { delete dialog_.data(); }

void TGraphicsExportView::Show() {
  if (!dialog_) return;
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
}

}  // namespace quor
