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

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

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

void WritePad(TStream& stream, uint64_t size) {
  if (size & 1) {
    uint8_t zero = 0;
    stream.WriteBuffer(&zero, 1);
  }
}

// Restores the walk state of one ParseChunks level however it is left.
class TLevelScope {
 public:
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

std::string RiffIndent(int level) { return std::string(static_cast<size_t>(std::max(level, 0)) * 4, ' '); }

// ---- reading ----

bool TRiffReader::BeginParse(TRiffParseContext& context, std::unique_ptr<TMmio> handle) {
  Context = &context;
  context.Chunk = {};
  context.NextPos = 0;
  context.Level = 0;
  context.HeapData.reset();
  context.Data = context.Buffer.data();
  context.DataLength = 0;
  context.HasParent = false;
  context.Handle = std::move(handle);
  if (!context.Handle) return false;
  if (!context.Handle->Descend(context.Chunk)) {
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
  if (!buffer && size != 0) return BeginParse(context, nullptr);
  return BeginParse(context, TMmio::OpenMemory({static_cast<const uint8_t*>(buffer), size}));
}

void TRiffReader::Close() {
  if (Context) Context->Handle.reset();
}

bool TRiffReader::ParseChunks(TRiffChunkTable table) {
  TRiffParseContext* c = Context;
  if (!c || !c->Handle || !c->Chunk.IsList()) return false;
  const TMmckInfo list = c->Chunk;
  if (DebugDump) DebugTrace(RiffIndent(c->Level) + FourCCToStr(list.ckid) + ":" + FourCCToStr(list.fccType));
  // Each level costs stack; no form of ours nests anywhere near this deep.
  if (c->Level >= kRiffMaxLevel) return false;

  TLevelScope scope(*c);
  c->Parent = list;
  c->HasParent = true;
  const int64_t end = list.PaddedEnd();
  c->NextPos = list.dwDataOffset + 4;
  while (c->NextPos < end) {
    if (!c->Handle->Descend(c->Chunk, &c->Parent)) return false;
    c->DataLength = 0;
    bool ok = c->Chunk.IsList() ? ParseListChunk(table) : ParsePlainChunk(table);
    if (!ok) return false;
  }
  return true;
}

bool TRiffReader::ParsePlainChunk(TRiffChunkTable table) {
  TRiffParseContext* c = Context;
  c->NextPos = c->Chunk.PaddedEnd();
  const TRiffChunkHandler* hit = nullptr;
  for (const auto& row : table) {
    if (StrToFourCC(row.Id.substr(0, 4)) == c->Chunk.ckid) {
      hit = &row;
      break;
    }
  }
  TDataScope data(*c);
  bool readError = false;
  if (hit) {
    if (ReadChunkData(false, readError) && hit->Handler) hit->Handler();
  } else {
    OnUnmatchedChunk();
    if (ReadChunkData(true, readError) && DebugDump) DebugTrace(DumpChunk() + " NOT KNOWN ");
  }
  return !readError;
}

bool TRiffReader::ParseListChunk(TRiffChunkTable table) {
  TRiffParseContext* c = Context;
  const TMmckInfo list = c->Chunk;
  c->NextPos = list.dwDataOffset + 4;
  if (list.cksize == 4) {
    if (DebugDump)
      DebugTrace(RiffIndent(c->Level) + FourCCToStr(list.ckid) + ":" + FourCCToStr(list.fccType) + " ....empty");
    return true;
  }
  for (const auto& row : table) {
    if (row.Id.size() > 4 && StrToFourCC(row.Id.substr(0, 4)) == list.ckid &&
        StrToFourCC(row.Id.substr(std::min<size_t>(5, row.Id.size()))) == list.fccType) {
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
  const int64_t length = static_cast<int64_t>(ck.cksize) + (ck.cksize & 1);
  const int64_t end = ck.dwDataOffset + length;
  size_t capacity = c->Buffer.size();
  c->DataLength = 0;
  c->HeapData.reset();
  c->Data = c->Buffer.data();
  if (length > static_cast<int64_t>(kRiffBufferSize)) {
    if (skipLarge) {
      if (c->Handle->Seek(end, TSeekOrigin::soBeginning) < 0) readError = true;
      if (DebugDump) DebugTrace(RiffIndent(c->Level) + ChunkIdStr() + " Too Long (" + std::to_string(ck.cksize) + ")");
      return false;
    }
    // Descend has checked the size against the bytes that exist, so this
    // never asks for more than the input holds (plus its pad byte).
    c->HeapData.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length)]);
    if (!c->HeapData) {
      c->Handle->Seek(end, TSeekOrigin::soBeginning);
      return false;
    }
    c->Data = c->HeapData.get();
    capacity = static_cast<size_t>(length);
  }
  int64_t got = 0;
  if (length > 0) {
    if (c->Handle->Seek(ck.dwDataOffset, TSeekOrigin::soBeginning) >= 0) got = c->Handle->Read(c->Data, length);
    if (got < 1) readError = true;
  }
  // A short read (a last pad byte missing, a file cut short) must not leave
  // bytes of an earlier chunk behind the data.
  got = std::max<int64_t>(got, 0);
  std::memset(c->Data + got, 0, capacity - static_cast<size_t>(got));
  if (readError) return false;
  c->DataLength = static_cast<size_t>(got);
  return true;
}

std::span<const uint8_t> TRiffReader::ChunkData() const {
  if (!Context) return {};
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
    return RiffIndent(Context->Level) + ChunkIdStr() + ": " + Cp1252ToUtf8(text.substr(0, text.find('\0')));
  }
  return DumpChunkHex();
}

