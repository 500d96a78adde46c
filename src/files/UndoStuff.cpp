#include "files/UndoStuff.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "files/WordPadUnit.h"
#include "platform/AppMessages.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/NoteFlags.h"
#include "song/GeneralMusObjArr.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/RegionCollection.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"
#include "song/Sequence_B.h"
#include "song/WaveCollection.h"
#include "base/BigSet.h"
#include "base/ScratchFiles.h"

namespace fs = std::filesystem;

namespace quor {

// ---- Steps ----------------------------------------------------------------------------

TUndoObj::TUndoObj(std::string description, fs::path firstFile) : Description(std::move(description)) {
  Files.push_back(std::move(firstFile));
}

// A snapshot handed to the writer thread. The writer writes from its own
// hold on the bytes, outside the lock: a reader never waits for the disk.
struct TPendingSnapshot {
  std::mutex Lock;
  fs::path File;
  std::shared_ptr<const std::vector<uint8_t>> Bytes;  // null once written
  bool Finished = false;   // the writer is through with it
  bool Cancelled = false;  // the step went: the writer removes the file
};

TUndoObj::~TUndoObj() {
  for (size_t i = 0; i < Files.size(); ++i) {
    if (i < Pending.size() && Pending[i]) {
      std::lock_guard lock(Pending[i]->Lock);
      if (!Pending[i]->Finished) {
        Pending[i]->Cancelled = true;
        continue;
      }
    }
    std::error_code ec;
    fs::remove(Files[i], ec);
  }
}

class TUndoStack::TSnapshotWriter {
 public:
  explicit TSnapshotWriter(const std::function<void(const std::string&)>& onError)
      : onError_(onError), thread_([this] { Run(); }) {}
  ~TSnapshotWriter() {
    {
      std::lock_guard lock(lock_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Queue(std::shared_ptr<TPendingSnapshot> snapshot) {
    Queue([this, snapshot = std::move(snapshot)] { Write(*snapshot); });
  }
  void Queue(std::function<void()> job) {
    {
      std::lock_guard lock(lock_);
      queue_.push_back(std::move(job));
      ++queued_;
    }
    wake_.notify_all();
  }
  void Flush() {
    std::unique_lock lock(lock_);
    const uint64_t until = queued_;
    done_.wait(lock, [&] { return served_ >= until; });
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> next;
      {
        std::unique_lock lock(lock_);
        wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
        if (queue_.empty()) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      next();
      next = nullptr;
      {
        std::lock_guard lock(lock_);
        ++served_;
      }
      done_.notify_all();
    }
  }
  void Write(TPendingSnapshot& s) {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    fs::path file;
    bool cancelled = false;
    {
      std::lock_guard lock(s.Lock);
      cancelled = s.Cancelled;
      s.Finished = cancelled;
      bytes = s.Bytes;
      file = s.File;
    }
    std::error_code ec;
    if (cancelled) {
      fs::remove(file, ec);
      return;
    }
    std::string error;
    try {
      // Into the file PushUndo made, never a new one: a folder cleared
      // meanwhile stays clear.
      TFileStream out(file, TFileMode::fmOpenWrite);
      out.WriteBuffer(bytes->data(), bytes->size());
    } catch (const std::exception& e) {
      error = file.string() + ": " + e.what();
    }
    {
      std::lock_guard lock(s.Lock);
      cancelled = s.Cancelled;
      s.Finished = true;
      if (!cancelled && error.empty()) s.Bytes.reset();
    }
    if (cancelled) fs::remove(file, ec);
    if (!cancelled && !error.empty()) {
      DebugTrace("undo: snapshot kept in memory: " + error);
      if (onError_) onError_(error);
    }
  }

  const std::function<void(const std::string&)>& onError_;
  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::deque<std::function<void()>> queue_;
  uint64_t queued_ = 0, served_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

TUndoStack::TUndoStack() = default;
TUndoStack::~TUndoStack() { ClearUndo(); }

void TUndoStack::SetWriteErrorHandler(std::function<void(const std::string&)> handler) {
  if (writer_) writer_->Flush();
  writeError_ = std::move(handler);
}

void TUndoStack::FlushWrites() {
  if (writer_) writer_->Flush();
}

void TUndoStack::FreeAside(std::vector<TBarChainPtr> chains) {
  if (chains.empty()) return;
  if (!writer_) writer_ = std::make_unique<TSnapshotWriter>(writeError_);
  auto held = std::make_shared<std::vector<TBarChainPtr>>(std::move(chains));
  writer_->Queue([held] { held->clear(); });
}

void TUndoStack::QueueSnapshot(TUndoObj& step, fs::path file, TSnapshotImage image) {
  auto pending = std::make_shared<TPendingSnapshot>();
  pending->File = std::move(file);
  pending->Bytes = std::make_shared<const std::vector<uint8_t>>(std::move(image.Bytes));
  if (!writer_) writer_ = std::make_unique<TSnapshotWriter>(writeError_);
  step.Pending.resize(step.Files.size());
  step.Pending.back() = pending;
  std::weak_ptr<TPendingSnapshot> stepAlive = pending;
  writer_->Queue(std::move(pending));
  if (image.Notes > 0 || image.Events > 0) {
    // Not for a step undone or dropped meanwhile: an undo has taken its
    // memory itself then.
    writer_->Queue([stepAlive, notes = image.Notes, events = image.Events] {
      if (stepAlive.expired()) return;
      try {
        ReserveBarRecords(notes, events);
      } catch (const std::bad_alloc&) {
        // The undo asks for the memory itself then.
      }
    });
  }
}

namespace {

void PostUndoChanged() { PostAppMessage(TAppTarget::MainWindow, kMsgMainNotify, kNotifyUndoChanged, 0); }

int32_t CountBars(const barheadtyp* bar) {
  int32_t n = 0;
  for (; bar; bar = bar->Next) ++n;
  return n;
}

// Removes the file unless it has been taken over.
struct TFileUntilKept {
  fs::path File;
  ~TFileUntilKept() {
    if (File.empty()) return;
    std::error_code ec;
    fs::remove(File, ec);
  }
};

}  // namespace

fs::path TUndoStack::NewUndoFileName() {
  if (folder_.empty()) throw EQuor("No folder is set for the undo files");
  if (nextName_ == 0) nextName_ = static_cast<uint32_t>(::getpid()) << 12;
  // Names other instances hold are skipped; the walk ends only when the
  // folder refuses to take any file.
  for (uint64_t tries = 0; tries < 0x100000000ull; ++tries) {
    char name[32];
    std::snprintf(name, sizeof name, "KXR%X.tmp", nextName_++);
    if (nextName_ == 0) nextName_ = 1;
    const fs::path candidate = folder_ / name;
    const int r = CreateFileExclusively(candidate);
    if (r == 1) return candidate;
    if (r < 0) throw EQuor("Cannot create file " + candidate.string() + ": " + std::strerror(errno));
  }
  throw EQuor("Cannot create file in " + folder_.string());
}

TUndoStack::TSnapshotImage TUndoStack::Snapshot(Museq_A* song, uint32_t flags, int32_t firstBar, int32_t lastBar) {
  TSongPieces pieces;
  if (song) {
    pieces = SongPieces(*song);
  } else {
    flags &= kPieceMixerList | kPieceMixerMap | kPieceMixerTmp | kPieceInputMaps;
    firstBar = 0;
    lastBar = -1;
  }
  // Scratch, not the user's file: one image, later written straight into
  // the file, with no rename and no flush to disk.
  TMemoryStream image;
  TSaveResult result;
  WriteSongParts(image, pieces, flags, firstBar, lastBar, fileServices_, result);
  return {image.TakeBytes(), result.Notes, result.Events};
}

void TUndoStack::PushUndo(const std::string& description, Museq_A* song, uint32_t flags, int32_t firstBar,
                          int32_t lastBar) {
  TFileUntilKept file{NewUndoFileName()};
  TSnapshotImage image = Snapshot(song, flags, firstBar, lastBar);
  auto step = std::make_unique<TUndoObj>(description, file.File);
  QueueSnapshot(*step, std::exchange(file.File, {}), std::move(image));
  if (song) {
    song->Modified = 1;
    step->SongBars = CountBars(song->Head);
  }
  step->Next = std::move(top_);
  top_ = std::move(step);
  PostUndoChanged();
}

void TUndoStack::AddUndoSnapshot(Museq_A* song, uint32_t flags, int32_t firstBar, int32_t lastBar) {
  if (!top_) return;
  TFileUntilKept file{NewUndoFileName()};
  TSnapshotImage image = Snapshot(song, flags, firstBar, lastBar);
  top_->Files.push_back(file.File);
  QueueSnapshot(*top_, std::exchange(file.File, {}), std::move(image));
}

bool TUndoStack::PopUndo(TUndoReaders& step) {
  if (!top_) return false;
  std::unique_ptr<TUndoObj> obj = std::move(top_);
  top_ = std::move(obj->Next);
  step.SongBars = obj->SongBars;
  step.Unselected = true;
  for (size_t i = obj->Files.size(); i-- > 0;) {
    std::unique_ptr<TQuorReader> reader;
    bool opened = false;
    try {
      // Bytes the writer has not put into the file yet (or could not) are
      // read where they are.
      std::shared_ptr<const std::vector<uint8_t>> bytes;
      if (i < obj->Pending.size() && obj->Pending[i]) {
        std::lock_guard lock(obj->Pending[i]->Lock);
        bytes = obj->Pending[i]->Bytes;
      }
      // The song's selection goes before a step is put back: the notes are
      // read without their flags.
      auto r = bytes ? std::make_unique<TQuorReader>(std::span<const uint8_t>(*bytes), true)
                     : std::make_unique<TQuorReader>(obj->Files[i], true);
      if (bytes) r->SongFolder = obj->Files[i].parent_path();
      opened = r->Valid;
      if (opened) reader = std::move(r);
    } catch (const std::exception& e) {
      DebugTrace(std::string("undo: snapshot skipped: ") + e.what());
    }
    if (opened) {
      step.Readers.push_back(std::move(reader));
      if (i == 0) step.OldestOpened = true;
    } else {
      step.Partial = true;
    }
  }
  obj.reset();
  PostUndoChanged();
  return true;
}

void TUndoStack::ClearUndo() {
  const bool any = top_ != nullptr;
  // Step by step: a long stack must not unwind recursively.
  while (top_) top_ = std::move(top_->Next);
  // The files of steps dropped while the writer had them are gone too when
  // this returns: the folder may be cleared next.
  if (writer_) writer_->Flush();
  if (any) PostUndoChanged();
}

std::string TUndoStack::GetUndoCaption() const { return top_ ? top_->Description : std::string(); }

bool TUndoStack::RestoreNewestStep(Museq_B& song) {
  TUndoReaders step;
  if (!PopUndo(step)) return false;
  TUndoRestoreResult r = RestoreUndoStep(song, step, openServices_);
  FreeAside(std::move(r.Replaced));
  return r.Restored && !r.Partial;
}

// ---- Putting a step back -----------------------------------------------------------------

namespace {

using TNoteSet = std::unordered_set<const TNoteRec*>;

template <class F>
void ForEachNote(barheadtyp* first, barheadtyp* last, F&& f) {
  for (barheadtyp* b = first; b; b = b->Next) {
    for (int32_t part = -1; NextUsedPart(b, part);)
      for (TNoteRec* n = PartFirstNote(b, part); n; n = n->Next) f(*n);
    if (b == last) break;
  }
}

// Cuts every tie between a note of the bars first..last and one outside.
// Only tied notes can be a tie's partner: the others are not looked up, nor
// walked a second time.
void CutOutsideTies(barheadtyp* first, barheadtyp* last) {
  std::vector<TNoteRec*> tied;
  ForEachNote(first, last, [&](TNoteRec& n) {
    if (n.TiePrev || n.TieNext) tied.push_back(&n);
  });
  if (tied.empty()) return;
  const TNoteSet inside(tied.begin(), tied.end());
  for (TNoteRec* note : tied) {
    TNoteRec& n = *note;
    if (n.TiePrev && !inside.count(n.TiePrev)) {
      n.TiePrev->TieNext = nullptr;
      n.TiePrev = nullptr;
    }
    if (n.TieNext && !inside.count(n.TieNext)) {
      n.TieNext->TiePrev = nullptr;
      n.TieNext = nullptr;
    }
  }
}

bool KeyMatches(const TNoteRec& n, const std::array<uint8_t, 7>& key) {
  const uint8_t own[7] = {n.StartNum, n.LenNum, n.Den, n.NoteValue, n.Pitch, n.Spelling, n.Velocity};
  return std::equal(key.begin(), key.end(), own);
}

// Ties the stored records across the seam between earlierBar and laterBar:
// the earlier note is any of its part's notes in earlierBar still without
// a tie on, the later one a note at the start of laterBar still without a
// tie in.
void RelinkSeam(barheadtyp* earlierBar, barheadtyp* laterBar, const TLinkRecList& links) {
  if (!earlierBar || !laterBar) return;
  for (const TLinkRec& link : links) {
    if (link.Part < 0) continue;
    TNoteRec* earlier = nullptr;
    for (TNoteRec* n = PartFirstNote(earlierBar, link.Part); n && !earlier; n = n->Next)
      if (!n->TieNext && KeyMatches(*n, link.Earlier)) earlier = n;
    TNoteRec* later = nullptr;
    for (TNoteRec* n = PartFirstNote(laterBar, link.Part); n && n->StartNum == 0 && !later; n = n->Next)
      if (!n->TiePrev && KeyMatches(*n, link.Later)) later = n;
    if (!earlier || !later) continue;
    earlier->TieNext = later;
    later->TiePrev = earlier;
  }
}

barheadtyp* LastOf(barheadtyp* b) {
  while (b && b->Next) b = b->Next;
  return b;
}

bool AnyEvents(const barheadtyp* first, const barheadtyp* last) {
  for (const barheadtyp* b = first; b; b = b->Next) {
    if (b->Events) return true;
    if (b == last) break;
  }
  return false;
}

// The bars of chain replace as many of the song's from index first on;
// those beyond the song's end are appended. Answers the index the chain
// went to and its length; events is set when old or new bars hold any. The
// bars replaced go, unlinked, to putAside: the caller frees them once the
// player has the song again.
void ReplaceBars(Museq_A& song, int32_t first, barheadtyp* chain, const TLinkRecList& linksIn,
                 const TLinkRecList& linksOut, int32_t& placedAt, int32_t& placedCount, bool& events,
                 std::vector<TBarChainPtr>& putAside) {
  const int32_t count = CountBars(song.Head);
  const int32_t length = CountBars(chain);
  first = std::clamp(first, 0, count);
  barheadtyp* prev = first > 0 ? song.BarByIndex(first - 1) : nullptr;
  barheadtyp* oldFirst = prev ? prev->Next : song.Head;
  const int32_t replaced = std::min(length, count - first);
  barheadtyp* oldLast = nullptr;
  if (replaced > 0) {
    oldLast = oldFirst;
    for (int32_t i = 1; i < replaced; ++i) oldLast = oldLast->Next;
  }
  barheadtyp* after = oldLast ? oldLast->Next : oldFirst;
  events = events || AnyEvents(chain, nullptr) || (oldLast && AnyEvents(oldFirst, oldLast));
  if (oldLast) {
    // Bars replaced from the song's first to its last have no outside to be
    // tied to.
    if (prev || after) CutOutsideTies(oldFirst, oldLast);
    oldLast->Next = nullptr;
    oldFirst->Prev = nullptr;
  }
  barheadtyp* newLast = LastOf(chain);
  chain->Prev = prev;
  if (prev) {
    prev->Next = chain;
  } else {
    song.Head = chain;
  }
  newLast->Next = after;
  if (after) {
    after->Prev = newLast;
  } else {
    song.Tail = newLast;
  }
  if (oldLast) putAside.emplace_back(oldFirst);
  song.BarsChanged.Mark();  // the old bars went, the new ones came in
  RelinkSeam(prev, chain, linksIn);
  RelinkSeam(newLast, after, linksOut);
  placedAt = first;
  placedCount = length;
}

// Removes the bars from index count on (ties into them cut).
void TrimBars(Museq_A& song, int32_t count, bool& events) {
  if (count <= 0) return;
  barheadtyp* last = song.BarByIndex(count - 1);
  if (!last || !last->Next) return;
  events = events || AnyEvents(last->Next, nullptr);
  CutOutsideTies(last->Next, nullptr);
  song.DropBarsAfter(last);
  song.BarsChanged.Mark();
}

// A position kept at its bar index when that bar exists, else moved to the
// first bar (toFirst) or the last.
void ResolvePosition(Museq_A& song, TBarPos& pos, bool toFirst) {
  barheadtyp* bar = pos.BarIndex >= 0 ? song.BarByIndex(pos.BarIndex) : nullptr;
  if (!bar) {
    bar = toFirst || pos.BarIndex < 0 ? song.Head : song.Tail;
    pos.BarIndex = bar ? song.BarIndex(bar) : 0;
  }
  pos.Bar = bar;
  if (!bar || pos.Tick < 0 || pos.Tick >= BarLengthTicks(bar)) pos.Tick = 0;
}

// Every part's controller instances from one walk over the bar events:
// the same as RebuildControlInstances part by part.
void RebuildAllControlInstances(Museq_A& song) {
  for (int32_t i = 0; i < song.Parts->Count(); ++i)
    if (TSinglePartData* p = song.Parts->PartAt(i)) p->Controllers.Clear();
  for (barheadtyp* bar = song.Head; bar; bar = bar->Next)
    for (TBarEventRec* ev : ListOf(bar->Events))
      if (TSinglePartData* p = song.Parts->FindPart(ev->Part))
        p->Controllers.AddKey(ev->Type, static_cast<uint16_t>(BarEventParam(*ev, 0)));
}

// Adds the keys of the events of the bars first..last to their parts'
// instances: with the song's instances naming every event that was there,
// they then name every event that is (and may name more).
void AddControlInstancesOf(Museq_A& song, barheadtyp* first, barheadtyp* last) {
  for (barheadtyp* bar = first; bar; bar = bar->Next) {
    for (TBarEventRec* ev : ListOf(bar->Events))
      if (TSinglePartData* p = song.Parts->FindPart(ev->Part))
        p->Controllers.AddKey(ev->Type, static_cast<uint16_t>(BarEventParam(*ev, 0)));
    if (bar == last) break;
  }
}

// RebuildAllControlInstances for a song whose instances name at least its
// events, with the player free: the new lists are built from a walk under
// the display lock alone (the player reads the instances but never writes
// them, nor the events), and swapped in under the playback lock.
void RebuildAllControlInstancesAside(Museq_A& song) {
  std::vector<TControlInstanceCollection> built;
  std::unordered_map<const TSinglePartData*, size_t> slot;
  {
    Museq_A::TDisplayGuard display(song);
    built = std::vector<TControlInstanceCollection>(static_cast<size_t>(song.Parts->Count()));
    for (int32_t i = 0; i < song.Parts->Count(); ++i)
      if (const TSinglePartData* p = song.Parts->PartAt(i)) slot.emplace(p, static_cast<size_t>(i));
    for (barheadtyp* bar = song.Head; bar; bar = bar->Next)
      for (TBarEventRec* ev : ListOf(bar->Events))
        if (const TSinglePartData* p = song.Parts->FindPart(ev->Part))
          built[slot.at(p)].AddKey(ev->Type, static_cast<uint16_t>(BarEventParam(*ev, 0)));
  }
  // A part uses a handful of controller kinds: the lists are handed over
  // item by item, the old items freed after the lock.
  std::vector<std::unique_ptr<TControlInstance>> old;
  Museq_A::TEditGuard edit(song);
  for (int32_t i = 0; i < song.Parts->Count(); ++i) {
    TSinglePartData* p = song.Parts->PartAt(i);
    if (!p) continue;
    for (int c = 0; c < p->Controllers.Count(); ++c) old.push_back(p->Controllers.TakeItem(c));
    p->Controllers.Clear();
    TControlInstanceCollection& from = built[static_cast<size_t>(i)];
    for (int c = 0; c < from.Count(); ++c)
      if (std::unique_ptr<TControlInstance> item = from.TakeItem(c)) p->Controllers.Add(item);
  }
}

template <class T>
bool InList(T* first, const void* object) {
  for (T* x = first; x; x = x->Next)
    if (x == object) return true;
  return false;
}

// Whether the entry names an object the song still holds.
bool EntryLive(const Museq_A& song, const std::unordered_set<const barheadtyp*>& bars, const TMusObjRef& r) {
  const bool inBar = r.Bar && bars.count(r.Bar);
  switch (r.Kind) {
    case mokNote:
    case mokClip:
      return inBar && InList(PartFirstNote(r.Bar, r.Part), r.Object);
    case mokRest:
      return inBar && InList(PartFirstRest(r.Bar, r.Part), r.Object);
    case mokPartSymbol:
      return inBar && InList(PartFirstSymbol(r.Bar, r.Part), r.Object);
    case mokBarSymbol:
      return inBar && InList(r.Bar->BarSymbols, r.Object);
    case mokBarEvent:
    case mokTempoEvent:
      return inBar && InList(r.Bar->Events, r.Object);
    case mokPassage:
      for (int i = 0; song.Passages && i < song.Passages->Count(); ++i)
        if (song.Passages->Items(i) == r.Object) return true;
      return false;
    case mokInitialTempo:
      return !r.Object || r.Object == song.InitialTempo.get();
    default:
      return false;
  }
}

// Before any bar goes, the selected flags are cleared. The selection array
// names every selected object, so when each of its entries still names an
// object of the song, clearing those is clearing them all; otherwise the
// whole song is walked. The array is emptied either way.
void DropSelection(Museq_A& song) {
  const bool known = song.SelectionListed();
  bool listed = true;
  if (song.Selection && song.Selection->Count() > 0) {
    std::unordered_set<const barheadtyp*> bars;
    for (const barheadtyp* b = song.Head; b; b = b->Next) bars.insert(b);
    for (int32_t i = 0; listed && i < song.Selection->Count(); ++i)
      listed = EntryLive(song, bars, song.Selection->Item(i));
  }
  if (listed) {
    if (song.Selection)
      for (int32_t i = 0; i < song.Selection->Count(); ++i) {
        const TMusObjRef& ref = song.Selection->Item(i);
        TGeneralMusObjArr::SetObjectSelected(ref.Object, ref.Kind, false);
      }
    if (song.Lines) song.Lines->InitialValues.ClearSelected();
    if (song.InitialTempo) song.InitialTempo->Selected = 0;
    if (song.Passages) song.Passages->ClearSelected();
    SetMarkRectUnset(song.MarkRect);
  } else {
    song.ClearSelectedFlags();
  }
  if (song.Selection) song.Selection->Clear();
  // No flag is left then, when the array was known to name them all or
  // the bars were walked.
  if (known || !listed) song.MarkSelectionListed();
}

struct TPlacedBars {
  TQuorReader* Reader;
  int32_t First;
  int32_t Count;
};

}  // namespace

TUndoRestoreResult RestoreUndoStep(Museq_B& song, TUndoReaders& step, const TSongOpenServices& services) {
  TUndoRestoreResult result;
  result.Restored = true;
  result.Partial = step.Partial;
  TQuorReader* oldest = step.OldestOpened && !step.Readers.empty() ? step.Readers.back().get() : nullptr;
  std::vector<TPlacedBars> placed;
  bool linesRestored = false;
  bool partsRestored = false;
  bool events = false;
  bool rebuildInstances = false;
  std::vector<TBarChainPtr> putAside;
  // The bars put back may hold selected objects: their flags go before the
  // lock is taken, while the chains are the step's own. (The rest of the
  // song loses its flags with the selection array below.) The steps PopUndo
  // reads hold none.
  if (!step.Unselected)
    for (auto& reader : step.Readers)
      if (reader->Bars) ClearSelectedInBars(reader->Bars.get(), nullptr);
  {
    Museq_A::TEditGuard edit(song);
    DropSelection(song);
    for (auto& reader : step.Readers) {
      if (reader->Bars) {
        TPlacedBars p{reader.get(), 0, 0};
        ReplaceBars(song, reader->FirstBarIndex, reader->Bars.release(), reader->LinksIn, reader->LinksOut, p.First,
                    p.Count, events, putAside);
        placed.push_back(p);
      }
      if (reader->Passages) song.Passages = std::move(reader->Passages);
    }
    if (step.SongBars > 0) TrimBars(song, step.SongBars, events);
    if (oldest) {
      const TTakenPieces taken = TakeSongWidePieces(*oldest, song);
      partsRestored = taken.Parts;
      linesRestored = taken.Lines;
    }

    // Positions and lists that may point into the bars just freed.
    ResolvePosition(song, song.CurrentPos, true);
    ResolvePosition(song, song.LoopStart, false);
    ResolvePosition(song, song.LoopEnd, false);
    song.StartedClips.clear();
    song.TremoloPartners.clear();
    int32_t changedFirst = INT32_MAX, changedLast = -1;
    for (const TPlacedBars& p : placed) {
      changedFirst = std::min(changedFirst, p.First);
      changedLast = std::max(changedLast, p.First + p.Count - 1);
    }
    barheadtyp* firstChanged = changedLast >= 0 ? song.BarByIndex(changedFirst) : nullptr;
    barheadtyp* lastChanged = firstChanged ? song.BarByIndex(changedLast) : nullptr;
    if (firstChanged && !lastChanged) lastChanged = song.Tail;
    if (song.Passages) song.Passages->ClearSelected();
    if (song.InitialTempo) song.InitialTempo->Selected = 0;
    if (song.Lines) song.Lines->InitialValues.ClearSelected();

    // The instances follow the events: unchanged unless bars with events
    // came or went or the parts were replaced. New parts get theirs here;
    // otherwise the events put back are added now, so the lists name all
    // the song holds, and the exact lists, a walk over the whole song, are
    // built once the player is free again.
    if (partsRestored) {
      RebuildAllControlInstances(song);
    } else if (events && firstChanged) {
      AddControlInstancesOf(song, firstChanged, lastChanged);
      rebuildInstances = true;
    } else if (events) {
      rebuildInstances = true;
    }
    song.RecalcTiming();
    if (partsRestored) {
      song.UpdateAllClefs();
    } else if (firstChanged) {
      for (int32_t i = 0; i < song.Parts->Count(); ++i)
        song.UpdateClefsOfBars(song.Parts->PartAt(i)->Key, firstChanged, lastChanged);
    }
    song.InvalidateLayout(0);
  }
  // Nothing of the song points into the bars put aside any more: the
  // caller frees them (TUndoStack::FreeAside frees them on its thread).
  result.Replaced = std::move(putAside);
  if (rebuildInstances) {
    // A player that waited through the restore renders first.
    song.PlaybackLock.LetWaitersIn();
    RebuildAllControlInstancesAside(song);
  }

  // Outside the locks: the resolver may ask the user. The oldest snapshot
  // goes first, so where a newer one's bars were put back over by it, their
  // program changes are already resolved with its records.
  if (services.Resolver) {
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
      barheadtyp* first = song.BarByIndex(it->First);
      barheadtyp* last = song.BarByIndex(it->First + it->Count - 1);
      if (!first) continue;
      if (!last) last = song.Tail;
      TInitialBand* band = it->Reader == oldest && linesRestored ? &song.Lines->InitialBand : nullptr;
      ResolveInstruments(*it->Reader, band, first, last, *song.Parts, *services.Resolver);
      if (band) linesRestored = false;
    }
    if (linesRestored) ResolveInstruments(*oldest, &song.Lines->InitialBand, nullptr, nullptr, *song.Parts,
                                          *services.Resolver);
  }
  if (oldest) {
    if (services.Notes && !oldest->NotesZipFile.Empty()) services.Notes->LoadNotes(oldest->NotesZipFile.Release());
    if (services.Mixer) {
      if (!oldest->InputMaps.empty()) services.Mixer->InstallInputMaps(std::move(oldest->InputMaps));
      if (!oldest->MixerMapFile.Empty() || oldest->MixerPositions || oldest->MixerTmp)
        services.Mixer->LoadMixer(oldest->MixerMapFile.Release(), std::move(oldest->MixerPositions),
                                  std::move(oldest->MixerTmp));
    }
  }
  song.PostSelectionChanged();
  TBigSet all;
  for (int32_t i = 0; i < song.Parts->Count(); ++i)
    if (const TSinglePartData* p = song.Parts->PartAt(i)) all.Include(p->Key);
  song.NotifyChanged(all, 3, -1);
  return result;
}

}  // namespace quor
