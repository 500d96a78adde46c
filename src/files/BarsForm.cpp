/*
 * Writes a run of bars as a RIFF "BARS" form and builds a bar chain from such a form.
 * WriteBarRange nests a list per bar and, inside it, a list per part. TBarRangeReader walks the
 * form through tables of chunk handlers that share the current bar, the current part and the last
 * linked records, so a header must precede what belongs to it. Ties are stored as distances in
 * notes and become pointers only after the whole chain stands. Large forms can have their bars
 * read in ranges by several threads, whose chains are then joined in order.
 */
#include "files/BarsForm.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "files/SongChunks.h"
#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/TextCodec.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/NoteNames.h"
#include "song/PartDataUnit.h"
#include "base/LangTable.h"
#include "base/Messages.h"

namespace quor {

namespace {

// A note is 7 + 14 + 12 bytes of fields and a 4-byte tie index, 37 in all. The short form lacks
// the 4 bytes of TremoloFlags, which leaves 33.
constexpr size_t kNoteBytes = 37;
constexpr size_t kShortNoteBytes = 33;
constexpr size_t kRestBytes = 8;
// A link is a part number and two 7-byte note keys: 4 + 7 + 7 = 18.
constexpr size_t kLinkBytes = 18;
// Y, BeatPos, PassageId, Kind and SubKind: 4 + 8 + 4 + 1 + 1 = 18. A symbol's data follows without
// a length of its own.
constexpr size_t kSymbolHeadBytes = 18;
constexpr size_t kOffsetBytes = 12;
// This bit and the next are cleared when notes and rests are read.
constexpr uint8_t kNoteMarkedBit = 0x40;
constexpr uint8_t kRestSelectedBit = 0x10;
constexpr uint8_t kNotWritten = 255;  // a note of this spelling is not stored
static_assert(3 + std::tuple_size_v<decltype(TRestRec::Placement)> + 1 == kRestBytes);
// The stored note's runs (bytes 0-6, 7-20, 21-32) as the reader copies them.
static_assert(std::endian::native == std::endian::little);
// ReadNotes copies whole runs into the record, so moving a field within a run has to stop the
// build here rather than shift the values read.
static_assert(offsetof(TNoteRec, Velocity) == offsetof(TNoteRec, StartNum) + 6);
static_assert(offsetof(TNoteRec, StemTupletFlags) == offsetof(TNoteRec, StartOffset) + 12 &&
              sizeof(TNoteRec::StemTupletFlags) == 2);
static_assert(offsetof(TNoteRec, TremoloFlags) == offsetof(TNoteRec, RegionId) + 8 &&
              sizeof(TNoteRec::TremoloFlags) == 4);

void PutNoteKey(TByteWriter& w, const TNoteRec& n) {
  const uint8_t key[7] = {n.StartNum, n.LenNum, n.Den, n.NoteValue, n.Pitch, n.Spelling, n.Velocity};
  w.Bytes(key, 7);
}

// Without offsets an empty "ofma" chunk is still written. AddOffsets reads the same order: part,
// Dy, Dx.
void PutOffsets(TStream& s, const TPartOffsMan* offsets) {
  std::vector<uint8_t> b;
  TByteWriter w(b);
  if (offsets)
    for (const TPartOffset& e : offsets->Entries) {
      w.I32(e.Part);
      w.I32(e.Dy);
      w.I32(e.Dx);
    }
  WriteBytesChunk(s, "ofma", b);
}

// A symbol is stored only when it has a data block exactly when its kind
// carries one.
bool SymbolWritable(const TSymbolNode& n) { return (n.Data != nullptr) == SymbolKindHasData(n.Kind); }

// The data block takes the rest of the chunk, so its size follows from the chunk size when it is
// read back.
void PutSymbol(TStream& s, const TSymbolNode& n) {
  std::vector<uint8_t> b;
  TByteWriter w(b);
  w.I32(n.Y);
  w.F64(n.BeatPos);
  w.I32(n.PassageId);
  w.U8(n.Kind);
  w.U8(n.SubKind);
  if (n.Data && n.Data->Size()) w.Bytes(n.Data->Data(), n.Data->Size());
  WriteBytesChunk(s, "grph", b);
}

// "lnkf"/"lnke" for bar b: ties into the notes at the very start of its parts.
void PutLinks(TStream& s, std::string_view id, barheadtyp* b) {
  // Records each tie as part, earlier note and later note, using the 7-byte keys because the two
  // notes lie on different sides of the range's border. The walk of a part stops at its first note
  // with StartNum other than 0, so it relies on notes standing in order of start. With no ties no
  // chunk is written.
  std::vector<uint8_t> bytes;
  TByteWriter w(bytes);
  int32_t part = -1;
  while (NextUsedPart(b, part))
    for (TNoteRec* n = PartFirstNote(b, part); n && n->StartNum == 0; n = n->Next)
      if (n->TiePrev) {
        w.I32(part);
        PutNoteKey(w, *n->TiePrev);
        PutNoteKey(w, *n);
      }
  if (!bytes.empty()) WriteBytesChunk(s, id, bytes);
}

// Where the notes of a bar's part and of the same part in the next bar
// stand, for the tie index of each note: the written notes from the note
// (counted) to its TieNext (not counted). One walk and a sort per part, so
// a bar of thousands of tied notes is not walked once per note. Kept
// between parts (and saves), so a part costs no allocation once the table
// has grown to the largest.
class TTieTargets {
 public:
  // Order counts the notes met and Written only those that will be stored. Sorting by address
  // afterwards lets Find use a binary search.
  void Build(barheadtyp* bar, int32_t part) {
    places_.clear();
    int32_t order = 0, written = 0;
    for (int pass = 0; pass < 2 && bar; ++pass, bar = bar->Next)
      for (const TNoteRec* n = PartFirstNote(bar, part); n; n = n->Next) {
        places_.push_back({n, order++, written});
        written += n->Spelling != kNotWritten;
      }
    std::sort(places_.begin(), places_.end(),
              [](const TPlace& a, const TPlace& b) { return std::less<>()(a.Note, b.Note); });
  }
  // -1 when the target is not after the note in this bar or the next, or
  // is not written.
  int32_t TieIndex(const TNoteRec& note) const {
    // With notes A, B (not written) and C in this bar and D in the next, Written is 0, 1, 1 and 2.
    // A tie from A to D gives 2, and D is indeed two places after A in the list A, C, D that the
    // reader sees.
    const TPlace* from = Find(&note);
    const TPlace* to = Find(note.TieNext);
    if (!from || !to || to->Order < from->Order || note.TieNext->Spelling == kNotWritten) return -1;
    return to->Written - from->Written;
  }

