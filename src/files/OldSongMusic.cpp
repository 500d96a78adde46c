// The music of an older song file: bar records with keys and rehearsal
// marks, every part's notes and rests, the bar events and the symbols, and
// the passes that bring them into the current bar chain. Stored ticks are
// 480 to the quarter (x 1.6 gives ours), and a quarter of that before 2.70.
#include "files/OldSongMusic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/LangTable.h"
#include "base/Utilities.h"
#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Rounding.h"
#include "platform/TextCodec.h"
#include "song/BarMath.h"
#include "song/Museq.h"
#include "song/PartDataUnit.h"
#include "song/SystemsManager.h"

namespace quor {

// Turns the music section of an older song file into the bar chain of a new song, with the file
// version choosing each record's size and offsets. TOldSongFile supplies the bytes through one
// buffered window, and its checked reads throw instead of returning short. ReadOldBarHeads has to
// run first: it fills Bars, and notes, rests, events and symbols find their bar there through
// BarOfNumber. Event ticks get their final scale in two steps, 1.6 while reading and a further 4
// in ScaleOldEventTicks for files before 2.70. Symbols run to the end of the file, so they are
// read last.
const char* const kOldSongReadError = "The older song file could not be read: it is damaged or cut short.";
const char* const kUnforeseenSymbolData = "Unforeseen symbol/data combination";

void OldSongReadError() { throw EQuor(kOldSongReadError); }

// A quarter comes out as 768 either way: 480 x 1.6, or 120 x 6.4 in files before 2.70.
int32_t ScaleOldTicks(double value, double factor) { return RoundEven32(value * factor); }

// ---- Buffered input -----------------------------------------------------------

namespace {
constexpr size_t kBlock = 1 << 16;
}

// Closes whatever was open first, so one object can serve several files. The size is taken once
// here, and Read stops at it even if the file grows later.
bool TOldSongFile::Open(const std::filesystem::path& path) {
  Close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st {};
  // A directory also opens read-only without an error, and a pipe or device has no fixed size to
  // measure the reads against, so anything but a regular file is refused.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return false;
  }
  path_ = path;
  size_ = st.st_size;
  pos_ = bufStart_ = 0;
  bufLen_ = 0;
  buf_.resize(kBlock);
  return true;
}

// May be called again at any time. Emptying the window matters: otherwise U8 could still serve
// bytes of the closed file.
void TOldSongFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  bufLen_ = 0;
}

// Loads the window that starts at pos_. pread leaves the descriptor's own offset alone, so pos_ is
// the one position there is. A short read is continued until the block is full or the data ends; a
// read error ends it like the end of the file, and false means that not one byte came.
bool TOldSongFile::Fill() {
  bufStart_ = pos_;
  bufLen_ = 0;
  while (bufLen_ < kBlock) {
    ssize_t n = ::pread(fd_, buf_.data() + bufLen_, kBlock - bufLen_, bufStart_ + static_cast<int64_t>(bufLen_));
    // A signal broke the call off before anything was read: try again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bufLen_ += static_cast<size_t>(n);
  }
  return bufLen_ > 0;
}

// May return less than count, at the end of the file or after a read error; Fetch is the form that
// insists on all of it. A request longer than the window is copied piece by piece, with a refill
// between.
size_t TOldSongFile::Read(void* buffer, size_t count) {
  if (fd_ < 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count && pos_ < size_) {
    // The window is tested against pos_ on each round, which is why Seek and Skip can move pos_
    // without touching the buffer.
    if (pos_ < bufStart_ || pos_ >= bufStart_ + static_cast<int64_t>(bufLen_)) {
      if (!Fill()) break;
    }
    size_t at = static_cast<size_t>(pos_ - bufStart_);
    size_t n = std::min(count - done, bufLen_ - at);
    std::memcpy(out + done, buf_.data() + at, n);
    done += n;
    pos_ += static_cast<int64_t>(n);
  }
  return done;
}

// The stream is read only: Write takes nothing and reports 0 bytes, SetSize throws.
size_t TOldSongFile::Write(const void*, size_t) { return 0; }
void TOldSongFile::SetSize(int64_t) { throw EQuor("Stream write error"); }

// A target past the end is accepted, and Read then returns 0; one before the start throws and
// leaves the position as it was.
int64_t TOldSongFile::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos_ : size_;
  int64_t target = base + offset;
  if (target < 0) throw EQuor("Stream seek error");
  pos_ = target;
  return pos_;
}

// All or nothing: asking for more than is left throws before a byte is copied or the position
// moves.
void TOldSongFile::Fetch(void* buffer, size_t count) {
  if (static_cast<int64_t>(count) > Left() || Read(buffer, count) != count) OldSongReadError();
}

// A negative count is refused too, so a damaged length cannot send the reader backwards.
void TOldSongFile::Skip(int64_t count) {
  if (count < 0 || count > Left()) OldSongReadError();
  pos_ += count;
}

// Called before a run of records so that a false count fails at once, not after many allocations.
// Dividing avoids the overflow that count * size could have: with 1000 bytes left and 18-byte
// records, 1000 / 18 = 55, so 55 pass and 56 throw. size must not be 0.
void TOldSongFile::NeedRecords(int64_t count, int64_t size) {
  if (count < 0 || (count > 0 && count > Left() / size)) OldSongReadError();
}

