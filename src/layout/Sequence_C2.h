// The staff formatter: turns the bars, notes and clef changes of one part
// in one system into graphic objects with their page coordinates. Per
// displayed bar each staff of the part gets its clef, key signature and
// meter, then its notes are sorted into voices and chords and set on their
// lines. Main thread, inside the song's display lock.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "layout/NotationGraphics.h"
#include "layout/Sequence_C.h"
#include "layout/Spacing.h"
#include "layout/SuperObject.h"
#include "song/SongQueries.h"

namespace quor {

// One note of a staff in a bar while it is grouped into voices.
struct TSlotNote {
  std::unique_ptr<TGraphNote> Graphic;  // moves into its note unit
  TNoteRec* Note = nullptr;
  int32_t Thread = -1;
};

// The notes starting at one position of the bar, from the top.
struct TTimeSlot {
  int32_t StartNum = 0, Den = 1;
  std::vector<TSlotNote> Notes;
  std::vector<TSlotNote> Graces;  // descending start offset
};

// A chain of notes through the slots.
struct TNoteThread {
  std::vector<std::pair<int32_t, int32_t>> Notes;  // (slot, index in the slot)
  int32_t Voice = 0;
  int32_t FirstSlot = 0;
};

// What the grouping leaves for the later steps of one voice object.
struct TVoiceExtent {
  TSuperObject* Object = nullptr;
  int32_t FirstX = 0, LastX = 0;
  int32_t Voice = 0;  // the notes' voice 1-4, 0 none
  int32_t UnitCount = 0;
  int32_t MaxChord = 0;  // most notes in one unit
  bool TiedIn = false;
};

// Working state of one staff of a part in one displayed bar.
struct TStaffBarWork {
  std::vector<TTimeSlot> Slots;
  std::vector<TNoteThread> Threads;
  std::vector<int32_t> ThreadOrder;  // by the pitch of the last note
  std::vector<TVoiceExtent> Voices;  // in the order made
  std::vector<TVoiceExtent*> ByStart, ByEnd;
  int32_t NoteCount = 0;
  void Clear();
};

// A stem end moved onto the staff grid: an end in a space moves towards
// the notes by 1, ends of short values lengthen through their extra beams,
// and a stem never ends short of the staff centre (centre: its y;
// direction 1 up, -1 down; noteValue 1 whole ... 64).
int32_t StemEndSnap(int32_t y, int32_t centre, int32_t direction, int32_t noteValue);

// The staff formatter's layer over the page model.
class Museq_C2 : public Museq_C {
 public:
  using Museq_C::Museq_C;
  ~Museq_C2() override;

  void FormatStaff(int32_t system, int32_t staff) override;
  // One displayed bar of the current part staff.
  void FormatStaffBar(int32_t part, barheadtyp* bar, int32_t displayIndex, bool multirestEnd);
  // One staff of the part in the bar, all its voices.
  void FormatVoice(barheadtyp* bar, int32_t staff);
  // Where the head of a note of staff staff (1 or 2) of the current part
  // staff goes; tablature notes may get another string.
  TLayoutPoint NoteStaffY(TNoteRec& note, int32_t staff);
  void AddClefChange(int32_t staff, TSymbolNode* symbol, int32_t x, int32_t offset, uint8_t storedCode,
                     bool fromSymbol, bool selected);
  void AddKeySignature(barheadtyp* bar, int32_t displayIndex, int32_t part, int32_t staff);
  void AddMeterGraphic(int32_t staff, int32_t x, int32_t y, barheadtyp* bar);
  // Slots, threads, voice objects, note units and extents of a staff.
  void BuildNoteUnits(int32_t staff);
  // Rhythm notes shown as a plain rhythm: each ends where the next starts.
  void RhythmNotesForDisplay(int32_t staff);
  // The voices' stem directions and numbers.
  void SetVoiceDirections();
  // Drum instruments that go on one line of the part staff's drum map.
  bool DrumNotesShareLine(int32_t pitchA, int32_t pitchB) const;
  // Stems and beams of one staff in the bar, after its note units: stem
  // groups, directions, stem ends, beam lines and ties.
  void BuildStems(int32_t staff);
  // Chord seconds, beams (with the voice's tuplets, gap rests and
  // articulations) and grace groups of a staff that has voice objects.
  void BuildBeamsAndGraces(int32_t staff);
  // The beams and stems of one voice object, in their order.
  void BuildBeams(TSuperObject& voice);
  // Tuplet records of a voice from its notes; merging them and their ends;
  // brackets and numbers of the regions that need one.
  void BuildTupletRecords(TSuperObject& voice);
  void MergeTupletRecords(TSuperObject& voice);
  void BuildTupletBrackets(TSuperObject& voice);
  // The articulation lists of a voice's note units.
  void BuildArticulations(TSuperObject& voice);
  // The accidentals drawn in a staff's bar and its grace-note groups.
  void BuildGraceGroups(int32_t staff);
  // Rests of a staff in a bar where it has no notes: a multi-bar rest, a
  // whole-bar rest or the rests of a pickup bar.
  void BuildRests(barheadtyp* bar, int32_t staff);
  // The rests filling the gaps before, between and after a voice's units
  // (called while its beams are built).
  void BuildGapRests(TSuperObject& voice);
  // The end of a bar's formatting for the part's stored rests: matched
  // ones keep their record, unmatched placement records of the layout go.
  void PurgeStoredRests(barheadtyp* bar, int32_t part);
  // Audio-part staves: each clip's region into its graphic notes.
  void LinkAudioRegions(TSuperObject& voice);

