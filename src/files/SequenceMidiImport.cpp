// A song from a read MIDI file: parts per channel container, drum channels
// found from the file's XG or GS set-up, initial instruments, meters, keys,
// notes, bar events, lyrics, SysEx messages and tempo changes.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <map>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/HexPattern.h"
#include "base/LangTable.h"
#include "files/FileServices.h"
#include "files/MidiFiles.h"
#include "files/SaveAndLoad.h"
#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "layout/Sequence_C.h"
#include "platform/ScratchMemory.h"
#include "song/BarMath.h"
#include "song/NrpnTables.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/SongFonts.h"
#include "song/SysexList.h"
#include "song/SystemsManager.h"

namespace quor {

namespace {

constexpr std::array<uint8_t, 6> kGmOn{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

enum TResetKind { kNoReset, kGmReset, kXgReset, kGsReset };

struct TResetRow {
  TResetKind Kind;
  std::vector<uint8_t> Bytes;  // compared from the start
  size_t MinSize;
};

const std::vector<TResetRow>& ResetTable() {
  static const std::vector<TResetRow> rows{
      {kGmReset, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, 6},
      {kXgReset, {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, 9},
      {kGsReset, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00}, 11},
      {kGsReset, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x00, 0x00, 0x7F}, 11},
  };
  return rows;
}

std::span<const uint8_t> SysexBytes(const TExtraObject& item) {
  const size_t n = std::min(item.Data.size(), static_cast<size_t>(std::max(item.Size, 0)));
  return {item.Data.data(), n};
}

TResetKind ClassifyReset(std::span<const uint8_t> m) {
  for (const TResetRow& row : ResetTable())
    if (m.size() >= row.MinSize && std::equal(row.Bytes.begin(), row.Bytes.end(), m.begin())) return row.Kind;
  return kNoReset;
}

// The items of a kind in tick order, equal ticks in list order.
std::vector<TExtraObject*> ItemsInTickOrder(const TExtraList& list, uint8_t kind) {
  std::vector<TExtraObject*> out;
  for (int32_t i = 0; i < list.Count(); ++i)
    if (TExtraObject* item = list.Items(i); item->Kind == kind) out.push_back(item);
  std::stable_sort(out.begin(), out.end(), [](const TExtraObject* a, const TExtraObject* b) { return a->Tick < b->Tick; });
  return out;
}

const TExtraObject* FirstOfKind(const TExtraList& list, uint8_t kind) { return FindExtraObject(list, kind, 0); }

constexpr int32_t kControllerKind = 0xB - 8;
// A note held longer is taken as one whose note-off went missing.
constexpr int64_t kMaxHeldBarLines = 1024;

// What setting a part up reads from its channel's events, found in one
// pass: its note-ons' range (NoteRange) and the first program, bank
// selects and data entry (FindEvent).
struct TChannelSetUp {
  int32_t Notes = 0, Highest = 0, Lowest = 127;
  int32_t Program = -1, BankMsb = -1, BankLsb = -1, DataEntry = -1;
};
TChannelSetUp ChannelSetUp(const TChanEvents& events) {
  TChannelSetUp s;
  const auto first = [](int32_t& at, int32_t i) {
    if (at < 0) at = i;
  };
  for (int32_t i = 0, n = events.Count(); i < n; ++i) {
    const TChanEvent e = events.Event(i);
    switch (e.Status >> 4) {
      case 0x9:
        if (e.Data2 == 0) break;
        ++s.Notes;
        s.Highest = std::max<int32_t>(s.Highest, e.Data1);
        s.Lowest = std::min<int32_t>(s.Lowest, e.Data1);
        break;
      case 0xB:
        if (e.Data1 == 0) first(s.BankMsb, i);
        else if (e.Data1 == 32) first(s.BankLsb, i);
        else if (e.Data1 == 6) first(s.DataEntry, i);
        break;
      case 0xC:
        first(s.Program, i);
        break;
      default:
        break;
    }
  }
  return s;
}

bool IsNoteOff(const TChanEvent& e) { return (e.Status >> 4) == 0x8 || ((e.Status >> 4) == 0x9 && e.Data2 == 0); }
bool IsNoteOn(const TChanEvent& e) { return (e.Status >> 4) == 0x9 && e.Data2 > 0; }

// The key signature as the key tables hold it: seven sharps or flats are
// written as their enharmonic key; none for a value outside -7..+7.
bool ImportedKey(int32_t value, int32_t& key) {
  if (value < -7 || value > 7) return false;
  key = value == 7 ? -5 : value == -7 ? 5 : value;
  return true;
}

// Finds positions of ticks from the song start, appending bars as needed,
// by walking from the last position found: the import's items come in
// tick order track by track, and bars appended by notes leave the song's
// bar index behind.
class TTickLocator {
 public:
  explicit TTickLocator(Museq_A& song) : song_(song) {
    last_ = {0, 0, song.Head};
    if (song.Head) lastLength_ = BarLengthTicks(song.Head);
  }
  bool Locate(int32_t tick, TBarPos& pos) {
    const int64_t ahead = static_cast<int64_t>(tick) - lastStart_;
    // Most items fall into the bar of the one before.
    if (ahead >= 0 && ahead < lastLength_) {
      pos = {last_.BarIndex, static_cast<int32_t>(ahead), last_.Bar};
      return true;
    }
    pos = {last_.BarIndex, 0, last_.Bar};
    if (!song_.AdvancePosition(pos, SaturateInt32(ahead), true) || !pos.Bar) return false;
    last_ = {pos.BarIndex, 0, pos.Bar};
    lastStart_ = static_cast<int64_t>(tick) - pos.Tick;
    lastLength_ = BarLengthTicks(pos.Bar);
    return true;
  }

