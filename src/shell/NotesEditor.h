// The notes window: the song notes as a rich-text document the user edits
// (bold, italic, underline, font, size, undo). It edits the storage's own
// document, so what is typed is what the next save stores. Notes another
// program wrote cannot be shown here: the window then says so and stays
// read-only (the notes are saved back unchanged) until the user replaces
// them with new notes.
#pragma once
#include <QMainWindow>

#include "files/WordPadUnit.h"

class QAction;
class QComboBox;
class QFontComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QTextCharFormat;
class QTextEdit;

namespace quor {

class TNotesEditor : public QMainWindow, public TNotesWindow {
  Q_OBJECT

 public:
  // Becomes the storage's window (until destroyed); the storage must
  // outlive it.
  explicit TNotesEditor(TWordPadForm& notes, QWidget* parent = nullptr);
  ~TNotesEditor() override;

  // ---- what the storage asks of its window ----
  bool IsOpen() const override { return isVisible(); }
  void Open() override;
  void Close() override;

  // Drops the other program's notes for new, empty ones of ours.
  void ReplaceForeignNotes();
  // Whether the notes shown are another program's (the notice is up).
  bool ShowsForeignNotes() const;

 private:
  // Follows the storage: the notice, read-only and the actions.
  void RefreshState();
  void CharFormatChanged(const QTextCharFormat& format);
  void MergeFormat(const QTextCharFormat& format);
  void FontSizeChosen(const QString& text);

  TWordPadForm& notes_;
  QTextEdit* edit_;
  QFrame* notice_;
  QLabel* noticeText_;
  QPushButton* replaceButton_;
  QAction* undo_;
  QAction* bold_;
  QAction* italic_;
  QAction* underline_;
  QFontComboBox* font_;
  QComboBox* size_;
  bool placed_ = false;
};

}  // namespace quor
