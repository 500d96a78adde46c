/*
 * Asks the user what to print and passes the answer to the notation window. The constructor builds
 * the controls; each Execute then runs Load to fill them from the song, the modal loop, and Store
 * to write the choice into the settings. Load empties the set of parts that Store later adds to,
 * so the two belong together in that order. The two free functions at the end are the commands,
 * and both do nothing when the window has no song.
 */
#include "notation/PrintJob.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "files/Sequence_D.h"
#include "notation/NotationDesk.h"
#include "song/PartDataUnit.h"
#include "widgets/LocaliseForm.h"
#include "widgets/MyEdits.h"

namespace quor {

namespace {

// The limits go in before the value, so that the value is set on an edit that already has its
// range; parent owns the edit.
TIntegerEdit* NumberEdit(QWidget* parent, const char* name, int32_t lo, int32_t hi, int32_t value) {
  auto* e = new TIntegerEdit(parent);
  e->setObjectName(name);
  e->setLolim(lo);
  e->setHilim(hi);
  e->setValue(value);
  return e;
}

}  // namespace

TPrintJobForm::TPrintJobForm(QWidget* parent) : QDialog(parent) {
  setObjectName("PrintJobForm");
  setModal(true);
  auto* layout = new QVBoxLayout(this);

  auto* group1 = new QGroupBox("Parts", this);
  group1->setObjectName("GroupBox1");
  auto* g1 = new QVBoxLayout(group1);
  parts_ = new QListWidget(group1);
  parts_->setObjectName("PartSelection");
  g1->addWidget(parts_);
  auto* buttons = new QHBoxLayout;
  selectAll_ = new QPushButton("Select all MIDI", group1);
  selectAll_->setObjectName("SelectAllMidi");
  deselectAll_ = new QPushButton("Deselect all", group1);
  deselectAll_->setObjectName("DeselectAll");
  buttons->addWidget(selectAll_);
  buttons->addWidget(deselectAll_);
  g1->addLayout(buttons);
  layout->addWidget(group1);

  auto* group2 = new QGroupBox("Score", this);
  group2->setObjectName("GroupBox2");
  auto* g2 = new QVBoxLayout(group2);
  includeScore_ = new QCheckBox("Print score", group2);
  includeScore_->setObjectName("IncludeScore");
  includeScore_->setChecked(true);
  g2->addWidget(includeScore_);
  layout->addWidget(group2);

  // The bars to print (the print dialog's page range, read as bars).
  auto* range = new QGroupBox(this);
  range->setObjectName("BarRangeBox");
  auto* r = new QHBoxLayout(range);
  allBars_ = new QRadioButton("All", range);
  allBars_->setObjectName("AllBars");
  // Radio buttons with the same parent exclude each other, so checking this one or Bars unchecks
  // the other.
  allBars_->setChecked(true);
  barRange_ = new QRadioButton("&Bars", range);
  barRange_->setObjectName("BarRange");
  fromBar_ = NumberEdit(range, "FromBar", 1, 10000, 1);
  toBar_ = NumberEdit(range, "ToBar", 1, 10000, 1);
  r->addWidget(allBars_);
  r->addWidget(barRange_);
  r->addWidget(fromBar_);
  r->addWidget(new QLabel("-", range));
  r->addWidget(toBar_);
  layout->addWidget(range);
  // textEdited fires for the user's typing only, not for text set by code, so typing a bar
  // switches to the range while Load can fill both edits and leave All checked.
  auto select = [this] { barRange_->setChecked(true); };
  connect(fromBar_, &QLineEdit::textEdited, this, select);
  connect(toBar_, &QLineEdit::textEdited, this, select);

  auto* offsets = new QGridLayout;
  auto* label4 = new QLabel("Bar number offset", this);
  label4->setObjectName("Label4");
  auto* label3 = new QLabel("Page number offset", this);
  label3->setObjectName("Label3");
  barOffset_ = NumberEdit(this, "BarNumberOffset", -2147483647, 2147483647, 0);
  pageOffset_ = NumberEdit(this, "PageNumberOffset", -2147483647, 2147483647, 0);
  offsets->addWidget(label4, 0, 0);
  offsets->addWidget(barOffset_, 0, 1);
  offsets->addWidget(label3, 1, 0);
  offsets->addWidget(pageOffset_, 1, 1);
  layout->addLayout(offsets);

  auto* bottom = new QHBoxLayout;
  start_ = new QPushButton("Start printing...", this);
  start_->setObjectName("StartPrint");
  start_->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("Cancel");
  bottom->addStretch();
  bottom->addWidget(start_);
  bottom->addWidget(cancel);
  layout->addLayout(bottom);
  connect(start_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(selectAll_, &QPushButton::clicked, this, [this] { SelectAllMidiClick(selectAll_); });
  connect(deselectAll_, &QPushButton::clicked, this, [this] { SelectAllMidiClick(deselectAll_); });

  // The names repeat the object names given above, so one cannot be changed without the other.
  LocaliseForm(this,
               {{"", 538, 0, {}},
                {"Label4", 540, 0, {}},
                {"Label3", 541, 0, {}},
                {"GroupBox1", 542, 0, {}},
                {"SelectAllMidi", 543, 0, {}},
                {"DeselectAll", 544, 0, {}},
                {"StartPrint", 546, 0, {}},
                {"Cancel", 547, 0, {}},
                {"GroupBox2", 549, 0, {}},
                {"IncludeScore", 550, 0, {}},
                {"BarRange", 629, 0, {}}},
               539);
}

// The set of parts is emptied before the dialog shows, so after Cancel it holds no parts.
void TPrintJobForm::Load(Museq_D& song, TPrintJobSettings& settings) {
  settings.Parts->ZeroAll();
  parts_->clear();
  if (song.Parts) {
    for (int32_t i = 0; i < song.Parts->Count(); ++i) {
      const TSinglePartData* part = song.Parts->PartAt(i);
      if (part->Kind != kPartMidi) continue;
      auto* item = new QListWidgetItem(QString::fromStdString(part->Name), parts_);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
      // Skipped parts make a list row differ from the part's index, so each item carries its
      // part's key for Store to read.
      item->setData(Qt::UserRole, part->Key);
    }
  }
  // The 0-based index becomes a 1-based bar: index 11 gives 12, no used bar gives 1, and index
  // 12000 is held to 10000, the upper limit of the bar edits.
  const barheadtyp* last = song.LastUsedBar(true);
  const int32_t lastBar = std::clamp((last ? song.BarIndex(last) : 0) + 1, 1, 10000);
  allBars_->setChecked(true);
  fromBar_->setValue(1);
  toBar_->setValue(lastBar);
}

void TPrintJobForm::Store(bool accepted, TPrintJobSettings& settings) {
  if (accepted) {
    for (int i = 0; i < parts_->count(); ++i)
      if (parts_->item(i)->checkState() == Qt::Checked) settings.Parts->Include(parts_->item(i)->data(Qt::UserRole).toInt());
    settings.AllBars = allBars_->isChecked();
    settings.FromBar = fromBar_->value();
    // A range typed backwards shrinks to its first bar: 8 to 3 is stored as 8 to 8.
    settings.ToBar = std::max(toBar_->value(), settings.FromBar);
  }
  settings.IncludeScore = includeScore_->isChecked() ? 1 : 0;
  settings.PageNumberOffset = pageOffset_->value();
  settings.BarNumberOffset = barOffset_->value();
}

bool TPrintJobForm::Execute(Museq_D& song, TPrintJobSettings& settings) {
  Load(song, settings);
  const bool accepted = exec() == QDialog::Accepted;
  Store(accepted, settings);
  return accepted;
}

// Both buttons come here; any sender other than selectAll_ unchecks the whole list.
void TPrintJobForm::SelectAllMidiClick(QObject* sender) {
  const Qt::CheckState state = sender == selectAll_ ? Qt::Checked : Qt::Unchecked;
  for (int i = 0; i < parts_->count(); ++i) parts_->item(i)->setCheckState(state);
}

void PrintScore(TPrintJobForm& form, TNotationDeskTop& window) {
  if (!window.Song()) return;
  // Execute fills the shared PrintJobSettings through its default argument, so the same object
  // must be passed on to PrintPages.
  if (form.Execute(*window.Song())) window.PrintPages(&PrintJobSettings, false);
}

void PrintSetup(TNotationDeskTop& window) {
  if (window.Song()) window.PrintPages(nullptr, false);
}

}  // namespace quor