// The common case takes the byte straight from the window; at its edge Fetch refills it or throws.
uint8_t TOldSongFile::U8() {
  if (pos_ >= bufStart_ && pos_ < bufStart_ + static_cast<int64_t>(bufLen_)) return buf_[static_cast<size_t>(pos_++ - bufStart_)];
  uint8_t b;
  Fetch(&b, 1);
  return b;
}
uint16_t TOldSongFile::U16() {
  uint8_t b[2];
  Fetch(b, 2);
  return LoadU16Le(b);
}
int32_t TOldSongFile::I32() {
  uint8_t b[4];
  Fetch(b, 4);
  return static_cast<int32_t>(LoadU32Le(b));
}

// ---- Bars ---------------------------------------------------------------------

namespace {

struct TBarRecordLayout {
  // Size is the record length and KeyCount the number of key bytes; the others are byte offsets in
  // the record. Meter covers two bytes, Shown four (two bytes and a 16-bit word), BarNumber two.
  int32_t Size, Keys, KeyCount, Meter, Shown, BarNumber;  // Shown < 0: none
};
// The fields follow one another: 33 keys from 113 end at 146, where the meter starts, and 255 keys
// end at 368. A changed key count would therefore move everything behind it.
TBarRecordLayout BarLayout(int32_t version) {
  if (version <= 286) return {150, 113, 33, 146, -1, 148};
  if (version <= 291) return {154, 113, 33, 146, 148, 152};
  return {376, 113, 255, 368, 370, 374};
}

// Keys of +-7 are the enharmonic +-5; the tables hold -6..6 only.
int32_t OldKey(int8_t stored) {
  if (stored == 7) return -5;
  if (stored == -7) return 5;
  // Anything further out would index outside the 13 counters in KeysFromOldBar.
  if (stored < -7 || stored > 7) {
    DebugTrace("older song: key " + std::to_string(stored) + " taken as 0");
    return 0;
  }
  return stored;
}

// The fixed part is the same in all layouts: 16 signed pairs from byte 33, 16 more from 65, and 16
// group bytes from 97 up to the keys at 113. Without a Shown field the bar keeps the values it was
// made with.
void FillBarFromRecord(barheadtyp* bar, const uint8_t* rec, const TBarRecordLayout& l) {
  for (int i = 0; i < 16; ++i) {
    bar->BeatDisplayOffsets[static_cast<size_t>(i)][0] = static_cast<int8_t>(rec[33 + 2 * i]);
    bar->BeatDisplayOffsets[static_cast<size_t>(i)][1] = static_cast<int8_t>(rec[34 + 2 * i]);
    bar->BeatExpandOffsets[static_cast<size_t>(i)][0] = static_cast<int8_t>(rec[65 + 2 * i]);
    bar->BeatExpandOffsets[static_cast<size_t>(i)][1] = static_cast<int8_t>(rec[66 + 2 * i]);
    bar->BeatGroups[static_cast<size_t>(i)] = rec[97 + i];
  }
  if (l.Shown >= 0) {
    bar->ShownDenominator = rec[l.Shown];
    bar->ShownNumerator = rec[l.Shown + 1];
    bar->ImportWord = static_cast<int16_t>(LoadU16Le(rec + l.Shown + 2));
  }
}

}  // namespace

// The key that most parts share becomes the manager's own key, then each part's key is set on top
// of it. With a count of 0 the key is 0.
std::unique_ptr<TKeyManager> KeysFromOldBar(const int8_t* partKeys, int32_t count) {
  std::array<int32_t, 13> counts{};
  std::vector<int32_t> keys(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    keys[static_cast<size_t>(i)] = OldKey(partKeys[i]);
    // Shifted by 6, so keys -6 to 6 fill places 0 to 12.
    ++counts[static_cast<size_t>(keys[static_cast<size_t>(i)] + 6)];
  }
  int32_t best = 0, bestCount = 0;
  // Only a higher count replaces the best, so of equally frequent keys the lowest wins: parts in
  // 0, 0, -3, -3 give -3.
  for (int32_t k = -6; k <= 6; ++k)
    if (counts[static_cast<size_t>(k + 6)] > bestCount) {
      best = k;
      bestCount = counts[static_cast<size_t>(k + 6)];
    }
  auto m = std::make_unique<TKeyManager>(static_cast<int8_t>(best));
  for (int32_t i = 0; i < count; ++i) SetKeyOfPart(*m, i, keys[static_cast<size_t>(i)]);
  return m;
}

// Numbers below 1 mean the first bar. Past the last bar the result is null and the caller decides:
// notes, rests and rehearsal marks are dropped, events and symbols throw. The plain index works
// because ReadOldBarHeads leaves no gaps in Bars.
barheadtyp* TOldMusicReader::BarOfNumber(int32_t number) const {
  if (number < 1) number = 1;
  if (static_cast<size_t>(number) > Bars.size()) return nullptr;
  return Bars[static_cast<size_t>(number) - 1];
}