bool TRiffReader::Ascend() { return Context && Context->Handle && Context->Handle->Ascend(Context->Chunk); }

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

bool TRiffReader::CopyChunkToStream(TStream& stream) {
  TRiffParseContext* c = Context;
  if (!c || !c->Handle) return false;
  const TMmckInfo ck = c->Chunk;
  if (ck.IsList()) {
    int64_t written = 0;
    bool copied = c->Handle->Seek(ck.dwDataOffset + 4, TSeekOrigin::soBeginning) >= 0 &&
                  CopyBytes(stream, static_cast<int64_t>(ck.cksize) - 4, written);
    c->NextPos = ck.PaddedEnd();
    bool ascended = Ascend();
    return copied && ascended;
  }
  auto data = ChunkData();
  if (data.size() != ck.cksize) return false;
  return stream.Write(data.data(), data.size()) == data.size();
}

bool TRiffReader::CopyNextChunkToStream(TStream& stream) {
  TRiffParseContext* c = Context;
  if (!c || !c->Handle) return false;
  TMmckInfo ck;
  if (!c->Handle->Descend(ck, c->HasParent ? &c->Parent : nullptr)) return false;
  // The walk goes on after the copied chunk, also when it was the list's last.
  c->NextPos = ck.PaddedEnd();
  int64_t written = 0;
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
  if (opened) ParseChunks(TRiffChunkTable{});
  return false;
}

// ---- writing ----

int64_t RiffWriteListHeader(TStream& stream, std::string_view id, std::string_view formType) {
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

bool RiffPatchSize(TStream& stream, int64_t sizePos) {
  const int64_t end = stream.Position();
  if (end - sizePos - 4 < 0) throw EQuor("RIFF chunk size position past the end");
  uint8_t size[4];
  PutLe32(size, CheckedChunkSize(static_cast<uint64_t>(end - sizePos - 4)));
  stream.SetPosition(sizePos);
  stream.WriteBuffer(size, 4);
  stream.SetPosition(end);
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
  uint32_t size = CheckedChunkSize(static_cast<uint64_t>(size1) + size2);
  WriteHeader(stream, id, size);
  stream.WriteBuffer(data1, size1);
  stream.WriteBuffer(data2, size2);
  WritePad(stream, size);
}

void RiffWriteWideStrChunk(TStream& stream, std::string_view id, std::string_view text) {
  std::vector<uint8_t> wide = Utf8ToUtf16Le(text, true);
  RiffWriteChunk(stream, id, wide.data(), CheckedChunkSize(wide.size()));
}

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
    if (!handle.Ascend(ck)) return false;
  }
  return false;
}

bool ReadWaveHeader(const std::filesystem::path& fileName, TWaveFormat& format, uint32_t& dataSize,
                    int64_t& dataOffset) {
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
  long double perByte = 10000000.0L / (static_cast<long double>(format.nBlockAlign) * format.nSamplesPerSec);
  return RoundEven64(perByte * dataSize);
}

}  // namespace quor
