// The page surface of the notation window: the printable area of the
// laid-out page on the window's paper. It keeps the visible part of the
// page painted in a cache (painted again only when the page, the zoom, the
// song or the visible rectangle change) and copies it on every paint;
// feedback (the rubber band, the export frame) is drawn over it, so a mouse
// move never paints the page. It forwards the mouse in page units to the
// editing controller, and keeps the step ruler above the current staff.
#pragma once
#include <QCursor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "base/Utilities.h"
#include "song/Museq.h"
#include "widgets/XorOverlay.h"

class QLabel;
class QToolButton;

namespace quor {

class Museq_D;
class TInterfaceAdaptor;
class TNotationDeskTop;
class TNotationPrintSurface;
class TTextEntry;

// The step ruler: one mark per grid step of the bar it shows, the current
// step highlighted; dragging the current mark moves the bar's beat offsets.
class TRuler : public QWidget {
 public:
  TRuler(TNotationPrintSurface& surface, TNotationDeskTop& window);

  // The displayed bar (of the current system) the ruler shows.
  int32_t DisplayedBar = 0;
  QToolButton* PointerLeft = nullptr;
  QToolButton* PointerRight = nullptr;
  QLabel* RulerBarnum = nullptr;

  // The x of step k in ruler pixels; false without a song or system.
  bool MarkX(int32_t step, int32_t& x) const;
  // Whether step k of s steps in a bar of n beats is drawn as a beat.
  static bool IsBeatMark(int32_t k, int32_t s, int32_t n);
  // Redraws the marks of one step.
  void DrawMark(int32_t step);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void DragMark(QMouseEvent* event);
  void PointerLeftClick();
  void PointerRightClick();

  TNotationPrintSurface& surface_;
  TNotationDeskTop& window_;
};

class TNotationPrintSurface : public QWidget {
 public:
  TNotationPrintSurface(TNotationDeskTop& window, QWidget* paper);
  ~TNotationPrintSurface() override;

  TInterfaceAdaptor& Adaptor() { return *adaptor_; }
  TRuler& Ruler() { return *ruler_; }
  Museq_D* Song() const { return song_; }

  void SetSong(Museq_D* song);
  // The page changed (layout, selection, zoom): painted again at the next
  // paint. Update paints now.
  void InvalidatePage();
  void RepaintPage();

  // The part of the surface the scroll box shows (surface coordinates).
  QRect VisibleRect() const;

  // Places the ruler over the current staff at the current bar and
  // scrolls the paper to it.
  void UpdateRulerAndCursor();
  // Moves the song position (and the pointer with it when it is over the
  // page); with relayout the page holding it is laid out again.
  void MoveCursorTo(const TBarPos& position, bool relayout);
  void StepCursorForward(bool relayout);
  void StepCursorBack(bool relayout);
  // While on, the mouse is ignored; switching off also ignores the mouse
  // events queued until the event loop has run once.
  void SuppressMouse(bool on);
  bool MouseSuppressed() const { return mouseSuppressed_ || dropQueuedMouse_; }

  // The rubber band's device rectangle; empty removes it.
  void SetBandRect(const QRect& rect);
  QRect BandRect() const { return band_; }
  // The export frame (device pixels); empty removes it.
  void SetExportFrame(const QRect& rect);
  QRect ExportFrame() const { return exportFrame_; }

  // Device pixels <-> page units through the screen page writer.
  TPoint ToLogical(QPoint device) const;
  QPoint ToDevice(TPoint page) const;

  TXorOverlay& Overlay() { return *overlay_; }
  // The tool's mouse cursor.
  void UpdateCursor();
  // A palette item was clicked: it becomes the controller's symbol, and
  // the symbol tool the tool.
  void SymbolChosen(int32_t category, int32_t code, int32_t glyph);
  // A cell of the staff-connection palette was clicked: the
  // staff-connection tool becomes the tool (its cursor shows the kind).
  void StaffConnectionChosen();
  // The symbol tool's cursor made again for the symbol at the screen
  // writer's scale.
  void SetSymbolCursor(int32_t code, int32_t glyph);
  const QCursor& SymbolCursor() const { return symbolCursor_; }

  // The in-place text editor (made on first use).
  TTextEntry& TextEntry();
  bool TextEntryOpen() const;
  // The editor's text committed and the editor moved to the next or
  // previous note of its part; false when there is none.
  bool MoveTextEntry(bool forward);
  // A special character typed in the editor.
  void TextEntryChar(char ch);
  // A key the editor leaves to the page.
  void TextEntryKey(int32_t key, uint32_t shift);

  uint8_t RulerSuppressed = 0;
  uint8_t SkipNextPress = 0;

  // Counts every paint of the page into the cache (benchmarks and tests).
  static int64_t PaintPageCalls;
  // The size of the last cache made, in bytes.
  static int64_t LastCacheBytes;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  friend class TRuler;
  void RenderCache(const QRect& visible);
  void ShowFrame(TXorOverlay::TShapeId& id, const QRect& rect);
  void ScrollToRuler(const QRect& rulerRect);

  TNotationDeskTop& window_;
  Museq_D* song_ = nullptr;
  std::unique_ptr<TInterfaceAdaptor> adaptor_;
  TRuler* ruler_ = nullptr;
  QImage cache_;
  QRect cacheRect_;
  bool cacheValid_ = false;
  TXorOverlay* overlay_ = nullptr;
  QRect band_;
  QRect exportFrame_;
  TXorOverlay::TShapeId bandShape_ = 0, exportShape_ = 0;
  bool mouseSuppressed_ = false;
  QCursor symbolCursor_;
  bool dropQueuedMouse_ = false;
  TTextEntry* textEntry_ = nullptr;
};

}  // namespace quor
