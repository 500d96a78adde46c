#include "windows/SampleEditCore.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "audiofiles/WaveStreams.h"
#include "base/ScratchFiles.h"
#include "instruments/LoadedCollections.h"
#include "instruments/SharedRegionValues.h"
#include "instruments/SynthArticulation.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"

namespace quor {

namespace {

constexpr int kPiece = 600;  // samples converted at a time
constexpr int32_t kFadeGuard = 12;

void Say(const std::string& text) { Prompts().Message(text, ""); }

struct TFileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

bool WriteFloats(const std::string& file, const std::vector<float>& data) {
  TFilePtr f(std::fopen(file.c_str(), "wb"));
  if (!f) return false;
  const size_t n = data.size();
  for (size_t at = 0; at < n; at += kPiece * 64) {
    const size_t count = std::min<size_t>(kPiece * 64, n - at);
    if (std::fwrite(data.data() + at, sizeof(float), count, f.get()) != count) return false;
  }
  return std::fflush(f.get()) == 0;
}

std::string FormatName(const TDLSWaveFormat& f) {
  if (f.FormatTag == 1) return std::to_string(f.BitsPerSample) + "-bit PCM";
  if (f.FormatTag == 3) return std::to_string(f.BitsPerSample) + "-bit float";
  return "format " + std::to_string(f.FormatTag);
}

const TDLSSampleHeader& HeaderOf(const TMDLSRegion& r) {
  return r.WsmpSize == 0 && r.Wave ? static_cast<const TDLSSampleHeader&>(*r.Wave) : r;
}

int32_t Mag(int32_t v) { return v == INT32_MIN ? INT32_MAX : std::abs(v); }
int32_t Off(int32_t v) { return -std::max(Mag(v), 1); }

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return std::max(lo, std::min(v, hi)); }
int32_t ClampTo32(int64_t v) { return static_cast<int32_t>(Clamp64(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// ---- summary ----

void TWaveSummary::Clear() {
  Levels.clear();
  Frames = 0;
  Channels = 0;
}

void TWaveSummary::Build(const float* data, int64_t frameCount, int channels) {
  if (frameCount <= 0 || channels <= 0) {
    Clear();
    return;
  }
  Frames = frameCount;
  Channels = channels;
  const int64_t cell = int64_t{1} << kFirstLevel;
  int64_t cells = (frameCount + cell - 1) / cell;
  size_t level = 0;
  auto take = [&](int64_t n) -> std::vector<std::array<float, 2>>& {
    if (Levels.size() <= level) Levels.emplace_back();
    Levels[level].resize(static_cast<size_t>(n * channels));
    return Levels[level++];
  };
  std::vector<std::array<float, 2>>& first = take(cells);
  for (int64_t c = 0; c < cells; ++c) {
    const int64_t a = c * cell, b = std::min(frameCount, a + cell);
    const float* x = data + a * channels;
    const int64_t n = b - a;
    if (channels == 2) {
      float lo0 = x[0], hi0 = x[0], lo1 = x[1], hi1 = x[1];
      for (int64_t i = 1; i < n; ++i) {
        lo0 = std::min(lo0, x[2 * i]);
        hi0 = std::max(hi0, x[2 * i]);
        lo1 = std::min(lo1, x[2 * i + 1]);
        hi1 = std::max(hi1, x[2 * i + 1]);
      }
      first[static_cast<size_t>(2 * c)] = {lo0, hi0};
      first[static_cast<size_t>(2 * c + 1)] = {lo1, hi1};
      continue;
    }
    for (int ch = 0; ch < channels; ++ch) {
      float lo = x[ch], hi = lo;
      for (int64_t i = 1; i < n; ++i) {
        lo = std::min(lo, x[i * channels + ch]);
        hi = std::max(hi, x[i * channels + ch]);
      }
      first[static_cast<size_t>(c * channels + ch)] = {lo, hi};
    }
  }
  while (cells > 1) {
    const int64_t next = (cells + 1) / 2;
    std::vector<std::array<float, 2>>& out = take(next);
    const auto& below = Levels[level - 2];
    for (int64_t c = 0; c < next; ++c)
      for (int ch = 0; ch < channels; ++ch) {
        std::array<float, 2> m = below[static_cast<size_t>(2 * c * channels + ch)];
        if (2 * c + 1 < cells) {
          const auto& o = below[static_cast<size_t>((2 * c + 1) * channels + ch)];
          m = {std::min(m[0], o[0]), std::max(m[1], o[1])};
        }
        out[static_cast<size_t>(c * channels + ch)] = m;
      }
    cells = next;
  }
  Levels.resize(level);
}

bool TWaveSummary::Range(int channel, int64_t first, int64_t last, float& lo, float& hi, int64_t* cellsRead) const {
  first = std::max<int64_t>(first, 0);
  last = std::min(last, Frames);
  if (Levels.empty() || first >= last || channel < 0 || channel >= Channels) return false;
  // The coarsest level whose cells are at most half the range wide.
  int k = kFirstLevel;
  while (k + 1 - kFirstLevel < static_cast<int>(Levels.size()) && (int64_t{2} << (k + 1)) <= last - first) ++k;
  const auto& level = Levels[static_cast<size_t>(k - kFirstLevel)];
  const int64_t c0 = first >> k, c1 = (last - 1) >> k;
  lo = level[static_cast<size_t>(c0 * Channels + channel)][0];
  hi = level[static_cast<size_t>(c0 * Channels + channel)][1];
  for (int64_t c = c0 + 1; c <= c1; ++c) {
    lo = std::min(lo, level[static_cast<size_t>(c * Channels + channel)][0]);
    hi = std::max(hi, level[static_cast<size_t>(c * Channels + channel)][1]);
  }
  if (cellsRead) *cellsRead += c1 - c0 + 1;
  return true;
}

// ---- loading ----

TSampleEditCore::~TSampleEditCore() {
  if (!SampleFile.empty()) ForceDeleteFile(SampleFile);
}

float TSampleEditCore::GainOf(int32_t hundredthsDb) {
  if (hundredthsDb <= -9600) return 0.0f;
  if (hundredthsDb == 0) return 1.0f;
  return static_cast<float>(SynthDbToGain(hundredthsDb / 100.0));
}

bool TSampleEditCore::ReadSource(const std::string& file, int64_t offset, uint64_t dataSize, const TDLSWaveFormat& f,
                                 const std::string& name) {
  const int channels = f.Channels;
  const int bytes = f.BitsPerSample / 8;
  const std::string shown = name.empty() ? file : name;
  std::error_code ec;
  const auto fileSize = file.empty() ? 0 : std::filesystem::file_size(file, ec);
  // Both the offset and the size come from the collection file: nothing is
  // read or allocated beyond what the file really holds.
  if (file.empty() || ec || offset < 0 || static_cast<uint64_t>(offset) > fileSize ||
      dataSize > fileSize - static_cast<uint64_t>(offset) || dataSize % f.BlockAlign != 0) {
    Say("Sample data outside its file: " + shown);
    return false;
  }
  const int64_t frames = static_cast<int64_t>(dataSize / f.BlockAlign);
  const int64_t floatBytes = frames * channels * int64_t{sizeof(float)};
  if (frames > INT32_MAX || floatBytes > kWaveLoadLimitBytes) {
    Say(WaveTooLargeText(shown, floatBytes));
    return false;
  }
  TFilePtr in(std::fopen(file.c_str(), "rb"));
  if (!in || std::fseek(in.get(), static_cast<long>(offset), SEEK_SET) != 0) {
    Say("Sample data outside its file: " + shown);
    return false;
  }
  const int64_t samples = frames * channels;
  // Filled piece by piece (nothing cleared first); pieces of 600 samples
  // read a block at a time.
  Source.clear();
  Source.reserve(static_cast<size_t>(samples));
  constexpr int64_t kBlock = kPiece * 128;
  std::vector<uint8_t> raw(static_cast<size_t>(kBlock) * static_cast<size_t>(bytes));
  float piece[kPiece];
  for (int64_t at = 0; at < samples; at += kBlock) {
    const int64_t block = std::min<int64_t>(kBlock, samples - at);
    if (std::fread(raw.data(), static_cast<size_t>(bytes), static_cast<size_t>(block), in.get()) !=
        static_cast<size_t>(block)) {
      Say("Sample data outside its file: " + shown);
      Source.clear();
      return false;
    }
    for (int64_t p = 0; p < block; p += kPiece) {
      const int64_t n = std::min<int64_t>(kPiece, block - p);
      const uint8_t* buf = raw.data() + p * bytes;
      if (f.FormatTag == 3) {
        std::memcpy(piece, buf, static_cast<size_t>(n) * 4);
      } else if (bytes == 2) {
        for (int64_t i = 0; i < n; ++i)
          piece[i] = static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(buf[2 * i] | (buf[2 * i + 1] << 8)))) *
                     (1.0f / 32768.0f);
      } else {
        for (int64_t i = 0; i < n; ++i) {
          const uint32_t u =
              (uint32_t{buf[3 * i]} << 8) | (uint32_t{buf[3 * i + 1]} << 16) | (uint32_t{buf[3 * i + 2]} << 24);
          // Exact in float: 24 significant bits, scaled by a power of two.
          piece[i] = static_cast<float>(static_cast<int32_t>(u)) * (1.0f / 2147483648.0f);
        }
      }
      Source.insert(Source.end(), piece, piece + n);
    }
  }
  SourceFrames = static_cast<int32_t>(frames);
  return true;
}

bool TSampleEditCore::ReadSourceWave(const TMDLSWave& wave) {
  return ReadSource(wave.SourceFile, wave.DataOffset, wave.DataSize, wave.Format, wave.Name);
}

bool TSampleEditCore::LoadRegion(TMDLSRegion& region, TMDLSInstrument& instrument, TDLSClass& collection) {
  TMDLSWave* wave = region.Wave;
  if (!wave && region.TableIndex < static_cast<uint32_t>(collection.Waves.Count()))
    wave = collection.Waves.Items(static_cast<int>(region.TableIndex));
  if (!wave) {
    Say("The region has no wave");
    return false;
  }
  region.Wave = wave;
  const TDLSWaveFormat& f = wave->Format;
  const bool pcm = f.FormatTag == 1 && (f.BitsPerSample == 16 || f.BitsPerSample == 24);
  const bool flt = f.FormatTag == 3 && f.BitsPerSample == 32;
  if (!(pcm || flt) || f.Channels < 1 || f.Channels > 2 || f.BlockAlign != f.Channels * (f.BitsPerSample / 8) ||
      f.SamplesPerSec == 0) {
    Say("Sample format not supported by the editor: " + FormatName(f) + ", " + std::to_string(f.Channels) +
        " channel(s), block align " + std::to_string(f.BlockAlign));
    return false;
  }
  Region = &region;
  Instrument = &instrument;
  Collection = &collection;
  Format = {3, f.Channels, f.SamplesPerSec, f.SamplesPerSec * f.Channels * 4u, static_cast<uint16_t>(f.Channels * 4), 32};

  TSampleEditContext* ctx = region.EditContext.get();
  bool reuse = false;
  if (ctx && !ctx->FileName.empty()) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(ctx->FileName, ec);
    reuse = !ec && ctx->SourceFrames >= 0 &&
            size == static_cast<uint64_t>(ctx->SourceFrames) * f.Channels * sizeof(float);
  }
  if (reuse && !ReadSource(ctx->FileName, 0, uint64_t(ctx->SourceFrames) * Format.BlockAlign, Format, ctx->FileName))
    reuse = false;
  if (reuse) {
    Values = ctx->Values;
  } else {
    if (!ReadSource(wave->SourceFile, wave->DataOffset, wave->DataSize, f, wave->Name)) return false;
    const int ch = f.Channels;
    const TDLSSampleHeader& h = HeaderOf(region);
    const size_t loops = std::min<size_t>(h.LoopCount, h.Loops.size());
    const int64_t frames = SourceFrames;
    auto inside = [&](const TDLSLoop& l) {
      return l.LoopLength >= 1 && int64_t{l.LoopStart} + l.LoopLength <= frames;
    };
    const bool forward = loops >= 1 && h.Loops[0].LoopType == 0 && inside(h.Loops[0]);
    if (forward) {
      // The frames after the loop's end repeat those after its start, so
      // that a crossfade reaching past the end blends into the loop.
      const int64_t s = h.Loops[0].LoopStart, e = s + h.Loops[0].LoopLength;
      for (int64_t i = 0; i < kFadeGuard && e + i < frames; ++i)
        for (int c = 0; c < ch; ++c) Source[size_t((e + i) * ch + c)] = Source[size_t((s + i) * ch + c)];
    }
    std::array<int32_t, kSeFieldCount> v{};
    if (forward) {
      const int32_t S = static_cast<int32_t>(h.Loops[0].LoopStart), L = static_cast<int32_t>(h.Loops[0].LoopLength);
      v[kSeLoopRegStart] = std::max(S - kFadeGuard, 0);
      v[kSeAttackStart] = 0;
      v[kSeAttackLength] = v[kSeLoopRegStart];
      v[kSeLoopOffs] = S - v[kSeLoopRegStart];
      v[kSeLoopLength] = L;
      const int32_t end = static_cast<int32_t>(std::min<int64_t>(int64_t{S} + L + kFadeGuard, frames));
      v[kSeLoopRegLength] = end - v[kSeLoopRegStart];
      const bool releaseLoop = loops >= 2 && h.Loops[1].LoopType == 1 && inside(h.Loops[1]);
      if ((region.RcmeValue & 1) != 0 || releaseLoop) {
        if (releaseLoop) {
          const int32_t S2 = static_cast<int32_t>(h.Loops[1].LoopStart);
          v[kSeReleaseStart] = std::max(std::min(S2 - kFadeGuard, end), 0);
          v[kSeReleaseLoopOffs] = S2 - v[kSeReleaseStart];
          v[kSeReleaseLoopLength] = static_cast<int32_t>(h.Loops[1].LoopLength);
        } else {
          v[kSeReleaseStart] = end;
          v[kSeReleaseLoopOffs] = -1;
        }
        v[kSeReleaseLength] = static_cast<int32_t>(frames - v[kSeReleaseStart]);
      } else {
        v[kSeReleaseStart] = -1;
        v[kSeReleaseLoopOffs] = -1;
      }
    } else {
      v[kSeAttackStart] = 0;
      v[kSeAttackLength] = static_cast<int32_t>(frames);
      v[kSeLoopRegStart] = -1;
      v[kSeReleaseStart] = -1;
      v[kSeReleaseLoopOffs] = -1;
    }
    v[kSeLoopRegPos] = v[kSeLoopRegStart];
    v[kSeReleaseRegPos] = v[kSeReleaseStart];
    v[kSeLoopCFStart] = -1;
    v[kSeReleaseCFStart] = -1;
    Values = v;
    region.EditContext.reset();
    auto fresh = std::make_unique<TSampleEditContext>();
    std::filesystem::path name;
    NewScratchName(ScratchFileManager(), "raw", true, name);
    fresh->FileName = name.string();
    fresh->SourceFrames = SourceFrames;
    if (!WriteFloats(fresh->FileName, Source)) {
      Say("Cannot write " + fresh->FileName);
      return false;
    }
    region.EditContext = std::move(fresh);
  }
  Context = region.EditContext.get();
  SourceSummary.Build(Source.data(), SourceFrames, Format.Channels);
  if (SampleFile.empty()) {
    std::filesystem::path name;
    NewScratchName(ScratchFileManager(), "raw", true, name);
    SampleFile = name.string();
  }
  if (V(kSeLoopRegStart) < 0) LoopOption = 0;
  else if (V(kSeReleaseStart) < 0) LoopOption = 1;
  else LoopOption = V(kSeReleaseLoopOffs) >= 0 ? 3 : 2;
  if (LoopOption > 0) {
    ZoomFirst = std::max(V(kSeLoopRegPos) - 10, 0);
    ZoomLast = ClampTo32(int64_t{V(kSeLoopRegPos)} + V(kSeLoopRegLength));
  } else {
    ZoomFirst = 0;
    ZoomLast = SourceFrames;
  }
  StoreValues();
  BuildEditedSample();
  return true;
}

void TSampleEditCore::StoreValues() {
  if (Context) Context->Values = Values;
}

double TSampleEditCore::GivenPitch() const {
  if (!Region) return 60;
  const TDLSSampleHeader& h = HeaderOf(*Region);
  return h.UnityNote - h.FineTune / 100.0;
}

double TSampleEditCore::SamplesInCycle() const {
  return Format.SamplesPerSec / (440.0 * std::pow(2.0, (GivenPitch() - 69) / 12.0));
}

// ---- rendering ----

std::vector<TEditSegment> TSampleEditCore::Segments() const {
  std::vector<TEditSegment> s;
  auto i64 = [](int64_t v) { return ClampTo32(v); };
  if (V(kSeAttackStart) >= 0) s.push_back({V(kSeAttackStart), 0, V(kSeAttackLength), 0, GainOf(V(kSeAttackGain))});
  auto piece = [&](int start, int pos, int len, int offs, int loopLen, int gain, int cfStart, int cfLen, bool cf) {
    if (V(start) < 0) return;
    const float g = GainOf(V(gain));
    if (!cf || V(cfStart) < 0) {
      s.push_back({V(start), V(pos), V(len), 0, g});
      return;
    }
    s.push_back({V(start), V(pos), i64(int64_t{V(offs)} + V(cfStart) + V(cfLen)), 0, g});
    s.push_back({i64(int64_t{V(start)} + V(offs) + V(cfStart) - V(loopLen)), i64(int64_t{V(pos)} + V(offs) + V(cfStart)),
                 i64(int64_t{V(len)} - V(offs) - V(cfStart)), 0, g});
  };
  piece(kSeLoopRegStart, kSeLoopRegPos, kSeLoopRegLength, kSeLoopOffs, kSeLoopLength, kSeLoopGain, kSeLoopCFStart,
        kSeLoopCFLength, true);
  // The release crossfade belongs to the release loop.
  piece(kSeReleaseStart, kSeReleaseRegPos, kSeReleaseLength, kSeReleaseLoopOffs, kSeReleaseLoopLength, kSeReleaseGain,
        kSeReleaseCFStart, kSeReleaseCFLength, V(kSeReleaseLoopOffs) >= 0);
  return s;
}

bool TSampleEditCore::LayoutSegments(std::vector<TEditSegment>& s, int64_t sourceFrames) {
  // The first piece starts the new sample: frames before it would be
  // written by no piece.
  if (s.empty() || s.front().DestStart != 0) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    TEditSegment& g = s[i];
    if (i + 1 < s.size() && s[i + 1].DestStart < int64_t{g.DestStart} + g.Length)
      g.CopyLength = ClampTo32(int64_t{s[i + 1].DestStart} - g.DestStart);
    else
      g.CopyLength = g.Length;
  }
  int64_t incoming = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const TEditSegment& g = s[i];
    if (i > 0) incoming = int64_t{s[i - 1].Length} - s[i - 1].CopyLength;
    if (g.SourceStart < 0 || g.CopyLength < incoming) return false;
    // Nor may a piece be written before the sample's start or backwards,
    // read past the source's end, or leave a gap before the next one.
    if (g.DestStart < 0 || g.Length < 0 || g.CopyLength < 0 || int64_t{g.SourceStart} + g.Length > sourceFrames)
      return false;
    if (i + 1 < s.size() && s[i + 1].DestStart > int64_t{g.DestStart} + g.Length) return false;
  }
  return true;
}

