/*
 * Turns RIFF bytes into calls on handlers, and data into RIFF chunks. BeginParse resets the
 * context and descends into the first chunk; ParseChunks then loops over the children, sending
 * plain ones through ReadChunkData to a handler and lists to a handler that may call ParseChunks
 * again. Reader and handlers share one TRiffParseContext, where the handle's position says what is
 * read next and NextPos says whether the level is done, so code that moves one has to keep the
 * other in step. On the writing side, a header call returns the offset of its size field, which
 * RiffPatchSize or RiffDropChunk later needs.
 */
#include "base/RiffFiles.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Rounding.h"
#include "platform/TextCodec.h"

namespace quor {

namespace {

constexpr uint32_t kFourCCUnam = MakeFourCC('U', 'N', 'A', 'M');
constexpr uint32_t kFourCCInam = MakeFourCC('I', 'N', 'A', 'M');
constexpr uint32_t kFourCCFmt = MakeFourCC('f', 'm', 't', ' ');
constexpr uint32_t kFourCCData = MakeFourCC('d', 'a', 't', 'a');

// Shifting gives low byte first whatever the byte order of the machine: 0x102 is stored as 02 01
// 00 00.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The size field has 32 bits, so a larger size throws here rather than being stored with its upper
// bits lost.
uint32_t CheckedChunkSize(uint64_t size) {
  if (size > UINT32_MAX) throw EQuor("RIFF chunk too large");
  return static_cast<uint32_t>(size);
}

void WriteHeader(TStream& stream, std::string_view id, uint32_t size) {
  uint8_t head[8];
  PutLe32(head, StrToFourCC(id));
  PutLe32(head + 4, size);
  stream.WriteBuffer(head, sizeof head);
}

// Chunks begin on even offsets, so an odd count is followed by one zero byte. That byte is not
// part of the size stored in the chunk's own header.
void WritePad(TStream& stream, uint64_t size) {
  if (size & 1) {
    uint8_t zero = 0;
    stream.WriteBuffer(&zero, 1);
  }
}

// The code of a table row's id (its first four characters) and of its form
// type (the characters after the separator), as StrToFourCC packs them; the
// walk matches every chunk against its table, so the common full-length ids
// take one load.
inline uint32_t RowCode(std::string_view id) {
  if (id.size() >= 4) return LoadU32Le(reinterpret_cast<const uint8_t*>(id.data()));
  return StrToFourCC(id);
}
// In "LIST:ins " the separator is at index 4 and the form type at 5 to 8, hence the offset 5 and
// the minimum of nine characters for the direct load.
inline uint32_t RowTypeCode(std::string_view id) {
  if (id.size() >= 9) return LoadU32Le(reinterpret_cast<const uint8_t*>(id.data()) + 5);
  // The min keeps substr from throwing on an id shorter than five characters; such an id gives the
  // code 0.
  return StrToFourCC(id.substr(std::min<size_t>(5, id.size())));
}

// Restores the walk state of one ParseChunks level however it is left.
class TLevelScope {
 public:
  // A nested ParseChunks overwrites Parent, so the outer list is kept here and put back for its
  // remaining children. Chunk and NextPos are not restored: after a nested walk NextPos stays
  // where that walk ended, and the outer loop goes on from there.
  explicit TLevelScope(TRiffParseContext& c) : c_(c), parent_(c.Parent), hasParent_(c.HasParent) { ++c_.Level; }
  ~TLevelScope() {
    --c_.Level;
    c_.Parent = parent_;
    c_.HasParent = hasParent_;
  }

 private:
  TRiffParseContext& c_;
  TMmckInfo parent_;
  bool hasParent_;
};

// Returns the context's data to its buffer when a plain chunk is done.
class TDataScope {
 public:
  explicit TDataScope(TRiffParseContext& c) : c_(c) {}
  // Data may point into HeapData or a memory image, so it goes back to Buffer once the chunk is
  // done. A handler therefore can't keep the pointer or a ChunkData span after it returns.
  ~TDataScope() {
    c_.HeapData.reset();
    c_.Data = c_.Buffer.data();
    c_.DataLength = 0;
  }

