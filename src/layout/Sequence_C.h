// The page model: the result of laying out one page of the score. The page
// description holds the page's systems (each with its part staffs, per-bar
// formats and system-level graphics), the page texts, and the bar map that
// records for the whole song which song bars form which system on which
// page. Museq_C is the song layer that owns it and switches between score
// view and single-part view. Main thread, inside the song's display lock.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "layout/MusGraphic.h"
#include "layout/NotationGraphics.h"
#include "song/Sequence_B.h"
#include "song/SongFonts.h"

namespace quor {

class TSinglePartData;
class TScoreStaffSysMap;
class TBarNumStaffbreaks;
struct TPageFormatRec;
class TSuperObject;
class TGroupStaff;
struct TGraphNote;
struct TRestGraphic;

// ---- Bar map ----

struct TBarmapItem {
  int32_t FirstBar = 0;         // the system's first song bar
  int32_t FirstDisplayBar = 0;  // displayed bars before this system
  int32_t PageNumber = 0;
  int32_t Height = 0;
  // Per displayed bar the song bars it shows (n for a multi-bar rest).
  std::vector<int32_t> Overlay;
};

// The systems of the whole song; never empty. The last item has an empty
// overlay: the first system after the last one built.
class TBarmapStruct {
 public:
  TBarmapStruct();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Appends empty items until item n exists.
  TBarmapItem& Item(int32_t n);
  const TBarmapItem& At(int32_t n) const { return items_.at(static_cast<size_t>(n)); }
  // Cuts the map back to n items (at least one), the last one's overlay
  // emptied; n at or beyond the count changes nothing.
  void Truncate(int32_t n);
  int32_t LastBarOfItem(int32_t n) const;
  int32_t ItemOfBar(int32_t bar) const;
  int32_t PageStart(int32_t n) const;
  int32_t PageStartOfBar(int32_t bar) const { return PageStart(ItemOfBar(bar)); }

 private:
  std::vector<TBarmapItem> items_;
};

// ---- Bar formats ----

constexpr int32_t kBarFormatBeats = 21;

struct TBeatSpan {
  int32_t X0 = 0, W0 = 0;  // first half of the beat
  int32_t X1 = 0, W1 = 0;  // second half
};

// One displayed bar of a system; x relative to the system's left edge.
struct TBarFormatRec {
  int32_t XStart = 0;
  int32_t NotesX = 0;
  int32_t NotesWidth = 0;
  int32_t XEnd = 0;
  int32_t SongBarCount = 0;
  int32_t FixedWidth = 0;
  int32_t ClefWidth = 0;
  int32_t KeyWidth = 0;
  int32_t MeterWidth = 0;
  int32_t StartRepeatWidth = 0;
  int32_t BarlineWidth = 0;
  std::array<TBeatSpan, kBarFormatBeats> Beats{};
};

class TBarFormatArr {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TBarFormatRec& BarFormat(int32_t n) { return items_.at(static_cast<size_t>(n)); }
  const TBarFormatRec& BarFormat(int32_t n) const { return items_.at(static_cast<size_t>(n)); }
  // One zeroed record per entry, with its song-bar count.
  void SetBarCounts(std::span<const int32_t> counts);