// Keeps Bars[i] as bar i + 1, which BarOfNumber relies on. The first record is bar 1 whatever
// number it stores; a later one whose number is not beyond the next free bar simply takes that
// place.
void TOldMusicReader::ReadOldBarHeads(int32_t barCount, int32_t markCount) {
  const TBarRecordLayout l = BarLayout(Version);
  if (barCount > 0) {
    File.NeedRecords(barCount, l.Size);
    std::vector<uint8_t> rec(static_cast<size_t>(l.Size));
    // Decodes whatever rec holds at the moment of the call, so it must follow the Fetch of its
    // record. The manager it returns lives only to the end of the statement that uses it.
    auto keysOf = [&] { return KeysFromOldBar(reinterpret_cast<const int8_t*>(rec.data() + l.Keys), l.KeyCount); };
    File.Fetch(rec.data(), rec.size());
    NewBarChain(1, Song.Head, nullptr, rec[static_cast<size_t>(l.Meter)], rec[static_cast<size_t>(l.Meter) + 1],
                keysOf().get(), Song.BarsChanged);
    barheadtyp* cur = Song.Head;
    FillBarFromRecord(cur, rec.data(), l);
    Bars.push_back(cur);
    for (int32_t i = 1; i < barCount; ++i) {
      File.Fetch(rec.data(), rec.size());
      const int32_t number = static_cast<int16_t>(LoadU16Le(rec.data() + l.BarNumber));
      // Bars the file leaves out repeat the bar before them.
      while (static_cast<int32_t>(Bars.size()) + 1 < number) {
        // With 3 bars made and a record numbered 6, the loop runs twice and makes bars 4 and 5.
        // The old bar is remembered here because cur moves on to the appended one.
        barheadtyp* before = cur;
        AppendBarToChain(cur, Song.BarsChanged);
        cur->BeatDisplayOffsets = before->BeatDisplayOffsets;
        cur->BeatExpandOffsets = before->BeatExpandOffsets;
        cur->BeatGroups = before->BeatGroups;
        if (l.Shown >= 0) {
          cur->ShownDenominator = before->ShownDenominator;
          cur->ShownNumerator = before->ShownNumerator;
          cur->ImportWord = before->ImportWord;
        }
        Bars.push_back(cur);
      }
      // The new bar goes in right behind cur, so cur->Next is the bar just made.
      NewBarChain(1, cur->Next, cur, rec[static_cast<size_t>(l.Meter)], rec[static_cast<size_t>(l.Meter) + 1],
                  keysOf().get(), Song.BarsChanged);
      cur = cur->Next;
      FillBarFromRecord(cur, rec.data(), l);
      Bars.push_back(cur);
    }
    Song.Tail = cur;
  }
  if (markCount <= 0) return;
  // As with the bars, a false count fails before the first mark is made; only files below 3.10 are
  // checked this way.
  if (Version < 310) File.NeedRecords(markCount, 174);
  int32_t previous = 1;
  bool first = true;
  for (int32_t i = 0; i < markCount; ++i) {
    std::unique_ptr<TRehearsalMark> mark = NewRehearsalMarkFromOld(File, Version);
    if (!mark) break;
    const int32_t n = mark->MarkValue;
    // The first mark accepted may carry a number below 1 and then belongs to bar 1. Later marks
    // must have rising numbers, and one that does not rise is dropped.
    barheadtyp* bar = BarOfNumber(first ? std::max(n, 1) : n);
    if (!bar || (!first && n <= previous)) {
      DebugTrace("older song: rehearsal mark for bar " + std::to_string(n) + " dropped");
      continue;
    }
    // A first mark numbered 0 and a second numbered 1 both land on bar 1; the later one replaces
    // the earlier, which is finished with Done first.
    if (bar->RehearsalMark) bar->RehearsalMark->Done();
    bar->RehearsalMark = std::move(mark);
    previous = n;
    first = false;
  }
}

// ---- Notes and rests -------------------------------------------------------------

int32_t OldNoteRecordSize(int32_t version) {
  if (version <= 270) return 16;
  if (version <= 292) return 18;
  if (version == 293) return 20;
  return 24;
}

int32_t TOldNoteRecord::BarNumber() const { return static_cast<int16_t>(LoadU16Le(Bytes)); }
uint16_t TOldNoteRecord::TieDistance() const { return LoadU16Le(Bytes + 16); }

// Brings every version to one layout, so NoteFromOldRecord can use fixed offsets. Clearing the
// record first makes the fields a short record lacks read as 0.
void ReadOldNoteRecord(TOldSongFile& file, int32_t version, TOldNoteRecord& rec) {
  std::memset(rec.Bytes, 0, sizeof rec.Bytes);
  const int32_t size = OldNoteRecordSize(version);
  if (size > 16) {
    file.Fetch(rec.Bytes, static_cast<size_t>(size));
    return;
  }
  uint8_t raw[16];
  file.Fetch(raw, sizeof raw);
  std::memcpy(rec.Bytes, raw, 12);
  // The 16-byte form holds both offsets as single signed bytes. The sign must be extended before
  // they are stored as words: 0xFF has to become -1, not 255.
  const int16_t startOffset = static_cast<int8_t>(raw[12]);
  const int16_t endOffset = static_cast<int8_t>(raw[13]);
  StoreU16Le(rec.Bytes + 12, static_cast<uint16_t>(startOffset));
  StoreU16Le(rec.Bytes + 14, static_cast<uint16_t>(endOffset));
  // The tie distance sits two bytes earlier in the short form and moves to where TieDistance looks
  // for it.
  rec.Bytes[16] = raw[14];
  rec.Bytes[17] = raw[15];
  rec.Bytes[7] &= static_cast<uint8_t>(~0x10);  // no rhythm notes then
}

