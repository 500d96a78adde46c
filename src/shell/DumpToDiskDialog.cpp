/*
 * Shows a modal dialog that renders a song into a wave file, and runs that render on the GUI
 * thread. FormCreate lays out the controls and connects them to the handlers; the format goes into
 * the dumper at once, while the range, tail and file are read when OK is pressed. OK stays
 * disabled until a file has been chosen. The progress callback handles pending events, so a click
 * on Cancel can arrive in the middle of a render; it travels through the dumper's Cancel flag back
 * to OKButtonClick, which then closes the dialog.
 */
#include "shell/DumpToDiskDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include "base/Folders.h"
#include "engine/AudioDumper.h"
#include "engine/QuorPlayer.h"
#include "platform/Prompts.h"

namespace quor {

// The dumper is built from *player_, so player_ has to be declared before dumper_ in the class:
// members are initialised in that order and destroyed in reverse.
TDumpToDiskDialog::TDumpToDiskDialog(TQuorPlayer& player, QWidget* parent)
    : QDialog(parent), player_(MixdownPlayerOf(player)), dumper_(std::make_unique<TAudioDumper>(*player_)) {
  OpenPage = [](const std::filesystem::path& page) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page.string())));
  };
  FormCreate();
}

// Defined here because the header only forward-declares the types that the unique_ptr members
// delete.
TDumpToDiskDialog::~TDumpToDiskDialog() = default;

std::filesystem::path TDumpToDiskDialog::Mp3InfoPage() { return ProgramDir() / "MoreInfo" / "Creating Mp3 files.htm"; }

void TDumpToDiskDialog::InitForAction(Museq_A* song) { dumper_->InitForAction(song); }

void TDumpToDiskDialog::FormCreate() {
  setWindowTitle("Dump mixer output A as audio file");
  setFont(QFont("Tahoma", 8));
  setModal(true);
  // Set before the radio buttons exist, so that the button checked further down agrees with the
  // format the dumper will use.
  dumper_->Format = 2;
  auto* main = new QVBoxLayout(this);

  auto* range = new QGroupBox("Range", this);
  auto* r = new QGridLayout(range);
  RangeAll = new QCheckBox("All", range);
  RangeAll->setChecked(true);
  auto barBox = [range] {
    auto* box = new QSpinBox(range);
    box->setRange(1, 100000);
    box->setValue(1);
    box->setEnabled(false);
    return box;
  };
  FrombarItem = barBox();
  ToBarItem = barBox();
  TailtimeItem = new QSpinBox(range);
  TailtimeItem->setRange(0, 3600);
  TailtimeItem->setValue(2);
  r->addWidget(RangeAll, 0, 0);
  r->addWidget(new QLabel("From bar", range), 1, 0);
  r->addWidget(FrombarItem, 1, 1);
  r->addWidget(new QLabel("To bar", range), 2, 0);
  r->addWidget(ToBarItem, 2, 1);
  r->addWidget(new QLabel("Added tail ", range), 3, 0);
  r->addWidget(TailtimeItem, 3, 1);
  r->addWidget(new QLabel("sec", range), 3, 2);
  main->addWidget(range);

  auto* format = new QGroupBox("Format", this);
  auto* f = new QVBoxLayout(format);
  formats_ = new QButtonGroup(this);
  const char* names[3] = {"16 bit wav (most compatible)", "24 bit wav ", "32 bit wav  (highest quality)"};
  for (int i = 0; i < 3; ++i) {
    BitFormat[i] = new QRadioButton(names[i], format);
    formats_->addButton(BitFormat[i], i);
    f->addWidget(BitFormat[i]);
  }
  // The limit of 2 keeps the index inside the three buttons, whatever format number the dumper
  // holds.
  BitFormat[std::min<int>(dumper_->Format, 2)]->setChecked(true);
  main->addWidget(format);

  auto* fileGroup = new QGroupBox("File name", this);
  auto* fl = new QHBoxLayout(fileGroup);
  FileNameItem = new QLabel(fileGroup);
  FileNameItem->setMinimumWidth(240);
  FileDlgButton = new QPushButton("... ", fileGroup);
  fl->addWidget(FileNameItem, 1);
  fl->addWidget(FileDlgButton);
  main->addWidget(fileGroup);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  main->addWidget(ProgressBar1);

  auto* buttons = new QHBoxLayout;
  OKButton = new QPushButton("OK", this);
  OKButton->setEnabled(false);
  CancelButton = new QPushButton("Cancel", this);
  Mp3CreationInfo = new QPushButton("About creating Mp3 files...", this);
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);
  buttons->addStretch(1);
  buttons->addWidget(Mp3CreationInfo);
  main->addLayout(buttons);

  // Dump blocks the GUI thread, so the events handled here are what repaints the bar and lets a
  // click on Cancel through while Dump is still on the call stack.
  dumper_->Progress = [this](int32_t percent) {
    ProgressBar1->setValue(std::clamp(percent, 0, 100));
    QCoreApplication::processEvents();
  };
  connect(formats_, &QButtonGroup::idClicked, this, [this](int id) { BitFormatClick(id); });
  connect(RangeAll, &QCheckBox::clicked, this, [this] { RangeAllClick(); });
  connect(FileDlgButton, &QPushButton::clicked, this, [this] { FileDlgButtonClick(); });
  connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
  connect(Mp3CreationInfo, &QPushButton::clicked, this, [this] { Mp3CreationInfoClick(); });
}