 private:
  TRiffParseContext& c_;
};

}  // namespace

// ---- four-character codes and text helpers ----

uint32_t StrToFourCC(std::string_view s) {
  // The first character lands in the lowest byte: "fmt " becomes 0x20746D66. The cast to uint8_t
  // stops characters above 0x7F from being sign-extended over the other bytes.
  uint32_t code = 0;
  for (size_t i = 0; i < 4 && i < s.size(); ++i) code |= static_cast<uint32_t>(static_cast<uint8_t>(s[i])) << (8 * i);
  return code;
}

std::string FourCCToStr(uint32_t code) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    char ch = static_cast<char>((code >> (8 * i)) & 0xFF);
    if (ch == 0) break;
    s += ch;
  }
  return s;
}

std::string BytesToHexStr(const void* data, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  auto* p = static_cast<const uint8_t*>(data);
  std::string s;
  s.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
    s += ' ';
  }
  return s;
}

std::string WideBufToStr(std::span<const uint8_t> buffer) { return Utf16LeToUtf8(buffer); }

// A negative level is raised to 0 first; cast to size_t as it is, it would ask for an enormous
// string.
std::string RiffIndent(int level) { return std::string(static_cast<size_t>(std::max(level, 0)) * 4, ' '); }

// ---- reading ----

bool TRiffReader::BeginParse(TRiffParseContext& context, std::unique_ptr<TMmio> handle) {
  // A context can be used for several parses, so the walk state is cleared here. BufferUsed is
  // left alone because it describes bytes still lying in Buffer, and CutAtEnd and InPlace because
  // they are the caller's settings.
  Context = &context;
  context.Chunk = {};
  context.NextPos = 0;
  context.Level = 0;
  context.HeapData.reset();
  context.Data = context.Buffer.data();
  context.DataLength = 0;
  context.HasParent = false;
  context.CutShort = 0;
  context.Handle = std::move(handle);
  if (!context.Handle) return false;
  if (!DescendChunk(context.Chunk, nullptr)) {
    // Without a handle, a later ParseChunks on this context returns false instead of walking from
    // an undefined chunk.
    context.Handle.reset();
    return false;
  }
  return true;
}

bool TRiffReader::Open(const std::filesystem::path& fileName, TRiffParseContext& context) {
  context.FileName = fileName;
  return BeginParse(context, TMmio::OpenFile(fileName));
}

bool TRiffReader::OpenMemory(TRiffParseContext& context, const void* buffer, size_t size) {
  context.FileName.clear();
  // A null block with a size still goes through BeginParse, so that the context is reset and an
  // earlier handle released before the call fails.
  if (!buffer && size != 0) return BeginParse(context, nullptr);
  return BeginParse(context, TMmio::OpenMemory({static_cast<const uint8_t*>(buffer), size}));
}

// Only the handle goes; Context stays set, so values such as CutShort can still be read
// afterwards.
void TRiffReader::Close() {
  if (Context) Context->Handle.reset();
}

bool TRiffReader::ParseChunks(TRiffChunkTable table) {
  TRiffParseContext* c = Context;
  if (!c || !c->Handle || !c->Chunk.IsList()) return false;
  // A copy, because DescendChunk writes each child into c->Chunk.
  const TMmckInfo list = c->Chunk;
  if (DebugDump) DebugTrace(RiffIndent(c->Level) + FourCCToStr(list.ckid) + ":" + FourCCToStr(list.fccType));
  // Each level costs stack; no form of ours nests anywhere near this deep.
  if (c->Level >= kRiffMaxLevel) return false;

  // Must come before Parent is replaced, as the scope saves the values it finds.
  TLevelScope scope(*c);
  c->Parent = list;
  c->HasParent = true;
  // The end includes the list's pad byte, while children start after the four bytes of form type.
  // With dwDataOffset 20 and cksize 14, the first child is at 24; if it holds one byte plus pad,
  // NextPos becomes 24 + 8 + 2 = 34, which is the end, and the loop stops.
  const int64_t end = list.PaddedEnd();
  c->NextPos = list.dwDataOffset + 4;
  while (c->NextPos < end) {
    // Taken before the descent, since a failed attempt may leave the handle elsewhere and
    // OnBadChunk needs the header's position.
    const int64_t at = c->Handle->Pos();
    if (!DescendChunk(c->Chunk, &c->Parent)) {
      const int64_t limit = std::min(end, c->Parent.DataEnd());
      // The answer has to lie beyond the bad header, or the loop could repeat for ever. With at
      // 100 and limit 200, an answer of 150 resumes there, 200 or more gives up the rest of the
      // list but keeps the walk alive, and 100 or -1 fails the level.
      const int64_t next = OnBadChunk(at, limit, table);
      if (next >= limit) {  // the rest of the list is passed over
        SkipTo(end);
        break;
      }
      if (next <= at) return false;
      SkipTo(next);
      continue;
    }
    // Until the data is read, ChunkData has to be empty: OnUnmatchedChunk and list handlers run
    // before any read and would otherwise see a stale length.
    c->DataLength = 0;
    bool ok = c->Chunk.IsList() ? ParseListChunk(table) : ParsePlainChunk(table);
    if (!ok) return false;
  }
  return true;
}

