/*
 * Lets the user set a crop rectangle and exports that part of the page as a metafile. The
 * rectangle lives in inches in the global ExportCropRect; typed edits, a band drawn on the page
 * and the full-page button all end up there, and CropRectMM turns it into the rectangle handed to
 * the notation window for its frame and for the export. guard_ is raised while code fills the
 * edits, so that their change signals don't write back into the rectangle being shown.
 */
#include "notation/ExportGraphic.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "layout/NotationGraphics.h"
#include "notation/NotationDesk.h"
#include "platform/Clipboard.h"
#include "platform/EmfDevice.h"
#include "platform/Prompts.h"
#include "song/SongQueries.h"
#include "widgets/LocaliseForm.h"
#include "widgets/MyEdits.h"

namespace quor {

namespace {

// A typed crop may have any size; the metafile's frame holds 32-bit
// hundredths of a millimetre.
int Hundredths(double inches) { return static_cast<int>(std::clamp(std::nearbyint(inches * 2540), -1e9, 1e9)); }

}  // namespace

// Builds the widgets, then localises them, then registers with the notation window. The window
// reference must outlive the dialog, since the destructor still uses it.
TExportGraphics::TExportGraphics(TNotationDeskTop& window) : QDialog(&window), window_(window) {
  setObjectName("ExportGraphics");
  setWindowFlag(Qt::Tool);
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  // The group box is the parent of both buttons, which makes each pair exclusive on its own:
  // choosing a resolution does not disturb the destination. The first button starts checked, so
  // both choices begin at index 0.
  auto radioGroup = [this](const char* name, const char* caption, const char* a, const char* b, QRadioButton*& first,
                           QRadioButton*& second, bool columns) {
    auto* g = new QGroupBox(caption, this);
    g->setObjectName(name);
    QBoxLayout* l = columns ? static_cast<QBoxLayout*>(new QHBoxLayout(g)) : new QVBoxLayout(g);
    first = new QRadioButton(a, g);
    second = new QRadioButton(b, g);
    first->setChecked(true);
    l->addWidget(first);
    l->addWidget(second);
    return g;
  };
  auto* top = new QHBoxLayout;
  top->addWidget(radioGroup("Destination", "Destination", "Clipboard", "File", clipboard_, file_, false));
  top->addWidget(radioGroup("Resolution", "Resolution", "screen", "print", screen_, print_, true));
  layout->addLayout(top);

  auto* box = new QGroupBox("Area (inches)", this);
  box->setObjectName("GroupBox1");
  auto* grid = new QGridLayout(box);
  auto edit = [&](const char* name, const char* label, const char* labelName, int row, int col) {
    auto* l = new QLabel(label, box);
    l->setObjectName(labelName);
    auto* e = new TExtendedEdit(box);
    e->setObjectName(name);
    grid->addWidget(l, row, col);
    grid->addWidget(e, row, col + 1);
    // The edit is captured by value because the local pointer is gone when the signal fires;
    // CropRectChange uses it to tell which side changed.
    connect(e, &TExtendedEdit::Changed, this, [this, e] { CropRectChange(e); });
    return e;
  };
  left_ = edit("CropLeft", "Left", "Label1", 0, 0);
  top_ = edit("CropTop", "Top", "Label2", 0, 2);
  height_ = edit("CropHeight", "Height", "Label3", 1, 0);
  width_ = edit("CropWidth", "Width", "Label4", 1, 2);
  fullPage_ = new QPushButton("Full page", box);
  fullPage_->setObjectName("FullPage");
  grid->addWidget(fullPage_, 2, 0, 1, 4);
  layout->addWidget(box);
  ok_ = new QPushButton("OK", this);
  ok_->setObjectName("OkButton");
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then trigger
  // one of them while a length is being typed.
  ok_->setAutoDefault(false);
  fullPage_->setAutoDefault(false);
  layout->addWidget(ok_, 0, Qt::AlignRight);
  connect(fullPage_, &QPushButton::clicked, this, [this] { FullPageClick(); });
  connect(ok_, &QPushButton::clicked, this, [this] { OkButtonClick(); });

  // The strings repeat the object names set above, so renaming a widget there needs the same
  // change here.
  LocaliseForm(this,
               {{"", 71, 0, {}},
                {"OkButton", 73, 0, {}},
                {"Destination", 74, 0, {75, 76}},
                {"GroupBox1", 77, 0, {}},
                {"Label1", 78, 0, {}},
                {"Label2", 79, 0, {}},
                {"Label3", 80, 0, {}},
                {"Label4", 81, 0, {}},
                {"FullPage", 82, 0, {}},
                {"Resolution", 83, 0, {84, 85}}},
               72);
  window_.AttachToolWindow(this, false);
  // Both callbacks capture this, so the destructor has to clear them before the dialog is gone.
  window_.ExportDialogVisible = [this] { return isVisible(); };
  window_.ExportFrameFromBand = [this](double l, double t, double r, double b) { SetCropRect(l, t, r, b); };
}

TExportGraphics::~TExportGraphics() {
  window_.ExportDialogVisible = nullptr;
  window_.ExportFrameFromBand = nullptr;
}

// Converts the corners, not the size, as QRect is built from two points here. Left 1 and Width 2
// give x from 2540 to 7620. Both corners belong to a QRect, so its width() is one more than the
// difference.
QRect TExportGraphics::CropRectMM() {
  const TExportCropRect& c = ExportCropRect;
  return QRect(QPoint(Hundredths(c.Left), Hundredths(c.Top)),
               QPoint(Hundredths(c.Left + c.Width), Hundredths(c.Top + c.Height)));
}

// Callers raise guard_ around this; otherwise the first edit set would already report a change
// while the others still show old values.
void TExportGraphics::ShowCropRect() {
  left_->setValue(InchesToDisplayLength(ExportCropRect.Left));
  top_->setValue(InchesToDisplayLength(ExportCropRect.Top));
  height_->setValue(InchesToDisplayLength(ExportCropRect.Height));
  width_->setValue(InchesToDisplayLength(ExportCropRect.Width));
}

// Takes edges and stores a size: a band from (1, 2) to (4, 7) becomes Left 1, Top 2, Width 3,
// Height 5. The window gets the finished rectangle once, after the guard is lowered.
void TExportGraphics::SetCropRect(double left, double top, double right, double bottom) {
  guard_ = 1;
  ExportCropRect = {left, top, right - left, bottom - top};
  ShowCropRect();
  guard_ = 0;
  window_.SetExportRect(CropRectMM());
}

void TExportGraphics::CropRectChange(TExtendedEdit* edit) {
  if (guard_) return;
  // The edits hold lengths in the display unit, while the stored rectangle stays in inches
  // whatever that unit is.
  const double inches = DisplayLengthToInches(static_cast<double>(edit->value()));
  if (edit == left_) ExportCropRect.Left = inches;
  else if (edit == top_) ExportCropRect.Top = inches;
  else if (edit == height_) ExportCropRect.Height = inches;
  else if (edit == width_) ExportCropRect.Width = inches;
  window_.SetExportRect(CropRectMM());
}

// Sets only the edits and leaves guard_ down on purpose: storing the rectangle and updating the
// page's frame is left to CropRectChange, reached through their change signals.
void TExportGraphics::FullPageClick() {
  left_->setValue(0);
  top_->setValue(0);
  height_->setValue(InchesToDisplayLength(PageGeometry.PrintableHeight));
  width_->setValue(InchesToDisplayLength(PageGeometry.PrintableWidth));
}

int32_t TExportGraphics::Destination() const { return file_->isChecked() ? 1 : 0; }
void TExportGraphics::SetDestination(int32_t index) { (index == 1 ? file_ : clipboard_)->setChecked(true); }
int32_t TExportGraphics::Resolution() const { return print_->isChecked() ? 1 : 0; }
void TExportGraphics::SetResolution(int32_t index) { (index == 1 ? print_ : screen_)->setChecked(true); }

// Exports the rectangle as it stands and leaves the dialog open, so several exports can follow
// each other. Destination picks the branch: a file name is asked for first, while the clipboard
// path takes the metafile's bytes from the window and places them itself.
void TExportGraphics::OkButtonClick() {
  const QRect rect = CropRectMM();
  if (Destination() == 1) {
    TFileDialogOptions options;
    options.Filter = "Enhanced meta files (*.emf)";
    options.DefaultSuffix = "emf";
    options.Name = "SaveDialog";
    std::string name;
    // A cancelled prompt or an empty name ends here, before anything is exported.
    if (!Prompts().SaveFileDialog(options, name) || name.empty()) return;
    window_.ExportMetafile(name, rect, Resolution());
    return;
  }
  // Without a metafile the clipboard keeps what it holds.
  const std::optional<std::vector<uint8_t>> bytes = window_.ExportMetafile("", rect, Resolution());
  if (bytes) PutClipboardPayload(kEmfMimeTypes, bytes->data(), bytes->size());
}

void TExportGraphics::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The size is tested in inches as well because a zero-sized crop still makes a one-unit QRect,
  // which isEmpty() does not report. A first opening, with all sides 0, therefore falls back to
  // the full page; a usable crop from an earlier opening is shown again.
  if (CropRectMM().isEmpty() || ExportCropRect.Width <= 0 || ExportCropRect.Height <= 0) {
    FullPageClick();
  } else {
    guard_ = 1;
    ShowCropRect();
    guard_ = 0;
    window_.SetExportRect(CropRectMM());
  }
}

void TExportGraphics::closeEvent(QCloseEvent* event) {
  window_.SetExportRect(QRect());
  QDialog::closeEvent(event);
}

// Hiding can happen without a close event, so the frame is removed from the page here too; doing
// it twice just passes the empty rectangle again.
void TExportGraphics::hideEvent(QHideEvent* event) {
  window_.SetExportRect(QRect());
  QDialog::hideEvent(event);
}

// Escape goes through close() so that closeEvent runs, whereas QDialog's own handling would reject
// the dialog. Enter is swallowed before QDialog can look for a default button to click.
void TExportGraphics::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  // Enter stays in the edit.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
  QDialog::keyPressEvent(event);
}

}  // namespace quor
