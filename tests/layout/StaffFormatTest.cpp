// The staff formatter on real songs laid out page by page: where note
// heads go on each staff kind and clef, the clefs, keys and meters of each
// bar, the voices and note units the notes are sorted into, and the lone
// grace note that becomes a normal one.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "LayoutFixture.h"
#include "layout/Sequence_C2.h"
#include "layout/SuperObject.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/RegionCollection.h"
#include "song/SongFixture.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"

namespace quor {
namespace {

// A one-part score, four bars to a system.
struct TScore {
  std::unique_ptr<Museq_C2> Song;
  TSinglePartData* Part = nullptr;
  int32_t Key() const { return Part->Key; }
  barheadtyp* Bar(int32_t i) const { return Song->BarByIndex(i); }
  TNoteRec* Note(int32_t bar, uint8_t start, uint8_t len, uint8_t den, uint8_t pitch, uint8_t step) {
    TNoteRec* n = test::AddNote(Bar(bar), Key(), start, len, den, pitch);
    n->Spelling = step;
    n->NoteValue = static_cast<uint8_t>(den * 1 / std::max<int>(len, 1));
    return n;
  }
  void Layout() { Song->LayoutPage(0, 0, 0); }
  TPartStaff& Staff(int32_t system = 0) const { return *Song->PageDescr.System(system)->PartStaff(0); }
};

TScore MakeScore(int32_t bars, int32_t staffKind, uint8_t partKind = kPartMidi, uint8_t num = 4, uint8_t den = 4) {
  TScore s;
  s.Song = test::MakeSong<Museq_C2>(bars, num, den);
  *s.Song->Fonts = test::DefaultFontTable();
  s.Part = s.Song->Parts->AddNewPart(partKind, 0, "Part");
  s.Part->StaffKind = staffKind;
  if (staffKind == kStaffGrand) s.Part->Height = 160;
  s.Song->Systems->PlacePart(0, s.Part->Key, 0);
  TPageFormatRec& f = s.Song->Attributes->ScorePageFormat;
  f.Scale = 1;
  f.RightEdge = 7.5;
  f.FirstIndent = f.LeftEdge = 1.0;
  f.FirstTop = f.OtherTop = 1.0;
  f.FirstDistance = f.OtherDistance = 0.4;
  s.Song->Attributes->StaffBreaks = TBarNumStaffbreaks({0, 4});
  s.Song->SetViewMode(true, 0, false);
  return s;
}

template <class T>
std::vector<T*> GraphicsOf(TPartStaff& staff, int32_t bar, int32_t chain) {
  std::vector<T*> out;
  for (TMusGraphic* g = staff.BarGraphics.at(static_cast<size_t>(bar))[static_cast<size_t>(chain - 1)].First; g;
       g = g->Next)
    if (auto* t = dynamic_cast<T*>(g)) out.push_back(t);
  std::reverse(out.begin(), out.end());  // in the order made
  return out;
}

std::vector<TGraphNote*> HeadsOf(TPartStaff& staff, int32_t bar, int32_t chain) {
  std::vector<TGraphNote*> out;
  for (TSuperObject* v : GraphicsOf<TSuperObject>(staff, bar, chain))
    for (auto& g : v->StemGroups)
      for (auto& u : g->Units)
        for (auto& n : u->Notes) out.push_back(n.get());
  return out;
}

TGraphNote* HeadOf(TPartStaff& staff, const TNoteRec* note, int32_t bar = 0) {
  for (int32_t chain : {1, 2})
    for (TGraphNote* g : HeadsOf(staff, bar, chain))
      if (g->Note == note) return g;
  return nullptr;
}

std::unique_ptr<TSymbolNode> ClefSymbol(double beat, uint8_t code, int32_t staff) {
  auto node = NewSymbolNode(false);
  node->Kind = 40;
  node->BeatPos = beat;
  node->Data = std::make_unique<TMemChunk>();
  node->Data->Init(8);
  node->Data->Data()[0] = code;
  std::memcpy(node->Data->Data() + 4, &staff, 4);
  return node;
}

class StaffFormat : public test::LayoutTest {
 protected:
  void SetUp() override { SetDefaultPageGeometry(); }
};

TEST_F(StaffFormat, NoteHeadsOnTheirLines) {
  struct TCase {
    int32_t staffKind;
    uint8_t storedClef;
    uint8_t pitch, step;
    int32_t belowCentre;
  };
  const TCase cases[] = {
      {kStaffTreble, 0, 71, 6, 0},   // B4 on the middle line
      {kStaffTreble, 0, 60, 0, 18},  // middle C
      {kStaffBass, 0, 50, 1, 0},     // D3
      {kStaffAlto, 0, 60, 0, 0},     // C4
      {kStaffTenor, 0, 57, 5, 0},    // A3
      {kStaffTreble, 1 + 8, 71, 6, 21},  // bit 8: every note drawn an octave lower
      {kStaffTreble, 0, 73, 0, -3},  // C#5 spelled as C: one step above B
  };
  for (const TCase& k : cases) {
    TScore s = MakeScore(4, k.staffKind);
    if (k.storedClef) SetPartBarFlag(s.Bar(0), s.Key(), 1, k.storedClef);
    TNoteRec* n = s.Note(0, 0, 1, 4, k.pitch, k.step);
    s.Layout();
    TGraphNote* g = HeadOf(s.Staff(), n);
    ASSERT_NE(g, nullptr) << int(k.pitch);
    EXPECT_EQ(g->Y - s.Staff().StaffCentre[0], k.belowCentre) << "kind " << k.staffKind << " pitch " << int(k.pitch);
    // Only the C sharp spelled on C shows an accidental (1, a sharp).
    EXPECT_EQ(g->Accidental, k.pitch == 73 ? 1 : kNoAccidental);
    // A lone quarter on or above the middle line hangs its stem below it.
    const int32_t stemBelow = g->Y <= s.Staff().StaffCentre[0] ? 21 : 0;
    EXPECT_EQ(s.Staff().LowestVoiceY(0), std::max(g->Y + stemBelow, s.Staff().StaffBottomY(1)));
  }
}

TEST_F(StaffFormat, ClefChangeInsideABarMovesOnlyTheNotesAfterIt) {
  TScore s = MakeScore(4, kStaffTreble);
  s.Song->InsertSymbolNode(s.Bar(0), s.Key(), ClefSymbol(3, 4, 1));
  TNoteRec* before = s.Note(0, 1, 1, 4, 71, 6);
  TNoteRec* after = s.Note(0, 3, 1, 4, 71, 6);
  s.Layout();
  const int32_t centre = s.Staff().StaffCentre[0];
  EXPECT_EQ(HeadOf(s.Staff(), before)->Y, centre);
  EXPECT_EQ(HeadOf(s.Staff(), after)->Y, centre - 36);  // B4 in the bass clef
  // The change has its graphic; the start clef too (first bar of the system).
  const auto clefs = GraphicsOf<TClefObject>(s.Staff(), 0, 1);
  ASSERT_EQ(clefs.size(), 2u);
  EXPECT_TRUE(std::any_of(clefs.begin(), clefs.end(), [](TClefObject* c) { return c->Symbol != nullptr; }));
}

TEST_F(StaffFormat, CrossStaffNoteGoesOnTheOtherStaff) {
  TScore s = MakeScore(4, kStaffGrand);
  TNoteRec* n = s.Note(0, 0, 1, 4, 60, 0);
  SetNoteStaff(*n, 1);
  SetNoteCrossStaff(*n, true);
  s.Layout();
  TGraphNote* g = HeadOf(s.Staff(), n);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Y, s.Staff().StaffCentre[1] - 18);  // middle C above the bass staff
  EXPECT_EQ(GraphicsOf<TSuperObject>(s.Staff(), 0, 1).size(), 1u);
}

TEST_F(StaffFormat, DrumNotesAtTheirMapPositions) {
  TScore s = MakeScore(4, kStaffTreble);
  s.Part->DrumDisplay = 1;
  TDrumInformation::TBlock& map = *s.Song->DrumInfo->Item(s.Part->DrumSet);
  map[38] = 2;
  map[127] = static_cast<uint8_t>(-1);
  TNoteRec* snare = s.Note(0, 0, 1, 4, 38, 0);
  TNoteRec* past = s.Note(0, 1, 1, 4, 0, 0);
  past->Pitch = 200;  // a damaged pitch reads the entries of 127
  s.Layout();
  const int32_t centre = s.Staff().StaffCentre[0];
  EXPECT_EQ(HeadOf(s.Staff(), snare)->Y, centre - 6);
  EXPECT_EQ(HeadOf(s.Staff(), past)->Y, centre + 3);
  // The drum staff's own clef at x 13 on the system's first bar only.
  const auto clefs = GraphicsOf<TClefObject>(s.Staff(), 0, 1);
  ASSERT_EQ(clefs.size(), 1u);
  EXPECT_EQ(clefs[0]->FromSong, 0);
  EXPECT_EQ(clefs[0]->Clef->Key, 13);
  EXPECT_EQ(clefs[0]->Clef->Y, centre);
  EXPECT_TRUE(GraphicsOf<TClefObject>(s.Staff(), 1, 1).empty());
}

TEST_F(StaffFormat, TablatureNotesMoveToAStringThatSoundsThem) {
  TScore s = MakeScore(4, kStaffTablature);
  TNoteRec* fits = s.Note(0, 0, 1, 4, 64, 2);
  SetNoteTabString(*fits, 1);  // open B3 (71) cannot sound E4 (64)
  TNoteRec* unset = s.Note(0, 1, 1, 4, 76, 2);
  SetNoteTabString(*unset, 15);
  TNoteRec* low = s.Note(0, 2, 1, 4, 30, 2);  // below every open string
  SetNoteTabString(*low, 9);
  TNoteRec* kept = s.Note(0, 3, 1, 4, 60, 0);
  SetNoteTabString(*kept, 4);  // open A (57)
  s.Layout();
  EXPECT_EQ(NoteTabString(*fits), 3);  // the first open pitch at or below 64: D (62)
  EXPECT_EQ(NoteTabString(*unset), 0);
  EXPECT_EQ(NoteTabString(*low), 5);
  EXPECT_EQ(NoteTabString(*kept), 4);
  const int32_t top = s.Part->StaffTopLine(1);
  EXPECT_EQ(HeadOf(s.Staff(), low)->Y, top + 40);
  EXPECT_EQ(HeadOf(s.Staff(), kept)->Y, top + 32);
  const auto clefs = GraphicsOf<TClefObject>(s.Staff(), 0, 1);
  ASSERT_EQ(clefs.size(), 1u);
  EXPECT_EQ(clefs[0]->FromSong, 0);
}

TEST_F(StaffFormat, ClefKeyAndMeterWhereTheyAreShown) {
  TScore s = MakeScore(8, kStaffTreble);
  for (int32_t i = 0; i < 8; ++i) SetKeyOfPart(*s.Bar(i)->Keys, s.Key(), i < 6 ? 2 : -1);
  for (int32_t i = 5; i < 8; ++i) s.Bar(i)->Numerator = s.Bar(i)->ShownNumerator = 3;
  s.Song->BarsChanged.Mark();
  s.Song->RecalcTiming();
  s.Layout();
  ASSERT_GE(s.Song->PageDescr.Count(), 2);
  TPartStaff& first = s.Staff(0);
  TPartStaff& second = s.Staff(1);
  auto count = [](TPartStaff& st, int32_t bar, auto* type) {
    return GraphicsOf<std::remove_pointer_t<decltype(type)>>(st, bar, 1).size();
  };
  // System starts: clef and key even when unchanged; the meter only on the song's first bar.
  EXPECT_EQ(count(first, 0, (TClefObject*)nullptr), 1u);
  EXPECT_EQ(count(first, 0, (TFixedaccis*)nullptr), 1u);
  EXPECT_EQ(count(first, 0, (TMeterobject*)nullptr), 1u);
  EXPECT_EQ(count(second, 0, (TClefObject*)nullptr), 1u);
  EXPECT_EQ(count(second, 0, (TFixedaccis*)nullptr), 1u);
  EXPECT_EQ(count(second, 0, (TMeterobject*)nullptr), 0u);
  // Later bars: nothing unchanged; the meter and key changes with the old key.
  for (int32_t b = 1; b < 4; ++b) {
    EXPECT_EQ(count(first, b, (TClefObject*)nullptr), 0u) << b;
    EXPECT_EQ(count(first, b, (TFixedaccis*)nullptr), 0u) << b;
  }
  EXPECT_EQ(count(second, 1, (TMeterobject*)nullptr), 1u);  // bar 5: 3/4
  EXPECT_EQ(count(second, 2, (TMeterobject*)nullptr), 0u);
  const auto keys = GraphicsOf<TFixedaccis>(second, 2, 1);  // bar 6
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]->OldKey, 2);
  EXPECT_EQ(keys[0]->Key, -1);
  const auto start = GraphicsOf<TFixedaccis>(second, 0, 1);
  EXPECT_EQ(start[0]->OldKey, 0);
  EXPECT_EQ(start[0]->Key, 2);
}