// Tries the normal descent first; only with CutAtEnd set does it reread the header itself and
// shorten a chunk that runs past the end of the input. Callers get the chunk in the same form
// either way, apart from the kRiffChunkCut flag.
bool TRiffReader::DescendChunk(TMmckInfo& ck, const TMmckInfo* parent) {
  TRiffParseContext* c = Context;
  TMmio& h = *c->Handle;
  const int64_t start = h.Pos();
  if (h.Descend(ck, parent)) return true;
  if (!c->CutAtEnd) return false;
  // A file cut short: the chunk, and every list it lies in, runs past the
  // end of the data. Anything else that does not fit is damage inside the
  // file.
  if (parent && !(parent->dwFlags & kRiffChunkCut)) return false;
  const int64_t limit = parent ? std::min(h.Size(), parent->DataEnd()) : h.Size();
  // Cutting applies only where the real end of the input is the limit, and only if a whole 8-byte
  // header is left before it.
  if (limit != h.Size() || start < 0 || limit - start < 8) return false;
  // A start before the parent's first child position is not a child header, so nothing is cut
  // there.
  if (parent && start < parent->dwDataOffset + (parent->IsList() ? 4 : 0)) return false;
  uint8_t head[12];
  if (h.Seek(start, TSeekOrigin::soBeginning) < 0 || h.Read(head, 8) != 8) return false;
  TMmckInfo got;
  got.ckid = LoadU32Le(head);
  got.cksize = LoadU32Le(head + 4);
  got.dwDataOffset = start + 8;
  if (static_cast<int64_t>(got.cksize) <= limit - got.dwDataOffset) return false;  // failed for another reason
  // In an input of 1000 bytes, a header at 900 claiming 500 bytes has its data at 908; as 500
  // exceeds the 92 bytes left, cksize becomes 92.
  got.cksize = static_cast<uint32_t>(limit - got.dwDataOffset);
  // The flag lets the children of this chunk be cut in turn, because a child is cut only inside a
  // parent that was.
  got.dwFlags |= kRiffChunkCut;
  if (got.IsList()) {
    if (got.cksize < 4 || h.Read(head + 8, 4) != 4) return false;
    got.fccType = LoadU32Le(head + 8);
  }
  // A list is left just after its form type, ready for its first child, and a plain chunk at its
  // data.
  h.Seek(got.dwDataOffset + (got.IsList() ? 4 : 0), TSeekOrigin::soBeginning);
  ck = got;
  // Each cut level counts: a cut plain chunk directly inside a cut RIFF chunk makes 2.
  ++c->CutShort;
  return true;
}

// No position is below 0, so -1 is never past the bad header and ParseChunks fails the level.
int64_t TRiffReader::OnBadChunk(int64_t, int64_t, TRiffChunkTable) { return -1; }

