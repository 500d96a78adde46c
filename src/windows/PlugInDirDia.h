// The dialog of the folders searched for plug-ins: the stored list, edited
// and, on OK, saved and catalogued.
#pragma once
#include <QDialog>

class QListWidget;
class QPushButton;

namespace quor::windows {

class TPlugInDirDia : public QDialog {
 public:
  explicit TPlugInDirDia(QWidget* parent = nullptr);

  void FormCreate();
  void AddDirButtonClick();
  void RemDirButtonClick();
  void OkButtonClick();

  QPushButton* AddDirButton;
  QPushButton* RemDirButton;
  QPushButton* OkButton;
  QPushButton* CancelButton;
  QListWidget* PlugDirList;
};

}  // namespace quor::windows
