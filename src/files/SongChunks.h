// The song-file chunks of the parts, the lines, the song attributes, the
// score definitions and the smaller song-wide tables: their writers and the
// handlers that rebuild them inside the song reader's chunk walk.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/FileServices.h"
#include "base/RiffFiles.h"

namespace quor {

class TBigSet;
class TByteReader;
class TByteWriter;
class TDrumInformation;
class TLineData;
class TPartData;
class TPortData;
class TSinglePartData;
class TSongAttributes;
class TSongFontInformation;
class TStream;
class TSystemsManager;
struct TinitialTempo;
struct TPlayArea;

// A chunk holding the bytes.
void WriteBytesChunk(TStream& stream, std::string_view id, const std::vector<uint8_t>& bytes);
// A signed 32-bit byte count, then the text in Windows-1252.
void WriteLengthString(TByteWriter& w, const std::string& utf8);
// False (text empty) for a negative count or one beyond the bytes left.
bool ReadLengthString(TByteReader& r, std::string& utf8);

void WritePartData(TStream& stream, const TPartData& parts);
void WriteLineData(TStream& stream, const TLineData& lines, TBigSet& collections,
                   const TProgramWriteServices& services);
void WriteSongAttributes(TStream& stream, const TSongAttributes& attributes);
void WriteSongFonts(TStream& stream, const TSongFontInformation& fonts);
void WriteDrumInfo(TStream& stream, const TDrumInformation& drums);
void WriteScoreSystems(TStream& stream, const TSystemsManager& systems);
void WritePlayArea(TStream& stream, const TPlayArea& area, const TinitialTempo& tempo);
// One "rfco" for the collections of the set (indexes into the installed
// list) in ascending index order; nothing for an empty set.
void WriteCollectionRefs(TStream& stream, const TBigSet& collections, const IInstrumentCollections& installed);

// Part numbers of "pahe" beyond this bound are refused, as in the bars form.
constexpr int32_t kMaxStoredPart = 1023;

// The handlers of these chunks, working on the song reader's context. The
// song reader lists Rows() in its top-level table and sets SongVersion from
// its "vers" before the walk reaches the lines. Every result stays empty
// until its chunk is met.
class TSongChunkReader : public TRiffReader {
 public:
  explicit TSongChunkReader(TRiffParseContext* context, uint32_t songVersion = 0);
  TSongChunkReader(const TSongChunkReader&) = delete;
  TSongChunkReader& operator=(const TSongChunkReader&) = delete;
  ~TSongChunkReader() override;

  // "LIST:SPAD", "LIST:LNDA", "LIST:PODA", "LIST:SOAT", "LIST:SCOR",
  // "sofo", "drin", "plar", "rfco".
  const std::vector<TRiffChunkHandler>& Rows() const { return rows_; }

  uint32_t SongVersion;
  std::unique_ptr<TPartData> Parts;
  bool PartGuidsPresent = false;
  std::unique_ptr<TLineData> Lines;
  // The stored program sources of the initial instruments, until resolved.
  std::vector<TInstrumentSource> InstrumentSources;
  std::unique_ptr<TPortData> Ports;
  std::unique_ptr<TSongAttributes> Attributes;
  std::unique_ptr<TSongFontInformation> Fonts;
  std::unique_ptr<TDrumInformation> DrumInfo;
  std::unique_ptr<TSystemsManager> Systems;
  std::unique_ptr<TPlayArea> PlayArea;
  std::unique_ptr<TinitialTempo> InitialTempo;
  TCollectionRefs CollectionRefs;

 private:
  void ReadPartHeader();
  void ReadPartStaffBreaks();
  void ReadPartGuid();
  void ReadInitialValues();
  void ReadLineModes();
  void ReadInitialBand();
  void ReadPortChannels();
  void ReadPortSysex();
  void ReadSongAttributes();
  void ReadSongStaffBreaks();
  void ReadScoreSystemHeader();
  void ReadScoreSystemParts();
  void ReadSongFonts();
  void ReadDrumInfo();
  void ReadPlayArea();
  void ReadCollectionRefs();
  TSongAttributes& EnsureAttributes();

  std::vector<TRiffChunkHandler> rows_, partTable_, lineTable_, portTable_, attributeTable_, scoreTable_;
  TSinglePartData* currentPart_ = nullptr;
  bool inScore_ = false;  // inside a LIST "SCOR": its staff entries may take ranges
};

}  // namespace quor