int64_t TRiffReader::FindChunkOf(TRiffChunkTable table, int64_t from, int64_t end) const {
  if (!Context || !Context->Handle || table.empty()) return -1;
  TMmio& h = *Context->Handle;
  end = std::min(end, h.Size());
  const int64_t saved = h.Pos();
  // Reads the list a piece at a time; a header may straddle two pieces.
  constexpr int64_t kPiece = 64 * 1024;
  std::vector<uint8_t> piece;
  int64_t found = -1;
  // Rounds to the first even offset after from: both 100 and 101 give 102. The bad header itself
  // is thus never found again.
  for (int64_t base = (from + 2) & ~int64_t{1}; base + 8 <= end && found < 0; base += kPiece) {
    // The last start tested in a full piece is kPiece - 2, and a list header there needs 12 bytes,
    // up to kPiece + 10. The 11 extra bytes cover that.
    const int64_t want = std::min<int64_t>(kPiece + 11, end - base);
    piece.resize(static_cast<size_t>(want));
    if (h.Seek(base, TSeekOrigin::soBeginning) < 0 || h.Read(piece.data(), want) != want) break;
    for (int64_t i = 0; i < kPiece && i + 8 <= want; i += 2) {
      const uint8_t* p = piece.data() + i;
      const uint32_t id = LoadU32Le(p);
      const int64_t size = LoadU32Le(p + 4);
      // Random bytes can spell an id, so a candidate also has to have a size that fits before end.
      if (size > end - (base + i + 8)) continue;
      const bool list = id == FOURCC_RIFF || id == FOURCC_LIST;
      if (list && (size < 4 || i + 12 > want)) continue;
      const uint32_t type = list ? LoadU32Le(p + 8) : 0;
      for (const auto& row : table) {
        if (RowCode(row.Id) != id) continue;
        // A list needs a row that names its form type too; a bare "LIST" row does not match.
        if (list && (row.Id.size() <= 4 || RowTypeCode(row.Id) != type)) continue;
        found = base + i;
        break;
      }
      if (found >= 0) break;
    }
  }
  // The search must not move the walk, so the handle goes back to where it was.
  h.Seek(saved, TSeekOrigin::soBeginning);
  return found;
}

std::string TRiffReader::ChunkIdAt(int64_t pos) const {
  if (!Context || !Context->Handle) return {};
  TMmio& h = *Context->Handle;
  const int64_t saved = h.Pos();
  uint8_t head[12];
  std::string id;
  if (h.Seek(pos, TSeekOrigin::soBeginning) >= 0 && h.Read(head, 8) == 8) {
    const uint32_t code = LoadU32Le(head);
    id = FourCCToStr(code);
    // If the form type can't be read, the id alone is returned.
    if ((code == FOURCC_RIFF || code == FOURCC_LIST) && h.Read(head + 8, 4) == 4)
      id += ":" + FourCCToStr(LoadU32Le(head + 8));
  }
  h.Seek(saved, TSeekOrigin::soBeginning);
  // Damage can put any bytes there: keep the text printable.
  for (char& ch : id)
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E) ch = '?';
  return id;
}

// Moves handle and NextPos together: the loop in ParseChunks tests NextPos, but the next header is
// read from the handle's position.
void TRiffReader::SkipTo(int64_t pos) {
  if (!Context || !Context->Handle) return;
  Context->Handle->Seek(pos, TSeekOrigin::soBeginning);
  Context->NextPos = pos;
}

bool TRiffReader::ParsePlainChunk(TRiffChunkTable table) {
  TRiffParseContext* c = Context;
  // Set before the handler runs, so that a handler calling CopyNextChunkToStream can push it
  // further on.
  c->NextPos = c->Chunk.PaddedEnd();
  const TRiffChunkHandler* hit = nullptr;
  for (const auto& row : table) {
    // The first matching row wins; a later row with the same id is not reached.
    if (RowCode(row.Id) == c->Chunk.ckid) {
      hit = &row;
      break;
    }
  }
  TDataScope data(*c);
  bool readError = false;
  if (hit) {
    // A chunk that can't be allocated leaves readError false: its handler is skipped and the walk
    // continues. Only a failed read or seek ends the level.
    if (ReadChunkData(false, readError) && hit->Handler) hit->Handler();
  } else {
    OnUnmatchedChunk();
    // No handler looks at the data: it is read only to be dumped, and the
    // walk goes on after it (a wave's samples are not touched).
    if (!DebugDump) {
      if (c->Handle->Seek(c->Chunk.PaddedEnd(), TSeekOrigin::soBeginning) < 0) readError = true;
    } else if (ReadChunkData(true, readError)) {
      DebugTrace(DumpChunk() + " NOT KNOWN ");
    }
  }
  return !readError;
}

