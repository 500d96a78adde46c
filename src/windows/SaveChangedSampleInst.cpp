/*
 * Builds a modal question with three buttons, each of which ends the dialog through done() with
 * its own code, so the answer is the dialog's result. Escape or the title bar's close gives
 * QDialog's own rejected result, 0, which is none of the three codes.
 */
#include "windows/SaveChangedSampleInst.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quor::windows {

TSaveChangedSample::TSaveChangedSample(QWidget* parent) : QDialog(parent) {
  setObjectName("SaveChangedSample");
  setWindowTitle("Sample editor is closing");
  setModal(true);
  auto* v = new QVBoxLayout(this);
  Label1 = new QLabel("Instrument loaded in the Sampler editor is changed.", this);
  Label2 = new QLabel("Do you want to save?", this);
  v->addWidget(Label1);
  v->addWidget(Label2);
  auto* h = new QHBoxLayout;
  SaveAsNew = new QPushButton("Yes, as new instrument", this);
  SaveAsCurrent = new QPushButton("Yes, as current instrument", this);
  DoNotSave = new QPushButton("No", this);
  SaveAsNew->setObjectName("SaveAsNew");
  SaveAsCurrent->setObjectName("SaveAsCurrent");
  DoNotSave->setObjectName("DoNotSave");
  // No button becomes the dialog's default, so Enter does not pick an answer that way.
  for (QPushButton* b : {SaveAsNew, SaveAsCurrent, DoNotSave}) {
    b->setAutoDefault(false);
    h->addWidget(b);
  }
  v->addLayout(h);
  connect(SaveAsNew, &QPushButton::clicked, this, [this] { SaveAsNewClick(); });
  connect(SaveAsCurrent, &QPushButton::clicked, this, [this] { SaveAsCurrentClick(); });
  connect(DoNotSave, &QPushButton::clicked, this, [this] { DoNotSaveClick(); });
}

}  // namespace quor::windows
