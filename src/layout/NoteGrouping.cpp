// Sorting the notes of one staff of a part in one bar into time timeSlots,
// threads through the timeSlots, voice objects and their note units; the
// display form of rhythm notes; the voices' stem directions.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <tuple>

#include "layout/Sequence_C2.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/NotePieces.h"
#include "song/PartDataUnit.h"
#include "song/VoiceMatch.h"

namespace quor {

void TStaffBarWork::Clear() {
  Slots.clear();
  Threads.clear();
  ThreadOrder.clear();
  Voices.clear();
  ByStart.clear();
  ByEnd.clear();
  NoteCount = 0;
}

namespace {

int64_t Den(const TNoteRec& n) { return n.Den ? n.Den : 1; }
// a/b against c/d: negative, 0 or positive.
int64_t CompareFractions(int64_t a, int64_t b, int64_t c, int64_t d) { return a * d - c * b; }
int64_t CompareEndToStart(const TNoteRec& earlier, const TNoteRec& later) {
  return CompareFractions(earlier.StartNum + earlier.LenNum, Den(earlier), later.StartNum, Den(later));
}
bool SameStart(const TNoteRec& a, const TNoteRec& b) {
  return CompareFractions(a.StartNum, Den(a), b.StartNum, Den(b)) == 0;
}
bool SameLength(const TNoteRec& a, const TNoteRec& b) {
  return CompareFractions(a.LenNum, Den(a), b.LenNum, Den(b)) == 0;
}

// Whether the earlier note, ending before the later one starts, leaves a
// gap that may be written: a position from the earlier note's end to the
// later note's start, on the earlier note's grid, that lies on both grids
// and on a beat, or both grids are multiples of the numerator, or they are
// powers of two apart.
bool GapFits(const TNoteRec& earlier, const TNoteRec& later, int32_t numerator) {
  const int64_t g1 = Den(earlier), g2 = Den(later);
  const int64_t e1 = earlier.StartNum + earlier.LenNum;
  const int64_t last = later.StartNum * g1 / g2;  // the later start on the first grid, rounded down
  const int64_t num = std::max(numerator, 1);
  const bool multiples = g1 % num == 0 && g2 % num == 0;
  const int64_t hi = std::max(g1, g2), lo = std::min(g1, g2);
  const bool powers = hi % lo == 0 && IsPowerOfTwo(static_cast<int32_t>(hi / lo));
  for (int64_t k = e1; k <= last; ++k) {
    if ((k * g2) % g1 != 0) continue;
    if (multiples || powers || (k * num) % g1 == 0) return true;
  }
  return false;
}

bool InSequence(const TNoteRec& a, const TNoteRec& b, int32_t numerator) {
  if (NoteIsCue(a) != NoteIsCue(b)) return false;
  const bool aFirst = CompareFractions(a.StartNum, Den(a), b.StartNum, Den(b)) <= 0;
  const TNoteRec& earlier = aFirst ? a : b;
  const TNoteRec& later = aFirst ? b : a;
  const int64_t c = CompareEndToStart(earlier, later);
  if (c == 0) return true;
  return c < 0 && GapFits(earlier, later, numerator);
}

// Every field of a note the page can show (all but its velocity, passage
// and links).
using TNoteCopyKey = std::tuple<uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, int32_t, int32_t, uint8_t, uint8_t,
                                uint8_t, uint8_t, uint16_t, int32_t, uint32_t>;
TNoteCopyKey CopyKey(const TNoteRec& n) {
  return {n.StartNum,    n.LenNum,    n.Den,       n.NoteValue,      n.Pitch,    n.Spelling, n.StartOffset, n.EndOffset,
          n.NoteFlags,   n.BeamVoiceFlags, n.ArticFlags, n.TabFlags, n.StemTupletFlags, n.RegionId, n.TremoloFlags};
}
constexpr int32_t kDrawnCopies = 4;

// Indexes taken from the front by moving on, so that a slot of many notes
// costs no shifting; the storage is kept from slot to slot.
class TIndexQueue {
 public:
  void Clear() {
    items_.clear();
    head_ = 0;
  }
  size_t size() const { return items_.size() - head_; }
  bool empty() const { return size() == 0; }
  int32_t front() const { return items_[head_]; }
  int32_t operator[](size_t k) const { return items_[head_ + k]; }
  void push_back(int32_t v) { items_.push_back(v); }
  void pop_front() { ++head_; }
  void EraseAt(size_t k) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(head_ + k)); }
  void EraseValue(int32_t v) {
    auto it = std::find(items_.begin() + static_cast<std::ptrdiff_t>(head_), items_.end(), v);
    if (it != items_.end()) items_.erase(it);
  }

