// Stems and beams: the stem groups of each voice of a staff in a bar, their
// directions, stem ends and beam lines, chord seconds, beam segments and
// hooks, and the tie records.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "layout/Sequence_C2.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/NotePieces.h"
#include "song/PartDataUnit.h"
#include "song/SystemsManager.h"

namespace quor {

namespace {

constexpr int32_t kStemLength = 21;  // seven diatonic steps
constexpr int32_t kBeamGap = 5;      // between beam levels, and a hook's length
constexpr int32_t kTabStemGap = 8;   // from a fret number to its stem
// The slope limit gives up after this many rounds and leaves the beam flat.
constexpr int32_t kMaxSlopeRounds = 64;
// The stem direction of a drum instrument: a signed 16-bit value per pitch.
constexpr size_t kDrumStemDirectionOffset = 256;

int32_t UnitValue(const TNotesUnit& u) { return u.Notes.empty() || !u.First().Note ? 4 : u.First().Note->NoteValue; }
const TNoteRec& UnitNote(const TNotesUnit& u) { return *u.First().Note; }
int32_t HeadOffset(const TPartStaff& staff, int32_t direction) {
  return staff.HeadOffset[static_cast<size_t>(std::clamp(direction + 1, 0, 2))];
}

// The end that lies further in the stem direction: the higher one for up
// stems, the lower one for down stems.
int32_t FurtherEnd(const TStemGroup& g) { return g.Direction > 0 ? std::min(g.Y1, g.Y2) : std::max(g.Y1, g.Y2); }
void MakeFlat(TStemGroup& g, int32_t y) {
  g.Y1 = g.Y2 = y;
  g.Slope = 0;
}
double SlopeOf(const TStemGroup& g) {
  return g.X2 != g.X1 ? static_cast<double>(g.Y2 - g.Y1) / static_cast<double>(g.X2 - g.X1) : 0.0;
}

// A fraction's denominator after taking out the powers of two it shares
// with its numerator.
int32_t ReducedDenominator(int32_t num, int32_t den) {
  while (den % 2 == 0 && num % 2 == 0) {
    num /= 2;
    den /= 2;
  }
  return den;
}

// Whether a right hook of a note turns left: its start lies on a finer
// grid position of its beat than its end.
bool HookTurnsLeft(const barheadtyp* bar, const TNoteRec& n) {
  const int32_t num = bar ? bar->Numerator : 0;
  if (num <= 0 || n.Den == 0 || n.Den % num != 0) return false;
  const int32_t u = n.Den / num;
  const int32_t s = n.StartNum % u;
  const int32_t t = (n.LenNum + s) % u;
  if (IsPowerOfTwo(u)) return ReducedDenominator(t, u) < ReducedDenominator(s, u);
  if (u % 3 == 0) return t % 3 == 0 && s % 3 != 0;
  return false;
}

}  // namespace

int32_t StemEndSnap(int32_t y, int32_t centre, int32_t direction, int32_t noteValue) {
  const int32_t v = noteValue / 32;
  if (std::abs(centre - y) % 6 != 0) {
    y += direction;
    if (noteValue > 8) y -= direction * (5 * v - 1);
  } else if (noteValue > 16) {
    y -= direction * (5 * v + 1);
  }
  if ((direction > 0 && y > centre) || (direction < 0 && y < centre)) {
    y = centre;
    if (noteValue > 16) y -= direction * (5 * v + 1);
  }
  return y;
}

// ---- Stem groups ----

void Museq_C2::BuildStems(int32_t staffNo) {
  TPartStaff& staff = *FormatPartStaff;
  TSinglePartData& part = *staff.Part;
  barheadtyp* bar = FormatBar;
  const int32_t centre = staff.StaffCentre[static_cast<size_t>(std::clamp(staffNo, 1, 2) - 1)];
  const bool oneVoice = Work.Voices.size() == 1;
  const TSongAttributes* attributes = Attributes.get();
  const double minSlope = attributes ? attributes->MinBeamAngle : 0;
  const double maxSlope = attributes ? attributes->MaxBeamAngle : 0;
  const int32_t flatThreshold = attributes ? attributes->MinPitchInterval : 0;
  const int32_t minClearance = attributes ? attributes->MinStemLength : 0;

  for (TVoiceExtent& e : Work.Voices) {
    TSuperObject& v = *e.Object;
    // The note units of the voice in time order.
    std::vector<std::unique_ptr<TNotesUnit>> units;
    for (auto& g : v.StemGroups)
      for (auto& u : g->Units) units.push_back(std::move(u));
    v.StemGroups.clear();
    const bool freeDirection =
        e.Voice < 1 || e.Voice > 4 || part.VoiceStemDirections[static_cast<size_t>(e.Voice - 1)] == 0;

    for (size_t at = 0; at < units.size();) {
      // 1. The group: short notes of one beat group without a full break.
      size_t end = at + 1;
      if (UnitValue(*units[at]) > 4)
        while (end < units.size() && UnitValue(*units[end]) >= 8 && NoteBeamBreakLevel(UnitNote(*units[end])) != 8 &&
               SameBeatGroup(bar, UnitNote(*units[end - 1]), UnitNote(*units[end])))
          ++end;
      const bool voiceStart = at == 0;
      auto group = std::make_unique<TStemGroup>();
      TStemGroup& g = *group;
      for (size_t k = at; k < end; ++k) g.Units.push_back(std::move(units[k]));
      at = end;

      // 2. Extent and the shortest value.
      g.TopY = g.Units.front()->First().Y;
      g.BottomY = g.Units.front()->Last().Y;
      int32_t maxValue = 0;
      for (const auto& u : g.Units) {
        g.TopY = std::min(g.TopY, u->First().Y);
        g.BottomY = std::max(g.BottomY, u->Last().Y);
        maxValue = std::max(maxValue, UnitValue(*u));
      }
      g.MaxValue = static_cast<uint8_t>(std::clamp(maxValue, 0, 255));

      // 3. Direction.
      const TNoteRec& first = UnitNote(*g.Units.front());
      int32_t dir = v.Direction;
      int16_t drumDir = 0;
      if (staff.Kind == kStaffDrum && staff.DrumMap) {
        const size_t p = kDrumStemDirectionOffset + 2 * static_cast<size_t>(std::min<int32_t>(first.Pitch, 127));
        drumDir = static_cast<int16_t>((*staff.DrumMap)[p] | (*staff.DrumMap)[p + 1] << 8);
      }
      if (drumDir != 0) {
        dir = drumDir > 0 ? 1 : -1;
      } else if (oneVoice && freeDirection) {
        dir = centre >= g.BottomY || (centre >= g.TopY && centre - g.TopY >= g.BottomY - centre) ? -1 : 1;
        if (NoteStemFlipped(first)) dir = -dir;
      } else if (NoteStemFlipped(first) && !voiceStart) {
        dir = -dir;
      }
      g.Direction = static_cast<int8_t>(dir);
      for (auto& u : g.Units) u->Direction = dir;

      // 4. Stem ends.
      const TNotesUnit& u1 = *g.Units.front();
      const TNotesUnit& u2 = *g.Units.back();
      g.X1 = u1.First().X + HeadOffset(staff, dir);
      g.X2 = u2.First().X + HeadOffset(staff, dir);
      g.Y1 = dir > 0 ? u1.First().Y - kStemLength : u1.Last().Y + kStemLength;
      g.Y2 = dir > 0 ? u2.First().Y - kStemLength : u2.Last().Y + kStemLength;
      g.Slope = 0;

      // 5. Beam line. Units that all stand at one x have no slope: the
      // beam is flat.
      const bool oneX = g.X1 == g.X2;
      bool flat = g.Units.size() < 2 || oneX;
      if (!flat) {
        g.Slope = SlopeOf(g);
        for (size_t a = 0; a < g.Units.size() && !flat; ++a)
          for (size_t b = a + 1; b < g.Units.size() && !flat; ++b)
            flat = g.Units[a]->First().Y == g.Units[b]->First().Y;
        flat = flat || std::abs(g.Y2 - g.Y1) <= 3 * flatThreshold;
      }
      if (flat) MakeFlat(g, FurtherEnd(g));

      // 6. Clearance between the beam line and the outer notes.
      int32_t smallest = 32000;
      for (const auto& u : g.Units) {
        const int32_t x = u->First().X + HeadOffset(staff, dir);
        const int32_t line = LinearAt(g.X1, g.Y1, x, g.Slope);
        smallest = std::min(smallest, dir > 0 ? u->First().Y - line : line - u->Last().Y);
      }
      if (smallest < minClearance) {
        const int32_t move = (minClearance - smallest) / 3 * 3;
        g.Y1 -= dir * move;
        g.Y2 -= dir * move;
      }

      // 7. Onto the staff grid.
      g.Y1 = StemEndSnap(g.Y1, centre, dir, g.MaxValue);
      g.Y2 = StemEndSnap(g.Y2, centre, dir, g.MaxValue);
      if (!flat) g.Slope = SlopeOf(g);

      // 8. Slope limits.
      if (!flat) {
        if (std::abs(g.Slope) < minSlope) {
          MakeFlat(g, FurtherEnd(g));
          flat = true;
        } else if (std::abs(g.Slope) > maxSlope && g.X1 < g.X2) {
          int32_t moved = 0;  // 1 the start, 2 the end
          for (int32_t round = 0;; ++round) {
            // The end behind in the stem direction.
            const int32_t behind = (dir > 0 ? g.Y1 > g.Y2 : g.Y1 < g.Y2) ? 1 : 2;
            if ((moved != 0 && behind != moved) || round == kMaxSlopeRounds) {
              MakeFlat(g, behind == 1 ? g.Y1 : g.Y2);
              flat = true;
              break;
            }
            int32_t& y = behind == 1 ? g.Y1 : g.Y2;
            y = StemEndSnap(y - 3 * dir, centre, dir, g.MaxValue);
            moved = behind;
            g.Slope = SlopeOf(g);
            if (!(std::abs(g.Slope) > maxSlope)) break;
          }
        }
      }

      // 9. Stem adjustments of the first and the last note.
      g.Y1 -= dir * 3 * NoteStemAdjust(first);
      if (g.Units.size() > 1) g.Y2 -= dir * 3 * NoteStemAdjust(UnitNote(u2));
      // A stem shortened past the note it starts from goes on the head's
      // other side.
      if (dir > 0 ? g.Y1 > u1.Last().Y : g.Y1 < u1.First().Y)
        g.X1 = (dir > 0 ? u1.Last().X : u1.First().X) + HeadOffset(staff, -dir);
      if (g.Units.size() > 1 && (dir > 0 ? g.Y2 > u2.Last().Y : g.Y2 < u2.First().Y))
        g.X2 = (dir > 0 ? u2.Last().X : u2.First().X) + HeadOffset(staff, -dir);
      g.Slope = oneX ? 0 : SlopeOf(g);

      // 10. Ties.
      if (part.Kind != kPartAudio) {
        const bool severalVoices = Work.Voices.size() > 1;
        auto visit = [&](TNotesUnit& u, uint8_t continues) {
          bool firstOfUnit = true;
          for (size_t k = 0; k < u.Notes.size(); ++k) {
            TGraphNote& n = *u.Notes[k];
            if (k > 0 && n.Note && NoteIsRhythmNote(*n.Note)) break;
            if (continues == 0 && !(n.Note && n.Note->TiePrev)) continue;
            TTieRec t;
            t.Note = &n;
            t.Continues = continues;
            if (severalVoices)
              t.Direction = v.Direction;
            else if (e.MaxChord <= 1)
              t.Direction = -dir;
            else
              t.Direction = firstOfUnit ? 1 : -1;
            firstOfUnit = false;
            g.Ties.push_back(t);
          }
        };
        TNotesUnit& lead = *g.Units.front();
        if (FormatDisplayIndex == 0 && UnitNote(lead).StartNum == 0) visit(lead, 0);
        for (auto& u : g.Units)
          if (UnitNote(*u).TieNext) visit(*u, 1);
      }
      v.StemGroups.push_back(std::move(group));
    }
  }
}

// ---- Chord seconds ----

void Museq_C2::ResolveChordSeconds() {
  TPartStaff& staff = *FormatPartStaff;
  TSinglePartData& part = *staff.Part;
  struct THead {
    TGraphNote* Note;
    TNotesUnit* Unit;
    TStemGroup* Group;
  };
  std::unordered_map<const TNoteRec*, THead> heads;
  for (TVoiceExtent& e : Work.Voices)
    for (auto& g : e.Object->StemGroups)
      for (auto& u : g->Units)
        for (auto& n : u->Notes) heads[n->Note] = {n.get(), u.get(), g.get()};

  const int32_t lastString = std::clamp(part.StringCount, 1, kMaxTabStrings) - 1;
  std::vector<THead> slot;
  for (const TTimeSlot& s : Work.Slots) {
    slot.clear();
    for (const TSlotNote& sn : s.Notes)
      if (auto it = heads.find(sn.Note); it != heads.end()) slot.push_back(it->second);
    if (slot.size() < 2 || !slot.front().Note->Note || NoteIsRhythmNote(*slot.front().Note->Note)) continue;

    if (staff.Kind == kStaffTab) {
      // Two numbers never share a string: a note goes on the string after
      // its upper neighbour's while there is one.
      for (size_t k = 1; k < slot.size(); ++k) {
        TNoteRec& prev = *slot[k - 1].Note->Note;
        TNoteRec& note = *slot[k].Note->Note;
        const int32_t above = NoteTabString(prev);
        if (NoteTabString(note) > above || above >= lastString) continue;
        SetNoteTabString(note, above + 1);
        slot[k].Note->Y = slot[k - 1].Note->Y + 8;
      }
      continue;
    }

    auto isSecond = [](const THead& upper, const THead& lower) {
      const int32_t dy = lower.Note->Y - upper.Note->Y;
      if (dy < 0 || dy > 3 || upper.Note->X != lower.Note->X) return false;
      const TNoteRec* a = upper.Note->Note;
      const TNoteRec* b = lower.Note->Note;
      return a && b &&
             (a->Pitch != b->Pitch || static_cast<int64_t>(a->LenNum) * (b->Den ? b->Den : 1) !=
                                          static_cast<int64_t>(b->LenNum) * (a->Den ? a->Den : 1));
    };
    // The head the stem starts from takes its whole chord along when the
    // second is formed with another voice's note.
    auto move = [](THead& moved, const THead& other, int32_t dx) {
      const TNotesUnit& u = *moved.Unit;
      const bool stemNote = u.Direction > 0 ? moved.Note == &u.Last() : moved.Note == &u.First();
      if (stemNote && other.Unit != moved.Unit)
        for (auto& n : moved.Unit->Notes) n->X += dx;
      else
        moved.Note->X += dx;
    };
    for (size_t k = 0; k + 1 < slot.size(); ++k)
      if (slot[k].Group->Direction < 0 && isSecond(slot[k], slot[k + 1]))
        move(slot[k + 1], slot[k], 6 * slot[k + 1].Group->Direction);
    for (size_t k = slot.size() - 1; k > 0; --k)
      if (slot[k - 1].Group->Direction > 0 && isSecond(slot[k - 1], slot[k])) move(slot[k - 1], slot[k], 6);
  }
}

void Museq_C2::BuildBeamsAndGraces(int32_t staffNo) {
  if (Work.Voices.empty()) return;
  if (FormatPartStaff->Kind == kStaffAudio) {
    for (TVoiceExtent& e : Work.Voices) BuildBeams(*e.Object);
    return;
  }
  ResolveChordSeconds();
  for (TVoiceExtent& e : Work.Voices) BuildBeams(*e.Object);
  BuildGraceGroups(staffNo);
}

// ---- Beams ----

namespace {

// The beams and stems of one stem group.
class TBeamBuilder {
 public:
  TBeamBuilder(TStemGroup& group, const TPartStaff& staff, const barheadtyp* bar, int32_t centre, bool oneVoice)
      : g_(group), staff_(staff), bar_(bar), centre_(centre), oneVoice_(oneVoice), tab_(staff.Kind == kStaffTab) {}

