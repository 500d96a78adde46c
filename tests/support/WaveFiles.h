// WAV files for the audio tests: written with libsndfile, and read back by
// a small RIFF walk of the test's own (data chunk, "fmt " fields).
#pragma once
#include <sndfile.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/TestFiles.h"

namespace quor::test {

// Opens a WAV for writing in the format, lets write fill it, closes it.
template <class F>
void WriteSndfile(const std::filesystem::path& p, int format, int channels, int rate, F&& write) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  if (!f) throw std::runtime_error(sf_strerror(nullptr));
  write(f);
  sf_close(f);
}

// Interleaved samples as full-scale 32-bit integers.
inline void WriteSndfileWave(const std::filesystem::path& p, int format, int channels, int rate,
                             const std::vector<int32_t>& samples) {
  WriteSndfile(p, format, channels, rate,
               [&](SNDFILE* f) { sf_write_int(f, samples.data(), static_cast<sf_count_t>(samples.size())); });
}

// 32-bit float samples stored as they are (values beyond full scale too).
inline void WriteSndfileFloatWave(const std::filesystem::path& p, int channels, int rate,
                                  const std::vector<float>& samples) {
  WriteSndfile(p, SF_FORMAT_FLOAT, channels, rate, [&](SNDFILE* f) {
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
    sf_write_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  });
}

struct TWaveLayout {
  uint16_t Tag = 0, Channels = 0, BlockAlign = 0, Bits = 0;
  uint32_t Rate = 0;
  int64_t DataOffset = -1, DataSize = 0;
};

inline TWaveLayout WalkWave(const std::vector<uint8_t>& b) {
  auto u16 = [&](size_t i) { return static_cast<uint16_t>(b.at(i) | b.at(i + 1) << 8); };
  auto u32 = [&](size_t i) { return static_cast<uint32_t>(u16(i) | u16(i + 2) << 16); };
  TWaveLayout w;
  for (size_t pos = 12; pos + 8 <= b.size();) {
    const uint32_t size = u32(pos + 4);
    if (std::memcmp(&b[pos], "fmt ", 4) == 0) {
      w.Tag = u16(pos + 8);
      w.Channels = u16(pos + 10);
      w.Rate = u32(pos + 12);
      w.BlockAlign = u16(pos + 20);
      w.Bits = u16(pos + 22);
    } else if (std::memcmp(&b[pos], "data", 4) == 0) {
      w.DataOffset = static_cast<int64_t>(pos + 8);
      w.DataSize = size;
      break;
    }
    pos += 8 + size + (size & 1);
  }
  return w;
}

// The data chunk's floats of a 32-bit float WAV.
inline std::vector<float> FloatSamples(const std::filesystem::path& p) {
  const auto bytes = FileBytes(p);
  const TWaveLayout w = WalkWave(bytes);
  std::vector<float> out(static_cast<size_t>(w.DataSize / 4));
  std::memcpy(out.data(), &bytes.at(static_cast<size_t>(w.DataOffset)), out.size() * 4);
  return out;
}

}  // namespace quor::test
