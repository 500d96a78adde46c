// The balance of a converted bank against its source: every melodic
// program and every key of the standard drum kit, held at full velocity,
// rendered by the note renderer from the collection and by Debian's
// fluidsynth from the SoundFont in the same test, must have the same level
// within 3 dB (after the two renderers' overall gains are set level by the
// median difference), a drum hit's first 10 ms too, and the same pitch
// within 5 cents. Each note is measured from its first sample, the two
// renders' onsets aligned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "DspMeasure.h"
#include "SamplePlayerFixture.h"
#include "audiofiles/WaveStreams.h"
#include "base/Folders.h"
#include "instruments/DLSFiles.h"
#include "support/RunCommand.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

const fs::path kTimGM6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";
const fs::path kGMBank = "/usr/share/sounds/sf2/sf_GMbank.sf2";
constexpr int kRate = 48000;
// 480 ticks a quarter at 120 bpm: 960 ticks a second, 50 frames a tick.
// Notes start 3072 ticks apart (3.2 s: whole milliseconds, and a whole
// number of both renderers' blocks), each held 960 ticks (1 s).
constexpr int kTicksApart = 3072, kHoldTicks = 960, kFramesPerTick = kRate / 960;
constexpr size_t kHoldFrames = kHoldTicks * kFramesPerTick, kHitFrames = kRate / 100;
// The held part ends 10 ms before the key is let go.
constexpr size_t kHeldFrames = kHoldFrames - kHitFrames;

std::string FindFluidsynth() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "fluidsynth";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

struct TNote {
  int Channel, Program, Key;
  bool Pitch = false;  // its pitch is compared too
};

// Notes whose level or pitch the collection cannot bring to the source
// bank's, with the figure, by program (drum keys as 1000 + key): none.
const std::map<int, const char*> kExceptions = {};

int ExceptionKey(const TNote& n) { return n.Channel == 9 ? 1000 + n.Key : n.Program; }

size_t StartFrame(size_t i) { return i * kTicksApart * kFramesPerTick; }

// A format-0 file: the notes one after another, each with its program change first.
std::vector<uint8_t> NotesMidi(const std::vector<TNote>& notes) {
  std::vector<uint8_t> t;
  int64_t now = 0;
  auto at = [&](int64_t tick) {
    uint32_t delta = static_cast<uint32_t>(tick - now);
    now = tick;
    uint8_t v[5];
    int n = 0;
    v[n++] = delta & 0x7F;
    while (delta >>= 7) v[n++] = static_cast<uint8_t>(0x80 | (delta & 0x7F));
    while (n) t.push_back(v[--n]);
  };
  for (size_t i = 0; i < notes.size(); ++i) {
    const TNote& n = notes[i];
    const auto start = static_cast<int64_t>(i) * kTicksApart;
    const auto c = static_cast<uint8_t>(n.Channel);
    at(start);
    t.insert(t.end(), {static_cast<uint8_t>(0xC0 | c), static_cast<uint8_t>(n.Program)});
    at(start);
    t.insert(t.end(), {static_cast<uint8_t>(0x90 | c), static_cast<uint8_t>(n.Key), 127});
    at(start + kHoldTicks);
    t.insert(t.end(), {static_cast<uint8_t>(0x80 | c), static_cast<uint8_t>(n.Key), 0});
  }
  at(static_cast<int64_t>(notes.size()) * kTicksApart);
  t.insert(t.end(), {0xFF, 0x2F, 0x00});
  std::vector<uint8_t> f{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
  const auto size = static_cast<uint32_t>(t.size());
  for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(size >> s));
  f.insert(f.end(), t.begin(), t.end());
  return f;
}

bool Covers(const TMDLSInstrument& ins, int key) {
  for (const TMDLSRegion* r : ins.Regions)
    if (r->KeyLow <= key && key <= r->KeyHigh) return true;
  return false;
}

// Middle C, or the middle of the program's range where it has no middle C.
int KeyOf(const TMDLSInstrument& ins) {
  if (Covers(ins, 60)) return 60;
  int low = 127, high = 0;
  for (const TMDLSRegion* r : ins.Regions) {
    low = std::min<int>(low, r->KeyLow);
    high = std::max<int>(high, r->KeyHigh);
  }
  return (low + high) / 2;
}