  void Build() {
    for (size_t at = 0; at < g_.Units.size(); at = Run(at, 0, 8, 1, g_.Units.size()) + 1) {
    }
  }

 private:
  TNotesUnit& Unit(size_t i) const { return *g_.Units[i]; }
  double LineAt(int32_t x) const { return LinearAtExact(g_.X1, g_.Y1, x, g_.Slope); }
  int32_t Side(const TNotesUnit& u) const { return u.First().Y > LineAt(u.First().X) ? 1 : -1; }
  int32_t StemX(const TNotesUnit& u, int32_t side) const {
    return (side > 0 ? u.Last().X : u.First().X) + HeadOffset(staff_, side);
  }

  // A run from unit at: returns the index of its last unit.
  size_t Run(size_t at, int32_t depth, int32_t e, int32_t hook, size_t stop) {
    size_t last = at;
    if (UnitValue(Unit(at)) > 4)
      while (last + 1 < g_.Units.size() && last + 1 != stop && UnitValue(Unit(last + 1)) >= e &&
             NoteBeamBreakLevel(UnitNote(Unit(last + 1))) != e)
        ++last;
    if (last == at) {
      if (depth == 0)
        SingleStem(Unit(at));
      else
        Hooks(at, depth, hook);
      return last;
    }
    bool deeper = false;
    for (size_t k = at; k <= last; ++k) deeper = deeper || UnitValue(Unit(k)) > e;
    if (deeper)
      for (size_t k = at; k <= last; ++k)
        if (UnitValue(Unit(k)) > e) k = Run(k, depth + 1, 2 * e, k == last ? -1 : 1, last + 1);
    TBeamRec b;
    b.Unit1 = &Unit(at);
    b.Unit2 = &Unit(last);
    b.Level = depth;
    b.X1 = StemX(Unit(at), Side(Unit(at)));
    b.X2 = StemX(Unit(last), Side(Unit(last)));
    b.Y1 = LinearAt(g_.X1, g_.Y1, b.X1, g_.Slope) + kBeamGap * depth * g_.Direction;
    b.Y2 = LinearAt(g_.X1, g_.Y1, b.X2, g_.Slope) + kBeamGap * depth * g_.Direction;
    g_.Beams.push_back(b);
    if (depth == 0)
      for (size_t k = at; k <= last; ++k) BeamedStem(Unit(k));
    return last;
  }