bool TSampleEditCore::RenderOnce(bool& failed) {
  failed = false;
  std::vector<TEditSegment> s = Segments();
  if (!LayoutSegments(s, SourceFrames)) {
    failed = true;
    return false;
  }
  const int ch = Format.Channels;
  const int64_t total = int64_t{s.back().DestStart} + s.back().Length;
  if (total > INT32_MAX || total * ch * int64_t{sizeof(float)} > kWaveLoadLimitBytes) {
    failed = true;
    return false;
  }
  // Every frame is written (the pieces leave no gap), so the last sample's
  // buffer is reused without clearing.
  std::vector<float>& out = Rendered;
  out.resize(static_cast<size_t>(total * ch));
  std::vector<float> held;
  const int64_t srcFrames = SourceFrames;
  auto src = [&](int64_t frame, int c) -> float {
    return frame >= 0 && frame < srcFrames ? Source[static_cast<size_t>(frame * ch + c)] : 0.0f;
  };
  for (const TEditSegment& g : s) {
    const int64_t n = static_cast<int64_t>(held.size()) / ch;
    const float gain = g.Gain;
    float* o = out.data() + int64_t{g.DestStart} * ch;
    for (int64_t k = 0; k < n; ++k) {
      const float w = static_cast<float>(static_cast<double>(gain) * static_cast<double>(k) / static_cast<double>(n));
      for (int c = 0; c < ch; ++c) o[k * ch + c] = src(g.SourceStart + k, c) * w + held[static_cast<size_t>(k * ch + c)];
    }
    const int64_t copyEnd = g.CopyLength;
    // The part read straight from the source: copied as it is at gain 1.
    const int64_t a = std::min<int64_t>(n, copyEnd);
    const int64_t inside = std::clamp<int64_t>(srcFrames - g.SourceStart, a, copyEnd);
    if (gain == 1.0f) {
      if (inside > a)
        std::memcpy(o + a * ch, Source.data() + (int64_t{g.SourceStart} + a) * ch,
                    static_cast<size_t>((inside - a) * ch) * sizeof(float));
    } else {
      const float* in = Source.data() + int64_t{g.SourceStart} * ch;
      for (int64_t i = a * ch; i < inside * ch; ++i) o[i] = in[i] * gain;
    }
    const int64_t m = int64_t{g.Length} - g.CopyLength;
    held.assign(static_cast<size_t>(std::max<int64_t>(m, 0) * ch), 0.0f);
    for (int64_t k = 0; k < m; ++k) {
      const float w = static_cast<float>(static_cast<double>(gain) * static_cast<double>(m - k) / static_cast<double>(m));
      for (int c = 0; c < ch; ++c) held[static_cast<size_t>(k * ch + c)] = src(g.SourceStart + g.CopyLength + k, c) * w;
    }
  }
  RenderedFrames = static_cast<int32_t>(total);
  // Written to the scratch file when committed, whatever the loop option.
  RenderedInMemory = true;
  RenderedSummary.Build(Rendered.data(), RenderedFrames, ch);
  ++RenderCount;
  return true;
}