 private:
  Museq_A& song_;
  TBarPos last_;
  int64_t lastStart_ = 0;
  int32_t lastLength_ = -1;  // of last_'s bar (the meters are set before items are placed); -1: none
};

// The bar event a channel message of the import makes: controllers (data
// entry after a non-registered parameter number as a part or drum
// parameter), pitch bends and pressures; false for the others (notes,
// programs, parameter-number selects). The parameter number selected is
// carried from message to message.
struct TMessageEvent {
  uint8_t Type;
  int32_t Param, Value;
};
[[gnu::always_inline]] inline bool ChannelMessageEvent(const TChanEvent& e, int32_t& nrpnHigh, int32_t& nrpnLow,
                                                       TMessageEvent& out) {
  switch (e.Status >> 4) {
    case 0xA:
      out = {kEvPolyPressure, e.Data1, e.Data2};
      return true;
    case 0xB:
      switch (e.Data1) {
        case 99:
          nrpnHigh = e.Data2;
          return false;
        case 98:
          nrpnLow = e.Data2;
          return false;
        case 100:
        case 101:
          nrpnHigh = nrpnLow = -1;
          return false;
        case 6: {
          if (nrpnHigh < 0 || nrpnLow < 0) return false;
          int32_t index = 0;
          if (NrpnPartParamIndex(nrpnHigh, nrpnLow, index)) out = {kEvPartParam, index, e.Data2};
          else if (NrpnDrumParamIndex(nrpnHigh, index)) out = {kEvDrumParam, index * 256 + nrpnLow, e.Data2};
          else return false;
          return true;
        }
        default:
          out = {kEvController, e.Data1, e.Data2};
          return true;
      }
    case 0xD:
      out = {kEvChannelPressure, 0, e.Data1};
      return true;
    case 0xE:
      out = {kEvPitchBend, 0, e.Data1 | (e.Data2 << 7)};
      return true;
    default:
      return false;
  }
}

// The value bytes of a message's event (the first three of those
// PackBarEventValue packs; a message's rest are zero).
void PackMessageValue(const TMessageEvent& m, std::array<uint8_t, 3>& a) {
  std::array<uint8_t, 8> all;
  PackBarEventValue(m.Type, m.Param, m.Value, all);
  std::copy_n(all.begin(), a.size(), a.begin());
}

}  // namespace

// The bar events of an import, linked into their bars at the end in tick
// order: events of one tick keep the order in which they were made (a
// reset before the set-up after it, a program before the controllers that
// follow it; channel by channel, then the file's). A channel whose events
// come in tick order keeps its messages' events in its own list of events,
// as runs of a bar each, and they are made from there while linking, merged
// with the others bar by bar; the rest are kept as their fields until then.
// Records are allocated in the order they are linked, so that a bar's list
// lies together in memory for the walks over the song after it.
class TImportedEvents {
 public:
  // Bar lines the import's notes may still cross together (each at most
  // kMaxHeldBarLines): a file of notes held for thousands of bars would
  // otherwise make tied pieces without bound. Notes past it end with
  // their first bar.
  int64_t BarLinesLeft = int64_t{1} << 20;

  // Room for count more events.
  void Expect(size_t count) {
    const size_t want = pending_.size() + count;
    if (want <= pending_.capacity()) return;
    const size_t room = std::max(want, pending_.capacity() * 2);
    pending_.reserve(room);
    places_.reserve(room);
    origins_.reserve(room);
  }
  // An event made by the channel of rank (its index) from its event at
  // index, or by the file (rank kFileRank, index in order); its index, for
  // Drop.
  size_t Add(const TBarPos& pos, TBarEventRec ev, int32_t rank, int32_t index) {
    TPendingMore more{ev.Part, ev.PassageId, ev.PatchRecordIndex, -1};
    if (ev.Data) {
      more.DataIndex = static_cast<int32_t>(data_.size());
      data_.push_back(std::move(ev.Data));
    }
    more_.push_back(more);
    return Put(pos, {ev.Value, ev.Type, ev.Shape, ev.EventFlags, static_cast<uint32_t>(more_.size() - 1)}, ev.Part,
               rank, index);
  }
  // A channel message's event (shape 1, no data block; no tempo), as
  // MakeBarEvent makes it.
  size_t AddMessage(const TBarPos& pos, const TMessageEvent& m, int32_t part, int32_t index) {
    TPending p{{}, m.Type, 1, 0, kNoMore};
    PackBarEventValue(m.Type, m.Param, m.Value, p.Value);
    return Put(pos, p, part, part, index);
  }
  void Drop(size_t index) { places_[index].BarIndex = -1; }

  // A channel whose messages' events are made from its list of events
  // (ChannelMessageEvent), of part = rank; events in tick order.
  void BeginChannel(const TChanEvents& events, int32_t part) {
    streams_.push_back({&events, part, {}, {}});
    run_.First = -1;
  }
  // Its event at index, of a message that makes an event, at pos; the
  // parameter number selected before it. Inline, the run being built kept
  // apart from the list: every message of the file comes here.
  void AddChannelEvent(int32_t index, int32_t tick, const TBarPos& pos, int32_t nrpnHigh, int32_t nrpnLow) {
    if (run_.First >= 0 && run_.BarIndex == pos.BarIndex) {
      run_.End = index + 1;
      run_.LastTick = pos.Tick;
      return;
    }
    if (run_.First >= 0) streams_.back().Runs.push_back(run_);
    run_ = {pos.BarIndex, index, index + 1, static_cast<int64_t>(tick) - pos.Tick, pos.Tick, pos.Tick,
            static_cast<int16_t>(nrpnHigh), static_cast<int16_t>(nrpnLow)};
  }
  // Its event at index makes none after all (a bank select taken into a
  // program).
  void DropChannelEvent(int32_t index) { streams_.back().Dropped.push_back(index); }
  // The channel's events are all added.
  void EndChannel() {
    TStream& s = streams_.back();
    if (run_.First >= 0) s.Runs.push_back(run_);
    run_.First = -1;
    if (s.Dropped.empty()) return;
    std::sort(s.Dropped.begin(), s.Dropped.end());
    // The runs holding dropped events begin and end at the events left.
    std::vector<TRun> kept;
    size_t d = 0;
    for (TRun run : s.Runs) {
      while (d < s.Dropped.size() && s.Dropped[d] < run.First) ++d;
      if (d == s.Dropped.size() || s.Dropped[d] >= run.End) {
        kept.push_back(run);
        continue;
      }
      TRun left = run;
      left.First = -1;
      int32_t high = run.NrpnHigh, low = run.NrpnLow;
      for (int32_t i = run.First; i < run.End; ++i) {
        const int32_t h = high, l = low;
        TMessageEvent m;
        if (!MadeFromChannel(s, i, d, high, low, m)) continue;
        const int32_t tick = static_cast<int32_t>(s.Events->Event(i).Tick - run.BarStart);
        if (left.First < 0) left = {run.BarIndex, i, i + 1, run.BarStart, tick, tick, static_cast<int16_t>(h),
                                    static_cast<int16_t>(l)};
        left.End = i + 1;
        left.LastTick = tick;
      }
      if (left.First >= 0) kept.push_back(left);
    }
    s.Runs = std::move(kept);
  }