 private:
  std::vector<int32_t> items_;
  size_t head_ = 0;
};

bool FormsChord(const TNoteRec& a, const TNoteRec& b) {
  return SameStart(a, b) && SameLength(a, b) && a.Pitch != b.Pitch && (a.TieNext != nullptr) == (b.TieNext != nullptr);
}

}  // namespace

// ---- Rhythm notes ----

void Museq_C2::RhythmNotesForDisplay(int32_t staffNo) {
  barheadtyp* bar = FormatBar;
  auto& timeSlots = Work.Slots;
  auto startsTone = [](const TSlotNote& s) { return NoteType(*s.Note) == 1 && !s.Note->TiePrev; };
  // (a) Each rhythm note that starts a tone ends where the next one starts.
  for (size_t si = 0; si < timeSlots.size(); ++si) {
    for (size_t ni = 0; ni < timeSlots[si].Notes.size(); ++ni) {
      TSlotNote& sn = timeSlots[si].Notes[ni];
      if (!startsTone(sn) || sn.Graphic->OwnNote) continue;
      const TNoteRec* next = nullptr;
      for (size_t t = si + 1; t < timeSlots.size() && !next; ++t)
        for (const TSlotNote& o : timeSlots[t].Notes)
          if (startsTone(o)) {
            next = o.Note;
            break;
          }
      if (!next) continue;
      TNoteRec& n = *sn.Note;
      bool fits = NoteIsCue(n) == NoteIsCue(*next) && !n.TieNext;
      if (fits) {
        const int64_t c = CompareEndToStart(n, *next);
        fits = c == 0 || (c < 0 && GapFits(n, *next, bar->Numerator));
      }
      if (fits) continue;
      int32_t g = next->Den ? next->Den : 1;
      while ((n.StartNum * g) % Den(n) != 0 && g <= 64) g *= 2;
      if (g > 64 || bar->OwnSlot.FirstNote) continue;
      const int32_t s = static_cast<int32_t>(n.StartNum * g / Den(n));
      const int32_t e = static_cast<int32_t>(next->StartNum * g / Den(*next));
      if (e <= s || e > g || g > 255) continue;  // damaged starts beyond the bar stay as they are
      // The end step is the last one the tone covers.
      if (!BuildTiedNotesForDisplay(n.Pitch, n.Spelling, n.Velocity, 0, 0,
                                    {static_cast<uint8_t>(s), static_cast<uint8_t>(g)},
                                    {static_cast<uint8_t>(e - 1), static_cast<uint8_t>(g)}, 0, NoteStaff(n),
                                    NoteVoice(n), bar))
        continue;
      // Detach the pieces from the scratch slot; they belong to their graphics.
      std::vector<std::unique_ptr<TNoteRec>> pieces;
      for (TNoteRec* p = bar->OwnSlot.FirstNote; p;) {
        TNoteRec* following = p->Next;
        p->Next = nullptr;
        pieces.emplace_back(p);
        p = following;
      }
      bar->OwnSlot.FirstNote = nullptr;
      if (pieces.empty()) continue;
      for (auto& p : pieces) {
        p->Spelling = n.Spelling;
        p->Pitch = n.Pitch;
        SetNoteRhythmBit(*p, true);
        SetNoteStemFlipped(*p, NoteStemFlipped(n));
        SetNoteBeamBreakLevel(*p, NoteBeamBreakLevel(n));
        SetNoteStemAdjust(*p, NoteStemAdjust(n));
        SetNoteSelected(*p, NoteSelected(n));
        SetNoteCue(*p, NoteIsCue(n));
      }
      // The old tone's later pieces leave the later timeSlots.
      for (size_t t = si + 1; t < timeSlots.size(); ++t) {
        auto& list = timeSlots[t].Notes;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const TSlotNote& o) { return IsTiedBackTo(&n, o.Note); }),
                   list.end());
      }
      // The new pieces go into the timeSlots of their starts.
      const int32_t y = sn.Graphic->Y;
      auto place = [&](std::unique_ptr<TNoteRec> piece, TSlotNote& into) {
        into.Note = piece.get();
        into.Graphic->Note = piece.get();
        into.Graphic->OwnNote = std::move(piece);
      };
      place(std::move(pieces.front()), sn);
      for (size_t k = 1; k < pieces.size(); ++k) {
        TNoteRec* p = pieces[k].get();
        auto order = [&](size_t at) {
          return CompareFractions(timeSlots[at].StartNum, timeSlots[at].Den, p->StartNum, Den(*p));
        };
        size_t at = si + 1;
        while (at < timeSlots.size() && order(at) < 0) ++at;
        if (at == timeSlots.size() || order(at) != 0) {
          TTimeSlot slot;
          slot.StartNum = p->StartNum;
          slot.Den = static_cast<int32_t>(Den(*p));
          timeSlots.insert(timeSlots.begin() + static_cast<std::ptrdiff_t>(at), std::move(slot));
        }
        TSlotNote added;
        added.Graphic = std::make_unique<TGraphNote>();
        added.Graphic->X = FormatSystem->TimeToX(FormatDisplayIndex, bar->Numerator, p->StartNum, p->Den);
        added.Graphic->Y = y;
        added.Graphic->NoteBar = bar;
        added.Graphic->StaffNo = staffNo;
        place(std::move(pieces[k]), added);
        timeSlots[at].Notes.push_back(std::move(added));
      }
    }
  }
  // (b) Of several rhythm notes in one slot only the longest stays.
  for (TTimeSlot& slot : timeSlots) {
    int32_t count = 0;
    for (const TSlotNote& o : slot.Notes) count += NoteType(*o.Note) == 1;
    if (count < 2) continue;
    const TSlotNote* keep = nullptr;
    int64_t best = -1;
    bool selected = false;
    for (const TSlotNote& o : slot.Notes) {
      if (NoteType(*o.Note) != 1) continue;
      selected = selected || NoteSelected(*o.Note);
      const int64_t len = NoteAbsEndTick(bar, o.Note, 2) - NoteAbsStartTick(bar, o.Note, 2);
      if (len > best) {
        best = len;
        keep = &o;
      }
    }
    // Only a note the layout made itself takes the selection over.
    if (keep->Graphic->OwnNote && selected) SetNoteSelected(*keep->Note, true);
    const TNoteRec* kept = keep->Note;
    slot.Notes.erase(std::remove_if(slot.Notes.begin(), slot.Notes.end(),
                                    [&](const TSlotNote& o) { return NoteType(*o.Note) == 1 && o.Note != kept; }),
                     slot.Notes.end());
  }
  std::erase_if(timeSlots, [](const TTimeSlot& s) { return s.Notes.empty() && s.Graces.empty(); });
}

