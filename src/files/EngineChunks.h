// The chunks of a song file whose contents belong to the engine and the
// mixer window: the holders the song reader fills from them ("tmpm",
// LIST "INMA", LIST "MXLI"), their writers, and the interfaces through which
// a save lets the mixer window and the player append their chunks.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/Guid.h"

namespace quor {

class TStream;

// One 20-byte strip-settings record (five 32-bit words; their meaning is
// the mixer window's).
struct TMixerTmpChanRec {
  std::array<int32_t, 5> Words{};
  bool operator==(const TMixerTmpChanRec&) const = default;
};
using TMixerTmpBufRec = TMixerTmpChanRec;

// The mixer window's strip settings ("tmpm").
class TMixerTmpSettings {
 public:
  std::vector<TMixerTmpChanRec> Channels;
  std::vector<TMixerTmpBufRec> GroupBuffers;
  std::vector<TMixerTmpBufRec> MixBuffers;

  // Sizes the three arrays: records already there are kept, added ones
  // are zero.
  void SetCounts(size_t channels, size_t groupBuffers, size_t mixBuffers);

  // Appends "tmpm": the three counts, the record sizes 20, 20, 20, then the
  // records of the three arrays.
  static void WriteChunk(const TMixerTmpSettings& settings, TStream& stream);
  // From the data of a "tmpm" chunk: records longer than 20 bytes read as
  // their first 20. None when the head is short, a count is negative, a
  // record size is below 20 or the records run past the data.
  static std::unique_ptr<TMixerTmpSettings> Read(std::span<const uint8_t> data);
  bool operator==(const TMixerTmpSettings&) const = default;
};

constexpr size_t kInputMapEntrySize = 23;
constexpr size_t kInputMapFixSize = 20;

// An input-map rule ("inmg"): the packed input key, the mixer item it
// addresses, and either the produced message (remap, action 0) or the
// parameter index (automation, action 1) in the last two bytes.
struct TInputMapEntryRec {
  int32_t Key = 0;
  TGuid Target;
  uint8_t Action = 0;
  uint8_t Number = 0;
  uint8_t Type = 0;

  uint16_t ParamIndex() const { return static_cast<uint16_t>(Number | (Type << 8)); }
  void SetParamIndex(uint16_t index) {
    Number = static_cast<uint8_t>(index);
    Type = static_cast<uint8_t>(index >> 8);
  }
  bool operator==(const TInputMapEntryRec&) const = default;
};

// A fixed route ("ifix"): device x 256 + MIDI channel, and the channel
// controller it goes to.
struct TInputMapFixRec {
  int32_t Route = 0;
  TGuid Target;
  bool operator==(const TInputMapFixRec&) const = default;
};

// One MIDI input map as it travels between the song file, the mapping
// dialog and the engine's input mappers.
class TInputMapPage {
 public:
  std::vector<TInputMapEntryRec> Entries;
  std::vector<TInputMapFixRec> Fixed;

  // Appends the record of an "inmg" / "ifix" chunk; false (nothing added)
  // when the data is shorter than the record.
  bool AddEntry(std::span<const uint8_t> data);
  bool AddFixed(std::span<const uint8_t> data);
  bool operator==(const TInputMapPage&) const = default;
};
using TInputMapPages = std::vector<std::unique_ptr<TInputMapPage>>;

// Appends LIST "INMA" for the page: "dumm" with the index, one "inmg" per
// entry in key order, one "ifix" per fixed route.
void WriteInputMapPage(TStream& stream, int32_t index, const TInputMapPage& page);

// Where the strips of one mix group stood ("mxit"): the GUID of the group's
// first bus buffer (all zero for a group without one) as four words, then
// the channel-controller ids of its channels in display order.
struct TMGTPosRec {
  std::array<uint32_t, 4> Head{};
  std::vector<int32_t> Ids;
  bool operator==(const TMGTPosRec&) const = default;
};

class TMixGrpTrackPositions {
 public:
  std::vector<TMGTPosRec> Items;
  // Appends the record of an "mxit" chunk; false when it is shorter than 16.
  bool Add(std::span<const uint8_t> data);
};

// Appends LIST "MXLI" with one "mxit" per record.
void WriteMixerPositions(TStream& stream, const TMixGrpTrackPositions& positions);

// The engine's mixer map (RIFF "MMAP").
class TMixerMapWriter {
 public:
  virtual ~TMixerMapWriter() = default;
  virtual void WriteMixerMap(TStream& stream) = 0;
};

// The mixer window's part of a save. Each call appends complete chunks at
// the stream's position and leaves the stream after them.
class TSongMixer {
 public:
  virtual ~TSongMixer() = default;
  // LIST "MXLI".
  virtual bool WriteMixerList(TStream& stream) = 0;
  // RIFF "MMAP", then "tmpm" (WriteMixerSettings does exactly this).
  virtual void WriteSettings(TStream& stream) = 0;
  // The current strip settings (written alone by snapshots of "tmpm" only).
  virtual const TMixerTmpSettings& TmpSettings() const = 0;
};

// What WriteSettings writes: the mixer map, then the strip settings.
void WriteMixerSettings(TStream& stream, TMixerMapWriter& graph, const TMixerTmpSettings& settings);

// The player's part of a save: one LIST "INMA" per input mapper.
class TInputMapWriter {
 public:
  virtual ~TInputMapWriter() = default;
  virtual void WriteInputMaps(TStream& stream) = 0;
};

}  // namespace quor