// bar must not be null, since files before 2.73 need its Numerator. The caller still has to check
// Den, which can come out as 0 for those files.
std::unique_ptr<TNoteRec> NoteFromOldRecord(const TOldNoteRecord& rec, const barheadtyp* bar, int32_t version) {
  const uint8_t* b = rec.Bytes;
  auto n = NewNoteRec();
  n->StartNum = b[3];
  n->LenNum = b[4];
  n->Den = b[5];
  n->NoteValue = b[6];
  n->NoteFlags = b[7] & static_cast<uint8_t>(~0x40);
  n->BeamVoiceFlags = b[8] & static_cast<uint8_t>(~0x80);
  if (version < 260) n->BeamVoiceFlags &= 7;
  n->Pitch = b[9];
  n->Spelling = b[10];
  n->Velocity = b[11];
  // Before 2.70 the offsets are in quarter-size ticks, so both steps are done at once: 1.6 x 4 =
  // 6.4, and a stored 30 gives 192.
  const double factor = version < 270 ? 6.4 : 1.6;
  n->StartOffset = ScaleOldTicks(static_cast<int16_t>(LoadU16Le(b + 12)), factor);
  n->EndOffset = ScaleOldTicks(static_cast<int16_t>(LoadU16Le(b + 14)), factor);
  // Negative passage numbers count as none.
  n->PassageId = std::max<int32_t>(static_cast<int16_t>(LoadU16Le(b + 18)), 0);
  n->ArticFlags = b[20];
  n->TabFlags = b[21];
  n->StemTupletFlags = LoadU16Le(b + 22) & 0x1F;
  if (version < 273) {
    // Starts were measured inside the beat then.
    const int32_t start = b[5] * (b[2] - 1) + b[3];
    // Start and denominator are rebased from the beat to the whole bar. In a bar of 4 beats, beat
    // 3 with start 1 of 4 gives 4 x 2 + 1 = 9 over 4 x 4 = 16. The length needs no change, as the
    // larger denominator shrinks it to match. Clamping keeps both within a byte.
    const int32_t den = bar->Numerator * b[5];
    n->StartNum = static_cast<uint8_t>(std::clamp(start, 0, 255));
    n->Den = static_cast<uint8_t>(std::clamp(den, 0, 255));
  }
  return n;
}

// Expects the full 11-byte record with a denominator the caller has already found to be other than
// 0.
std::unique_ptr<TRestRec> RestFromOldRecord(const uint8_t* rec) {
  auto r = std::make_unique<TRestRec>();
  r->StartNum = rec[3];
  r->LenNum = rec[4];
  r->Den = rec[5];
  std::memcpy(r->Placement.data(), rec + 6, 4);
  r->RestFlags = rec[10] & static_cast<uint8_t>(~0x10);
  return r;
}

namespace {

// Appends records to a part's lists bar by bar: a record for the bar of the
// one before goes after it; one for any other bar goes to the end of that
// bar's list.
template <class T>
class TListAppender {
 public:
  // Takes over the record, which from then on belongs to the bar's list. head must be the list of
  // this bar and part, and nothing else may add to that list while the appender is in use, because
  // last_ is remembered between calls. Use a new appender for each part.
  void Append(barheadtyp* bar, T*& head, std::unique_ptr<T> rec) {
    // Records mostly continue the same bar, so the list is walked to its end only when the bar
    // changes.
    if (bar != bar_) {
      bar_ = bar;
      last_ = head;
      while (last_ && last_->Next) last_ = last_->Next;
    }
    T* raw = rec.release();
    if (last_)
      last_->Next = raw;
    else
      head = raw;
    last_ = raw;
  }

 private:
  barheadtyp* bar_ = nullptr;
  T* last_ = nullptr;
};

void TraceDropped(int32_t count, const char* what, int32_t part) {
  if (count > 0)
    DebugTrace("older song: " + std::to_string(count) + " " + what + " of part " + std::to_string(part) +
               " dropped (past the last bar or without a denominator)");
}

}  // namespace

// Notes are placed in their bars first and tied afterwards, because a tie may point to a note not
// yet read, and because its distance counts in bar order, not in file order.
void TOldMusicReader::ReadOldNotes(int32_t part, bool audioPart, int32_t count) {
  if (count < 1) return;
  File.NeedRecords(count, OldNoteRecordSize(Version) + (audioPart ? 4 : 0));
  TListAppender<TNoteRec> appender;
  std::unordered_map<const TNoteRec*, uint16_t> ties;
  int32_t dropped = 0;
  TOldNoteRecord rec;
  barheadtyp* firstUnspelled = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    ReadOldNoteRecord(File, Version, rec);
    // Read before any test: a dropped note of an audio part still has these four bytes behind it,
    // and skipping them would shift all later records.
    const int32_t region = audioPart ? File.I32() : 0;
    barheadtyp* bar = BarOfNumber(rec.BarNumber());
    if (!bar || rec.Bytes[5] == 0) {
      ++dropped;
      continue;
    }
    auto note = NoteFromOldRecord(rec, bar, Version);
    // A second test is needed because below 2.73 the denominator was multiplied by the bar's
    // Numerator and can be 0 now.
    if (note->Den == 0) {
      ++dropped;
      continue;
    }
    note->RegionId = region;
    // 255 stands for a note without a spelling. One such bar is enough here; the earliest place is
    // searched once the whole part is in.
    if (note->Spelling == 255 && firstUnspelled == nullptr) firstUnspelled = bar;
    // Keyed by the note itself, as its position among the part's notes is not known yet.
    if (rec.TieDistance() != 0) ties.emplace(note.get(), rec.TieDistance());
    appender.Append(bar, PartSlot(bar, part, true)->FirstNote, std::move(note));
  }
  TraceDropped(dropped, "notes", part);
  if (firstUnspelled) {
    // Bars come in any order: the earliest bar of the part with such a note.
    UnspelledParts.Include(part);
    for (size_t i = 0; i < Bars.size() && i < FirstUnspelledBar; ++i)
      if (Bars[i] == firstUnspelled || PartFirstNote(Bars[i], part)) {
        // An index into Bars, shared by all parts, that only ever goes down because the loop stops
        // short of the present value. Any bar where the part has notes ends the search, so the
        // result can lie before the first unspelled note but not after it.
        FirstUnspelledBar = i;
        break;
      }
  }
  if (ties.empty()) return;
  // Ties: the distance counts the part's notes bar by bar from this one.
  std::vector<TNoteRec*> notes;
  for (barheadtyp* bar : Bars)
    for (TNoteRec* n : ListOf(PartFirstNote(bar, part))) notes.push_back(n);
  for (size_t i = 0; i < notes.size(); ++i) {
    auto it = ties.find(notes[i]);
    if (it == ties.end()) continue;
    // A note at place 3 with distance 2 is tied to place 5. Dropped notes are not in the list and
    // so are not counted. A distance past the last note leaves the note untied.
    const size_t target = i + it->second;
    // A target that is already tied from another note keeps that tie.
    if (target < notes.size() && !notes[target]->TiePrev) {
      notes[i]->TieNext = notes[target];
      notes[target]->TiePrev = notes[i];
    }
  }
}

