// The editing controller of the notation window: it owns the editing
// context (the current system of the laid-out page, the staff in it, the
// current part, the tool and what is being dragged), maps page positions
// to systems, staves, bars, ticks and graphic objects, and turns the mouse
// events the page surface hands it (in page units) into selections and
// song positions. Main thread only.
#pragma once
#include <QImage>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Utilities.h"
#include "song/MarkStruc.h"
#include "song/Museq.h"
#include "widgets/VirtualKeys.h"


class QPainter;
class QRect;

namespace quor {

class Museq_D;
class TGroupStaff;
class TPartStaff;
struct TBarFormatRec;
struct barheadtyp;
struct TRestGraphic;
class TGeneralMusObjArr;
class TNotationPrintSurface;
class TNotationDeskTop;
class TNoteStepEntryStruc;

enum class TMouseButton : uint8_t { Left, Right, Middle };

// Drag states of the controller.
inline constexpr uint8_t kDragIdle = 0;
inline constexpr uint8_t kDragBand = 1;        // rubber band, new selection
inline constexpr uint8_t kDragBandToggle = 2;  // rubber band with Shift: toggles
inline constexpr uint8_t kDragObject = 3;      // an object pressed in the select tool
inline constexpr uint8_t kDragRest = 4;        // a rest pressed in the rest tool
inline constexpr uint8_t kDragNoteKey = 5;
inline constexpr uint8_t kDragHairpin = 6;     // symbol tool: a hairpin, a line, a curve or a
inline constexpr uint8_t kDragLine = 7;        // dynamic slur drawn from the press to the release
inline constexpr uint8_t kDragCurve = 8;
inline constexpr uint8_t kDragDynamicSlur = 9;
inline constexpr uint8_t kDragConnection = 10;  // a brace, bracket or bar line drawn over staves
inline constexpr uint8_t kDragHandle = 11;      // a page handle of the positioning tool grabbed
inline constexpr uint8_t kDragSounding = 12;    // the notes under the pointer sound
inline constexpr uint8_t kDragSoloPlay = 13;    // the part plays soloed from the pointer
inline constexpr uint8_t kDragRuler = 15;      // the ruler's current step grabbed

// Kinds of the objects the hit tests find (the selection's object kinds).
inline constexpr uint8_t kHitNone = 0, kHitNote = 4, kHitClip = 5, kHitPartSymbol = 7, kHitBarSymbol = 8,
                         kHitRest = 12;

// One object of the selection being dragged: its index in the selection,
// kind, point on the page and the object (song note, symbol node or rest
// graphic).
struct TDragObjectRec {
  int32_t Index = 0;
  uint8_t Kind = 0;
  TPoint Point;
  void* Object = nullptr;
  int32_t HeadGroup = 0;  // notes: the head drawn for it
};

// A handle of the positioning tool (page units).
struct TStaffHandleRec {
  uint8_t Kind = 0;
  int32_t X = 0, Y = 0;
  uint8_t Direction = 0;  // 1 horizontal, 2 vertical, 3 free
  int32_t Value = 0;      // staff handles: the part key
  int32_t System = -1;    // staff handles: the system on the page, and the
  int32_t Staff = -1;     // part staff in it
};
using TStaffPosList = std::vector<TStaffHandleRec>;

// A tone sounding under the pointer of the inspect-sound tool.
struct TSoundingTone {
  int32_t Part = 0;
  barheadtyp* FirstBar = nullptr;
  barheadtyp* LastBar = nullptr;
  TNoteRec* First = nullptr;
  TNoteRec* Last = nullptr;
};

// What a hit test found. Object is what the selection holds: the song
// note (or the display copy a graphic note shows), the symbol node, or the
// rest graphic of a laid-out rest.
struct THitObject {
  uint8_t Kind = kHitNone;
  void* Graphic = nullptr;  // TGraphNote, TSymbolGraphic or TRestGraphic
  void* Object = nullptr;
  barheadtyp* Bar = nullptr;
  int32_t Part = 0;
  int32_t System = -1;   // index of its system on the page
  TPoint Point;          // its reference point on the page
  bool DisplayCopy = false;  // a graphic note showing a copy of a rhythm note
};

class TInterfaceAdaptor {
 public:
  TInterfaceAdaptor(TNotationPrintSurface& surface, TNotationDeskTop& window);
  ~TInterfaceAdaptor();
  TInterfaceAdaptor(const TInterfaceAdaptor&) = delete;
  TInterfaceAdaptor& operator=(const TInterfaceAdaptor&) = delete;