TEST_F(StaffFormat, KeysOutsideTheRangeAreShownAsTheirEnharmonicKeys) {
  TScore s = MakeScore(4, kStaffTreble);
  for (int32_t i = 0; i < 4; ++i) SetKeyOfPart(*s.Bar(i)->Keys, s.Key(), i < 2 ? 8 : -9);
  s.Layout();
  const auto first = GraphicsOf<TFixedaccis>(s.Staff(), 0, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]->Key, -4);
  const auto later = GraphicsOf<TFixedaccis>(s.Staff(), 2, 1);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0]->OldKey, -4);
  EXPECT_EQ(later[0]->Key, 3);
}

TEST_F(StaffFormat, LayoutAddsNoPartSlots) {
  TScore s = MakeScore(4, kStaffTreble);
  s.Layout();
  for (int32_t i = 0; i < 4; ++i) EXPECT_TRUE(s.Bar(i)->PartSlots.empty()) << i;
}

TEST_F(StaffFormat, MeterDigitsOfDifferentWidths) {
  for (const auto& [num, den, numShift, denShift] :
       {std::tuple{12, 8, 0, 4}, std::tuple{3, 16, 4, 0}, std::tuple{3, 4, 0, 0}}) {
    TScore s = MakeScore(4, kStaffTreble, kPartMidi, static_cast<uint8_t>(num), static_cast<uint8_t>(den));
    for (int32_t i = 0; i < 4; ++i) {
      s.Bar(i)->ShownNumerator = static_cast<uint8_t>(num);
      s.Bar(i)->ShownDenominator = static_cast<uint8_t>(den);
    }
    s.Layout();
    const auto meters = GraphicsOf<TMeterobject>(s.Staff(), 0, 1);
    ASSERT_EQ(meters.size(), 1u);
    const int32_t x = std::min(meters[0]->NumX, meters[0]->DenX);
    EXPECT_EQ(meters[0]->NumX - x, numShift) << num << "/" << den;
    EXPECT_EQ(meters[0]->DenX - x, denShift) << num << "/" << den;
  }
}