 private:
  std::vector<TBarFormatRec> items_;
};

// The x of a position num/den of a bar of beatsPerBar beats. Positions at
// or beyond the last beat slot answer the end of that slot.
int32_t BarTimeToX(const TBarFormatRec& rec, uint32_t beatsPerBar, int32_t num, int32_t den);

// The displayed bars of one system from bar: at most count of them (count
// is cut when the song ends or a bar ends the movement), each with the
// song bars it shows (in part view runs of empty bars of part merge into
// one multi-bar rest unless mergeOff; a run reaching the song's end is
// undone and sets mergeOff). last: the system's last song bar.
void CollectSystemBars(const Museq_A& song, barheadtyp* bar, int32_t& count, uint8_t viewMode, int32_t part,
                       barheadtyp*& last, bool& mergeOff, std::vector<int32_t>& overlay);

// Conversions between 1-based beat positions in a bar and x relative to
// the system, over the bar's half-beat anchors. A beat at or below 0 lies
// left of the first anchor. At most the 21 beats the format holds are read.
double BarBeatToX(const TBarFormatRec& format, const barheadtyp* bar, double beat);
int32_t BarBeatToXRounded(const TBarFormatRec& format, const barheadtyp* bar, double beat);
double BarXToBeat(const TBarFormatRec& format, const barheadtyp* bar, double x);

// The pitch moved to the nearest one spelled on step (taken modulo 7) with
// the alteration the part's key in bar gives that step.
void SnapPitchToKey(const barheadtyp* bar, int32_t part, int32_t step, int32_t& pitch);
// The step (modulo 7) when the pitch lies within a double sharp or double
// flat of it, else 255 (to be respelled).
uint8_t SpellingIfInRange(int32_t step, int32_t pitch);

// Whether staff staff (1 or 2) lacks a clef at the bar's start: no clef
// record, an octave change first, or the first one at or after the first beat.
bool NeedsStartClef(const TClefChangeLists& lists, int32_t staff, const TBarFormatRec& format);

// ---- Page texts and chord lists ----

// A text of the laid-out page (title, page number, ...); Kind 0-7.
class TPageText : public TMusGraphic {
 public:
  // In the alignment and font of its kind.
  void Draw() override;
  int32_t X = 0, Y = 0;
  std::string Text;
  uint8_t Kind = 0;
};

// The chord symbols of one part staff while they are painted, in ascending
// order of their anchor x.
class TChordList {
 public:
  struct TEntry {
    int32_t Bar = 0;
    TTextObject* Text = nullptr;
  };
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const TEntry& Item(int32_t n) const { return items_.at(static_cast<size_t>(n)); }
  // Inserts after the entries whose x is not greater.
  void Add(int32_t bar, TTextObject* text);
  void Clear() { items_.clear(); }

 private:
  std::vector<TEntry> items_;
};

// ---- Part staff ----

enum : uint8_t { kStaffNormal = 0, kStaffTab = 1, kStaffDigit = 2, kStaffDrum = 3, kStaffAudio = 4 };

// One part in one system; y relative to the system's top.
class TPartStaff {
 public:
  TPartStaff() = default;
  ~TPartStaff() { Clear(); }
  TPartStaff(const TPartStaff&) = delete;
  TPartStaff& operator=(const TPartStaff&) = delete;

  int32_t Width() const { return Rect.Right - Rect.Left; }
  // Top and bottom line of staff n (1 or 2).
  int32_t StaffTopY(int32_t n) const;
  int32_t StaffBottomY(int32_t n) const;
  int32_t StaffCount() const;
  // Sizes the per-bar arrays for the system's displayed bars (empty chains).
  void SetBarCount(int32_t bars);
  // Pushes onto chain 1 or 2 of displayed bar bar.
  void AddGraphic(std::unique_ptr<TMusGraphic> graphic, int32_t chain, int32_t bar);
  void Clear();
  // Top and bottom of a bar line through this part from connection byte
  // Connections[index]; false for a byte that gives no line.
  bool BarLineSpan(int32_t index, int32_t& top, int32_t& bottom) const;
  // Top and bottom line of the staff a note is drawn on.
  void StaffRangeOfNote(const TGraphNote& note, int32_t staff, int32_t& top, int32_t& bottom) const;
  int32_t LowestVoiceY(int32_t bar) const;