// Works like ReadOldNotes, but one denominator test is enough, since RestFromOldRecord copies the
// value unchanged.
void TOldMusicReader::ReadOldRests(int32_t part, int32_t count) {
  if (count < 1) return;
  constexpr int32_t kRest = 11;
  File.NeedRecords(count, kRest);
  TListAppender<TRestRec> appender;
  int32_t dropped = 0;
  uint8_t rec[kRest];
  for (int32_t i = 0; i < count; ++i) {
    File.Fetch(rec, kRest);
    barheadtyp* bar = BarOfNumber(static_cast<int16_t>(LoadU16Le(rec)));
    if (!bar || rec[5] == 0) {
      ++dropped;
      continue;
    }
    appender.Append(bar, PartSlot(bar, part, true)->FirstRest, RestFromOldRecord(rec));
  }
  TraceDropped(dropped, "rests", part);
}

// ---- Bar events ------------------------------------------------------------------

namespace {

// One stored event, as the three layouts hold it.
struct TOldEvent {
  int32_t BarNumber = 0;
  int32_t Tick = 0;  // stored ticks
  uint8_t Type = 0;
  int32_t Part = 0;
  // Stays 0 for the 8-byte and 10-byte records, which have no passage.
  int32_t Passage = 0;
  uint8_t Value[4] = {};
  double Tempo = 0;  // type 7
};

}  // namespace

// The number in each reader's name is its record length in bytes.
void TOldMusicReader::ReadOldBarEvents(int32_t count) {
  if (Version >= 293)
    ReadOldBarEvents13(count);
  else if (Version >= 289)
    ReadOldBarEvents10(count);
  else
    ReadOldBarEvents8(count);
}

namespace {

// Takes an event from any of the three layouts to its bar. Unlike a note, an event past the last
// bar ends the import with an exception. Ticks are scaled by 1.6 in every version here.
void AddOldEvent(TOldMusicReader& r, const TOldEvent& e, std::unique_ptr<TMemChunk> data,
                 TListAppender<TBarEventRec>& appender) {
  barheadtyp* bar = r.BarOfNumber(e.BarNumber);
  if (!bar) throw EQuor(LangText(162));
  auto ev = NewBarEventRec();
  ev->Type = e.Type;
  ev->Tick = ScaleOldTicks(e.Tick, 1.6);
  ev->Part = e.Part;
  ev->PassageId = e.Passage;
  std::memcpy(ev->Value.data(), e.Value, 4);
  ev->Data = std::move(data);
  // Type 7 is the old tempo event. Its raw value bytes are cleared and the tempo is written anew
  // in the current form; a tempo that is not valid drops the event.
  if (e.Type == 7) {
    if (!ValidTempo(e.Tempo)) {
      DebugTrace("older song: tempo event of " + std::to_string(e.Tempo) + " dropped");
      return;
    }
    ev->Type = kEvTempo;
    ev->Value.fill(0);
    SetTempoEventValue(*ev, e.Tempo);
  }
  // Events at or after the end of their bar (or before its start) are left out.
  if (ev->Tick < 0 || ev->Tick >= BarLengthTicks(bar)) return;
  appender.Append(bar, bar->Events, std::move(ev));
}

}  // namespace

namespace {

// Reads count records of Size bytes; decode fills the event (and its data)
// from one and answers whether the record is kept.
template <size_t Size, class Decode>
void ReadEventRecords(TOldMusicReader& r, int32_t count, Decode decode) {
  // Checks the fixed records only; data that follows a record is checked by the decoder that reads
  // it.
  r.File.NeedRecords(count, Size);
  TListAppender<TBarEventRec> appender;
  uint8_t b[Size];
  for (int32_t i = 0; i < count; ++i) {
    r.File.Fetch(b, Size);
    TOldEvent e;
    std::unique_ptr<TMemChunk> data;
    // The decoder must take everything belonging to the record from the file even when it answers
    // false, or the next record would start in the wrong place.
    if (decode(b, e, data)) AddOldEvent(r, e, std::move(data), appender);
  }
}

}  // namespace

void TOldMusicReader::ReadOldBarEvents8(int32_t count) {
  ReadEventRecords<8>(*this, count, [this](const uint8_t* b, TOldEvent& e, std::unique_ptr<TMemChunk>&) {
    e.Tick = static_cast<int16_t>(LoadU16Le(b));
    e.Type = b[2];
    const int32_t value = static_cast<int16_t>(LoadU16Le(b + 3));
    // The 16-bit value is widened with its sign into all four bytes: -1 becomes four times 0xFF.
    StoreU32Le(e.Value, static_cast<uint32_t>(value));
    e.Part = b[5];
    e.BarNumber = static_cast<int16_t>(LoadU16Le(b + 6));
    // From 2.76 on the whole 16-bit value is the tempo, before that only its low byte.
    e.Tempo = Version >= 276 ? value : b[3];
    return b[5] != 255;
  });
}

