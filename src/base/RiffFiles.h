// RIFF forms: the one reading engine every structured file of the program
// goes through (song files, bar ranges, clips, mixer maps, DLS and SoundFont
// collections, recordings), the writing primitives they share, and the WAV
// header helpers.
//
// Reading walks the chunks of a "RIFF"/"LIST" chunk through a table of ids
// and handlers. Writing appends chunks to a stream and patches each size when
// its chunk is closed.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Mmio.h"
#include "platform/Streams.h"

namespace quor {

class TByteReader;
class TByteWriter;

// ---- four-character codes and text helpers ----

// Packs the first four characters (missing ones are zero bytes).
uint32_t StrToFourCC(std::string_view s);
// The code's characters up to the first zero byte.
std::string FourCCToStr(uint32_t code);

// "0A FF " style: upper-case digit pairs, each followed by one blank.
std::string BytesToHexStr(const void* data, size_t count);
// Text from UTF-16LE bytes, ending at a zero character or at the end of the
// bytes, whichever comes first.
std::string WideBufToStr(std::span<const uint8_t> buffer);
// Four blanks per level.
std::string RiffIndent(int level);

// ---- reading ----

constexpr size_t kRiffBufferSize = 4096;
// TMmckInfo::dwFlags of a chunk cut to the end of a file cut short.
constexpr uint32_t kRiffChunkCut = 0x100;

// What one parse shares between the reader and its handlers.
struct TRiffParseContext {
  TRiffParseContext() = default;
  TRiffParseContext(const TRiffParseContext&) = delete;
  TRiffParseContext& operator=(const TRiffParseContext&) = delete;

  std::array<uint8_t, kRiffBufferSize> Buffer{};
  TMmckInfo Chunk;                 // the current chunk
  int64_t NextPos = 0;             // where the next chunk of the current level begins
  std::unique_ptr<TMmio> Handle;
  int Level = 0;                   // nesting depth of ParseChunks
  uint8_t* Data = Buffer.data();   // the current chunk's data as read
  std::filesystem::path FileName;  // empty for memory

  // How many bytes of Data hold the current chunk (0 until it is read).
  size_t DataLength = 0;
  // Bytes of Buffer from its start that an earlier chunk may have left
  // non-zero (the rest of Buffer is zero).
  size_t BufferUsed = 0;
  // Set by readers whose handlers see the data through ChunkData alone: the
  // chunks of a memory image are then handed over where they lie, uncopied
  // (Data points into the image, with no zeros after it).
  bool InPlace = false;
  // The list whose chunks are being walked (children are bounded by it).
  TMmckInfo Parent;
  bool HasParent = false;
  // Data of a chunk larger than Buffer while it is being handled.
  std::unique_ptr<uint8_t[]> HeapData;
  // Set by readers that keep what they can of a damaged file: a chunk that
  // runs past the end of the data (a file cut short) is cut to the bytes
  // that are there instead of failing the walk. CutShort counts such chunks.
  bool CutAtEnd = false;
  int CutShort = 0;
};

// One row of a dispatch table: a plain chunk id ("insh") or a list id of nine
// characters, "LIST" or "RIFF", a separator and the form type ("LIST:ins ").
struct TRiffChunkHandler {
  std::string_view Id;
  std::function<void()> Handler;
};
using TRiffChunkTable = std::span<const TRiffChunkHandler>;

class TRiffReader {
 public:
  TRiffReader() = default;
  // A reader working on a context another reader opened.
  explicit TRiffReader(TRiffParseContext* context) : Context(context) {}
  virtual ~TRiffReader() = default;

  bool DebugDump = false;
  TRiffParseContext* Context = nullptr;

  // Makes context current, opens the file and descends into its first chunk
  // (the RIFF chunk). False when the file cannot be opened or holds no chunk.
  virtual bool Open(const std::filesystem::path& fileName, TRiffParseContext& context);
  // Called for every plain chunk no table row matches, before its data is read.
  virtual void OnUnmatchedChunk() {}

  // The same as Open over the caller's memory block, which must outlive the parse.
  bool OpenMemory(TRiffParseContext& context, const void* buffer, size_t size);
  // Closes the handle of the current context.
  void Close();

  // Walks the chunks of the current "RIFF"/"LIST" chunk through the table.
  // False on a chunk that does not fit its list, a failed read or nesting
  // deeper than kRiffMaxLevel.
  bool ParseChunks(TRiffChunkTable table);
  bool ParseChunks(std::initializer_list<TRiffChunkHandler> table) {
    return ParseChunks(TRiffChunkTable(table.begin(), table.size()));
  }

  // Reads the current chunk's data and pad into Context->Data. False when the
  // data is not there to use: skipped for being large (with skipLarge), not
  // allocatable, or not read (readError set).
  bool ReadChunkData(bool skipLarge, bool& readError);
  // The current chunk's data as read: Chunk.cksize bytes of Context->Data.
  std::span<const uint8_t> ChunkData() const;

  std::string ChunkIdStr() const;
  std::string DumpChunkHex() const;
  std::string DumpChunkWideText() const;

  bool Ascend();
  bool CopyChunkToStream(TStream& stream);
  bool CopyNextChunkToStream(TStream& stream);

  static constexpr int kRiffMaxLevel = 64;

