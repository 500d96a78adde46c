// The graphic of one voice of one part on one staff in one displayed bar:
// its chords (note units) grouped by stem or beam, beams, ties, grace
// groups, tuplet brackets and rests. The staff formatter fills these
// structures; TSuperObject::Draw draws them on the five staff kinds.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "layout/MusGraphic.h"
#include "layout/NoAccidental.h"
#include "layout/NotationGraphics.h"

namespace quor {

struct TNoteRec;
struct TRestRec;
struct barheadtyp;
class TPartStaff;
class TSinglePartData;
class TSuperObject;
class TTransposingSlurObject;
struct TGraceStemGroup;

// One drawn note head.
struct TGraphNote {
  int32_t X = 0, Y = 0;  // reference point of the head
  int32_t Accidental = kNoAccidental;
  int32_t AccX = 0, AccY = 0;
  std::unique_ptr<TNoteRec> OwnNote;  // set when Note is a copy owned here
  TNoteRec* Note = nullptr;
  barheadtyp* NoteBar = nullptr;
  int32_t StaffNo = 1;  // the staff of the part the note belongs to
  TGraphNote* Neighbour = nullptr;  // a second away in the same chord (dots)
  // Audio-part staves: the clip's region.
  std::string RegionName;  // empty: the region has none
  int32_t WaveKey = 0;
  int64_t RegionStart = 0, RegionInner = 0, RegionLength = 0;
  int32_t Digit = 0, Octave = 0;  // digit staves
};

// Articulation attachment of a chord: kind 0-13 and where it is drawn.
struct TAttach {
  uint8_t Kind = 0;
  int32_t X = 0, Y = 0;
};
// The symbol of an attachment kind (0 past the table).
uint16_t AttachSymbol(int32_t kind);
// The attachment kind of articulation 1-10 (-1 for others).
int32_t AttachKindOfArticulation(int32_t articulation);

// The notes of one chord, highest first.
struct TNotesUnit {
  TGraphNote* GraphNote(int32_t n) const { return Notes.at(static_cast<size_t>(n)).get(); }
  TGraphNote& First() const { return *Notes.front(); }
  TGraphNote& Last() const { return *Notes.back(); }

  std::vector<std::unique_ptr<TGraphNote>> Notes;
  int32_t Direction = 1;
  int32_t StemX = 0, StemStartY = 0, StemEndY = 0;
  std::vector<TAttach> Attachments;
  TGraceStemGroup* Graces = nullptr;  // the grace group leading into this chord
};

struct TBeamRec {
  TNotesUnit* Unit1 = nullptr;
  TNotesUnit* Unit2 = nullptr;
  int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  int32_t Level = 0;  // 0 the outermost beam
  uint8_t UseUnit1 = 0;
};

struct TTieRec {
  TGraphNote* Note = nullptr;
  int32_t Direction = 1;  // 1 bends upwards
  uint8_t Continues = 1;  // 0: arrives from a previous system
  int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
};

// Chords sharing a stem or joined by beams.
struct TStemGroup {
  TNotesUnit* NotesUnit(int32_t n) const { return Units.at(static_cast<size_t>(n)).get(); }

  std::vector<std::unique_ptr<TNotesUnit>> Units;
  int32_t TopY = 0, BottomY = 0;  // of the group's notes
  uint8_t MaxValue = 0;  // the largest note value: 1 whole ... 64
  // The stem line or beam from (X1, Y1) to (X2, Y2); Slope dy/dx, 0 flat.
  int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  double Slope = 0;
  int8_t Direction = 1;
  std::vector<TBeamRec> Beams;
  std::vector<TTieRec> Ties;
};

struct TGraceStemGroup {
  std::vector<std::unique_ptr<TNotesUnit>> Units;
  int32_t BeamX1 = 0, BeamY1 = 0, BeamX2 = 0, BeamY2 = 0;
  TPartStaff* Staff = nullptr;
  TSinglePartData* Part = nullptr;
  int32_t StaffNo = 1;
  TSuperObject* Voice = nullptr;
  int32_t MainGroup = 0, MainUnit = 0;
};

// P0-P1-P2 the left half (hook end, corner, inner end), P3-P4-P5 the right
// half, P6 where the number goes; above the notes when P1.Y < P0.Y.
struct TTupletBracket {
  // The region: from Start on a grid of Grid units per bar until the next
  // record's start (the last to the bar's end).
  int32_t Start = 0, Grid = 0, End = 0;
  uint8_t Level = 0;
  int32_t GridFactor = 1;
  uint8_t FromRests = 0;  // made for a gap of rests
  uint8_t ForceEnd = 0;
  int32_t FirstGroup = 0, LastGroup = 0;
  uint8_t Keep = 0;
  uint8_t ShowBracket = 0;
  std::array<TLayoutPoint, 7> P{};
  int32_t Number = 0;
};

// The bits of a rest's flags (those of TRestGraphic and of the stored rest).
inline constexpr uint8_t kRestDotted = 0x01;
inline constexpr uint8_t kRestStaffBits = 0x0E;
inline constexpr uint8_t kRestSelected = 0x10;
inline constexpr uint8_t kRestLayoutPlaced = 0x20;
inline constexpr uint8_t kRestExplicitKinds = 0xC0;
inline constexpr uint8_t kRestHidden = 0x80;

// One drawn rest; the first fields are those of the rest it shows: start
// and length on a grid of Den units per bar, the value (1 whole ... 64), the
// vertical position in line distances from the staff centre (negative
// upwards), an x offset and a second vertical offset.
struct TRestGraphic {
  uint8_t StartNum = 0, LenNum = 0, Den = 0;
  uint8_t Value = 4;
  int8_t OrigY = 0;
  int8_t OffsetX = 0;
  int8_t OrigY2 = 0;
  // Bit 0 dotted, bits 1-3 staff, bit 4 selected, bit 5 placed by the
  // layout, bits 6-7 the kind of a stored explicit rest (bit 7 hidden).
  uint8_t RestFlags = 0;
  std::array<uint8_t, 5> Scratch{};  // those of the stored rest
  TRestGraphic* Next = nullptr;
  TRestRec* Rest = nullptr;  // the stored rest, or none
  barheadtyp* Bar = nullptr;
  uint16_t Symbol = 0;
  int32_t X = 0, Y = 0, DotX = 0, DotY = 0;
  uint8_t InBeam = 0;
  TNotesUnit* Before = nullptr;
  TNotesUnit* After = nullptr;
  TRestGraphic* Left = nullptr;
  TRestGraphic* Right = nullptr;
};

class TSuperObject : public TMusGraphic {
 public:
  TSuperObject(barheadtyp* bar, int32_t displayBar, uint32_t beatsPerBar, int32_t staffNo, TPartStaff* staff)
      : Bar(bar), DisplayBar(displayBar), BeatsPerBar(beatsPerBar), StaffNo(staffNo), Staff(staff) {}
  ~TSuperObject() override;