bool TSampleEditCore::BuildEditedSample() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool failed = false;
    if (RenderOnce(failed)) return true;
    if (V(kSeLoopRegStart) >= 0 && V(kSeLoopCFStart) >= 0 &&
        int64_t{V(kSeLoopRegStart)} + V(kSeLoopOffs) + V(kSeLoopCFStart) - V(kSeLoopLength) < 0) {
      V(kSeLoopCFStart) = ClampTo32(int64_t{V(kSeLoopLength)} - V(kSeLoopRegStart) - V(kSeLoopOffs));
      StoreValues();
      Say("Loop crossfade range outside sample");
      continue;
    }
    if (V(kSeReleaseStart) >= 0 && V(kSeReleaseLoopOffs) >= 0 && V(kSeReleaseCFStart) >= 0 &&
        int64_t{V(kSeReleaseStart)} + V(kSeReleaseLoopOffs) + V(kSeReleaseCFStart) - V(kSeReleaseLoopLength) < 0) {
      V(kSeReleaseCFStart) = ClampTo32(int64_t{V(kSeReleaseLoopLength)} - V(kSeReleaseStart) - V(kSeReleaseLoopOffs));
      StoreValues();
      Say("Release loop crossfade range outside sample");
      continue;
    }
    break;
  }
  Say("Value Error");
  return false;
}

