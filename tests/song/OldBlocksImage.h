// The song model's readers of older song-file blocks, of "cont.dta" and of
// ".wim" overview files, fed from one input. Shared by the corpus replays
// and the fuzz harnesses (oldblocks_fuzz, contdta_fuzz, wim_fuzz).
//
// An old-block input: byte 0 picks the block (passages, jump list, initial
// values, regions, old port configuration, rehearsal mark), byte 1 the song
// version, byte 2 the region count; the block's bytes follow.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "song/BarStructure.h"
#include "song/IniValManager.h"
#include "song/JumpCollection.h"
#include "song/PassColl.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"
#include "support/ScratchFolder.h"

namespace quor::test {

enum class TOldBlock : uint8_t { Passages, Jumps, InitialValues, Regions, Ports, RehearsalMark, Count };

inline constexpr std::array<int32_t, 8> kOldVersions = {250, 260, 280, 290, 300, 305, 310, 320};

// The input for a block: the three head bytes, then the block.
inline std::vector<uint8_t> OldBlockInput(TOldBlock kind, int32_t version, int32_t count,
                                          std::span<const uint8_t> block) {
  uint8_t v = 0;
  for (size_t i = 0; i < kOldVersions.size(); ++i)
    if (kOldVersions[i] == version) v = static_cast<uint8_t>(i);
  std::vector<uint8_t> in{static_cast<uint8_t>(kind), v, static_cast<uint8_t>(count)};
  in.insert(in.end(), block.begin(), block.end());
  return in;
}

// True when the block was read. A refused block leaves the stream where it
// was; a read one never leaves it past the end.
inline bool ReadOldBlockImage(std::span<const uint8_t> bytes) {
  if (bytes.size() < 3) return false;
  const auto kind = static_cast<TOldBlock>(bytes[0] % static_cast<uint8_t>(TOldBlock::Count));
  const int32_t version = kOldVersions[bytes[1] % kOldVersions.size()];
  const int32_t count = static_cast<int8_t>(bytes[2]);
  TMemoryStream s;
  s.WriteBuffer(bytes.data() + 3, bytes.size() - 3);
  s.SetPosition(0);
  bool ok = false;
  try {
    switch (kind) {
      case TOldBlock::Passages: {
        TPassageCollection passages;
        ok = passages.LoadFromFile(version, s);
        break;
      }
      case TOldBlock::Jumps: {
        TJumpCollection jumps;
        ok = jumps.LoadFromFile(version, s);
        break;
      }
      case TOldBlock::InitialValues: {
        TIniValManager values;
        ok = values.LoadFromFile(s, version);
        break;
      }
      case TOldBlock::Regions: {
        TRegionCollection regions(nullptr);
        ok = regions.LoadFromFile(version, s, count);
        break;
      }
      case TOldBlock::Ports:
        ok = ReadOldPortConfig(s);
        break;
      case TOldBlock::RehearsalMark:
        ok = NewRehearsalMarkFromOld(s, version) != nullptr;
        break;
      case TOldBlock::Count:
        break;
    }
  } catch (const EQuor&) {
    ok = false;  // a stream error is a refusal too
  }
  if (s.Position() > s.Size()) std::abort();
  return ok;
}

// The input as the lines of "cont.dta", read both ways (text and file).
inline size_t ReadControlTypesImage(std::span<const uint8_t> bytes) {
  TControlTypeList fromText({});
  fromText.AddFromText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  ClearScratchFolder();
  const std::filesystem::path file = ScratchFolder() / "cont.dta";
  WriteScratchFile(file, bytes.data(), bytes.size());
  TControlTypeList fromFile(file);
  if (fromFile.Count() != fromText.Count()) std::abort();
  for (int32_t type : {2, 3, 9, 32}) (void)fromFile.ControllerName(type, 0x1234);
  return static_cast<size_t>(fromFile.Count());
}

// The input as a ".wim" file of a wave whose length allows as many points
// as the first two bytes say.
inline bool ReadOverviewImage(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) return false;
  const int64_t maxPoints = bytes[0] | bytes[1] << 8;
  ClearScratchFolder();
  const std::filesystem::path file = ScratchFolder() / "take.wim";
  WriteScratchFile(file, bytes.data() + 2, bytes.size() - 2);
  std::vector<uint8_t> peaks;
  const bool ok = ReadWaveOverview(file, maxPoints, peaks);
  if (ok && static_cast<int64_t>(peaks.size()) > maxPoints) std::abort();
  return ok;
}

}  // namespace quor::test
