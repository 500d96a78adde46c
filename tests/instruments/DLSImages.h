// Small builders for DLS test input: RIFF images put together chunk by
// chunk, a model collection whose waves point into a sample file, and a
// field-by-field comparison of two models.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "instruments/DLSClass.h"
#include "platform/ByteCursor.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"

namespace quor::test {

using TBytes = std::vector<uint8_t>;

inline TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Takes the first four letters and checks nothing, so an id must have at least four. Shorter ones
// are filled up with blanks by the caller, as in "ins ".
inline TBytes Id4(std::string_view id) { return TBytes(id.begin(), id.begin() + 4); }

inline TBytes U32s(std::initializer_list<uint32_t> values) {
  TBytes out;
  TByteWriter w(out);
  for (uint32_t v : values) w.U32(v);
  return out;
}

inline TBytes U16s(std::initializer_list<uint16_t> values) {
  TBytes out;
  TByteWriter w(out);
  for (uint16_t v : values) w.U16(v);
  return out;
}

// A chunk with a stated size (defaults to the data's) and its pad byte.
inline TBytes Chunk(std::string_view id, const TBytes& data, int64_t statedSize = -1) {
  // A negative stated size stands for the real one. The pad byte below goes by the real length and
  // is not counted in the size, so 5 bytes of data state 5 and take up 6.
  TBytes out = Cat({Id4(id), U32s({static_cast<uint32_t>(statedSize < 0 ? data.size() : statedSize)}), data});
  if (data.size() & 1) out.push_back(0);
  return out;
}

inline TBytes List(std::string_view type, std::initializer_list<TBytes> parts, std::string_view id = "LIST") {
  // The size of a list includes its four-byte form type: a list around one 12-byte chunk states
  // 16. Parts made by Chunk are already padded, so they can simply be joined.
  return Chunk(id, Cat({Id4(type), Cat(parts)}));
}

inline TBytes Riff(std::string_view type, std::initializer_list<TBytes> parts) { return List(type, parts, "RIFF"); }

inline TBytes Text(std::string_view s) {
  TBytes out(s.begin(), s.end());
  // The closing zero counts as data: "Lead" gives 5 bytes, and its chunk then gets a pad byte as
  // well.
  out.push_back(0);
  return out;
}

inline TBytes Connection(uint16_t src, uint16_t ctl, uint16_t dst, uint16_t trn, int32_t scale) {
  return Cat({U16s({src, ctl, dst, trn}), U32s({static_cast<uint32_t>(scale)})});
}

// A "wsmp" of the given header size, stored loop count and loop records.
inline TBytes Wsmp(uint32_t headerSize, uint32_t storedLoops, std::initializer_list<TDLSLoop> loops) {
  // Always lays down the 20 known bytes (4 + 4 + 12), whatever headerSize and storedLoops claim,
  // so a test can make the header disagree with what follows.
  TBytes out = Cat({U32s({headerSize}), U16s({60, static_cast<uint16_t>(-5)}), U32s({0xFFFF0000u, 3, storedLoops})});
  // Only ever grows the header: 24 adds four filler bytes, while 8 leaves the 20 as they are. The
  // filler is not zero, so a reader that takes it for a loop gives itself away.
  out.resize(std::max<size_t>(out.size(), headerSize), 0xEE);
  for (const TDLSLoop& l : loops) out = Cat({out, U32s({l.Size, l.LoopType, l.LoopStart, l.LoopLength})});
  return out;
}

inline TBytes Fmt(uint16_t tag, uint16_t channels, uint16_t bits) {
  // Whole bytes for one frame: 2 channels of 24 bits give 6. With 4 bits a sample the division
  // gives 0, and the byte rate becomes 0 too.
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  return Cat({U16s({tag, channels}), U32s({22050, 22050u * align}), U16s({align, bits})});
}

// A region list of the given form with a wave link to the pool index.
inline TBytes Region(std::string_view form, uint32_t tableIndex, std::initializer_list<TBytes> extra = {}) {
  // The fixed values are keys 36 to 60, velocities 0 to 127, option 1 and key group 0. The link's
  // last value is the pool index, and extra chunks come after it.
  return List(form, {Chunk("rgnh", U16s({36, 60, 0, 127, 1, 0})), Chunk("wsmp", Wsmp(20, 0, {})),
                     Chunk("wlnk", Cat({U16s({0, 0}), U32s({1, tableIndex})})), Cat(extra)});
}

inline TBytes Instrument(uint32_t bank, uint32_t program, std::string_view name, std::initializer_list<TBytes> regions) {
  // The header's region count is taken from the regions given, so it agrees with the list unless a
  // test changes the bytes later.
  return List("ins ", {Chunk("insh", U32s({static_cast<uint32_t>(regions.size()), bank, program})),
                       List("lrgn", regions), List("INFO", {Chunk("INAM", Text(name))})});
}

inline TBytes Wave(std::string_view name, const TBytes& data, const TBytes& fmt = Fmt(1, 1, 16)) {
  // With a name of two or three letters the first sample byte lies 96 bytes into the wave: 12 for
  // the list header, 24 for the format, 28 for the sample header, 24 for the name and 8 for the
  // data header.
  return List("wave", {Chunk("fmt ", fmt), Chunk("wsmp", Wsmp(20, 0, {})), List("INFO", {Chunk("INAM", Text(name))}),
                       Chunk("data", data)});
}

// Bytes 0, 1, 2, ... (mod 251), so a copy at the wrong offset shows.
inline TBytes Ramp(size_t n, uint8_t start = 0) {
  TBytes out(n);
  // Wrapping at 251 and not 256 keeps the pattern out of step with round block sizes: a copy that
  // is off by 256 bytes differs by 5 in value. A shift by a multiple of 251 would go unseen.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((start + i) % 251);
  return out;
}

// A collection of two instruments (melodic with two regions sharing one
// wave and one of their own, a drum kit), three waves whose data lies in
// sampleFile, and one of everything the writer stores.
inline std::unique_ptr<TDLSClass> MakeCollection(const std::filesystem::path& sampleFile) {
  const TBytes samples = Ramp(3001);
  WriteBytes(sampleFile, samples);
  auto c = std::make_unique<TDLSClass>();
  c->Name = "Test Bänk";
  for (int i = 0; i < 16; ++i) c->DLID.Bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(0xA0 + i);
  // The waves lie end to end: 1 to 1001, 1001 to 2000 and 2000 to 3001, the exact end of the file.
  // Byte 0 belongs to none, so a reader that ignores the offset is caught. The sizes 999 and 1001
  // need a pad byte when written.
  const int64_t offsets[] = {1, 1001, 2000};
  const uint32_t sizes[] = {1000, 999, 1001};
  for (int i = 0; i < 3; ++i) {
    auto w = std::make_unique<TMDLSWave>();
    w->GUID.Bytes[0] = static_cast<uint8_t>(i + 1);
    w->Format = {1, 1, 44100, 88200, 2, 16};
    w->WsmpSize = 20;
    w->UnityNote = static_cast<uint16_t>(60 + i);
    w->FineTune = -12;
    w->Attenuation = -655360;
    w->SampleOptions = 2;
    // Only the middle wave has a loop, so headers with and without loops stand side by side in one
    // pool.
    if (i == 1) {
      w->LoopCount = 1;
      w->Loops = {{16, 0, 10, 400}};
    }
    w->Name = "Wave " + std::to_string(i);
    w->SourceFile = sampleFile.string();
    w->DataOffset = offsets[i];
    w->DataSize = sizes[i];
    c->Waves.Add(std::move(w));
  }
  auto piano = std::make_unique<TMDLSInstrument>();
  piano->Bank = 0x0102;
  piano->Program = 5;
  piano->Name = "Piano";
  piano->Articulations.Add(std::make_unique<TMDLSArticulation>(CONN_SRC_NONE, 123, 0, CONN_DST_PAN, 0));
  // The index doubles as the choice of variant: the two regions on wave 0 are plain, and the one
  // on wave 1 also gets an rcme value and two loops of different types.
  for (uint32_t index : {0u, 0u, 1u}) {
    auto r = std::make_unique<TMDLSRegion>();
    r->SetDefaults();
    r->KeyLow = static_cast<uint16_t>(index * 40);
    r->KeyGroup = 2;
    r->TableIndex = index;
    r->FineTune = -7;
    r->RcmeValue = index == 1 ? 1 : 0;
    if (index == 1) {
      // Count and list are set together, as HeldLoops compares only as many loops as both allow.
      // RegionCount is left alone, since the writer fills it in.
      r->LoopCount = 2;
      r->Loops = {{16, 0, 1, 2}, {16, 1, 3, 4}};
    }
    r->Connections.Add(std::make_unique<TMDLSArticulation>(CONN_SRC_LFO, -99, 0, CONN_DST_PITCH, CONN_SRC_CC1));
    piano->Regions.Add(std::move(r));
  }
  c->Instruments.Add(std::move(piano));
  auto kit = std::make_unique<TMDLSInstrument>();
  kit->Bank = 0x80000000u;
  kit->Program = 0;
  kit->Name = "Kit";
  auto r = std::make_unique<TMDLSRegion>();
  r->SetDefaults();
  r->TableIndex = 2;
  kit->Regions.Add(std::move(r));
  c->Instruments.Add(std::move(kit));
  return c;
}

inline void ExpectSameConnections(const TMDLSArticulist& a, const TMDLSArticulist& b) {
  // ASSERT leaves only this helper, not the test that called it. It keeps the loop from reading
  // past the end of the shorter list.
  ASSERT_EQ(a.Count(), b.Count());
  for (int i = 0; i < a.Count(); ++i) {
    EXPECT_EQ(a[i]->Source, b[i]->Source);
    EXPECT_EQ(a[i]->Control, b[i]->Control);
    EXPECT_EQ(a[i]->Destination, b[i]->Destination);
    EXPECT_EQ(a[i]->Transform, b[i]->Transform);
    EXPECT_EQ(a[i]->Scale, b[i]->Scale);
  }
}

inline std::vector<TDLSLoop> HeldLoops(const TDLSSampleHeader& h) {
  // Takes the smaller of the stated count and the loops present: a count of 5 with 2 loops gives
  // 2. A count that is too high thus neither reads past the list nor makes equal headers differ.
  return {h.Loops.begin(), h.Loops.begin() + static_cast<long>(std::min<size_t>(h.LoopCount, h.Loops.size()))};
}

// The header size is left out on purpose: the writer turns any size into 20, so it may differ
// between a model and its saved copy.
inline void ExpectSameSampleHeader(const TDLSSampleHeader& a, const TDLSSampleHeader& b) {
  EXPECT_EQ(a.UnityNote, b.UnityNote);
  EXPECT_EQ(a.FineTune, b.FineTune);
  EXPECT_EQ(a.Attenuation, b.Attenuation);
  EXPECT_EQ(a.SampleOptions, b.SampleOptions);
  EXPECT_EQ(HeldLoops(a), HeldLoops(b));
}

// Everything a DLS file stores; the sample data is compared by the caller.
inline void ExpectSameModel(const TDLSClass& a, const TDLSClass& b) {
  EXPECT_EQ(a.Name, b.Name);
  EXPECT_EQ(a.DLID, b.DLID);
  ASSERT_EQ(a.Instruments.Count(), b.Instruments.Count());
  for (int i = 0; i < a.Instruments.Count(); ++i) {
    const TMDLSInstrument& x = *a.Instruments[i];
    const TMDLSInstrument& y = *b.Instruments[i];
    EXPECT_EQ(x.Name, y.Name);
    EXPECT_EQ(x.Bank, y.Bank);
    EXPECT_EQ(x.Program, y.Program);
    // The two sides are not alike: the length of a's list is held against the count stored in b. A
    // model built by hand has no stored count before it is saved, so the loaded model belongs on
    // the right.
    EXPECT_EQ(x.Regions.Count(), static_cast<int>(y.RegionCount));
    ExpectSameConnections(x.Articulations, y.Articulations);
    ASSERT_EQ(x.Regions.Count(), y.Regions.Count());
    for (int j = 0; j < x.Regions.Count(); ++j) {
      const TMDLSRegion& r = *x.Regions[j];
      const TMDLSRegion& s = *y.Regions[j];
      // Compared as one list, so a failure prints all six values of both regions together.
      EXPECT_EQ(std::vector<uint16_t>({r.KeyLow, r.KeyHigh, r.VelLow, r.VelHigh, r.Options, r.KeyGroup}),
                std::vector<uint16_t>({s.KeyLow, s.KeyHigh, s.VelLow, s.VelHigh, s.Options, s.KeyGroup}));
      EXPECT_EQ(r.LinkOptions, s.LinkOptions);
      EXPECT_EQ(r.PhaseGroup, s.PhaseGroup);
      EXPECT_EQ(r.Channel, s.Channel);
      EXPECT_EQ(r.TableIndex, s.TableIndex);
      EXPECT_EQ(r.RcmeValue, s.RcmeValue);
      ExpectSameSampleHeader(r, s);
      ExpectSameConnections(r.Connections, s.Connections);
    }
  }
  ASSERT_EQ(a.Waves.Count(), b.Waves.Count());
  for (int i = 0; i < a.Waves.Count(); ++i) {
    const TMDLSWave& x = *a.Waves[i];
    const TMDLSWave& y = *b.Waves[i];
    EXPECT_EQ(x.GUID, y.GUID);
    EXPECT_EQ(x.Format, y.Format);
    EXPECT_EQ(x.Name, y.Name);
    // Size only. Offset and source file differ as soon as a collection is written to another file,
    // and WaveData is there to compare the bytes themselves.
    EXPECT_EQ(x.DataSize, y.DataSize);
    ExpectSameSampleHeader(x, y);
  }
}

// A test with a fresh folder to put files in.
class TDLSFolderTest : public ::testing::Test {
 protected:
  // Runs before each test, so tests can use the same file names without meeting each other's
  // files, and can count what is left in the folder.
  void SetUp() override { Dir = MakeTempDir("dls"); }
  std::filesystem::path Put(const std::string& name, const TBytes& bytes) {
    WriteBytes(Dir / name, bytes);
    return Dir / name;
  }
  std::filesystem::path Dir;
};

// The sample data a wave points at.
inline TBytes WaveData(const TMDLSWave& w) {
  TBytes all = FileBytes(w.SourceFile);
  // A wave that reaches past the end of its file gives no bytes at all, so a comparison with the
  // expected samples fails instead of reading out of range.
  if (w.DataOffset + w.DataSize > static_cast<int64_t>(all.size())) return {};
  return TBytes(all.begin() + w.DataOffset, all.begin() + w.DataOffset + w.DataSize);
}

}  // namespace quor::test
