// The arrange window's strips: a display panel is a header on the left
// (name, record button, zoom and lane buttons) and a paint panel on the
// right over the common time axis. This module keeps their geometry,
// activation, height dragging, the shared key scroll bar of the MIDI
// strips and the paint panels' state; what the panels draw is filled in
// by the piano roll, lane and wave painting.
#pragma once
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Utilities.h"
#include "platform/Gdi.h"
#include "windows/MixElems.h"

#include <QScrollBar>

namespace quor::windows {

class TArrCommon;

// Header widths: compact while the mixer is docked.
inline constexpr int32_t kCompactHeaderWidth = 64;
inline constexpr int32_t kNormalHeaderWidth = 110;
int32_t HeaderWidth();
void SetHeaderWidth(int32_t width);

// The key scroll bar all MIDI strips share (shown in the active one).
QScrollBar* SharedKeyScrollBar();

// The record dots "recdotredbmp.bmp", "recdotgraybmp.bmp" and
// "recdotgreenbmp.bmp" and the ruler's "PositionIndicator.bmp" (loaded on
// first use); a missing file leaves a blank image and is named in one
// message. Answers the names of the files that are missing (none once
// loaded).
std::vector<std::string> LoadArrangeBitmaps();
// Forgets them (the next use loads them again).
void FreeArrangeBitmaps();
const QPixmap& RecordDotBmp(uint8_t state);  // 0 grey, 1 green, 2 red
const QPixmap& PositionIndicatorBmp();       // masked: transparent around the arrow

// Where the record button sits: (87, 1) or (43, 2) in the overview,
// (2, 24) or (2, 38) in the detail view.
TPoint RecordButtonOffset(bool compact, bool detail);

// A zoom state of a strip, kept to step back to.
struct TZoomHistoryEntry {
  long double TimeZoom = 1.0L;
  double VerticalZoom = 2.0;
  int32_t PanelHeight = 0;
  int64_t LeftTime = 0;
};
struct TZoomHistory {
  std::vector<TZoomHistoryEntry> Entries;
  int32_t Index = 0;
};

class TPaintPanel : public QWidget {
 public:
  TPaintPanel(QWidget* parent, TArrCommon& common);
  TArrCommon& Common;
};

class TChandisplay;

class TChanPaintPanel : public TPaintPanel {
 public:
  TChanPaintPanel(QWidget* parent, TArrCommon& common, int32_t partKey);

  virtual void AutoScrollStep(QPoint point);
  virtual void SetVerticalZoom(double zoom);
  // Pen and brush of notes and lane events (faded: behind a shown lane).
  virtual void SetObjectColors(bool selected, bool faded);
  virtual int32_t DetailZoomThreshold() const { return 6; }
  void SetBlockColors(bool selected);
  void DblClick() { DoubleClickFlag = 1; }

  TChandisplay* Strip() const;
  bool IsActive() const;
  bool IsDetailView() const { return DetailZoomThreshold() <= VerticalZoom; }
  bool IsOverview() const { return !IsDetailView(); }
  // 3 detail view, else 1 passage select and 2 bar select.
  int32_t ViewKind() const;
  int32_t LaneKey() const { return LaneType * 65536 + LaneNumber; }

  double VerticalZoom = 2.0;
  int32_t PartKey = 0;
  TZoomHistory ZoomHistory;
  int16_t LaneNumber = 0;
  int16_t LaneType = 0;
  int32_t LaneTop = 5;
  int32_t LaneBottom = 0;
  int32_t AuditionX = -1;
  uint8_t DoubleClickFlag = 0;
  TGdiPen ObjectPen;
  TGdiBrush ObjectBrush;
  TGdiPen BlockPen;
  TGdiBrush BlockBrush;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // What the panel draws over its white ground; nothing yet.
  virtual void PaintContent(TGdiDc& dc, const QRect& clip) {}
};

class TMidiPaintPanel : public TChanPaintPanel {
 public:
  TMidiPaintPanel(QWidget* parent, TArrCommon& common, int32_t partKey);
  // 8 for a drum part, else 6.
  int32_t DetailZoomThreshold() const override;
  void SetVerticalZoom(double zoom) override;
  // The top row shows key 127 - n.
  void SetKeyScroll(int32_t n);
  // The key range of the part's notes over the whole song (67..68 when it
  // has none).
  void NoteKeyRange(int32_t& low, int32_t& high) const;

