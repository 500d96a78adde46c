// The song's audio regions: named stretches of the song's waves that clips
// of audio parts play, the region records clips and pastes carry, their
// merge into a song, and the region and port blocks of older song files.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "base/BigSet.h"
#include "base/CommonList.h"
#include "base/MySortedObjectList.h"

namespace quor {

class TStream;
class TWaveCollection;

struct TAudioRegion {
  int32_t Id = 0;
  int32_t WaveKey = 0;
  int64_t Start = 0;   // song time in the wave where the audio begins
  int64_t Inner = 0;   // a second position in the wave (cut rules, region panel)
  int64_t Length = 0;  // duration
  std::string Name;
};

void InitAudioRegion(TAudioRegion& region, int32_t id, int32_t waveKey, int64_t start, int64_t inner,
                     int64_t length, const std::string& name);

// One region as a clip or paste carries it: Id in the source song, NewId in
// the target song, and the file of its wave.
struct TAudioClipRec {
  int32_t Id = 0;
  int32_t NewId = 0;
  int64_t Start = 0;
  int64_t Inner = 0;
  int64_t Length = 0;
  std::string Name;
  std::string WaveFileName;
};

class TAudioClipRecList : public TRecList<TAudioClipRec> {
 public:
  TAudioClipRec* ItemAt(int index) const { return Items(index); }
  // Linear search; none when absent.
  TAudioClipRec* FindByKey(int32_t id) const;
};

class TRegionCollection : public TMySortedObjectList<TAudioRegion, int32_t> {
 public:
  explicit TRegionCollection(TWaveCollection* waves) : Waves(waves) {}

  int Compare(const int32_t& a, const int32_t& b) const override { return (a > b) - (a < b); }
  int32_t KeyOf(const TAudioRegion& r) const override { return r.Id; }

  // Answers the new region's id (the first free from 1).
  int32_t AddRegion(int32_t waveKey, const std::string& name, int64_t start, int64_t inner, int64_t length);
  bool UpdateRegion(int32_t id, int32_t waveKey, int64_t start, int64_t inner, int64_t length,
                    const std::string& name);
  bool GetRegion(int32_t id, int32_t& waveKey, std::string& name, int64_t& length, int64_t& inner,
                 int64_t& start) const;
  bool GetRegionSpan(int32_t id, int32_t& waveKey, int64_t& start, int64_t& length) const;
  TAudioRegion* RegionById(int32_t id) const;
  void DeleteRegion(int32_t id);
  void ClearRegions();
  // Empties the collection and sets ChangeCount back to 0.
  void Reset();

  // The id of the first region equal in wave, length, inner and start (0
  // when none).
  bool FindSameRegion(int32_t waveKey, int32_t& id, int64_t length, int64_t inner, int64_t start) const;
  // True when an equal region existed; id is its id or the new region's.
  bool FindOrAddRegion(int32_t waveKey, const std::string& name, int64_t start, int64_t inner, int64_t length,
                       int32_t& id);
  // Gives every clip region its NewId in this song: an equal region of this
  // song, else a new region (on the wave of its file, imported when the song
  // has none). New region ids and wave keys are added to the two sets.
  void MergeRegions(TAudioClipRecList& clipRegions, TBigSet& newRegions, TBigSet& newWaves);
  // Adds the ids of the wave's regions to set (created with 100 on the first
  // hit); answers how many.
  int32_t RegionsOfWave(int32_t waveKey, std::unique_ptr<TBigSet>& set) const;

  // Reads count regions of the older song format. False, with nothing
  // added and the file where it was, when the block is cut short or
  // malformed.
  bool LoadFromFile(int32_t version, TStream& file, int32_t count);

  TWaveCollection* Waves;
  int32_t ChangeCount = 0;
};

// Counts the wave keys of the regions that set does not hold yet, adding them.
int32_t CountNewWaveKeys(const TRegionCollection& regions, TBigSet& set);

// Reads past the older format's port-configuration block; true when every
// read succeeded (else the file stays where it was).
bool ReadOldPortConfig(TStream& file);

}  // namespace quor
