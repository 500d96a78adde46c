// The question the sampler editor asks before it lets go of a changed
// instrument: save it as a new instrument (3), over the current one (4), or
// not at all (2).
#pragma once
#include <QDialog>

class QLabel;
class QPushButton;

namespace quor::windows {

class TSaveChangedSample : public QDialog {
 public:
  enum : int { kDoNotSave = 2, kSaveAsNew = 3, kSaveAsCurrent = 4 };
  explicit TSaveChangedSample(QWidget* parent = nullptr);

  void SaveAsNewClick() { done(kSaveAsNew); }
  void SaveAsCurrentClick() { done(kSaveAsCurrent); }
  void DoNotSaveClick() { done(kDoNotSave); }

  QLabel* Label1;
  QLabel* Label2;
  QPushButton* SaveAsNew;
  QPushButton* SaveAsCurrent;
  QPushButton* DoNotSave;
};

}  // namespace quor::windows
