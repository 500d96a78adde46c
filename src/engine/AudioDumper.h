// Rendering the mixer output of the song, or of a range of bars, into a WAV
// file: the dumper works out the spans and the length, opens the stream and
// has the player run the graph offline, writing each block it hands back.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace quor {

class Museq_A;
class TWaveStream;
class TQuorPlayer;

// The offline render's block callback: the interleaved left/right block, its
// size in bytes and the buffer's reference time. False stops the render.
using TDumpBlockCallback = bool (*)(void* context, const float* block, int32_t bytes, int64_t bufferTime);

// What the dumper asks of the player.
class IMixdownPlayer {
 public:
  virtual ~IMixdownPlayer() = default;
  // Plays the spans normally (no count-in).
  virtual bool Play(std::span<const int32_t> starts, std::span<const int32_t> lengths, int32_t tickOffset,
                    int32_t numerator, int32_t denominator) = 0;
  // Renders the spans offline from 200 ms before the first, the audio device
  // stopped meanwhile; false when the player did not take the command.
  virtual bool Mixdown(std::span<const int32_t> starts, std::span<const int32_t> lengths, TDumpBlockCallback callback,
                       void* context, int32_t tickOffset, int32_t numerator, int32_t denominator) = 0;
  virtual int32_t SampleRate() const = 0;
};

// The dumper's view of the program's player.
std::unique_ptr<IMixdownPlayer> MixdownPlayerOf(TQuorPlayer& player);

// In-place sample converters: samples floats become 16-bit or 24-bit
// little-endian PCM at the start of the same buffer. Samples beyond full
// scale are clipped (NaN is silence).
void ConvertFloatTo16(float* block, int32_t samples);
void ConvertFloatTo24(float* block, int32_t samples);
using TDumpConverter = void (*)(float* block, int32_t samples);

// Formats: 0 16-bit PCM, 1 24-bit PCM, 2 32-bit float.
TDumpConverter DumpConverter(uint8_t format);
int32_t DumpSampleBits(uint8_t format);

class TAudioDumper {
 public:
  explicit TAudioDumper(IMixdownPlayer& player);
  ~TAudioDumper();
  TAudioDumper(const TAudioDumper&) = delete;
  TAudioDumper& operator=(const TAudioDumper&) = delete;

  void InitForAction(Museq_A* song) { Song = song; }
  // Renders into file: bars fromBar to toBar (counted from 0), or the whole
  // song when toBar is -1, plus tailSeconds. True when the render ran to its
  // end; false when it was cancelled (the file keeps what was written), the
  // range is empty or the render failed (an existing file stays as it was).
  bool Dump(const std::filesystem::path& file, int32_t fromBar, int32_t tailSeconds, int32_t toBar);
  bool RenderSongToWave(const std::filesystem::path& file, int32_t fromBar, int32_t tailSeconds, int32_t toBar) {
    return Dump(file, fromBar, tailSeconds, toBar);
  }
  static bool DumpBlockCallback(void* dumper, const float* block, int32_t bytes, int64_t bufferTime);

  // The dialog's progress bar (percent); its event loop runs in there, so
  // Cancel can be pressed.
  std::function<void(int32_t percent)> Progress;

  int64_t Total = 0;  // reference time at which rendering stops
  Museq_A* Song = nullptr;
  bool Cancel = false;
  bool Rendering = false;
  uint8_t Format = 2;
  TDumpConverter Converter = nullptr;
  int32_t BlockCount = 0;
  // Streamed blocks the last render could not read from disk (rendered as silence).
  int64_t UnreadBlocks = 0;

 private:
  bool Segments(int32_t fromBar, int32_t toBar, std::vector<int32_t>& starts, std::vector<int32_t>& lengths);

  IMixdownPlayer& player_;
  std::unique_ptr<TWaveStream> stream_;
  std::vector<float> scratch_;
  bool failed_ = false;
};

}  // namespace quor