TEST_F(StaffFormat, NoStartClefGraphicForAudioAndPlugInParts) {
  for (uint8_t kind : {kPartAudio, kPartPlugIn}) {
    TScore s = MakeScore(4, kStaffTreble, kind);
    s.Layout();
    EXPECT_TRUE(GraphicsOf<TClefObject>(s.Staff(), 0, 1).empty()) << int(kind);
  }
}

TEST_F(StaffFormat, AudioClipsKnowTheirRegions) {
  TScore s = MakeScore(4, kStaffTreble, kPartAudio);
  const int32_t id = s.Song->Regions->AddRegion(3, "Take 1", 100, 20, 5000);
  TNoteRec* clip = s.Note(0, 1, 2, 4, 60, 0);
  clip->RegionId = id;
  TNoteRec* lost = s.Note(0, 3, 1, 4, 60, 0);
  lost->RegionId = id + 7;
  s.Layout();
  const TGraphNote* g = HeadOf(s.Staff(), clip);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->RegionName, "Take 1");
  EXPECT_EQ(g->WaveKey, 3);
  EXPECT_EQ(g->RegionStart, 100);
  EXPECT_EQ(g->RegionInner, 20);
  EXPECT_EQ(g->RegionLength, 5000);
  EXPECT_EQ(g->Y, s.Staff().StaffCentre[0]);  // clips sit on the centre line
  EXPECT_TRUE(HeadOf(s.Staff(), lost)->RegionName.empty());
}