// ---- committing ----

void TSampleEditCore::CommitEditedWave() {
  if (!Region || !Collection || !Instrument || RenderedFrames <= 0) return;
  Modified = true;
  TMDLSRegion& region = *Region;
  TMDLSWave* old = region.Wave;
  auto wave = std::make_unique<TMDLSWave>();
  wave->Format = Format;
  const TDLSSampleHeader& h = HeaderOf(region);
  wave->WsmpSize = h.WsmpSize ? h.WsmpSize : 20;
  wave->UnityNote = h.UnityNote;
  wave->FineTune = h.FineTune;
  wave->Attenuation = h.Attenuation;
  wave->SampleOptions = h.SampleOptions;
  if (V(kSeLoopRegStart) >= 0) {
    wave->Loops.push_back({16, 0, static_cast<uint32_t>(std::max<int64_t>(0, int64_t{V(kSeLoopRegPos)} + V(kSeLoopOffs))),
                           static_cast<uint32_t>(std::max(V(kSeLoopLength), 0))});
    if (V(kSeReleaseStart) >= 0 && V(kSeReleaseLoopOffs) >= 0 && LoopOption == 3)
      wave->Loops.push_back(
          {16, 1, static_cast<uint32_t>(std::max<int64_t>(0, int64_t{V(kSeReleaseRegPos)} + V(kSeReleaseLoopOffs))),
           static_cast<uint32_t>(std::max(V(kSeReleaseLoopLength), 0))});
  }
  wave->LoopCount = static_cast<uint32_t>(wave->Loops.size());
  // The rendered sample stays in memory between commits; each commit writes
  // it to the file the new wave keeps.
  if (!WriteFloats(SampleFile, Rendered)) {
    Say("Cannot write " + SampleFile);
    return;
  }
  RenderedInMemory = false;
  wave->SourceFile = SampleFile;
  wave->DataOffset = 0;
  wave->DataSize = static_cast<uint32_t>(int64_t{RenderedFrames} * Format.BlockAlign);
  wave->MadeByEditor = true;
  wave->Name = old ? old->Name : std::string();
  wave->GUID = old ? old->GUID : TGuid{};
  wave->UseCount = 1;

  // Notes may be starting on the region meanwhile.
  SetRegionHeader(region, *wave);
  StoreShared(region.RcmeValue, LoopOption == 2 ? region.RcmeValue | 1u : region.RcmeValue & ~1u);

  // The wave keeps this file; the next commit writes a new one.
  {
    std::filesystem::path name;
    NewScratchName(ScratchFileManager(), "raw", true, name);
    SampleFile = name.string();
  }

  TMDLSWave* fresh = wave.get();
  int oldIndex = -1;
  for (int i = 0; i < Collection->Waves.Count(); ++i)
    if (Collection->Waves.Items(i) == old) oldIndex = i;
  std::unique_ptr<TMDLSWave> retired;
  if (old && old->MadeByEditor && old->UseCount <= 1 && oldIndex >= 0) {
    retired = Collection->Waves.Extract(oldIndex);
    Collection->Waves.Insert(oldIndex, std::move(wave));
    region.TableIndex = static_cast<uint32_t>(oldIndex);
  } else {
    region.TableIndex = static_cast<uint32_t>(Collection->Waves.Add(std::move(wave)));
    if (old && old->UseCount > 0) --old->UseCount;
  }
  StorePublished(region.Wave, fresh);

  // The region plays the new sample before the old one goes: a voice may
  // still read the old one, which is freed (and its file deleted) once no
  // voice plays it.
  std::unique_ptr<TFileData> stream;
  int32_t streamed = 0;
  std::string tempFile = Instrument->TempFile;
  TSoundSample* before = nullptr;
  // Only a region the player prepared gets a sample; the others get theirs
  // when their instrument is activated.
  const TRegionSampleData* data = FindRegionSampleData(region);
  if (data) {
    before = data->Sample.load();
    LoadRegionWave(*Collection, *Instrument, region, stream, streamed, tempFile, false);
  }
  stream.reset();
  if (retired) {
    std::unique_ptr<MipMapFlt> sample = std::move(retired->Sample);
    std::string file = retired->DataOffset == 0 ? retired->SourceFile : std::string();
    retired->SourceFile.clear();
    // A note starting may still read the old wave's format.
    RetireWaveLater(std::move(retired));
    RetireSampleLater(std::move(sample), file);
  } else if (old && old->UseCount == 0 && before) {
    // A wave of the collection file no region uses any more: its sample goes.
    if (auto* s = dynamic_cast<TSoundSample*>(old->Sample.get()); s && s == before && --s->UseCount < 1)
      RetireSampleLater(std::move(old->Sample), "");
  } else if (before) {
    if (auto* s = dynamic_cast<TSoundSample*>(old ? old->Sample.get() : nullptr); s && s == before && s->UseCount > 1)
      --s->UseCount;
  }
  ++CommitCount;
  ClampZoom(1);
}

