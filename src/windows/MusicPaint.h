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
#include "song/BarStructure.h"
#include "song/GeneralMusObjArr.h"
#include "song/MarkStruc.h"
#include "song/PassColl.h"
#include "windows/MixElems.h"

#include <QScrollBar>

class QMimeData;

namespace quor {
class Museq_A;
}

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
class TKeyboardControl;
class TMidiChanDisplay;

// ---- Piano-roll geometry (z pixels per semitone, s the key scroll) ----------
// The row of key k: top round((127 - k - s) z), bottom round(top + z).
int32_t KeyRowTop(int32_t key, int32_t scroll, double zoom);
int32_t KeyRowBottom(int32_t key, int32_t scroll, double zoom);
// The key whose row holds y, 0..127.
int32_t KeyAtY(int32_t y, int32_t scroll, double zoom);
// The octaves (keys 12o .. 12o + 11) a panel of the height shows, and the
// pixels one takes (round(12 z)).
void OctavesShown(int32_t scroll, double zoom, int32_t height, int32_t& first, int32_t& last);
int32_t OctaveHeight(double zoom);
// The y of a velocity in velocity mode, on a panel of height h.
int32_t VelocityLineY(int32_t velocity, int32_t h);
// The largest value of a lane type: pitch bend 16383, plug-in parameter
// 16777215, tempo 1000, any other 127.
int32_t LaneMaximum(int32_t type);
// The points a curved lane segment (kinds 2 ease-in, 3 ease-out, 4
// S-curve) draws from x1 to x2, only those with x in 0..width; no points
// for other kinds. Two events in one pixel column draw their two end points.
void LaneCurvePoints(int32_t x1, int32_t y1, int32_t y2, int32_t x2, uint8_t kind, int32_t width,
                     std::vector<TGdiPoint>& points);

// The dc's Ellipse with its pen over a white brush (the open circle of a
// handle), drawn from a picture kept per size and pen colour.
void DrawOpenCircle(TGdiDc& dc, int32_t left, int32_t top, int32_t right, int32_t bottom);

// What lies under a point of a strip (ObjectAtPoint).
struct THitResult {
  bool Found = false;
  uint8_t HitKind = 0;  // 0 nothing ... 11 the bar-select range
  void* Object = nullptr;
  int32_t Part = 0;
  barheadtyp* Bar = nullptr;
  uint8_t ObjectKind = 0;
};

