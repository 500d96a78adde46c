/*
 * Asks for a bar range and a scope, then inserts or removes those bars in the song. The dialog
 * itself changes nothing: its buttons close it with a code that holds both the operation and the
 * scope. RunInsertRemoveBars fills the dialog from the song, runs it, decodes the code and calls
 * the song's operation for chosen parts or for the whole song. Bars are counted from 1 in the
 * dialog and from 0 in the song. The last bar count is kept between runs.
 */
#include "notation/InsRemBarsDia.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include "base/LangTable.h"
#include "files/Sequence_D.h"
#include "platform/Prompts.h"
#include "base/BigSet.h"
#include "song/PartDataUnit.h"
#include "widgets/LocaliseForm.h"
#include "widgets/MyEdits.h"

namespace quor {

namespace {

// The bar count the dialog showed last; the next run starts from it.
int32_t& PreviousBarCount() {
  // A static local, so the count lasts until the program ends; callers write through the returned
  // reference.
  static int32_t count = 1;
  return count;
}

// Bar indexes start at 0, so a last bar with index 7 means 8 bars; a song without a last bar
// counts 0.
int32_t SongBarCount(const Museq_D& song) { return song.Tail ? song.BarIndex(song.Tail) + 1 : 0; }

}  // namespace

TInsRemBarsDia::TInsRemBarsDia(QWidget* parent) : QDialog(parent) {
  setObjectName("InsRemBarsDia");
  setWindowTitle("Insert/remove bars");
  auto* scopeBox = new QGroupBox("Scope");
  scopeBox->setObjectName("ScopeSelection");
  auto* scopeLayout = new QVBoxLayout(scopeBox);
  scope_[0] = new QRadioButton("Selected parts");
  scope_[1] = new QRadioButton("All parts");
  for (QRadioButton* b : scope_) {
    scopeLayout->addWidget(b);
    // A change of scope toggles both buttons, so the handler may run twice; it just reads the
    // scope again, which makes that harmless.
    connect(b, &QRadioButton::toggled, this, [this] { ScopeSelectionClick(); });
  }
  partsList_ = new QListWidget;
  partsList_->setObjectName("PartsList");
  scopeLayout->addWidget(partsList_);

  fromBar_ = new TIntegerEdit;
  fromBar_->setObjectName("Frombar");
  fromBar_->setLolim(1);
  numBars_ = new TIntegerEdit;
  numBars_->setObjectName("Numbars");
  numBars_->setLolim(1);
  auto* fields = new QGridLayout;
  auto* fromLabel = new QLabel("From bar");
  fromLabel->setObjectName("FrombarLabel");
  auto* countLabel = new QLabel("Bar count");
  countLabel->setObjectName("NumbarsLabel");
  fields->addWidget(fromLabel, 0, 0);
  fields->addWidget(fromBar_, 0, 1);
  fields->addWidget(countLabel, 1, 0);
  fields->addWidget(numBars_, 1, 1);

  insert_ = new QPushButton("Insert");
  insert_->setObjectName("InsertButton");
  remove_ = new QPushButton("Remove");
  remove_->setObjectName("RemoveButton");
  cancel_ = new QPushButton("Cancel");
  cancel_->setObjectName("CancelButton");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(insert_);
  buttons->addWidget(remove_);
  buttons->addWidget(cancel_);

  auto* top = new QVBoxLayout(this);
  top->addWidget(scopeBox);
  top->addLayout(fields);
  top->addLayout(buttons);
  // Checked after partsList_ exists, because the toggle runs ScopeSelectionClick at once and that
  // uses the list.
  scope_[0]->setChecked(true);

  // The scope is added to the code of the chosen-parts case: 3 + 0 is kInsertChosen and 3 + 1 is
  // kInsertAll, and likewise 5 and 6 for removing. The enum values must keep this order.
  connect(insert_, &QPushButton::clicked, this, [this] { done(kInsertChosen + Scope()); });
  connect(remove_, &QPushButton::clicked, this, [this] { done(kRemoveChosen + Scope()); });
  connect(cancel_, &QPushButton::clicked, this, [this] { done(kCancel); });

  LocaliseForm(this, {{"", 687, 0, {}},
                      {"ScopeSelection", 679, 0, {}},
                      {"FrombarLabel", 682, 0, {}},
                      {"NumbarsLabel", 683, 0, {}},
                      {"InsertButton", 684, 0, {}},
                      {"RemoveButton", 685, 0, {}},
                      {"CancelButton", 686, 0, {}}});
  // The radio buttons have no object names for the table above, so their texts are set here. An
  // empty language text leaves the English caption.
  if (!LangText2(680).empty()) scope_[0]->setText(QString::fromStdString(LangText2(680)));
  if (!LangText2(681).empty()) scope_[1]->setText(QString::fromStdString(LangText2(681)));
}

int32_t TInsRemBarsDia::Scope() const { return scope_[1]->isChecked() ? 1 : 0; }

// Values other than 1 choose "Selected parts".
void TInsRemBarsDia::SetScope(int32_t scope) { scope_[scope == 1 ? 1 : 0]->setChecked(true); }

void TInsRemBarsDia::ScopeSelectionClick() { partsList_->setEnabled(Scope() == 0); }

// The dialog is modal and lives on the stack, so its fields are still readable after exec()
// returns.
bool RunInsertRemoveBars(Museq_D& song, const std::string& text) {
  (void)text;
  TInsRemBarsDia dia;
  if (song.Parts)
    for (int32_t i = 0; i < song.Parts->Count(); ++i) {
      const TSinglePartData* part = song.Parts->PartAt(i);
      auto* item = new QListWidgetItem(QString::fromStdString(part->Name), dia.PartsList());
      // The part's key travels with the row, so the checked rows can be turned into a set of keys
      // later without going back to the part list.
      item->setData(Qt::UserRole, part->Key);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
    }
  dia.PartsList()->setEnabled(dia.Scope() == 0);
  // The song counts bars from 0 and the field from 1; the way back below subtracts 1 again, so
  // current bar 4 shows as 5 and is passed on as 4.
  dia.Frombar()->setValue(song.CurrentPos.BarIndex + 1);
  dia.Numbars()->setValue(std::max(PreviousBarCount(), 1));
  const int32_t code = dia.exec();
  // Remembered before the code is looked at, so a count typed before Cancel also comes back next
  // time.
  PreviousBarCount() = std::max(dia.Numbars()->value(), 1);
  // Tests the range 3 to 6 and not just kCancel, because closing the dialog with Escape gives
  // QDialog's own reject code, 0.
  if (code < TInsRemBarsDia::kInsertChosen || code > TInsRemBarsDia::kRemoveAll) return false;

  // Limited again to a first bar of 0 or more and a count of at least 1, so the song gets usable
  // numbers whatever the fields hold.
  const int32_t from = std::max(dia.Frombar()->value() - 1, 0);
  const int32_t n = std::max(dia.Numbars()->value(), 1);
  // True for both insert codes. The limit check that follows applies to inserting alone and adds
  // in 64 bits, so a huge typed count cannot wrap round and pass.
  const bool insert = code == TInsRemBarsDia::kInsertChosen || code == TInsRemBarsDia::kInsertAll;
  // Inserting never takes the song past its bar limit: refused before
  // anything changes.
  if (insert && static_cast<int64_t>(SongBarCount(song)) + n > kMaxSongBars) {
    Prompts().Message("A song cannot have more than " + std::to_string(kMaxSongBars) + " bars.", "");
    return false;
  }
  bool audioMoved = false;
  if (code == TInsRemBarsDia::kInsertChosen || code == TInsRemBarsDia::kRemoveChosen) {
    // Collects the keys of the checked rows. With no row checked the set stays empty and is passed
    // on like that.
    TBigSet parts(64);
    for (int32_t i = 0; i < dia.PartsList()->count(); ++i) {
      const QListWidgetItem* item = dia.PartsList()->item(i);
      if (item->checkState() == Qt::Checked) parts.Include(item->data(Qt::UserRole).toInt());
    }
    return song.InsertRemovePartBars(insert, from, n, parts, audioMoved);
  }
  return song.InsertRemoveBars(insert, from, n, audioMoved);
}

}  // namespace quor