void TSampleEditCore::ClampZoom(int32_t minFrames) {
  const int32_t frames = std::max(RenderedFrames, 1);
  minFrames = std::clamp(minFrames, 1, frames);
  ZoomFirst = std::clamp(ZoomFirst, 0, frames - 1);
  ZoomLast = std::clamp(ZoomLast, ZoomFirst + 1, frames);
  if (ZoomLast - ZoomFirst < minFrames) {
    ZoomLast = std::min(frames, ZoomFirst + minFrames);
    ZoomFirst = ZoomLast - minFrames;
  }
}

int32_t TSampleEditCore::GridStep(double framesPerPixel) {
  int64_t step = 5;
  bool times2 = true;
  while (step / std::max(framesPerPixel, 1e-9) <= 60 && step < (int64_t{1} << 40)) {
    step *= times2 ? 2 : 5;
    times2 = !times2;
  }
  return ClampTo32(step);
}

// ---- loop options, crossfades, enabling ----

void TSampleEditCore::RenderAndCommit() {
  StoreValues();
  if (BuildEditedSample()) CommitEditedWave();
}

void TSampleEditCore::SetLoopOption(int option) {
  if (option == LoopOption || option < 0 || option > 3) return;
  const int32_t frames = SourceFrames;
  if (option < LoopOption) {
    if (option == 0) V(kSeLoopRegStart) = Off(V(kSeLoopRegStart));
    if (option <= 1) V(kSeReleaseStart) = Off(V(kSeReleaseStart));
    if (option == 2) V(kSeReleaseLoopOffs) = Off(V(kSeReleaseLoopOffs));
  }
  if ((option == 2 || option == 3) && LoopOption == 0) {
    Say("Define loop region first");
    option = 1;
  }
  if ((option == 1 || option == 3) && frames < kSeMinLoopFrames) {
    Say("Sample to short for looping");
    option = 0;
    V(kSeLoopRegStart) = Off(V(kSeLoopRegStart));
    V(kSeReleaseStart) = Off(V(kSeReleaseStart));
    if (LoopOption == 0) {
      StoreValues();
      return;
    }
  }
  if (option == 1 && LoopOption != 1) {
    // Never past the last place a loop region of the shortest length fits.
    if (V(kSeLoopRegStart) == -1)
      V(kSeLoopRegStart) = std::min(frames / 3 * 2, frames - kSeMinLoopFrames);
    else
      V(kSeLoopRegStart) = std::min(Mag(V(kSeLoopRegStart)), frames - kSeMinLoopFrames);
    V(kSeLoopRegLength) = std::min(std::max(V(kSeLoopRegLength), kSeMinLoopFrames), frames - V(kSeLoopRegStart));
    V(kSeLoopOffs) = std::min(std::max(V(kSeLoopOffs), kFadeGuard), V(kSeLoopRegLength) - 62);
    V(kSeLoopLength) = std::min(std::max(V(kSeLoopLength), 50), V(kSeLoopRegLength) - V(kSeLoopOffs) - kFadeGuard);
    V(kSeLoopRegPos) = V(kSeAttackLength);
  }
  if ((option == 2 || option == 3) && LoopOption == 1) {
    V(kSeReleaseLoopOffs) = Off(V(kSeReleaseLoopOffs));
    V(kSeReleaseStart) = ClampTo32(int64_t{V(kSeLoopRegStart)} + V(kSeLoopRegLength));
    V(kSeReleaseLength) = ClampTo32(int64_t{frames} - V(kSeReleaseStart));
    V(kSeReleaseRegPos) = ClampTo32(int64_t{V(kSeAttackLength)} + V(kSeLoopRegLength));
  }
  if (option == 3) {
    V(kSeReleaseLoopOffs) =
        std::max(std::min(std::max(Mag(V(kSeReleaseLoopOffs)), kFadeGuard), V(kSeReleaseLength) - 62), 0);
    V(kSeReleaseLoopLength) = std::max(
        std::min(std::max(V(kSeReleaseLoopLength), 50), V(kSeReleaseLength) - V(kSeReleaseLoopOffs) - kFadeGuard), 0);
  }
  LoopOption = option;
  RenderAndCommit();
}

