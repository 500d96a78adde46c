// The print job: what to print (the score, MIDI parts), the bars, and the
// offsets of page and bar numbers; the dialog that asks for it; and the
// program's print and printer set-up commands over the notation window.
#pragma once
#include <QDialog>

#include <cstdint>
#include <memory>

#include "base/BigSet.h"

class QButtonGroup;
class QCheckBox;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace quor {

class Museq_D;
class TIntegerEdit;
class TNotationDeskTop;

struct TPrintJobSettings {
  // Part keys of the parts to print.
  std::unique_ptr<TBigSet> Parts = std::make_unique<TBigSet>(256);
  uint8_t IncludeScore = 1;
  int32_t PageNumberOffset = 0;
  int32_t BarNumberOffset = 0;
  // The bars the dialog chose: all, or FromBar..ToBar (1-based).
  bool AllBars = true;
  int32_t FromBar = 1, ToBar = 1;
  // 0-based, set when printing starts.
  int32_t FirstBar = 0, LastBar = 0;
};
inline TPrintJobSettings PrintJobSettings;

class TPrintJobForm : public QDialog {
 public:
  explicit TPrintJobForm(QWidget* parent = nullptr);

  // Fills the dialog from the song and shows it; true when the user chose
  // to print. The settings take the offsets and the score flag in every
  // case, the checked parts and the bars on OK.
  bool Execute(Museq_D& song, TPrintJobSettings& settings = PrintJobSettings);
  // The two halves of Execute around the modal loop.
  void Load(Museq_D& song, TPrintJobSettings& settings);
  void Store(bool accepted, TPrintJobSettings& settings);
  void SelectAllMidiClick(QObject* sender);

  QListWidget& PartSelection() { return *parts_; }
  QCheckBox& IncludeScore() { return *includeScore_; }
  TIntegerEdit& BarNumberOffset() { return *barOffset_; }
  TIntegerEdit& PageNumberOffset() { return *pageOffset_; }
  QRadioButton& AllBars() { return *allBars_; }
  QRadioButton& BarRange() { return *barRange_; }
  TIntegerEdit& FromBar() { return *fromBar_; }
  TIntegerEdit& ToBar() { return *toBar_; }
  QPushButton& StartPrint() { return *start_; }
  QPushButton& SelectAllMidi() { return *selectAll_; }
  QPushButton& DeselectAll() { return *deselectAll_; }

 private:
  QListWidget* parts_ = nullptr;
  QCheckBox* includeScore_ = nullptr;
  TIntegerEdit* barOffset_ = nullptr;
  TIntegerEdit* pageOffset_ = nullptr;
  QRadioButton* allBars_ = nullptr;
  QRadioButton* barRange_ = nullptr;
  TIntegerEdit* fromBar_ = nullptr;
  TIntegerEdit* toBar_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* selectAll_ = nullptr;
  QPushButton* deselectAll_ = nullptr;
};

// The print command: with a song, when the job dialog accepts, the pages
// are printed through the notation window on the printer the print dialog
// chooses.
void PrintScore(TPrintJobForm& form, TNotationDeskTop& window);
// The printer set-up command: the notation window's paper from the printer
// the set-up dialog chooses.
void PrintSetup(TNotationDeskTop& window);

}  // namespace quor