  void BeamedStem(TNotesUnit& u) {
    const int32_t side = Side(u);
    u.Direction = side;
    u.StemX = StemX(u, side);
    if (tab_)
      u.StemStartY = side > 0 ? u.First().Y - kTabStemGap : u.Last().Y + kTabStemGap;
    else
      u.StemStartY = side > 0 ? u.Last().Y : u.First().Y;
    const double line = LineAt(u.StemX);
    // Rounded towards the notes (up stems) or away from them; a line that
    // meets the stem on a whole unit stays there whatever the float error.
    constexpr double kExact = 1e-6;
    u.StemEndY = static_cast<int32_t>(side > 0 ? std::ceil(line - kExact) : std::floor(line + kExact));
    if (side != g_.Direction) {
      const int32_t value = UnitValue(u);
      const int32_t extra = (value > 8) + (value > 16) + (value > 32);
      u.StemEndY -= side * kBeamGap * extra;
    }
  }

  void SingleStem(TNotesUnit& u) {
    const int32_t dir = g_.Direction;
    u.Direction = dir;
    int32_t end = dir > 0 ? u.First().Y - kStemLength : u.Last().Y + kStemLength;
    if (oneVoice_ && (dir > 0 ? end > centre_ : end < centre_)) end = centre_;
    end -= dir * 3 * NoteStemAdjust(UnitNote(u));
    const int32_t value = UnitValue(u);
    if (value >= 32) end -= dir * 6 * (value / 32);
    u.StemEndY = end;
    const TGraphNote& from = dir > 0 ? u.Last() : u.First();
    u.StemX = from.X + HeadOffset(staff_, dir);
    if (tab_)
      u.StemStartY = dir > 0 ? u.First().Y - kTabStemGap : u.Last().Y + kTabStemGap;
    else
      u.StemStartY = from.Y;
  }