void TSampleEditCore::SetCrossfade(bool release, bool on) {
  if (!CrossfadeEnabled(release)) return;
  int32_t& start = V(release ? kSeReleaseCFStart : kSeLoopCFStart);
  const int32_t loopLen = V(release ? kSeReleaseLoopLength : kSeLoopLength);
  if (on) start = std::min(std::max(Mag(start), 1), loopLen);
  else start = Off(start);
  RenderAndCommit();
}

bool TSampleEditCore::CrossfadeEnabled(bool release) const {
  return release ? LoopOption == 3 && V(kSeReleaseStart) >= 0 : V(kSeLoopRegStart) >= 0;
}

bool TSampleEditCore::CrossfadeOn(bool release) const {
  return CrossfadeEnabled(release) && V(release ? kSeReleaseCFStart : kSeLoopCFStart) >= 0;
}

bool TSampleEditCore::FieldEnabled(int n) const {
  const bool loop = V(kSeLoopRegStart) >= 0, release = V(kSeReleaseStart) >= 0;
  switch (n) {
    case kSeAttackStart:
    case kSeAttackLength:
    case kSeAttackGain:
      return true;
    case kSeLoopRegStart:
    case kSeLoopRegLength:
    case kSeLoopOffs:
    case kSeLoopLength:
    case kSeLoopGain:
    case kSeLoopRegPos:
      return loop;
    case kSeLoopCFStart:
    case kSeLoopCFLength:
      return CrossfadeOn(false);
    case kSeReleaseStart:
    case kSeReleaseLength:
    case kSeReleaseGain:
    case kSeReleaseRegPos:
      return release;
    case kSeReleaseLoopOffs:
    case kSeReleaseLoopLength:
      return LoopOption == 3;
    case kSeReleaseCFStart:
    case kSeReleaseCFLength:
      return CrossfadeOn(true);
    default:
      return false;
  }
}

