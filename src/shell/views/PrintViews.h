// The controller's print job and graphics export views: the real print job
// dialog, and the graphics export dialog over the notation window.
#pragma once
#include <QPointer>

#include <memory>

#include "notation/ExportGraphic.h"
#include "shell/ControllerViews.h"

namespace quor {

class TNotationDeskTop;
class TPrintJobForm;

class TPrintJobView : public IPrintJobView {
 public:
  TPrintJobView();
  ~TPrintJobView() override;
  bool Execute(Museq_D& song, TPrintJobSettings& settings) override;
  TPrintJobForm& Dialog() { return *dialog_; }

 private:
  std::unique_ptr<TPrintJobForm> dialog_;
};

class TGraphicsExportView : public IToolView {
 public:
  explicit TGraphicsExportView(TNotationDeskTop& window);
  // The dialog goes before the notation window it works on.
  ~TGraphicsExportView() override;
  void Show() override;
  TExportGraphics* Dialog() const { return dialog_; }

 private:
  QPointer<TExportGraphics> dialog_;
};

}  // namespace quor