  // Links the events into the song's bars and makes the song's default
  // passages (CreateDefaultPassages), the events' numbers written as their
  // records are made: the records are not walked again for them. False
  // when the song's bars held events before; else tempos holds the tempo
  // events linked, in song order.
  bool LinkInto(Museq_A& song, std::vector<Museq_A::TKnownTempoEvent>& tempos) {
    barheadtyp* head = song.Head;
    int32_t bars = 0;
    bool ownEvents = false;  // a bar holds events of its own: they take part too
    for (barheadtyp* bar = head; bar; bar = bar->Next, ++bars) ownEvents = ownEvents || bar->Events;
    TOrder order = PendingByBar();
    while (!order.empty() && order.back().BarIndex >= bars) order.pop_back();
    std::vector<TRunRef> runs = RunsByBar(bars);
    if (ownEvents) {
      Link(head, order, runs, [](int32_t) { return [](const TBarEventRec&) { return -1; }; }, nullptr);
      song.CreateDefaultPassages();
      return false;
    }
    // Each part's events for the passages: only the first and the last of
    // a bar widen them, and the bar's passage is that of all its events.
    std::vector<Museq_A::TPartEventPlaces> parts;
    std::array<int32_t, 256> smallSlot;  // parts 0-255, the usual ones, without hashing
    smallSlot.fill(-1);
    std::unordered_map<int32_t, int32_t> slotOf;
    const auto slotFor = [&](int32_t part) {
      int32_t* small = part >= 0 && part < 256 ? &smallSlot[static_cast<size_t>(part)] : nullptr;
      if (small && *small >= 0) return static_cast<size_t>(*small);
      if (!small)
        if (const auto found = slotOf.find(part); found != slotOf.end()) return static_cast<size_t>(found->second);
      const auto slot = static_cast<int32_t>(parts.size());
      parts.emplace_back().Part = part;
      if (small) *small = slot;
      else slotOf.emplace(part, slot);
      return static_cast<size_t>(slot);
    };
    const auto widen = [&](int32_t part, int32_t barIndex, int32_t first, int32_t last) {
      std::vector<Museq_A::TPassageEventPlace>& events = parts[slotFor(part)].Events;
      if (events.empty() || events.back().BarIndex != barIndex) {
        events.push_back({barIndex, first, 0});
        events.push_back({barIndex, last, 0});
      } else {
        events[events.size() - 2].Tick = std::min(events[events.size() - 2].Tick, first);
        events.back().Tick = std::max(events.back().Tick, last);
      }
    };
    // Bar by bar, the part's places in the order of the parts' first events.
    for (size_t k = 0, r = 0; k < order.size() || r < runs.size();) {
      const int32_t barIndex = std::min(k < order.size() ? order[k].BarIndex : INT32_MAX,
                                        r < runs.size() ? runs[r].BarIndex : INT32_MAX);
      for (; k < order.size() && order[k].BarIndex == barIndex; ++k)
        if (order[k].Part != kTempoPlace) widen(order[k].Part, barIndex, order[k].Tick, order[k].Tick);
      for (; r < runs.size() && runs[r].BarIndex == barIndex; ++r) {
        const TStream& s = streams_[runs[r].Stream];
        const TRun& run = s.Runs[runs[r].Run];
        widen(s.Part, barIndex, run.FirstTick, run.LastTick);
      }
    }
    song.CreateDefaultPassages(parts);
    // Each part's passage number in a bar, found as the bar begins.
    std::vector<size_t> read(parts.size(), 0);
    std::vector<int32_t> numbers(parts.size(), -1);
    Link(head, order, runs, [&](int32_t barIndex) {
      for (size_t slot = 0; slot < parts.size(); ++slot) {
        const Museq_A::TPartEventPlaces& p = parts[slot];
        size_t& at = read[slot];
        while (at < p.Events.size() && p.Events[at].BarIndex < barIndex) at += 2;
        numbers[slot] = p.Placed && at < p.Events.size() && p.Events[at].BarIndex == barIndex ? p.Events[at].Passage : -1;
      }
      return [&](const TBarEventRec& ev) {
        return ev.Type == kEvTempo ? kTempoPassageNumber : numbers[slotFor(ev.Part)];
      };
    }, &tempos);
    return true;
  }

 private:
  // An event's fields but its tick, part and list link; those a channel
  // message's event always has the same (no passage, patch record or data
  // block) in more_ for the few others. A field added to the record needs
  // its place here too.
  struct TPending {
    std::array<uint8_t, 8> Value;
    uint8_t Type, Shape, EventFlags;
    uint32_t More;  // in more_; kNoMore: a channel message's
  };
  struct TPendingMore {
    int32_t Part, PassageId, PatchRecordIndex;
    int32_t DataIndex;  // in data_; -1: none
  };
  static constexpr uint32_t kNoMore = UINT32_MAX;
  static_assert(sizeof(TPending) == 16, "an entry per event: kept small");
  static_assert(sizeof(TBarEventRec) == 56, "TPending and TPendingMore keep every field of the record");
  // Where an event goes (bar -1: dropped), apart from its fields for the
  // sorting; Index: of the event.
  struct TPlace {
    int32_t BarIndex;
    int32_t Tick;
    uint32_t Index;
    int32_t Part;  // kTempoPlace for a tempo event (of no part's passages)
  };
  // Who made an event: the channel of rank and its event at index.
  struct TOrigin {
    int32_t Rank, Index;
  };
  static constexpr int32_t kTempoPlace = INT32_MIN;
  // Events of a channel kept in its list: a run per bar, from the first
  // event that makes one to the last (others between them make none),
  // with the parameter number selected before the first.
  struct TRun {
    int32_t BarIndex;
    int32_t First, End;
    int64_t BarStart;  // the bar's start in the channel's ticks
    int32_t FirstTick, LastTick;
    int16_t NrpnHigh, NrpnLow;
  };
  struct TStream {
    const TChanEvents* Events;
    int32_t Part;
    std::vector<TRun> Runs;
    std::vector<int32_t> Dropped;  // sorted once the channel ends
  };
  struct TRunRef {
    int32_t BarIndex;
    uint32_t Stream, Run;
  };
  // An event of a bar while it is linked: a pending one's index, or a
  // channel message's fields.
  struct TBarItem {
    int32_t Tick;
    uint32_t Pending;  // kNoMore: made from the channel message
    int32_t Part;
    uint8_t Type;
    std::array<uint8_t, 3> Value;  // the rest of the record's are zero
  };
  static_assert(sizeof(TBarItem) == 16, "an entry per event of a bar: kept small");
  // Lists of an entry per event: fresh memory, in large pages.
  template <class T>
  using TScratch = std::vector<T, TScratchAllocator<T>>;
  using TOrder = TScratch<TPlace>;
  TScratch<TPending> pending_;
  TScratch<TPlace> places_;
  TScratch<TOrigin> origins_;
  std::vector<TPendingMore> more_;
  std::vector<std::unique_ptr<TMemChunk>> data_;
  std::vector<TStream> streams_;
  TRun run_{};  // the last run of the channel being added (First -1: none)

 public:
  static constexpr int32_t kFileRank = INT32_MAX;