// ---- typed values ----

bool TSampleEditCore::ParseFieldText(int field, std::string_view text, int32_t& value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return false;
  if (IsGainField(field)) {
    std::string t(text);
    std::replace(t.begin(), t.end(), ',', '.');
    if (t.find_first_not_of("+-.0123456789eE") != std::string::npos) return false;
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(d)) return false;
    const double r = std::nearbyint(d * 100);
    if (r < INT32_MIN || r > INT32_MAX) return false;
    value = static_cast<int32_t>(r);
    return true;
  }
  if (text.front() == '+') text.remove_prefix(1);
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && p == text.data() + text.size();
}

std::string TSampleEditCore::FieldText(int field) const {
  if (!FieldEnabled(field)) return {};
  if (IsGainField(field)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%2.2f", V(field) / 100.0);
    return buf;
  }
  return std::to_string(V(field));
}

bool TSampleEditCore::TypeField(int field, std::string_view text) {
  if (field < 0 || field >= kSeFieldCount || !FieldEnabled(field)) return false;
  int32_t value = 0;
  if (!ParseFieldText(field, text, value)) {
    Say("Format error");
    return false;
  }
  ApplyField(field, value);
  return true;
}

void TSampleEditCore::StepField(int field, int delta) {
  if (field < 0 || field >= kSeFieldCount || !FieldEnabled(field)) return;
  const int64_t next = int64_t{V(field)} + int64_t{delta} * (IsGainField(field) ? 100 : 1);
  if (!IsGainField(field) && next < 0) return;
  ApplyField(field, ClampTo32(next));
}

void TSampleEditCore::MoveFollowing(int piece, int64_t delta) {
  if (piece == 1) V(kSeLoopRegPos) = ClampTo32(int64_t{V(kSeLoopRegPos)} + delta);
  if (piece <= 2) V(kSeReleaseRegPos) = ClampTo32(int64_t{V(kSeReleaseRegPos)} + delta);
}

void TSampleEditCore::ClampStart(int field, int lengthField) {
  V(field) = ClampTo32(Clamp64(V(field), 0, std::max<int64_t>(int64_t{SourceFrames} - V(lengthField), 0)));
}

void TSampleEditCore::ClampLength(int field, int startField) {
  V(field) = ClampTo32(Clamp64(V(field), 0, std::max<int64_t>(int64_t{SourceFrames} - V(startField), 0)));
}

void TSampleEditCore::ApplyField(int n, int32_t value) {
  if (n < 0 || n >= kSeFieldCount) return;
  const int32_t before = V(n);
  V(n) = value;
  switch (n) {
    case kSeLoopOffs:
    case kSeLoopLength:
    case kSeReleaseLoopOffs:
    case kSeReleaseLoopLength:
      // The loop points change the wave's loops only.
      StoreValues();
      CommitEditedWave();
      return;
    case kSeAttackStart:
      ClampStart(n, kSeAttackLength);
      break;
    case kSeLoopRegStart:
      ClampStart(n, kSeLoopRegLength);
      break;
    case kSeReleaseStart:
      ClampStart(n, kSeReleaseLength);
      break;
    case kSeAttackLength:
      ClampLength(n, kSeAttackStart);
      MoveFollowing(1, int64_t{V(n)} - before);
      break;
    case kSeLoopRegLength:
      ClampLength(n, kSeLoopRegStart);
      MoveFollowing(2, int64_t{V(n)} - before);
      break;
    case kSeReleaseLength:
      ClampLength(n, kSeReleaseStart);
      break;
    case kSeLoopRegPos:
      V(n) = ClampTo32(Clamp64(V(n), int64_t{V(kSeAttackLength)} - V(kSeLoopRegLength), V(kSeAttackLength)));
      break;
    case kSeReleaseRegPos: {
      const int64_t end = int64_t{V(kSeLoopRegPos)} + V(kSeLoopRegLength);
      V(n) = ClampTo32(Clamp64(V(n), end - V(kSeReleaseLength), end));
      break;
    }
    default:
      break;
  }
  RenderAndCommit();
}

