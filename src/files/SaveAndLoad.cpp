/*
 * Writes a song as one RIFF form and reads it back. SaveSong and SaveSongParts both end in
 * WriteForm, which puts down the version, then the bars, then the pieces picked by a flag word,
 * and fills in the form's size last. The file savers go through a temporary file that must pass
 * SongFileFrames before it takes the target's name. TQuorReader does its whole work in its
 * constructor: it opens the source, walks the chunks through a table of handlers that fill its
 * public members, and sets Valid at the end. Consumers test Valid first and then move out what
 * they need.
 */
#include "files/SaveAndLoad.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "files/WordPadUnit.h"
#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "platform/TextCodec.h"
#include "song/Museq.h"
#include "song/PartDataUnit.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"
#include "base/BigSet.h"
#include "base/Folders.h"
#include "base/LangTable.h"
#include "base/ScratchFiles.h"

namespace fs = std::filesystem;

namespace quor {

// ---- Writing ------------------------------------------------------------------------

TSongPieces SongPieces(const Museq_A& s) {
  // The initialiser is positional, so its order has to follow the fields of TSongPieces. The
  // pointers are borrowed from the song and last no longer than its own objects do.
  return {s.Head,          s.Passages.get(), s.Parts.get(),   s.Waves.get(),  s.Regions.get(),
          s.Lines.get(),   s.Attributes.get(), s.Fonts.get(), s.DrumInfo.get(), s.Systems.get(),
          s.PlayArea.get(), s.InitialTempo.get()};
}

namespace {

// Everything written after the bars: the pieces of the flag word, in the
// order of the form.
void WritePieces(TStream& stream, const TSongPieces& song, uint32_t flags, const TSongFileServices& services,
                 TBigSet& collections, bool whole, int32_t packMode, TSaveResult& result) {
  // The list is written whenever its bit is set, even for a song without audio: empty collections
  // take the place of missing ones. Other pieces, such as the lines or the fonts, are left out
  // when their pointer is null.
  if (flags & kPieceAudio) {
    int64_t list = RiffWriteListHeader(stream, "LIST", "AUDI");
    TWaveCollection noWaves;
    TRegionCollection noRegions(&noWaves);
    WriteAudioWaves(stream, song.Waves ? *song.Waves : noWaves);
    WriteAudioRegions(stream, song.Regions ? *song.Regions : noRegions);
    RiffPatchSize(stream, list);
  }
  if ((flags & kPieceParts) && song.Parts) WritePartData(stream, *song.Parts);
  if ((flags & kPieceLines) && song.Lines) WriteLineData(stream, *song.Lines, collections, services.Programs);
  if ((flags & kPieceAttributes) && song.Attributes) WriteSongAttributes(stream, *song.Attributes);
  if ((flags & kPieceFonts) && song.Fonts) WriteSongFonts(stream, *song.Fonts);
  if ((flags & kPieceDrums) && song.DrumInfo) WriteDrumInfo(stream, *song.DrumInfo);
  if (services.Mixer) {
    if (flags & kPieceMixerList) services.Mixer->WriteMixerList(stream);
    // The full settings win over the temporary ones: with both bits set, no temporary chunk is
    // written.
    if (flags & kPieceMixerMap) {
      services.Mixer->WriteSettings(stream);
    } else if (flags & kPieceMixerTmp) {
      TMixerTmpSettings::WriteChunk(services.Mixer->TmpSettings(), stream);
    }
  }
  if ((flags & kPieceInputMaps) && services.Player) services.Player->WriteInputMaps(stream);
  if ((flags & kPieceScores) && song.Systems) WriteScoreSystems(stream, *song.Systems);
  // The two objects share one chunk, so it is written when both are there and left out when either
  // is missing.
  if ((flags & kPiecePlayArea) && song.PlayArea && song.InitialTempo)
    WritePlayArea(stream, *song.PlayArea, *song.InitialTempo);
  // The set was filled while the bars and lines were written, so this step has to stay after both.
  // Next looks for a member above the number given, hence -1 to find the first one. Snapshots
  // carry no collection references.
  int32_t anyCollection = -1;
  if (whole && services.Programs.Collections && collections.Next(anyCollection) >= 0)
    WriteCollectionRefs(stream, collections, *services.Programs.Collections);
  if (flags & kPieceNotes) {
    // A snapshot is written without packing and hands over no regions, whatever pack mode the
    // caller had. Problems met while embedding are added to the same warning list as those of the
    // bars.
    TEmbedContext embed{services.Notes, services.Packer, whole ? packMode : kPackNone, &result.Warnings};
    WriteEmbeddedFiles(stream, whole ? song.Regions : nullptr, song.Waves, embed);
  }
}

void WriteForm(TStream& stream, const TSongPieces& song, barheadtyp* firstBar, int32_t barCount, uint32_t flags,
               bool whole, int32_t packMode, const TSongFileServices& services, TSaveResult& result) {
  // The size of the form is not known yet. The returned value marks the header, and RiffPatchSize
  // fills in the size after the last piece, so nothing may be written to the form after that call.
  int64_t form = RiffWriteListHeader(stream, "RIFF", "QUOR");
  RiffWriteVers(stream, kSongVersionMS, kSongVersionLS);
  TBigSet collections;
  // Without a bar to start from no bars form is written at all, which the reader shows as HasBars
  // being false.
  if (firstBar && barCount > 0) {
    TPartData noParts;
    TBarsWriteResult bars = WriteBarRange(stream, firstBar, barCount, song.Parts ? *song.Parts : noParts,
                                          song.Passages, collections, services.Programs);
    // One warning is given however many ties were dropped.
    if (bars.DroppedTies > 0) result.Warnings.push_back(LangText(146) + LangText(147) + "1");
    result.Notes += bars.Notes;
    result.Events += bars.Events;
  }
  WritePieces(stream, song, flags, services, collections, whole, packMode, result);
  RiffPatchSize(stream, form);
}

// The low thirteen bits without the temporary mixer settings, since a whole song stores the full
// settings instead.
constexpr uint32_t kAllPieces = 0x1FFF & ~kPieceMixerTmp;

// The form goes straight into the temporary file, a large block at a time,
// with no image of the whole song in memory.
TSaveResult SaveImage(const fs::path& fileName, const std::function<void(TStream&, TSaveResult&)>& write) {
  // Filled through the reference while the stream is written. If the write or the framing check
  // throws, the warnings and counts gathered so far are lost with it.
  TSaveResult result;
  WriteFileAtomicallyFrom(
      fileName, [&](TStream& stream) { write(stream, result); },
      [](const fs::path& temp) { return SongFileFrames(temp); }, "Fatal save error");
  return result;
}

}  // namespace

void WriteSong(TStream& stream, const TSongPieces& song, int32_t packMode, const TSongFileServices& services,
               TSaveResult& result) {
  // INT32_MAX as the count stands for the bars up to the end of the chain.
  WriteForm(stream, song, song.FirstBar, INT32_MAX, kAllPieces, true, packMode, services, result);
}

void WriteSongParts(TStream& stream, const TSongPieces& song, uint32_t flags, int32_t first, int32_t last,
                    const TSongFileServices& services, TSaveResult& result) {
  barheadtyp* bar = nullptr;
  int32_t count = 0;
  // An empty or negative range leaves bar null, and so does a first bar past the end of the chain;
  // the snapshot then holds no bars form. For first 2 and last 4 the loop takes two steps and
  // count is 3.
  if (first <= last && first >= 0) {
    bar = song.FirstBar;
    for (int32_t i = 0; bar && i < first; ++i) bar = bar->Next;
    count = last - first + 1;
  }
  WriteForm(stream, song, bar, count, flags & 0x1FFF, false, kPackNone, services, result);
}

TSaveResult SaveSong(const fs::path& fileName, const TSongPieces& song, int32_t packMode,
                     const TSongFileServices& services) {
  return SaveImage(fileName, [&](TStream& s, TSaveResult& r) { WriteSong(s, song, packMode, services, r); });
}

TSaveResult SaveSongParts(const fs::path& fileName, const TSongPieces& song, uint32_t flags, int32_t first,
                          int32_t last, const TSongFileServices& services) {
  return SaveImage(fileName,
                   [&](TStream& s, TSaveResult& r) { WriteSongParts(s, song, flags, first, last, services, r); });
}

// ---- Framing check ------------------------------------------------------------------

namespace {

bool FramesAsSong(TRiffReader& reader, TRiffParseContext& context, bool opened) {
  // The order of the tests matters: the context holds a chunk header only once the open has
  // succeeded. The empty table gives the walk no handlers, so it checks nothing but the framing.
  bool ok = opened && context.Chunk.ckid == StrToFourCC("RIFF") && context.Chunk.fccType == StrToFourCC("QUOR") &&
            reader.ParseChunks(TRiffChunkTable{});
  reader.Close();
  return ok;
}

}  // namespace

bool SongFileFrames(const fs::path& fileName) {
  // Read through the handle's window: only the chunk headers are looked at
  // (the data is handed over in place, never copied), and a file that
  // changes meanwhile gives short reads, not a fault.
  TRiffParseContext context;
  context.InPlace = true;
  TRiffReader reader;
  return FramesAsSong(reader, context, reader.Open(fileName, context));
}

bool SongImageFrames(std::span<const uint8_t> image) {
  TRiffParseContext context;
  TRiffReader reader;
  return FramesAsSong(reader, context, reader.OpenMemory(context, image.data(), image.size()));
}

// ---- Reading ------------------------------------------------------------------------

TScratchFile& TScratchFile::operator=(TScratchFile&& other) noexcept {
  // Without this test a move onto itself would delete the file it holds.
  if (this != &other) {
    // The file held until now goes first, as nothing else would delete it. Release then empties
    // the other holder, whose destructor has nothing left to delete.
    if (!path_.empty()) ForceDeleteFile(path_);
    path_ = other.Release();
  }
  return *this;
}

TScratchFile::~TScratchFile() {
  if (!path_.empty()) ForceDeleteFile(path_);
}

// A file that cannot be opened or is no song does not throw here: Valid just stays false.
TQuorReader::TQuorReader(const fs::path& fileName, bool notesUnselected) : notesUnselected_(notesUnselected) {
  // The file is walked through its handle's read-ahead window: no buffer of
  // its size is made, and the chunks are parsed where the window holds them.
  TRiffParseContext context;
  SongFolder = fileName.parent_path();
  if (Open(fileName, context)) Read(context);
  Close();
  // The context is a local of this constructor while the reader lives on, so the pointer must not
  // outlast it.
  Context = nullptr;
}

TQuorReader::TQuorReader(std::span<const uint8_t> image, bool notesUnselected) : notesUnselected_(notesUnselected) {
  TRiffParseContext context;
  if (OpenMemory(context, image.data(), image.size())) Read(context);
  Close();
  Context = nullptr;
}

TQuorReader::~TQuorReader() = default;

void TQuorReader::Read(TRiffParseContext& context) {
  // Opening has already read the outermost header, so a foreign file is turned away before any
  // object is made.
  if (context.Chunk.ckid != StrToFourCC("RIFF") || context.Chunk.fccType != StrToFourCC("QUOR")) return;
  // The song's readers take every chunk through ChunkData: neither an image
  // in memory nor the window of a file needs a copy of each.
  context.InPlace = true;
  Chunks = std::make_unique<TSongChunkReader>(&context, 0);
  // Lists and forms are keyed by chunk id and type, plain chunks by id alone. A handler runs in
  // the middle of the walk, with its chunk as the current one, and those for lists call
  // ParseChunks again with a table of their own.
  std::vector<TRiffChunkHandler> table = {
      {"vers", [this] { ReadVersion(); }},
      {"RIFF:BARS", [this] { ReadBars(); }},
      {"LIST:AUDI", [this] { ReadAudioList(); }},
      {"LIST:MXLI", [this] { ReadMixerList(); }},
      {"RIFF:DMAP", [this] { ReadMixerMap("DMAP"); }},
      {"RIFF:MMAP", [this] { ReadMixerMap("MMAP"); }},
      {"tmpm", [this] { MixerTmp = TMixerTmpSettings::Read(ChunkData()); }},
      {"LIST:INMA", [this] { ReadInputMap(); }},
      {"LIST:EMBD", [this] { ReadEmbedded(); }},
  };
  // The rows for the song-wide chunks come from Chunks, which must therefore stay alive until the
  // walk is over.
  table.insert(table.end(), Chunks->Rows().begin(), Chunks->Rows().end());
  bool walked = false;
  try {
    walked = ParseChunks(table);
  } catch (...) {
    // The context belongs to the constructor that is running, so the chunk reader must let go of
    // it on this path as well as on the normal one.
    Chunks->Context = nullptr;
    throw;
  }
  Chunks->Context = nullptr;
  // Bars that were refused do not stop the walk, so a complete walk alone does not prove the song
  // usable.
  Valid = walked && !barsBroken_;
  // HasBars and the version numbers keep what was read, so they say nothing about whether the song
  // is valid.
  if (!Valid) {
    // Nothing half-built is handed over; scratch files go with their holders.
    Bars.reset();
    Passages.reset();
    Waves.reset();
    Regions.reset();
    Chunks.reset();
    MixerMapFile = {};
    MixerTmp.reset();
    InputMaps.clear();
    MixerPositions.reset();
    NotesZipFile = {};
    EmbeddedAudio.clear();
  }
}

void TQuorReader::ReadVersion() {
  TByteReader r(ChunkData());
  // Two 32-bit words are needed. With fewer, both version numbers stay 0 and reading goes on.
  if (r.Size() < 8) return DebugTrace("song reader: short \"vers\" dropped");
  VersionMS = r.U32();
  VersionLS = r.U32();
  // Later chunks are read according to this number, and ReadAudioList passes it on too. That is
  // why WriteForm puts "vers" ahead of everything else.
  Chunks->SongVersion = VersionLS;
}

void TQuorReader::ReadBars() {
  TBarRangeReader bars(Context, notesUnselected_);
  HasBars = true;
  if (!bars.Valid) {
    // Only noted here, as a handler has no result to return; Read turns it into an invalid song
    // after the walk.
    barsBroken_ = true;
    return;
  }
  Bars = bars.TakeChain();
  Passages = std::move(bars.Passages);
  LinksIn = std::move(bars.LinksIn);
  LinksOut = std::move(bars.LinksOut);
  FirstBarIndex = bars.FirstBarIndex;
  PatchRecords = std::move(bars.PatchRecords);
}

void TQuorReader::ReadAudioList() {
  ParseChunks({
      {"awav",
       [this] {
         // Made at the first chunk that needs it, so a song without audio chunks keeps a null
         // pointer.
         if (!Waves) Waves = std::make_unique<TWaveCollection>();
         ReadAudioWaves(ChunkData(), VersionLS, *Waves);
       }},
      {"areg",
       [this] {
         // The regions are built over the wave collection, so one must exist even if no "awav"
         // came before. The regions keep pointing to it, and whoever takes them over has to keep
         // the waves alive as well.
         if (!Waves) Waves = std::make_unique<TWaveCollection>();
         if (!Regions) Regions = std::make_unique<TRegionCollection>(Waves.get());
         ReadAudioRegions(ChunkData(), *Regions);
       }},
  });
}

void TQuorReader::ReadMixerMap(const char* form) {
  fs::path name;
  try {
    // Failing to get a scratch file costs the mixer map but not the song: it is traced and the
    // walk goes on.
    NewScratchName(ScratchFileManager(), "aud", true, name);
  } catch (const EQuor& e) {
    DebugTrace(std::string("song reader: mixer map not kept: ") + e.what());
    return;
  }
  // The holder takes charge before the first byte is written, so any failure below deletes the
  // partial file when the method returns.
  TScratchFile file(name);
  bool ok = false;
  try {
    // The stream lives inside the try block, so it is closed before the file is handed over or
    // deleted.
    TFileStream out(name, TFileMode::fmCreate);
    // The copied data gets a RIFF header of its own, with the same form type, which lets the
    // scratch file stand alone as a mixer map.
    int64_t size = RiffWriteListHeader(out, "RIFF", form);
    ok = CopyChunkToStream(out) && RiffPatchSize(out, size);
  } catch (const EQuor& e) {
    DebugTrace(std::string("song reader: ") + e.what());
  }
  // Kept only when copy and size both succeeded. A second map in the same song replaces the first,
  // whose file is deleted by the assignment.
  if (ok) MixerMapFile = std::move(file);
}

void TQuorReader::ReadInputMap() {
  // Each list makes one page, and the page is added before its entries are read, so a list without
  // entries still counts as a page.
  InputMaps.push_back(std::make_unique<TInputMapPage>());
  TInputMapPage& page = *InputMaps.back();
  ParseChunks({
      {"inmg",
       [this, &page] {
         if (!page.AddEntry(ChunkData())) DebugTrace("song reader: short \"inmg\" dropped");
       }},
      {"ifix",
       [this, &page] {
         if (!page.AddFixed(ChunkData())) DebugTrace("song reader: short \"ifix\" dropped");
       }},
  });
}

void TQuorReader::ReadMixerList() {
  MixerPositions = std::make_unique<TMixGrpTrackPositions>();
  ParseChunks({{"mxit", [this] {
                  if (!MixerPositions->Add(ChunkData())) DebugTrace("song reader: short \"mxit\" dropped");
                }}});
}

void TQuorReader::ReadEmbedded() {
  // "chnk" is not listed: a chunk no description took is skipped unread.
  ParseChunks({{"dscr", [this] { ReadEmbeddedChunk(); }}});
}

TScratchFile TQuorReader::CopyNextChunkToScratch(const std::string& ext) {
  fs::path name;
  try {
    NewScratchName(ScratchFileManager(), ext, true, name);
  } catch (const EQuor& e) {
    DebugTrace(std::string("song reader: embedded file not kept: ") + e.what());
    return {};
  }
  TScratchFile file(name);
  bool ok = false;
  try {
    TFileStream out(name, TFileMode::fmCreate);
    // This moves on from the description to the chunk behind it, so it must be called from the
    // handler of that description.
    ok = CopyNextChunkToStream(out);
  } catch (const EQuor& e) {
    DebugTrace(std::string("song reader: ") + e.what());
  }
  // Leaving without the holder deletes whatever part of the file was written.
  if (!ok) return {};
  return file;
}

void TQuorReader::ReadEmbeddedChunk() {
  // Copied into a string before the next chunk is read, because the chunk data is just a view that
  // moves on with the walk.
  const std::string description = WideBufToStr(ChunkData());
  if (SameTextAscii(description, kNotesClassName)) {
    NotesZipFile = CopyNextChunkToScratch("zip");
  } else if (IsEmbeddableAudioName(description)) {
    // The extension loses its dot and its capitals: "Take.WAV" gives "wav". substr(1) throws on an
    // empty string, so IsEmbeddableAudioName may accept only names that have an extension.
    TScratchFile file = CopyNextChunkToScratch(AsciiLower(fs::path(description).extension().string().substr(1)));
    if (!file.Empty()) EmbeddedAudio.push_back({description, std::move(file)});
  } else {
    DebugTrace("song reader: embedded file \"" + description + "\" ignored");
  }
}

bool OpenSongReader(const fs::path& fileName, std::unique_ptr<TQuorReader>& reader) {
  // Emptied first, so the caller holds no earlier song if this one is refused or throws.
  reader.reset();
  auto r = std::make_unique<TQuorReader>(fileName);
  if (!r->Valid) return false;
  reader = std::move(r);
  return true;
}

// Meant for a file the reader has already refused: it looks at the first 12 bytes and the size,
// and "it is damaged" is what remains when neither explains the refusal.
std::string SongFileProblem(const fs::path& fileName) {
  std::string why;
  const int fd = OpenRegularFile(fileName, &why);
  if (fd < 0) return "it cannot be read (" + why + ")";
  struct stat st {};
  uint8_t head[12] = {};
  ssize_t got = ::fstat(fd, &st) == 0 ? ::pread(fd, head, sizeof head, 0) : -1;
  // Saved at once, since close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (got < 0) return std::string("it cannot be read (") + std::strerror(error) + ")";
  if (st.st_size == 0) return "it is empty";
  static const uint8_t kRiff[4] = {'R', 'I', 'F', 'F'};
  // Compares no more than the bytes present, so a file holding just "RI" still counts as a RIFF
  // file cut short.
  const size_t compared = std::min<size_t>(static_cast<size_t>(got), 4);
  if (std::memcmp(head, kRiff, compared) != 0) return "";
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // With 8 to 11 bytes the form type is incomplete and cannot rule the file out, so the size test
  // below decides.
  if (got == 12 && std::memcmp(head + 8, "QUOR", 4) != 0) return "";  // another kind of RIFF file
  if (got < 8) return "it is cut short (" + std::to_string(size) + " bytes are there)";
  // The size field is little-endian and leaves out the 8 bytes of id and size. Bytes 00 10 00 00
  // give 4096, so 4104 bytes are expected. The 64-bit sum cannot wrap even for the largest field.
  const uint64_t given = 8 + (uint64_t{head[4]} | uint64_t{head[5]} << 8 | uint64_t{head[6]} << 16 |
                              uint64_t{head[7]} << 24);
  if (given > size)
    return "it is cut short (" + std::to_string(size) + " of the " + std::to_string(given) +
           " bytes its header gives are there)";
  return "it is damaged";
}

std::string GuidName(const TQuorReader& reader, const TGuid& guid) {
  // A refused song has no chunk reader, and its lookups end in "Unknown" too.
  if (reader.Chunks)
    for (const auto& ref : reader.Chunks->CollectionRefs)
      if (ref.Guid == guid) return ref.Name;
  return "Unknown";
}

bool OpenMidiFileDefaults(std::unique_ptr<TQuorReader>& reader) {
  return OpenSongReader(ProgramDir() / "MidifiDefs.dat", reader);
}

}  // namespace quor