  // ---- Page symbols (LayoutSymbols.cpp) ----
  // Where a spanning symbol meets the system: its two x values, its
  // SpanKind and the displayed bar whose chain holds it.
  struct TSpanEnds {
    int32_t X1 = 0, X2 = 0;
    uint8_t Shape = kSpanInside;
    int32_t DisplayBar = 0;
  };
  TSpanEnds SpanEndpoints(const TBarPos& start, double startBeat, const TBarPos& end) const;
  // Slurs, hairpins, lines and automatic slurs of the part that reach into
  // the system, from reach bars before its first bar (called on the
  // system's first displayed bar).
  void FormatBarAttachedSymbols(int32_t reach);
  // The part symbols of the bar drawn with the staff (texts, basic symbols
  // and similes), and its text-line labels.
  void AddPartSymbolGraphics(barheadtyp* bar, int32_t part);
  void AddGuideLabelGraphics(barheadtyp* bar, int32_t part);
  // The bar's rehearsal mark and bar-level symbols, on the system's first
  // part staff only.
  void AddBarLevelGraphics(barheadtyp* bar);
  void AddTextSymbolGraphic(bool systemLevel, TSymbolNode& symbol);
  void AddBasicSymbolGraphic(bool systemLevel, TSymbolNode& symbol);
  void AddBarLineGraphic(TSymbolNode& symbol);
  void AddEndingGraphic(TSymbolNode& symbol);
  void AddTempoMarkGraphic(TSymbolNode& symbol);
  void AddRehearsalMarkGraphic(barheadtyp* bar);
  // Key and meter of a digit staff at the bar's start; the meter joins the
  // key marker when the bar has one.
  TAsianKeyMeter* AddDigitKeyMarker(barheadtyp* bar, int32_t part, int32_t key);
  void AddDigitMeterMarker(TAsianKeyMeter* keyMarker, int32_t numerator, int32_t denominator);

  // The state of the bar being formatted (for the later voice steps).
  TGroupStaff* FormatSystem = nullptr;
  TPartStaff* FormatPartStaff = nullptr;
  int32_t FormatSystemIndex = 0;
  int32_t FormatDisplayIndex = 0;
  barheadtyp* FormatBar = nullptr;
  bool FormatMultirestEnd = false;  // the last song bar of a multi-bar rest
  TClefChangeLists ClefLists;
  TAccidentalState Accidentals;
  TStaffBarWork Work;

 private:
  struct TPendingClef {
    TClefObject* Graphic;
    TClefChangeRec* Record;
  };
  void ResolveStaffClefs(barheadtyp* bar, int32_t part, int32_t staff, bool firstOfSystem);
  void FinishBarClefs();
  void ResolveChordSeconds();
  std::vector<TPendingClef> pendingClefs_;
  std::vector<std::unique_ptr<TClefChangeRec>> localClefs_;
};

// The symbol of the same part, kind, Y and data value (the int32 at the
// start of its data) nearest to symbol (which lies in bar) after it, or
// before it when forward is clear, in this bar or another bar of the
// system; each bar away counts 1000 beats. On success foundBar,
// foundSymbol and barsMoved (negative backwards) are written.
bool FindSameSymbolInBars(const Museq_A& song, const TGroupStaff& system, const TSymbolNode& symbol, barheadtyp* bar,
                          barheadtyp*& foundBar, TSymbolNode*& foundSymbol, int32_t part, int32_t& barsMoved,
                          bool forward);

}  // namespace quor
