/*
 * Positions a line edit from a stored anchor and alignment, measuring its text with the page font
 * instead of Qt's metrics once such a font is set. Opening, moving and typing all end in
 * FitToText, which also shows the widget, so text changes made in code block signals and then fit
 * or hide explicitly. Keys and presses that concern the page leave through callbacks, which may
 * close the editor.
 */
#include "notation/TextEntryWindow.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

#include "layout/NotationGraphics.h"
#include "platform/GdiFonts.h"
#include "widgets/VirtualKeys.h"

namespace quor {

TTextEntry::TTextEntry(QWidget* surface) : QLineEdit(surface) {
  setObjectName("TextEntry");
  setFrame(false);
  setTextMargins(0, 0, 0, 0);
  setContentsMargins(0, 0, 0, 0);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  setStyleSheet("QLineEdit { border: none; padding: 0px; background: white; }");
  hide();
  minimum_ = QSize(fontMetrics().horizontalAdvance('I'), fontMetrics().height());
  connect(this, &QLineEdit::textChanged, this, [this] { FitToText(); });
}

int32_t TTextEntry::WidthOf(const std::string& text) const {
  if (!font_) return fontMetrics().horizontalAdvance(QString::fromStdString(text));
  return TextExtent(*font_, text).first;
}

int32_t TTextEntry::TextWidth() const { return WidthOf(Text()); }

int32_t TTextEntry::CaretX() const { return WidthOf(text().left(cursorPosition()).toStdString()); }

void TTextEntry::FitToText() {
  const int32_t w = TextWidth();
  int32_t left = anchor_.x();
  // With the anchor at 200 and a text 60 wide, 'C' starts at 170, 'R' at 140 and 'L' at 200.
  if (alignment_ == 'C') left -= w / 2;
  if (alignment_ == 'R') left -= w;
  const int32_t parentWidth = parentWidget() ? parentWidget()->width() : 1 << 20;
  // One space is kept spare behind the text, and the right edge stops at the parent's. An anchor
  // beyond that edge makes this negative, hence the floor of 1 below.
  const int32_t width = std::min(parentWidth - left, std::max<int32_t>(minimum_.width(), w) + spaceWidth_);
  const int32_t height = font_ ? font_->CellHeight : minimum_.height();
  setGeometry(left, anchor_.y(), std::max(width, 1), std::max(height, 1));
  show();
}

void TTextEntry::FocusEditor(bool focus) {
  if (focus && isVisible()) setFocus(Qt::OtherFocusReason);
}

void TTextEntry::OpenEmpty(char alignment, int32_t x, int32_t y) {
  alignment_ = alignment;
  anchor_ = {x, y};
  {
    const QSignalBlocker block(this);
    clear();
  }
  setModified(false);
  // Called explicitly, since signals were blocked and clearing an empty edit emits nothing anyway.
  FitToText();
  raise();
  setFocus(Qt::OtherFocusReason);
}

void TTextEntry::OpenWithText(char alignment, int32_t x, const std::string& text, int32_t pointerX, int32_t y) {
  alignment_ = alignment;
  anchor_ = {x, y};
  setModified(false);
  {
    const QSignalBlocker block(this);
    setText(QString::fromStdString(text));
  }
  FitToText();
  raise();
  setFocus(Qt::OtherFocusReason);
  // The caret goes right up to the pointer.
  const int32_t target = pointerX - this->x();
  // Stops at the first prefix at least as wide as target: with widths 0, 8, 16 and a target of 10
  // the caret lands at 2. x() is current only because FitToText ran first.
  int pos = 0;
  const QString t = this->text();
  while (pos < t.size() && WidthOf(t.left(pos).toStdString()) < target) ++pos;
  setCursorPosition(pos);
}

void TTextEntry::MoveAnchor(QPoint anchor) {
  anchor_ = anchor;
  FitToText();
}

void TTextEntry::Close() {
  if (!isVisible()) return;
  // Focus moves before hide(), as Qt would otherwise pick the next widget itself.
  if (FocusTarget) FocusTarget->setFocus(Qt::OtherFocusReason);
  {
    const QSignalBlocker block(this);
    clear();
  }
  hide();
}

void TTextEntry::SetEditorFont(std::shared_ptr<const TGdiFont> font) {
  font_ = std::move(font);
  if (font_) {
    QFont f(QString::fromStdString(font_->Family));
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(font_->Em))));
    f.setWeight(font_->Spec.Weight >= 600 ? QFont::Bold : QFont::Normal);
    f.setItalic(font_->Spec.Italic);
    setFont(f);
    minimum_ = QSize(WidthOf("I"), font_->CellHeight);
    spaceWidth_ = std::max(1, WidthOf(" "));
    internalLeading_ = font_->InternalLeading;
    lineHeight_ = font_->CellHeight + font_->InternalLeading;
  }
  // A hidden editor is left alone because FitToText would show it.
  if (isVisible()) FitToText();
}

void TTextEntry::keyPressEvent(QKeyEvent* event) {
  const uint16_t key = VirtualKeyOf(event->key(), event->modifiers());
  const uint32_t shift = ShiftBitsOf(event->modifiers());
  auto pass = [&] {
    if (KeyTarget) KeyTarget(key, shift);
  };
  switch (key) {
    case VK_TAB:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_UP:
    case VK_DOWN:
      pass();
      return;
    case VK_RETURN:
      // Enter moves to the next line; the line edit itself has nothing to do.
      pass();
      return;
    case VK_LEFT:
      // The arrows leave the editor only at the ends of the text; inside it they move the caret.
      if (cursorPosition() == 0) {
        pass();
        return;
      }
      break;
    case VK_RIGHT:
      if (cursorPosition() >= text().size()) {
        pass();
        return;
      }
      break;
    default:
      break;
  }
  // SpecialChar comes last, after the base class has inserted the character, so its handler finds
  // it in Text() and is free to close the editor.
  const QString typed = event->text();
  QLineEdit::keyPressEvent(event);
  if (typed.size() == 1 && typed[0].unicode() < 128 && SpecialChar &&
      special_.find(static_cast<char>(typed[0].unicode())) != std::string::npos)
    SpecialChar(static_cast<char>(typed[0].unicode()));
}

void TTextEntry::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // The editor is wider than its text; a press in the spare part belongs to the page.
  if (p.x() > TextWidth() && PressBeyondText) {
    PressBeyondText(mapToParent(p));
    return;
  }
  QLineEdit::mousePressEvent(event);
}

}  // namespace quor
