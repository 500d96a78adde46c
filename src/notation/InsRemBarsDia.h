// The insert/remove bars dialog: inserts or removes a number of bars from a
// bar on, for the whole song or for chosen parts.
#pragma once
#include <QDialog>

#include <cstdint>
#include <string>

class QListWidget;
class QPushButton;
class QRadioButton;

namespace quor {

class Museq_D;
class TIntegerEdit;

class TInsRemBarsDia : public QDialog {
 public:
  // The codes the buttons close the dialog with.
  enum TResult : int32_t {
    kCancel = 2,
    kInsertChosen = 3,
    kInsertAll = 4,
    kRemoveChosen = 5,
    kRemoveAll = 6,
  };

  explicit TInsRemBarsDia(QWidget* parent = nullptr);

  // 0 "Selected parts", 1 "All parts".
  int32_t Scope() const;
  void SetScope(int32_t scope);

  TIntegerEdit* Frombar() const { return fromBar_; }
  TIntegerEdit* Numbars() const { return numBars_; }
  QListWidget* PartsList() const { return partsList_; }
  QPushButton* InsertButton() const { return insert_; }
  QPushButton* RemoveButton() const { return remove_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  void ScopeSelectionClick();

  TIntegerEdit* fromBar_;
  TIntegerEdit* numBars_;
  QRadioButton* scope_[2];
  QListWidget* partsList_;
  QPushButton* insert_;
  QPushButton* remove_;
  QPushButton* cancel_;
};

// Shows the dialog on the song (its parts unchecked, the current bar, the
// bar count of the last run) and runs the chosen operation. Answers the
// operation's result; false for Cancel and for a count refused before
// anything changed. The bar operations name their own undo steps; text is
// the caller's name for the command.
bool RunInsertRemoveBars(Museq_D& song, const std::string& text);

}  // namespace quor