bool TRiffReader::ParseListChunk(TRiffChunkTable table) {
  TRiffParseContext* c = Context;
  const TMmckInfo list = c->Chunk;
  // Points at the list's first child, not past the list. Walking or copying the list moves it on;
  // if a handler does neither, the outer loop continues with these children and the outer table.
  c->NextPos = list.dwDataOffset + 4;
  // A size of 4 is the form type alone, so NextPos already equals the end of the list.
  if (list.cksize == 4) {
    if (DebugDump)
      DebugTrace(RiffIndent(c->Level) + FourCCToStr(list.ckid) + ":" + FourCCToStr(list.fccType) + " ....empty");
    return true;
  }
  for (const auto& row : table) {
    if (row.Id.size() > 4 && RowCode(row.Id) == list.ckid && RowTypeCode(row.Id) == list.fccType) {
      // Handlers return nothing, so a nested walk that fails inside one does not fail this level
      // by itself.
      if (row.Handler) row.Handler();
      return true;
    }
  }
  // Unknown lists are walked too, so OnUnmatchedChunk sees every plain chunk.
  return ParseChunks(TRiffChunkTable{});
}

bool TRiffReader::ReadChunkData(bool skipLarge, bool& readError) {
  readError = false;
  TRiffParseContext* c = Context;
  if (!c || !c->Handle) {
    readError = true;
    return false;
  }
  const TMmckInfo& ck = c->Chunk;
  // The pad byte is read along with the data, leaving the handle at the next chunk. Widening first
  // keeps a size of 0xFFFFFFFF from wrapping to 0.
  const int64_t length = static_cast<int64_t>(ck.cksize) + (ck.cksize & 1);
  const int64_t end = ck.dwDataOffset + length;
  size_t capacity = c->Buffer.size();
  c->DataLength = 0;
  c->HeapData.reset();
  c->Data = c->Buffer.data();
  // The pad counts towards the limit: 4095 bytes become 4096 and still fit in Buffer, 4097 become
  // 4098 and do not.
  if (length > static_cast<int64_t>(kRiffBufferSize)) {
    if (skipLarge) {
      if (c->Handle->Seek(end, TSeekOrigin::soBeginning) < 0) readError = true;
      if (DebugDump) DebugTrace(RiffIndent(c->Level) + ChunkIdStr() + " Too Long (" + std::to_string(ck.cksize) + ")");
      return false;
    }
  }
  // Data in memory is read where it lies, for readers that ask for it.
  if (c->InPlace && length > 0 && c->Handle->Seek(ck.dwDataOffset, TSeekOrigin::soBeginning) >= 0) {
    int64_t got = 0;
    if (const uint8_t* at = c->Handle->ReadInPlace(length, got); at && got > 0) {
      // The cast only satisfies the type of Data. These bytes belong to the caller's memory block,
      // so writing through Data would change it.
      c->Data = const_cast<uint8_t*>(at);
      c->DataLength = static_cast<size_t>(got);
      return true;
    }
  }
  if (length > static_cast<int64_t>(kRiffBufferSize)) {
    // Descend has checked the size against the bytes that exist, so this
    // never asks for more than the input holds (plus its pad byte).
    c->HeapData.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length)]);
    if (!c->HeapData) {
      // Moving past the chunk keeps the handle in step with NextPos, so the walk can go on without
      // this chunk.
      c->Handle->Seek(end, TSeekOrigin::soBeginning);
      return false;
    }
    c->Data = c->HeapData.get();
    capacity = static_cast<size_t>(length);
  }
  int64_t got = 0;
  if (length > 0) {
    if (c->Handle->Seek(ck.dwDataOffset, TSeekOrigin::soBeginning) >= 0) got = c->Handle->Read(c->Data, length);
    // An empty chunk is no error: length is 0, and the handler still runs with no data.
    if (got < 1) readError = true;
  }
  // A short read (a last pad byte missing, a file cut short) must not leave
  // bytes of an earlier chunk behind the data: the buffer reads as zero
  // past it. Only what earlier chunks wrote needs clearing.
  got = std::max<int64_t>(got, 0);
  const auto used = static_cast<size_t>(got);
  // If an earlier chunk left 100 bytes and this one reads 30, bytes 30 to 99 are cleared and
  // BufferUsed becomes 30. Buffer stays zero beyond BufferUsed, which spares clearing the whole of
  // it for each chunk.
  if (c->Data == c->Buffer.data()) {
    // A failed read may have written any of the chunk's bytes.
    const size_t dirty = std::max(c->BufferUsed, readError ? static_cast<size_t>(length) : used);
    if (dirty > used) std::memset(c->Data + used, 0, dirty - used);
    c->BufferUsed = used;
  } else {
    // The heap block comes uninitialised, so everything after the bytes read has to be zeroed.
    std::memset(c->Data + used, 0, capacity - used);
  }
  if (readError) return false;
  c->DataLength = static_cast<size_t>(got);
  return true;
}