// Both channels of a stereo render, summed, over frames [from, from + n).
std::vector<double> Mono(const std::vector<float>& s, size_t from, size_t n) {
  std::vector<double> m(n);
  for (size_t k = 0; k < n && 2 * (from + k) + 1 < s.size(); ++k)
    m[k] = double(s[2 * (from + k)]) + s[2 * (from + k) + 1];
  return m;
}

double Power(const std::vector<float>& s, size_t from, size_t n) {
  double sum = 0;
  for (size_t k = 2 * from; k < 2 * (from + n) && k < s.size(); ++k) sum += double(s[k]) * s[k];
  return sum / double(n);
}

// A render's first sample of the note due at frame start (ours may sound
// a little before it, the source's after its envelope's delay): the first
// to stand clear of what still sounds from the note before.
size_t Onset(const std::vector<float>& s, size_t start) {
  constexpr size_t kEarly = 512, kBefore = kRate / 500, kMaxDelay = kRate / 20;
  const size_t from = start >= kEarly + kBefore ? start - kEarly : 0;
  float tail = 0;
  for (size_t k = from >= kBefore ? from - kBefore : 0; k < from; ++k)
    tail = std::max({tail, std::fabs(s[2 * k]), std::fabs(s[2 * k + 1])});
  const float threshold = std::max(1e-6f, 4 * tail);
  for (size_t k = from; k < start + kMaxDelay && 2 * k + 1 < s.size(); ++k)
    if (std::fabs(s[2 * k]) > threshold || std::fabs(s[2 * k + 1]) > threshold) return k;
  return start;
}

// The normalised autocorrelation of frames [from, from + n) of a render.
std::vector<double> Autocorrelation(const std::vector<float>& s, size_t from, size_t n) {
  const std::vector<double> m = Mono(s, from, n);
  size_t size = 1;
  while (size < 2 * n) size <<= 1;
  std::vector<std::complex<double>> f(size);
  for (size_t k = 0; k < n; ++k) f[k] = m[k];
  test::Fft(f);
  for (auto& v : f) v = std::norm(v);
  test::Fft(f);  // the inverse, but for the scale and the order, which the real, even power leaves alone
  std::vector<double> r(n / 2);
  for (size_t k = 0; k < r.size(); ++k) r[k] = f[k].real() / std::max(1e-30, f[0].real());
  return r;
}

// The peak of r in [low, high], refined between frames.
double PeakLag(const std::vector<double>& r, size_t low, size_t high) {
  size_t best = low;
  for (size_t k = low; k <= high && k + 1 < r.size(); ++k)
    if (r[k] > r[best]) best = k;
  if (best == 0 || best + 1 >= r.size()) return double(best);
  const double y0 = r[best - 1], y1 = r[best], y2 = r[best + 1], d = y0 - 2 * y1 + y2;
  return double(best) + (d != 0 ? 0.5 * (y0 - y2) / d : 0);
}

// Ours against the source in cents, from the period both renders repeat
// with most (a tone's, or a looped sample's), over the held part from 250 ms.
double PeriodCents(const std::vector<float>& ours, const std::vector<float>& theirs, size_t start, size_t theirStart) {
  constexpr size_t kFrom = kRate / 4, kSpan = 32768;
  const std::vector<double> rb = Autocorrelation(theirs, theirStart + kFrom, kSpan);
  size_t low = 1;
  while (low + 1 < rb.size() && rb[low + 1] < rb[low]) ++low;  // past the first lobe
  const double pb = PeakLag(rb, low, rb.size() - 2);
  const std::vector<double> ra = Autocorrelation(ours, start + kFrom, kSpan);
  const double pa = PeakLag(ra, static_cast<size_t>(pb * 0.95), static_cast<size_t>(pb * 1.05) + 1);
  return 1200 * std::log2(pb / pa);
}

