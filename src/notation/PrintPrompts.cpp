/*
 * Answers printer questions with Qt's own dialogs unless other prompts are installed, which
 * PrintPrompts looks up afresh on every call.
 */
#include "notation/PrintPrompts.h"

#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

namespace quor {

namespace {

class TQtPrintPrompts : public TPrintPrompts {
 public:
  // Without a default printer the given one is left as it was; with one, the answer is whether the
  // printer is valid under that name.
  bool DefaultPrinter(QPrinter& printer) override {
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) return false;
    printer.setPrinterName(info.printerName());
    return printer.isValid();
  }
  bool PrintDialog(QPrinter& printer, QWidget* parent) override {
    QPrintDialog dialog(&printer, parent);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    return dialog.exec() == QDialog::Accepted;
  }
  bool PageSetupDialog(QPrinter& printer, QWidget* parent) override {
    QPageSetupDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
  }
};

// Not owned: the installed object has to live until it is replaced.
TPrintPrompts* installed = nullptr;

}  // namespace

TPrintPrompts& PrintPrompts() {
  static TQtPrintPrompts qt;
  return installed ? *installed : qt;
}

void SetPrintPrompts(TPrintPrompts* prompts) { installed = prompts; }

}  // namespace quor