std::span<const uint8_t> TRiffReader::ChunkData() const {
  if (!Context) return {};
  // The smaller value drops the pad byte (cksize 5, DataLength 6 gives 5) and, after a short read,
  // leaves out bytes that never arrived.
  return {Context->Data, std::min<size_t>(Context->Chunk.cksize, Context->DataLength)};
}

std::string TRiffReader::ChunkIdStr() const { return Context ? FourCCToStr(Context->Chunk.ckid) : std::string(); }

std::string TRiffReader::DumpChunkHex() const {
  auto d = ChunkData();
  return RiffIndent(Context ? Context->Level : 0) + ChunkIdStr() + ": " + BytesToHexStr(d.data(), d.size());
}

std::string TRiffReader::DumpChunkWideText() const {
  return RiffIndent(Context ? Context->Level : 0) + ChunkIdStr() + ": " + WideBufToStr(ChunkData());
}

std::string TRiffReader::DumpChunk() const {
  uint32_t id = Context ? Context->Chunk.ckid : 0;
  if (id == kFourCCUnam) return DumpChunkWideText();
  if (id == kFourCCInam) {
    auto d = ChunkData();
    std::string_view text(reinterpret_cast<const char*>(d.data()), d.size());
    // Text ends at the first zero byte; without one, find gives npos and substr keeps the whole
    // text. Context can't be null here, since the id would then be 0.
    return RiffIndent(Context->Level) + ChunkIdStr() + ": " + Cp1252ToUtf8(text.substr(0, text.find('\0')));
  }
  return DumpChunkHex();
}

bool TRiffReader::Ascend() { return Context && Context->Handle && Context->Handle->Ascend(Context->Chunk); }

// Copies from the handle's current position. written counts what the stream accepted, even on
// failure, and a count of 0 or less succeeds without reading.
bool TRiffReader::CopyBytes(TStream& stream, int64_t count, int64_t& written) {
  // A buffer of its own: a handler may still hold the chunk in Context->Data.
  std::array<uint8_t, kRiffBufferSize> piece;
  written = 0;
  while (written < count) {
    int64_t want = std::min<int64_t>(count - written, static_cast<int64_t>(piece.size()));
    int64_t got = Context->Handle->Read(piece.data(), want);
    if (got <= 0) return false;
    size_t out = stream.Write(piece.data(), static_cast<size_t>(got));
    written += static_cast<int64_t>(out);
    if (out != static_cast<size_t>(got)) return false;
  }
  return true;
}

// Copies contents without the chunk header. A list is streamed from the handle, also without its
// form type; a plain chunk comes from the data already read, so the handle does not move.
bool TRiffReader::CopyChunkToStream(TStream& stream) {
  TRiffParseContext* c = Context;
  if (!c || !c->Handle) return false;
  const TMmckInfo ck = c->Chunk;
  if (ck.IsList()) {
    int64_t written = 0;
    bool copied = c->Handle->Seek(ck.dwDataOffset + 4, TSeekOrigin::soBeginning) >= 0 &&
                  CopyBytes(stream, static_cast<int64_t>(ck.cksize) - 4, written);
    // The copy takes the place of walking the children, so NextPos skips the whole list. This and
    // the ascent happen even if the copy failed.
    c->NextPos = ck.PaddedEnd();
    bool ascended = Ascend();
    return copied && ascended;
  }
  auto data = ChunkData();
  // Fails unless the chunk has been read completely; for a non-empty chunk that is the case in
  // OnUnmatchedChunk, which runs before the read.
  if (data.size() != ck.cksize) return false;
  return stream.Write(data.data(), data.size()) == data.size();
}

