// The song's audio files: one TAudioWave per file with the format the
// engine plays it in, the import of WAV and MP3 files (formats the engine
// cannot play directly become 32-bit float copies in the recording folder)
// and the peak overview files (".wim") that make long waves fast to draw.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Guid.h"
#include "base/MySortedObjectList.h"
#include "base/RiffFiles.h"

namespace quor {

class TPackerProgress;

// The 16-byte wave format a wave keeps: the "fmt " fields up to the bits
// per sample.
struct TPcmWaveFormat : TWaveFormat {
  uint16_t wBitsPerSample = 0;
};

class TAudioWave : public TLongintkeyClassItem {
 public:
  explicit TAudioWave(int32_t key) : TLongintkeyClassItem(key) {}

  // Song time (100 ns) of a number of frames; -1: the whole file.
  int64_t FramesToTime(int64_t frames) const;
  // Frames in a stretch of song time.
  double TimeToFrames(int64_t time) const;

  std::string FileName;  // full path of the file that is played
  TPcmWaveFormat Format;
  int32_t DataLength = 0;  // bytes of sample data
  int32_t DataOffset = 0;  // file offset of the first sample byte
  TGuid Guid;
};

class TWaveCollection : public TList_LongintkeyClassItem<TAudioWave> {
 public:
  bool FindWave(int32_t key, TAudioWave*& wave) const;
  TAudioWave* WaveByKey(int32_t key) const { return FindItem(key); }
  TAudioWave* WaveAt(int index) const { return Items(index); }
  // The first wave playing this file, or none.
  TAudioWave* WaveOfFile(const std::string& fileName) const;
  void DeleteWave(int32_t key);
  void ClearWaves() { Clear(); }
  // Waves whose file is missing take a file of the same name in the song
  // file's folder when there is one. Stored names may use "\" or "/".
  void RelocateFiles(const std::filesystem::path& songFileName);
  // Writes the wave's overview file; false when the key is unknown or the
  // overview could not be written.
  bool MakeOverview(int32_t key) const;
  // The files of the waves that cannot be opened for reading, each once,
  // in the collection's order, each with the reason: "<file> (<why>)".
  std::vector<std::string> UnreadableFiles() const;
};

constexpr int kOverviewFramesPerPoint = 400;

// The overview file of a wave file: the same name with ".wim".
std::filesystem::path OverviewFileName(const std::filesystem::path& waveFile);
// Computes the overview of the wave's sample data: one peak byte 0..127 per
// 400 frames (the last block may be shorter), from the first two channels.
std::vector<uint8_t> ComputeWaveOverview(const TAudioWave& wave);
// Writes the ".wim" file (u16 400, u32 point count, the peaks). Refuses an
// overview name that names the wave file itself; an old overview stays
// intact when writing fails.
bool WriteWaveOverview(const TAudioWave& wave, const std::filesystem::path& overviewName);
// The number of overview points of the wave's sample data.
int64_t OverviewPointCount(const TAudioWave& wave);
// Reads an overview file of at most maxPoints points (what the wave's length
// gives); false when it is missing, malformed or larger than that.
bool ReadWaveOverview(const std::filesystem::path& overviewName, int64_t maxPoints, std::vector<uint8_t>& peaks);
// Deletes the wave file and its overview; true when the wave file was deleted.
bool DeleteWaveFiles(const std::filesystem::path& fileName);

// A free name for the converted copy of a file in the recording folder:
// "Cpy_" + the file's name without its last extension + ".wav", with "_2",
// "_3", ... added when that name is taken, so no file is ever overwritten.
std::filesystem::path ConvertedWaveName(const std::filesystem::path& fileName);

// Imports a WAV or MP3 file as a wave under key (0: the first free key from
// 1). Answers the key, or -1 when the file has another extension (a message
// says so), cannot be decoded, or the key is taken. A file that cannot be
// opened raises "Error 25: Cannot open file stream." (EQuor). The packer
// window, when given, shows the progress of decoding an MP3.
int32_t ImportWaveFile(TWaveCollection& waves, int32_t key, const std::filesystem::path& fileName,
                       TPackerProgress* packer = nullptr);

// The trace sink of the audio code.
void DebugText(const std::string& text);
// The data folder, where the older-format import searches wave files.
std::filesystem::path DataFolderPath();

}  // namespace quor