TEST_F(StaffFormat, NotesSplitBetweenTheStavesAtPitch57) {
  TScore s = MakeScore(4, kStaffGrand);
  TNoteRec* low = s.Note(0, 0, 1, 4, 57, 5);
  TNoteRec* high = s.Note(0, 0, 1, 4, 58, 6);
  s.Layout();
  auto onChain = [&](const TNoteRec* n, int32_t chain) {
    for (TGraphNote* g : HeadsOf(s.Staff(), 0, chain))
      if (g->Note == n) return true;
    return false;
  };
  EXPECT_TRUE(onChain(low, 2));
  EXPECT_TRUE(onChain(high, 1));
  EXPECT_EQ(s.Staff().VoiceCount[0][0], 1);
  EXPECT_EQ(s.Staff().VoiceCount[0][1], 1);
}

// Voice objects of bar 0, staff 1, in the order of their numbers.
std::vector<TSuperObject*> VoicesOf(TScore& s) {
  auto v = GraphicsOf<TSuperObject>(s.Staff(), 0, 1);
  std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->Voice < b->Voice; });
  return v;
}
size_t UnitCount(const TSuperObject& v) {
  size_t n = 0;
  for (auto& g : v.StemGroups) n += g->Units.size();
  return n;
}
bool Holds(const TSuperObject& v, const TNoteRec* note) {
  for (auto& g : v.StemGroups)
    for (auto& u : g->Units)
      for (auto& n : u->Notes)
        if (n->Note == note) return true;
  return false;
}