  // ---- Editing context ----
  Museq_D* Song = nullptr;
  int32_t SystemIndex = 0;
  int32_t StaffIndex = 0;
  int32_t CurrentPartKey = 0;
  int32_t LastRulerBar = -1;
  int32_t StaffNumber = 1;
  uint8_t Tool = 0;
  uint8_t DragState = kDragIdle;
  // The modifier bits of the release in hand.
  uint32_t ReleaseShift = 0;
  THitObject Hit;
  std::unique_ptr<TSelectionRect> Band;
  // The ruler step and song position when the last press began.
  TGridState DragStartGrid;
  TBarPos DragStartPos;
  // The press's anchor: on the page, relative to its system, and relative
  // to the current staff's left edge and staff-1 centre.
  TPoint Anchor, AnchorInSystem, AnchorInStaff;
  // While a rest is pressed the pointer's x is held to its bar (page units).
  int32_t ClampLeft = 0, ClampRight = 0;
  // The keys held during note entry (the shell's; none: no entry).
  TNoteStepEntryStruc* StepEntry = nullptr;

  // The current system and staff of the laid-out page; none when the page
  // has no such system.
  TGroupStaff* CurrentSystem() const;
  TPartStaff* CurrentStaff() const;
  TBarFormatRec* BarFormatOf(int32_t displayedBar) const;

  void SetSong(Museq_D* song);
  // Stores the part and tells the window when it changed.
  void SetCurrentPart(int32_t part);
  // Staff index of the system showing the position's bar becomes current;
  // false when the index is outside its staves.
  bool SetCurrentStaff(int32_t index, const TBarPos& position);
  // Whether the point lies on another staff, which was then made current.
  bool SelectStaffAt(int32_t x, int32_t y);
  // Score view: the part's staff index in the current system (-1 not
  // shown); part view: 0 for the shown part, -1 for others.
  int32_t StaffIndexOfPart(int32_t part) const;
  int32_t PartOfStaffIndex(int32_t row) const;

  // Lays out the page holding bar; with invalidate the surface is
  // invalidated and the ruler placed again, else it is repainted.
  void RelayoutFrom(int32_t bar, bool invalidate);
  void RelayoutPage();

  // The tick in bar for x relative to the system, on the bar's grid steps.
  int32_t XToBarTick(int32_t x, const barheadtyp* bar, const TBarFormatRec& format) const;

  // ---- Hit tests (page units) ----
  // The staff under the point when it may become current (with the
  // neighbour hysteresis), and the position it would take.
  bool HitStaff(int32_t x, int32_t y, int32_t& staff, TBarPos& position);
  bool HitObject(int32_t x, int32_t y, THitObject& hit) const;
  bool HitRest(int32_t x, int32_t y, THitObject& hit) const;
  // Every rest graphic of the laid-out page, with its part staff.
  void ForEachPageRest(const std::function<void(TRestGraphic& rest, const TPartStaff& staff)>& f) const;

  // Mode 0 selects, 1 deselects, 2 or more toggles; the song's selection
  // array follows. False for a kind without a selected flag.
  bool SetObjectSelection(barheadtyp* bar, void* object, uint8_t kind, int32_t mode, int32_t part);
  // The song's flags and the page's cleared, the selection array emptied.
  void ClearSelection();

  // ---- Mouse, in page units ----
  void SurfaceMouseDown(TMouseButton button, uint32_t shift, int32_t x, int32_t y);
  void SurfaceMouseMove(uint32_t shift, int32_t x, int32_t y);
  void SurfaceMouseUp(TMouseButton button, uint32_t shift, int32_t x, int32_t y);

  // ---- Note entry ----
  // The accidental of a note entered now: the first of Z, X, C, V, B held
  // (1 double flat .. 5 double sharp), else 0 (from the key).
  static int32_t AccidentalMode();
  // Turns the first held key into notes at the held position (the pitch
  // argument is not used); with split a note of a two-staff part keeps the
  // staff it was entered on when the automatic split would move it. False
  // when nothing went in. Without notify the caller sends the part's
  // change notice (once for a chord).
  bool InsertHeldNotes(int32_t pitch, bool split, bool notify = true);
  // Removes the note-entry feedback from the surface.
  void EraseFeedback();
  bool FeedbackShown() const;
  // The press of note entry lost its release: its audition ends and its
  // held key goes.
  void CancelNoteEntry();