bool TRiffReader::CopyNextChunkToStream(TStream& stream) {
  TRiffParseContext* c = Context;
  if (!c || !c->Handle) return false;
  // A local chunk, so Context->Chunk and the data a handler is working on stay as they are.
  TMmckInfo ck;
  if (!c->Handle->Descend(ck, c->HasParent ? &c->Parent : nullptr)) return false;
  // The walk goes on after the copied chunk, also when it was the list's last.
  c->NextPos = ck.PaddedEnd();
  int64_t written = 0;
  // Starts at dwDataOffset, so for a list the form type is copied too, unlike in
  // CopyChunkToStream.
  bool copied = c->Handle->Seek(ck.dwDataOffset, TSeekOrigin::soBeginning) >= 0 &&
                CopyBytes(stream, static_cast<int64_t>(ck.cksize), written);
  bool ascended = c->Handle->Ascend(ck);
  return copied && ascended;
}

bool TDMRiffReaderBase::OpenForm(const std::filesystem::path& fileName, std::string_view formType,
                                 TRiffParseContext& context) {
  bool opened = Open(fileName, context);
  if (opened && context.Chunk.ckid == FOURCC_RIFF && context.Chunk.fccType == StrToFourCC(formType)) return true;
  // Not the form we expected: show what the file holds instead.
  DebugDump = true;
  // With an empty table no chunk has a handler, so every plain chunk reached goes to the trace.
  if (opened) ParseChunks(TRiffChunkTable{});
  return false;
}

// ---- writing ----

int64_t RiffWriteListHeader(TStream& stream, std::string_view id, std::string_view formType) {
  // The size field follows the four id bytes: a header written at 100 gives 104. The position has
  // to be taken before the write moves it.
  int64_t sizePos = stream.Position() + 4;
  uint8_t head[12];
  PutLe32(head, StrToFourCC(id));
  PutLe32(head + 4, 0);
  PutLe32(head + 8, StrToFourCC(formType));
  stream.WriteBuffer(head, sizeof head);
  return sizePos;
}

int64_t RiffWriteChunkHeader(TStream& stream, std::string_view id) {
  int64_t sizePos = stream.Position() + 4;
  WriteHeader(stream, id, 0);
  return sizePos;
}

// The stream must stand at the end of the chunk's data, since the size is computed from the
// current position.
bool RiffPatchSize(TStream& stream, int64_t sizePos) {
  const int64_t end = stream.Position();
  if (end - sizePos - 4 < 0) throw EQuor("RIFF chunk size position past the end");
  uint8_t size[4];
  // With sizePos 104 the data starts at 108, so an end of 121 gives 13. The check comes before the
  // stream is moved, so an oversized chunk throws with the position still at the end.
  PutLe32(size, CheckedChunkSize(static_cast<uint64_t>(end - sizePos - 4)));
  stream.SetPosition(sizePos);
  stream.WriteBuffer(size, 4);
  stream.SetPosition(end);
  // Parity is taken from the end offset, which agrees with the data size as long as the chunk
  // began on an even offset. The pad is outside this chunk's size but inside that of the enclosing
  // list, which is why inner chunks are closed first.
  WritePad(stream, static_cast<uint64_t>(end));
  return true;
}

void RiffWriteChunk(TStream& stream, std::string_view id, const void* data, uint32_t size) {
  WriteHeader(stream, id, size);
  stream.WriteBuffer(data, size);
  WritePad(stream, size);
}

void RiffWriteChunk2(TStream& stream, std::string_view id, const void* data1, const void* data2, uint32_t size1,
                     uint32_t size2) {
  // The sum is formed in 64 bits so that an overflow is caught, not wrapped. Both blocks form one
  // chunk with one pad: 3 + 4 = 7 bytes get a single zero byte.
  uint32_t size = CheckedChunkSize(static_cast<uint64_t>(size1) + size2);
  WriteHeader(stream, id, size);
  stream.WriteBuffer(data1, size1);
  stream.WriteBuffer(data2, size2);
  WritePad(stream, size);
}

void RiffWriteWideStrChunk(TStream& stream, std::string_view id, std::string_view text) {
  std::vector<uint8_t> wide = Utf8ToUtf16Le(text, true);
  // The terminator counts towards the size: "ab" makes a chunk of 6 bytes.
  RiffWriteChunk(stream, id, wide.data(), CheckedChunkSize(wide.size()));
}