 private:
  size_t Put(const TBarPos& pos, const TPending& p, int32_t part, int32_t rank, int32_t index) {
    pending_.push_back(p);
    places_.push_back(
        {pos.BarIndex, pos.Tick, static_cast<uint32_t>(places_.size()), p.Type == kEvTempo ? kTempoPlace : part});
    origins_.push_back({rank, index});
    return pending_.size() - 1;
  }

  // Whether the stream's event at i makes an event (m); d walks the
  // dropped events.
  static bool MadeFromChannel(const TStream& s, int32_t i, size_t& d, int32_t& nrpnHigh, int32_t& nrpnLow,
                              TMessageEvent& m) {
    const TChanEvent e = s.Events->Event(i);
    if (!ChannelMessageEvent(e, nrpnHigh, nrpnLow, m)) return false;
    while (d < s.Dropped.size() && s.Dropped[d] < i) ++d;
    return d == s.Dropped.size() || s.Dropped[d] != i;
  }

  // The record of a bar's event (made here, as NewBarEventRec makes it, so
  // that its fields are written once).
  std::unique_ptr<TBarEventRec> MakeRecord(const TBarItem& item) {
    auto ev = std::make_unique<TBarEventRec>();
    ev->Tick = item.Tick;
    if (item.Pending == kNoMore) {
      ev->Type = item.Type;
      ev->Shape = 1;
      ev->EventFlags = 0;
      ev->Value = {item.Value[0], item.Value[1], item.Value[2], 0, 0, 0, 0, 0};
      ev->Part = item.Part;
      ev->PassageId = 0;
      ev->PatchRecordIndex = -1;
      return ev;
    }
    const TPending& p = pending_[item.Pending];
    ev->Type = p.Type;
    ev->Shape = p.Shape;
    ev->EventFlags = p.EventFlags;
    if (BarEventSelected(*ev)) SelectionMayGrow();
    ev->Value = p.Value;
    if (p.More == kNoMore) {
      ev->Part = item.Part;
      ev->PassageId = 0;
      ev->PatchRecordIndex = -1;
      return ev;
    }
    const TPendingMore& more = more_[p.More];
    ev->Part = more.Part;
    ev->PassageId = more.PassageId;
    if (more.DataIndex >= 0) ev->Data = std::move(data_[static_cast<size_t>(more.DataIndex)]);
    ev->PatchRecordIndex = more.PatchRecordIndex;
    return ev;
  }

  // The places of the live pending events by bar, those of a bar in the
  // order they were added: counted out into their bars; bars spread too
  // far for counting are compared instead.
  TOrder PendingByBar() const {
    TOrder order;
    size_t live = 0;
    int32_t low = INT32_MAX, high = 0;
    for (const TPlace& p : places_) {
      if (p.BarIndex < 0) continue;
      ++live;
      low = std::min(low, p.BarIndex);
      high = std::max(high, p.BarIndex);
    }
    if (live == 0) return order;
    const int64_t span = int64_t{high} - low + 1;
    if (span > static_cast<int64_t>(live) * 4 + 1024) {
      order.reserve(live);
      for (const TPlace& p : places_)
        if (p.BarIndex >= 0) order.push_back(p);
      std::sort(order.begin(), order.end(), [&](const TPlace& a, const TPlace& b) {
        return a.BarIndex != b.BarIndex ? a.BarIndex < b.BarIndex : a.Index < b.Index;
      });
      return order;
    }
    std::vector<size_t> next(static_cast<size_t>(span) + 1, 0);
    for (const TPlace& p : places_)
      if (p.BarIndex >= 0) ++next[static_cast<size_t>(p.BarIndex - low) + 1];
    for (size_t k = 1; k < next.size(); ++k) next[k] += next[k - 1];
    order.resize(live);
    for (const TPlace& p : places_)
      if (p.BarIndex >= 0) order[next[static_cast<size_t>(p.BarIndex - low)]++] = p;
    return order;
  }

  // The channels' runs by bar, those of a bar by channel; bars from bars
  // on left out.
  std::vector<TRunRef> RunsByBar(int32_t bars) const {
    std::vector<TRunRef> runs;
    for (size_t s = 0; s < streams_.size(); ++s)
      for (size_t r = 0; r < streams_[s].Runs.size(); ++r)
        if (streams_[s].Runs[r].BarIndex < bars)
          runs.push_back({streams_[s].Runs[r].BarIndex, static_cast<uint32_t>(s), static_cast<uint32_t>(r)});
    std::stable_sort(runs.begin(), runs.end(),
                     [](const TRunRef& a, const TRunRef& b) { return a.BarIndex < b.BarIndex; });
    return runs;
  }

  // Links the records of the events into the bars, bar by bar in tick
  // order, each given the passage number passages(bar)(record) (-1: the one
  // it holds); the tempo events, in order, to tempos when given.
  template <class Passages>
  void Link(barheadtyp* head, const TOrder& order, const std::vector<TRunRef>& runs, Passages passages,
            std::vector<Museq_A::TKnownTempoEvent>* tempos) {
    barheadtyp* bar = head;
    int32_t index = 0;
    std::vector<TBarItem> items, scratch;
    std::vector<size_t> counts;
    for (size_t k = 0, r = 0; k < order.size() || r < runs.size();) {
      const int32_t barIndex = std::min(k < order.size() ? order[k].BarIndex : INT32_MAX,
                                        r < runs.size() ? runs[r].BarIndex : INT32_MAX);
      while (bar && index < barIndex) {
        bar = bar->Next;
        ++index;
      }
      if (!bar) break;
      // The bar's events in the order they were made: channel by channel,
      // each channel's pending ones (programs) among its messages' by their
      // events' places in its list.
      items.clear();
      const auto putPending = [&](const TPlace& p) { items.push_back({p.Tick, p.Index, p.Part, 0, {}}); };
      for (; r < runs.size() && runs[r].BarIndex == barIndex; ++r) {
        const TStream& s = streams_[runs[r].Stream];
        const TRun& run = s.Runs[runs[r].Run];
        for (; k < order.size() && order[k].BarIndex == barIndex && origins_[order[k].Index].Rank < s.Part; ++k)
          putPending(order[k]);
        int32_t high = run.NrpnHigh, low = run.NrpnLow;
        size_t d = static_cast<size_t>(std::lower_bound(s.Dropped.begin(), s.Dropped.end(), run.First) -
                                       s.Dropped.begin());
        for (int32_t i = run.First; i < run.End; ++i) {
          __builtin_prefetch(s.Events->ItemAddress(std::min(i + 64, run.End - 1)));
          for (; k < order.size() && order[k].BarIndex == barIndex && origins_[order[k].Index].Rank == s.Part &&
                 origins_[order[k].Index].Index < i;
               ++k)
            putPending(order[k]);
          TMessageEvent m;
          if (!MadeFromChannel(s, i, d, high, low, m)) continue;
          TBarItem& item = items.emplace_back();
          item.Tick = static_cast<int32_t>(s.Events->Event(i).Tick - run.BarStart);
          item.Pending = kNoMore;
          item.Part = s.Part;
          item.Type = m.Type;
          PackMessageValue(m, item.Value);
        }
      }
      for (; k < order.size() && order[k].BarIndex == barIndex; ++k) putPending(order[k]);
      if (!std::is_sorted(items.begin(), items.end(),
                          [](const TBarItem& x, const TBarItem& y) { return x.Tick < y.Tick; }) &&
          !CountOut(items, BarLengthTicks(bar), scratch, counts))
        std::stable_sort(items.begin(), items.end(),
                         [](const TBarItem& x, const TBarItem& y) { return x.Tick < y.Tick; });
      const auto passage = passages(barIndex);
      TBarEventRec** tail = &bar->Events;
      const bool searched = bar->Events != nullptr;  // the bar held events of its own
      for (const TBarItem& item : items) {
        TBarEventRec* ev = MakeRecord(item).release();
        if (const int32_t number = passage(*ev); number >= 0) ev->PassageId = number;
        if (searched) {
          // After the events the bar holds at or before the tick.
          TBarEventRec** link = &bar->Events;
          while (*link && (*link)->Tick <= ev->Tick) link = &(*link)->Next;
          ev->Next = *link;
          *link = ev;
          continue;
        }
        if (tempos && ev->Type == kEvTempo) tempos->push_back({barIndex, ev});
        ev->Next = nullptr;
        *tail = ev;
        tail = &ev->Next;
      }
    }
    pending_.clear();
    places_.clear();
    origins_.clear();
    more_.clear();
    data_.clear();
    streams_.clear();
  }