  TGroupStaff* System = nullptr;
  TSinglePartData* Part = nullptr;
  TLayoutRect Rect;
  int32_t PartNumber = 0;
  uint8_t Kind = kStaffNormal;
  const TDrumInformation::TBlock* DrumMap = nullptr;
  int32_t FretTextHeight = 0;
  std::array<int32_t, 3> HeadOffset{-3, 0, 3};
  int32_t LineDistance = 6;
  std::array<uint8_t, 5> Connections{};
  uint8_t DigitMode = 0;
  int32_t DigitHeight = 0;
  int32_t TopY = 0;
  int32_t BottomY = 0;
  std::array<int32_t, 2> StaffCentre{};
  std::vector<std::array<TGraphicChain, 2>> BarGraphics;
  std::vector<std::array<int32_t, 2>> VoiceCount;
};

// A page value (inches times units, from the song file) in layout units:
// rounded, held to +-1e6 (NaN counts as 0).
int32_t RoundPageValue(double v);

// The height a part takes on the page: its stored height, held to 0 ..
// kMaxLaidOutPartHeight (song files may hold any value).
inline constexpr int32_t kMaxLaidOutPartHeight = 100000;
int32_t LaidOutPartHeight(const TSinglePartData& part);

// The part whose key a staff reads: keys are kept per part key; the staff
// of a part without its record uses its number.
int32_t KeyPartOf(const TPartStaff& staff);

// ---- System ----

class TGroupStaff {
 public:
  TGroupStaff();
  ~TGroupStaff();
  TGroupStaff(const TGroupStaff&) = delete;
  TGroupStaff& operator=(const TGroupStaff&) = delete;

  int32_t Count() const { return static_cast<int32_t>(staffs_.size()); }
  TPartStaff* PartStaff(int32_t n) const { return staffs_.at(static_cast<size_t>(n)).get(); }
  // Appends a part staff (its System set).
  TPartStaff* AddPartStaff(std::unique_ptr<TPartStaff> staff);
  int32_t Width() const { return Rect.Right - Rect.Left; }
  int32_t SongBarCount() const;
  // First and last song bar of displayed bar n.
  void BarRange(int32_t n, int32_t& first, int32_t& last) const;
  // The displayed bar showing song bar bar (clamped to the system).
  int32_t DisplayIndexOfBar(int32_t bar) const;
  TBarFormatRec& BarFormatOfBar(int32_t bar) { return BarFormats->BarFormat(DisplayIndexOfBar(bar)); }
  int32_t BarAtX(int32_t x) const;
  int32_t TimeToX(int32_t bar, uint32_t beatsPerBar, int32_t num, int32_t den) const;
  // Sizes the system-level chains for the displayed bars.
  void SetBarCount(int32_t bars);
  void AddGraphic(std::unique_ptr<TMusGraphic> graphic, int32_t bar);
  void FreeGraphics();
  void Clear();

  TLayoutRect Rect;
  int32_t FirstBar = 0;
  int32_t FirstDisplayBar = 0;
  std::unique_ptr<TBarFormatArr> BarFormats;
  std::vector<TGraphicChain> SystemGraphics;
  std::unique_ptr<TScoreStaffSysMap> StaffMap;

 private:
  std::vector<std::unique_ptr<TPartStaff>> staffs_;
};

// ---- Page description ----

class TNotationPageDescr {
 public:
  TNotationPageDescr();
  ~TNotationPageDescr();
  TNotationPageDescr(const TNotationPageDescr&) = delete;
  TNotationPageDescr& operator=(const TNotationPageDescr&) = delete;

  int32_t Count() const { return static_cast<int32_t>(systems_.size()); }
  TGroupStaff* System(int32_t n) const { return systems_.at(static_cast<size_t>(n)).get(); }
  TGroupStaff* AddSystem(std::unique_ptr<TGroupStaff> system);
  void AddPageText(std::unique_ptr<TPageText> text) { PageTexts.Push(std::move(text)); }
  void FreePageTexts() { PageTexts.Free(); }
  // Page texts, then the systems.
  void Clear();
  int32_t FirstBar() const;
  int32_t LastBar() const;

  // The first graphic note of the song note (systems, part staffs, bars,
  // chain 1 then 2, voices, stem groups, units, notes in order).
  bool FindNoteGraphic(const TNoteRec* note, TGroupStaff*& system, TPartStaff*& staff, TGraphNote*& graphic) const;
  // The voice whose rest chain holds the rest graphic.
  bool FindVoiceGraphic(const TRestGraphic* rest, TGroupStaff*& system, TSuperObject*& voice,
                        TPartStaff*& staff) const;
  // The graphic bound to a symbol: bar-level kinds in the system chains
  // (with the system's first part staff), others in the part staffs' chains.
  bool FindSymbolGraphic(const TSymbolNode* symbol, TGroupStaff*& system, TSymbolGraphic*& graphic,
                         TPartStaff*& staff) const;
  // Frees every graphic bound to the symbol, from the system chains when
  // barLevel is set, else from the part staffs' chains.
  void RemoveSymbolGraphics(const TSymbolNode* symbol, bool barLevel);
  // Calls f for every voice graphic of the page, in search order.
  void ForEachVoiceObject(const std::function<void(TSuperObject&)>& f) const;

