/*
 * Builds the dialog for a new sampler instrument, checks the file name typed for a new collection
 * and offers the existing DLS collections to choose from. Each time the dialog is shown, showEvent
 * refills the collection list through FormShow, and switching between "New" and "Existing" enables
 * the matching controls. OK closes the dialog only after the name check has passed or does not
 * apply. The caller then reads the choices through GetNewCollection, CopyCurrent and
 * SelectedCollection, which look at the controls directly.
 */
#include "windows/NewSamplerInstrument.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>
#include <system_error>

#include "base/Folders.h"
#include "instruments/DLSSummary.h"
#include "instruments/InstrumentCollections.h"
#include "platform/Prompts.h"

namespace quor::windows {

namespace {

template <class T>
T* Named(T* w, const char* name, QRect r) {
  w->setObjectName(name);
  w->setGeometry(r);
  return w;
}

// Each list item carries its collection's GUID under this role, so two collections with the same
// name stay distinct.
constexpr int kGuidRole = Qt::UserRole + 1;

// This QByteArray constructor copies the 16 bytes, so the result does not depend on g staying
// alive.
QByteArray GuidBytes(const TGuid& g) { return QByteArray(reinterpret_cast<const char*>(g.Bytes.data()), 16); }

}  // namespace

// The tests run from cheap to costly and the first failure gives the message: with "a/b" the disk
// is never asked.
std::string NewCollectionFileNameProblem(const std::string& name) {
  if (name.empty()) return "Please type a file name for the new collection.";
  bool bad = name == "." || name == "..";
  // The bytes are taken as unsigned so that those of UTF-8 letters, 0x80 and above, do not turn
  // negative and count as control characters.
  for (unsigned char c : name) bad = bad || c == '/' || c == '\\' || c < 0x20 || c == 0x7F;
  if (bad) return "\"" + name + "\" cannot be a file name: it must not contain \"/\", \"\\\" or control characters, nor be \".\" or \"..\".";
  // A missing file leaves ec clear, so ec is set just when the lookup itself fails; the name is
  // refused then too.
  std::error_code ec;
  if (std::filesystem::exists(DataDir() / "Midi_inst" / (name + ".dls"), ec) || ec)
    return name + ".dls is already in the instrument collection folder.";
  return {};
}

TNewSamplerInstrument::TNewSamplerInstrument(QWidget* parent) : QDialog(parent) {
  setObjectName("NewSamplerInstrument");
  setWindowTitle("New sampler instrument");
  setFixedSize(392, 352);
  Named(new QLabel("Instrument name", this), "InstNameLabel", QRect(12, 12, 110, 20));
  InstName = Named(new QLineEdit(this), "InstName", QRect(128, 10, 252, 24));

  // Radio buttons exclude each other among the children of one parent, so the two group boxes keep
  // the starting point and the collection choice independent.
  CopyInstrumentGroup = Named(new QGroupBox("Starting point", this), "CopyInstrumentGroup", QRect(12, 42, 214, 76));
  CopyCurrentButton = Named(new QRadioButton("Copy of current instrument", CopyInstrumentGroup), "CopyCurrentButton",
                            QRect(10, 22, 200, 20));
  CleanSlateButton = Named(new QRadioButton("Clean slate", CopyInstrumentGroup), "CleanSlateButton", QRect(10, 46, 200, 20));
  CopyCurrentButton->setChecked(true);

  NewCollGroup = Named(new QGroupBox("Place In collection", this), "NewCollGroup", QRect(234, 42, 146, 76));
  NewCollButton = Named(new QRadioButton("New", NewCollGroup), "NewCollButton", QRect(10, 22, 130, 20));
  ExistingCollButton = Named(new QRadioButton("Existing", NewCollGroup), "ExistingCollButton", QRect(10, 46, 130, 20));
  NewCollButton->setChecked(true);

  CreateCollParamGroup =
      Named(new QGroupBox("Collection creation parameters", this), "CreateCollParamGroup", QRect(12, 126, 368, 92));
  FileNameLabel = Named(new QLabel("File name", CreateCollParamGroup), "FileNameLabel", QRect(10, 26, 90, 20));
  NewCollFileName = Named(new QLineEdit(CreateCollParamGroup), "NewCollFileName", QRect(104, 24, 210, 24));
  DlsLabel = Named(new QLabel(".dls", CreateCollParamGroup), "DlsLabel", QRect(318, 26, 40, 20));
  FriendlyNameLabel = Named(new QLabel("Friendly name", CreateCollParamGroup), "FriendlyNameLabel", QRect(10, 58, 90, 20));
  NewCollFriendlyName = Named(new QLineEdit(CreateCollParamGroup), "NewCollFriendlyName", QRect(104, 56, 254, 24));

  ExistingCollLabel = Named(new QLabel("Existing collection", this), "ExistingCollLabel", QRect(12, 230, 130, 20));
  ExistingCollCombo = Named(new QComboBox(this), "ExistingCollCombo", QRect(12, 252, 368, 24));

  OkButton = Named(new QPushButton("OK", this), "OkButton", QRect(214, 310, 80, 28));
  CancelButton = Named(new QPushButton("Cancel", this), "CancelButton", QRect(300, 310, 80, 28));
  OkButton->setDefault(true);
  connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  // One connection is enough: the two buttons are exclusive, so choosing either one toggles
  // NewCollButton.
  connect(NewCollButton, &QRadioButton::toggled, this, [this] { NewCollGroupClick(); });
  // The button was checked before the signal was connected, so the first enabling has to be done
  // by hand.
  NewCollGroupClick();
}

// Leaves both strings untouched when it returns false. The name comes as typed, without ".dls";
// its check is made in OkButtonClick.
bool TNewSamplerInstrument::GetNewCollection(std::string& fileName, std::string& friendlyName) const {
  if (!NewCollButton->isChecked()) return false;
  fileName = NewCollFileName->text().toStdString();
  friendlyName = NewCollFriendlyName->text().toStdString();
  return true;
}

bool TNewSamplerInstrument::CopyCurrent() const { return CopyCurrentButton->isChecked(); }

// Looks the GUID up in the current collection list instead of keeping a pointer in the item. Gives
// null when there is no list or nothing is selected, which OK does not prevent for "Existing".
TDLSSummaryClass* TNewSamplerInstrument::SelectedCollection() const {
  TInstrumentCollectionList* list = InstrumentCollectionList();
  if (!list || ExistingCollCombo->currentIndex() < 0) return nullptr;
  const QByteArray b = ExistingCollCombo->currentData(kGuidRole).toByteArray();
  // An item without GUID data yields an empty array; the size must be right before the bytes are
  // copied into g.
  if (b.size() != 16) return nullptr;
  TGuid g;
  std::copy(b.begin(), b.end(), g.Bytes.begin());
  return list->FindByGuid(g);
}

void TNewSamplerInstrument::NewCollGroupClick() {
  const bool create = NewCollButton->isChecked();
  CreateCollParamGroup->setEnabled(create);
  for (QWidget* w : {static_cast<QWidget*>(FileNameLabel), static_cast<QWidget*>(DlsLabel),
                     static_cast<QWidget*>(FriendlyNameLabel)})
    w->setEnabled(create);
  ExistingCollCombo->setEnabled(!create);
  ExistingCollLabel->setEnabled(!create);
}

// Refills the list and selects the same collection as before, if it is still there. The old choice
// has to be read before clear(), which drops the item data it is found by.
void TNewSamplerInstrument::FormShow() {
  const TDLSSummaryClass* chosen = SelectedCollection();
  const TGuid remembered = chosen ? chosen->DLID : TGuid{};
  ExistingCollCombo->clear();
  int again = -1;
  if (TInstrumentCollectionList* list = InstrumentCollectionList()) {
    for (int i = 0; i < list->Count(); ++i) {
      const TDLSSummaryClass* s = list->Items(i);
      if (!s->IsDLSFile()) continue;
      ExistingCollCombo->addItem(QString::fromStdString(s->Name));
      ExistingCollCombo->setItemData(ExistingCollCombo->count() - 1, GuidBytes(s->DLID), kGuidRole);
      // A null DLID identifies nothing, so it is never used to restore a selection.
      if (!remembered.IsNull() && s->DLID == remembered) again = ExistingCollCombo->count() - 1;
    }
  }
  // A combo box selects the first item added to it by itself; setting -1 undoes that when there is
  // no earlier choice to restore.
  ExistingCollCombo->setCurrentIndex(again);
}

void TNewSamplerInstrument::OkButtonClick() {
  if (NewCollButton->isChecked()) {
    const std::string problem = NewCollectionFileNameProblem(NewCollFileName->text().toStdString());
    if (!problem.empty()) {
      Prompts().Message(problem, "");
      // The dialog stays open with the cursor in the field to be corrected.
      NewCollFileName->setFocus();
      return;
    }
  }
  accept();
}

void TNewSamplerInstrument::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

}  // namespace quor::windows
