/*
 * Manages a song's audio regions as a list in id order, and brings in regions from clips and older
 * song files. Lookups and updates go through the id, while searches by content walk the list. A
 * merge tries the regions first, then the waves, and imports a wave file only as the last resort.
 * The older-format readers put the stream back when a block fails.
 */
#include "song/RegionCollection.h"

#include "platform/EQuor.h"

#include <algorithm>
#include <vector>

#include "platform/ByteCursor.h"
#include "platform/Streams.h"
#include "platform/TextCodec.h"
#include "song/WaveCollection.h"

namespace quor {

void InitAudioRegion(TAudioRegion& r, int32_t id, int32_t waveKey, int64_t start, int64_t inner, int64_t length,
                     const std::string& name) {
  r.Id = id;
  r.WaveKey = waveKey;
  r.Start = start;
  r.Inner = inner;
  r.Length = length;
  r.Name = name;
}

TAudioClipRec* TAudioClipRecList::FindByKey(int32_t id) const {
  for (TAudioClipRec* r : *this)
    if (r && r->Id == id) return r;
  return nullptr;
}

// ---- TRegionCollection ------------------------------------------------------------

int32_t TRegionCollection::AddRegion(int32_t waveKey, const std::string& name, int64_t start, int64_t inner,
                                     int64_t length) {
  auto r = std::make_unique<TAudioRegion>();
  // Ids start at 1, which leaves 0 to mean no region, as in FindSameRegion. With ids 1, 2 and 4 in
  // use the new region gets 3.
  const int32_t id = FirstFreeKey(1);
  InitAudioRegion(*r, id, waveKey, start, inner, length, name);
  Add(r);
  return id;
}

TAudioRegion* TRegionCollection::RegionById(int32_t id) const {
  int index;
  return Find(id, index) ? Items(index) : nullptr;
}

bool TRegionCollection::UpdateRegion(int32_t id, int32_t waveKey, int64_t start, int64_t inner, int64_t length,
                                     const std::string& name) {
  TAudioRegion* r = RegionById(id);
  if (!r) return false;
  // The id passed in is the region's own, so its sort key and its place in the list do not change.
  InitAudioRegion(*r, id, waveKey, start, inner, length, name);
  return true;
}

bool TRegionCollection::GetRegion(int32_t id, int32_t& waveKey, std::string& name, int64_t& length, int64_t& inner,
                                  int64_t& start) const {
  const TAudioRegion* r = RegionById(id);
  if (!r) return false;
  waveKey = r->WaveKey;
  name = r->Name;
  length = r->Length;
  inner = r->Inner;
  start = r->Start;
  return true;
}

bool TRegionCollection::GetRegionSpan(int32_t id, int32_t& waveKey, int64_t& start, int64_t& length) const {
  const TAudioRegion* r = RegionById(id);
  if (!r) return false;
  waveKey = r->WaveKey;
  start = r->Start;
  length = r->Length;
  return true;
}

void TRegionCollection::DeleteRegion(int32_t id) {
  int index;
  if (!Find(id, index)) return;
  Delete(index);
  ++ChangeCount;
}

void TRegionCollection::ClearRegions() {
  if (Count() > 0) ++ChangeCount;
  Clear();
}

void TRegionCollection::Reset() {
  Clear();
  ChangeCount = 0;
}

bool TRegionCollection::FindSameRegion(int32_t waveKey, int32_t& id, int64_t length, int64_t inner,
                                       int64_t start) const {
  id = 0;
  for (int i = 0; i < Count(); ++i) {
    const TAudioRegion* r = Items(i);
    // The name is not compared, so regions that differ only by name count as equal. The list runs
    // in id order, so the lowest matching id wins.
    if (r && r->WaveKey == waveKey && r->Length == length && r->Inner == inner && r->Start == start) {
      id = r->Id;
      return true;
    }
  }
  return false;
}

bool TRegionCollection::FindOrAddRegion(int32_t waveKey, const std::string& name, int64_t start, int64_t inner,
                                        int64_t length, int32_t& id) {
  // The two calls take the three positions in opposite order, and all are int64_t, so a mix-up
  // would still compile. When an equal region exists, name is ignored.
  if (FindSameRegion(waveKey, id, length, inner, start)) return true;
  id = AddRegion(waveKey, name, start, inner, length);
  return false;
}

void TRegionCollection::MergeRegions(TAudioClipRecList& clipRegions, TBigSet& newRegions, TBigSet& newWaves) {
  auto fileOf = [this](const TAudioRegion& r) -> const std::string* {
    const TAudioWave* w = Waves ? Waves->WaveByKey(r.WaveKey) : nullptr;
    return w ? &w->FileName : nullptr;
  };
  auto sameSpan = [](const TAudioRegion& r, const TAudioClipRec& c) {
    return r.Start == c.Start && r.Inner == c.Inner && r.Length == c.Length;
  };
  for (TAudioClipRec* c : clipRegions) {
    if (!c) continue;
    // The region of the same id, when it is still the same stretch of the same file.
    if (const TAudioRegion* r = RegionById(c->Id); r && sameSpan(*r, *c)) {
      const std::string* file = fileOf(*r);
      // A matching id is not enough: clip ids come from the source song, where the same number may
      // name another region, so span and file must agree too.
      if (file && *file == c->WaveFileName) {
        c->NewId = c->Id;
        continue;
      }
    }
    // Any equal region on a wave of that file.
    int32_t waveKey = -1;
    bool found = false;
    for (int i = 0; i < Count() && !found; ++i) {
      const TAudioRegion* r = Items(i);
      const std::string* file = r ? fileOf(*r) : nullptr;
      if (!file || *file != c->WaveFileName) continue;
      // Kept even when the span differs, so that the new region below can reuse this wave. A
      // region on wave 7 with the right file but another length leaves waveKey at 7, and no import
      // follows.
      waveKey = r->WaveKey;
      if (sameSpan(*r, *c)) {
        c->NewId = r->Id;
        found = true;
      }
    }
    if (found) continue;
    if (waveKey < 0 && Waves) {
      if (const TAudioWave* w = Waves->WaveOfFile(c->WaveFileName)) waveKey = w->Key;
    }
    if (waveKey < 0) {
      if (!Waves) continue;
      try {
        waveKey = ImportWaveFile(*Waves, 0, c->WaveFileName);
      } catch (const EQuor&) {
        waveKey = -1;  // a file that cannot be read plays nothing
      }
      if (waveKey < 0) {
        c->NewId = 0;  // the file cannot be played: the clip gets no region
        continue;
      }
      newWaves.Include(waveKey);
    }
    // Later clips search a list that already holds this region, so equal clips can share one
    // NewId.
    c->NewId = AddRegion(waveKey, c->Name, c->Start, c->Inner, c->Length);
    newRegions.Include(c->NewId);
  }
}

int32_t TRegionCollection::RegionsOfWave(int32_t waveKey, std::unique_ptr<TBigSet>& set) const {
  int32_t n = 0;
  for (int i = 0; i < Count(); ++i) {
    const TAudioRegion* r = Items(i);
    if (!r || r->WaveKey != waveKey) continue;
    if (!set) set = std::make_unique<TBigSet>(100);
    set->Include(r->Id);
    ++n;
  }
  return n;
}

int32_t CountNewWaveKeys(const TRegionCollection& regions, TBigSet& set) {
  int32_t n = 0;
  for (int i = 0; i < regions.Count(); ++i) {
    const TAudioRegion* r = regions.Items(i);
    // The set also serves as the memory of this walk: with 8 already in it, regions on waves 5, 5
    // and 8 count 1.
    if (!r || set.Contains(r->WaveKey)) continue;
    set.Include(r->WaveKey);
    ++n;
  }
  return n;
}

// ---- Older song format -----------------------------------------------------------

namespace {

// Reads exactly n bytes when the file holds them.
bool ReadBlock(TStream& file, std::vector<uint8_t>& bytes, int64_t n) {
  // Tested before the resize, so that a negative or oversized length from a damaged file fails
  // here and allocates nothing.
  if (n < 0 || n > file.Size() - file.Position()) return false;
  bytes.resize(static_cast<size_t>(n));
  return file.Read(bytes.data(), bytes.size()) == bytes.size();
}

}  // namespace

bool TRegionCollection::LoadFromFile(int32_t version, TStream& file, int32_t count) {
  const int64_t start = file.Position();
  auto fail = [&] {
    file.SetPosition(start);
    return false;
  };
  if (count < 0) return fail();
  // Regions gather here and join the collection only after the last one has been read, so a
  // failure halfway adds nothing.
  std::vector<std::unique_ptr<TAudioRegion>> read;
  std::vector<uint8_t> bytes;
  for (int32_t i = 0; i < count; ++i) {
    auto r = std::make_unique<TAudioRegion>();
    if (version >= 310) {
      // Two 32-bit fields, three 64-bit ones and the 32-bit name length make 4 + 4 + 24 + 4 = 36
      // bytes; the name follows as its own block.
      if (!ReadBlock(file, bytes, 36)) return fail();
      TByteReader c(bytes);
      r->Id = c.I32();
      r->WaveKey = c.I32();
      r->Start = c.I64();
      r->Inner = c.I64();
      r->Length = c.I64();
      const int32_t nameLength = c.I32();
      if (!ReadBlock(file, bytes, nameLength)) return fail();
      r->Name = Cp1252ToUtf8(std::string(bytes.begin(), bytes.end()));
    } else {
      // Fixed records; version 280 skips two bytes of its 40.
      const int64_t recordSize = version >= 283 ? 118 : 40;
      if (!ReadBlock(file, bytes, recordSize)) return fail();
      TByteReader c(bytes);
      if (version == 280) c.Skip(2);
      // The id and the four 32-bit numbers take 2 + 4 * 4 = 18 bytes. That leaves a name field of
      // 100 bytes out of 118, 22 out of 40, or 20 for version 280.
      const size_t nameField = c.Remaining() - 18;  // length byte and characters
      r->Id = c.I16();
      r->WaveKey = c.I32();
      r->Start = c.I32();
      r->Inner = c.I32();
      r->Length = c.I32();
      const size_t nameLength = std::min<size_t>(c.U8(), nameField - 1);
      auto chars = c.View(nameLength);
      r->Name = Cp1252ToUtf8(std::string(chars.begin(), chars.end()));
    }
    read.push_back(std::move(r));
  }
  for (auto& r : read) {
    // Regions without a positive length are read past but not kept, and the call still succeeds.
    if (r->Length <= 0) continue;
    Add(r);  // a region whose id is already present is dropped
  }
  return true;
}

bool ReadOldPortConfig(TStream& file) {
  const int64_t start = file.Position();
  auto fail = [&] {
    file.SetPosition(start);
    return false;
  };
  std::vector<uint8_t> bytes;
  // One length byte, seven tag characters and three 16-bit counts make 14 bytes.
  if (!ReadBlock(file, bytes, 14)) return fail();
  TByteReader c(bytes);
  const uint8_t tagLength = std::min<uint8_t>(c.U8(), 7);
  auto tagChars = c.View(7);
  const std::string tag(tagChars.begin(), tagChars.begin() + tagLength);
  const int64_t k1 = c.I16(), k2 = c.I16(), k3 = c.I16();
  if (k1 < 0 || k2 < 0 || k3 < 0) return fail();
  int64_t skip;
  if (tag == "DX00002") {
    skip = k1 * 9;
  } else {
    const int64_t entry = tag == "MME0001" ? 4 : tag == "DX00001" ? 5 : 0;
    // An unknown tag gives entry 0, so k1 adds nothing. MME0001 with counts 2, 1 and 3 skips 2 * 4
    // + 1 * 8 + 3 * 8 = 40 bytes.
    skip = k1 * entry + k2 * 8 + k3 * 8;
  }
  if (skip > file.Size() - file.Position()) return fail();
  file.SetPosition(file.Position() + skip);
  return true;
}

}  // namespace quor