  // ---- Symbols (SymbolPlacement.cpp) ----
  // The palette's current symbol, its category (1-12) and glyph.
  int32_t SymbolCategory = 1, SymbolCode = 0, SymbolGlyph = 0;
  // Where the last symbol press was: relative to the current system, its
  // beat in the bar, the bar and the part.
  struct TSymbolAnchor {
    TPoint Point;
    double Beat = 1;
    barheadtyp* Bar = nullptr;
    int32_t BarIndex = 0;
    int32_t Part = 0;
  } SymbolAnchor;
  // Free-text alignment (1 centred, 2 left, 3 right), the free-text and
  // system-text styles (offsets into the song's text styles), the lyric line.
  int32_t AlignmentKind = 2, FreeTextStyle = 0, SystemTextStyle = 0, LyricLine = 0;
  // A line being drawn (drag states 6-9).
  struct TLineDrag {
    int32_t StartSystemBar = 0;  // first bar of the system the press was in
    int32_t FeedbackSystemBar = 0;
    int32_t StartX = 0;          // the press's x seen from the current system
    int32_t StaffY = 0;          // top of the pressed part staff
    int32_t StartCentre = 0;     // its staff-1 centre
    TPoint End;                  // the pointer, relative to the current system
    uint8_t CurveFlag = 0;
  } LineDrag;

  void SetCurrentSymbol(int32_t category, int32_t code, int32_t glyph);
  // A press of the symbol tool, relative to the current system.
  void PlaceSymbolAt(TPoint point);
  void InsertPartSymbol(uint8_t kind, int32_t code);
  void InsertClef(int32_t code);
  void InsertBarSymbol(int32_t code);
  // The dialogs' results into the song at the anchor.
  void InsertEnding(const std::string& text, int32_t length, int32_t style);
  void InsertTempoMark(int32_t value, bool dotted, double tempo);
  void InsertNoteEqualsNote(int32_t leftValue, bool leftDotted, int32_t rightValue, bool rightDotted,
                            bool insertTempo);
  // The tempo from the bar's start on; the song's timing follows.
  void SetTempoAtBar(barheadtyp* bar, double tempo);
  // The style indexes held within the song's text styles.
  void ClampTextStyles();
  // staffY: the top of the pressed part staff.
  void StartLineDrag(uint8_t state, int32_t staffY);
  // The pointer moved to p (relative to the current system).
  void MoveLineDrag(TPoint p);
  // The release: the feedback goes and the line goes into the song.
  void FinishLineDrag();
  void InsertDraggedLine();
  void InsertDraggedCurve();
  void InsertDynamicSlur();
  void InsertDraggedHairpin();
  // The line feedback's shape on the surface (0: none).
  int32_t LineFeedbackShape() const { return lineShape_; }

  // ---- Texts typed in place (TextPlacement.cpp) ----
  // The text of the symbol being edited (empty for a new text).
  std::string PreviousText;
  // The font-list entry of a text code: 135 the free-text style, 141 the
  // chord symbols' 5, 249-252 the lyrics' 7, 254 the system-text style.
  int32_t TextFontIndex(int32_t code) const;
  // 'L' system texts, 'C' lyrics and chord symbols, free texts by alignment.
  char TextAlignmentChar() const;
  // Opens the editor at the point (relative to the current system) on the
  // text of the current category found there, or empty.
  void OpenTextEntry(TPoint point);
  // The editor's text into the song; the node inserted, or none.
  TSymbolNode* CommitTextEntry();
  // The text symbol of one of the kinds (bit k for kind k) whose rectangle
  // (widened by extraWidth) holds the point (relative to the current
  // system); the point becomes the text's anchor.
  TSymbolNode* HitTextSymbol(TPoint& point, int32_t extraWidth, uint32_t kinds, barheadtyp*& bar,
                             int32_t& part) const;
  // Detaches the node from its bar, drops its graphics and frees it.
  void RemoveSymbolNode(barheadtyp* bar, int32_t part, TSymbolNode* node);
  // The editor's font: the screen writer's entry for the code.
  void SetTextEntryFont(int32_t code);
  // Whether the current category is typed in place.
  bool TextCategory() const;
  // The song position moved to the bar under the point (relative to the
  // current system), then a press of the symbol tool there.
  void PlaceTextAt(TPoint point);
  // The x (relative to the current system) of the current ruler step.
  int32_t CurrentStepX() const;
  // A text code chosen in the palette: the editor's font and special
  // characters, the lyric line. False when the choice was cancelled.
  bool ChooseTextSymbol(int32_t code);
  // The settings dialog of a text code: 248 free texts, 255 system texts,
  // 253 lyrics; the palette then selects the text item they set up.
  void TextSettingsDialog(int32_t category, int32_t code);
  // Song font n changed: the page's fonts made again and the page laid out.
  void SongFontChanged(int32_t n);
  // The zoom changed: the editor takes the font at the new scale and, when
  // open, moves to its text's place.
  void TextZoomChanged();

  void SelectMouseDown(uint32_t shift, int32_t x, int32_t y);
  void RestSelectMouseDown(uint32_t shift, int32_t x, int32_t y);
  void FinishSelectDrag();
  void FinishRestSelect();