void TOldMusicReader::ReadOldBarEvents10(int32_t count) {
  ReadEventRecords<10>(*this, count, [](const uint8_t* b, TOldEvent& e, std::unique_ptr<TMemChunk>&) {
    e.BarNumber = static_cast<int16_t>(LoadU16Le(b));
    e.Tick = static_cast<int16_t>(LoadU16Le(b + 2));
    e.Type = b[4];
    e.Part = b[5];
    std::memcpy(e.Value, b + 6, 4);
    e.Tempo = static_cast<int32_t>(LoadU32Le(b + 6));
    return b[5] != 255;
  });
}

void TOldMusicReader::ReadOldBarEvents13(int32_t count) {
  ReadEventRecords<13>(*this, count, [this](const uint8_t* b, TOldEvent& e, std::unique_ptr<TMemChunk>& data) {
    e.BarNumber = static_cast<int16_t>(LoadU16Le(b));
    e.Type = b[2];
    e.Tick = static_cast<int16_t>(LoadU16Le(b + 3));
    e.Part = static_cast<int16_t>(LoadU16Le(b + 5));
    e.Passage = static_cast<int16_t>(LoadU16Le(b + 7));
    std::memcpy(e.Value, b + 9, 4);
    // A whole number and a fraction in 4096ths: 120 and 2048 give 120.5.
    e.Tempo = LoadU16Le(b + 9) + LoadU16Le(b + 11) / 4096.0;
    // The part is a signed word in this layout, so -1 is kept; the shorter layouts drop 255
    // instead.
    const bool kept = e.Part <= 254;
    // A SysEx event carries its message after the record, kept or not.
    if (e.Type == kEvSysex) {
      const int32_t n = File.I32();
      if (n > 0) {
        // Checked before the block is made, so a damaged length cannot ask for a huge allocation.
        File.NeedRecords(n, 1);
        if (!kept) {
          File.Skip(n);
        } else {
          data = std::make_unique<TMemChunk>();
          data->Init(static_cast<size_t>(n));
          File.Fetch(data->Data(), static_cast<size_t>(n));
        }
      }
    }
    return kept;
  });
}

namespace {

// A bar's events are kept in tick order; the file stores them as they were
// entered. Events of one tick keep their order.
void SortBarEventsByTick(TBarEventRec*& head) {
  bool sorted = true;
  // Stops at the first pair out of order; a list already in order is left untouched.
  for (const TBarEventRec* e = head; e && e->Next && sorted; e = e->Next) sorted = e->Tick <= e->Next->Tick;
  if (sorted) return;
  std::vector<TBarEventRec*> events;
  for (TBarEventRec* e = head; e; e = e->Next) events.push_back(e);
  std::stable_sort(events.begin(), events.end(),
                   [](const TBarEventRec* a, const TBarEventRec* b) { return a->Tick < b->Tick; });
  for (size_t i = 0; i + 1 < events.size(); ++i) events[i]->Next = events[i + 1];
  // The last event may still point to one that now stands before it, which would close the list
  // into a ring.
  events.back()->Next = nullptr;
  head = events.front();
}

}  // namespace

// The missing factor 4 for files before 2.70: a stored 120 became 192 on reading and is 768 after
// this. Run it exactly once, after the events are read, since a second run would multiply again.
// The product is formed in 64 bits and then limited.
void TOldMusicReader::ScaleOldEventTicks() {
  if (Version >= 270) return;
  for (barheadtyp* bar : Bars)
    for (TBarEventRec* ev : ListOf(bar->Events)) ev->Tick = SaturateInt32(int64_t{ev->Tick} * 4);
}

// Walks each list through the link that leads to the event, so the first event is removed in the
// same way as the others.
void TOldMusicReader::CleanOldBarEvents() {
  for (barheadtyp* bar : Bars) {
    TBarEventRec** link = &bar->Events;
    while (TBarEventRec* ev = *link) {
      ev->Shape = 1;
      bool remove = false;
      switch (ev->Type) {
        case kEvAutomation:
          // On audio parts, automation of kind 1 or 2 becomes controller 7 or 10, the MIDI numbers
          // for volume and pan. All other automation is removed.
          if (Song.Parts->PartKindOf(ev->Part) == kPartAudio && (ev->Value[0] == 1 || ev->Value[0] == 2)) {
            ev->Type = kEvController;
            ev->Value[0] = ev->Value[0] == 1 ? 7 : 10;
          } else {
            remove = true;
          }
          break;
        case 223: case 241: case 242: case 246: case 247: case 249: case 250: case 251: case 252: case 253:
          remove = true;
          break;
        default:
          break;
      }
      // A removed event is unlinked before it is disposed of, and link stays where it is so that
      // the next event is tested too.
      if (remove) {
        *link = ev->Next;
        DisposeBarEvent(ev);
      } else {
        link = &ev->Next;
      }
    }
    SortBarEventsByTick(bar->Events);
  }
}

// ---- Symbols ---------------------------------------------------------------------