// ---- range drags ----

void TSampleEditCore::BeginDrag(bool source, int piece, int edge, int32_t frame) {
  if (piece < 1 || piece > 3) return;
  if (piece == 2 && V(kSeLoopRegStart) < 0) return;
  if (piece == 3 && V(kSeReleaseStart) < 0) return;
  dragSource_ = source;
  dragPiece_ = piece;
  dragEdge_ = edge;
  dragFrame_ = frame;
  dragValues_ = Values;
}

void TSampleEditCore::DragTo(int32_t frame) {
  if (!dragPiece_) return;
  static constexpr int kStart[4] = {0, kSeAttackStart, kSeLoopRegStart, kSeReleaseStart};
  static constexpr int kLength[4] = {0, kSeAttackLength, kSeLoopRegLength, kSeReleaseLength};
  static constexpr int kPos[4] = {0, -1, kSeLoopRegPos, kSeReleaseRegPos};
  const int p = dragPiece_;
  const int st = kStart[p], ln = kLength[p];
  const auto& o = dragValues_;
  Values = o;
  const int64_t moved = int64_t{frame} - dragFrame_;
  if (dragSource_) {
    frame = std::clamp(frame, 0, SourceFrames);
    if (dragEdge_ == 1) {
      const int64_t end = int64_t{o[st]} + o[ln];
      V(st) = ClampTo32(std::min<int64_t>(frame, end));
      V(ln) = ClampTo32(std::max<int64_t>(end - V(st), 0));
    } else if (dragEdge_ == 2) {
      V(ln) = ClampTo32(int64_t{frame} - o[st]);
      ClampLength(ln, st);
    } else {
      V(st) = ClampTo32(int64_t{o[st]} + moved);
      ClampStart(st, ln);
    }
    MoveFollowing(p, int64_t{V(ln)} - o[ln]);
    return;
  }
  if (p == 1) {
    if (dragEdge_ != 2) return;
    int64_t len = Clamp64(frame, 0, int64_t{SourceFrames} - o[st]);
    // The attack reaches at most to the end of the loop piece.
    if (o[kSeLoopRegStart] >= 0) len = std::min<int64_t>(len, int64_t{o[kSeLoopRegPos]} + o[kSeLoopRegLength]);
    V(ln) = ClampTo32(std::max<int64_t>(len, 0));
    const int64_t shorter = int64_t{o[ln]} - V(ln);
    if (shorter > 0) {
      const int64_t gap = std::max<int64_t>(int64_t{V(kSeLoopRegPos)} - V(ln), 0);
      MoveFollowing(1, -std::min(shorter, gap));
    }
    return;
  }
  const int ps = kPos[p];
  if (dragEdge_ == 0) {
    V(ps) = ClampTo32(int64_t{o[ps]} + moved);
    if (p == 2) V(ps) = ClampTo32(Clamp64(V(ps), int64_t{V(kSeAttackLength)} - V(kSeLoopRegLength), V(kSeAttackLength)));
    else {
      const int64_t end = int64_t{V(kSeLoopRegPos)} + V(kSeLoopRegLength);
      V(ps) = ClampTo32(Clamp64(V(ps), end - V(kSeReleaseLength), end));
    }
  } else if (dragEdge_ == 1) {
    // The end stays where it was.
    int64_t back = int64_t{o[ps]} - frame;
    back = std::min<int64_t>(back, o[st]);      // the source start stays >= 0
    back = std::max<int64_t>(back, -int64_t{o[ln]});  // the length stays >= 0
    V(ps) = ClampTo32(int64_t{o[ps]} - back);
    V(st) = ClampTo32(int64_t{o[st]} - back);
    V(ln) = ClampTo32(int64_t{o[ln]} + back);
    if (p == 2) MoveFollowing(3, 0);
  } else {
    V(ln) = ClampTo32(int64_t{frame} - o[ps]);
    ClampLength(ln, st);
    const int32_t shorter = o[ln] - V(ln);
    if (p == 2 && shorter > 0) {
      const int64_t gap = std::max<int64_t>(int64_t{V(kSeReleaseRegPos)} - (int64_t{V(ps)} + V(ln)), 0);
      V(kSeReleaseRegPos) = ClampTo32(int64_t{V(kSeReleaseRegPos)} - std::min<int64_t>(shorter, gap));
    }
  }
}

void TSampleEditCore::PullBackPositions() {
  if (V(kSeLoopRegStart) >= 0) V(kSeLoopRegPos) = std::min(V(kSeLoopRegPos), V(kSeAttackLength));
  if (V(kSeReleaseStart) >= 0)
    V(kSeReleaseRegPos) = ClampTo32(std::min<int64_t>(V(kSeReleaseRegPos), int64_t{V(kSeAttackLength)} + V(kSeLoopRegLength)));
}

void TSampleEditCore::EndDrag() {
  if (!dragPiece_) return;
  dragPiece_ = 0;
  PullBackPositions();
  if (Values == dragValues_) return;
  RenderAndCommit();
}

}  // namespace quor