// One dragged object and its outline at the press.
struct TRollMusObj {
  TRect Rect;
  barheadtyp* FirstBar = nullptr;
  barheadtyp* LastBar = nullptr;
  void* Object = nullptr;
  TNoteRec* LastPiece = nullptr;
  uint8_t Kind = 0;
};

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

  // ---- Lanes ----------------------------------------------------------------
  // Value scales of the shown lane type over the value area LaneTop ..
  // LaneBottom (text lanes: the text line).
  int32_t LaneValueToY(int32_t value) const;
  int32_t LaneYToValue(int32_t y) const;
  int32_t TextLineY() const;
  bool IsTextLane() const { return LaneType == 13 || LaneType == 14; }
  // The shown lane over what the panel drew: value in force, events,
  // curves and handles.
  void PaintLanes(TGdiDc& dc);
  // From (x1, y1) to (x2, y2) by a curve kind: 0 straight, 1 step, 2
  // ease-in, 3 ease-out, 4 S-curve; others draw nothing.
  void DrawLaneSegment(TGdiDc& dc, int32_t x1, int32_t y1, int32_t y2, int32_t x2, uint8_t kind);
  // The 3 x 3 handle at (x, y), or for the zero value an open circle.
  static void DrawHandle(TGdiDc& dc, int32_t x, int32_t y, bool zero);
  // The part's passage blocks (the overview), into Passages.
  void PaintPassages(TGdiDc& dc);
  // This part's cells of the bar-select range shown inverted over the
  // panel (moved along when the time axis moved).
  void PaintBarSelection();
  // The line (MIDI channel) of the part; -1 without the part.
  int32_t PartLine() const;

  // ---- Editing with the mouse (ArrPageEdit.cpp, ArrPageTools.cpp) -------------
  // The object under (x, y), as the tools see it.
  bool ObjectAtPoint(int32_t x, int32_t y, THitResult& hit);
  // Selects (mode 0) or toggles (mode 2) the objects within the rectangle.
  virtual void SelectObjectsInRect(const TRect& rect, uint8_t mode);
  // Mode 0 selects, 1 deselects, 2 or more toggles; a note or clip as its
  // whole tie chain. The list follows the object's flag.
  static void SetMusObjSelected(Museq_A& song, barheadtyp* bar, void* object, uint8_t kind,
                                TGeneralMusObjArr& list, uint8_t mode, int32_t part);
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y);
  void MouseMove(Qt::KeyboardModifiers mods, int32_t x, int32_t y);
  void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y);
  // The cursor for the tool and what lies under the point.
  void UpdateCursor(QPoint point, Qt::KeyboardModifiers mods);
  // The snapped tick distance of the song position from the press.
  int32_t DragTickDistance(int32_t x);
  void StartObjectDrag();
  void DropDraggedObjects(const TChanDirectArr* redirection, bool copy, int32_t y, int32_t x);
  void CommitResize();
  void ShiftSelectedVelocity(int32_t d);
  void ZoomInAt(int32_t x);
  // The drag's objects, drawn as feedback while it lasts.
  std::vector<TRollMusObj> DragList;
  int32_t DragFirstBar = -1;
  int32_t DragLastBar = -1;
  bool VelocityDrag = false;
  // Feedback offsets of the dragged objects and the XOR shape showing them.
  int32_t XorDx = 0;
  int32_t XorDy = 0;
  int32_t XorShape = 0;
  int32_t BlockShape = 0;
  int32_t ColumnShape = 0;
  QPointer<QLabel> ValueBox;
  // Strip paints since the counter was reset (benchmarks).
  int64_t ContentPaints = 0;
  // While set, paints copy the picture as it is (only drag feedback moves
  // over the panel); anything that changes the content clears it.
  bool PictureFrozen = false;
  // Drops: a program from the channel program selector (piano rolls), a
  // wave or region of the audio pool (wave strips). While dragging over
  // the panel the song position follows the pointer.
  bool AcceptsDrop(const QMimeData* data) const;
  void DropProgram();
  // The pool's node: a region (true) or a wave, by id; unknown ones are
  // ignored.
  void DropPoolNode(bool region, int32_t id);
  // The notes sounding under the audition column (Inspect sound).
  std::vector<TRollMusObj> AuditionList;

  // ---- The picture ------------------------------------------------------------
  // Draws the columns of clip again, over the full height, into the
  // panel's picture (what the paint events copy to the screen).
  void RebuildColumns(const QRect& clip);
  // The time axis scrolled: the picture is shifted where the zoom stayed
  // and only the exposed columns are repainted.
  void TimeAxisMoved();
  const QImage& Picture() const { return picture_; }

  TPassageInPartList Passages{8};
  // Records what the next picture rebuilds draw (tests); none: nothing.
  TGdiDrawLog* DrawLog = nullptr;
  // Counters for tests and benchmarks.
  int64_t NotesDrawn = 0;
  int64_t ColumnsRebuilt = 0;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // What the panel draws within clip (full height) over a white ground.
  virtual void PaintContent(TGdiDc& dc, const QRect& clip) {}
  // True when PaintContent covers every pixel of its clip, white ground
  // included (the picture is then not whitened first).
  virtual bool PaintsWholeClip() const { return false; }

 private:
  QImage picture_;
  int64_t pictureLeft_ = 0;
  int64_t pictureUnits_ = 0;
  bool pictureValid_ = false;
  int32_t cellsShape_ = 0;
  QRect cellsRect_;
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

  // The rectangle of a tone (the first piece of its tie chain given) from
  // its sounding start to the sounding end of its last piece, at least 1
  // pixel wide, over its key's row.
  TRect NoteRect(barheadtyp* bar, const TNoteRec& note) const;
  // The union of the part's note rectangles, over the whole song or the
  // visible bars; the row of key 60 when there are none.
  TRect ContentKeyRange(bool wholeSong) const;
  // Octave bands, black-key stripes and the ruler's grid lines.
  void PaintKeyRows(TGdiDc& dc, const QRect& clip);
  void PaintNotes(TGdiDc& dc, const QRect& clip, bool faded);
  // Velocity mode: a line from each note down to the bottom.
  bool VelocityMode = false;
  bool IsDrumPart() const;

  int32_t KeyScroll = 0;
  TKeyboardControl* Keyboard = nullptr;  // the attached keyboard
  TGdiPen GridPen{TPenStyle::Solid, 1, 0xFF0000};
  TGdiPen MinorGridPen{TPenStyle::Solid, 1, 0xC8C8C8};

 protected:
  void PaintContent(TGdiDc& dc, const QRect& clip) override;
  bool PaintsWholeClip() const override;
};