  int32_t KeyScroll = 0;
  QWidget* Keyboard = nullptr;  // attached keyboard, none yet
  TGdiPen GridPen{TPenStyle::Solid, 1, 0xFF0000};
  TGdiPen MinorGridPen{TPenStyle::Solid, 1, 0xC8C8C8};
};

class TWavePaintPanel : public TChanPaintPanel {
 public:
  using TChanPaintPanel::TChanPaintPanel;
  TGdiPen RegionPen;
};

class TDisplayPanel : public QWidget {
 public:
  TDisplayPanel(QWidget* parent, TArrCommon& common, const QRect& rect);
  ~TDisplayPanel() override;

  virtual void Relayout(bool compact);
  virtual TRect PaintPanelRect(int32_t width, int32_t height) const;
  virtual TRect FrameRect() const;
  // Parents the panel and sends it to the back.
  void SetParentPanel(QWidget* parent);
  void CreateRecordButton(TPoint position);
  // Glyph and state from a part record state (0 off, 1 current, 2 armed).
  void UpdateRecordButton(uint8_t state);

  QWidget* PaintPanel() const { return paint_; }
  QToolButton* RecordButton() const { return record_; }
  TArrCommon& Common;

 protected:
  // Makes the paint panel; called once by the subclass's constructor.
  void SetPaintPanel(QWidget* panel);
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void PlacePaintPanel();

  QWidget* paint_ = nullptr;
  QToolButton* record_ = nullptr;
};

// The label of a part's name in a strip header: the mixer's name label,
// telling the strip of a press.
class TStripNameLabel : public namelabeltyp {
 public:
  explicit TStripNameLabel(QWidget* parent) : namelabeltyp(parent) {}
  std::function<void(Qt::MouseButton)> OnPress;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

class TChandisplay : public TDisplayPanel {
 public:
  TChandisplay(QWidget* parent, int32_t partKey, TArrCommon& common, const QRect& rect);
  ~TChandisplay() override;

  virtual int32_t MaxHeight() const;
  virtual void Activate(bool on);
  void Relayout(bool compact) override;
  // The name label's press: the whole part becomes the selection.
  void HeaderMouseDown(Qt::MouseButton button);
  TChanPaintPanel* ChanPanel() const { return static_cast<TChanPaintPanel*>(paint_); }

  uint8_t ActiveFlag = 0;
  uint8_t HeightDrag = 0;
  int32_t PartKey = 0;
  TStripNameLabel* NameLabel = nullptr;

 protected:
  // The constructor of the subclass makes the paint panel, then calls this.
  void FinishCreate();
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int32_t dragOffset_ = 0;
};

// Activating goes through the window (the ruler follows); deactivating is direct.
void SetTrackDisplayActive(TChandisplay* strip, bool on);

class TMidiChanDisplay : public TChandisplay {
 public:
  TMidiChanDisplay(QWidget* parent, int32_t partKey, TArrCommon& common, const QRect& rect);
  ~TMidiChanDisplay() override;

  int32_t MaxHeight() const override;
  void Activate(bool on) override;
  void PlaceScrollBar();
  void KeyScrollChange(int32_t value);
  // Scrolls the keys so that the rectangle's vertical centre comes to the
  // panel's centre (never above the top key).
  void CentreKeyRect(const QRect& rect);
  TMidiPaintPanel* MidiPanel() const { return static_cast<TMidiPaintPanel*>(paint_); }
  QScrollBar* KeyScrollBar() const { return keyScroll_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QScrollBar> keyScroll_;
};

class TWaveChanDisplay : public TChandisplay {
 public:
  TWaveChanDisplay(QWidget* parent, int32_t partKey, TArrCommon& common, const QRect& rect);
  void Activate(bool on) override;
};

}  // namespace quor::windows