// Ours against the source in cents for a sample played once: the rate at
// which the source's first 4096 frames (from the frame near its onset that
// lines up best), read faster or slower, line up best with ours.
double StretchCents(const std::vector<float>& ours, const std::vector<float>& theirs, size_t start, size_t theirStart) {
  constexpr size_t kSpan = 4096;
  constexpr int kShift = 8;
  const std::vector<double> a = Mono(ours, start, kSpan), b = Mono(theirs, theirStart - kShift, 2 * kSpan);
  auto match = [&](double cents, int shift) {
    const double rate = std::exp2(cents / 1200);
    double c = 0;
    for (size_t k = 0; k < kSpan; ++k) {
      const double x = shift + rate * double(k);
      const auto i = static_cast<size_t>(x);
      c += a[k] * (b[i] + (x - double(i)) * (b[i + 1] - b[i]));
    }
    return c;
  };
  int shift = 0;
  for (int s = 1; s <= 2 * kShift; ++s)
    if (match(0, s) > match(0, shift)) shift = s;
  double best = 0, top = -1e300;
  for (double cents = -30; cents <= 30; cents += 0.5)
    if (const double c = match(cents, shift); c > top) top = c, best = cents;
  const double y0 = match(best - 0.5, shift), y2 = match(best + 0.5, shift), d = y0 - 2 * top + y2;
  return best + (d < 0 ? 0.25 * (y0 - y2) / d : 0);
}

// A looped or held tone by its period; a sample that has ended before the
// period is measured, by its rate.
double PitchCents(const std::vector<float>& ours, const std::vector<float>& theirs, size_t start, size_t theirStart) {
  const bool held = Power(theirs, theirStart + kRate / 4, 32768) > 1e-3 * Power(theirs, theirStart, kRate / 4);
  return held ? PeriodCents(ours, theirs, start, theirStart) : StretchCents(ours, theirs, start, theirStart);
}

struct TRenders {
  std::vector<float> Ours, Theirs;
};