TEST_F(StaffFormat, VoicesAndNoteUnits) {
  {  // Two voices starting together.
    TScore s = MakeScore(4, kStaffTreble);
    SetNoteVoice(*s.Note(0, 0, 2, 4, 72, 0), 1);
    SetNoteVoice(*s.Note(0, 0, 2, 4, 64, 2), 2);
    s.Layout();
    EXPECT_EQ(VoicesOf(s).size(), 2u);
  }
  {  // A voice-0 chord of equal lengths: one voice object, one unit per slot.
    TScore s = MakeScore(4, kStaffTreble);
    for (uint8_t start : {0, 1})
      for (auto [pitch, step] : {std::pair{72, 0}, std::pair{67, 4}, std::pair{64, 2}})
        s.Note(0, start, 1, 4, static_cast<uint8_t>(pitch), static_cast<uint8_t>(step));
    s.Layout();
    const auto v = VoicesOf(s);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(UnitCount(*v[0]), 2u);
    EXPECT_EQ(v[0]->StemGroups.front()->Units.front()->Notes.size(), 3u);
    EXPECT_EQ(v[0]->StemGroups.front()->Units.front()->First().Note->Pitch, 72);
  }
  {  // A voice-0 note overlapping a longer note makes its own voice object.
    TScore s = MakeScore(4, kStaffTreble);
    TNoteRec* longNote = s.Note(0, 0, 2, 4, 72, 0);
    s.Note(0, 0, 1, 4, 64, 2);
    s.Note(0, 1, 1, 4, 65, 3);
    s.Layout();
    const auto v = VoicesOf(s);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(std::count_if(v.begin(), v.end(), [&](auto* x) { return Holds(*x, longNote); }), 1);
  }
  {  // A tied piece continues its thread whatever its pitch.
    TScore s = MakeScore(4, kStaffTreble);
    TNoteRec* a = s.Note(0, 0, 1, 4, 60, 0);
    TNoteRec* b = s.Note(0, 1, 1, 4, 72, 0);
    TNoteRec* c = s.Note(0, 1, 2, 4, 61, 0);
    a->TieNext = b;
    b->TiePrev = a;
    SetNoteVoice(*a, 1);
    SetNoteVoice(*c, 1);
    s.Layout();
    const auto v = VoicesOf(s);
    ASSERT_EQ(v.size(), 2u);
    for (TSuperObject* x : v) EXPECT_EQ(Holds(*x, a), Holds(*x, b));
    for (TSuperObject* x : v) EXPECT_NE(Holds(*x, a), Holds(*x, c));
  }
}