 protected:
  // The chunk header at pos does not fit in the list being walked (which
  // ends at end). Answers where the walk of that level goes on (a later
  // chunk inside the list; end passes over the rest of it), or -1 to fail
  // the level, as by default.
  virtual int64_t OnBadChunk(int64_t pos, int64_t end, TRiffChunkTable table);
  // The first position after from, on an even offset, where a chunk that one
  // of the table's rows names begins and fits before end; -1 when none does.
  int64_t FindChunkOf(TRiffChunkTable table, int64_t from, int64_t end) const;
  // The four-character id (and form type, for lists) of the chunk header at
  // pos, "LIST:ins " style; empty when the header cannot be read.
  std::string ChunkIdAt(int64_t pos) const;
  // Moves the walk of the current level to pos (after a nested walk failed).
  void SkipTo(int64_t pos);

 private:
  bool DescendChunk(TMmckInfo& ck, const TMmckInfo* parent);
  bool BeginParse(TRiffParseContext& context, std::unique_ptr<TMmio> handle);
  bool ParsePlainChunk(TRiffChunkTable table);
  bool ParseListChunk(TRiffChunkTable table);
  bool CopyBytes(TStream& stream, int64_t count, int64_t& written);
  std::string DumpChunk() const;
};

// Opens a file, checks its form type and, when it is the expected one, lets
// the callback build the result on the open context. Otherwise the whole file
// goes to the trace sink and Result stays empty. The file is closed before
// the constructor returns.
class TDMRiffReaderBase : public TRiffReader {
 protected:
  // True when the file opened with the form type; else dumps what it can.
  bool OpenForm(const std::filesystem::path& fileName, std::string_view formType, TRiffParseContext& context);
};

template <class T>
class TDMRiffReader : public TDMRiffReaderBase {
 public:
  using TCallback = std::function<std::unique_ptr<T>(TRiffParseContext&)>;
  // cutAtEnd: see TRiffParseContext::CutAtEnd.
  TDMRiffReader(const std::filesystem::path& fileName, std::string_view formType, const TCallback& callback,
                bool cutAtEnd = false) {
    TRiffParseContext context;
    context.CutAtEnd = cutAtEnd;
    if (OpenForm(fileName, formType, context)) Result = callback(context);
    Close();
    Context = nullptr;
  }
  std::unique_ptr<T> Result;
};

// ---- writing ----
// Sizes are placeholders until the chunk is closed by RiffPatchSize; lists and
// chunks are closed innermost first. Stream errors propagate as EQuor.

// Writes Id, a placeholder size and FormType; answers the size field's offset.
int64_t RiffWriteListHeader(TStream& stream, std::string_view id, std::string_view formType);
// Writes Id and a placeholder size; answers the size field's offset.
int64_t RiffWriteChunkHeader(TStream& stream, std::string_view id);
// Closes the chunk whose size field is at sizePos: writes the size, returns to
// the end and pads an odd end with a zero byte.
bool RiffPatchSize(TStream& stream, int64_t sizePos);
void RiffWriteChunk(TStream& stream, std::string_view id, const void* data, uint32_t size);
void RiffWriteChunk2(TStream& stream, std::string_view id, const void* data1, const void* data2, uint32_t size1,
                     uint32_t size2);
// A chunk of the text as UTF-16LE with its terminating zero character.
void RiffWriteWideStrChunk(TStream& stream, std::string_view id, std::string_view text);
// Drops the chunk whose header was just written at sizePos - 4: what is
// written next replaces it.
void RiffDropChunk(TStream& stream, int64_t sizePos);
// "vers": the two version words.
void RiffWriteVers(TStream& stream, uint32_t versionMS, uint32_t versionLS);
int64_t StreamGetPos(TStream& stream);

// The same on a platform file stream (recording files).
inline int64_t RiffFileWriteListHeader(TFileStream& f, std::string_view id, std::string_view formType) {
  return RiffWriteListHeader(f, id, formType);
}
inline int64_t RiffFileWriteChunkHeader(TFileStream& f, std::string_view id) { return RiffWriteChunkHeader(f, id); }
inline void RiffFileWriteChunk(TFileStream& f, std::string_view id, const void* data, uint32_t size) {
  RiffWriteChunk(f, id, data, size);
}
inline bool RiffFilePatchSize(TFileStream& f, int64_t sizePos) { return RiffPatchSize(f, sizePos); }

// ---- WAV helpers ----

// The first 14 bytes of a "fmt " chunk.
struct TWaveFormat {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
};

// Those 14 bytes in file order, through a byte cursor.
void ReadWaveFormat(TByteReader& r, TWaveFormat& format);
void WriteWaveFormat(TByteWriter& w, const TWaveFormat& format);

// Finds "fmt " and, after it, "data" among the chunks of the RIFF form.
// False when either is missing or "fmt " is shorter than 14 bytes.
bool ReadWaveHeader(const std::filesystem::path& fileName, TWaveFormat& format, uint32_t& dataSize,
                    int64_t& dataOffset);
// The same on an open handle, from its beginning.
bool ReadWaveHeader(TMmio& handle, TWaveFormat& format, uint32_t& dataSize, int64_t& dataOffset);
// Duration in 100-ns units; 0 when the header cannot be read or block align
// or sample rate is 0.
int64_t WaveDuration(const std::filesystem::path& fileName);

}  // namespace quor
