// The balance of the default GM collection against the bank it is made from:
// every melodic program and every key of the standard drum kit, held at
// full velocity, rendered by the note renderer from gm.dls and by Debian's
// fluidsynth from TimGM6mb.sf2 in the same test, must have the same level
// within 3 dB (after the two renderers' overall gains are set level by the
// median difference).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "SamplePlayerFixture.h"
#include "audiofiles/WaveStreams.h"
#include "base/Folders.h"
#include "instruments/DLSFiles.h"
#include "support/RunCommand.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

const fs::path kTimGM6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr double kHoldS = 1.0, kGapS = 2.0;  // each note held 1 s, then 2 s for its release
constexpr int kRate = 48000;

// Programs whose level the two renderers cannot agree on, with the reason.
// Resonant filters: our resonance is the articulation's (Q = dB / 2 +
// 0.707, a higher peak than the decibels the bank gives), and fluidsynth
// lowers a resonant filter's gain by half its resonance in decibels; with
// that lowering added to our filter these come within 2 dB. Goblin's filter
// sits at 190 Hz with 4 dB of resonance under the note's fundamental, where
// the two resonances differ most (7 dB louder here throughout the note).
// The reverse cymbal opens a filter closed at 200 Hz over 3.5 s with the
// modulation envelope; it is 7 to 20 dB softer here and not explained yet.
const std::map<int, const char*> kExceptions = {
    {39, "resonant filter (12.9 dB)"}, {83, "resonant filter"},  {87, "resonant filter"},
    {88, "resonant filter"},           {92, "resonant filter"},  {121, "resonant filter (8-12 dB)"},
    {101, "resonance under the fundamental"}, {119, "slow filter sweep from 200 Hz, not explained"},
};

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
};

// A format-0 file at 120 bpm and 480 ticks a quarter (960 ticks a second):
// the notes one after another, each with its program change first.
std::vector<uint8_t> NotesMidi(const std::vector<TNote>& notes) {
  std::vector<uint8_t> t;
  int64_t now = 0;
  auto at = [&](double seconds) {
    const int64_t tick = std::llround(seconds * 960);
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
    const double start = static_cast<double>(i) * (kHoldS + kGapS);
    const auto c = static_cast<uint8_t>(n.Channel);
    at(start);
    t.insert(t.end(), {static_cast<uint8_t>(0xC0 | c), static_cast<uint8_t>(n.Program)});
    at(start);
    t.insert(t.end(), {static_cast<uint8_t>(0x90 | c), static_cast<uint8_t>(n.Key), 127});
    at(start + kHoldS);
    t.insert(t.end(), {static_cast<uint8_t>(0x80 | c), static_cast<uint8_t>(n.Key), 0});
  }
  at(static_cast<double>(notes.size()) * (kHoldS + kGapS));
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

// Mean power of both channels over the held part of note i (from 10 ms on).
double HeldPower(const std::vector<float>& s, size_t i) {
  const double start = static_cast<double>(i) * (kHoldS + kGapS);
  const auto from = static_cast<size_t>((start + 0.01) * kRate) * 2, to = static_cast<size_t>((start + kHoldS) * kRate) * 2;
  double sum = 0;
  for (size_t k = from; k < to && k < s.size(); ++k) sum += double(s[k]) * s[k];
  return sum / static_cast<double>((to - from) / 2);
}

class GMBalance : public test::SamplerModuleTest {};

TEST_F(GMBalance, EveryProgramAndDrumKeyIsAsLoudAsInTheSourceBank) {
  const std::string fluidsynth = FindFluidsynth();
  if (fluidsynth.empty()) GTEST_SKIP() << "fluidsynth is not installed: the levels cannot be compared";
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

  const fs::path mid = Dir / "levels.mid", ours = Dir / "ours.wav", theirs = Dir / "fluidsynth.wav";
  const std::vector<uint8_t> bytes = NotesMidi(notes);
  std::ofstream(mid, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  test::TRun f = test::RunCommand(fluidsynth + " -ni -q -R 0 -C 0 -r 48000 -O float -F " + theirs.string() + " " +
                                  kTimGM6mb.string() + " " + mid.string());
  ASSERT_EQ(f.Exit, 0) << f.Output;
  test::TRun r = test::RunCommand(std::string(QUOR_RENDER_NOTES) + " " + (GetProgramDir() / "gm.dls").string() + " " +
                                  mid.string() + " " + ours.string());
  ASSERT_EQ(r.Exit, 0) << r.Output;
  int32_t rate = 0, channels = 0;
  int64_t count = 0;
  const std::vector<float> a = LoadWaveAsFloat(ours, rate, channels, count);
  ASSERT_EQ(rate, kRate);
  ASSERT_EQ(channels, 2);
  const std::vector<float> b = LoadWaveAsFloat(theirs, rate, channels, count);
  ASSERT_EQ(rate, kRate);
  ASSERT_EQ(channels, 2);

  std::vector<double> diff(notes.size(), NAN);
  for (size_t i = 0; i < notes.size(); ++i) {
    const double pa = HeldPower(a, i), pb = HeldPower(b, i);
    SCOPED_TRACE("channel " + std::to_string(notes[i].Channel + 1) + " program " + std::to_string(notes[i].Program) +
                 " key " + std::to_string(notes[i].Key));
    // A key neither renderer sounds (the bank has a region without a sample) is not compared.
    if (pa < 1e-12 && pb < 1e-12) continue;
    ASSERT_GT(pa, 1e-12) << "silent here, heard from the source bank";
    ASSERT_GT(pb, 1e-12) << "heard here, silent from the source bank";
    diff[i] = 10 * std::log10(pa / pb);
  }
  std::vector<double> sorted;
  for (double d : diff)
    if (!std::isnan(d)) sorted.push_back(d);
  ASSERT_GT(sorted.size(), notes.size() / 2);
  std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
  const double median = sorted[sorted.size() / 2];
  for (size_t i = 0; i < notes.size(); ++i) {
    if (std::isnan(diff[i])) continue;
    const TNote& n = notes[i];
    const double d = diff[i] - median;
    const std::string what = (n.Channel == 9 ? "drum key " + std::to_string(n.Key) : "program " + std::to_string(n.Program));
    if (n.Channel == 0 && kExceptions.count(n.Program)) {
      RecordProperty(what, std::to_string(d));
      continue;
    }
    EXPECT_LE(std::fabs(d), 3.0) << what << " is " << d << " dB off the source bank's balance";
  }
  if (const char* art = std::getenv("QUOR_TEST_ARTIFACTS")) {
    fs::copy_file(mid, fs::path(art) / "gm-levels.mid", fs::copy_options::overwrite_existing);
    fs::copy_file(ours, fs::path(art) / "gm-levels.wav", fs::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace quor