// Renders the notes from the collection and from the SoundFont.
void Render(const fs::path& dir, const fs::path& dls, const fs::path& sf2, const std::vector<TNote>& notes,
            TRenders& out) {
  const std::string fluidsynth = FindFluidsynth();
  const fs::path mid = dir / "levels.mid", ours = dir / "ours.wav", theirs = dir / "fluidsynth.wav";
  const std::vector<uint8_t> bytes = NotesMidi(notes);
  std::ofstream(mid, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  test::TRun f = test::RunCommand(fluidsynth + " -ni -q -R 0 -C 0 -r 48000 -O float -F " + theirs.string() + " " +
                                  sf2.string() + " " + mid.string());
  ASSERT_EQ(f.Exit, 0) << f.Output;
  test::TRun r = test::RunCommand(std::string(QUOR_RENDER_NOTES) + " " + dls.string() + " " + mid.string() + " " +
                                  ours.string());
  ASSERT_EQ(r.Exit, 0) << r.Output;
  int32_t rate = 0, channels = 0;
  int64_t count = 0;
  out.Ours = LoadWaveAsFloat(ours, rate, channels, count);
  ASSERT_EQ(rate, kRate);
  ASSERT_EQ(channels, 2);
  out.Theirs = LoadWaveAsFloat(theirs, rate, channels, count);
  ASSERT_EQ(rate, kRate);
  ASSERT_EQ(channels, 2);
}

std::string What(const TNote& n) {
  return n.Channel == 9 ? "drum key " + std::to_string(n.Key)
                        : "program " + std::to_string(n.Program) + " key " + std::to_string(n.Key);
}

// Compares every note's level (held, and a drum hit's first 10 ms) and,
// where asked, its pitch.
void CompareRenders(const TRenders& r, const std::vector<TNote>& notes, const std::map<int, const char*>& exceptions) {
  struct TLevel {
    double Held = NAN, Hit = NAN;
  };
  std::vector<TLevel> levels(notes.size());
  std::vector<size_t> ours(notes.size()), theirs(notes.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    const size_t s = ours[i] = Onset(r.Ours, StartFrame(i)), t = theirs[i] = Onset(r.Theirs, StartFrame(i));
    const double pa = Power(r.Ours, s, kHeldFrames), pb = Power(r.Theirs, t, kHeldFrames);
    SCOPED_TRACE(What(notes[i]));
    if (exceptions.count(ExceptionKey(notes[i]))) continue;
    // A key neither renderer sounds (the bank has a region without a sample) is not compared.
    if (pa < 1e-12 && pb < 1e-12) continue;
    ASSERT_GT(pa, 1e-12) << "silent here, heard from the source bank";
    ASSERT_GT(pb, 1e-12) << "heard here, silent from the source bank";
    levels[i].Held = 10 * std::log10(pa / pb);
    if (notes[i].Channel == 9)
      levels[i].Hit = 10 * std::log10(Power(r.Ours, s, kHitFrames) / Power(r.Theirs, t, kHitFrames));
  }
  std::vector<double> sorted;
  for (const TLevel& l : levels)
    if (!std::isnan(l.Held)) sorted.push_back(l.Held);
  ASSERT_GT(sorted.size(), notes.size() / 2);
  std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
  const double median = sorted[sorted.size() / 2];
  for (size_t i = 0; i < notes.size(); ++i) {
    const TNote& n = notes[i];
    if (std::isnan(levels[i].Held)) continue;
    EXPECT_LE(std::fabs(levels[i].Held - median), 3.0) << What(n) << " is " << levels[i].Held - median
                                                        << " dB off the source bank's balance";
    if (!std::isnan(levels[i].Hit))
      EXPECT_LE(std::fabs(levels[i].Hit - median), 3.0) << What(n) << "'s first 10 ms are " << levels[i].Hit - median
                                                         << " dB off the source bank's balance";
    if (n.Pitch) {
      const double cents = PitchCents(r.Ours, r.Theirs, ours[i], theirs[i]);
      EXPECT_LE(std::fabs(cents), 5.0) << What(n) << " is " << cents << " cents off the source bank's pitch";
    }
  }
}

class GMBalance : public test::SamplerModuleTest {};

TEST_F(GMBalance, EveryProgramAndDrumKeyIsAsLoudAsInTheSourceBank) {
  if (FindFluidsynth().empty()) GTEST_SKIP() << "fluidsynth is not installed: the levels cannot be compared";
  if (!fs::exists(kTimGM6mb)) GTEST_SKIP() << kTimGM6mb << " is not installed";

  std::unique_ptr<TDLSClass> gm = LoadDLS(GetProgramDir() / "gm.dls", false);
  ASSERT_TRUE(gm);
  std::vector<TNote> notes;
  const TMDLSInstrument* kit = nullptr;
  for (int p = 0; p < 128; ++p)
    for (const TMDLSInstrument* ins : gm->Instruments)
      if (ins->Bank == 0 && ins->Program == static_cast<uint32_t>(p)) notes.push_back({0, p, KeyOf(*ins)});
  for (const TMDLSInstrument* ins : gm->Instruments)
    if (ins->Bank == 0x80000000u && ins->Program == 0) kit = ins;
  ASSERT_EQ(notes.size(), 128u);
  ASSERT_TRUE(kit);
  for (int k = 27; k <= 87; ++k)
    if (Covers(*kit, k)) notes.push_back({9, 0, k});
  // Pitch: a bank's scale tuning and a modulation envelope on pitch, and
  // ordinary tones.
  for (const int program : {0, 19, 120, 125})
    for (const int key : {60, 72}) notes.push_back({0, program, key, true});

  TRenders r;
  ASSERT_NO_FATAL_FAILURE(Render(Dir, GetProgramDir() / "gm.dls", kTimGM6mb, notes, r));
  CompareRenders(r, notes, kExceptions);
  if (const char* art = std::getenv("QUOR_TEST_ARTIFACTS")) {
    fs::copy_file(Dir / "levels.mid", fs::path(art) / "gm-levels.mid", fs::copy_options::overwrite_existing);
    fs::copy_file(Dir / "ours.wav", fs::path(art) / "gm-levels.wav", fs::copy_options::overwrite_existing);
  }
}

// A user's own bank takes the same conversion: Debian's other GM bank, its
// generators set on the presets, for a few programs and drum keys.
TEST_F(GMBalance, AnotherBankIsAsLoudAsItsSource) {
  if (FindFluidsynth().empty()) GTEST_SKIP() << "fluidsynth is not installed: the levels cannot be compared";
  if (!fs::exists(kGMBank)) GTEST_SKIP() << kGMBank << " is not installed";
  const fs::path dls = Dir / "gmbank.dls";
  test::TRun c = test::RunCommand(std::string(QUOR_SF2TODLS) + " " + kGMBank.string() + " " + dls.string());
  ASSERT_EQ(c.Exit, 0) << c.Output;
  std::vector<TNote> notes;
  for (const int program : {0, 16, 24, 33, 40, 48, 56, 61, 73, 80, 88, 104})
    notes.push_back({0, program, 60, program == 0 || program == 73});
  for (const int key : {36, 38, 42, 46, 49, 56, 75}) notes.push_back({9, 0, key});
  TRenders r;
  ASSERT_NO_FATAL_FAILURE(Render(Dir, dls, kGMBank, notes, r));
  CompareRenders(r, notes, {});
}

}  // namespace
}  // namespace quor
