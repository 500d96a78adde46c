/*
 * Keeps a song's parts with their staff geometry, and the data that belongs to lines: starting
 * instruments, initial controller values and modes. Parts name their line by number and several
 * may share one, so AddPart and SetPartLine change part and line data together; changing a part's
 * Line directly can leave a line without an instrument. The pitch-bend conversions go from part
 * number to line to that line's BendRange. Lookups of kind, staff kind and bend range give a
 * default for an unknown part number.
 */
#include "song/PartDataUnit.h"

#include <algorithm>

#include "platform/Rounding.h"
#include "base/Utilities.h"

namespace quor {

// ---- TSinglePartData ------------------------------------------------------------

TSinglePartData::TSinglePartData(int32_t PartNumber) : TLongintkeyClassItem(PartNumber) {
  PageFormat = {DoubleToReal48(1.0), DoubleToReal48(0.2), DoubleToReal48(1.0), DoubleToReal48(0.2)};
}

int32_t TSinglePartData::StaffY(int32_t Staff) const {
  // Stored offsets may hold any value: the staff stays within reach of a
  // page (a million units either way).
  int64_t y = int64_t{TopMargin} + StaffOffset;
  // With the grand staff defaults of 36 and 21 and a top margin of 0, the second staff lies at 36
  // + 21 + 36 = 93.
  if (Staff == 2) y += int64_t{StaffGap} + 36;
  return static_cast<int32_t>(std::clamp<int64_t>(y, -1000000, 1000000));
}

namespace {
// Half the height of a tablature staff: (strings - 1) / 2 line gaps of 8.
int32_t TabHalfHeight(int32_t Strings) { return RoundEven32((Strings - 1) / 2.0 * 8); }
}  // namespace

int32_t TSinglePartData::StaffTopLine(int32_t Staff) const {
  // StaffY is the middle of the staff: a six-string tablature reaches (6 - 1) / 2 * 8 = 20 units
  // each way, other staves 12.
  return StaffKind == kStaffTablature ? StaffY(Staff) - TabHalfHeight(StringCount) : StaffY(Staff) - 12;
}

int32_t TSinglePartData::StaffBottomLine(int32_t Staff) const {
  return StaffKind == kStaffTablature ? StaffY(Staff) + TabHalfHeight(StringCount) : StaffY(Staff) + 12;
}

// Takes the first string whose open pitch is not above Pitch, so Tuning has to run from high to
// low for this to be the nearest one: with 64, 59, 55, pitch 60 gives string 1. When no string
// fits, the result is StringCount, one past the last string.
int32_t TSinglePartData::TabStringForPitch(int32_t Pitch) const {
  int32_t strings = std::clamp(StringCount, 0, kMaxTabStrings);
  for (int32_t i = 0; i < strings; ++i)
    if (Tuning[static_cast<size_t>(i)] <= Pitch) return i;
  return StringCount;
}

// StaffKind must be set before the call, as Height and StaffOffset depend on it. A tablature staff
// matches neither offset test and keeps the StaffOffset it had.
void TSinglePartData::SetDefaultMetrics(int32_t TopMarginValue) {
  TopMargin = TopMarginValue;
  Height = StaffKind == kStaffGrand ? 120 : 69;
  if (StaffKind == kStaffBass || StaffKind == kStaffTreble || StaffKind == kStaffGrand) StaffOffset = 36;
  if (StaffKind == kStaffAlto || StaffKind == kStaffTenor) StaffOffset = 39;
  StaffGap = 21;
}

void TSinglePartData::ClampStoredValues() {
  StringCount = std::clamp(StringCount, 1, kMaxTabStrings);
  DrumSet = std::clamp(DrumSet, 0, 1);
}

// ---- TPartData ------------------------------------------------------------------

uint8_t TPartData::PartKindOf(int32_t PartNumber) const {
  const TSinglePartData* p = FindPart(PartNumber);
  return p ? p->Kind : uint8_t{kPartMidi};
}

int32_t TPartData::StaffKindOf(int32_t PartNumber) const {
  const TSinglePartData* p = FindPart(PartNumber);
  return p ? p->StaffKind : kStaffTreble;
}

bool TPartData::NextPart(int32_t& Index, TSinglePartData*& Part) const {
  // Counts up before reading, so a walk starts with Index at -1. At the end Part keeps its old
  // value although Index has moved on.
  ++Index;
  if (Index < 0 || Index >= Count()) return false;
  Part = Items(Index);
  return true;
}

bool TPartData::NextKey(int32_t& Index, int32_t& PartNumber) const {
  TSinglePartData* p;
  if (!NextPart(Index, p)) return false;
  PartNumber = p->Key;
  return true;
}

TSinglePartData* TPartData::FindPartOnLine(int32_t Line, int32_t N) const {
  for (int i = 0; i < Count(); ++i) {
    TSinglePartData* p = Items(i);
    // N-- runs only for parts that passed the two tests before it, so N counts matching parts from
    // 0; reordering the tests would count the wrong ones.
    if (p->Line == Line && p->Kind <= kPartPlugIn && N-- == 0) return p;
  }
  return nullptr;
}

void TPartData::CountPartKinds(int32_t& Audio, int32_t& Midi) const {
  Audio = Midi = 0;
  ForEach([&](const TSinglePartData& p) {
    if (p.Kind == kPartAudio) ++Audio;
    if (p.Kind == kPartMidi) ++Midi;
  });
}

// A MIDI part wins even over an earlier audio part, so the audio index is returned only after the
// whole list is searched. With neither kind the result is -1.
int32_t TPartData::FirstMidiPartIndex() const {
  int32_t firstAudio = -1;
  for (int i = 0; i < Count(); ++i) {
    if (Items(i)->Kind == kPartMidi) return i;
    if (Items(i)->Kind == kPartAudio && firstAudio < 0) firstAudio = i;
  }
  return firstAudio;
}

std::unique_ptr<TBigSet> TPartData::MidiLines() const {
  auto set = std::make_unique<TBigSet>();
  ForEach([&](const TSinglePartData& p) {
    if (p.Kind == kPartMidi) set->Include(p.Line);
  });
  return set;
}

std::unique_ptr<TBigSet> TPartData::MidiPartNumbers(bool IncludeDrumParts) const {
  auto set = std::make_unique<TBigSet>();
  ForEach([&](const TSinglePartData& p) {
    if (p.Kind == kPartMidi && (IncludeDrumParts || p.DrumDisplay == 0)) set->Include(p.Key);
  });
  return set;
}

TSinglePartData* TPartData::AddNewPart(uint8_t Kind, int32_t Line, const std::string& Name) {
  auto part = std::make_unique<TSinglePartData>(FirstFreeKey(0));
  part->Kind = Kind;
  part->Line = Line;
  part->ReservedB = Kind == kPartMidi ? -1 : 0;
  part->Name = Name;
  part->ShortName = Name;
  // Taken before Add, which may move the object out of part.
  TSinglePartData* p = part.get();
  Add(part);
  return p;
}

TSinglePartData* TPartData::AddOldPart(int32_t PartNumber, int32_t Line, const std::string& Name,
                                       const std::string& ShortName, int32_t TopMargin, int32_t BottomY,
                                       int32_t StaffY, int32_t StaffGap, int32_t StaffKind, int32_t StringCount,
                                       const std::array<uint8_t, kMaxTabStrings>& Tuning) {
  auto part = std::make_unique<TSinglePartData>(PartNumber);
  part->Line = Line;
  part->Name = Name;
  part->ShortName = ShortName;
  part->TopMargin = TopMargin;
  // Positions arrive as page coordinates and are stored relative to the top: 10, 79 and 46 for
  // top, bottom and staff give Height 69 and StaffOffset 36, and StaffY(1) adds up to 46 again.
  part->Height = BottomY - TopMargin;
  part->StaffOffset = StaffY - TopMargin;
  part->StaffGap = StaffGap;
  part->StaffKind = StaffKind;
  part->StringCount = StringCount;
  part->Tuning = Tuning;
  part->ReservedB = -1;
  part->ClampStoredValues();
  TSinglePartData* p = part.get();
  return Add(part) ? p : nullptr;
}

// ---- Lines ------------------------------------------------------------------------

void TLineModeArr::SetMode(int32_t Line, int32_t Mode) {
  int i;
  bool found = Find(Line, i);
  // Only modes that differ from the default are stored. Setting the default removes the entry, and
  // GetMode then falls back to DefaultMode.
  if (Mode == DefaultMode) {
    if (found) Delete(i);
  } else if (found) {
    Items(i)->Value = Mode;
  } else {
    auto rel = std::make_unique<TIntegerRelation>(Line, Mode);
    Add(rel);
  }
}

int32_t TLineModeArr::GetMode(int32_t Line) const {
  const TIntegerRelation* r = FindItem(Line);
  return r ? r->Value : DefaultMode;
}

// A negative OldLine, or one without an instrument, yields a fresh instrument; a negative NewLine
// discards the instrument and returns null.
TInitialInstrument* TInitialBand::Rekey(int32_t OldLine, int32_t NewLine) {
  std::unique_ptr<TInitialInstrument> inst;
  int i;
  if (OldLine >= 0 && Find(OldLine, i)) {
    // The instrument leaves the list before its Key changes, because the list finds its items by
    // key; Delete then removes the emptied place.
    inst = TakeItem(i);
    Delete(i);
    inst->Key = NewLine;
  } else {
    inst = std::make_unique<TInitialInstrument>(NewLine);
    inst->BendRange = 2;
  }
  if (NewLine < 0) return nullptr;
  if (Find(NewLine, i)) Delete(i);  // the instrument taken along wins over one left on the line
  TInitialInstrument* p = inst.get();
  Add(inst);
  return p;
}

// ---- TPortData ------------------------------------------------------------------

void TPortData::EnsureCount(int32_t N) {
  // N is an index here, so entry N must exist afterwards: N = 5 with 3 entries grows the list to
  // 6.
  if (N >= 0 && N >= Count()) Entries.resize(static_cast<size_t>(N) + 1);
}

void TPortData::SetCount(int32_t N) {
  // N is a size here, and a larger one is ignored: this only shortens the list.
  if (N >= 0 && N < Count()) Entries.resize(static_cast<size_t>(N));
}

// ---- Song-level operations ----------------------------------------------------------

namespace {

// Controller 7 is the MIDI channel volume.
constexpr uint16_t kVolumeController = 7;

// Except leaves out the part being moved, so the count tells whether another MIDI part uses the
// line.
int32_t MidiPartsOnLine(const TPartData& Parts, int32_t Line, const TSinglePartData* Except) {
  int32_t n = 0;
  Parts.ForEach([&](const TSinglePartData& p) {
    if (p.Kind == kPartMidi && p.Line == Line && &p != Except) ++n;
  });
  return n;
}

}  // namespace

TSinglePartData* AddPart(TPartData& Parts, TLineData& Lines, uint8_t Kind, int32_t Line, const std::string& Name) {
  TSinglePartData* p = Parts.AddNewPart(Kind, Line, Name);
  // Rekey would replace an instrument already on the line, hence the test.
  if (Kind == kPartMidi && !Lines.InitialBand.FindInstrument(Line)) Lines.InitialBand.Rekey(-1, Line);
  // A volume the user set for a line stays when another part joins it.
  if ((Kind == kPartMidi || Kind == kPartAudio) &&
      !Lines.InitialValues.FindValue(Line, kIniCatController, kVolumeController))
    Lines.InitialValues.SetValue(Line, kIniCatController, kVolumeController, 100);
  return p;
}

int32_t SetPartLine(TPartData& Parts, TLineData& Lines, int32_t PartNumber, int32_t NewLine) {
  TSinglePartData* p = Parts.FindPart(PartNumber);
  if (!p) return -1;
  const int32_t oldLine = p->Line;
  // For the other kinds only the part's own line number changes; the line data stays where it is.
  if (p->Kind != kPartMidi || NewLine == oldLine) {
    p->Line = NewLine;
    return oldLine;
  }
  const bool alone = MidiPartsOnLine(Parts, oldLine, p) == 0;
  const bool free = MidiPartsOnLine(Parts, NewLine, p) == 0;
  if (free) {
    Lines.InitialBand.Rekey(alone ? oldLine : -1, NewLine);
  } else if (alone) {
    // The new line keeps its own instrument and no MIDI part is left on the old one, so the old
    // instrument is dropped.
    Lines.InitialBand.Rekey(oldLine, -1);
  }
  p->Line = NewLine;
  if (alone && free) {
    Lines.InitialValues.MoveLine(oldLine, NewLine);
  } else if (alone) {
    Lines.InitialValues.RemoveLine(oldLine);
  } else if (free) {
    Lines.InitialValues.CopyLine(oldLine, NewLine);
  }
  return oldLine;
}

// Prefers a drum part with this DrumSet, then the first drum part, then kDrumLine if a MIDI part
// is on it, then 0. The loop runs on past the first drum part because a matching one may follow.
int32_t DrumDisplayLine(const TPartData& Parts, int32_t DrumSet) {
  const TSinglePartData* anyDrum = nullptr;
  bool onDrumLine = false;
  for (int i = 0; i < Parts.Count(); ++i) {
    const TSinglePartData* p = Parts.Items(i);
    if (p->Kind != kPartMidi) continue;
    if (p->DrumDisplay != 0) {
      if (p->DrumSet == DrumSet) return p->Line;
      if (!anyDrum) anyDrum = p;
    }
    onDrumLine = onDrumLine || p->Line == kDrumLine;
  }
  if (anyDrum) return anyDrum->Line;
  return onDrumLine ? kDrumLine : 0;
}

// The range is in semitones; an unknown part or a line without an instrument also gets 2.
int32_t PitchBendRange(const TPartData& Parts, const TLineData& Lines, int32_t PartNumber) {
  const TSinglePartData* p = Parts.FindPart(PartNumber);
  const TInitialInstrument* inst = p ? Lines.InitialBand.FindInstrument(p->Line) : nullptr;
  // 0 and -1 stand for the default; a range below that (a damaged file)
  // would turn bends upside down.
  return inst && inst->BendRange >= 1 ? inst->BendRange : 2;
}

int32_t PitchBendToCents(const TPartData& Parts, const TLineData& Lines, int32_t PartNumber, int32_t Value) {
  long double range = PitchBendRange(Parts, Lines, PartNumber);
  long double d = Value - 8192;
  // There are 8191 values above the centre 8192 and 8192 below it, hence two scales: at range 2,
  // 16383 gives +200 cents and 0 gives -200.
  long double cents = Value > 8192 ? range * d / 8191 * 100 : d / 8192 * 100 * range;
  return static_cast<int32_t>(RoundEven64(cents));
}

int32_t CentsToPitchBendValue(const TPartData& Parts, const TLineData& Lines, int32_t PartNumber, int32_t Cents) {
  long double range = PitchBendRange(Parts, Lines, PartNumber);
  long double c = Cents;
  // The same two scales backwards: at range 2, 200 cents give 8191 + 8192 = 16383, and 300 cents
  // are held at that value too.
  int64_t v = RoundEven64(Cents > 0 ? c / 100 * 8191 / range : c / 100 * 8192 / range) + 8192;
  return static_cast<int32_t>(Clamp64(0, v, 16383));
}

int32_t CentsToPitchBend(const TPartData& Parts, const TLineData& Lines, int32_t PartNumber, int32_t Cents) {
  long double range = PitchBendRange(Parts, Lines, PartNumber);
  // A signed offset from the centre, with one scale for both directions and no limiting: 100 cents
  // at range 2 give 100 / 400 * 16384 = 4096.
  return static_cast<int32_t>(RoundEven64(static_cast<long double>(Cents) / (range * 200) * 16384));
}

int32_t PitchBendRangeCents(const TPartData& Parts, const TLineData& Lines, int32_t PartNumber) {
  return PitchBendRange(Parts, Lines, PartNumber) * 100;
}

}  // namespace quor