void TDumpToDiskDialog::BitFormatClick(int index) { dumper_->Format = static_cast<uint8_t>(index == 0 || index == 1 ? index : 2); }

void TDumpToDiskDialog::RangeAllClick() {
  const bool bars = !RangeAll->isChecked();
  FrombarItem->setEnabled(bars);
  ToBarItem->setEnabled(bars);
}

void TDumpToDiskDialog::FileDlgButtonClick() {
  TFileDialogOptions options;
  options.Title = "Save as";
  options.Filter = "wave files (*.wav)";
  options.DefaultSuffix = "wav";
  options.Name = "DumpToDiskSave";
  std::string name;
  if (!Prompts().SaveFileDialog(options, name) || name.empty()) return;
  file_ = name;
  FileNameItem->setText(QString::fromStdString(name));
  OKButton->setEnabled(true);
}

void TDumpToDiskDialog::OKButtonClick() {
  // Events are handled during a render, so this can be entered again; the Rendering flag keeps a
  // second Dump from starting inside the first.
  if (file_.empty() || dumper_->Rendering) return;
  bool ok = false;
  dumper_->Cancel = false;  // a cancel of the render before is over
  OKButton->setEnabled(false);
  ProgressBar1->setValue(0);
  if (RangeAll->isChecked()) {
    ok = dumper_->Dump(file_, 0, TailtimeItem->value(), -1);
  } else if (ToBarItem->value() >= FrombarItem->value()) {
    // Bars count from 1 in the dialog and from 0 in the dumper: bars 3 to 5 go out as 2 and 4.
    // With "To bar" below "From bar" nothing is rendered, ok stays false and the error message
    // appears.
    ok = dumper_->Dump(file_, FrombarItem->value() - 1, TailtimeItem->value(), ToBarItem->value() - 1);
  }
  OKButton->setEnabled(true);
  // Asked before ok, so a cancelled render closes the dialog as rejected whatever Dump returned.
  if (dumper_->Cancel) {
    reject();
  } else if (ok) {
    ProgressBar1->setValue(100);
    accept();
  } else {
    Prompts().Message("Error in dump", "");
  }
}

void TDumpToDiskDialog::CancelButtonClick() {
  // During a render the click just leaves a request. OKButtonClick rejects the dialog once Dump
  // has returned, so it does not close underneath the running call.
  if (dumper_->Rendering) {
    dumper_->Cancel = true;
    return;
  }
  reject();
}

void TDumpToDiskDialog::Mp3CreationInfoClick() {
  if (OpenPage) OpenPage(Mp3InfoPage());
}

}  // namespace quor