class TWavePaintPanel : public TChanPaintPanel {
 public:
  TWavePaintPanel(QWidget* parent, TArrCommon& common, int32_t partKey);
  // Box pen, box brush and wave pen by the selected and faded states.
  void SetObjectColors(bool selected, bool faded) override;
  // The clips within rect's columns (wave pictures inside), the passage
  // blocks behind them in the overview.
  void PaintRegions(TGdiDc& dc, const QRect& rect, bool faded);
  // The clips whose time spans meet the band's go to the selection
  // callback; a band within the top 10 pixels selects nothing.
  void SelectRegionsInRect(const TRect& rect, uint8_t mode);
  // The clip under x: hit kind 1 in the overview, else 4 at its start
  // pixel, 6 at its end pixel, 5 between; 0 for none.
  uint8_t RegionAtPoint(int32_t x, TNoteRec*& clip, barheadtyp*& bar) const;

  // Called with each clip a band selects (the first piece of its chain).
  std::function<void(barheadtyp* bar, TNoteRec* clip, uint8_t mode)> OnSelectRegion;
  TGdiPen RegionPen;
  TGdiPen WavePen;
  static constexpr int32_t kClipTop = 10;

 protected:
  void PaintContent(TGdiDc& dc, const QRect& clip) override;

 private:
  // Calls f with the first piece of each clip from the bar at time on
  // (those reaching into the bar first, then in time order) until f
  // answers false.
  void ForClipsFrom(int64_t time, const std::function<bool(barheadtyp*, TNoteRec*)>& f) const;
  bool ClipSpan(barheadtyp* bar, const TNoteRec& clip, int64_t& start, int64_t& end) const;
};

// The keyboard beside the active piano roll (one for the program): it
// names the rows (drum names on drum parts), sounds the key pressed and
// picks the key of per-key lanes.
class TKeyboardControl : public QWidget {
 public:
  // Clear of the lane button in compact and normal headers.
  static constexpr int32_t kWidth = 36;
  static TKeyboardControl* Instance();
  // Links the strip's piano roll (none: hides and unparents it).
  void AttachTo(TMidiChanDisplay* strip);
  void SetTopKey(int32_t key);
  int32_t TopKey() const { return topKey_; }
  TMidiPaintPanel* Panel() const { return panel_; }
  int32_t HighlightedKey = 60;
  int32_t RepaintCount = 0;
  TGdiDrawLog* DrawLog = nullptr;  // records the paints (tests)

 protected:
  explicit TKeyboardControl(QWidget* parent = nullptr);
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Paint(QPainter& painter);
  void Place();
  QRect DotRect(int32_t key) const;
  TMidiPaintPanel* panel_ = nullptr;
  TMidiChanDisplay* strip_ = nullptr;
  int32_t topKey_ = 127;
};

// The keyboard's octave pictures ("smallkeyboardoctave.bmp" below a zoom
// of 10, "largekeyboardoctave.bmp" above) and the beat dots of per-key
// lanes; blanks for missing files.
const QPixmap& KeyboardOctaveBmp(bool large);
const QPixmap& BeatDotBmp(bool highlighted);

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