  // Sorts the items stably by tick, counting the ticks out (each in the
  // bar: 0 to length - 1); false (nothing done) when the bar is much longer
  // than their number.
  static bool CountOut(std::vector<TBarItem>& items, int32_t length, std::vector<TBarItem>& scratch,
                       std::vector<size_t>& counts) {
    if (length <= 0 || length > static_cast<int64_t>(items.size()) * 4 + 1024) return false;
    counts.assign(static_cast<size_t>(length) + 1, 0);
    for (const TBarItem& x : items) {
      if (x.Tick < 0 || x.Tick >= length) return false;
      ++counts[static_cast<size_t>(x.Tick) + 1];
    }
    for (size_t k = 1; k < counts.size(); ++k) counts[k] += counts[k - 1];
    scratch.resize(items.size());
    for (const TBarItem& x : items) scratch[counts[static_cast<size_t>(x.Tick)]++] = x;
    items.swap(scratch);
    return true;
  }
};

bool IsGsDrumPartSysex(std::span<const uint8_t> m, int32_t& channel) {
  if (m.size() < 11 || !MatchHexPattern("F041104212401v15", 8, m.data()) || m[8] == 0) return false;
  const int32_t block = m[6] & 0x0F;
  channel = block == 0 ? 9 : block <= 9 ? block - 1 : block;
  return true;
}

namespace {

// An imported score takes the layout scale at which one system of all its
// parts fits below the first system's top of the printable page.
void FitScoreToPage(Museq_D& song) {
  if (!song.Attributes || !song.Parts) return;
  TPageFormatRec& f = song.Attributes->ScorePageFormat;
  int64_t height = 0;
  for (int32_t i = 0; i < song.Parts->Count(); ++i) height += LaidOutPartHeight(*song.Parts->PartAt(i));
  const double printable = PageGeometry.PrintableHeight > 0 ? PageGeometry.PrintableHeight : 11.377952756;
  const double room = printable - std::max(f.FirstTop, f.OtherTop);
  if (height <= 0 || !(room > 0)) return;
  const double fit = std::floor(room * UnitsPerInch(1.0) / static_cast<double>(height) * 100) / 100;
  const double scale = f.Scale > 0 ? f.Scale : 1.0;
  if (fit < scale) f.Scale = std::max(fit, 0.1);
}

}  // namespace

std::unique_ptr<Museq_D> Museq_D::CreateFromMidiFile(TMidiFileContainer& file, ITimingCallback* timing,
                                                     TSongCallbacks callbacks, std::unique_ptr<TSyxList>& sysex,
                                                     IProgramActivation* activation, TMidiImportReport& report) {
  auto song = std::make_unique<Museq_D>(timing, std::move(callbacks));
  for (const std::string& line : file.Warnings.Lines()) report.Warnings.push_back(line);
  const int32_t firstTick = file.FirstEventTick();

  // The set-up before the first channel event: resets and drum channels.
  const std::vector<TExtraObject*> sysexItems = ItemsInTickOrder(file.Extras, kExtraSysex);
  TBigSet drums;
  drums.Include(9);
  bool xgSeen = false, gsSeen = false;
  for (const TExtraObject* item : sysexItems) {
    if (item->Tick > firstTick) break;
    const auto m = SysexBytes(*item);
    const TResetKind kind = ClassifyReset(m);
    if (kind == kXgReset) xgSeen = true;
    if (kind == kGsReset) gsSeen = true;
    int32_t channel = 0;
    if (gsSeen && IsGsDrumPartSysex(m, channel)) drums.Include(channel);
  }
  const bool adapt = xgSeen || gsSeen;
  if (adapt) {
    sysex = std::make_unique<TSyxList>();
    sysex->AddMessage(kGmOn);
  }
  for (const TExtraObject* item : sysexItems) {
    if (item->Tick > firstTick) break;
    const auto m = SysexBytes(*item);
    if (adapt && ClassifyReset(m) != kNoReset) continue;
    if (!sysex) sysex = std::make_unique<TSyxList>();
    sysex->AddMessage(m);
  }
  if (xgSeen) {
    for (int32_t c = 0; c < file.Count(); ++c) {
      const TMidiChanContainer& ch = *file.Channel(c);
      const int32_t at = ch.FindEvent(kControllerKind, 0, true, 0, 0);
      if (at >= 0 && ch.Events.Event(at).Data2 == 127) drums.Include(ch.Key);
    }
  }
  if (!adapt) {
    drums.Clear();
    drums.Include(9);
  }

  song->Parts = std::make_unique<TPartData>();
  song->Systems = std::make_unique<TSystemsManager>();
  song->Lines = std::make_unique<TLineData>();

  const int32_t channels = std::min(file.Count(), kMaxImportedChannels);
  if (file.Count() > channels) {
    report.DroppedChannels = file.Count() - channels;
    report.Warnings.push_back(std::to_string(report.DroppedChannels) + " channels past the " +
                              std::to_string(kMaxImportedChannels) + "th were left out.");
  }
  int32_t drumParts = 0, melodicLine = 0;
  for (int32_t i = 0; i < channels; ++i) {
    TMidiChanContainer& ch = *file.Channel(i);
    const bool drum = drums.Contains(ch.Key);
    int32_t line;
    if (drum) {
      line = drumParts * 16 + 9;
      ++drumParts;
    } else {
      line = melodicLine;
    }
    ++melodicLine;
    if (melodicLine % 16 == 9) ++melodicLine;

    std::string name;
    if (const TExtraObject* t = FirstOfKind(ch.Extras, kExtraInstrument)) name = t->Text();
    else if (const TExtraObject* t2 = FirstOfKind(ch.Extras, kExtraTrackName)) name = t2->Text();
    else name = LangText(20) + std::to_string(i + 1);
    TSinglePartData* part = song->Parts->AddNewPart(kPartMidi, line, name);
    const TChannelSetUp setUp = ChannelSetUp(ch.Events);
    const bool drumLine = line % 16 == 9;
    if (drumLine) {
      part->DrumDisplay = 1;
      part->DrumSet = 0;
      part->StaffKind = kStaffTreble;
      part->Height = 70;
      song->Lines->LineModes.SetMode(line, 1);
    } else {
      const int32_t notes = setUp.Notes, highest = setUp.Highest, lowest = setUp.Lowest;
      if (notes > 0 && lowest <= 55 && highest >= 67) {
        part->StaffKind = kStaffGrand;
        part->Height = 120;
      } else if (notes > 0 && lowest <= 55) {
        part->StaffKind = kStaffBass;
        part->Height = 70;
      } else {
        part->StaffKind = kStaffTreble;
        part->Height = 70;
      }
    }
    song->Systems->PlacePart(0, part->Key, i);

    // The initial program with the bank selected before it.
    int32_t program = 0, bankMsb = 0, bankLsb = 0;
    const int32_t pc = setUp.Program;
    // The first data entry, its index moved down by the events taken out
    // before it.
    int32_t firstDataEntry = setUp.DataEntry;
    if (pc >= 0) {
      const TChanEvent pe = ch.Events.Event(pc);
      program = pe.Data1;
      std::vector<int32_t> remove{pc};
      const int32_t msb = setUp.BankMsb;
      if (msb >= 0 && ch.Events.Event(msb).Tick <= pe.Tick) {
        bankMsb = ch.Events.Event(msb).Data2;
        remove.push_back(msb);
      }
      const int32_t lsb = setUp.BankLsb;
      if (lsb >= 0 && ch.Events.Event(lsb).Tick <= pe.Tick) {
        bankLsb = ch.Events.Event(lsb).Data2;
        remove.push_back(lsb);
      }
      std::sort(remove.rbegin(), remove.rend());
      for (int32_t at : remove) {
        ch.Events.Delete(at);
        if (firstDataEntry > at) --firstDataEntry;
      }
    }
    // The pitch-bend range: the first data entry of registered parameter 0.
    int32_t bendRange = 2;
    for (int32_t from = 0;;) {
      const int32_t de = from == 0 ? firstDataEntry : ch.FindEvent(kControllerKind, 6, true, from, 0);
      if (de < 0) break;
      bool registered = false;
      int32_t hi = -1, lo = -1;
      if (ch.FindParameterNumber(registered, hi, lo, de) && registered && ch.Events.Event(hi).Data2 == 0 &&
          ch.Events.Event(lo).Data2 == 0) {
        bendRange = ch.Events.Event(de).Data2;
        std::array<int32_t, 3> remove{de, hi, lo};
        std::sort(remove.rbegin(), remove.rend());
        for (int32_t at : remove) ch.Events.Delete(at);
        break;
      }
      from = de + 1;
    }
    TInitialInstrument* inst = song->Lines->InitialBand.Rekey(-1, line);
    inst->ProgramWord = program | (bankLsb << 8) | (bankMsb << 16) | (drumLine ? static_cast<int32_t>(0x80000000u) : 0);
    inst->InstrumentKey = -1;
    inst->Transpose = 0;
    inst->BendRange = static_cast<int16_t>(bendRange);
  }

  song->InitialTempo = std::make_unique<TinitialTempo>();
  song->InitialTempo->SetTempo(ValidTempo(file.InitialTempo) ? file.InitialTempo : 120.0);

  std::unique_ptr<TQuorReader> defaults;
  if (OpenMidiFileDefaults(defaults) && defaults->Chunks) {
    song->DrumInfo = std::move(defaults->Chunks->DrumInfo);
    song->Fonts = std::move(defaults->Chunks->Fonts);
    song->Attributes = std::move(defaults->Chunks->Attributes);
  }
  defaults.reset();
  song->InitContainers();
  FitScoreToPage(*song);

  NewBarChain(1, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
  song->Tail = song->Head;
  song->Head->StartTempo = song->InitialTempo->TempoValue;

  auto countPastLimit = [&] { ++report.EventsPastLimit; };

  // Meters in tick order, each walked to from the previous one.
  {
    barheadtyp* bar = song->Head;
    int64_t barStart = 0;
    int32_t barIndex = 0;
    for (TExtraObject* item : ItemsInTickOrder(file.Extras, kExtraMeter)) {
      const uint16_t word = item->MeterWord();
      const int32_t num = word >> 8, den = word & 0xFF;
      bool placed = true;
      while (barStart + BarLengthTicks(bar) <= item->Tick) {
        if (barIndex + 1 >= kMaxSongBars) {
          placed = false;
          break;
        }
        barStart += BarLengthTicks(bar);
        if (!bar->Next) {
          AppendBarToChain(bar, song->BarsChanged);
          song->Tail = bar;
          song->BarsChanged.Mark();
        } else {
          bar = bar->Next;
        }
        ++barIndex;
      }
      if (!placed) {
        countPastLimit();
        break;
      }
      if (!ValidMeter(num, den)) continue;
      bar->Numerator = bar->ShownNumerator = static_cast<uint8_t>(num);
      bar->Denominator = bar->ShownDenominator = static_cast<uint8_t>(den);
      song->BarsChanged.Mark();
    }
  }
  {
    Museq_A::TEditGuard edit(*song);
    song->RecalcTiming();
  }

  // Keys: a part's own (channel prefix); else those read without a prefix
  // in the tracks its channel's events came from; else those of tracks
  // without channel events (a conductor track). A change holds from its bar
  // to the part's next change.
  struct TKeyChange {
    int32_t Tick;
    int32_t Key;
    int32_t Track;
  };
  auto keyChanges = [&](const TExtraList& list) {
    std::vector<TKeyChange> out;
    for (TExtraObject* item : ItemsInTickOrder(list, kExtraKey)) {
      int32_t key = 0;
      if (ImportedKey(item->KeyValue(), key)) out.push_back({item->Tick, key, item->Track});
      else ++report.DroppedKeys;
    }
    return out;
  };
  const std::vector<TKeyChange> fileKeys = keyChanges(file.Extras);
  auto fileKeysOfTracks = [&](auto&& inTracks) {
    std::vector<TKeyChange> out;
    for (const TKeyChange& k : fileKeys)
      if (inTracks(k.Track)) out.push_back(k);
    return out;
  };
  std::vector<TKeyChange> conductorKeys;
  if (!fileKeys.empty()) {
    std::unordered_set<int32_t> eventTracks;
    for (int32_t i = 0; i < channels; ++i)
      for (const TTrackSpan& t : file.Channel(i)->Tracks) eventTracks.insert(t.Track);
    conductorKeys = fileKeysOfTracks([&](int32_t track) { return !eventTracks.contains(track); });
  }
  for (int32_t i = 0; i < channels; ++i) {
    const TMidiChanContainer& ch = *file.Channel(i);
    std::vector<TKeyChange> keys = keyChanges(ch.Extras);
    if (keys.empty() && !fileKeys.empty())
      keys = fileKeysOfTracks([&](int32_t track) {
        return std::any_of(ch.Tracks.begin(), ch.Tracks.end(), [&](const TTrackSpan& t) { return t.Track == track; });
      });
    if (keys.empty()) keys = conductorKeys;
    if (keys.empty()) continue;
    std::vector<int32_t> bars;
    for (const TKeyChange& k : keys) {
      TBarPos pos;
      if (!song->TickToPosition(pos, true, k.Tick) || !pos.Bar) {
        countPastLimit();
        bars.push_back(-1);
      } else {
        bars.push_back(pos.BarIndex);
      }
    }
    barheadtyp* bar = song->Head;
    int32_t index = 0, current = 0;
    bool active = false;
    size_t next = 0;
    for (; bar; bar = bar->Next, ++index) {
      while (next < keys.size() && (bars[next] < 0 || bars[next] <= index)) {
        if (bars[next] >= 0) {
          current = keys[next].Key;
          active = true;
        }
        ++next;
      }
      if (active) SetKeyOfPart(*bar->Keys, i, current);
    }
  }
  if (report.DroppedKeys > 0)
    report.Warnings.push_back(std::to_string(report.DroppedKeys) + " key signatures out of range were left out.");

  // The song's length: its bars cover the channel events and the tracks up
  // to their ends. Something that ends on a bar line (a note's note-off, a
  // track's end) adds no bar after it; an event placed on the line is put
  // into the bar it begins when the events are placed.
  {
    int32_t end = file.EndTick;
    for (int32_t i = 0; i < channels; ++i) {
      const TMidiChanContainer& ch = *file.Channel(i);
      if (ch.Events.Count() > 0) end = std::max(end, ch.Events.Event(ch.Events.Count() - 1).Tick);
    }
    TBarPos pos;
    if (end > 0) song->TickToPosition(pos, true, end - 1);
  }

  TImportedEvents barEvents;
  for (int32_t i = 0; i < channels; ++i) {
    TMidiChanContainer& ch = *file.Channel(i);
    song->ImportChannelEvents(ch, i, activation, barEvents, report);
    TTickLocator lyrics(*song);
    for (int32_t k = 0; k < ch.Extras.Count(); ++k) {
      const TExtraObject& item = *ch.Extras.Items(k);
      if (item.Kind != kExtraText) continue;
      TBarPos pos;
      if (!lyrics.Locate(item.Tick, pos)) {
        countPastLimit();
        continue;
      }
      auto node = NewSymbolNode(false);
      node->Y = song->LyricLineOffset(0);
      node->BeatPos = TickToBeat(pos.Bar, pos.Tick);
      node->Kind = 10;
      node->SubKind = 0;
      node->SymbolFlags = 0;
      node->Data = std::make_unique<TMemChunk>();
      SetSymbolText(*node->Data, item.Text());
      node->Data->Data()[0] = 7;
      song->InsertSymbolNode(pos.Bar, i, std::move(node));
    }
    ch.Extras.Clear();
  }

  // File-level SysEx after the set-up, and tempo changes.
  const int32_t sysexLine = song->Parts->Count() > 0 ? song->Parts->Items(0)->Line : 0;
  TTickLocator items(*song);
  for (int32_t k = 0; k < file.Extras.Count(); ++k) {
    const TExtraObject& item = *file.Extras.Items(k);
    const bool isSysex = item.Kind == kExtraSysex && item.Tick > firstTick;
    const bool isTempo = item.Kind == kExtraTempo && ValidTempo(item.Tempo());
    if (!isSysex && !isTempo) continue;
    TBarPos pos;
    if (!items.Locate(item.Tick, pos)) {
      countPastLimit();
      continue;
    }
    TBarEventRec ev;
    if (isSysex) {
      ev = MakeBarEvent(kEvSysex, 0, sysexLine, 0, 1, pos.Tick, 0);
      const auto m = SysexBytes(item);
      SetBarEventData(ev, m.data(), static_cast<int32_t>(m.size()));
    } else {
      ev = MakeTempoEvent(item.Tempo(), pos.Tick, 0);
    }
    barEvents.Add(pos, std::move(ev), TImportedEvents::kFileRank, k);
  }
  file.Extras.Clear();
  std::vector<Museq_A::TKnownTempoEvent> tempos;
  const bool temposKnown = barEvents.LinkInto(*song, tempos);

  if (report.EventsPastLimit > 0)
    report.Warnings.push_back(std::to_string(report.EventsPastLimit) + " events past bar " +
                              std::to_string(kMaxSongBars) + " were left out.");
  if (report.NotesShortened > 0)
    report.Warnings.push_back(std::to_string(report.NotesShortened) +
                              " notes held over too many bars were ended with their first bar.");
  if (report.RepeatedNotes > 0)
    report.Warnings.push_back(std::to_string(report.RepeatedNotes) +
                              " note-ons of a pitch already sounding from the same tick on its channel added no "
                              "second note.");
  if (report.NotesGivenEnd > 0)
    report.Warnings.push_back(std::to_string(report.NotesGivenEnd) +
                              " notes without a note-off end at the next note of their pitch or at the end of their track.");

  song->UpdateAllClefs();
  song->BarsChanged.Mark();
  Museq_A::TEditGuard edit(*song);
  if (temposKnown) {
    const Museq_A::TKnownTempoEvents known(*song, tempos);
    song->RecalcTiming();
  } else {
    song->RecalcTiming();
  }
  return song;
}

void Museq_D::ImportChannelEvents(const TMidiChanContainer& channel, int32_t part, IProgramActivation* activation,
                                  TImportedEvents& barEvents, TMidiImportReport& report) {
  const TChanEvents& events = channel.Events;
  const int32_t n = events.Count();
  if (n == 0) return;
  const TSinglePartData* partData = Parts ? Parts->FindItem(part) : nullptr;
  const int32_t line = partData ? partData->Line : 0;

  // Where each note ends, in one backward pass: the first later note-off of
  // its pitch; when that is missing or earlier (another track's), the next
  // later note-on of the pitch, else the end of the note's track.
  // A note-on of a pitch still sounding from a note-on at the same tick
  // adds no second note: it plays as one, and a pile of them would only
  // stack heads on the page.
  // The channel's note-ons and note-offs, in its order.
  struct TNoteEvent {
    int32_t Index;
    int32_t End = -1;  // of a note-on
    bool Repeated = false, Given = false;
  };
  std::vector<TNoteEvent> notes;
  bool inTickOrder = true;  // its messages' events are then made from its list
  {
    std::array<int32_t, 128> soundingSince;
    soundingSince.fill(-1);
    int32_t lastTick = INT32_MIN;
    for (int32_t i = 0; i < n; ++i) {
      const TChanEvent e = events.Event(i);
      inTickOrder = inTickOrder && e.Tick >= lastTick;
      lastTick = e.Tick;
      if (!IsNoteOff(e) && !IsNoteOn(e)) continue;
      TNoteEvent& note = notes.emplace_back();
      note.Index = i;
      int32_t& since = soundingSince[static_cast<size_t>(e.Data1 & 0x7F)];
      if (IsNoteOff(e)) {
        since = -1;
      } else {
        if (since == e.Tick) {
          note.Repeated = true;
          ++report.RepeatedNotes;
        }
        since = e.Tick;
      }
    }
  }
  {
    std::array<int32_t, 128> nextOff, nextOn;
    nextOff.fill(-1);
    nextOn.fill(-1);
    size_t track = channel.Tracks.size();
    for (size_t k = notes.size(); k-- > 0;) {
      TNoteEvent& note = notes[k];
      const int32_t i = note.Index;
      while (track > 0 && channel.Tracks[track - 1].FirstEvent > i) --track;
      const TChanEvent e = events.Event(i);
      const int32_t pitch = e.Data1 & 0x7F;
      if (note.Repeated) continue;
      if (IsNoteOff(e)) {
        nextOff[pitch] = e.Tick;
      } else {
        if (nextOff[pitch] >= e.Tick) {
          note.End = nextOff[pitch];
        } else {
          note.Given = true;
          if (nextOn[pitch] >= e.Tick) note.End = nextOn[pitch];
          else note.End = track > 0 ? std::max(channel.Tracks[track - 1].EndTick, e.Tick) : e.Tick;
        }
        nextOn[pitch] = e.Tick;
      }
    }
  }

  int32_t nrpnHigh = -1, nrpnLow = -1;
  int32_t lastEndTick = -1;
  // Bank selects (controllers 0 and 32) by tick, for the programs after
  // them: the event's index in the channel's list or among the pending
  // ones, and its value.
  std::array<std::multimap<int32_t, std::pair<size_t, int32_t>>, 2> bankSelects;
  if (inTickOrder) barEvents.BeginChannel(events, part);
  else barEvents.Expect(static_cast<size_t>(n));
  TTickLocator locator(*this);
  size_t nextNote = 0;
  for (int32_t i = 0; i < n; ++i) {
    const TChanEvent e = events.Event(i);
    const TNoteEvent* note = nullptr;
    if (nextNote < notes.size() && notes[nextNote].Index == i) {
      note = &notes[nextNote++];
      if (IsNoteOff(e) || note->Repeated) continue;
    }
    TBarPos pos;
    if (!locator.Locate(e.Tick, pos)) {
      ++report.EventsPastLimit;
      continue;
    }
    switch (e.Status >> 4) {
      case 0x9: {
        int32_t duration = note->End - e.Tick;
        if (duration == 0) duration = 4;
        const int64_t crossed = (static_cast<int64_t>(pos.Tick) + duration) / BarLengthTicks(pos.Bar);
        if (crossed > kMaxHeldBarLines || crossed > barEvents.BarLinesLeft) {
          duration = std::max(1, BarLengthTicks(pos.Bar) - pos.Tick);
          ++report.NotesShortened;
        } else {
          barEvents.BarLinesLeft -= crossed;
        }
        const int32_t grid = (16 / pos.Bar->Denominator) * pos.Bar->Numerator;
        barheadtyp* startBar = nullptr;
        if (!InsertNote(pos.Bar, part, e.Data1, 255, e.Data2, grid, pos.Tick, duration, duration, startBar)) {
          ++report.EventsPastLimit;
          break;
        }
        if (note->Given) ++report.NotesGivenEnd;
        lastEndTick = std::max(lastEndTick, e.Tick + duration);
        break;
      }
      case 0xC: {
        // The bank selects in force: the latest of the part at or before
        // the program's tick; they go into the program.
        int32_t bank[2] = {0, 0};
        for (int b = 0; b < 2; ++b) {
          auto& selects = bankSelects[b];
          auto it = selects.upper_bound(e.Tick);
          if (it == selects.begin()) continue;
          --it;
          bank[b] = it->second.second;
          if (inTickOrder) barEvents.DropChannelEvent(static_cast<int32_t>(it->second.first));
          else barEvents.Drop(it->second.first);
          selects.erase(it);
        }
        const int32_t word =
            e.Data1 | (bank[1] << 8) | (bank[0] << 16) | (line == 9 ? static_cast<int32_t>(0x80000000u) : 0);
        int32_t key = word;
        if (activation) activation->ActivateProgram(word, key);
        TBarEventRec ev = MakeBarEvent(kEvProgram, 0, part, word, 1, pos.Tick, 0);
        SetProgramEventValue(ev, word, key);
        barEvents.Add(pos, std::move(ev), part, i);
        break;
      }
      default: {
        const int32_t high = nrpnHigh, low = nrpnLow;
        TMessageEvent m;
        if (!ChannelMessageEvent(e, nrpnHigh, nrpnLow, m)) break;
        size_t at = static_cast<size_t>(i);
        if (inTickOrder) barEvents.AddChannelEvent(i, e.Tick, pos, high, low);
        else at = barEvents.AddMessage(pos, m, part, i);
        if (m.Type == kEvController && (e.Data1 == 0 || e.Data1 == 32))
          bankSelects[e.Data1 == 0 ? 0 : 1].emplace(e.Tick, std::make_pair(at, static_cast<int32_t>(e.Data2)));
        break;
      }
    }
  }
  if (inTickOrder) barEvents.EndChannel();
  // The bars with the notes: a note ending on a bar line ends in the bar
  // before it.
  if (lastEndTick > 0) {
    TBarPos end;
    if (locator.Locate(lastEndTick - 1, end)) SpellNotes(Head, end.BarIndex + 1, part);
  }
}

}  // namespace quor
