/*
 * Renders a song, or a range of its bars, into a WAV file by way of the player's offline mixdown.
 * Dump turns the request into tick spans and a total length, opens a temporary stream and calls
 * Mixdown, which hands the rendered blocks to DumpBlockCallback. The callback converts and writes
 * them, and stops the render by returning false once Total is reached, Cancel is set or a write
 * failed. InitForAction has to set Song first. Errors travel from the callback to Dump in failed_,
 * and Dump then removes the temporary file instead of renaming it.
 */
#include "engine/AudioDumper.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "audiofiles/WaveStreams.h"
#include "engine/QuorPlayer.h"
#include "instruments/SampleStreaming.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "song/BarMath.h"
#include "song/Museq.h"
#include "song/PlayerServices.h"

namespace quor {

namespace {

// Clipped to full scale first, so a louder sample gives the largest value
// instead of wrapping round.
float Clipped(float v) {
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, -1.0f, 1.0f);
}

// The end of a bar counts as its length in ticks past its start.
int64_t TimeAtTick(const Museq_A& song, int64_t tick) {
  const barheadtyp* bar = song.Head;
  while (bar && bar->Next && bar->Next->StartTick <= tick) bar = bar->Next;
  // A song without bars has nothing to measure from, so its ticks all lie at time 0.
  if (!bar) return 0;
  return song.PositionToTime(bar, int32_t(tick - bar->StartTick));
}

class TPlayerMixdown : public IMixdownPlayer {
 public:
  explicit TPlayerMixdown(TQuorPlayer& player) : player_(player) {}
  bool Play(std::span<const int32_t> starts, std::span<const int32_t> lengths, int32_t tickOffset, int32_t numerator,
            int32_t denominator) override {
    return player_.Play(nullptr, starts, lengths, -1, tickOffset, numerator, denominator);
  }
  bool Mixdown(std::span<const int32_t> starts, std::span<const int32_t> lengths, TDumpBlockCallback callback,
               void* context, int32_t tickOffset, int32_t numerator, int32_t denominator) override {
    return player_.Mixdown(starts, lengths, callback, context, tickOffset, numerator, denominator);
  }
  int32_t SampleRate() const override { return player_.Graph().SampleRate(); }

 private:
  TQuorPlayer& player_;
};

}  // namespace

std::unique_ptr<IMixdownPlayer> MixdownPlayerOf(TQuorPlayer& player) {
  return std::make_unique<TPlayerMixdown>(player);
}