  // ---- Dragging the selection and rests (NotationDrags.cpp) ----
  std::vector<TDragObjectRec> DragObjects;
  bool DragStarted = false;
  TPoint DragPoint;  // the pointer (snapped for notes), page units
  std::unique_ptr<TMarkStruc> DragMarks;  // the marked region of a drag in progress
  uint32_t MarkedKinds = 0;
  int32_t HitRow = 0;
  TMarkedExtent MarkedExtent;
  // A move in drag states 3 and 4: the drag starts after more than one
  // unit, then follows the pointer (and the staff under it).
  void MoveObjectDrag(int32_t x, int32_t y);
  void CollectDragObjects();
  void MarkDragRegion();
  // The y snapped to the current staff's steps of 3 units.
  void SnapDragPoint(int32_t& x, int32_t& y) const;
  // The drag images at the current point (none: removed).
  void DrawDragObjects();
  void EraseDragObjects();
  void ApplyDrag(const TChanDirectArr* redirection, bool copy, TPoint point);
  // The release of drag state 3: with drag objects the drag is applied,
  // moving or (copy) copying.
  void FinishObjectDrag(bool copy);
  void FinishRestDrag();
  // Ends a drag of objects or rests without applying it.
  void CancelObjectDrag();
  int32_t DragShape() const { return dragShape_; }

  // Counts the page's layouts (a drop lays the page out once).
  int64_t PageLayouts = 0;

  // ---- Page handles (PositionHandles.cpp) ----
  TStaffPosList StaffPosList;
  TStaffHandleRec GrabbedHandle;
  TPoint GrabOffset;
  double HandleUnitsPerInch = 96;
  // Fills the handle list for the current system; with a painter (surface
  // pixels) the handles are drawn too.
  void DrawPositionHandles(QPainter* painter);
  // The first handle within 8 units of the point; -1 none.
  int32_t HandleAt(int32_t x, int32_t y) const;
  bool GrabHandle(int32_t x, int32_t y);
  void MoveHandle(int32_t x, int32_t y);
  void ReleaseHandle();
  // 13 for the subtitle ... 12 for the others.
  static uint8_t PageTextHandleKind(uint8_t textKind);

  // ---- Staff connections (StaffConnections.cpp) ----
  TPoint ConnectionStart;
  void InsertStaffConnection(TPoint start, TPoint end);

  // ---- Sound inspection (SoundInspection.cpp) ----
  std::vector<TSoundingTone> Sounding;
  void CollectSoundingNotes(int32_t part, const TBarPos& position, std::vector<TSoundingTone>& list) const;
  void StartSoundInspection(uint32_t shift);
  void MoveSoundInspection();
  // The release, or a press that lost its release: every audition note
  // off, a solo play stopped.
  void EndSoundInspection();

  // Any press in progress lost its release (capture lost, window hidden or
  // deactivated, tool changed): what it sounds stops, its feedback goes.
  void CancelPress();

 private:
  int32_t dragShape_ = 0;
  // The head images of the note drag by head group, and the ring image.
  std::map<int32_t, QImage> headImages_;
  int32_t imageScale_ = 0;
  void ReportDragError(const std::string& text);

  // The band's device rectangle to the surface (empty: none).
  void ShowBand();
  void StartBand(uint32_t shift, int32_t x, int32_t y);
  void PressObject(int32_t x, int32_t y);
  // The selection holds nothing: one entry for the current bar and part.
  void AddEmptySelectionEntry();
  void LoadProperties();
  void SelectNotesInBand(const TRect& band, int32_t mode);
  void SelectRestsInBand(const TRect& band);
  // The x (relative to the system) of the current ruler step.
  int32_t RulerStepX(const TGroupStaff& system) const;
  void ShowNoteFeedback(int32_t x, int32_t y);
  void NoteEntryMouseDown(int32_t x, int32_t y);
  void NoteEntryMouseUp();
  void AuditionOff();

  int32_t feedbackShape_ = 0;
  int32_t lineShape_ = 0;
  void EndingDialog();
  void TempoMarkDialog();
  void NoteEqualsNoteDialog();
  // The line feedback in surface pixels, and the area it is clipped to.
  void DrawLineFeedback(QPainter& painter) const;
  QRect LineFeedbackBounds() const;
  QRect LineClip() const;
  // The common end of the four line insertions.
  void InsertDrag(uint8_t state);
  // The key the current press of note entry holds.
  int32_t pressedPitch_ = -1, pressedPart_ = -1;

  // The open editor holds a text taken out of the song, whose undo step
  // is already pushed.
  bool textUndoPushed_ = false;
  TNotationPrintSurface& surface_;
  TNotationDeskTop& window_;
};

}  // namespace quor
