// The printer dialogs the notation window asks: the default printer, the
// print dialog and the page set-up dialog. The Qt dialogs answer until
// other prompts are installed (tests install a scripted printer).
#pragma once

class QPrinter;
class QWidget;

namespace quor {

class TPrintPrompts {
 public:
  virtual ~TPrintPrompts() = default;
  // Makes printer the default printer; false when there is none.
  virtual bool DefaultPrinter(QPrinter& printer) = 0;
  // The print dialog for printer, without a page range (the bars are chosen
  // in the job dialog); true when the user chose to print.
  virtual bool PrintDialog(QPrinter& printer, QWidget* parent) = 0;
  // The page set-up dialog for printer; true on OK.
  virtual bool PageSetupDialog(QPrinter& printer, QWidget* parent) = 0;
};

// The prompts in use; never null.
TPrintPrompts& PrintPrompts();
// Installs prompts (null: the Qt dialogs again); the caller keeps them.
void SetPrintPrompts(TPrintPrompts* prompts);

// Loading the printing system and asking it for the default printer takes
// a while: the program's start asks on a thread of its own while it makes
// its windows (with the prompts then installed). The first notation window
// takes the printer found; every other use of a printer waits for the
// answer first. DropPrinterAhead, before the application goes, frees an
// answer nobody took.
void LookUpDefaultPrinterAhead();
void WaitForPrinterAhead();
void DropPrinterAhead();

}  // namespace quor