  uint8_t ViewMode = 0;  // 0 score view, 2 single-part view
  int32_t ShownPart = 0;
  TPageFormatRec* PageFormat = nullptr;
  TBarNumStaffbreaks* StaffBreaks = nullptr;
  std::unique_ptr<TBarmapStruct> BarMap;
  TGraphicChain PageTexts;

 private:
  std::vector<std::unique_ptr<TGroupStaff>> systems_;
};

// ---- The song layer of the laid-out page ----

enum : uint8_t { kScoreView = 0, kPartView = 2 };

class Museq_C : public Museq_B {
 public:
  using Museq_B::Museq_B;

  // Score view (n: the systems definition) or single-part view of part n;
  // the bar map is cut back and the page laid out again now or later.
  void SetViewMode(bool scoreView, int32_t n, bool layoutNow);
  // After an undo: the page format and staff breaks of the view again.
  void UpdateViewPageFormat();
  // Lays out the page that holds song bar bar (0-based), inside the
  // display lock; page numbers are shown plus pageNumberOffset.
  virtual void LayoutPage(int32_t bar, int32_t ignored, int32_t pageNumberOffset);
  // Makes the graphics of part staff staff of system system of the page.
  virtual void FormatStaff(int32_t system, int32_t staff) = 0;

  void InvalidateLayout(int32_t bar) override;
  // The first bar-map item of the page holding bar, the map extended or
  // repaired as far as needed.
  int32_t FindPageStart(int32_t bar);
  // Rebuilds the bar map from item start (the first of a page) until the
  // page holding bar target is complete or the song ends.
  void ExtendBarMap(int32_t start, int32_t target);
  // The height of a system of song bars first..last in the current view.
  int32_t SystemHeight(int32_t first, int32_t last) const;
  int32_t FirstSystemTop(bool firstPage, double unitsPerInch) const;
  // Part staffs, spacing and the staff formatter for system n of the page.
  void LayoutSystem(int32_t n);
  // Appends the part's staff to the system at y, which moves past it.
  void AddPartStaff(TGroupStaff& system, TSinglePartData& part, int32_t& y);
  void BuildPageTexts(int64_t pageNumber, bool firstPage, double unitsPerInch);
  void AddPageText(int32_t x, int32_t y, const std::string& text, uint8_t kind);

  // Paints the laid-out page on the current page writer (display lock held
  // by the caller): page texts, then each system in its own coordinates.
  void PaintPage(int32_t barNumberOffset);
  void PaintSystem(TGroupStaff& system, int32_t barNumberOffset, bool drawNames);
  // Staff lines, bar lines, the system's left line and the part's brackets.
  void DrawStaffBraces(TGroupStaff& system, TPartStaff& staff);

  // Fixes every x of system n of the page: the fixed widths of each
  // displayed bar (clef, key, meter, repeat bar lines) and the half beats.
  void SpaceSystem(int32_t n);
  // Shares width among the half beats of the system's displayed bars and
  // writes the bars' x values.
  void SpaceNotes(TGroupStaff& system, int32_t width);

  // The system of the laid-out page showing song bar bar: its index (-1:
  // not on the page), the system itself, with the bar's format record, and
  // its first song bar (-1: not on the page).
  int32_t SystemIndexOfBar(int32_t bar) const;
  TGroupStaff* SystemOfBar(int32_t bar) const;
  bool FindBarFormat(int32_t bar, TGroupStaff*& system, TBarFormatRec*& format) const;
  int32_t FirstBarOfSystem(int32_t bar) const;