// ---- Grouping ----

void Museq_C2::BuildNoteUnits(int32_t staffNo) {
  TPartStaff& staff = *FormatPartStaff;
  TSinglePartData& part = *staff.Part;
  barheadtyp* bar = FormatBar;
  const int32_t numerator = bar->Numerator;
  const bool drums = staff.Kind == kStaffDrum;
  const bool twoStaves = part.StaffCount() == 2 && staff.Kind != kStaffAudio;
  auto& timeSlots = Work.Slots;

  // 1.-2. The staff's notes into time timeSlots.
  bool rhythm = false;
  // The plain notes of the last slot with their copies: looked through
  // while there are few, counted in a map once there are many.
  std::vector<std::pair<TNoteCopyKey, int32_t>> few;
  std::map<TNoteCopyKey, int32_t> many;
  auto copies = [&](const TNoteRec& n) {
    const TNoteCopyKey key = CopyKey(n);
    if (many.empty()) {
      for (auto& [k, count] : few)
        if (k == key) return ++count;
      if (few.size() < 16) {
        few.emplace_back(key, 1);
        return 1;
      }
      many.insert(few.begin(), few.end());
    }
    return ++many[key];
  };
  for (TNoteRec* n : ListOf(PartFirstNote(bar, part.Key))) {
    if (twoStaves) {
      const int st = NoteStaff(*n);
      const bool lower = st == 2 || (st != 1 && n->Pitch <= 57);
      if (lower != (staffNo == 2)) continue;
    }
    if (timeSlots.empty() ||
        CompareFractions(timeSlots.back().StartNum, timeSlots.back().Den, n->StartNum, Den(*n)) != 0) {
      TTimeSlot slot;
      slot.StartNum = n->StartNum;
      slot.Den = static_cast<int32_t>(Den(*n));
      timeSlots.push_back(std::move(slot));
      few.clear();
      many.clear();
    }
    // Copies of a plain note in its slot beyond the four voices a staff
    // shows are not drawn: they could only stack up there (voices in
    // unison stay), and a pile of them (a damaged file, an older import)
    // would make a voice of each copy that every later pass pays for.
    const bool plain = !n->TiePrev && !n->TieNext && !NoteIsGrace(*n) && NoteType(*n) != 1;
    if (plain && copies(*n) > kDrawnCopies) continue;
    ++Work.NoteCount;
    TSlotNote sn;
    sn.Note = n;
    sn.Graphic = std::make_unique<TGraphNote>();
    sn.Graphic->Note = n;
    sn.Graphic->NoteBar = bar;
    sn.Graphic->StaffNo = staffNo;
    const TLayoutPoint at = NoteStaffY(*n, staffNo);
    sn.Graphic->X = at.X;
    sn.Graphic->Y = at.Y;
    if (NoteType(*n) == 1 || staff.Kind == kStaffAudio) {
      sn.Graphic->Y = staff.StaffCentre[static_cast<size_t>(std::clamp(staffNo, 1, 2) - 1)];
      rhythm = rhythm || NoteType(*n) == 1;
    }
    (NoteIsGrace(*n) ? timeSlots.back().Graces : timeSlots.back().Notes).push_back(std::move(sn));
  }
  for (TTimeSlot& slot : timeSlots) {
    std::stable_sort(slot.Graces.begin(), slot.Graces.end(),
                     [](const TSlotNote& a, const TSlotNote& b) { return a.Note->StartOffset > b.Note->StartOffset; });
    if (slot.Notes.empty() && !slot.Graces.empty()) {
      // A grace note alone is shown as a normal note and becomes one.
      slot.Notes.push_back(std::move(slot.Graces.front()));
      slot.Graces.erase(slot.Graces.begin());
      DeferGraceToNormal(bar, part.Key, slot.Notes.front().Note);
    }
  }
  if (rhythm) RhythmNotesForDisplay(staffNo);

  // 3. Each slot from the top.
  for (TTimeSlot& slot : timeSlots) {
    auto higher = [&](const TSlotNote& a, const TSlotNote& b) {
      if (staff.Kind == kStaffTab)
        return a.Graphic->Y != b.Graphic->Y ? a.Graphic->Y < b.Graphic->Y : a.Note->Pitch > b.Note->Pitch;
      if (drums) return a.Graphic->Y < b.Graphic->Y;
      return a.Note->Pitch > b.Note->Pitch;
    };
    std::stable_sort(slot.Notes.begin(), slot.Notes.end(), higher);
  }

  // 4. Threads through the timeSlots.
  auto& threads = Work.Threads;
  auto& order = Work.ThreadOrder;
  auto noteAt = [&](const std::pair<int32_t, int32_t>& p) -> TSlotNote& {
    return timeSlots[static_cast<size_t>(p.first)].Notes[static_cast<size_t>(p.second)];
  };
  auto lastNote = [&](int32_t t) -> TNoteRec& { return *noteAt(threads[static_cast<size_t>(t)].Notes.back()).Note; };
  auto compatible = [&](const TNoteRec& a, const TNoteRec& b) {
    return drums ? DrumNotesShareLine(a.Pitch, b.Pitch) : VoicesCompatible(a, b);
  };
  auto canContinue = [&](int32_t t, const TNoteRec& n) {
    const TNoteRec& last = lastNote(t);
    if (last.TieNext) return last.TieNext == &n;
    if (NoteIsCue(last) != NoteIsCue(n)) return false;
    const int64_t c = CompareEndToStart(last, n);
    if (c > 0 || (c < 0 && !GapFits(last, n, numerator))) return false;
    return compatible(last, n);
  };
  // While the threads stand in falling order of their last notes' pitches
  // (as a pile of new ones does), the place of a thread is found by halving.
  bool orderFalls = true;
  auto pitchOf = [&](int32_t t) { return static_cast<int32_t>(lastNote(t).Pitch); };
  // Moves thread t forward before the first thread whose last note is not
  // higher (fresh: t is not in the order yet).
  auto reorder = [&](int32_t t, bool fresh) {
    auto it = fresh ? order.end() : std::find(order.begin(), order.end(), t);
    const size_t from = it == order.end() ? order.size() : static_cast<size_t>(it - order.begin());
    if (it != order.end()) order.erase(it);
    const int32_t pitch = pitchOf(t);
    const size_t upTo = std::min(from, order.size());
    size_t at = 0;
    if (orderFalls) {
      at = static_cast<size_t>(
          std::partition_point(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(upTo),
                               [&](int32_t o) { return pitchOf(o) > pitch; }) -
          order.begin());
      if (at == upTo && at < order.size() && pitchOf(order[at]) > pitch) orderFalls = false;
    } else {
      while (at < upTo && pitchOf(order[at]) > pitch) ++at;
    }
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), t);
  };
  auto join = [&](int32_t t, int32_t slot, int32_t index, bool fresh = false) {
    TNoteThread& th = threads[static_cast<size_t>(t)];
    th.Notes.push_back({slot, index});
    TSlotNote& sn = noteAt(th.Notes.back());
    sn.Thread = t;
    if (th.Voice == 0) th.Voice = NoteVoice(*sn.Note);
    reorder(t, fresh);
  };
  auto startThread = [&](int32_t slot, int32_t index) {
    TNoteThread th;
    th.FirstSlot = slot;
    threads.push_back(std::move(th));
    join(static_cast<int32_t>(threads.size()) - 1, slot, index, true);
  };
  auto pairScore = [&](int32_t t, const TNoteRec& n, bool& sameVoice) {
    const TNoteRec& last = lastNote(t);
    sameVoice = NoteVoice(last) != 0 && NoteVoice(last) == NoteVoice(n);
    return std::abs(static_cast<int32_t>(last.Pitch) - static_cast<int32_t>(n.Pitch));
  };
  // The best of count (thread, note) pairings that can be joined: the first
  // whose notes share a voice, else the smallest pitch distance (the first
  // of equals); -1 when none can.
  auto bestOf = [&](size_t count, auto pairing) {
    int32_t best = -1, bestScore = 0;
    for (size_t k = 0; k < count; ++k) {
      const auto [t, n] = pairing(k);
      if (!canContinue(t, *n)) continue;
      bool same = false;
      const int32_t score = pairScore(t, *n, same);
      if (same) return static_cast<int32_t>(k);
      if (best < 0 || score < bestScore) {
        best = static_cast<int32_t>(k);
        bestScore = score;
      }
    }
    return best;
  };
  TIndexQueue unmatched, free;
  for (int32_t s = 0; s < static_cast<int32_t>(timeSlots.size()); ++s) {
    TTimeSlot& slot = timeSlots[static_cast<size_t>(s)];
    unmatched.Clear();
    for (int32_t k = 0; k < static_cast<int32_t>(slot.Notes.size()); ++k) unmatched.push_back(k);
    free.Clear();
    bool tiesOut = false;
    for (int32_t t : order) {
      const TNoteRec& last = lastNote(t);
      tiesOut = tiesOut || last.TieNext;
      if (CompareFractions(last.StartNum + last.LenNum, Den(last), slot.StartNum, slot.Den) <= 0 ||
          (last.TieNext && last.TieNext == slot.Notes.front().Note))
        free.push_back(t);
    }
    // Tied pieces continue their thread first, whatever their pitch.
    for (size_t k = 0; tiesOut && k < unmatched.size();) {
      const TNoteRec* n = slot.Notes[static_cast<size_t>(unmatched[k])].Note;
      auto owner = std::find_if(order.begin(), order.end(), [&](int32_t t) { return lastNote(t).TieNext == n; });
      if (owner != order.end()) {
        const int32_t t = *owner;
        free.EraseValue(t);
        join(t, s, unmatched[k]);
        unmatched.EraseAt(k);
      } else {
        ++k;
      }
    }
    while (!unmatched.empty()) {
      const TNoteRec& first = *slot.Notes[static_cast<size_t>(unmatched.front())].Note;
      if (free.size() < unmatched.size()) {
        if (free.empty()) {
          startThread(s, unmatched.front());
          unmatched.pop_front();
          continue;
        }
        const int32_t t = free.front();
        const int32_t best = bestOf(unmatched.size(), [&](size_t k) -> std::pair<int32_t, const TNoteRec*> {
          return {t, slot.Notes[static_cast<size_t>(unmatched[k])].Note};
        });
        free.pop_front();
        if (best >= 0) {
          join(t, s, unmatched[static_cast<size_t>(best)]);
          unmatched.EraseAt(static_cast<size_t>(best));
        } else {
          startThread(s, unmatched.front());
          unmatched.pop_front();
        }
        continue;
      }
      if (free.size() == unmatched.size() && canContinue(free.front(), first)) {
        join(free.front(), s, unmatched.front());
        free.pop_front();
        unmatched.pop_front();
        continue;
      }
      const int32_t best = bestOf(free.size(), [&](size_t k) -> std::pair<int32_t, const TNoteRec*> {
        return {free[k], &first};
      });
      if (best >= 0) {
        join(free[static_cast<size_t>(best)], s, unmatched.front());
        free.EraseAt(static_cast<size_t>(best));
      } else {
        startThread(s, unmatched.front());
      }
      unmatched.pop_front();
    }
  }

  // 5. Voice objects: the longest remaining thread and those that fit it.
  std::vector<int32_t> remaining = order;
  std::vector<std::vector<int32_t>> voiceThreads;
  while (!remaining.empty()) {
    size_t chosenAt = 0;
    for (size_t k = 1; k < remaining.size(); ++k)
      if (threads[static_cast<size_t>(remaining[k])].Notes.size() >
          threads[static_cast<size_t>(remaining[chosenAt])].Notes.size())
        chosenAt = k;
    const int32_t chosen = remaining[chosenAt];
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(chosenAt));
    TNoteThread& ct = threads[static_cast<size_t>(chosen)];
    int32_t voice = ct.Voice;
    std::vector<int32_t> members{chosen};
    std::vector<const TNoteRec*> inVoice;
    for (const auto& p : ct.Notes) inVoice.push_back(noteAt(p).Note);
    for (auto it = remaining.begin(); it != remaining.end();) {
      TNoteThread& th = threads[static_cast<size_t>(*it)];
      bool fits;
      if (drums)
        fits = DrumNotesShareLine(noteAt(ct.Notes.front()).Note->Pitch, noteAt(th.Notes.front()).Note->Pitch);
      else
        fits = th.Voice == voice || th.Voice == 0 || voice == 0;
      for (size_t k = 0; fits && k < th.Notes.size(); ++k) {
        const TNoteRec& n = *noteAt(th.Notes[k]).Note;
        bool chord = false;
        for (size_t q = 0; !chord && q < ct.Notes.size(); ++q) chord = FormsChord(n, *noteAt(ct.Notes[q]).Note);
        if (chord) continue;
        for (size_t q = 0; fits && q < inVoice.size(); ++q) fits = InSequence(n, *inVoice[q], numerator);
      }
      if (!fits) {
        ++it;
        continue;
      }
      if (!drums) voice = th.Voice == 0 ? 0 : voice == 0 ? th.Voice : voice;
      for (const auto& p : th.Notes) inVoice.push_back(noteAt(p).Note);
      members.push_back(*it);
      it = remaining.erase(it);
    }
    voiceThreads.push_back(std::move(members));
    TVoiceExtent e;
    e.Voice = voice;
    Work.Voices.push_back(e);
  }

  // 6. Note units per voice object and slot (each slot's notes dealt out
  // to their voices in one pass); 7. extents.
  std::vector<int32_t> voiceOf(threads.size(), -1);
  for (size_t v = 0; v < voiceThreads.size(); ++v)
    for (int32_t t : voiceThreads[v]) voiceOf[static_cast<size_t>(t)] = static_cast<int32_t>(v);
  std::vector<std::vector<std::unique_ptr<TNotesUnit>>> unitsOf(Work.Voices.size());
  std::vector<size_t> unitSlot(Work.Voices.size(), SIZE_MAX);
  for (size_t at = 0; at < timeSlots.size(); ++at)
    for (TSlotNote& sn : timeSlots[at].Notes) {
      const int32_t v = sn.Thread >= 0 ? voiceOf[static_cast<size_t>(sn.Thread)] : -1;
      if (v < 0 || !sn.Graphic) continue;
      auto& units = unitsOf[static_cast<size_t>(v)];
      if (unitSlot[static_cast<size_t>(v)] != at) {
        units.push_back(std::make_unique<TNotesUnit>());
        unitSlot[static_cast<size_t>(v)] = at;
      }
      units.back()->Notes.push_back(std::move(sn.Graphic));
    }
  for (size_t v = 0; v < Work.Voices.size(); ++v) {
    TVoiceExtent& e = Work.Voices[v];
    auto object = std::make_unique<TSuperObject>(bar, FormatDisplayIndex, bar->Numerator, staffNo, &staff);
    auto group = std::make_unique<TStemGroup>();
    for (auto& unit : unitsOf[v]) {
      // Heads a second apart know each other (dot placement).
      for (size_t k = 0; k + 1 < unit->Notes.size(); ++k)
        if (unit->Notes[k + 1]->Y - unit->Notes[k]->Y == 3) {
          unit->Notes[k]->Neighbour = unit->Notes[k + 1].get();
          unit->Notes[k + 1]->Neighbour = unit->Notes[k].get();
        }
      e.MaxChord = std::max(e.MaxChord, static_cast<int32_t>(unit->Notes.size()));
      group->Units.push_back(std::move(unit));
    }
    e.UnitCount = static_cast<int32_t>(group->Units.size());
    if (!group->Units.empty()) {
      e.FirstX = group->Units.front()->First().X;
      e.LastX = group->Units.back()->First().X;
      e.TiedIn = group->Units.front()->First().Note->TiePrev != nullptr;
    }
    object->StemGroups.push_back(std::move(group));
    e.Object = object.get();
    staff.AddGraphic(std::move(object), std::clamp(staffNo, 1, 2), FormatDisplayIndex);
  }
  for (TVoiceExtent& e : Work.Voices) {
    Work.ByStart.push_back(&e);
    Work.ByEnd.push_back(&e);
  }
  std::stable_sort(Work.ByStart.begin(), Work.ByStart.end(),
                   [](const TVoiceExtent* a, const TVoiceExtent* b) { return a->FirstX < b->FirstX; });
  std::stable_sort(Work.ByEnd.begin(), Work.ByEnd.end(),
                   [](const TVoiceExtent* a, const TVoiceExtent* b) { return a->LastX < b->LastX; });
}

void Museq_C2::SetVoiceDirections() {
  TSinglePartData& part = *FormatPartStaff->Part;
  auto& stored = part.VoiceStemDirections;
  if (std::any_of(stored.begin(), stored.end(), [](int8_t d) { return d == 0; })) stored = {1, -1, 1, -1};
  // Voice 0 counts as up; the first voice object turns its voice's direction
  // around for a later object of the same voice.
  std::array<int32_t, 5> dir{1, stored[0], stored[1], stored[2], stored[3]};
  uint32_t number = 0;
  for (TVoiceExtent* e : Work.ByStart) {
    TSuperObject& v = *e->Object;
    v.Voice = ++number;
    const size_t k = e->Voice >= 1 && e->Voice <= 4 ? static_cast<size_t>(e->Voice) : 0;
    int32_t d = dir[k];
    const TStemGroup* g = v.StemGroups.empty() ? nullptr : v.StemGroups.front().get();
    if (g && !g->Units.empty() && NoteStemFlipped(*g->Units.front()->First().Note)) d = -d;
    v.Direction = static_cast<int8_t>(d);
    if (number == 1) dir[k] = -dir[k];
  }
}

}  // namespace quor
