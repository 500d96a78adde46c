// Small DLS collections for the sample player's tests: waves of chosen
// layouts and loops written by our own SaveDLSFile, and the module set up
// and ended around each test.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/ScratchFiles.h"
#include "instruments/DLSFiles.h"
#include "instruments/LoadedCollections.h"
#include "instruments/SynthArticulation.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"

namespace quor::test {

// Frame i of channel c: unique per frame, exact in every width.
inline int16_t SampleValue(int64_t i, int c = 0) { return static_cast<int16_t>(((i * 7 + c * 3001) % 30000 - 15000) & ~0xFF); }
// SampleValue clears the low byte, so even an 8-bit wave holds it exactly: frame 0 goes from
// -15000 to -15104, which is -59 / 128 in every width.
inline float SampleFloat(int64_t i, int c = 0) { return SampleValue(i, c) / 32768.0f; }

// Tests fill these structs by position, as in {30000}, so the order of the fields matters. A
// BlockAlign of 0 or more changes only the format written, not the data, which lets a test make
// the two disagree.
struct WaveSpec {
  int32_t Frames = 1000;
  uint16_t Channels = 1, Bits = 16, Tag = 1;
  uint32_t Rate = 48000;
  int32_t BlockAlign = -1;  // -1: from channels and bits
  int32_t SinePeriod = 0;   // above 0: a full-scale sine of this many frames a cycle
};

// Wave is an index into the collection's waves and may lie past the end, for a region whose wave
// is missing.
struct RegionSpec {
  uint32_t Wave = 0;
  uint16_t KeyLow = 0, KeyHigh = 127;
  std::vector<TDLSLoop> Loops{};
  uint16_t VelLow = 0, VelHigh = 127, KeyGroup = 0;
  std::vector<TMDLSArticulation> Connections{};
  uint32_t Rcme = 0;
};

// Articulations here belong to the whole instrument; those of a single region go into its
// Connections.
struct InstrumentSpec {
  uint32_t Bank = 0, Program = 0;
  std::string Name = "Inst";
  std::vector<RegionSpec> Regions{};
  std::vector<TMDLSArticulation> Articulations{};
};

// The bytes of one wave's data in its layout.
inline std::vector<uint8_t> WaveBytes(const WaveSpec& w) {
  std::vector<uint8_t> out;
  for (int64_t i = 0; i < w.Frames; ++i)
    for (int c = 0; c < w.Channels; ++c) {
      int32_t v = SampleValue(i, c);
      if (w.SinePeriod > 0)
        v = static_cast<int32_t>(std::lround(32000 * std::sin(2 * 3.14159265358979323846 * double(i) / w.SinePeriod)));
      // Floats always take 4 bytes whatever Bits says, so a spec with tag 3 needs 32 bits for its
      // frame size to match.
      if (w.Tag == 3) {
        float f = v / 32768.0f;
        uint8_t b[4];
        std::memcpy(b, &f, 4);
        out.insert(out.end(), b, b + 4);
      } else if (w.Bits == 8) {
        out.push_back(static_cast<uint8_t>((v >> 8) + 128));
      } else {
        // The loop writes the top Bits / 8 bytes, lowest first, so widths above 16 get zeros below
        // the value: -15104 in 24 bits becomes 00 00 C5. The unsigned cast keeps the shift away
        // from negative numbers.
        uint32_t u = static_cast<uint32_t>(v) << 16;  // value in the top 16 bits
        for (int k = 4 - w.Bits / 8; k < 4; ++k) out.push_back(static_cast<uint8_t>(u >> (8 * k)));
      }
    }
  return out;
}

// Builds the collection in memory, but its waves hold only a file name, an offset and a size;
// their data goes to source.raw. The name is fixed, so a second call for the same folder replaces
// the data of the first, and a model must be saved before the next is made.
inline std::unique_ptr<TDLSClass> MakeModel(const std::filesystem::path& dir, const std::vector<WaveSpec>& waves,
                                            const std::vector<InstrumentSpec>& instruments) {
  const std::filesystem::path source = dir / "source.raw";
  // Three filler bytes keep the first wave from starting at offset 0.
  std::vector<uint8_t> all(3, 0x55);
  auto c = std::make_unique<TDLSClass>();
  c->Name = "Player test bank";
  for (int i = 0; i < 16; ++i) c->DLID.Bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(0x30 + i);
  for (size_t i = 0; i < waves.size(); ++i) {
    const WaveSpec& s = waves[i];
    auto w = std::make_unique<TMDLSWave>();
    const uint16_t align = s.BlockAlign >= 0 ? static_cast<uint16_t>(s.BlockAlign)
                                             : static_cast<uint16_t>(s.Channels * s.Bits / 8);
    w->Format = {s.Tag, s.Channels, s.Rate, s.Rate * align, align, s.Bits};
    w->WsmpSize = 20;
    w->UnityNote = 60;
    w->Name = "Wave " + std::to_string(i);
    w->SourceFile = source.string();
    // Taken before the wave's bytes are appended, so it is where they will start: 3 for the first
    // wave, and 2003 for the second after 1000 frames of 16-bit mono.
    w->DataOffset = static_cast<int64_t>(all.size());
    std::vector<uint8_t> b = WaveBytes(s);
    w->DataSize = static_cast<uint32_t>(b.size());
    all.insert(all.end(), b.begin(), b.end());
    c->Waves.Add(std::move(w));
  }
  WriteBytes(source, all);
  for (const InstrumentSpec& is : instruments) {
    auto inst = std::make_unique<TMDLSInstrument>();
    inst->Bank = is.Bank;
    inst->Program = is.Program;
    inst->Name = is.Name;
    for (const TMDLSArticulation& a : is.Articulations)
      inst->Articulations.Add(std::make_unique<TMDLSArticulation>(a.Source, a.Scale, a.Transform, a.Destination, a.Control));
    for (const RegionSpec& rs : is.Regions) {
      auto r = std::make_unique<TMDLSRegion>();
      // The defaults come first, as the lines below overwrite some of them with the spec's values.
      r->SetDefaults();
      r->KeyLow = rs.KeyLow;
      r->KeyHigh = rs.KeyHigh;
      r->TableIndex = rs.Wave;
      r->WsmpSize = 20;
      r->UnityNote = 60;
      r->FineTune = 0;
      r->Loops = rs.Loops;
      r->LoopCount = static_cast<uint32_t>(rs.Loops.size());
      r->VelLow = rs.VelLow;
      r->VelHigh = rs.VelHigh;
      r->KeyGroup = rs.KeyGroup;
      r->RcmeValue = rs.Rcme;
      // Each connection is built anew, because the region's list takes ownership of its items and
      // the spec keeps its own.
      for (const TMDLSArticulation& a : rs.Connections)
        r->Connections.Add(std::make_unique<TMDLSArticulation>(a.Source, a.Scale, a.Transform, a.Destination, a.Control));
      // The region only points to a wave the collection owns. An index past the end gives null,
      // while TableIndex keeps the bad number for the file.
      r->Wave = rs.Wave < static_cast<uint32_t>(c->Waves.Count()) ? c->Waves.Items(static_cast<int>(rs.Wave)) : nullptr;
      inst->Regions.Add(std::move(r));
    }
    inst->RegionCount = static_cast<uint32_t>(inst->Regions.Count());
    c->Instruments.Add(std::move(inst));
  }
  return c;
}

// The collection written as a DLS file.
inline std::filesystem::path WriteCollection(const std::filesystem::path& dir, const std::string& name,
                                             const std::vector<WaveSpec>& waves,
                                             const std::vector<InstrumentSpec>& instruments) {
  // The model lives until the file is saved, and the tests then load that file like any other
  // collection.
  auto c = MakeModel(dir, waves, instruments);
  const std::filesystem::path file = dir / name;
  SaveDLSFile(*c, file);
  return file;
}

// A test that ends the module itself must start it again before it returns, since TearDown ends it
// once more.
class SamplerModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = MakeTempDir("sampler");
    // The scratch folder and the sampler's rate and block size are set before the module starts,
    // so it runs with this test's own folder.
    ScratchFileManager().SetFolder(Dir / "tmp");
    InitSampler(48000, 256);
    // No audio thread runs by default; a test that starts one sets this to true for as long as it
    // plays.
    SetSamplerAudioRunning(false);
    StartSamplerModule();
  }
  void TearDown() override { EndSamplerModule(); }

  static TRegionSampleData& Data(TMDLSRegion* r) { return RegionSampleData(*r); }
  static TSoundSample* SampleOf(TMDLSRegion* r) { return Data(r).Sample.load(); }

  std::filesystem::path Dir;
};

}  // namespace quor::test