// With sizePos 104 the id began at 100, and everything from there on goes, including chunks nested
// inside. Offsets returned for those are no longer valid.
void RiffDropChunk(TStream& stream, int64_t sizePos) {
  // Cut the dropped bytes off too, so none of them can outlive the chunk at
  // the end of the stream when nothing longer is written over them.
  stream.SetSize(sizePos - 4);
  stream.SetPosition(sizePos - 4);
}

void RiffWriteVers(TStream& stream, uint32_t versionMS, uint32_t versionLS) {
  uint8_t data[8];
  PutLe32(data, versionMS);
  PutLe32(data + 4, versionLS);
  RiffWriteChunk(stream, "vers", data, sizeof data);
}

int64_t StreamGetPos(TStream& stream) { return stream.Position(); }

// ---- WAV helpers ----

void ReadWaveFormat(TByteReader& r, TWaveFormat& format) {
  // The cursor advances with each call, so the order is the layout: 2 + 2 + 4 + 4 + 2 = 14 bytes.
  // WriteWaveFormat has to keep the same order.
  format.wFormatTag = r.U16();
  format.nChannels = r.U16();
  format.nSamplesPerSec = r.U32();
  format.nAvgBytesPerSec = r.U32();
  format.nBlockAlign = r.U16();
}

void WriteWaveFormat(TByteWriter& w, const TWaveFormat& format) {
  w.U16(format.wFormatTag);
  w.U16(format.nChannels);
  w.U32(format.nSamplesPerSec);
  w.U32(format.nAvgBytesPerSec);
  w.U16(format.nBlockAlign);
}

// The outputs are cleared first and filled only once both chunks are found, so a failure leaves
// zeros and no half-read format.
bool ReadWaveHeader(TMmio& handle, TWaveFormat& format, uint32_t& dataSize, int64_t& dataOffset) {
  format = {};
  dataSize = 0;
  dataOffset = 0;
  TMmckInfo riff;
  if (handle.Seek(0, TSeekOrigin::soBeginning) < 0 || !handle.Descend(riff) || !riff.IsList()) return false;
  TWaveFormat found;
  bool haveFormat = false;
  TMmckInfo ck;
  while (handle.Descend(ck, &riff)) {
    // The first "fmt " counts and later ones are passed over, as is a "data" chunk that comes
    // before it.
    if (!haveFormat && ck.ckid == kFourCCFmt) {
      // Only the first 14 bytes are kept; a shorter chunk has no block align.
      if (ck.cksize < 14) return false;
      uint8_t head[300];
      int64_t want = std::min<int64_t>(ck.cksize, sizeof head);
      if (handle.Read(head, want) != want) return false;
      TByteReader r(head, 14);
      ReadWaveFormat(r, found);
      haveFormat = true;
    } else if (haveFormat && ck.ckid == kFourCCData) {
      format = found;
      dataSize = ck.cksize;
      dataOffset = ck.dwDataOffset;
      return true;
    }
    // Leaves the chunk, wherever reading stopped inside it, so that the next Descend starts at the
    // following header.
    if (!handle.Ascend(ck)) return false;
  }
  return false;
}

bool ReadWaveHeader(const std::filesystem::path& fileName, TWaveFormat& format, uint32_t& dataSize,
                    int64_t& dataOffset) {
  // Cleared here as well, because the other overload isn't reached when the file can't be opened.
  format = {};
  dataSize = 0;
  dataOffset = 0;
  auto handle = TMmio::OpenFile(fileName);
  return handle && ReadWaveHeader(*handle, format, dataSize, dataOffset);
}

int64_t WaveDuration(const std::filesystem::path& fileName) {
  TWaveFormat format;
  uint32_t dataSize;
  int64_t dataOffset;
  if (!ReadWaveHeader(fileName, format, dataSize, dataOffset)) return 0;
  if (format.nBlockAlign == 0 || format.nSamplesPerSec == 0) return 0;
  // Units per byte: block align 4 at 44100 Hz is 176400 bytes a second, so a dataSize of 88200
  // gives 5000000, half a second. The cast to long double comes before the multiplication, which
  // could overflow in 32 bits.
  long double perByte = 10000000.0L / (static_cast<long double>(format.nBlockAlign) * format.nSamplesPerSec);
  return RoundEven64(perByte * dataSize);
}

}  // namespace quor
