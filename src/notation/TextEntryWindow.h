// The in-place text editor of the notation page: a borderless line edit
// over the page surface at a text's anchor, in the text's font at the
// page's scale. It keeps itself sized to its text, hands the keys that
// move between texts (and clicks right of its text) to the page, and calls
// back for the characters that end a lyric syllable.
#pragma once
#include <QLineEdit>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quor {

class TGdiFont;

class TTextEntry : public QLineEdit {
 public:
  // Hidden, borderless, on the surface.
  explicit TTextEntry(QWidget* surface);

  // Keys the editor leaves to the page (virtual key, shift bits).
  std::function<void(int32_t key, uint32_t shift)> KeyTarget;
  // A special character was typed.
  std::function<void(char ch)> SpecialChar;
  // A press right of the text, at that point of the surface.
  std::function<void(QPoint surfacePoint)> PressBeyondText;

  bool IsActive() const { return isVisible(); }
  void SetSpecialChars(const std::string& chars) { special_ = chars; }
  const std::string& SpecialChars() const { return special_; }
  void FocusEditor(bool focus);
  // alignment 'C' centred on the anchor, 'L' starting at it, 'R' ending at it.
  void OpenEmpty(char alignment, int32_t x, int32_t y);
  // Opens with text, the caret moved right up to pointerX (surface pixels)
  // or the text's end.
  void OpenWithText(char alignment, int32_t x, const std::string& text, int32_t pointerX, int32_t y);
  void MoveAnchor(QPoint anchor);
  // The key target's window takes the focus; the text goes; hidden.
  void Close();
  // The page font at the screen's scale; a visible editor is fitted again.
  void SetEditorFont(std::shared_ptr<const TGdiFont> font);
  // Placed and sized for the current text.
  void FitToText();

  std::string Text() const { return text().toStdString(); }
  QPoint Anchor() const { return anchor_; }
  char Alignment() const { return alignment_; }
  int32_t InternalLeading() const { return internalLeading_; }
  int32_t SpaceWidth() const { return spaceWidth_; }
  int32_t LineHeight() const { return lineHeight_; }
  // The width of the text in the page font (pixels).
  int32_t TextWidth() const;
  // The caret's x in the editor (pixels of the page font).
  int32_t CaretX() const;
  // The widget that takes the focus when the editor closes.
  QWidget* FocusTarget = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int32_t WidthOf(const std::string& text) const;
  QPoint anchor_;
  QSize minimum_;
  char alignment_ = 'C';
  std::string special_;
  std::shared_ptr<const TGdiFont> font_;
  int32_t internalLeading_ = 0, spaceWidth_ = 4, lineHeight_ = 16;
};

}  // namespace quor
