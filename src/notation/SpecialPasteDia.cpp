/*
 * Lets the user choose where and how a clip is pasted, and does the paste while the dialog is
 * still open. Execute stores its arguments in members, since the Ok handler takes none, fills the
 * controls and runs the modal loop. OkButtonClick reads the controls, calls the song's PasteClip
 * and accepts; Execute then drops the borrowed pointers and callbacks. The two result flags stay
 * readable until the next Execute.
 */
#include "notation/SpecialPasteDia.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "files/QuorClip.h"
#include "files/Sequence_D.h"
#include "song/PartDataUnit.h"

namespace quor {

TSpecialPasteDia::TSpecialPasteDia(QWidget* parent) : QDialog(parent) {
  setObjectName("SpecialPasteDia");
  setWindowTitle("Paste special");
  auto* grid = new QGridLayout;
  fromBarNo_ = new QSpinBox;
  fromBarNo_->setObjectName("FromBarNo");
  fromBarNo_->setRange(1, 32767);
  upperPart_ = new QComboBox;
  upperPart_->setObjectName("upperpart");
  numTimes_ = new QSpinBox;
  numTimes_->setObjectName("NumTimes");
  numTimes_->setRange(1, 32767);
  grid->addWidget(new QLabel("From bar"), 0, 0);
  grid->addWidget(fromBarNo_, 0, 1);
  grid->addWidget(new QLabel("Upper part"), 1, 0);
  grid->addWidget(upperPart_, 1, 1);
  grid->addWidget(new QLabel("Number of times"), 2, 0);
  grid->addWidget(numTimes_, 2, 1);

  auto* group = new QGroupBox("Paste mode");
  group->setObjectName("PasteMode");
  auto* modes = new QVBoxLayout(group);
  // The position in this array is the mode number that PasteMode returns.
  const char* names[3] = {"merge", "replace", "insert"};
  for (int i = 0; i < 3; ++i) {
    modes_[i] = new QRadioButton(names[i]);
    // Adding a button to the group's layout makes the group its parent, and sharing that parent is
    // what makes the three exclusive.
    modes->addWidget(modes_[i]);
  }
  modes_[0]->setChecked(true);

  ok_ = new QPushButton("Ok");
  ok_->setObjectName("OkButton");
  ok_->setDefault(true);
  cancel_ = new QPushButton("Cancel");
  cancel_->setObjectName("Cancelbutton");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);

  auto* top = new QVBoxLayout(this);
  top->addLayout(grid);
  top->addWidget(group);
  top->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, [this] { OkButtonClick(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

int32_t TSpecialPasteDia::PasteMode() const {
  for (int i = 0; i < 3; ++i)
    if (modes_[i]->isChecked()) return i;
  return 0;
}

void TSpecialPasteDia::SetPasteMode(int32_t mode) {
  if (mode >= 0 && mode < 3) modes_[mode]->setChecked(true);
}

bool TSpecialPasteDia::Execute(Museq_D& song, Tclipstruc& clip, TBigSet& newWaves, TBigSet& newRegions,
                               const std::string& clipText, const TRowToPartFn& rowToPart,
                               const TPartToRowFn& partToRow, int32_t barIndex, int32_t currentPart,
                               IPartSoundResolver* resolver) {
  song_ = &song;
  clip_ = &clip;
  newWaves_ = &newWaves;
  newRegions_ = &newRegions;
  clipText_ = clipText;
  rowToPart_ = rowToPart;
  partToRow_ = partToRow;
  resolver_ = resolver;
  // Reset here so that a cancelled dialog does not report the previous paste's results.
  fontsChanged_ = false;
  pasted_ = false;

  upperPart_->clear();
  if (rowToPart_) {
    // Rows in order until one maps to no part (-1); other negative
    // answers are rows without a part of their own.
    for (int32_t row = 0;; ++row) {
      const int32_t key = rowToPart_(row);
      if (key == -1) break;
      if (key < 0) continue;
      const TSinglePartData* part = song.Parts ? song.Parts->FindPart(key) : nullptr;
      upperPart_->addItem(QString::fromStdString(part ? part->Name : std::string()), key);
      // Where several rows show the current part the last of them is selected; without a match the
      // first row stays selected.
      if (key == currentPart) upperPart_->setCurrentIndex(upperPart_->count() - 1);
    }
  }
  // Index 0 shows as bar 1; OkButtonClick subtracts the 1 again.
  fromBarNo_->setValue(barIndex + 1);
  const bool ok = exec() == QDialog::Accepted;
  song_ = nullptr;
  clip_ = nullptr;
  newWaves_ = newRegions_ = nullptr;
  rowToPart_ = {};
  partToRow_ = {};
  resolver_ = nullptr;
  return ok;
}

void TSpecialPasteDia::OkButtonClick() {
  if (!song_ || !clip_) return reject();
  const int32_t bar = fromBarNo_->value() - 1;
  // An empty list has no current entry and passes -1 as the top part.
  const int32_t top = upperPart_->currentIndex() >= 0 ? upperPart_->currentData().toInt() : -1;
  pasted_ = song_->PasteClip(PasteMode(), *clip_, numTimes_->value(), top, bar, partToRow_, rowToPart_,
                             fontsChanged_, *newWaves_, *newRegions_, resolver_);
  // The dialog accepts whatever PasteClip returned, so Execute's true means that Ok was clicked,
  // and Pasted gives the paste's own answer.
  accept();
}

}  // namespace quor
