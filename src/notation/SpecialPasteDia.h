// The paste special dialog: pastes the clipboard's clip at a chosen bar and
// top part, merging, replacing or inserting, a chosen number of times.
#pragma once
#include <QDialog>

#include <cstdint>
#include <string>

#include "song/MarkStruc.h"

class QComboBox;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace quor {

class IPartSoundResolver;
class Museq_D;
class Tclipstruc;
class TBigSet;

class TSpecialPasteDia : public QDialog {
 public:
  explicit TSpecialPasteDia(QWidget* parent = nullptr);

  // Shows the dialog for the clip (consumed by the paste) modally; on Ok
  // pastes it with the chosen mode, bar, top part and count. The ids of
  // waves and regions the paste adds go into the two sets. True on Ok.
  // The bar index and the current part key preset the dialog; the two
  // callbacks map the active editor's rows to parts and back.
  bool Execute(Museq_D& song, Tclipstruc& clip, TBigSet& newWaves, TBigSet& newRegions, const std::string& clipText,
               const TRowToPartFn& rowToPart, const TPartToRowFn& partToRow, int32_t barIndex, int32_t currentPart,
               IPartSoundResolver* resolver = nullptr);
  // Whether the last paste changed the song's font table's length.
  bool FontsChanged() const { return fontsChanged_; }
  // The result of the last paste.
  bool Pasted() const { return pasted_; }

  // The controls, as the tests drive them.
  QSpinBox* FromBarNo() const { return fromBarNo_; }
  QComboBox* UpperPart() const { return upperPart_; }
  QSpinBox* NumTimes() const { return numTimes_; }
  // 0 merge, 1 replace, 2 insert.
  int32_t PasteMode() const;
  void SetPasteMode(int32_t mode);
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  void OkButtonClick();

  QSpinBox* fromBarNo_;
  QComboBox* upperPart_;
  QSpinBox* numTimes_;
  QRadioButton* modes_[3];
  QPushButton* ok_;
  QPushButton* cancel_;

  // Kept for the duration of one paste.
  Museq_D* song_ = nullptr;
  Tclipstruc* clip_ = nullptr;
  TBigSet* newWaves_ = nullptr;
  TBigSet* newRegions_ = nullptr;
  std::string clipText_;
  TRowToPartFn rowToPart_;
  TPartToRowFn partToRow_;
  IPartSoundResolver* resolver_ = nullptr;
  bool fontsChanged_ = false;
  bool pasted_ = false;
};

}  // namespace quor