void ConvertFloatTo16(float* block, int32_t samples) {
  auto* out = reinterpret_cast<uint8_t*>(block);
  for (int32_t i = 0; i < samples; ++i) {
    // Full scale is 32767 on both sides, so -1.0 gives -32767. A sample of 0.5 gives 16383.5,
    // which rounds to the even 16384 in the default rounding mode.
    const auto v = int16_t(std::nearbyint(Clipped(block[i]) * 32767.0f));
    // Writing at 2 * i stays at or behind the float at 4 * i that was just read, so the
    // front-to-back conversion overwrites no unread sample.
    out[2 * i] = uint8_t(v);
    out[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
  }
}

void ConvertFloatTo24(float* block, int32_t samples) {
  auto* out = reinterpret_cast<uint8_t*>(block);
  for (int32_t i = 0; i < samples; ++i) {
    // Scaled in double because a float cannot hold 2147483647 exactly; the shift drops the low
    // byte, so 1.0 gives 0x7FFFFF.
    const auto v = int32_t(std::nearbyint(double(Clipped(block[i])) * 2147483647.0)) >> 8;
    out[3 * i] = uint8_t(v);
    out[3 * i + 1] = uint8_t(v >> 8);
    out[3 * i + 2] = uint8_t(v >> 16);
  }
}

TDumpConverter DumpConverter(uint8_t format) {
  switch (format) {
    case 0: return &ConvertFloatTo16;
    case 1: return &ConvertFloatTo24;
    // Null tells the callback to write the float block unconverted.
    default: return nullptr;
  }
}

int32_t DumpSampleBits(uint8_t format) { return format == 0 ? 16 : format == 1 ? 24 : 32; }

TAudioDumper::TAudioDumper(IMixdownPlayer& player) : player_(player) {}
TAudioDumper::~TAudioDumper() = default;

bool TAudioDumper::Segments(int32_t fromBar, int32_t toBar, std::vector<int32_t>& starts,
                            std::vector<int32_t>& lengths) {
  Museq_A& song = *Song;
  const int32_t last = song.Tail ? song.BarIndex(song.Tail) : -1;
  if (toBar != -1) {
    // A range past the end is cut to the last bar. In an empty song last is -1, and the next test
    // then fails for whatever fromBar is.
    toBar = std::min(toBar, last);
    if (toBar < fromBar || fromBar < 0) return false;
    const barheadtyp* from = song.BarByIndex(fromBar);
    const barheadtyp* to = song.BarByIndex(toBar);
    if (!from || !to) return false;
    starts = {int32_t(from->StartTick)};
    lengths = {int32_t(to->StartTick + BarLengthTicks(to) - from->StartTick)};
    return true;
  }
  const barheadtyp* tail = song.BarByIndex(last);
  if (!tail) return false;
  if (JumpListEnabled()) {
    {
      // The guard's scope ends before JumpSegments reads the list that was edited here.
      Museq_A::TEditGuard edit(song);
      if (JumpListAutoCreate()) {
        song.BuildJumpList();
      } else {
        bool changed = false;
        song.CleanJumpList(changed);
      }
    }
    song.JumpSegments(song.AbsoluteTick(song.CurrentPos), starts, lengths);
    return !starts.empty();
  }
  starts = {0};
  lengths = {int32_t(tail->StartTick + BarLengthTicks(tail))};
  return true;
}

bool TAudioDumper::Dump(const std::filesystem::path& file, int32_t fromBar, int32_t tailSeconds, int32_t toBar) {
  Cancel = false;
  failed_ = false;
  Converter = DumpConverter(Format);
  if (!Song) return false;
  std::vector<int32_t> starts, lengths;
  if (!Segments(fromBar, toBar, starts, lengths)) return false;

  // The first span's bar gives the meter and the start within the bar.
  TBarPos pos;
  if (!Song->TickToPosition(pos, false, starts[0]) || !pos.Bar) return false;
  const int32_t numerator = pos.Bar->Numerator, denominator = pos.Bar->Denominator;
  if (toBar == -1 && JumpListEnabled())
    player_.Play(starts, lengths, pos.Tick, numerator, denominator);

  // Reference time counts 100 ns steps, so two seconds of tail add 20000000.
  Total = int64_t(tailSeconds) * 10000000;
  for (size_t i = 0; i < starts.size(); ++i)
    Total += TimeAtTick(*Song, int64_t(starts[i]) + lengths[i]) - TimeAtTick(*Song, starts[i]);

  // Rendered beside the target and put in its place only when the render ran.
  const std::filesystem::path temp =
      file.parent_path() / ("." + file.filename().string() + "." + std::to_string(getpid()) + ".part");
  Rendering = true;
  BlockCount = 0;
  UnreadBlocks = 0;
  // The counter is not reset for a render, so the blocks missed in this one are the difference.
  const int64_t unreadBefore = StreamUnreadBlocks();
  bool ran = false;
  try {
    TWaveFormatEx format;
    MakeWaveFormat(format, DumpSampleBits(Format), 2, player_.SampleRate());
    stream_ = TFileWaveStream::Create(temp, &format);
    ran = player_.Mixdown(starts, lengths, &DumpBlockCallback, this, pos.Tick, numerator, denominator);
    if (!stream_->Close()) failed_ = true;
  } catch (const EQuor& e) {
    DebugTrace(std::string("dump: ") + e.what());
    failed_ = true;
  }
  stream_.reset();
  Rendering = false;
  UnreadBlocks = StreamUnreadBlocks() - unreadBefore;
  if (UnreadBlocks > 0) DebugTrace("dump: " + std::to_string(UnreadBlocks) + " streamed blocks could not be read");
  std::error_code ec;
  if (ran && !failed_) {
    std::filesystem::rename(temp, file, ec);
    if (ec) ran = false;
  } else {
    ran = false;
  }
  if (!ran) std::filesystem::remove(temp, ec);
  // A cancelled render has already been renamed into place; the result alone tells the caller that
  // it is short.
  return ran && !Cancel;
}

bool TAudioDumper::DumpBlockCallback(void* context, const float* block, int32_t bytes, int64_t bufferTime) {
  auto& d = *static_cast<TAudioDumper*>(context);
  // Tested on the block's start, so the last block written may reach past Total.
  if (bufferTime >= d.Total || d.Cancel || d.failed_) return false;
  // Both channels count: 512 stereo frames are 4096 bytes and 1024 samples.
  const int32_t samples = bytes / 4;
  const void* data = block;
  if (d.Converter) {
    // The converters work in place and the block is const, hence the copy.
    d.scratch_.resize(size_t(samples));
    std::memcpy(d.scratch_.data(), block, size_t(samples) * 4);
    d.Converter(d.scratch_.data(), samples);
    data = d.scratch_.data();
  }
  try {
    // Caught here so that no exception unwinds through the player's render loop; failed_ carries
    // the news to Dump.
    d.stream_->Write(data, samples);
  } catch (const EQuor& e) {
    DebugTrace(std::string("dump: ") + e.what());
    d.failed_ = true;
    return false;
  }
  if (++d.BlockCount % 101 == 0 && d.Progress && d.Total > 0)
    d.Progress(int32_t(std::lround(double(bufferTime) / double(d.Total) * 100.0)));
  return true;
}

}  // namespace quor
