// The song file: RIFF "QUOR" with its version, the bars form, the song-wide
// chunks, the engine's chunks and the embedded files. SaveSong writes a
// whole song, SaveSongParts an undo snapshot of chosen pieces, and
// TQuorReader reads either back into objects its consumer takes over.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "files/AudioChunks.h"
#include "files/BarsForm.h"
#include "files/EngineChunks.h"
#include "files/FileServices.h"
#include "files/SongChunks.h"
#include "song/UndoStack.h"
#include "base/RiffFiles.h"

namespace quor {

class Museq_A;
class TPackerProgress;
class TPassageCollection;
class TRegionCollection;
class TWaveCollection;
class TWordPadForm;

constexpr uint32_t kSongVersionMS = 0x00010000;
constexpr uint32_t kSongVersionLS = 4;

// The pieces of a song that its file holds; the song owns them. Any may be
// none (the chunk is then not written).
struct TSongPieces {
  barheadtyp* FirstBar = nullptr;
  const TPassageCollection* Passages = nullptr;
  const TPartData* Parts = nullptr;
  const TWaveCollection* Waves = nullptr;
  const TRegionCollection* Regions = nullptr;
  const TLineData* Lines = nullptr;
  const TSongAttributes* Attributes = nullptr;
  const TSongFontInformation* Fonts = nullptr;
  const TDrumInformation* DrumInfo = nullptr;
  const TSystemsManager* Systems = nullptr;
  const TPlayArea* PlayArea = nullptr;
  const TinitialTempo* InitialTempo = nullptr;
};

// The pieces of the song object.
TSongPieces SongPieces(const Museq_A& song);

// The other parts of the program a save calls; any may be none.
struct TSongFileServices {
  TSongMixer* Mixer = nullptr;
  TInputMapWriter* Player = nullptr;
  TWordPadForm* Notes = nullptr;
  TPackerProgress* Packer = nullptr;
  TProgramWriteServices Programs;
};

// What a save could not do as asked; the caller shows these.
struct TSaveResult {
  std::vector<std::string> Warnings;
  // The notes and bar events the bars written hold.
  size_t Notes = 0;
  size_t Events = 0;
};

// Writes the whole song as the file: into a temporary file beside it, which
// is flushed, checked to frame as a song file and renamed over the target,
// so a failed save leaves the old file whole. Stream errors and "Fatal save
// error" propagate as EQuor.
TSaveResult SaveSong(const std::filesystem::path& fileName, const TSongPieces& song, int32_t packMode,
                     const TSongFileServices& services);
// Writes an undo snapshot the same way: bars first..last (0-based, when
// first <= last), then the chunks whose bits are set.
TSaveResult SaveSongParts(const std::filesystem::path& fileName, const TSongPieces& song, uint32_t flags,
                          int32_t first, int32_t last, const TSongFileServices& services);

// The same into a stream (the whole form), without the file handling.
void WriteSong(TStream& stream, const TSongPieces& song, int32_t packMode, const TSongFileServices& services,
               TSaveResult& result);
void WriteSongParts(TStream& stream, const TSongPieces& song, uint32_t flags, int32_t first, int32_t last,
                    const TSongFileServices& services, TSaveResult& result);

// Whether the image frames as RIFF "QUOR" throughout. Reads only: no
// handler runs, nothing is written.
bool SongFileFrames(const std::filesystem::path& fileName);
bool SongImageFrames(std::span<const uint8_t> image);

// A file the reader wrote for its consumer; deleted with its holder unless
// taken (Release) first.
class TScratchFile {
 public:
  TScratchFile() = default;
  explicit TScratchFile(std::filesystem::path path) : path_(std::move(path)) {}
  TScratchFile(TScratchFile&& other) noexcept : path_(other.Release()) {}
  TScratchFile& operator=(TScratchFile&& other) noexcept;
  ~TScratchFile();

  const std::filesystem::path& Path() const { return path_; }
  bool Empty() const { return path_.empty(); }
  std::filesystem::path Release() { return std::exchange(path_, {}); }

 private:
  std::filesystem::path path_;
};

// An embedded audio file as the reader wrote it: the stored file name and
// the private scratch file holding its bytes.
struct TEmbeddedAudio {
  std::string Description;
  TScratchFile File;
};

class TQuorReader : public TRiffReader {
 public:
  // Reads the file (see OpenSongReader). Throws EQuor "postbow patch error
  // A" for a bars form with a broken tie chain.
  // notesUnselected: the bars' notes are read without their selected flag.
  explicit TQuorReader(const std::filesystem::path& fileName, bool notesUnselected = false);
  // The same over an image in memory.
  explicit TQuorReader(std::span<const uint8_t> image, bool notesUnselected = false);
  ~TQuorReader() override;

  bool Valid = false;
  uint32_t VersionMS = 0;
  uint32_t VersionLS = 0;
  // The folder of the file read (empty for memory).
  std::filesystem::path SongFolder;

  // Bars: present when the file held a bars form.
  bool HasBars = false;
  TBarChainPtr Bars;
  std::unique_ptr<TPassageCollection> Passages;
  TLinkRecList LinksIn, LinksOut;
  int32_t FirstBarIndex = 0;
  std::vector<TProgramSourceBlock> PatchRecords;

  std::unique_ptr<TWaveCollection> Waves;
  std::unique_ptr<TRegionCollection> Regions;
  // Parts, lines, ports, attributes, fonts, drums, scores, play area,
  // initial tempo and collection references.
  std::unique_ptr<TSongChunkReader> Chunks;

  TScratchFile MixerMapFile;
  std::unique_ptr<TMixerTmpSettings> MixerTmp;
  TInputMapPages InputMaps;
  std::unique_ptr<TMixGrpTrackPositions> MixerPositions;
  TScratchFile NotesZipFile;
  std::vector<TEmbeddedAudio> EmbeddedAudio;

 private:
  void Read(TRiffParseContext& context);
  void ReadVersion();
  void ReadBars();
  void ReadAudioList();
  void ReadMixerMap(const char* form);
  void ReadInputMap();
  void ReadMixerList();
  void ReadEmbedded();
  void ReadEmbeddedChunk();
  // A new kept scratch file holding the next chunk's data; empty on failure.
  TScratchFile CopyNextChunkToScratch(const std::string& ext);

  bool barsBroken_ = false;
  bool notesUnselected_ = false;
};

// Reads a song file: true with the reader when it is valid, else false and
// no reader. Errors of the bars form ("postbow patch error A") propagate.
bool OpenSongReader(const std::filesystem::path& fileName, std::unique_ptr<TQuorReader>& reader);
// Why a file the song reader refused is no song to open, for the user: ""
// when it is no RIFF file at all (nothing to say beyond its kind), else "it
// cannot be read (<reason>)", "it is empty", "it is cut short (<n> of the
// <m> bytes its header gives are there)" or "it is damaged".
std::string SongFileProblem(const std::filesystem::path& fileName);
// The name of the collection reference with the GUID, else "Unknown".
std::string GuidName(const TQuorReader& reader, const TGuid& guid);

// The defaults of the MIDI import: the program folder's "MidifiDefs.dat",
// an ordinary song file. False when it is missing or no song file.
bool OpenMidiFileDefaults(std::unique_ptr<TQuorReader>& reader);

}  // namespace quor