  // The partial beams of a unit that has no neighbour at this depth: from
  // the depth it stands alone at down to its own value.
  void Hooks(size_t at, int32_t depth, int32_t hook) {
    TNotesUnit& u = Unit(at);
    const int32_t value = UnitValue(u);
    const int32_t n = value == 16 ? 1 : value == 32 ? 2 : value == 64 ? 3 : 0;
    if (hook > 0 && at > 0 && HookTurnsLeft(bar_, UnitNote(u))) hook = -1;
    const int32_t x = StemX(u, Side(u));
    for (int32_t k = depth; k <= n; ++k) {
      TBeamRec b;
      b.Unit1 = b.Unit2 = &u;
      b.UseUnit1 = 1;
      b.Level = k;
      b.X1 = std::min(x, x + kBeamGap * hook);
      b.X2 = std::max(x, x + kBeamGap * hook);
      b.Y1 = LinearAt(g_.X1, g_.Y1, b.X1, g_.Slope) + kBeamGap * k * g_.Direction;
      b.Y2 = LinearAt(g_.X1, g_.Y1, b.X2, g_.Slope) + kBeamGap * k * g_.Direction;
      g_.Beams.push_back(b);
    }
  }

  TStemGroup& g_;
  const TPartStaff& staff_;
  const barheadtyp* bar_;
  int32_t centre_;
  bool oneVoice_;
  bool tab_;
};

}  // namespace

void Museq_C2::BuildBeams(TSuperObject& voice) {
  TPartStaff& staff = *FormatPartStaff;
  TSinglePartData& part = *staff.Part;
  barheadtyp* bar = FormatBar ? FormatBar : voice.Bar;
  const bool audio = staff.Kind == kStaffAudio;
  const bool oneVoice = Work.Voices.size() == 1;

  BuildTupletRecords(voice);
  if (!audio || oneVoice) BuildGapRests(voice);
  MergeTupletRecords(voice);
  BuildTupletBrackets(voice);
  // The voice's slurs are placed over the finished staff; they have no
  // stem-group positions to take here yet.
  if (audio) return;

  const int32_t centre = staff.StaffCentre[static_cast<size_t>(std::clamp(voice.StaffNo, 1, 2) - 1)];
  for (auto& group : voice.StemGroups) {
    TStemGroup& g = *group;
    if (bar && bar->HighGraph) {
      const int32_t high = std::min({g.TopY, g.Y1, g.Y2});
      const int32_t known = bar->HighGraph->GetValue(part.Key);
      if (known == HighGraphUnset || high < known) bar->HighGraph->SetValue(part.Key, high);
    }
    if (g.Units.empty()) continue;
    TBeamBuilder(g, staff, bar, centre, oneVoice).Build();
  }

  if (staff.Kind == kStaffDigit) {
    if (voice.Voice >= 2 && bar)
      voice.BaseY = EnsureTextLineNode(bar, part.Key, static_cast<int32_t>(voice.Voice)) + staff.StaffCentre[0];
    else
      voice.BaseY = staff.StaffBottomY(1);
  }
  BuildArticulations(voice);
}

void TSuperObject::PruneTuplets() {
  std::erase_if(Tuplets, [](const std::unique_ptr<TTupletBracket>& t) { return !t || t->Keep == 0; });
}

}  // namespace quor