TEST_F(StaffFormat, StemDirectionsOfTheVoices) {
  TScore s = MakeScore(4, kStaffTreble);
  s.Part->VoiceStemDirections = {1, 0, 1, 1};
  // Two voice objects of voice 1: overlapping notes.
  SetNoteVoice(*s.Note(0, 0, 2, 4, 72, 0), 1);
  SetNoteVoice(*s.Note(0, 1, 1, 4, 64, 2), 1);
  s.Layout();
  EXPECT_EQ(s.Part->VoiceStemDirections, (std::array<int8_t, 4>{1, -1, 1, -1}));
  const auto v = VoicesOf(s);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0]->Direction, 1);
  EXPECT_EQ(v[1]->Direction, -1);
}

// Copies of a note at one position: two (voices in unison) are both drawn
// in voices of their own; beyond four, the further copies are not drawn
// (a pile of thousands would make a voice of each).
TEST_F(StaffFormat, CopiesOfANoteBeyondFourAreNotDrawn) {
  for (const int32_t copies : {2, 7}) {
    SCOPED_TRACE(copies);
    TScore s = MakeScore(4, kStaffTreble);
    std::vector<TNoteRec*> notes;
    for (int32_t k = 0; k < copies; ++k) notes.push_back(s.Note(0, 0, 2, 4, 72, 0));
    s.Note(0, 2, 1, 4, 74, 1);
    s.Layout();
    int32_t drawn = 0;
    for (int32_t k = 0; k < copies; ++k) {
      const bool shown = HeadOf(s.Staff(), notes[static_cast<size_t>(k)]) != nullptr;
      EXPECT_EQ(shown, k < 4) << "copy " << k;
      drawn += shown;
    }
    EXPECT_EQ(static_cast<int32_t>(VoicesOf(s).size()), drawn);
  }
}

