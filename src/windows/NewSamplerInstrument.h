// The dialog of the sampler editor's "new instrument" command: a copy of the
// current instrument or a clean slate, its name, and a new DLS collection
// (file name and friendly name) or an existing one to hold it.
#pragma once
#include <QDialog>

#include <string>

#include "platform/Guid.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quor {
class TDLSSummaryClass;
}

namespace quor::windows {

// Why name cannot be a new collection's file name in the data folder's
// "Midi_inst" (a bare name, to which ".dls" is added, of no file there
// yet); empty when it can.
std::string NewCollectionFileNameProblem(const std::string& name);

class TNewSamplerInstrument : public QDialog {
 public:
  explicit TNewSamplerInstrument(QWidget* parent = nullptr);

  // True when "New" is chosen, with the file name and the friendly name.
  bool GetNewCollection(std::string& fileName, std::string& friendlyName) const;
  bool CopyCurrent() const;
  // The chosen existing collection, or none.
  TDLSSummaryClass* SelectedCollection() const;
  void NewCollGroupClick();
  void FormShow();
  // OK: accepted unless the new collection's file name is refused.
  void OkButtonClick();

  QLineEdit* InstName;
  QGroupBox* CopyInstrumentGroup;
  QRadioButton* CopyCurrentButton;
  QRadioButton* CleanSlateButton;
  QGroupBox* NewCollGroup;
  QRadioButton* NewCollButton;
  QRadioButton* ExistingCollButton;
  QGroupBox* CreateCollParamGroup;
  QLabel* FileNameLabel;
  QLineEdit* NewCollFileName;
  QLabel* DlsLabel;
  QLabel* FriendlyNameLabel;
  QLineEdit* NewCollFriendlyName;
  QLabel* ExistingCollLabel;
  QComboBox* ExistingCollCombo;
  QPushButton* OkButton;
  QPushButton* CancelButton;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace quor::windows
