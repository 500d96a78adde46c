// A WAV file on disk as the program meets one: the header check and repair
// of a decoder's output (IsWaveFile), then the streaming reader over the
// file, every frame. Shared by the corpus replay and wavfile_fuzz.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audiofiles/AudioPacker.h"
#include "audiofiles/WaveStreams.h"
#include "platform/EQuor.h"
#include "support/ScratchFolder.h"

namespace quor::test {

struct TWaveFileImageResult {
  bool IsWave = false;    // IsWaveFile (after its repair)
  bool Streamed = false;  // TFileWaveStream opened and read to the end
};

inline TWaveFileImageResult ReadWaveFileImage(std::span<const uint8_t> bytes) {
  TWaveFileImageResult result;
  ClearScratchFolder();
  const std::filesystem::path file = ScratchFolder() / "take.wav";
  WriteScratchFile(file, bytes.data(), bytes.size());
  result.IsWave = IsWaveFile(file);
  try {
    std::unique_ptr<TFileWaveStream> s = TFileWaveStream::Create(file, nullptr);
    constexpr int64_t kFrames = 16;
    std::vector<uint8_t> buffer(static_cast<size_t>(kFrames) * std::max<uint16_t>(1, s->Format().nBlockAlign));
    int64_t done = 0;
    while (done < s->Length()) {
      const int64_t got = s->Read(buffer.data(), std::min(s->Length() - done, kFrames));
      if (got <= 0) break;
      if (got > kFrames) std::abort();
      done += got;
    }
    result.Streamed = true;
  } catch (const EQuor&) {
  }
  return result;
}

// The conversion step of the import: the file as a float copy (or, with
// bits 16, as the 16-bit copy a compressed save packs). True when it
// converted; the copy then reads back with every frame.
inline bool ConvertWaveImage(std::span<const uint8_t> bytes, int32_t bits) {
  ClearScratchFolder();
  const std::filesystem::path file = ScratchFolder() / "take.wav", copy = ScratchFolder() / "Cpy_take.wav";
  WriteScratchFile(file, bytes.data(), bytes.size());
  int32_t rate = 0, channels = 0;
  int64_t frames = 0;
  try {
    ConvertWaveFile(file, copy, bits, rate, channels, frames);
  } catch (const EQuor&) {
    // A failed conversion leaves nothing behind.
    if (std::filesystem::exists(copy)) std::abort();
    return false;
  }
  std::unique_ptr<TFileWaveStream> back = TFileWaveStream::Create(copy, nullptr);
  if (back->FrameCount() != frames || back->Format().nChannels != channels) std::abort();
  return true;
}

}  // namespace quor::test