  // Adds a rest graphic to the rest chain (owned) in start order, after
  // those with the same start.
  void AddRest(std::unique_ptr<TRestGraphic> rest);
  TStemGroup* StemGroup(int32_t n) const { return StemGroups.at(static_cast<size_t>(n)).get(); }
  TGraceStemGroup* GraceGroup(int32_t n) const { return GraceGroups.at(static_cast<size_t>(n)).get(); }
  // A voice of cue notes: its first stem group's first note is one.
  bool IsCueSize() const;
  void Draw() override;
  // Symbol, place and dot of every rest graphic (also for a single one).
  void PlaceRests();
  void PlaceRest(TRestGraphic& rest);
  // Drops the tuplet records that got neither bracket nor number.
  void PruneTuplets();
  // Where each tie record's arc runs, once the stems are made.
  void PlaceTies();
  // A voice of cue notes: heads closer to their stems, stems and beams at
  // three quarters.
  void ShrinkCueNotes();
  // Numbered notation: the digits, their underlines, grace digits, rests
  // and the underlines through rests inside a beamed beat.
  void LayoutDigitStaff();

  barheadtyp* Bar = nullptr;
  int32_t DisplayBar = 0;
  uint32_t BeatsPerBar = 0;
  int32_t StaffNo = 1;
  uint32_t Voice = 0;
  int8_t Direction = 1;  // of its stems: 1 up, -1 down
  int32_t BaseY = 0;  // lowest y of the voice's graphics (digit staves: the line under the digits)
  TPartStaff* Staff = nullptr;
  std::vector<std::unique_ptr<TStemGroup>> StemGroups;
  std::vector<std::unique_ptr<TGraceStemGroup>> GraceGroups;
  std::vector<std::unique_ptr<TTupletBracket>> Tuplets;
  TRestGraphic* Rests = nullptr;  // chain, owned
  std::vector<TTransposingSlurObject*> Slurs;  // not owned
};

// Adds a tuplet record to the voice's chain, kept in order of start
// (start / grid); among equal starts after those already there.
TTupletBracket& AddTupletRecord(TSuperObject& voice, int32_t start, int32_t grid, int32_t firstGroup,
                                int32_t lastGroup, bool fromRests, bool forceEnd);

// The y at x of a line through (x0, y0) of the given slope, rounded, and
// unrounded.
int32_t LinearAt(int32_t x0, int32_t y0, int32_t x, double slope);
double LinearAtExact(double x0, double y0, double x, double slope);

// ---- Drawing pieces of a voice (current page writer) ----

// The head of a note-head group for a value (0 double whole, 1 whole, 2
// half, 4 and shorter filled).
void DrawNoteHeadGlyph(int32_t headGroup, int32_t value, int32_t x, int32_t y);
// Ledger lines of a chord from its top (x1, yTop) to its bottom (x2,
// yBottom) against a staff centre; w 0 grace, 1 normal, 2 wide heads.
void DrawLedgerLines(int32_t centre, int32_t x1, int32_t yTop, int32_t x2, int32_t yBottom, int32_t w);
void DrawLedgerLinesAt(int32_t centre, int32_t topX, int32_t topY, int32_t bottomX, int32_t bottomY, int32_t w);
// A scale degree of numbered notation with its octave dots.
void DrawDigit(int32_t x, int32_t y, int32_t h, int32_t digit, int32_t extra, int32_t octave, int32_t spacing,
               bool small);
void DrawTieArc(int32_t x1, int32_t y, int32_t x2, int32_t direction);
// The rectangle of an audio clip starting with the unit's first note.
TLayoutRect AudioClipRect(const TSuperObject& voice, const TNotesUnit& unit);

}  // namespace quor