namespace {

[[noreturn]] void Unforeseen() { throw EQuor(kUnforeseenSymbolData); }

// The old block: byte 0 its length, then the data.
const TMemChunk& OldBlock(const TSymbolNode& node, size_t atLeast) {
  // atLeast counts the length byte as well. The reference is good only until node.Data is
  // replaced, so the converters finish the new block before they assign it.
  if (!node.Data || node.Data->Size() < atLeast) Unforeseen();
  return *node.Data;
}

// Makes no bounds check; the caller first has OldBlock confirm the size. The same holds for
// OldReal.
int32_t OldI16(const TMemChunk& c, size_t at) { return static_cast<int16_t>(LoadU16Le(c.Data() + at)); }

double OldReal(const TMemChunk& c, size_t at) {
  TReal48 r;
  std::memcpy(r.data(), c.Data() + at, 6);
  return Real48ToDouble(r);
}

// The tick distance from the node's place to beat position endBeat of the
// bar span bars later; bars past the last add the last bar's length.
int32_t SpanTicks(barheadtyp* bar, const TSymbolNode& node, int32_t span, double endBeat) {
  // With a span of 3 and only one bar left behind this one, the walk moves on once and then adds
  // the last bar's length twice. A span of 0 or less stays in the starting bar.
  barheadtyp* end = bar;
  int64_t beyond = 0;
  for (int32_t i = 0; i < span; ++i) {
    if (end->Next)
      end = end->Next;
    else
      beyond += BarLengthTicks(end);
  }
  // Summed in 64 bits and limited at the end, so a long span cannot wrap around.
  const int64_t ticks = int64_t{TicksBetween(bar, end, BeatToTick(bar, node.BeatPos), BeatToTick(end, endBeat))} + beyond;
  return SaturateInt32(ticks);
}

// A negative end beat is itself the extension, rounded to a whole number; from 0 up there is none.
int32_t XExtension(double endBeat) { return endBeat >= 0 ? 0 : RoundEven32(endBeat); }

// Four little-endian bytes for each value, then at most one more byte: five values make a slur of
// 20 bytes, three values and the closing byte a hairpin of 13.
std::unique_ptr<TMemChunk> Int32Block(std::initializer_list<int32_t> values, int extraBytes, uint8_t extra) {
  auto c = std::make_unique<TMemChunk>();
  c->Init(values.size() * 4 + static_cast<size_t>(extraBytes));
  uint8_t* p = c->Data();
  for (int32_t v : values) {
    StoreU32Le(p, static_cast<uint32_t>(v));
    p += 4;
  }
  if (extraBytes) *p = extra;
  return c;
}

std::unique_ptr<TMemChunk> TextBlock(const std::string& text, int32_t header0) {
  auto c = std::make_unique<TMemChunk>();
  // The text goes in first because the block is empty until then; the header is written over its
  // first four bytes afterwards.
  SetSymbolText(*c, text);
  StoreU32Le(c->Data(), static_cast<uint32_t>(header0));  // 0.0f when 0
  return c;
}

std::string OldShortString(const TMemChunk& c, size_t at) {
  const size_t len = c.Data()[at];
  // The length byte comes from the file, so the text must be shown to end inside the block before
  // it is read.
  if (at + 1 + len > c.Size()) Unforeseen();
  return Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(c.Data() + at + 1), len));
}

}  // namespace

// Replaces the span in bars and the end beat by one length in ticks. Old layout: the signed span
// at byte 1, heights at 2 and 4, the six-byte end beat at 6 and one more height at 12, 14 bytes in
// all.
void OldCurveToSlur(barheadtyp* bar, TSymbolNode& node) {
  const TMemChunk& old = OldBlock(node, 14);
  const int32_t span = static_cast<int8_t>(old.Data()[1]);
  const double endBeat = OldReal(old, 6);
  const int32_t length = SpanTicks(bar, node, span, endBeat);
  auto block = Int32Block({length, XExtension(endBeat), OldI16(old, 2), OldI16(old, 4), OldI16(old, 12)}, 0, 0);
  node.Kind = 41;
  node.Data = std::move(block);
}

// The same conversion for a wedge, whose end beat is at byte 2 and its opening at 8.
void OldWedgeToHairpin(barheadtyp* bar, TSymbolNode& node) {
  const TMemChunk& old = OldBlock(node, 10);
  const int32_t span = static_cast<int8_t>(old.Data()[1]);
  const double endBeat = OldReal(old, 2);
  const int32_t length = SpanTicks(bar, node, span, endBeat);
  // Must be taken before Kind is set to 42: 17 is the closing wedge, 16 the opening one.
  const uint8_t closing = node.Kind == 17 ? 1 : 0;
  auto block = Int32Block({length, XExtension(endBeat), OldI16(old, 8)}, 1, closing);
  node.Kind = 42;
  node.Data = std::move(block);
}

// Brings the data of one symbol into the current form; a symbol without data stays as it is. Kinds
// 41 and 42 also occur in files in an older layout of their own, and madeHere tells these from the
// ones just converted from curves and wedges, which must not be converted twice.
void ConvertOldSymbol(TSymbolNode& node, bool madeHere) {
  if (!node.Data) return;
  const TMemChunk& old = *node.Data;
  std::unique_ptr<TMemChunk> block;
  switch (node.Kind) {
    case 25:
      // The block's own length byte serves as the string length here, so the whole data is text.
      block = TextBlock(OldShortString(old, 0), 0);
      break;
    case 40:
      OldBlock(node, 3);
      block = Int32Block({old.Data()[1], old.Data()[2]}, 0, 0);
      break;
    case 41:
      if (madeHere) return;
      OldBlock(node, 13);
      block = Int32Block({ScaleOldTicks(static_cast<int32_t>(LoadU32Le(old.Data() + 1)), 1.6), OldI16(old, 5),
                          OldI16(old, 7), OldI16(old, 9), OldI16(old, 11)},
                         0, 0);
      break;
    case 42:
      if (madeHere) return;
      OldBlock(node, 10);
      block = Int32Block({ScaleOldTicks(static_cast<int32_t>(LoadU32Le(old.Data() + 1)), 1.6), OldI16(old, 5),
                          OldI16(old, 7)},
                         1, old.Data()[9]);
      break;
    default:
      // A curve or wedge on the bar level was not converted before and ends here with an exception
      // if it has data.
      if (node.Kind < 1 || node.Kind > 15) Unforeseen();
      OldBlock(node, 6);
      // Byte 1 becomes the header number and the text starts with its length at byte 5.
      block = TextBlock(OldShortString(old, 5), old.Data()[1]);
      break;
  }
  // Assigned last, since old refers to the block this frees. An exception on the way leaves the
  // node unchanged.
  node.Data = std::move(block);
}

