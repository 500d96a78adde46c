// The graphic of one voice of one part on one staff in one displayed bar:
// its chords (note units) grouped by stem or beam, and its rests. These are
// the structures the page lookups walk; the staff formatter fills them and
// the voice drawing reads them.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "layout/MusGraphic.h"

namespace quor {

struct TNoteRec;
struct TRestRec;
struct barheadtyp;
class TPartStaff;

constexpr int32_t kNoAccidental = 1406;

// One drawn note head.
struct TGraphNote {
  int32_t X = 0, Y = 0;  // reference point of the head
  int32_t Accidental = kNoAccidental;
  int32_t AccX = 0, AccY = 0;
  std::unique_ptr<TNoteRec> OwnNote;  // set when Note is a copy owned here
  TNoteRec* Note = nullptr;
  barheadtyp* NoteBar = nullptr;
  TGraphNote* Neighbour = nullptr;
  const std::string* RegionName = nullptr;
  int32_t Digit = 0, Octave = 0;
};

// The notes of one chord, highest first.
struct TNotesUnit {
  std::vector<std::unique_ptr<TGraphNote>> Notes;
  int32_t Direction = 1;
  int32_t StemX = 0, StemStartY = 0, StemEndY = 0;
};

// Chords sharing a stem or joined by beams.
struct TStemGroup {
  std::vector<std::unique_ptr<TNotesUnit>> Units;
  int8_t Direction = 1;
};

// One drawn rest.
struct TRestGraphic {
  TRestGraphic* Next = nullptr;
  TRestRec* Rest = nullptr;  // the stored rest, or none
  barheadtyp* Bar = nullptr;
  uint16_t Symbol = 0;
  int32_t X = 0, Y = 0, DotX = 0, DotY = 0;
};

class TSuperObject : public TMusGraphic {
 public:
  TSuperObject(barheadtyp* bar, int32_t displayBar, uint32_t beatsPerBar, int32_t staffNo, TPartStaff* staff)
      : Bar(bar), DisplayBar(displayBar), BeatsPerBar(beatsPerBar), StaffNo(staffNo), Staff(staff) {}
  ~TSuperObject() override;

  // Appends a rest graphic to the rest chain (owned).
  void AddRest(std::unique_ptr<TRestGraphic> rest);

  barheadtyp* Bar = nullptr;
  int32_t DisplayBar = 0;
  uint32_t BeatsPerBar = 0;
  int32_t StaffNo = 1;
  uint32_t Voice = 0;
  int32_t BaseY = 0;  // lowest y of the voice's graphics (digit staves: the line under the digits)
  TPartStaff* Staff = nullptr;
  std::vector<std::unique_ptr<TStemGroup>> StemGroups;
  TRestGraphic* Rests = nullptr;  // chain, owned
};

}  // namespace quor
