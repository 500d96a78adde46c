/*
 * Builds the format bar, the notice and the text field over the storage's document, and keeps them
 * in step with it. Choices on the bar go through MergeFormat into the text; the text field reports
 * the format at the cursor to CharFormatChanged, which sets the buttons and boxes to match.
 * RefreshState locks or frees all of it by the storage's state, and runs on opening, on replacing
 * the notes and after changes to the document.
 */
#include "shell/NotesEditor.h"

#include <QAction>
#include <QComboBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include "widgets/WindowHost.h"

namespace quor {

namespace {

constexpr int kFirstWidth = 600;
constexpr int kFirstHeight = 440;

}  // namespace

TNotesEditor::TNotesEditor(TWordPadForm& notes, QWidget* parent) : QMainWindow(parent), notes_(notes) {
  setObjectName(QStringLiteral("NotesEditor"));
  setWindowTitle(QStringLiteral("QUORVLTXT"));

  QToolBar* bar = addToolBar(QStringLiteral("Format"));
  bar->setObjectName(QStringLiteral("FormatBar"));
  bar->setMovable(false);
  undo_ = bar->addAction(QStringLiteral("Undo"));
  undo_->setObjectName(QStringLiteral("actUndo"));
  undo_->setShortcut(QKeySequence::Undo);
  bar->addSeparator();
  auto addStyle = [&](const char* name, const QString& text, QKeySequence key) {
    QAction* a = bar->addAction(text);
    a->setObjectName(QString::fromLatin1(name));
    a->setShortcut(key);
    a->setCheckable(true);
    QFont f = a->font();
    if (key == QKeySequence::Bold) f.setBold(true);
    if (key == QKeySequence::Italic) f.setItalic(true);
    if (key == QKeySequence::Underline) f.setUnderline(true);
    a->setFont(f);
    return a;
  };
  bold_ = addStyle("actBold", QStringLiteral("B"), QKeySequence::Bold);
  italic_ = addStyle("actItalic", QStringLiteral("I"), QKeySequence::Italic);
  underline_ = addStyle("actUnderline", QStringLiteral("U"), QKeySequence::Underline);
  bold_->setToolTip(QStringLiteral("Bold"));
  italic_->setToolTip(QStringLiteral("Italic"));
  underline_->setToolTip(QStringLiteral("Underline"));
  bar->addSeparator();
  font_ = new QFontComboBox(bar);
  font_->setObjectName(QStringLiteral("FontCombo"));
  bar->addWidget(font_);
  size_ = new QComboBox(bar);
  size_->setObjectName(QStringLiteral("SizeCombo"));
  // Editable, so that sizes missing from the list can be typed; FontSizeChosen checks them.
  size_->setEditable(true);
  for (int s : QFontDatabase::standardSizes()) size_->addItem(QString::number(s));
  bar->addWidget(size_);

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  notice_ = new QFrame(central);
  notice_->setObjectName(QStringLiteral("ForeignNotice"));
  notice_->setFrameShape(QFrame::StyledPanel);
  // Without this the frame would not paint the window colour set below. The text colour is fixed
  // as well, so that a theme with light text stays readable on the pale yellow.
  notice_->setAutoFillBackground(true);
  QPalette p = notice_->palette();
  p.setColor(QPalette::Window, QColor(255, 244, 200));
  p.setColor(QPalette::WindowText, Qt::black);
  notice_->setPalette(p);
  auto* noticeRow = new QHBoxLayout(notice_);
  noticeText_ = new QLabel(QStringLiteral("These notes were written by another program and cannot be shown here. "
                                          "They are saved with the song unchanged until you replace them."),
                           notice_);
  noticeText_->setObjectName(QStringLiteral("ForeignNoticeText"));
  noticeText_->setWordWrap(true);
  replaceButton_ = new QPushButton(QStringLiteral("Replace with new notes"), notice_);
  replaceButton_->setObjectName(QStringLiteral("ReplaceButton"));
  noticeRow->addWidget(noticeText_, 1);
  noticeRow->addWidget(replaceButton_);
  column->addWidget(notice_);
  edit_ = new QTextEdit(central);
  edit_->setObjectName(QStringLiteral("NotesText"));
  // The storage owns the document; the editor only shows it.
  edit_->setDocument(&notes_.Document());
  edit_->setAcceptRichText(true);
  column->addWidget(edit_, 1);
  setCentralWidget(central);

  QTextDocument* doc = &notes_.Document();
  // The signal tells only of changes, so the present state is read once.
  undo_->setEnabled(doc->isUndoAvailable());
  connect(doc, &QTextDocument::undoAvailable, undo_, &QAction::setEnabled);
  connect(undo_, &QAction::triggered, edit_, &QTextEdit::undo);
  // triggered comes from the user's click or shortcut, not from setChecked. CharFormatChanged can
  // therefore set the buttons without formatting the text again. Each handler sets a single
  // property, so merging leaves the rest of the format alone.
  connect(bold_, &QAction::triggered, this, [this](bool on) {
    QTextCharFormat f;
    f.setFontWeight(on ? QFont::Bold : QFont::Normal);
    MergeFormat(f);
  });
  connect(italic_, &QAction::triggered, this, [this](bool on) {
    QTextCharFormat f;
    f.setFontItalic(on);
    MergeFormat(f);
  });
  connect(underline_, &QAction::triggered, this, [this](bool on) {
    QTextCharFormat f;
    f.setFontUnderline(on);
    MergeFormat(f);
  });
  connect(font_, &QComboBox::textActivated, this, [this](const QString& family) {
    QTextCharFormat f;
    f.setFontFamilies({family});
    MergeFormat(f);
  });
  connect(size_, &QComboBox::textActivated, this, &TNotesEditor::FontSizeChosen);
  connect(edit_, &QTextEdit::currentCharFormatChanged, this, &TNotesEditor::CharFormatChanged);
  connect(replaceButton_, &QPushButton::clicked, this, &TNotesEditor::ReplaceForeignNotes);
  // A load replaces the text before it tells whether the payload was ours:
  // the window looks again once the load is through.
  connect(doc, &QTextDocument::contentsChanged, this, &TNotesEditor::RefreshState, Qt::QueuedConnection);
  connect(doc, &QTextDocument::modificationChanged, this, &TNotesEditor::RefreshState, Qt::QueuedConnection);

  // No signal has come yet, so the bar and the notice are brought up to date by hand.
  CharFormatChanged(edit_->currentCharFormat());
  RefreshState();
  resize(kFirstWidth, kFirstHeight);
  // Last, so that the storage gets to know the window only when its widgets exist.
  notes_.Window = this;
}

TNotesEditor::~TNotesEditor() {
  // Another window may have registered since; its entry stays.
  if (notes_.Window == this) notes_.Window = nullptr;
  // The document is the storage's and outlives the window: let go of it.
  edit_->setDocument(new QTextDocument(edit_));
}

void TNotesEditor::Open() {
  RefreshState();
  // Only the first opening places the window; later ones leave it where the user moved it.
  if (!placed_) {
    // First shown below the main window, like the other windows.
    placed_ = true;
    const TRect r = WindowHost().FitRectToWorkArea(false, {0, 0, width(), height()});
    move(r.Left, r.Top);
  }
  show();
  raise();
  activateWindow();
  edit_->setFocus();
}

// The window is only hidden: its position and its place as the storage's window stay for the next
// Open.
void TNotesEditor::Close() { hide(); }

bool TNotesEditor::ShowsForeignNotes() const { return notes_.State() == TWordPadForm::TState::Foreign; }

void TNotesEditor::ReplaceForeignNotes() {
  if (!ShowsForeignNotes()) return;
  // New, empty notes of ours; marked changed so that the next save stores
  // them in place of the other program's.
  notes_.NewDocument();
  notes_.Document().setModified(true);
  // Called directly, because the queued calls come later and the text must be writable when it
  // gets the focus.
  RefreshState();
  edit_->setFocus();
}

void TNotesEditor::RefreshState() {
  const bool foreign = ShowsForeignNotes();
  notice_->setVisible(foreign);
  edit_->setReadOnly(foreign);
  for (QAction* a : {bold_, italic_, underline_}) a->setEnabled(!foreign);
  font_->setEnabled(!foreign);
  size_->setEnabled(!foreign);
  // undoAvailable enables the action without asking whose notes they are, so that is settled again
  // here.
  undo_->setEnabled(!foreign && notes_.Document().isUndoAvailable());
}

void TNotesEditor::MergeFormat(const QTextCharFormat& format) {
  if (edit_->isReadOnly()) return;
  // The selection, or with none the text typed next.
  edit_->mergeCurrentCharFormat(format);
  // A click in a box took the focus; typing goes on in the text.
  edit_->setFocus();
}

void TNotesEditor::FontSizeChosen(const QString& text) {
  bool ok = false;
  const double points = text.toDouble(&ok);
  if (!ok || points < 1 || points > 1638) {
    CharFormatChanged(edit_->currentCharFormat());
    return;
  }
  QTextCharFormat f;
  f.setFontPointSize(points);
  MergeFormat(f);
}

void TNotesEditor::CharFormatChanged(const QTextCharFormat& format) {
  const QFont f = format.font();
  bold_->setChecked(f.bold());
  italic_->setChecked(f.italic());
  underline_->setChecked(f.underline());
  // Filling the boxes is not a choice by the user, so their signals are held until the method
  // returns.
  const QSignalBlocker blockFont(font_), blockSize(size_);
  font_->setCurrentFont(f);
  const double points = f.pointSizeF();
  // A font sized in pixels has a point size of -1 and leaves the box empty.
  size_->setEditText(points > 0 ? QString::number(points) : QString());
}

}  // namespace quor