namespace {

// One symbol record: false when it gives no node (a record too short for
// its header, or a kind that is no longer kept).
bool ReadOldSymbolRecord(TOldSongFile& file, int32_t version, std::unique_ptr<TSymbolNode>& node,
                         int32_t& barNumber, int32_t& part) {
  // The length byte does not count itself. It is kept at rec[0] so that all offsets count from it,
  // and 256 bytes hold the longest record.
  const size_t len = file.U8();
  uint8_t rec[256];
  rec[0] = static_cast<uint8_t>(len);
  file.Fetch(rec + 1, len);
  // Length byte included; the two extra bytes from 2.93 on are the passage.
  const size_t header = version >= 293 ? 18 : 16;
  // The record has been read in full by now, so the next one still starts in the right place.
  if (len + 1 < header) {
    DebugTrace("older song: symbol record of " + std::to_string(len) + " bytes dropped");
    return false;
  }
  const uint8_t kind = rec[9];
  node = NewSymbolNode(SymbolKindHasPartOffsets(kind));
  node->Y = static_cast<int16_t>(LoadU16Le(rec + 1));
  TReal48 beat;
  std::memcpy(beat.data(), rec + 3, 6);
  node->BeatPos = Real48ToDouble(beat);
  node->Kind = kind;
  node->SubKind = rec[11];
  node->PassageId = version >= 293 ? LoadU16Le(rec + 16) : 0;
  node->SymbolFlags = 0;
  barNumber = static_cast<int16_t>(LoadU16Le(rec + 12));
  part = static_cast<int16_t>(LoadU16Le(rec + 14));
  // With a length byte of 30 in a 2.93 file, 31 - 18 leaves 13 data bytes, a block of 14 with its
  // own length byte in front.
  const size_t dataLen = len + 1 - header;
  if (dataLen > 0) {
    node->Data = std::make_unique<TMemChunk>();
    node->Data->Init(dataLen + 1);
    node->Data->Data()[0] = static_cast<uint8_t>(dataLen);
    std::memcpy(node->Data->Data() + 1, rec + header, dataLen);
  }
  if (version <= 260 && kind >= 16 && kind <= 19 && node->Data) {
    // Old wedges had no opening of their own.
    TMemChunk& d = *node->Data;
    std::vector<uint8_t> grown(d.Data(), d.Data() + d.Size());
    grown.resize(grown.size() + 2, 0);
    // Seven data bytes, the span and the end beat, make a block of 8; two more bytes give room for
    // an opening of 4 at byte 8, where OldWedgeToHairpin reads it. A shorter wedge of kind 16 or
    // 17 is an error, while 18 and 19 are dropped below anyway.
    grown[0] = static_cast<uint8_t>(dataLen + 2);
    if (grown.size() >= 10)
      StoreU16Le(grown.data() + 8, 4);
    else if (kind <= 17)
      Unforeseen();
    d.Init(grown.size(), grown.data());
    node->Y += 4;
  }
  if (kind == 37 && version < 265 && node->Data) {
    // Curve heights were absolute then.
    TMemChunk& d = *node->Data;
    // The three heights become distances from the symbol's Y: with Y at 100, a height of 120 turns
    // into 20.
    if (d.Size() < 14) Unforeseen();
    for (size_t at : {size_t{2}, size_t{4}, size_t{12}})
      StoreU16Le(d.Data() + at, static_cast<uint16_t>(static_cast<int16_t>(LoadU16Le(d.Data() + at)) - node->Y));
  }
  // These kinds are dropped only after the whole record has been read, which keeps the file
  // position right.
  if (kind == 18 || kind == 19 || kind == 38) {
    node.reset();
    return false;
  }
  return true;
}

}  // namespace

void TOldMusicReader::ReadOldSymbols() {
  // The part number that stands for the bar itself: -1 from 2.92 on, 32 before.
  const int32_t barLevel = Version >= 292 ? -1 : 32;
  const int32_t lowest = Version >= 292 ? -1 : 0;
  while (!File.AtEnd()) {
    std::unique_ptr<TSymbolNode> node;
    int32_t barNumber = 0, part = 0;
    if (!ReadOldSymbolRecord(File, Version, node, barNumber, part)) continue;
    // Tested before the bar, so a symbol of an unknown part is dropped even when its bar number
    // would raise an error.
    if (part < lowest || part > 254) continue;  // no such part: the node goes
    barheadtyp* bar = BarOfNumber(barNumber);
    if (!bar) throw EQuor("Symbol read Error");
    bool madeHere = false;
    // Curves and wedges need their bar to work out a length in ticks, so they are converted here,
    // before ConvertOldSymbol, and only for parts.
    if (part != barLevel) {
      if (node->Kind == 37) {
        OldCurveToSlur(bar, *node);
        madeHere = true;
      } else if (node->Kind == 16 || node->Kind == 17) {
        OldWedgeToHairpin(bar, *node);
        madeHere = true;
      }
    }
    ConvertOldSymbol(*node, madeHere);
    // Each list ends up in the reverse of file order.
    TSymbolNode* raw = node.release();
    if (part == barLevel) {
      raw->Next = bar->BarSymbols;
      bar->BarSymbols = raw;
    } else {
      TPartBarSlot* slot = PartSlot(bar, part, true);
      raw->Next = slot->FirstSymbol;
      slot->FirstSymbol = raw;
    }
  }
}

}  // namespace quor