 private:
  struct TPlace {
    const TNoteRec* Note;
    int32_t Order;    // among all the notes walked
    int32_t Written;  // written notes before it
  };
  const TPlace* Find(const TNoteRec* note) const {
    const auto it = std::lower_bound(places_.begin(), places_.end(), note,
                                     [](const TPlace& p, const TNoteRec* n) { return std::less<>()(p.Note, n); });
    return it != places_.end() && it->Note == note ? &*it : nullptr;
  }
  std::vector<TPlace> places_;
};

// The scratch buffer a chunk's records are built in: kept between chunks
// (and saves), so a bar's part costs no allocation.
std::vector<uint8_t>& ChunkScratch() {
  // Clearing keeps the capacity. Each call on a thread returns the same buffer, so a caller must
  // have written its chunk before the next call on that thread.
  thread_local std::vector<uint8_t> scratch;
  scratch.clear();
  return scratch;
}

uint8_t* PutU32(uint8_t* p, uint32_t v) {
  StoreU32Le(p, v);
  return p + 4;
}

// Counts the written notes first, so the buffer gets its final size at once and a part without any
// leaves no chunk. The fields are then laid down in the 37-byte form that ReadNotes copies back.
void PutNotes(TStream& s, barheadtyp* bar, int32_t part, TBarsWriteResult& result) {
  size_t count = 0;
  for (const TNoteRec* n = PartFirstNote(bar, part); n; n = n->Next) count += n->Spelling != kNotWritten;
  if (count == 0) return;
  result.Notes += count;
  thread_local TTieTargets targets;
  bool targetsBuilt = false;
  std::vector<uint8_t>& b = ChunkScratch();
  b.resize(count * kNoteBytes);
  uint8_t* p = b.data();
  for (TNoteRec* n = PartFirstNote(bar, part); n; n = n->Next) {
    if (n->Spelling == kNotWritten) continue;
    int32_t tie = 0;
    if (n->TieNext) {
      // The table is built at the first tied note, so a part without ties does not pay for the
      // walk and the sort.
      if (!targetsBuilt) targets.Build(bar, part);
      targetsBuilt = true;
      tie = targets.TieIndex(*n);
      if (tie < 0) {
        DebugTrace("bars writer: tie target of a note in part " + std::to_string(part) +
                   " is beyond the next bar; stored without the tie");
        ++result.DroppedTies;
        // Index 0 means no tie, so the note itself is kept and only the connection is lost.
        tie = 0;
      }
    }
    const uint8_t key[7] = {n->StartNum, n->LenNum, n->Den, n->NoteValue, n->Pitch, n->Spelling, n->Velocity};
    std::memcpy(p, key, 7);
    p = PutU32(p + 7, static_cast<uint32_t>(n->StartOffset));
    p = PutU32(p, static_cast<uint32_t>(n->EndOffset));
    // p stands at byte 15 here: the four flag bytes fill 15 to 18, the 16-bit flags 19 and 20, and
    // RegionId begins at 21.
    p[0] = n->NoteFlags;
    p[1] = n->BeamVoiceFlags;
    p[2] = n->ArticFlags;
    p[3] = n->TabFlags;
    StoreU16Le(p + 4, n->StemTupletFlags);
    p = PutU32(p + 6, static_cast<uint32_t>(n->RegionId));
    p = PutU32(p, static_cast<uint32_t>(n->PassageId));
    p = PutU32(p, n->TremoloFlags);
    p = PutU32(p, static_cast<uint32_t>(tie));
  }
  WriteBytesChunk(s, "elms", b);
}

void PutRests(TStream& s, barheadtyp* bar, int32_t part) {
  const TRestRec* first = PartFirstRest(bar, part);
  if (!first) return;
  std::vector<uint8_t>& b = ChunkScratch();
  for (const TRestRec* r = first; r; r = r->Next) {
    // Implicit rests are left out, and a part holding nothing else gets no "rsts" chunk.
    if (RestIsImplicit(*r)) continue;
    const size_t at = b.size();
    b.resize(at + kRestBytes);
    // Taken after the resize, which may have moved the buffer.
    uint8_t* p = b.data() + at;
    p[0] = r->StartNum;
    p[1] = r->LenNum;
    p[2] = r->Den;
    std::memcpy(p + 3, r->Placement.data(), r->Placement.size());
    p[3 + r->Placement.size()] = r->RestFlags;
  }
  if (!b.empty()) WriteBytesChunk(s, "rsts", b);
}

// Programs, sysex and tempos have chunks of their own and each other type goes to "cont". The
// field order and head sizes must agree with ReadPatch, ReadSysex, ReadTempo and ReadController.
void PutEvent(TStream& s, const TBarEventRec& ev, const TPartData& parts, TBigSet& collections,
              const TProgramWriteServices& services) {
  std::vector<uint8_t> b;
  TByteWriter w(b);
  switch (ev.Type) {
    case kEvProgram: {
      int32_t word = BarEventValue(ev);
      TGuid guid;
      const TSinglePartData* part = parts.FindPart(ev.Part);
      // An event whose part is not in parts keeps its own value word and the default GUID.
      if (part) ResolveStoredProgram(part->Line, word, guid, collections, services);
      w.I32(ev.Tick);
      w.I32(ev.Part);
      w.I32(ev.PassageId);
      w.I32(word);
      w.I32(BarEventPatchExtra(ev));
      w.Bytes(guid.Bytes.data(), guid.Bytes.size());
      WriteBytesChunk(s, "ptch", b);
      return;
    }
    case kEvSysex:
      w.I32(ev.Tick);
      w.I32(ev.Part);
      w.I32(ev.PassageId);
      if (ev.Data && ev.Data->Size()) w.Bytes(ev.Data->Data(), ev.Data->Size());
      WriteBytesChunk(s, "sysx", b);
      return;
    case kEvTempo:
      // Only tick and tempo, 12 bytes; part, passage and shape of a tempo event are not stored.
      w.I32(ev.Tick);
      w.F64(TempoEventValue(ev));
      WriteBytesChunk(s, "temp", b);
      return;
    default:
      // The fields add up to 2 + 2 + 4 + 4 + 4 + 1 + 4 = 21 bytes, the least ReadController
      // accepts.
      w.U16(ev.Type);
      w.U16(static_cast<uint16_t>(BarEventParam(ev, 0)));
      w.I32(ev.Tick);
      w.I32(ev.Part);
      w.I32(ev.PassageId);
      w.U8(ev.Shape);
      w.I32(BarEventValue(ev));
      WriteBytesChunk(s, "cont", b);
  }
}

// Writes one bar with "bhed" first, since the reader drops whatever comes before a bar exists. The
// remaining bar chunks follow, then one "BCHN" list per part.
void PutBar(TStream& s, barheadtyp* bar, int32_t index, const TPartData& parts, TBigSet& collections,
            const TProgramWriteServices& services, TBarsWriteResult& result) {
  const int64_t list = RiffWriteListHeader(s, "LIST", "ABAR");
  {
    uint8_t b[9];
    StoreU32Le(b, static_cast<uint32_t>(index));
    // The denominator goes before the numerator, in the actual meter and in the shown one;
    // ReadBarHeader takes them in that order.
    b[4] = bar->Denominator;
    b[5] = bar->Numerator;
    b[6] = bar->ShownDenominator;
    b[7] = bar->ShownNumerator;
    b[8] = bar->IsLastDisplayBar;
    RiffWriteChunk(s, "bhed", b, sizeof b);
  }
  // Only the presence of this chunk counts, as ReadBarFlag does not look at its byte.
  if (bar->MeterAsSymbol) RiffWriteChunk(s, "ctcm", &bar->MeterAsSymbol, 1);
  // One pair per beat; the arrays hold 21, so further beats store zeros.
  for (const auto* pairs : {&bar->BeatDisplayOffsets, &bar->BeatExpandOffsets}) {
    std::vector<uint8_t>& b = ChunkScratch();
    b.assign(2u * bar->Numerator, 0);
    for (size_t i = 0; i < std::min<size_t>(bar->Numerator, kBeatSlots); ++i) {
      b[2 * i] = static_cast<uint8_t>((*pairs)[i][0]);
      b[2 * i + 1] = static_cast<uint8_t>((*pairs)[i][1]);
    }
    WriteBytesChunk(s, pairs == &bar->BeatDisplayOffsets ? "bdis" : "bexp", b);
  }
  {
    std::vector<uint8_t>& b = ChunkScratch();
    int32_t sum = 0;
    // Group sizes are stored until they fill the bar: a numerator of 7 grouped 3, 2, 2 gives three
    // bytes. The limit on the size ends the loop when the groups never reach the numerator.
    while (sum < bar->Numerator && b.size() < static_cast<size_t>(kBeatSlots)) {
      b.push_back(bar->BeatGroups[b.size()]);
      sum += b.back();
    }
    WriteBytesChunk(s, "plsz", b);
  }
  if (const TRehearsalMark* mark = bar->RehearsalMark.get()) {
    const int64_t rl = RiffWriteListHeader(s, "LIST", "RHSM");
    uint8_t flags[2];
    // Bit 0 is the first flag and bit 1 the second, so both set gives 3; ReadRehearsalMark takes
    // them apart again.
    const uint16_t v = static_cast<uint16_t>(mark->MarkFlags[0] + 2 * mark->MarkFlags[1]);
    flags[0] = static_cast<uint8_t>(v);
    flags[1] = static_cast<uint8_t>(v >> 8);
    RiffWriteChunk(s, "rehe", flags, 2);
    if (!mark->MarkText.empty()) RiffWriteWideStrChunk(s, "rema", mark->MarkText);
    if (!mark->MarkSubText.empty()) RiffWriteWideStrChunk(s, "rete", mark->MarkSubText);
    // This comes after "rehe", because the reader needs the mark before it can attach texts or
    // offsets.
    PutOffsets(s, &mark->PartOffsets);
    RiffPatchSize(s, rl);
  }
  for (TSymbolNode* n : ListOf(bar->BarSymbols)) {
    if (!SymbolWritable(*n)) continue;
    const int64_t gl = RiffWriteListHeader(s, "LIST", "GLBG");
    PutSymbol(s, *n);
    if (SymbolKindHasPartOffsets(n->Kind)) PutOffsets(s, n->PartOffsets.get());
    RiffPatchSize(s, gl);
  }
  for (TBarEventRec* ev : ListOf(bar->Events)) {
    PutEvent(s, *ev, parts, collections, services);
    ++result.Events;
  }
  for (int32_t i = 0; i < parts.Count(); ++i) {
    const TSinglePartData* part = parts.PartAt(i);
    // Other parts get a list even when they have no notes here, since the header carries the
    // part's key.
    if (!part || part->Kind == kPartPlugIn) continue;
    const int32_t p = part->Key;
    const int64_t pl = RiffWriteListHeader(s, "LIST", "BCHN");
    uint8_t head[8];
    StoreU32Le(head, static_cast<uint32_t>(p));
    // Going through int8_t extends the sign, so a key of -3 is stored as FF FF FF FD and not as
    // 253.
    StoreU32Le(head + 4, static_cast<uint32_t>(static_cast<int32_t>(
                             static_cast<int8_t>(bar->Keys ? KeyOfPart(*bar->Keys, p) : 0))));
    RiffWriteChunk(s, "chnh", head, 8);
    // Notes, rests and symbols must follow the header, which sets the part they are read into.
    PutNotes(s, bar, p, result);
    PutRests(s, bar, p);
    for (TSymbolNode* n : ListOf(PartFirstSymbol(bar, p)))
      if (SymbolWritable(*n)) PutSymbol(s, *n);
    RiffPatchSize(s, pl);
  }
  RiffPatchSize(s, list);
}

}  // namespace

// Writes up to count bars from first, fewer when the chain ends earlier, then the passages when
// given. With first null the form still has its version and, if given, its passages. The result
// counts notes, events and ties that could not be stored.
TBarsWriteResult WriteBarRange(TStream& stream, barheadtyp* first, int32_t count, const TPartData& parts,
                               const TPassageCollection* passages, TBigSet& collections,
                               const TProgramWriteServices& services) {
  TBarsWriteResult result;
  const int64_t form = RiffWriteListHeader(stream, "RIFF", "BARS");
  RiffWriteVers(stream, kBarsVersionMS, kBarsVersionLS);
  if (first) {
    const int32_t firstIndex = BarIndexOf(first);
    // "lnkf" holds the ties that come into the range from the bar before, "lnke" those that lead
    // from it into the bar after. Without a neighbouring bar there is nothing to link.
    if (first->Prev) PutLinks(stream, "lnkf", first);
    barheadtyp* bar = first;
    barheadtyp* last = nullptr;
    for (int32_t i = 0; bar && i < count; ++i, bar = bar->Next) {
      PutBar(stream, bar, firstIndex + i, parts, collections, services, result);
      last = bar;
    }
    if (last && last->Next) PutLinks(stream, "lnke", last->Next);
  }
  if (passages) {
    std::vector<uint8_t> b;
    TByteWriter w(b);
    for (int i = 0; i < passages->Count(); ++i) {
      const TPassage* p = passages->Items(i);
      if (!p) continue;
      // Seven 32-bit values and the length of the name make the 32 bytes ReadPassages asks for
      // before it starts a record.
      for (int32_t v : {p->Key, p->Reserved, p->Part, p->StartBar, p->StartTick, p->EndBar, p->EndTick}) w.I32(v);
      WriteLengthString(w, p->Name);
    }
    WriteBytesChunk(stream, "pass", b);
  }
  RiffPatchSize(stream, form);
  return result;
}

void ShowDroppedTiesWarning(const TBarsWriteResult& result) {
  if (result.DroppedTies > 0) ShowMsg(LangText(146) + LangText(147) + "1");
}

// ---- Reading ------------------------------------------------------------------------

TBarRangeReader::TBarRangeReader(TRiffParseContext* context, bool notesUnselected)
    : TRiffReader(context), notesUnselected_(notesUnselected) {
  const TThreadedBarsReading& threads = ThreadedBarsReading();
  // Threads are used only for a form with an open handle that is not cut short and is at least
  // MinFormBytes long. Smaller forms take the plain walk.
  threaded_ = context && context->Handle && !context->CutAtEnd && threads.Workers > 0 &&
              context->Chunk.cksize >= threads.MinFormBytes;
  MakeTables();
  if (!ParseChunks(formTable_)) {
    Trace("bars reader: the form could not be walked to its end");
    return;
  }
  // A meter or a denominator of 0 was met. The chain stays inside this reader and Valid is not
  // set.
  if (unbuildable_) return;
  // Ties may lead into the next bar, so they are resolved only after each bar has been read.
  ResolveTies();
  Valid = true;
}

// The constructor for one range of bars only sets up the tables. ReadBarRun then gives it the
// version and calls ReadRangeLists; ties are left to the reader that joins the ranges.
TBarRangeReader::TBarRangeReader(TRiffParseContext* context, bool notesUnselected, TRangeTag)
    : TRiffReader(context), notesUnselected_(notesUnselected), speculative_(true) {
  MakeTables();
}

void TBarRangeReader::MakeTables() {
  formTable_ = {
      {"LIST:ABAR",
       [this] {
         // The first "ABAR" list tries to read the whole run on threads. When that returns false,
         // this same list and those after it go through ReadBar one at a time.
         if (!threaded_ || runTried_ || !ReadBarRun()) ReadBar();
       }},
      {"vers", [this] { ReadVersion(); }},
      {"pass", [this] { ReadPassages(); }},
      {"lnkf", [this] { ReadLinks(LinksIn); }},
      {"lnke", [this] { ReadLinks(LinksOut); }},
  };
  barTable_ = {
      {"bhed", [this] { ReadBarHeader(); }},
      {"bdis",
       [this] {
         if (barheadtyp* b = BarFor("bdis"))
           ReadBeatBytes(reinterpret_cast<uint8_t*>(b->BeatDisplayOffsets.data()), 2 * kBeatSlots);
       }},
      {"bexp",
       [this] {
         if (barheadtyp* b = BarFor("bexp"))
           ReadBeatBytes(reinterpret_cast<uint8_t*>(b->BeatExpandOffsets.data()), 2 * kBeatSlots);
       }},
      {"plsz",
       [this] {
         if (barheadtyp* b = BarFor("plsz")) ReadBeatBytes(b->BeatGroups.data(), kBeatSlots);
       }},
      {"LIST:RHSM", [this] { ReadRehearsalList(); }},
      {"LIST:GLBG", [this] { ReadBarGraphicsList(); }},
      {"cont", [this] { ReadController(); }},
      {"temp", [this] { ReadTempo(); }},
      {"sysx", [this] { ReadSysex(); }},
      {"pach", [this] { ReadPatch(true); }},
      {"ptch", [this] { ReadPatch(false); }},
      {"LIST:BCHN", [this] { ReadPartList(); }},
      {"ctcm", [this] { ReadBarFlag(); }},
  };
  rehearsalTable_ = {
      {"rehe", [this] { ReadRehearsalMark(); }},
      {"rema", [this] { ReadRehearsalText(false); }},
      {"rete", [this] { ReadRehearsalText(true); }},
      {"ofma", [this] { ReadRehearsalOffsets(); }},
  };
  graphicsTable_ = {
      {"grph", [this] { ReadBarGraphic(); }},
      {"ofma", [this] { ReadGraphicOffsets(); }},
  };
  partTable_ = {
      {"chnh", [this] { ReadPartHeader(); }},
      {"elms", [this] { ReadNotes(); }},
      {"grph", [this] { ReadPartGraphic(); }},
      {"rsts", [this] { ReadRests(); }},
  };
}

// Handlers have to report here whatever they drop or alter. For a range read ahead, this call is
// what makes its result get discarded.
void TBarRangeReader::Trace(const std::string& text) {
  // A range read ahead is dropped at its first oddity and read again in
  // the walk's turn, which traces it then.
  if (speculative_) {
    unclean_ = true;
    return;
  }
  DebugTrace(text);
}

// Gives the bar that bar-level chunks belong to, or null when no valid "bhed" has been read yet,
// in which case the caller drops its chunk.
barheadtyp* TBarRangeReader::BarFor(const char* id) {
  if (!current_) Trace(std::string("bars reader: \"") + id + "\" before the first bar header dropped");
  return current_;
}

// Needs a bar and, within the present "BCHN" list, an accepted "chnh"; currentPart_ means
// something only when this returns true.
bool TBarRangeReader::PartFor(const char* id) {
  if (!BarFor(id)) return false;
  if (!partValid_) Trace(std::string("bars reader: \"") + id + "\" without a valid part header dropped");
  return partValid_;
}

void TBarRangeReader::ReadBar() { ParseChunks(barTable_); }

void TBarRangeReader::ReadVersion() {
  TByteReader r(ChunkData());
  if (r.Size() < 8) return Trace("bars reader: short \"vers\" dropped");
  // VersionLS selects the size of the note records in ReadNotes, so "vers" has to come before the
  // bars.
  VersionMS = r.U32();
  VersionLS = r.U32();
}

void TBarRangeReader::ReadPassages() {
  TByteReader r(ChunkData());
  if (!Passages) Passages = std::make_unique<TPassageCollection>();
  while (r.Remaining() >= 32) {
    auto p = std::make_unique<TPassage>();
    int32_t v[7];
    for (int32_t& x : v) x = r.I32();
    std::string name;
    // The length of the name cannot be relied on here, so the start of the next record is unknown
    // and the rest of the chunk is given up.
    if (!ReadLengthString(r, name)) return Trace("bars reader: passage name runs past \"pass\"; rest dropped");
    InitPassage(*p, v[0], v[1], name, v[2], v[3], v[4], v[5], v[6]);
    if (!Passages->Add(p)) Trace("bars reader: passage " + std::to_string(v[0]) + " listed twice; dropped");
  }
}

void TBarRangeReader::ReadLinks(TLinkRecList& list) {
  TByteReader r(ChunkData());
  // A later chunk with the same id replaces the list instead of adding to it.
  list.clear();
  list.reserve(r.Size() / kLinkBytes);
  while (r.Remaining() >= kLinkBytes) {
    TLinkRec rec;
    rec.Part = r.I32();
    r.Bytes(rec.Earlier.data(), 7);
    r.Bytes(rec.Later.data(), 7);
    list.push_back(rec);
  }
}

// Appends a bar to the chain and makes it the current one, to which the following chunks apply.
void TBarRangeReader::ReadBarHeader() {
  TByteReader r(ChunkData());
  if (r.Size() < 9) return Trace("bars reader: short \"bhed\" dropped");
  const int32_t index = r.I32();
  const uint8_t beatval = r.U8(), beatno = r.U8(), basicval = r.U8(), basicno = r.U8(), last = r.U8();
  if (!ValidMeter(beatno, beatval)) {
    Trace("bars reader: bar " + std::to_string(index) + " has a meter with a 0");
    // The walk goes on, but the constructor sees the flag and does not mark the result as valid.
    unbuildable_ = true;
    return;
  }
  barheadtyp* bar = nullptr;
  if (!chain_) {
    // The first bar begins the chain, which chain_ then owns. Later bars are linked behind
    // current_, the last one so far.
    NewBarChain(1, bar, nullptr, beatval, beatno, nullptr, changed_);
    chain_.reset(bar);
    FirstBarIndex = index;
  } else {
    NewBarChain(1, current_->Next, current_, beatval, beatno, nullptr, changed_);
    bar = current_->Next;
    // Bars mostly hold the parts of the bar before: their slots are made at once.
    bar->PartSlots.reserve(current_->PartSlots.size());
  }
  if (basicval != beatval) bar->ShownDenominator = basicval;
  if (basicno != beatno) bar->ShownNumerator = basicno;
  bar->IsLastDisplayBar = last;
  current_ = bar;
  // These pointers mark where the next symbol or event is linked in. They still point into the bar
  // before and must not be used for the new one.
  lastBarSymbol_ = nullptr;
  lastEvent_ = nullptr;
}

void TBarRangeReader::ReadBarFlag() {
  if (barheadtyp* b = BarFor("ctcm")) b->MeterAsSymbol = 1;
}

void TBarRangeReader::ReadBeatBytes(uint8_t* target, size_t capacity) {
  // Longer chunks (numerators above 21) keep only what the arrays hold.
  auto d = ChunkData();
  // The shorter of the two sizes is copied, so a short chunk leaves the rest of the array as it
  // was.
  std::copy_n(d.begin(), std::min(d.size(), capacity), target);
}

void TBarRangeReader::ReadRehearsalList() { ParseChunks(rehearsalTable_); }

void TBarRangeReader::ReadRehearsalMark() {
  barheadtyp* b = BarFor("rehe");
  TByteReader r(ChunkData());
  if (!b) return;
  if (r.Size() < 2) return Trace("bars reader: short \"rehe\" dropped");
  const uint16_t v = r.U16();
  // The mark starts with empty texts; "rema", "rete" and "ofma" fill it in and are dropped without
  // it.
  b->RehearsalMark = std::make_unique<TRehearsalMark>();
  b->RehearsalMark->Init(v & 1, (v >> 1) & 1, "", "");
}

void TBarRangeReader::ReadRehearsalText(bool sub) {
  barheadtyp* b = BarFor(sub ? "rete" : "rema");
  if (!b) return;
  if (!b->RehearsalMark) return Trace("bars reader: rehearsal text without a mark dropped");
  (sub ? b->RehearsalMark->MarkSubText : b->RehearsalMark->MarkText) = Utf16LeToUtf8(ChunkData());
}

namespace {
void AddOffsets(TPartOffsMan& m, std::span<const uint8_t> data) {
  TByteReader r(data);
  while (r.Remaining() >= kOffsetBytes) {
    TPartOffset e;
    e.Part = r.I32();
    e.Dy = r.I32();
    e.Dx = r.I32();
    m.Entries.push_back(e);
  }
}
}  // namespace

void TBarRangeReader::ReadRehearsalOffsets() {
  barheadtyp* b = BarFor("ofma");
  if (!b) return;
  if (!b->RehearsalMark) return Trace("bars reader: rehearsal offsets without a mark dropped");
  AddOffsets(b->RehearsalMark->PartOffsets, ChunkData());
}

void TBarRangeReader::ReadBarGraphicsList() {
  // Cleared before and after the list, so an "ofma" chunk attaches only to a symbol read in the
  // same list.
  listSymbol_ = nullptr;
  ParseChunks(graphicsTable_);
  listSymbol_ = nullptr;
}

// Builds a symbol from the 18-byte head and whatever follows it. Returns null for a short chunk,
// which the caller then leaves out.
std::unique_ptr<TSymbolNode> TBarRangeReader::NewNodeFromChunk(const char* id) {
  TByteReader r(ChunkData());
  if (r.Size() < kSymbolHeadBytes) {
    Trace(std::string("bars reader: short \"") + id + "\" dropped");
    return nullptr;
  }
  const int32_t y = r.I32();
  const double beat = r.F64();
  const int32_t passage = r.I32();
  const uint8_t kind = r.U8(), subKind = r.U8();
  auto node = NewSymbolNode(SymbolKindHasPartOffsets(kind));
  node->Y = y;
  node->BeatPos = beat;
  node->PassageId = passage;
  node->Kind = kind;
  node->SubKind = subKind;
  if (SymbolKindHasData(kind)) {
    // The block is made even when no bytes follow: SymbolWritable expects one for each kind that
    // carries data and would otherwise skip the symbol on the next save.
    node->Data = std::make_unique<TMemChunk>();
    auto rest = r.View(r.Remaining());
    node->Data->Init(rest.size(), rest.data());
  }
  return node;
}

namespace {
// Links node behind after (or at the list's end when after is none).
void LinkSymbol(TSymbolNode*& head, TSymbolNode*& after, std::unique_ptr<TSymbolNode> node) {
  // With after set, the node goes directly behind it. Without it, the list is searched once for
  // its end, and after then lets the next call skip that search.
  TSymbolNode** link = after ? &after->Next : &head;
  if (!after)
    while (*link) link = &(*link)->Next;
  node->Next = *link;
  *link = node.release();
  after = *link;
}
}  // namespace

void TBarRangeReader::ReadBarGraphic() {
  barheadtyp* b = BarFor("grph");
  if (!b) return;
  auto node = NewNodeFromChunk("grph");
  if (!node) return;
  LinkSymbol(b->BarSymbols, lastBarSymbol_, std::move(node));
  listSymbol_ = lastBarSymbol_;
}

void TBarRangeReader::ReadGraphicOffsets() {
  if (listSymbol_ && listSymbol_->PartOffsets) AddOffsets(*listSymbol_->PartOffsets, ChunkData());
}

// Keeps the order of the file at constant cost. The first event read for a bar goes to the head of
// its list and each later one behind the event before it.
void TBarRangeReader::AppendEvent(std::unique_ptr<TBarEventRec> ev) {
  TBarEventRec* e = ev.release();
  if (lastEvent_) {
    e->Next = lastEvent_->Next;
    lastEvent_->Next = e;
  } else {
    e->Next = current_->Events;
    current_->Events = e;
  }
  lastEvent_ = e;
}

// Checks what event chunks share: a current bar and the least size. The caller's reader is not
// advanced, so it still reads from the first field.
std::unique_ptr<TBarEventRec> TBarRangeReader::NewEventFromChunk(const char* id, size_t minSize, TByteReader& r) {
  if (!BarFor(id)) return nullptr;
  if (r.Size() < minSize) {
    Trace(std::string("bars reader: short \"") + id + "\" dropped");
    return nullptr;
  }
  return NewBarEventRec();
}

// Like the older song reader, an event at or after the end of its bar (or
// before its start) is left out: the timing and the player take every tick
// of a bar's events to lie inside it.
bool TBarRangeReader::TickInBar(const char* id, int32_t tick) {
  // The end is excluded: a 4/4 bar of 3072 ticks keeps an event at 3071 and drops one at 3072.
  if (tick >= 0 && tick < BarLengthTicks(current_)) return true;
  Trace(std::string("bars reader: \"") + id + "\" at tick " + std::to_string(tick) + " outside its bar of " +
             std::to_string(BarLengthTicks(current_)) + " ticks dropped");
  return false;
}

void TBarRangeReader::ReadController() {
  TByteReader r(ChunkData());
  auto ev = NewEventFromChunk("cont", 21, r);
  if (!ev) return;
  ev->Type = static_cast<uint8_t>(r.U16());
  const uint16_t param = r.U16();
  ev->Tick = r.I32();
  ev->Part = r.I32();
  ev->PassageId = r.I32();
  ev->Shape = r.U8();
  const int32_t value = r.I32();
  PackBarEventValue(ev->Type, param, value, ev->Value);
  // A tempo can also arrive as a controller record, so it gets the same test as in ReadTempo.
  // Returning here frees the event, which is not linked yet.
  if (ev->Type == kEvTempo && !ValidTempo(TempoEventValue(*ev)))
    return Trace("bars reader: tempo event of tempo " + std::to_string(value) + " dropped");
  if (!TickInBar("cont", ev->Tick)) return;
  AppendEvent(std::move(ev));
}

void TBarRangeReader::ReadTempo() {
  TByteReader r(ChunkData());
  auto ev = NewEventFromChunk("temp", 12, r);
  if (!ev) return;
  ev->Type = kEvTempo;
  // The chunk has no shape field, so this value is set for each tempo read from "temp".
  ev->Shape = 1;
  ev->Tick = r.I32();
  const double tempo = r.F64();
  if (!ValidTempo(tempo)) return Trace("bars reader: tempo event of an invalid tempo dropped");
  if (!TickInBar("temp", ev->Tick)) return;
  SetTempoEventValue(*ev, tempo);
  AppendEvent(std::move(ev));
}

void TBarRangeReader::ReadSysex() {
  TByteReader r(ChunkData());
  auto ev = NewEventFromChunk("sysx", 12, r);
  if (!ev) return;
  ev->Type = kEvSysex;
  ev->Tick = r.I32();
  // Checked before the bytes are copied into the event.
  if (!TickInBar("sysx", ev->Tick)) return;
  ev->Part = r.I32();
  ev->PassageId = r.I32();
  auto bytes = r.View(r.Remaining());
  SetBarEventData(*ev, bytes.data(), static_cast<int32_t>(bytes.size()));
  AppendEvent(std::move(ev));
}

// Brings both layouts into one 36-byte block. The older 32 bytes lack the instrument key, so bytes
// 0 to 15 stay in place, four bytes of FF take the key's position and bytes 16 to 31 move up to
// 20.
void TBarRangeReader::ReadPatch(bool old) {
  if (!BarFor(old ? "pach" : "ptch")) return;
  auto d = ChunkData();
  const size_t need = old ? 32 : kProgramSourceSize;
  if (d.size() < need) return Trace(std::string("bars reader: short \"") + (old ? "pach" : "ptch") + "\" dropped");
  TProgramSourceBlock block;
  if (old) {
    std::copy_n(d.begin(), 16, block.Bytes.begin());
    std::fill_n(block.Bytes.begin() + 16, 4, 0xFF);  // no instrument key
    std::copy_n(d.begin() + 16, 16, block.Bytes.begin() + 20);
  } else {
    std::copy_n(d.begin(), kProgramSourceSize, block.Bytes.begin());
  }
  TByteReader r(block.Bytes.data(), block.Bytes.size());
  auto ev = NewBarEventRec();
  ev->Type = kEvProgram;
  ev->Tick = r.I32();
  // Tested before a record is stored, so a dropped event leaves no entry in PatchRecords.
  if (!TickInBar(old ? "pach" : "ptch", ev->Tick)) return;
  ev->Part = r.I32();
  ev->PassageId = r.I32();
  // Until it is resolved the event carries the stored word and key.
  SetProgramEventValue(*ev, block.ProgramWord(), block.InstrumentKey());
  // The size before the push is the index the new record is about to get.
  ev->PatchRecordIndex = static_cast<int32_t>(PatchRecords.size());
  PatchRecords.push_back(block);
  AppendEvent(std::move(ev));
}

void TBarRangeReader::ReadPartList() {
  // Cleared on both sides of the walk, so part data before the header, or outside the list, is not
  // put into the part read last.
  partValid_ = false;
  lastPartSymbol_ = nullptr;
  ParseChunks(partTable_);
  partValid_ = false;
}

void TBarRangeReader::ReadPartHeader() {
  barheadtyp* b = BarFor("chnh");
  if (!b) return;
  TByteReader r(ChunkData());
  if (r.Size() < 8) return Trace("bars reader: short \"chnh\" dropped");
  const int32_t part = r.I32();
  // Only the low byte counts, with its sign: FF FF FF FD gives -3.
  const int32_t stored = static_cast<int8_t>(r.I32());
  lastPartSymbol_ = nullptr;
  // A refused number leaves partValid_ false, and the notes, rests and symbols of this list are
  // then dropped by PartFor.
  partValid_ = part >= 0 && part <= kMaxStoredPartNumber;
  if (!partValid_) return Trace("bars reader: part number " + std::to_string(part) + " refused");
  currentPart_ = part;
  const int32_t key = EnharmonicKey(stored);
  if (key != stored)
    Trace("bars reader: key " + std::to_string(stored) + " of part " + std::to_string(part) + " read as " +
               std::to_string(key));
  SetKeyOfPart(*b->Keys, part, key);
}

namespace {
// Links the records, in order, at the end of the list.
template <class T>
void AppendRecords(T*& head, std::vector<std::unique_ptr<T>>& records) {
  // link is the address of the pointer to fill, first the list's end and then the Next of the
  // record just added, so an empty list needs no case of its own.
  T** link = &head;
  while (*link) link = &(*link)->Next;
  for (auto& rec : records) {
    *link = rec.release();
    link = &(*link)->Next;
  }
}
}  // namespace

void TBarRangeReader::ReadNotes() {
  if (!PartFor("elms")) return;
  // Versions up to kLastShortNoteVersion use 33-byte records, in which TremoloFlags is absent and
  // keeps the record's default.
  const bool shortLayout = VersionLS <= kLastShortNoteVersion;
  const size_t size = shortLayout ? kShortNoteBytes : kNoteBytes;
  const std::span<const uint8_t> data = ChunkData();
  // The records go to the end of the part's list as they are read (the
  // chain owns them); a trailing part record is ignored.
  TNoteRec** link = &PartSlot(current_, currentPart_, true)->FirstNote;
  while (*link) link = &(*link)->Next;
  const size_t count = data.size() / size;
  const uint8_t* p = data.data();
  for (size_t i = 0; i < count; ++i, p += size) {
    // The stored fields lie in three runs that match the record's own
    // (little-endian) layout: each is copied whole into a record made on
    // the stack, which then goes to its slot in one piece.
    TNoteRec rec;
    auto* at = reinterpret_cast<uint8_t*>(&rec);
    std::memcpy(at + offsetof(TNoteRec, StartNum), p, 7);
    std::memcpy(at + offsetof(TNoteRec, StartOffset), p + 7, 14);
    // The third run is RegionId and PassageId, and in the long form TremoloFlags too: 8 or 12
    // bytes. The tie index is not part of the record and is read separately below.
    std::memcpy(at + offsetof(TNoteRec, RegionId), p + 21, shortLayout ? 8 : 12);
    rec.NoteFlags &= ~kNoteMarkedBit;
    if (notesUnselected_) SetNoteSelected(rec, false);
    if (rec.Den == 0) {
      Trace("bars reader: note with denominator 0 in part " + std::to_string(currentPart_));
      // Notes linked before this one stay in the chain, which frees them with the reader.
      unbuildable_ = true;  // nothing of the chain is handed over
      return;
    }
    TNoteRec* n = new TNoteRec(rec);
    *link = n;
    link = &n->Next;
    // The tie index is the last four bytes in both layouts. It is kept by note address until
    // ResolveTies, because the target may not have been read yet; 0 means no tie and is not
    // entered.
    if (const uint32_t tie = LoadU32Le(p + size - 4)) tieIndex_[n] = tie;
  }
}

void TBarRangeReader::ReadRests() {
  if (!PartFor("rsts")) return;
  TByteReader r(ChunkData());
  // The rests are gathered apart and linked only when the whole chunk is good, so a bad one frees
  // those before it.
  std::vector<std::unique_ptr<TRestRec>> rests;
  rests.reserve(r.Size() / kRestBytes);
  while (r.Remaining() >= kRestBytes) {
    auto rest = std::make_unique<TRestRec>();
    rest->StartNum = r.U8();
    rest->LenNum = r.U8();
    rest->Den = r.U8();
    r.Bytes(rest->Placement.data(), rest->Placement.size());
    rest->RestFlags = r.U8() & ~kRestSelectedBit;
    if (rest->Den == 0) {
      Trace("bars reader: rest with denominator 0 in part " + std::to_string(currentPart_));
      unbuildable_ = true;
      return;
    }
    rests.push_back(std::move(rest));
  }
  AppendRecords(PartSlot(current_, currentPart_, true)->FirstRest, rests);
}

void TBarRangeReader::ReadPartGraphic() {
  if (!PartFor("grph")) return;
  auto node = NewNodeFromChunk("grph");
  if (!node) return;
  LinkSymbol(PartSlot(current_, currentPart_, true)->FirstSymbol, lastPartSymbol_, std::move(node));
}

// ---- Bars read on several threads ---------------------------------------------------

TThreadedBarsReading& ThreadedBarsReading() {
  // The calling thread reads ranges too, hence one less: 4 hardware threads give 3 workers and 16
  // give 7. An unknown count, reported as 0, gives no workers and turns threaded reading off.
  static TThreadedBarsReading settings{
      4u << 20, 32, std::clamp(std::thread::hardware_concurrency(), 1u, 8u) - 1};
  return settings;
}

// Reads the given "ABAR" lists with this reader's own context, placing it behind each list's type
// just as a descent would. It stops at the first irregularity with unclean_ set, and the caller
// then discards the range.
void TBarRangeReader::ReadRangeLists(std::span<const TMmckInfo> lists) {
  TRiffParseContext& c = *Context;
  for (const TMmckInfo& list : lists) {
    if (list.cksize == 4) continue;  // the walk passes an empty list by
    c.Chunk = list;
    c.NextPos = list.dwDataOffset + 4;
    if (c.Handle->Seek(c.NextPos, TSeekOrigin::soBeginning) < 0) {
      unclean_ = true;
      return;
    }
    // The walk goes on where the bar's walk stops: only a walk that ends
    // at the list's end is the one the walk would make.
    if (!ParseChunks(barTable_) || c.Handle->Pos() != list.PaddedEnd()) unclean_ = true;
    if (unclean_) return;
  }
  // A range's chunks before its first bar header belong to the bar before.
  if (!chain_) unclean_ = true;
}

// Reads the current "ABAR" list and those directly behind it in ranges, then joins the results to
// this reader. Returns false when there is only one list or when anything went wrong. In that case
// nothing has been added to this reader and the file position is restored, so the caller can read
// the same bars one by one.
bool TBarRangeReader::ReadBarRun() {
  // Set first, so that after a failure the remaining lists do not each start another attempt.
  runTried_ = true;
  const TThreadedBarsReading& settings = ThreadedBarsReading();
  const size_t per = std::max<size_t>(settings.BarsPerRange, 1);
  TRiffParseContext& c = *Context;
  // This thread finds the "ABAR" lists that follow the current one without
  // a gap, as the walk would descend into them, and hands them out a range
  // at a time; the threads read the ranges meanwhile, each into a reader of
  // its own. Deques: what was handed out stays where it is.
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::vector<TMmckInfo>> ranges;
  std::deque<std::unique_ptr<TBarRangeReader>> readers;
  size_t next = 0;
  bool found = false;
  std::atomic<bool> failed{false};
  const auto work = [&] {
    // Each thread needs a handle of its own, since seeking moves a position that cannot be shared.
    std::unique_ptr<TMmio> handle = c.Handle->Clone();
    if (!handle) {
      failed = true;
      ready.notify_all();
      return;
    }
    TRiffParseContext sub;
    sub.Handle = std::move(handle);
    sub.FileName = c.FileName;
    sub.InPlace = c.InPlace;
    sub.Level = c.Level;
    sub.Parent = c.Parent;
    sub.HasParent = c.HasParent;
    for (;;) {
      const std::vector<TMmckInfo>* lists = nullptr;
      std::unique_ptr<TBarRangeReader>* slot = nullptr;
      {
        std::unique_lock lock(mutex);
        // Wakes for a range to read, for the end of the search or for a failure. Once the search
        // is over, an exhausted list of ranges ends the thread.
        ready.wait(lock, [&] { return failed || next < ranges.size() || found; });
        if (failed || next == ranges.size()) return;
        // Taken under the lock but used after it; adding at the end of a deque does not move the
        // elements already there.
        lists = &ranges[next];
        slot = &readers[next];
        ++next;
      }
      try {
        std::unique_ptr<TBarRangeReader> reader(new TBarRangeReader(&sub, notesUnselected_, TRangeTag{}));
        // Range readers do not meet the "vers" chunk, so they get the version here; without it
        // ReadNotes could choose the wrong record size.
        reader->VersionMS = VersionMS;
        reader->VersionLS = VersionLS;
        reader->ReadRangeLists(*lists);
        // The reader outlives sub, which belongs to this thread's call, so the pointer must not
        // stay behind.
        reader->Context = nullptr;
        if (reader->unclean_) failed = true;
        *slot = std::move(reader);
      } catch (...) {
        failed = true;  // the walk meets it again in its turn
      }
      if (failed) ready.notify_all();
    }
  };
  std::vector<std::jthread> threads;
  const auto handOut = [&](std::vector<TMmckInfo>& lists) {
    {
      std::lock_guard lock(mutex);
      readers.emplace_back();
      ranges.push_back(std::move(lists));
    }
    lists.clear();
    ready.notify_one();
    // Threads start only at the second range; a run that fits in one is read by the calling thread
    // alone.
    if (ranges.size() == 2) {
      for (unsigned i = 0; i < settings.Workers; ++i) {
        try {
          threads.emplace_back(work);
        } catch (const std::system_error&) {
          // Reading still completes without any extra thread, because the calling thread runs work
          // itself.
          break;  // fewer threads share the ranges
        }
      }
    }
  };
  TMmio& h = *c.Handle;
  const int64_t saved = h.Pos();
  const TMmckInfo form = c.Parent;
  const uint32_t abar = StrToFourCC("ABAR");
  std::vector<TMmckInfo> lists = {c.Chunk};
  size_t count = 1;
  int64_t end = c.Chunk.PaddedEnd();
  try {
    // The search ends at the first chunk that is not an "ABAR" list. Whatever follows it is left
    // to the ordinary walk, which keeps the order of the form.
    for (int64_t pos = end; pos < form.PaddedEnd() && !failed;) {
      TMmckInfo ck;
      if (h.Seek(pos, TSeekOrigin::soBeginning) < 0 || !h.Descend(ck, &form)) break;
      if (ck.ckid != FOURCC_LIST || ck.fccType != abar) break;
      // A full range is handed out only when another list follows, so the last range is never
      // empty. With 32 bars a range, 70 bars give 32, 32 and 6.
      if (lists.size() == per) handOut(lists);
      lists.push_back(ck);
      ++count;
      pos = end = ck.PaddedEnd();
    }
    if (count >= 2) handOut(lists);
  } catch (...) {
    failed = true;
  }
  // Back to where the walk stood, as a false result makes it read the current list from here.
  h.Seek(saved, TSeekOrigin::soBeginning);
  {
    std::lock_guard lock(mutex);
    // Changed under the lock, so a thread between its test and its wait cannot miss the
    // notification.
    found = true;
  }
  ready.notify_all();
  if (count < 2) return false;
  work();
  threads.clear();  // joins them
  // The threads have ended by now. Leaving here drops the range readers with their chains, and
  // this reader is still as it was.
  if (failed) return false;
  // The ranges' chains in order make the chain the walk would build.
  for (auto& r : readers) {
    // Ownership passes from the range reader to this chain, either through chain_ or through the
    // Next of the last bar.
    barheadtyp* first = r->chain_.release();
    if (!chain_) {
      chain_.reset(first);
      FirstBarIndex = r->FirstBarIndex;
    } else {
      current_->Next = first;
      first->Prev = current_;
    }
    // Each range numbered its program records from 0. After 3 records from earlier ranges, an
    // event with index 0 has to point at record 3.
    const auto offset = static_cast<int32_t>(PatchRecords.size());
    for (barheadtyp* b = first; b; b = b->Next)
      for (TBarEventRec* ev = b->Events; ev; ev = ev->Next)
        if (ev->PatchRecordIndex >= 0) ev->PatchRecordIndex += offset;
    PatchRecords.insert(PatchRecords.end(), r->PatchRecords.begin(), r->PatchRecords.end());
    // The keys are note addresses, which stay the same when the chains are joined, so the entries
    // can be moved over as they are.
    tieIndex_.merge(r->tieIndex_);
    // The state of the last range carries over, so chunks after the run continue from its last bar
    // as in a plain walk. current_ also serves to link the next range.
    current_ = r->current_;
    lastBarSymbol_ = r->lastBarSymbol_;
    listSymbol_ = r->listSymbol_;
    lastPartSymbol_ = r->lastPartSymbol_;
    lastEvent_ = r->lastEvent_;
    currentPart_ = r->currentPart_;
    partValid_ = r->partValid_;
  }
  // The walk resumes behind the last list of the run and does not read the joined bars again.
  SkipTo(end);
  return true;
}

// A stored tie index k names the note k written notes further on, in this
// bar or the next one (the writer never reaches further).
void TBarRangeReader::ResolveTies() {
  current_ = chain_.get();
  if (tieIndex_.empty()) return;
  std::vector<TNoteRec*> here, next;
  auto collect = [](barheadtyp* b, int32_t part, std::vector<TNoteRec*>& out) {
    out.clear();
    for (TNoteRec* n = PartFirstNote(b, part); n; n = n->Next) out.push_back(n);
  };
  for (barheadtyp* b = chain_.get(); b; b = b->Next) {
    int32_t part = -1;
    while (NextUsedPart(b, part)) {
      collect(b, part, here);
      bool nextCollected = false;
      for (size_t i = 0; i < here.size(); ++i) {
        auto it = tieIndex_.find(here[i]);
        if (it == tieIndex_.end()) continue;
        // Added in 64 bits, so a very large stored index cannot wrap round to a note near the
        // start.
        const uint64_t target = i + static_cast<uint64_t>(it->second);
        TNoteRec* to = nullptr;
        // With 3 notes in this bar, index 3 from note 1 gives target 4, which is note 1 of the
        // next bar. A tie from the last bar to beyond its end finds no target and is left out.
        if (target < here.size()) {
          to = here[target];
        } else if (b->Next) {
          if (!nextCollected) {
            collect(b->Next, part, next);
            nextCollected = true;
          }
          // A tie into a next bar without any note of the part raises an error, while one that
          // merely reaches past that bar's notes is traced and dropped.
          if (next.empty()) throw EQuor("postbow patch error A");
          const uint64_t j = target - here.size();
          if (j < next.size())
            to = next[j];
          else
            Trace("bars reader: tie index " + std::to_string(it->second) + " of part " + std::to_string(part) +
                       " reaches beyond the next bar; dropped");
        }
        if (to) {
          here[i]->TieNext = to;
          to->TiePrev = here[i];
        }
      }
    }
  }
  tieIndex_.clear();
}

}  // namespace quor