  // Clef references, pitches under a y and text symbols (StaffPitch.cpp).
  // The references of one staff's clef records in a bar (relative to the
  // part's top); on a system's first displayed bar the clefs before the
  // first beat move to the bar's start and become the bar's stored clef.
  void ResolveClefOffsets(barheadtyp* bar, const TBarFormatRec& format, int32_t part, int32_t staff,
                          TClefChangeLists& lists, bool firstOfSystem);
  // Step (0 = C .. 6 = B) and pitch on staff staff of the part at (x, y) of
  // song bar bar (y relative to the part's top in its system); mode 1-5
  // alters by -2..+2, others by the part's key in the first bar. False,
  // nothing written, when the bar is not on the laid-out page.
  bool PitchAtY(int32_t& step, int32_t& pitch, int32_t bar, int32_t part, int32_t x, int32_t y, int32_t staff,
                int32_t mode);
  // Alignment (1 centred, 3 right, else left), song font and text of a text
  // symbol, and its rectangle on a staff at staffY.
  void TextSymbolInfo(const TSymbolNode& symbol, int32_t& alignment, int32_t& font, std::string& text) const;
  void TextSymbolRect(TLayoutRect& rect, int32_t staffY, const TBarFormatRec& format, const barheadtyp* bar,
                      const TSymbolNode& symbol) const;

  // ---- Edits that depend on the layout (LayoutEdits.cpp) ----
  // The song's flags, then those of the rests and display notes the layout
  // made on the page.
  void ClearSelectedFlags() override;
  // In single-part view an insertion or deletion may change which bars
  // merge into multi-bar rests: the bar map is dropped.
  void InsertSymbolNode(barheadtyp* bar, int32_t part, std::unique_ptr<TSymbolNode> node) override;
  bool DeleteMarkedInRect(const TMarkRect& Rect, uint32_t& KindsPresent, const TPartToRowFn& PartToRow,
                          const TRowToPartFn& RowToPart) override;
  // Symbols move to where they are dropped on the page when the region
  // lies in one system, else by ticks.
  void MovePartSymbols(bool VerticalFlag, int32_t StaffValue, TPoint ReferencePoint, int32_t SourcePartForY,
                       bool ForceTicks, int32_t FirstBarIndex, int32_t LastBarIndex, barheadtyp* FirstBar,
                       int32_t ReferenceBar, TPoint MousePoint, int32_t TickShift, int32_t SourcePart,
                       int32_t TargetPart, uint8_t& ClefMoved) override;
  void MoveBarSymbols(bool VerticalFlag, TPoint ReferencePoint, int32_t FirstBarIndex, int32_t LastBarIndex,
                      barheadtyp* FirstBar, int32_t ReferenceBar, TPoint MousePoint, int32_t TickShift) override;
  // Notes take the pitch under the mouse (corrected by whole steps until
  // every one fits the MIDI range) and move by the tick shift.
  bool MovePartNotes(int32_t StaffValue, const TDragLayoutRecord& LayoutRecord, int32_t WindowPart,
                     TGridPosition OriginGrid, TGridPosition TargetGrid, int32_t FirstBarIndex, int32_t LastBarIndex,
                     barheadtyp* FirstBar, int32_t ReferenceBar, TPoint MousePoint, int32_t TickShift,
                     int32_t SourcePart, int32_t TargetPart, int32_t AlterationMode, bool SnapToKey,
                     bool KeepPitch) override;
  // The marked symbols of the region (bar-level ones with BarLevel) moved,
  // unmarked and selected. Throws text 233, before anything moves, when a
  // layout-driven move finds a bar in no system of the page.
  void MoveSymbols(bool VerticalFlag, int32_t StaffValue, TPoint ReferencePoint, int32_t SourcePartForY,
                   bool ForceTicks, int32_t FirstBarIndex, int32_t LastBarIndex, barheadtyp* FirstBar,
                   int32_t ReferenceBar, TPoint MousePoint, int32_t TickShift, int32_t SourcePart, int32_t TargetPart,
                   bool BarLevel, uint8_t& ClefMoved);

  TNotationPageDescr PageDescr;
  uint8_t Printing = 0;

 private:
  void SelectPartView(int32_t part);
  void SelectScoreView();
};

}  // namespace quor
