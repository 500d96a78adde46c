// The song file's audio list (LIST "AUDI": "awav" waves, "areg" regions)
// and the embedded files of LIST "EMBD": the song notes, and in a packed
// save the audio files its regions use.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quor {

class TPackerProgress;
class TRegionCollection;
class TStream;
class TWaveCollection;
class TWordPadForm;

void WriteAudioWaves(TStream& stream, const TWaveCollection& waves);
void WriteAudioRegions(TStream& stream, const TRegionCollection& regions);

// Appends the records of an "awav" chunk to waves. songVersion 1 and below
// selects the older 46-byte head. A record naming 0 channels or a sample
// rate of 0, or whose key is taken, is dropped (with a trace line); a record
// cut short ends the chunk.
void ReadAudioWaves(std::span<const uint8_t> data, uint32_t songVersion, TWaveCollection& waves);
// Appends the records of an "areg" chunk to regions (a region whose id is
// taken is dropped).
void ReadAudioRegions(std::span<const uint8_t> data, TRegionCollection& regions);

// Pack modes of a save.
enum TPackMode : int32_t { kPackNone = -1, kPackCompressed = 0, kPackStored = 1 };

// What writing LIST "EMBD" needs and reports.
struct TEmbedContext {
  TWordPadForm* Notes = nullptr;     // none: an empty notes chunk
  TPackerProgress* Packer = nullptr;
  int32_t PackMode = kPackNone;
  std::vector<std::string>* Warnings = nullptr;
};

// LIST "EMBD": the notes pair, then (regions given and a packed mode) one
// pair per wave the regions use, in ascending key order.
void WriteEmbeddedFiles(TStream& stream, const TRegionCollection* regions, const TWaveCollection* waves,
                        const TEmbedContext& context);

// The description of an embedded audio file is used as a file name: only a
// bare name ending in ".mp3" or ".wav" is accepted.
bool IsEmbeddableAudioName(const std::string& description);

}  // namespace quor
