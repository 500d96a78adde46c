/*
 * Shows the buffers in a combo box and leaves the pick in ChosenIndex, which stays -1 unless OK is
 * taken; BufferAt turns that index into a buffer. The entries hold plain pointers to the buffers
 * given to the constructor, so BufferAt's result is only good while those buffers exist.
 */
#include "windows/SendDest.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/MixerDefineStructs.h"
#include "widgets/LocaliseForm.h"

namespace quor::windows {

TSendDest::TSendDest(QWidget* owner, const TMixBufList& buffers) : QDialog(owner) {
  setObjectName("SendDest");
  setWindowTitle("Destination");
  setFont(QFont("Tahoma", 8));
  Label1 = new QLabel("Select send destination", this);
  Label1->setObjectName("Label1");
  DestBufferList = new QComboBox(this);
  DestBufferList->setObjectName("DestBufferList");
  for (const TMixBuf* b : buffers)
    DestBufferList->addItem(QString::fromStdString(b->Name), QVariant::fromValue(static_cast<void*>(const_cast<TMixBuf*>(b))));
  // The null pointer marks the entry with no existing buffer; being last, it leaves the other
  // entries at their index in the list.
  DestBufferList->addItem("New Aux", QVariant::fromValue(static_cast<void*>(nullptr)));
  DestBufferList->setCurrentIndex(0);
  OkButton = new QPushButton("OK", this);
  OkButton->setObjectName("OkButton");
  OkButton->setDefault(true);
  CancelButton = new QPushButton("Cancel", this);
  CancelButton->setObjectName("CancelButton");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OkButton);
  buttons->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(DestBufferList);
  layout->addLayout(buttons);
  connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
  // Runs after the object names are set, because the localised texts are listed by those names.
  FormCreate();
}

void TSendDest::FormCreate() {
  LocaliseForm(this, {{"", 557}, {"Label1", 559}, {"OkButton", 560}, {"CancelButton", 561}}, 558);
}

// Null has two meanings here, New Aux or an index outside the list, so check the index to tell
// them apart.
TMixBuf* TSendDest::BufferAt(int32_t index) const {
  if (index < 0 || index >= DestBufferList->count()) return nullptr;
  return static_cast<TMixBuf*>(DestBufferList->itemData(index).value<void*>());
}

void TSendDest::OkButtonClick() {
  const int index = DestBufferList->currentIndex();
  if (index < 0) return;
  ChosenIndex = index;
  accept();
}

void TSendDest::CancelButtonClick() { reject(); }

}  // namespace quor::windows