TEST_F(StaffFormat, RhythmNoteShownEndingWhereTheNextStarts) {
  TScore s = MakeScore(4, kStaffTreble);
  TNoteRec* a = s.Note(0, 0, 2, 4, 60, 0);
  TNoteRec* b = s.Note(0, 1, 1, 4, 60, 0);
  SetNoteType(*a, 1);
  SetNoteType(*b, 1);
  s.Layout();
  // The song keeps its note; the page shows a quarter of its own.
  EXPECT_EQ(a->LenNum, 2);
  EXPECT_EQ(HeadOf(s.Staff(), a), nullptr);
  bool shown = false;
  for (TGraphNote* g : HeadsOf(s.Staff(), 0, 1))
    if (g->OwnNote && g->Note->StartNum == 0 && g->Note->LenNum * 4 == g->Note->Den) shown = true;
  EXPECT_TRUE(shown);
  EXPECT_NE(HeadOf(s.Staff(), b), nullptr);
  EXPECT_EQ(PartFirstNote(s.Bar(0), -1), nullptr);  // the scratch slot is left empty
}

TEST_F(StaffFormat, ThreeHundredStartsInOneBarAllLaidOut) {
  TScore s = MakeScore(4, kStaffTreble);
  std::vector<std::pair<int32_t, int32_t>> starts;  // (num, den)
  for (int32_t k = 0; k < 255; ++k) starts.push_back({k, 255});
  for (int32_t k = 1; k < 128; k += 2) starts.push_back({k, 128});
  std::sort(starts.begin(), starts.end(),
            [](auto x, auto y) { return int64_t{x.first} * y.second < int64_t{y.first} * x.second; });
  for (auto [num, den] : starts) s.Note(0, static_cast<uint8_t>(num), 1, static_cast<uint8_t>(den), 71, 6);
  s.Layout();
  EXPECT_EQ(HeadsOf(s.Staff(), 0, 1).size(), starts.size());
}

// Notes as a damaged file may hold them (starts past the bar, zero
// denominators and lengths, any pitch, spelling, value and flags) are laid
// out and painted on every staff kind without harm.
TEST_F(StaffFormat, DamagedNotesOnEveryStaffKind) {
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  const int32_t kDrums = -1, kAudio = -2;
  const int32_t kinds[] = {kStaffTreble, kStaffGrand, kStaffTablature, kStaffNumbered, kDrums, kAudio};
  for (int32_t kind : kinds) {
    TScore s = MakeScore(4, kind < 0 ? kStaffTreble : kind, kind == kAudio ? kPartAudio : kPartMidi);
    if (kind == kDrums) s.Part->DrumDisplay = 1;
    for (int32_t bar = 0; bar < 4; ++bar)
      for (int32_t k = 0; k < 40; ++k) {
        TNoteRec* n = s.Note(bar, next(), next(), next() % 3 == 0 ? 0 : next(), next(), next());
        n->NoteValue = next();
        n->NoteFlags = next();
        n->BeamVoiceFlags = next();
        n->ArticFlags = next();
        n->TabFlags = next();
        n->StemTupletFlags = static_cast<uint16_t>(next() << 8 | next());
        n->TremoloFlags = next();
        n->StartOffset = static_cast<int8_t>(next()) * 10;
      }
    test::TWriterCanvas canvas(1.0, 900, 1200);
    s.Layout();
    s.Song->PaintPage(0);
    SUCCEED() << kind;
  }
}

TEST_F(StaffFormat, LoneGraceBecomesANormalNoteOnceTheDisplayLockIsFree) {
  TScore s = MakeScore(4, kStaffTreble);
  TNoteRec* grace = s.Note(0, 1, 1, 4, 72, 0);
  SetNoteGraceBit(*grace, true);
  s.Layout();
  EXPECT_NE(HeadOf(s.Staff(), grace), nullptr);
  EXPECT_FALSE(NoteIsGrace(*grace));

  SetNoteGraceBit(*grace, true);
  {
    Museq_A::TDisplayGuard paint(*s.Song);
    s.Layout();
    EXPECT_NE(HeadOf(s.Staff(), grace), nullptr);  // shown as a normal note at once
    EXPECT_TRUE(NoteIsGrace(*grace));              // the song waits for the release
  }
  EXPECT_FALSE(NoteIsGrace(*grace));
}

}  // namespace
}  // namespace quor
