// The passes over a voice's graphics once its stems and beams are made:
// tie arcs, cue-size shrinking and the layout of numbered notation.
#include "layout/VoicePasses.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "layout/Attachments.h"
#include "layout/Sequence_C.h"
#include "platform/DebugTrace.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/NoteFlags.h"
#include "song/NoteNames.h"

namespace quor {

namespace {

// Unlike %, this never goes negative for a positive m: -3 with m = 7 gives 4.
int32_t Mod(int32_t a, int32_t m) { return ((a % m) + m) % m; }

// Rounds down for a positive b, where plain division would round towards zero: -1 / 12 gives -1.
// DigitOf needs this for pitches below the tonic.
int32_t FloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The tonic's pitch class of a key.
int32_t TonicClass(int32_t key) {
  const int32_t t = TonicStep(key);
  return Mod(kStepNaturalClass[static_cast<size_t>(t)] + KeyAlteration(key, t), 12);
}

double Fraction(int32_t num, int32_t den) { return den ? static_cast<double>(num) / den : 0.0; }

int32_t StepOf(const TNoteRec& n) { return n.Spelling <= 6 ? n.Spelling : PitchStep(n.Pitch); }

int32_t ValueOf(const TNotesUnit& u) { return !u.Notes.empty() && u.First().Note ? u.First().Note->NoteValue : 4; }

// The y at x of the line through a beam record's ends.
double BeamLineAt(const TBeamRec& b, int32_t x) {
  if (b.X2 == b.X1) return b.Y1;
  return b.Y1 + static_cast<double>(x - b.X1) * (b.Y2 - b.Y1) / (b.X2 - b.X1);
}

// Stem length of a chord, from its outer note in the stem direction.
int32_t StemLength(const TNotesUnit& u) {
  if (u.Notes.empty()) return 0;
  // Y grows downwards and the notes run from top to bottom, so an upward stem is measured from the
  // first note and a downward one from the last. The height of the chord itself is left out.
  return u.StemEndY < u.StemStartY ? u.First().Y - u.StemEndY : u.StemEndY - u.Last().Y;
}

}  // namespace

int32_t TonicStep(int32_t key) {
  // The tonics from six flats to six sharps, a fifth (four steps modulo 7) apart. Key 2 reads
  // entry 8, which is step 1 (D).
  static constexpr int32_t kTonic[13] = {4, 1, 5, 2, 6, 3, 0, 4, 1, 5, 2, 6, 3};
  return kTonic[std::clamp(EnharmonicKey(key), -6, 6) + 6];
}

TDigitOf DigitOf(int32_t key, int32_t step, int32_t pitch, int32_t digitMode) {
  const int32_t t = TonicStep(key);
  const int32_t c = TonicClass(key);
  if (step < 0 || step > 6) step = PitchStep(pitch);
  TDigitOf d;
  d.Digit = Mod(step - t, 7) + 1;
  // Octaves are counted from the tonic, not from C, so they turn over where the digit returns to
  // 1. In C with digitMode 0, pitch 60 gives 72 / 12 - 6 = 0 and pitch 59 gives 71 / 12 - 6 = -1.
  d.Octave = FloorDiv(pitch - c + 12, 12) + digitMode - 6;
  return d;
}

void DigitToPitch(int32_t key, int32_t digit, int32_t octave, int32_t digitMode, int32_t& pitch, int32_t& step) {
  const int32_t t = TonicStep(key);
  digit = std::clamp(digit, 1, 7);
  // The natural classes serve as major-scale distances above the tonic: digit 3 in D, with octave
  // and mode 0, gives 2 + 60 + 4 = 66 on step 3, F sharp. The clamp changes the pitch alone; the
  // step still follows the digit.
  pitch = std::clamp(TonicClass(key) + (octave - digitMode + 5) * 12 + kStepNaturalClass[static_cast<size_t>(digit - 1)],
                     0, 127);
  step = Mod(digit + t - 1, 7);
}

bool HasBeamAt(const std::vector<TBeamRec>& beams, int32_t value, int32_t x) {
  for (const TBeamRec& b : beams)
    if (b.Level >= value / 16 && b.X1 <= x && x <= b.X2) return true;
  return false;
}

void SplitBeams(std::vector<TBeamRec>& beams, int32_t level, int32_t x1, int32_t x2) {
  // The count is fixed before the loop because the right halves are appended to the same list and
  // need no second look. Indices are used since push_back may move the elements.
  const size_t n = beams.size();
  for (size_t i = 0; i < n; ++i) {
    if (beams[i].Level <= level || beams[i].X1 > x1 || x1 > beams[i].X2) continue;
    TBeamRec rest = beams[i];
    rest.X1 = x2;
    beams[i].X2 = x1;
    beams.push_back(rest);
  }
}

// Of two equally near segments the earlier in the list is moved. If the level has no segment,
// nothing happens.
void ExtendBeam(std::vector<TBeamRec>& beams, int32_t level, int32_t x, bool right) {
  TBeamRec* nearest = nullptr;
  int32_t best = INT32_MAX;
  for (TBeamRec& b : beams) {
    if (b.Level != level) continue;
    const int32_t d = std::abs((right ? b.X2 : b.X1) - x);
    if (d < best) {
      best = d;
      nearest = &b;
    }
  }
  if (nearest) (right ? nearest->X2 : nearest->X1) = x;
}

void AddBeam(std::vector<TBeamRec>& beams, int32_t level, int32_t y, int32_t x1, int32_t x2) {
  TBeamRec b;
  b.X1 = x1;
  b.Y1 = y;
  b.X2 = x2;
  b.Y2 = y;
  b.Level = level;
  beams.push_back(b);
}

TRestGraphic* LastRest(TRestGraphic* rest) {
  while (rest && rest->Next) rest = rest->Next;
  return rest;
}

// Copies the graphic into a new song record, links that into the part's chain and points the
// graphic at it. Without a bar it returns null and changes nothing. The selection flag is not
// carried over.
TRestRec* AddRestToBar(TRestGraphic& rest, int32_t part) {
  if (!rest.Bar) return nullptr;
  auto rec = std::make_unique<TRestRec>();
  rec->StartNum = rest.StartNum;
  rec->LenNum = rest.LenNum;
  rec->Den = rest.Den;
  rec->Placement = {rest.Value, static_cast<uint8_t>(rest.OrigY), static_cast<uint8_t>(rest.OffsetX),
                    static_cast<uint8_t>(rest.OrigY2)};
  rec->RestFlags = static_cast<uint8_t>(rest.RestFlags & ~kRestSelected);
  const double start = Fraction(rest.StartNum, rest.Den);
  TRestRec* before = nullptr;
  // Stops at the first rest that does not start earlier, so the new record goes before one with
  // the same start. Comparing quotients makes 1/4 and 2/8 equal.
  for (TRestRec* r = PartFirstRest(rest.Bar, part); r && Fraction(r->StartNum, r->Den) < start; r = r->Next)
    before = r;
  TRestRec* raw = rec.release();
  if (before) {
    raw->Next = before->Next;
    before->Next = raw;
  } else {
    raw->Next = PartFirstRest(rest.Bar, part);
    SetPartFirstRest(rest.Bar, part, raw);
  }
  rest.Rest = raw;
  return raw;
}

// ---- Ties ----

void TSuperObject::PlaceTies() {
  const TGroupStaff* system = Staff ? Staff->System : nullptr;
  for (auto& group : StemGroups)
    for (TTieRec& t : group->Ties) {
      if (!t.Note) continue;
      const TGraphNote& g = *t.Note;
      if (!t.Continues) {
        // A tie carried onto a new system starts after its clef and key.
        t.X1 = 15;
        if (system && system->BarFormats && system->BarFormats->Count() > 0)
          t.X1 = std::max(15, system->BarFormats->BarFormat(0).NotesX - 9);
        t.Y1 = t.Y2 = g.Y;
        t.X2 = g.X;
        continue;
      }
      t.X1 = g.X;
      if (g.Note && NoteIsRhythmNote(*g.Note)) t.X1 += g.Note->NoteValue > 3 ? 5 : 11;
      t.Y1 = t.Y2 = g.Y;
      // Gives the arc no width for now; it stays so when there is no next note or no system to
      // measure in.
      t.X2 = t.X1;
      const TNoteRec* next = g.Note ? g.Note->TieNext : nullptr;
      if (!next || !system) continue;
      // A next note with a start other than 0 lies in this bar. A start of 0 means the head of the
      // following bar, and if this bar is the system's last, the arc runs to the right edge of the
      // staff.
      if (next->StartNum != 0) {
        t.X2 = system->TimeToX(DisplayBar, BeatsPerBar, next->StartNum, next->Den);
      } else if (!system->BarFormats || DisplayBar + 1 >= system->BarFormats->Count()) {
        t.X2 = Staff->Width();
      } else {
        const uint32_t beats = Bar && Bar->Next ? Bar->Next->Numerator : BeatsPerBar;
        t.X2 = system->TimeToX(DisplayBar + 1, beats, 0, 1);
      }
    }
}

// ---- Cue notes ----

void TSuperObject::ShrinkCueNotes() {
  if (!IsCueSize()) return;
  for (auto& gp : StemGroups) {
    TStemGroup& group = *gp;
    for (auto& u : group.Units)
      for (auto& n : u->Notes) n->X = n->X < u->StemX ? u->StemX - 2 : u->StemX + 2;
    if (group.Units.empty()) continue;
    if (group.Units.size() == 1) {
      TNotesUnit& u = *group.Units.front();
      if (u.Notes.empty()) continue;
      // The stem keeps three quarters of its length beyond the outer note: with that note at 40
      // and the end at 12, 28 becomes 21 and the end moves to 19.
      if (u.StemEndY < u.StemStartY)
        u.StemEndY = u.First().Y - static_cast<int32_t>(std::lround((u.First().Y - u.StemEndY) * 0.75));
      else
        u.StemEndY = static_cast<int32_t>(std::lround((u.StemEndY - u.Last().Y) * 0.75)) + u.Last().Y;
      continue;
    }
    if (group.Beams.empty()) continue;
    const int32_t dir = group.Units.front()->Direction;
    // With stems in both directions no single shift brings the beam closer to all chords, so such
    // a group keeps its stems and beams.
    if (!std::all_of(group.Units.begin(), group.Units.end(), [&](const auto& u) { return u->Direction == dir; }))
      continue;
    const TNotesUnit* shortest = nullptr;
    for (const auto& u : group.Units)
      if (!u->Notes.empty() && (!shortest || StemLength(*u) < StemLength(*shortest))) shortest = u.get();
    if (!shortest) continue;
    const int32_t e = StemLength(*shortest);
    // The shortest stem loses a quarter, and the whole beam moves by that amount, which keeps its
    // slope: a length of 28 gives 7. The sign of dir points towards the heads, downwards for a
    // positive one.
    const int32_t c = dir * (e - static_cast<int32_t>(std::lround(e * 0.75)));
    // This must be a copy: the loop below rewrites the beams while at() still reads the line.
    const TBeamRec line = group.Beams.back();
    auto at = [&](int32_t x) { return BeamLineAt(line, x) + c; };
    for (auto& u : group.Units) u->StemEndY = static_cast<int32_t>(std::lround(at(u->StemX)));
    for (TBeamRec& b : group.Beams) {
      const int32_t shift = static_cast<int32_t>(std::lround(group.Direction * 3.75 * b.Level));
      b.Y1 = static_cast<int32_t>(std::lround(at(b.X1))) + shift;
      b.Y2 = static_cast<int32_t>(std::lround(at(b.X2))) + shift;
    }
  }
  // The attachments follow the shrunk chords.
  int32_t voices = 1;
  if (Staff && DisplayBar >= 0 && DisplayBar < static_cast<int32_t>(Staff->VoiceCount.size()))
    voices = std::max(1, Staff->VoiceCount[static_cast<size_t>(DisplayBar)][static_cast<size_t>(std::clamp(StaffNo, 1, 2) - 1)]);
  for (auto& gp : StemGroups)
    for (auto& u : gp->Units) {
      if (u->Attachments.empty() || u->Notes.empty() || !u->First().Note) continue;
      int32_t top = 0, bottom = 0;
      if (Staff) Staff->StaffRangeOfNote(u->First(), StaffNo, top, bottom);
      PlaceAttachments(*u, voices, NoteArticulationsFlipped(*u->First().Note), bottom, top, static_cast<int32_t>(Voice));
    }
}

// ---- Numbered notation ----

namespace {

// Stacks the digits of a chord upwards from y, lowest note first; h is the
// digit height used for the stacking and the centring.
void StackDigits(TNotesUnit& u, int32_t key, int32_t digitMode, int32_t x, int32_t y, int32_t h) {
  // y is the top of the stack so far. With h = 12 and y = 103 the lowest digit has its foot at 100
  // and its centre at 94; a next digit without dots has its foot at 85.
  for (size_t i = u.Notes.size(); i-- > 0;) {
    TGraphNote& g = *u.Notes[i];
    if (!g.Note) continue;
    const TDigitOf d = DigitOf(key, StepOf(*g.Note), g.Note->Pitch, digitMode);
    const bool lowest = i + 1 == u.Notes.size();
    // Dots below a digit need room above the one beneath: octave -1 lifts the foot by 12 instead
    // of 3. The lowest digit has none beneath it, so it stays on the common line.
    const int32_t b = d.Octave < 0 && !lowest ? y + 3 * d.Octave - 9 : y - 3;
    y = b - h;
    if (d.Octave > 0) y -= 3 * d.Octave + 6;
    g.Y = b - h / 2;
    g.X = x;
    if (g.Accidental != kNoAccidental) {
      g.AccY = g.Y;
      g.AccX = x - 9;
    }
    g.Digit = d.Digit;
    g.Octave = d.Octave;
  }
}

}  // namespace

void TSuperObject::LayoutDigitStaff() {
  if (!Staff || !Staff->System || !Bar) return;
  const TGroupStaff& system = *Staff->System;
  const int32_t key = Bar->Keys ? KeyOfPart(*Bar->Keys, KeyPartOf(*Staff)) : 0;
  const int32_t mode = Staff->DigitMode;
  const int32_t h = Staff->DigitHeight;
  auto xOf = [&](int32_t num, int32_t den) { return system.TimeToX(DisplayBar, BeatsPerBar, num, den); };

  // 1, 2. Digits of every chord; underlines.
  for (auto& gp : StemGroups) {
    TStemGroup& group = *gp;
    for (auto& u : group.Units) {
      if (u->Notes.empty() || !u->First().Note) continue;
      StackDigits(*u, key, mode, xOf(u->First().Note->StartNum, u->First().Note->Den), BaseY + 3, h);
    }
    // The test for beams matters on a second run: the underlines made here then exist already, so
    // the other branch moves them instead of adding them again.
    if (group.Units.size() == 1 && group.Beams.empty()) {
      TNotesUnit* u = group.Units.front().get();
      const int32_t value = ValueOf(*u);
      if (value > 4 && !u->Notes.empty()) {
        const int32_t x = u->First().X;
        for (int32_t j = 0; j < value / 16 + 1; ++j) {
          AddBeam(group.Beams, j, BaseY + 3 * j, x - 3, x + 3);
          group.Beams.back().Unit1 = group.Beams.back().Unit2 = u;
        }
      }
    } else {
      for (TBeamRec& b : group.Beams) {
        const TNotesUnit* left = b.Unit1 ? b.Unit1 : b.Unit2;
        const TNotesUnit* right = b.Unit2 ? b.Unit2 : b.Unit1;
        b.Y1 = b.Y2 = BaseY + 3 * b.Level;
        if (left && !left->Notes.empty()) b.X1 = left->First().X - 3;
        if (right && !right->Notes.empty()) b.X2 = right->First().X + 3;
      }
    }
  }

  // 3. Grace digits above their main chord.
  const int32_t small = h * 2 / 3;
  for (auto& gp : GraceGroups) {
    TGraceStemGroup& grace = *gp;
    if (grace.Units.empty()) continue;
    const TGraphNote* main = nullptr;
    if (grace.MainGroup >= 0 && grace.MainGroup < static_cast<int32_t>(StemGroups.size())) {
      const TStemGroup& g = *StemGroups[static_cast<size_t>(grace.MainGroup)];
      if (grace.MainUnit >= 0 && grace.MainUnit < static_cast<int32_t>(g.Units.size()) &&
          !g.Units[static_cast<size_t>(grace.MainUnit)]->Notes.empty())
        main = &g.Units[static_cast<size_t>(grace.MainUnit)]->First();
    }
    // The first pass must have set main->Y, the centre of the main chord's upper digit; half a
    // digit higher is its top. If the main chord is not found, BaseY stands in for that centre.
    const int32_t y = (main ? main->Y : BaseY) - h / 2;
    for (auto& u : grace.Units)
      if (!u->Notes.empty()) StackDigits(*u, key, mode, u->First().X, y + 3, small);
    const TNotesUnit& first = *grace.Units.front();
    const TNotesUnit& last = *grace.Units.back();
    grace.BeamX1 = (first.Notes.empty() ? 0 : first.First().X) - 2;
    grace.BeamX2 = (last.Notes.empty() ? 0 : last.First().X) + 2;
    grace.BeamY1 = grace.BeamY2 = y;
  }

  // 4. Rests.
  for (TRestGraphic* r = Rests; r; r = r->Next) {
    r->X = xOf(r->StartNum, r->Den);
    r->Y = BaseY - h / 2;
    r->DotX = r->X + 3;
    r->DotY = r->Y - 2;
  }

  // 5. Underlines through the rests of a beamed beat.
  auto groupOf = [&](const TNotesUnit* unit) -> TStemGroup* {
    for (auto& g : StemGroups)
      for (auto& u : g->Units)
        if (u.get() == unit) return g.get();
    return nullptr;
  };
  // The deepest underline level of a value: 4 has none (-1), 8 has level 0 and 16 has level 1.
  auto levelsOf = [](int32_t value) { return value > 4 ? value / 16 : -1; };
  for (TRestGraphic* r = Rests; r; r = r->Next) {
    if (r->Left) continue;  // not the first of its run
    TRestGraphic* last = r;
    while (last->Right) last = last->Right;
    // The chord before the run is preferred, then the one after it. It lends its underlines only
    // if it shares the beat group of the run's first rest.
    const TNotesUnit* chord = r->Before ? r->Before : last->After;
    TStemGroup* group = nullptr;
    if (chord && !chord->Notes.empty() && chord->First().Note) {
      const TNoteRec& n = *chord->First().Note;
      if (BeatGroupIndex(Bar, n.StartNum, n.Den) == BeatGroupIndex(Bar, r->StartNum, r->Den)) group = groupOf(chord);
    }
    if (!group) {
      DebugTrace("separate pulse");
      continue;
    }
    const TNotesUnit& firstChord = *group->Units.front();
    const TNoteRec* head = firstChord.Notes.empty() ? nullptr : firstChord.First().Note;
    // The walk leads away from the chord so that the underlines grow outwards: leftwards from the
    // last rest if the group's first chord starts after the run, otherwise rightwards.
    const bool rightwards = !(head && Fraction(head->StartNum, head->Den) > Fraction(r->StartNum, r->Den));
    int32_t previous = levelsOf(ValueOf(*chord));
    for (TRestGraphic* q = rightwards ? r : last; q; q = rightwards ? q->Right : q->Left) {
      q->InBeam = 1;
      if (q->Value > 4 && !HasBeamAt(group->Beams, q->Value, q->X)) {
        // Levels that the neighbour also has are lengthened over the rest, and deeper ones begin
        // as a new stub. After an eighth (previous 0) a sixteenth rest extends level 0 and adds
        // level 1.
        for (int32_t j = 0; j <= q->Value / 16; ++j) {
          if (j > previous)
            AddBeam(group->Beams, j, BaseY + 3 * j, q->X - 3, q->X + 3);
          else
            ExtendBeam(group->Beams, j, rightwards ? q->X + 3 : q->X - 3, rightwards);
        }
      } else if (q->Value < 8 && HasBeamAt(group->Beams, q->Value, q->X)) {
        SplitBeams(group->Beams, q->Value / 16, q->X - 3, q->X + 3);
      }
      previous = levelsOf(q->Value);
    }
  }
}

}  // namespace quor
