/*
 * Writes a clip as nested RIFF chunks into a memory stream and rebuilds one from such a block, so
 * the writers and the chunk handlers must keep the same byte layout. Going out,
 * CopyClipToClipboard lets WriteClip fill the stream and then hands over the finished bytes.
 * Coming in, the TQuorClipReader constructor does the whole job: its handlers fill clip_ and note
 * trouble in broken_, then Consistent checks the pieces against each other. The clip moves to
 * Result only if nothing failed, so a refused block gives null and not a half-filled clip.
 */
#include "files/QuorClip.h"

#include <algorithm>
#include <climits>

#include "files/BarsForm.h"
#include "files/SongChunks.h"
#include "platform/ByteCursor.h"
#include "platform/Clipboard.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "song/Museq.h"
#include "song/PassColl.h"
#include "song/RegionCollection.h"
#include "song/SongFonts.h"

namespace quor {

// Copying and pasting both look the block up by this exact text, so a changed name no longer finds
// clips put under the old one.
const std::string ClipFormatId = "Quorvelle Tarnu 1.0 Clip";

namespace {

void Trace(const std::string& text) { DebugTrace("clip reader: " + text); }

// Rows: part numbers as the bars form bounds them, -1 only for a row
// without a part.
bool ValidRow(int32_t part, uint8_t kind) {
  // Kind 2 is the only kind allowed with part -1, but it is not tied to it: (-1, 2) passes, (-1,
  // 0) is refused, and kind 2 with an ordinary part number passes as well.
  if (kind > 2) return false;
  if (part == -1) return kind == 2;
  return part >= 0 && part <= kMaxStoredPartNumber;
}

}  // namespace

Tclipstruc::Tclipstruc() : Passages(std::make_unique<TPassageCollection>()) {}
// Defined here because the unique_ptr members need complete types to delete, and the header only
// forward-declares them.
Tclipstruc::~Tclipstruc() = default;

int32_t Tclipstruc::BarCount() const {
  int32_t n = 0;
  for (const barheadtyp* b = Bars.get(); b; b = b->Next) ++n;
  return n;
}

std::unique_ptr<TAudioClipRec> NewAudioClipRec(int32_t id, int64_t start, int64_t inner, int64_t length,
                                               const std::string& name, const std::string& waveFileName) {
  auto r = std::make_unique<TAudioClipRec>();
  r->Id = id;
  r->NewId = 0;
  r->Start = start;
  r->Inner = inner;
  r->Length = length;
  r->Name = name;
  r->WaveFileName = waveFileName;
  return r;
}

// ---- Writing --------------------------------------------------------------------

void WriteChanPosChunk(TStream& stream, std::string_view id, const TChanPosArr& rows) {
  std::vector<uint8_t> b;
  TByteWriter w(b);
  for (int32_t i = 0; i < rows.Count(); ++i) {
    const TChanPos row = rows.GetItem(i);
    w.I32(row.Part);
    w.U8(row.PartKind);
  }
  WriteBytesChunk(stream, id, b);
}

// Members go out as bare 32-bit numbers without a count; ReadSet works out how many there are from
// the chunk's size.
void WriteBigSetChunk(TStream& stream, std::string_view id, const TBigSet& set) {
  std::vector<uint8_t> b;
  TByteWriter w(b);
  for (int32_t v = -1; set.Next(v) >= 0;) w.I32(v);
  WriteBytesChunk(stream, id, b);
}

void WriteMarks(TStream& stream, const TMarkStruc& mark) {
  const int64_t list = RiffWriteListHeader(stream, "LIST", "MRKS");
  std::vector<uint8_t> b;
  TByteWriter w(b);
  // ReadMarkHeader reads these six numbers back by position, so both lists must keep the same
  // order.
  for (int32_t v : {mark.FirstBar, mark.FirstRow, mark.LastBar, mark.LastRow, mark.StartTickOffset,
                    mark.EndTickOffset})
    w.I32(v);
  WriteBytesChunk(stream, "mkhd", b);
  WriteChanPosChunk(stream, "chpo", mark.Rows);
  WriteBigSetChunk(stream, "mkch", mark.MarkedParts);
  WriteBigSetChunk(stream, "slps", mark.SelectedPassages);
  RiffPatchSize(stream, list);
}

void WriteAudioClips(TStream& stream, const TAudioClipRecList& clips) {
  std::vector<uint8_t> b;
  TByteWriter w(b);
  for (const TAudioClipRec* c : clips) {
    w.I32(c->Id);
    // Holds the place of a number that ReadAudioClips reads and drops; NewId is not stored and
    // starts at 0 in a clip read back.
    w.I32(0);
    w.I64(c->Start);
    w.I64(c->Inner);
    w.I64(c->Length);
    WriteLengthString(w, c->Name);
    WriteLengthString(w, c->WaveFileName);
  }
  WriteBytesChunk(stream, "aucl", b);
}

// The form's size is unknown until its chunks are written, so the header's position is kept and
// the size patched in last. INT32_MAX as the bar limit lets the whole chain through. An empty
// audio list is left out like a missing one, so it comes back as null.
void WriteClip(TStream& stream, const Tclipstruc& clip, const TPartData& parts,
               const TProgramWriteServices& services) {
  const int64_t form = RiffWriteListHeader(stream, "RIFF", "CLIP");
  WriteMarks(stream, clip.Mark);
  TBigSet collections;  // a clip names no collection list of its own
  WriteBarRange(stream, clip.Bars.get(), INT32_MAX, parts, clip.Passages.get(), collections, services);
  std::vector<uint8_t> kinds;
  TByteWriter(kinds).U32(clip.Kinds);
  WriteBytesChunk(stream, "fflg", kinds);
  if (clip.AudioClips && clip.AudioClips->Count() > 0) WriteAudioClips(stream, *clip.AudioClips);
  if (clip.Fonts) WriteSongFonts(stream, *clip.Fonts);
  RiffPatchSize(stream, form);
}

void PutClipboardData(const std::string& formatId, const void* memory, size_t count) {
  if (!PutClipboardBytes(formatId, memory, count)) Trace("the clipboard cannot be opened");
}

void CopyClipToClipboard(const Museq_A& song, const Tclipstruc& clip, const TProgramWriteServices& services) {
  TMemoryStream stream;
  WriteClip(stream, clip, *song.Parts, services);
  PutClipboardData(ClipFormatId, stream.Memory(), stream.Bytes().size());
}

// ---- Reading --------------------------------------------------------------------

TQuorClipReader::TQuorClipReader(const void* memory, size_t count) {
  TRiffParseContext context;
  if (OpenMemory(context, memory, count) && context.Chunk.ckid == StrToFourCC("RIFF") &&
      context.Chunk.fccType == StrToFourCC("CLIP")) {
    clip_ = std::make_unique<Tclipstruc>();
    // The passages are to come from the bars form, so the collection made by the constructor is
    // dropped; an empty one is put back after the walk if none arrived.
    clip_->Passages.reset();
    bool walked = false;
    try {
      // The handlers return nothing, so bad content inside a chunk shows only in broken_, while
      // the return value tells of the walk itself. Both are needed to accept the block.
      walked = ParseChunks({
          {"LIST:MRKS", [this] { ReadMarks(); }},
          {"RIFF:BARS", [this] { ReadBars(); }},
          {"fflg",
           [this] {
             // Only a chunk too short for four bytes is refused; without this chunk Kinds stays 0
             // and the clip can still be accepted.
             TByteReader r(ChunkData());
             clip_->Kinds = r.U32();
             if (r.Failed()) broken_ = true;
           }},
          {"aucl", [this] { ReadAudioClips(); }},
          {"sofo", [this] { ReadFonts(); }},
      });
    } catch (const EQuor& e) {
      // A broken tie in the bars, or memory that cannot be had.
      Trace(e.what());
      walked = false;
    }
    if (!clip_->Passages) clip_->Passages = std::make_unique<TPassageCollection>();
    if (walked && !broken_ && Consistent()) Result = std::move(clip_);
    clip_.reset();
  }
  Close();
  // The context is a local of this constructor while the reader lives on, so no pointer to it may
  // remain.
  Context = nullptr;
}

// The nested walk's failure has to go through broken_, since the outer walk gets no result from
// its handler. Rows and both sets may be absent and then stay empty; only "mkhd" is required,
// through hasHeader_.
void TQuorClipReader::ReadMarks() {
  if (!ParseChunks({
          {"mkhd", [this] { ReadMarkHeader(); }},
          {"chpo", [this] { ReadRows(); }},
          {"mkch", [this] { ReadSet(clip_->Mark.MarkedParts); }},
          {"slps", [this] { ReadSet(clip_->Mark.SelectedPassages); }},
      }))
    broken_ = true;
}

void TQuorClipReader::ReadMarkHeader() {
  TByteReader r(ChunkData());
  TMarkStruc& m = clip_->Mark;
  for (int32_t* v : {&m.FirstBar, &m.FirstRow, &m.LastBar, &m.LastRow, &m.StartTickOffset, &m.EndTickOffset})
    *v = r.I32();
  if (r.Failed()) {
    Trace("short \"mkhd\"");
    broken_ = true;
  }
  hasHeader_ = true;
}

void TQuorClipReader::ReadRows() {
  auto data = ChunkData();
  TChanPosArr& rows = clip_->Mark.Rows;
  rows.Clear();  // a repeated chunk replaces the earlier one
  // A row is a 4-byte part and a 1-byte kind: 15 bytes give three rows, while 12 leave a remainder
  // of 2 and are refused before any row is added.
  if (data.size() % 5 != 0) {
    Trace("\"chpo\" is not whole rows");
    broken_ = true;
    return;
  }
  TByteReader r(data);
  while (r.Remaining() >= 5) {
    const int32_t part = r.I32();
    const uint8_t kind = r.U8();
    if (!ValidRow(part, kind)) {
      Trace("row of part " + std::to_string(part) + ", kind " + std::to_string(kind) + " refused");
      broken_ = true;
      return;
    }
    rows.AddRow(part, kind);
  }
}

void TQuorClipReader::ReadSet(TBigSet& set) {
  set.Clear();
  auto data = ChunkData();
  if (data.size() % 4 != 0) {
    Trace("set chunk is not whole members");
    broken_ = true;
    return;
  }
  TByteReader r(data);
  while (r.Remaining() >= 4) {
    const int32_t v = r.I32();
    if (v < 0) {
      Trace("negative set member refused");
      broken_ = true;
      return;
    }
    set.Include(v);
  }
}

// Reads the nested form with a second reader on the same context. That reader is local, so the
// chain, passages and program sources are moved into the clip before it goes away.
void TQuorClipReader::ReadBars() {
  TBarRangeReader bars(Context);
  hasBars_ = true;
  if (!bars.Valid) {
    broken_ = true;
    return;
  }
  clip_->Bars = bars.TakeChain();
  clip_->Passages = std::move(bars.Passages);
  clip_->PatchRecords = std::move(bars.PatchRecords);
}

void TQuorClipReader::ReadAudioClips() {
  auto list = std::make_unique<TAudioClipRecList>();
  TByteReader r(ChunkData());
  while (!r.AtEnd()) {
    const int32_t id = r.I32();
    r.I32();
    const int64_t start = r.I64();
    const int64_t inner = r.I64();
    const int64_t length = r.I64();
    std::string name, file;
    // One check after the fixed fields covers all five reads before it; the strings follow only if
    // those succeeded.
    if (r.Failed() || !ReadLengthString(r, name) || !ReadLengthString(r, file)) {
      Trace("\"aucl\" record cut short");
      broken_ = true;
      return;
    }
    list->Add(NewAudioClipRec(id, start, inner, length, name, file));
  }
  // The list is handed over only when complete, so a cut record leaves no partial list in the
  // clip; a repeated chunk replaces the earlier list.
  clip_->AudioClips = std::move(list);
}

void TQuorClipReader::ReadFonts() {
  TByteReader r(ChunkData());
  auto fonts = std::make_unique<TSongFontInformation>();
  fonts->PredefinedCount = r.I32();
  // After the leading count the rest must be whole font records; no records at all is accepted and
  // gives an empty table.
  if (r.Failed() || fonts->PredefinedCount < 0 || (r.Remaining() % kSongFontRecSize) != 0) {
    Trace("damaged \"sofo\"");
    broken_ = true;
    return;
  }
  while (r.Remaining() >= kSongFontRecSize) {
    auto bytes = r.View(kSongFontRecSize);
    fonts->FontTable.push_back(
        TSongFontRec::FromBytes(std::span<const uint8_t, kSongFontRecSize>(bytes.data(), kSongFontRecSize)));
  }
  clip_->Fonts = std::move(fonts);
}

// Runs after the walk because it compares pieces from different chunks, which may come in any
// order. With FirstBar 4 and LastBar 7 the span is 4 bars: a chain of 3 passes, one of 5 is
// refused. Passage bars count from the clip's start, so 1..3 fits there and 2..4 does not.
bool TQuorClipReader::Consistent() const {
  const TMarkStruc& m = clip_->Mark;
  if (!hasHeader_ || !hasBars_ || !clip_->Bars) {
    Trace("no mark header or no bars");
    return false;
  }
  if (m.FirstBar < 0 || m.LastBar < m.FirstBar || m.LastBar - m.FirstBar + 1 > kMaxSongBars) {
    Trace("bar span " + std::to_string(m.FirstBar) + ".." + std::to_string(m.LastBar) + " refused");
    return false;
  }
  if (clip_->BarCount() > clip_->SpanBars()) {
    Trace("more bars than the marked span");
    return false;
  }
  // Passages lie in the clip's bars.
  bool inside = true;
  if (clip_->Passages)
    clip_->Passages->ForEach([&](const TPassage& p) {
      // Keeps the earlier result in the test so that a later good passage cannot hide a bad one.
      inside = inside && p.StartBar >= 0 && p.StartBar <= p.EndBar && p.EndBar < clip_->SpanBars();
    });
  if (!inside) {
    Trace("a passage lies outside the clip's bars");
    return false;
  }
  return true;
}

std::unique_ptr<Tclipstruc> ReadClip(const void* memory, size_t count) {
  TQuorClipReader reader(memory, count);
  // Result is a member and not a local, so it must be moved out explicitly; it is null when the
  // block was refused.
  return std::move(reader.Result);
}

std::unique_ptr<Tclipstruc> ReadClipFromClipboard() {
  // Read where the clipboard keeps the block: a large clip is not copied first.
  std::unique_ptr<Tclipstruc> clip;
  // The clip stays null if the callback is never run, so the caller sees an absent block and a
  // refused one alike.
  ReadClipboardBytes(ClipFormatId, [&clip](std::span<const uint8_t> bytes) { clip = ReadClip(bytes.data(), bytes.size()); });
  return clip;
}

}  // namespace quor
