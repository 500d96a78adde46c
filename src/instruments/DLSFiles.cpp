/*
 * Reads DLS collections from a RIFF file or memory image into a TDLSClass and writes them back.
 * TDLSReader's constructor does the whole parse: tables map chunk names to handlers, which fill
 * the object that the enclosing list made current in instrument_, region_, wave_ or connections_.
 * Skip notes a lost part and lets the walk go on; Fail ends the load. FinishLoad links regions to
 * waves afterwards, since the pool may follow the instruments. Saving streams sample data from the
 * waves' source files and fills in the pool table last, and SaveDLSFile replaces the target only
 * after the new file reads back.
 */
#include "instruments/DLSFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/MmioPrefetch.h"
#include "platform/TextCodec.h"

namespace quor {

namespace fs = std::filesystem;

const TGuid GUID_DefaultGMCollection = *StringToGuid("{F17E8673-C3B4-11D1-870B-00600893B1BD}");

namespace {

constexpr uint32_t kWsmpHeaderSize = 20;
constexpr uint32_t kLoopSize = 16;
constexpr uint32_t kConnectionSize = 12;
constexpr uint32_t kFourCCData = MakeFourCC('d', 'a', 't', 'a');
constexpr uint32_t kFourCCWave = MakeFourCC('w', 'a', 'v', 'e');

// A fixed-size record from a chunk that may be shorter: missing bytes read
// as zero.
template <size_t N>
std::array<uint8_t, N> FixedRecord(std::span<const uint8_t> data) {
  std::array<uint8_t, N> r{};
  // A longer chunk is cut to N bytes, so the callers can read their fields without checking the
  // length.
  std::copy_n(data.begin(), std::min(N, data.size()), r.begin());
  return r;
}

// The loop records start where the header says it ends, when that is a
// sane header size inside the chunk, and are read only as far as the chunk
// holds them: the count kept is the number of records read.
TDLSSampleHeader ParseWsmp(std::span<const uint8_t> data) {
  auto head = FixedRecord<kWsmpHeaderSize>(data);
  TByteReader r(head.data(), head.size());
  TDLSSampleHeader h;
  h.WsmpSize = r.U32();
  h.UnityNote = r.U16();
  h.FineTune = r.I16();
  h.Attenuation = r.I32();
  h.SampleOptions = r.U32();
  const uint32_t stored = r.U32();
  // A header size below 20 or past the chunk's end is not believed, and 20 is used instead. A
  // 36-byte chunk with size 20 has room for (36 - 20) / 16 = 1 loop, so a stored count of 1000
  // still gives one.
  const size_t loopsAt = h.WsmpSize >= kWsmpHeaderSize && h.WsmpSize <= data.size() ? h.WsmpSize : kWsmpHeaderSize;
  const size_t fit = data.size() > loopsAt ? (data.size() - loopsAt) / kLoopSize : 0;
  const size_t n = std::min<size_t>(stored, fit);
  // A chunk shorter than 20 bytes would put loopsAt past its end, where subspan is undefined; the
  // min yields an empty span.
  TByteReader lr(data.subspan(std::min(loopsAt, data.size())));
  h.Loops.resize(n);
  for (TDLSLoop& l : h.Loops) {
    l.Size = lr.U32();
    l.LoopType = lr.U32();
    l.LoopStart = lr.U32();
    l.LoopLength = lr.U32();
  }
  h.LoopCount = static_cast<uint32_t>(n);
  return h;
}

std::string BaseName(const fs::path& p) { return p.filename().string(); }

constexpr uint32_t kFourCCPtbl = MakeFourCC('p', 't', 'b', 'l');
constexpr uint32_t kFourCCWvpl = MakeFourCC('w', 'v', 'p', 'l');
// Enough for a wave's header chunks, its name and loops (a longer one is
// read when the walk comes to it).
constexpr int64_t kWaveHeadBytes = 512;
// Bounds the table read to 8 + 4 * 16384 = 65544 bytes, whatever size the chunk claims.
constexpr uint32_t kMostWavesAhead = 16384;

// The walk comes to the wave pool after every instrument, and the waves'
// headers lie scattered over the file, each after the data of the wave
// before it: one read each, however large the waves are. The pool table
// says where they lie, so they are read ahead while the instruments are
// read. Only a guide: the walk checks every chunk as always, and a table
// that is wrong costs only reads.
void PrefetchWaveHeaders(TRiffParseContext& c) {
  if (!c.Handle || c.FileName.empty() || !c.Chunk.IsList()) return;
  TMmio& h = *c.Handle;
  // The position is put back after the scan, so the walk that follows finds the handle as it was.
  const int64_t saved = h.Pos();
  const int64_t end = std::min(c.Chunk.PaddedEnd(), h.Size());
  std::vector<uint8_t> table;
  int64_t pool = -1;
  // Starts behind the 4-byte form type and needs 12 bytes a step, for id, size and a list's type.
  // It stops once both the table and the pool are found.
  for (int64_t pos = c.Chunk.dwDataOffset + 4; pos + 12 <= end && (table.empty() || pool < 0);) {
    uint8_t head[12];
    if (h.Seek(pos, TSeekOrigin::soBeginning) < 0 || h.Read(head, 12) != 12) break;
    const uint32_t id = LoadU32Le(head);
    const int64_t size = LoadU32Le(head + 4);
    // Sizes are held in 64 bits, so a claimed 4 GB neither wraps nor passes this check in a
    // smaller file.
    if (size > end - pos - 8) break;
    if (id == kFourCCPtbl && table.empty() && size >= 8) {
      table.resize(static_cast<size_t>(std::min<int64_t>(size, 8 + 4 * int64_t{kMostWavesAhead})));
      const auto want = static_cast<int64_t>(table.size());
      if (h.Seek(pos + 8, TSeekOrigin::soBeginning) < 0 || h.Read(table.data(), want) != want) table.clear();
    } else if (id == FOURCC_LIST && size >= 4 && LoadU32Le(head + 8) == kFourCCWvpl) {
      // Table offsets count from the first byte after the list type, the same origin SaveDLS uses
      // for its cues.
      pool = pos + 12;
    }
    // RIFF pads odd chunks to an even length: size 5 advances 8 + 5 + 1 = 14 bytes.
    pos += 8 + size + (size & 1);
  }
  h.Seek(saved, TSeekOrigin::soBeginning);
  if (table.size() < 8 || pool < 0) return;
  const size_t n = std::min<size_t>(LoadU32Le(table.data() + 4), (table.size() - 8) / 4);
  std::vector<int64_t> at(n);
  for (size_t i = 0; i < n; ++i) at[i] = pool + LoadU32Le(table.data() + 8 + 4 * i);
  PrefetchBlocks(h, at, kWaveHeadBytes);
}

// What every load does after the walk: identity, file name, wave links.
void FinishLoad(TDLSClass& c, const fs::path& fileName, bool isDefaultGM) {
  // An identity stored in the file is kept unless the caller loads the default GM collection.
  if (isDefaultGM || c.DLID.IsNull()) {
    if (isDefaultGM) c.DLID = GUID_DefaultGMCollection;
    else FileNameToGuid(BaseName(fileName), c.DLID);
    for (TMDLSInstrument* ins : c.Instruments) ins->CollectionGUID = GUID_DefaultGMCollection;
  }
  c.FileName = fileName.string();
  // The links can be made only now: regions hold just a pool index until the waves exist.
  const uint32_t pool = static_cast<uint32_t>(c.Waves.Count());
  for (TMDLSInstrument* ins : c.Instruments) {
    for (TMDLSRegion* r : ins->Regions) {
      if (r->TableIndex >= pool) continue;  // an index past the pool links nothing
      r->Wave = c.Waves[static_cast<int>(r->TableIndex)];
      // Counts regions, not instruments: a wave played by three regions ends at 3.
      ++r->Wave->UseCount;
    }
  }
}

// ---- writing ----

void WriteBytesChunk(TStream& s, std::string_view id, const std::vector<uint8_t>& bytes) {
  RiffWriteChunk(s, id, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void WriteInam(TStream& s, std::string_view name) {
  std::string text = Utf8ToCp1252(name);
  // The terminating zero belongs to the chunk and counts in its size; DLSInamText cuts it off
  // again.
  text.push_back('\0');
  RiffWriteChunk(s, "INAM", text.data(), static_cast<uint32_t>(text.size()));
}

void WriteInfoList(TStream& s, std::string_view name) {
  // A list's size is known only when its content is written, so the header goes first and
  // RiffPatchSize fills the size in afterwards. The writers below pair the two calls the same way,
  // inner lists before outer ones.
  int64_t info = RiffWriteListHeader(s, "LIST", "INFO");
  WriteInam(s, name);
  RiffPatchSize(s, info);
}

// Header size 20 and exactly the loop records written.
void WriteWsmp(TStream& s, const TDLSSampleHeader& h) {
  // Loops may hold a spare entry that LoopCount does not count, as after SetDefaults, so neither
  // number alone is enough.
  const size_t n = std::min<size_t>(h.LoopCount, h.Loops.size());
  std::vector<uint8_t> b;
  TByteWriter w(b);
  // The header is written with 20 bytes whatever WsmpSize was read, so the size field must say 20
  // too.
  w.U32(kWsmpHeaderSize);
  w.U16(h.UnityNote);
  w.I16(h.FineTune);
  w.I32(h.Attenuation);
  w.U32(h.SampleOptions);
  w.U32(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const TDLSLoop& l = h.Loops[i];
    w.U32(l.Size);
    w.U32(l.LoopType);
    w.U32(l.LoopStart);
    w.U32(l.LoopLength);
  }
  WriteBytesChunk(s, "wsmp", b);
}

void WriteConnections(TStream& s, const TMDLSArticulist& list) {
  // An empty list leaves no chunk at all, which reads back as an empty list.
  if (list.Count() == 0) return;
  int64_t lar2 = RiffWriteListHeader(s, "LIST", "lar2");
  std::vector<uint8_t> b;
  TByteWriter w(b);
  // Size of this small header itself, the size and the count; the records follow at byte 8, where
  // ReadConnections expects them.
  w.U32(8);
  w.U32(static_cast<uint32_t>(list.Count()));
  for (const TMDLSArticulation* c : list) {
    w.U16(c->Source);
    w.U16(c->Control);
    w.U16(c->Destination);
    w.U16(c->Transform);
    w.I32(c->Scale);
  }
  WriteBytesChunk(s, "art2", b);
  RiffPatchSize(s, lar2);
}

void WriteRegion(TStream& s, const TMDLSRegion& r) {
  int64_t rgn = RiffWriteListHeader(s, "LIST", "rgn2");
  std::vector<uint8_t> b;
  TByteWriter w(b);
  for (uint16_t v : {r.KeyLow, r.KeyHigh, r.VelLow, r.VelHigh, r.Options, r.KeyGroup}) w.U16(v);
  WriteBytesChunk(s, "rgnh", b);
  WriteWsmp(s, r);
  b.clear();
  w.U16(r.LinkOptions);
  w.U16(r.PhaseGroup);
  w.U32(r.Channel);
  w.U32(r.TableIndex);
  WriteBytesChunk(s, "wlnk", b);
  if (r.RcmeValue != 0) {
    b.clear();
    w.U32(r.RcmeValue);
    w.Zeros(12);
    WriteBytesChunk(s, "rcme", b);
  }
  WriteConnections(s, r.Connections);
  RiffPatchSize(s, rgn);
}

void WriteInstrument(TStream& s, TMDLSInstrument& ins) {
  int64_t list = RiffWriteListHeader(s, "LIST", "ins ");
  // Brings the model's count in line with the real list as well, which is why the instrument is
  // not const.
  ins.RegionCount = static_cast<uint32_t>(ins.Regions.Count());
  std::vector<uint8_t> b;
  TByteWriter w(b);
  w.U32(ins.RegionCount);
  w.U32(ins.Bank);
  w.U32(ins.Program);
  WriteBytesChunk(s, "insh", b);
  WriteInfoList(s, ins.Name);
  int64_t lrgn = RiffWriteListHeader(s, "LIST", "lrgn");
  for (const TMDLSRegion* r : ins.Regions) WriteRegion(s, *r);
  RiffPatchSize(s, lrgn);
  WriteConnections(s, ins.Articulations);
  RiffPatchSize(s, list);
}

// Keeps the last source file open: the waves of one collection mostly lie
// in one file.
class TSourceFiles {
 public:
  // The reference holds until a call with another name, which closes the file behind it. If
  // opening throws, file_ is empty and the next call tries again even for the same name.
  TStream& Open(const std::string& name) {
    if (!file_ || name_ != name) {
      file_.reset();
      file_ = std::make_unique<TFileStream>(name, TFileMode::fmOpenRead);
      name_ = name;
    }
    return *file_;
  }

 private:
  std::string name_;
  std::unique_ptr<TFileStream> file_;
};

void WriteWave(TStream& s, const TMDLSWave& wave, TSourceFiles& sources, int64_t& dataPos) {
  int64_t list = RiffWriteListHeader(s, "LIST", "wave");
  RiffWriteChunk(s, "guid", wave.GUID.Bytes.data(), 16);
  std::vector<uint8_t> b;
  TByteWriter w(b);
  const TDLSWaveFormat& f = wave.Format;
  w.U16(f.FormatTag);
  w.U16(f.Channels);
  w.U32(f.SamplesPerSec);
  w.U32(f.AvgBytesPerSec);
  w.U16(f.BlockAlign);
  w.U16(f.BitsPerSample);
  WriteBytesChunk(s, "fmt ", b);
  WriteWsmp(s, wave);
  WriteInfoList(s, wave.Name);
  int64_t data = RiffWriteChunkHeader(s, "data");
  // data is where the size field lies, so the samples start 4 bytes on. SaveDLSFile later stores
  // this position as the wave's DataOffset.
  dataPos = data + 4;
  // A wave emptied by ReadWave has no source file to open; it gets an empty data chunk and keeps
  // its place in the pool.
  if (wave.DataSize > 0) {
    TStream& src = sources.Open(wave.SourceFile);
    src.SetPosition(wave.DataOffset);
    // A source shorter than the data it should hold raises a read error.
    s.CopyFrom(src, wave.DataSize);
  }
  RiffPatchSize(s, data);
  RiffPatchSize(s, list);
}

// Walks every chunk of the file: true for a complete RIFF form "DLS ".
bool IsCompleteDLSFile(const fs::path& file) {
  TRiffParseContext context;
  TRiffReader reader;
  bool ok = reader.Open(file, context) && IsDLSFormChunk(context) && reader.ParseChunks(TRiffChunkTable{});
  reader.Close();
  return ok;
}

void KeepModeOf(const fs::path& target, const fs::path& temp) {
  // The rename brings the temporary file's mode along, so it is set beforehand: the old file's
  // mode, or for a new file what the umask leaves, such as 0666 with umask 022 giving 0644.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    ::chmod(temp.c_str(), st.st_mode & 07777);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temp.c_str(), 0666 & ~mask);
  }
}

}  // namespace

std::string DLSInamText(std::span<const uint8_t> data) {
  std::string_view s(reinterpret_cast<const char*>(data.data()), data.size());
  return Cp1252ToUtf8(s.substr(0, s.find('\0')));
}

bool IsDLSFormChunk(const TRiffParseContext& c) {
  return c.Chunk.ckid == FOURCC_RIFF && c.Chunk.fccType == StrToFourCC("DLS ");
}

bool OpenDLSImage(TRiffReader& opener, TRiffParseContext& context, std::span<const uint8_t> bytes) {
  return opener.OpenMemory(context, bytes.data(), bytes.size()) && IsDLSFormChunk(context);
}

void FileNameToGuid(std::string_view Name, TGuid& Guid) {
  // Only the first 16 bytes count: "GrandPianoCollection.dls" gives the bytes of
  // "GrandPianoCollec", and a shorter name is filled up with zeros.
  const std::string bytes = Utf8ToCp1252(Name);
  Guid = TGuid{};
  std::copy_n(bytes.begin(), std::min<size_t>(16, bytes.size()), Guid.Bytes.begin());
}

// ---- reading ----

TDLSReader::TDLSReader(TRiffParseContext& context) : TRiffReader(&context) {
  // Handlers return nothing, so a connection list that cannot be read sets a flag on its owner.
  // ReadRegion or ReadInstrument then drops the owner, even if its own walk came to the end.
  auto connectionsOf = [this](bool region) {
    return [this, region] {
      if (!ReadConnectionList(region ? &region_->Connections : &instrument_->Articulations))
        (region ? regionDamaged_ : instrumentDamaged_) = true;
    };
  };
  form_ = {{"dlid", [this] { ReadDlid(); }},
           {"vers", [this] { ReadVers(); }},
           {"LIST:lins",
            [this] {
              if (!Walk(lins_))
                Skip("the instruments after instrument " + std::to_string(instrumentNumber_), badReason_);
            }},
           {"ptbl", [this] { ReadPtbl(); }},
           {"LIST:wvpl", [this] { ReadWavePool(); }},
           {"LIST:INFO",
            [this] {
              if (!Walk(info_)) Skip("the collection's name", badReason_);
            }}};
  lins_ = {{"LIST:ins ", [this] { ReadInstrument(); }}};
  ins_ = {{"insh", [this] { ReadInsh(); }},
          {"LIST:lrgn",
           [this] {
             if (!Walk(lrgn_))
               Skip(InstrumentText() + ": the regions after region " + std::to_string(regionNumber_), badReason_);
           }},
          {"LIST:lart", connectionsOf(false)},
          {"LIST:lar2", connectionsOf(false)},
          {"LIST:INFO",
           [this] {
             if (!Walk(insInfo_)) Skip(InstrumentText() + ": its name", badReason_);
           }}};
  insInfo_ = {{"INAM", [this] { ReadInstrumentName(); }}};
  lrgn_ = {{"LIST:rgn ", [this] { ReadRegion(); }}, {"LIST:rgn2", [this] { ReadRegion(); }}};
  rgn_ = {{"rgnh", [this] { ReadRgnh(); }},
          {"wsmp", [this] { ReadRegionWsmp(); }},
          {"wlnk", [this] { ReadWlnk(); }},
          {"rcme", [this] { ReadRcme(); }},
          {"LIST:lart", connectionsOf(true)},
          {"LIST:lar2", connectionsOf(true)}};
  art_ = {{"art1", [this] { ReadConnections(); }}, {"art2", [this] { ReadConnections(); }}};
  wvpl_ = {{"LIST:wave", [this] { ReadWave(); }}};
  waveList_ = {{"guid", [this] { ReadWaveGuid(); }},
           {"fmt ", [this] { ReadWaveFormat(); }},
           {"wsmp", [this] { ReadWaveWsmp(); }},
           {"LIST:INFO",
            [this] {
              if (!Walk(waveInfo_)) Skip("wave " + std::to_string(waveNumber_) + ": its name", badReason_);
            }}};
  waveInfo_ = {{"INAM", [this] { wave_->Name = DLSInamText(ChunkData()); }}};
  info_ = {{"INAM", [this] { Collection->Name = DLSInamText(ChunkData()); }}};

  // Must exist before the walk, because handlers and Skip write into it.
  Collection = std::make_unique<TDLSClass>();
  PrefetchWaveHeaders(*Context);
  // A walk that breaks off is fatal only if the pool was not reached; after it, what was read is
  // kept and the loss is noted.
  const bool walked = Walk(form_);
  if (!failed_ && !walked) {
    // The instruments are of no use without the waves they play.
    if (!wavePoolSeen_) Fail("its wave pool cannot be read: " + badReason_);
    else Skip("the chunks after the wave pool", badReason_);
  }
  if (!failed_ && Context->CutShort > 0)
    Skip("the end of the file", "the file is cut short; what it holds was read");
  // A damaged file that shows no wave pool has lost it.
  if (!failed_ && !wavePoolSeen_ && !Collection->Skipped.empty())
    Fail("its wave pool cannot be read: " + Collection->Skipped.back());
  if (failed_) Collection.reset();
}

void TDLSReader::Fail(std::string why) {
  // The first reason is kept, so errors that follow from it do not replace it.
  if (failed_) return;
  failed_ = true;
  Why = std::move(why);
  // Ends the walk of every level at once.
  Context->NextPos = INT64_MAX;
}

void TDLSReader::Skip(std::string what, std::string reason) {
  Collection->Skipped.push_back(std::move(what) + ": " + std::move(reason));
}

std::string TDLSReader::InstrumentText() const {
  std::string text = "instrument " + std::to_string(instrumentNumber_);
  if (instrument_ && !instrument_->Name.empty()) text += " \"" + instrument_->Name + "\"";
  return text;
}

bool TDLSReader::Walk(const std::vector<TRiffChunkHandler>& table) {
  if (failed_) return false;
  // Copied before the parse, since nested chunks overwrite Context->Chunk and the end of this list
  // is needed for going on after a failure.
  const TMmckInfo list = Context->Chunk;
  if (ParseChunks(table)) return true;
  if (failed_) return false;
  if (badReason_.empty()) badReason_ = "a chunk in it cannot be read, or its lists nest too deeply";
  // The list's own size was sound: the walk goes on after it.
  SkipTo(list.PaddedEnd());
  return false;
}

// Returns the position where the walk goes on, or -1 to give the list up. Returning end finishes
// the list without an error.
int64_t TDLSReader::OnBadChunk(int64_t pos, int64_t end, TRiffChunkTable table) {
  const TMmckInfo& list = Context->Parent;
  const std::string id = ChunkIdAt(pos);
  badReason_ = id.empty() || pos + 8 > end
                   ? "the bytes from byte " + std::to_string(pos) + " to its end hold no whole chunk"
                   : "its chunk \"" + id + "\" at byte " + std::to_string(pos) + " runs past the end of its list";
  if (failed_) return -1;
  // In the lists of instruments and regions the next sound item is looked
  // for, so one damaged header costs only its own item.
  if (list.ckid == FOURCC_LIST && list.fccType == StrToFourCC("lins")) {
    // The damaged item takes a number too, so the messages about later ones still count it.
    ++instrumentNumber_;
    Skip("instrument " + std::to_string(instrumentNumber_), "its list header at byte " + std::to_string(pos) +
                                                                 " is damaged");
    const int64_t next = FindChunkOf(table, pos, end);
    return next >= 0 ? next : end;
  }
  if (list.ckid == FOURCC_LIST && list.fccType == StrToFourCC("lrgn")) {
    ++regionNumber_;
    Skip(InstrumentText() + ", region " + std::to_string(regionNumber_),
         "its list header at byte " + std::to_string(pos) + " is damaged");
    const int64_t next = FindChunkOf(table, pos, end);
    return next >= 0 ? next : end;
  }
  // At the top level a lost pool header ends the load, since the regions would have no waves.
  // Other damage is passed over if a known chunk can be found further on; otherwise -1 leaves the
  // verdict to the constructor.
  if (list.ckid == FOURCC_RIFF) {
    if (id == "LIST:wvpl") {
      Fail("its wave pool cannot be read: its list header at byte " + std::to_string(pos) + " is damaged");
      return -1;
    }
    // Only chunks that lie at this level are looked for: "LIST:INFO" also
    // names the lists inside instruments and waves.
    static const std::vector<TRiffChunkHandler> resume = {{"LIST:lins", {}}, {"ptbl", {}}, {"LIST:wvpl", {}}};
    const int64_t next = FindChunkOf(resume, pos, end);
    if (next >= 0) Skip("the chunk \"" + id + "\" at byte " + std::to_string(pos), "its size runs past the end of the file");
    return next;
  }
  return -1;
}

void TDLSReader::OnUnmatchedChunk() {
  const TRiffParseContext& c = *Context;
  // waveList_ has no entry for "data", so sample data arrives here. Only its place and size are
  // kept; the parent check makes sure it lies directly in the wave's list.
  if (!wave_ || c.Chunk.ckid != kFourCCData) return;
  if (!c.HasParent || c.Parent.ckid != FOURCC_LIST || c.Parent.fccType != kFourCCWave) return;
  wave_->SourceFile = c.FileName.string();
  wave_->DataOffset = c.Chunk.dwDataOffset;
  wave_->DataSize = c.Chunk.cksize;
}

void TDLSReader::ReadDlid() {
  auto d = ChunkData();
  // A shorter chunk leaves DLID null, and FinishLoad then supplies one.
  if (d.size() >= 16) std::copy_n(d.begin(), 16, Collection->DLID.Bytes.begin());
}

void TDLSReader::ReadVers() {}

void TDLSReader::ReadInstrument() {
  ++instrumentNumber_;
  regionNumber_ = 0;
  // Added before its chunks are read, because their handlers write through instrument_. No other
  // instrument is added in the meantime, so index still names it if it has to be deleted.
  const int index = Collection->Instruments.Add(std::make_unique<TMDLSInstrument>());
  instrument_ = Collection->Instruments.Items(index);
  region_ = nullptr;
  instrumentDamaged_ = false;
  if (!Walk(ins_) || instrumentDamaged_) {
    if (failed_) return;
    Skip(InstrumentText(), badReason_);
    Collection->Instruments.DeleteAndFree(index);
  }
  instrument_ = nullptr;
  region_ = nullptr;
}

void TDLSReader::ReadInsh() {
  auto rec = FixedRecord<12>(ChunkData());
  TByteReader r(rec.data(), rec.size());
  instrument_->RegionCount = r.U32();
  instrument_->Bank = r.U32();
  instrument_->Program = r.U32();
}

void TDLSReader::ReadInstrumentName() { instrument_->Name = DLSInamText(ChunkData()); }

void TDLSReader::ReadRegion() {
  ++regionNumber_;
  const int index = instrument_->Regions.Add(std::make_unique<TMDLSRegion>());
  region_ = instrument_->Regions.Items(index);
  // Reset for each region, so a damaged connection list costs only the region it lies in.
  regionDamaged_ = false;
  if (!Walk(rgn_) || regionDamaged_) {
    if (failed_) return;
    Skip(InstrumentText() + ", region " + std::to_string(regionNumber_), badReason_);
    instrument_->Regions.DeleteAndFree(index);
  }
  region_ = nullptr;
}

bool TDLSReader::ReadConnectionList(TMDLSArticulist* target) {
  // Set only for the length of this walk: it tells ReadConnections whether a region or the
  // instrument gets the records.
  connections_ = target;
  const bool ok = Walk(art_);
  connections_ = nullptr;
  return ok;
}

void TDLSReader::ReadConnections() {
  if (!connections_) return;
  auto d = ChunkData();
  if (d.size() < 8) return;
  TByteReader r(d);
  r.U32();  // header size
  const uint32_t stored = r.U32();
  // The count is held to what the chunk can contain: 32 bytes leave room for (32 - 8) / 12 = 2
  // records.
  const size_t n = std::min<size_t>(stored, (d.size() - 8) / kConnectionSize);
  for (size_t i = 0; i < n; ++i) {
    auto c = std::make_unique<TMDLSArticulation>();
    c->Source = r.U16();
    c->Control = r.U16();
    c->Destination = r.U16();
    c->Transform = r.U16();
    c->Scale = r.I32();
    connections_->Add(std::move(c));
  }
}

void TDLSReader::ReadRgnh() {
  auto rec = FixedRecord<12>(ChunkData());
  TByteReader r(rec.data(), rec.size());
  region_->KeyLow = r.U16();
  region_->KeyHigh = r.U16();
  region_->VelLow = r.U16();
  region_->VelHigh = r.U16();
  region_->Options = r.U16();
  region_->KeyGroup = r.U16();
}

void TDLSReader::ReadRegionWsmp() { static_cast<TDLSSampleHeader&>(*region_) = ParseWsmp(ChunkData()); }

void TDLSReader::ReadWlnk() {
  auto rec = FixedRecord<12>(ChunkData());
  TByteReader r(rec.data(), rec.size());
  region_->LinkOptions = r.U16();
  region_->PhaseGroup = r.U16();
  region_->Channel = r.U32();
  region_->TableIndex = r.U32();
}

void TDLSReader::ReadRcme() {
  auto rec = FixedRecord<4>(ChunkData());
  region_->RcmeValue = LoadU32Le(rec.data());
}

void TDLSReader::ReadPtbl() {
  auto d = ChunkData();
  if (d.size() < 8) return;
  const uint32_t stored = LoadU32Le(d.data() + 4);
  // Bounded by the bytes present. FinishLoad links by the order of the waves and does not use
  // these offsets.
  const size_t n = std::min<size_t>(stored, (d.size() - 8) / 4);
  Collection->Cues.resize(n);
  for (size_t i = 0; i < n; ++i) Collection->Cues[i] = LoadU32Le(d.data() + 8 + 4 * i);
}

void TDLSReader::ReadWavePool() {
  wavePoolSeen_ = true;
  Collection->WavePoolOffset = static_cast<uint32_t>(Context->Chunk.dwDataOffset);
  // A pool that breaks off is fatal, because the waves after the break would be missing and
  // regions would name waves that are not there. Damage inside a single wave is handled by
  // ReadWave and does not get here.
  if (!Walk(wvpl_)) Fail("its wave pool cannot be read: " + badReason_);
}

void TDLSReader::ReadWave() {
  ++waveNumber_;
  wave_ = Collection->Waves.Items(Collection->Waves.Add(std::make_unique<TMDLSWave>()));
  if (!Walk(waveList_) && !failed_) {
    // The wave keeps its place, so the regions' table indexes still name
    // the right waves; without data it is silent.
    std::string what = "wave " + std::to_string(waveNumber_);
    if (!wave_->Name.empty()) what += " \"" + wave_->Name + "\"";
    Skip(what, badReason_ + "; the regions that play it are silent");
    // SourceFile has to be cleared along with DataOffset: offset 0 marks a file of the wave's own,
    // and the destructor would delete the collection file.
    wave_->SourceFile.clear();
    wave_->DataOffset = 0;
    wave_->DataSize = 0;
    wave_->Format = TDLSWaveFormat{};
  }
  wave_ = nullptr;
}

void TDLSReader::ReadWaveGuid() {
  auto d = ChunkData();
  if (d.size() >= 16) std::copy_n(d.begin(), 16, wave_->GUID.Bytes.begin());
}

void TDLSReader::ReadWaveFormat() {
  auto rec = FixedRecord<16>(ChunkData());
  TByteReader r(rec.data(), rec.size());
  TDLSWaveFormat f;
  f.FormatTag = r.U16();
  f.Channels = r.U16();
  f.SamplesPerSec = r.U32();
  f.AvgBytesPerSec = r.U32();
  f.BlockAlign = r.U16();
  f.BitsPerSample = r.U16();
  // Only PCM and float are playable; anything else leaves the format empty.
  wave_->Format = f.FormatTag == 1 || f.FormatTag == 3 ? f : TDLSWaveFormat{};
}

void TDLSReader::ReadWaveWsmp() { static_cast<TDLSSampleHeader&>(*wave_) = ParseWsmp(ChunkData()); }

namespace {

constexpr const char* kNotDLS = "it is not a DLS collection";

}  // namespace

std::unique_ptr<TDLSClass> LoadDLS(const fs::path& FileName, bool IsDefaultGM, std::string* Why) {
  std::string why = kNotDLS;
  std::error_code ec;
  if (!fs::is_regular_file(FileName, ec)) why = "it cannot be opened";
  TDMRiffReader<TDLSClass> reader(
      FileName, "DLS ",
      [&why](TRiffParseContext& context) {
        TDLSReader dls(context);
        why = dls.Why;
        return std::move(dls.Collection);
      },
      true);
  if (!reader.Result) {
    if (Why) *Why = why;
    return nullptr;
  }
  FinishLoad(*reader.Result, FileName, IsDefaultGM);
  return std::move(reader.Result);
}

std::unique_ptr<TDLSClass> LoadDLS(std::span<const uint8_t> Bytes, bool IsDefaultGM, std::string* Why) {
  // This text stands when the image is no DLS form; once TDLSReader has run, its reason replaces
  // it.
  std::string why = kNotDLS;
  TRiffParseContext context;
  context.CutAtEnd = true;
  TRiffReader opener;
  std::unique_ptr<TDLSClass> result;
  if (OpenDLSImage(opener, context, Bytes)) {
    TDLSReader dls(context);
    why = dls.Why;
    result = std::move(dls.Collection);
  }
  opener.Close();
  if (!result) {
    if (Why) *Why = why;
    return nullptr;
  }
  FinishLoad(*result, {}, IsDefaultGM);
  return result;
}

std::string SkippedPartsMessage(std::string_view Title, const std::vector<std::string>& Skipped) {
  if (Skipped.empty()) return {};
  constexpr size_t kShown = 20;
  std::string text = "Some parts of \"" + std::string(Title) + "\" are damaged and were skipped:";
  for (size_t i = 0; i < Skipped.size() && i < kShown; ++i) text += "\n" + Skipped[i];
  // 23 skipped parts show 20 lines and "... and 3 more."
  if (Skipped.size() > kShown) text += "\n... and " + std::to_string(Skipped.size() - kShown) + " more.";
  return text;
}

// ---- writing ----

bool SaveDLS(TDLSClass& Collection, TStream& Stream, std::vector<int64_t>* DataOffsets) {
  // The pool table comes before the pool, but its offsets are known only when the waves are
  // written. So zeros hold its place first and the stream goes back at the end; it must be
  // seekable.
  TStream& s = Stream;
  if (DataOffsets) DataOffsets->assign(static_cast<size_t>(Collection.Waves.Count()), 0);
  int64_t riff = RiffWriteListHeader(s, "RIFF", "DLS ");
  RiffWriteChunk(s, "dlid", Collection.DLID.Bytes.data(), 16);
  uint8_t count[4];
  StoreU32Le(count, static_cast<uint32_t>(Collection.Instruments.Count()));
  RiffWriteChunk(s, "colh", count, 4);
  RiffWriteVers(s, 65536, 1);

  int64_t lins = RiffWriteListHeader(s, "LIST", "lins");
  for (TMDLSInstrument* ins : Collection.Instruments) WriteInstrument(s, *ins);
  RiffPatchSize(s, lins);

  const size_t waves = static_cast<size_t>(Collection.Waves.Count());
  Collection.Cues.resize(waves, 0);
  std::vector<uint8_t> ptbl;
  TByteWriter w(ptbl);
  w.U32(8);
  w.U32(static_cast<uint32_t>(waves));
  w.Zeros(4 * waves);
  // 8 bytes of chunk header and 8 of table header lie before the first offset.
  const int64_t cuesAt = s.Position() + 8 + 8;
  WriteBytesChunk(s, "ptbl", ptbl);

  int64_t wvpl = RiffWriteListHeader(s, "LIST", "wvpl");
  const int64_t p0 = s.Position();
  TSourceFiles sources;
  for (size_t i = 0; i < waves; ++i) {
    Collection.Cues[i] = static_cast<uint32_t>(s.Position() - p0);
    int64_t dataPos = 0;
    WriteWave(s, *Collection.Waves[static_cast<int>(i)], sources, dataPos);
    if (DataOffsets) (*DataOffsets)[i] = dataPos;
  }
  RiffPatchSize(s, wvpl);
  WriteInfoList(s, Collection.Name);
  RiffPatchSize(s, riff);

  std::vector<uint8_t> cues;
  TByteWriter cw(cues);
  for (uint32_t c : Collection.Cues) cw.U32(c);
  // Overwrites the zeros in place, so no size changes. The stream is left behind the table, not at
  // its end.
  s.SetPosition(cuesAt);
  s.WriteBuffer(cues.data(), cues.size());
  return true;
}

void SaveDLSFile(TDLSClass& Collection, const fs::path& FileName) {
  // Which waves read their data from the file about to be replaced.
  std::vector<bool> intoTarget(static_cast<size_t>(Collection.Waves.Count()), false);
  std::error_code ec;
  if (fs::exists(FileName, ec)) {
    for (int i = 0; i < Collection.Waves.Count(); ++i) {
      const TMDLSWave* w = Collection.Waves[i];
      // Has to be found out before the rename, while the name still leads to the old file.
      // equivalent also recognizes it under another path. Waves with offset 0 keep their own file.
      intoTarget[static_cast<size_t>(i)] =
          w->DataOffset != 0 && !w->SourceFile.empty() && fs::equivalent(w->SourceFile, FileName, ec);
    }
  }

  fs::path temp;
  // Beside the target means on the same file system, which rename needs.
  const int fd = CreateTempBeside(FileName, temp);
  if (fd < 0) throw EQuor("Cannot create file " + FileName.string() + ": " + std::strerror(errno));
  ::close(fd);
  std::vector<int64_t> offsets;
  try {
    TFileStream out(temp, TFileMode::fmOpenReadWrite);
    // The target is still untouched here, because waves may be reading their samples from it.
    SaveDLS(Collection, out, &offsets);
    if (!out.Flush()) throw EQuor("Cannot write file " + FileName.string());
  } catch (...) {
    fs::remove(temp, ec);
    throw;
  }
  KeepModeOf(FileName, temp);
  // Checked while the old file still exists: a bad result costs only the temporary file.
  if (!IsCompleteDLSFile(temp)) {
    fs::remove(temp, ec);
    throw EQuor("Cannot write file " + FileName.string() + ": the written collection does not read back");
  }
  if (::rename(temp.c_str(), FileName.c_str()) != 0) {
    // Saved at once, since remove may change errno.
    const int err = errno;
    fs::remove(temp, ec);
    throw EQuor("Cannot write file " + FileName.string() + ": " + std::strerror(err));
  }
  // The old file is gone under this name and the samples may lie elsewhere in the new one, so
  // these waves get the new positions. The others go on reading from their own sources.
  for (int i = 0; i < Collection.Waves.Count(); ++i) {
    if (!intoTarget[static_cast<size_t>(i)]) continue;
    TMDLSWave* w = Collection.Waves[i];
    w->SourceFile = FileName.string();
    w->DataOffset = offsets[static_cast<size_t>(i)];
  }
}

}  // namespace quor
