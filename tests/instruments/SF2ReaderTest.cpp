// The SoundFont 2 reader: the bank's name and path, the hydra records field
// by field, where the sample data lies, and the trace dump.
#include <gtest/gtest.h>

#include "SF2Images.h"
#include "platform/DebugTrace.h"

using namespace quor;
using namespace quor::test;

namespace {

// Each test describes a bank, builds its bytes and compares what the reader returns with the
// description. Bytes go straight to ReadSF2Image, or through Put into a file for ReadSF2File where
// the name, the reason for a refusal or the trace matters. Record counts include the terminators
// that Build adds.
class SF2Reader : public TDLSFolderTest {};

// The inner title differs from the file name, so a reader that took INAM would fail. Dropping only
// the last extension would fail too, as it leaves "My Bank.v2".
TEST_F(SF2Reader, NamesTheBankAfterItsFileUpToTheFirstDot) {
  TSF2Bank bank = SimpleBank();
  bank.Inam = "Title Inside";
  const auto file = Put("My Bank.v2.sf2", bank.Build());
  auto s = ReadSF2File(file);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Name, "My Bank");
  EXPECT_EQ(s->Path, std::filesystem::absolute(file).string());
}

TEST_F(SF2Reader, ReadsEveryRecordFieldByField) {
  TSF2Bank bank;
  bank.Frames = 300;
  // Byte E9 is é in Latin-1, and the name must come back converted. The space after it also ends
  // the hex escape.
  bank.Presets.push_back({"Caf\xE9 Preset", 7, 128, {{{R(43, 10, 20), G(41, 0)}, {{0x0502, 48, -960, 0x0081, 2}}}}});
  bank.Insts.push_back({"Inst", {{{G(17, -500), G(53, 0)}, {}}}});
  // The numbers all differ, so two swapped fields cannot pass unnoticed.
  bank.Samples.push_back({"Snare", 10, 250, 20, 240, 44100, 38, -7, 3, 0x8001});
  const TBytes bytes = bank.Build();
  auto s = ReadSF2Image(bytes);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->phdr.size(), 2u);  // and the terminator
  EXPECT_EQ(s->phdr[0].Name, "Caf\u00E9 Preset");
  EXPECT_EQ(s->phdr[0].wPreset, 7);
  EXPECT_EQ(s->phdr[0].wBank, 128);
  // The preset has one zone, so the terminator's index 1 is where its bags end.
  EXPECT_EQ(s->phdr[1].wPresetBagNdx, 1);
  ASSERT_EQ(s->pgen.size(), 3u);
  EXPECT_EQ(s->pgen[0].sfGenOper, 43);
  // Low and High split the same 16 bits that Amount, below, reads as one signed number.
  EXPECT_EQ(s->pgen[0].Low(), 10);
  EXPECT_EQ(s->pgen[0].High(), 20);
  ASSERT_EQ(s->pmod.size(), 2u);
  EXPECT_EQ(s->pmod[0].sfModSrcOper, 0x0502);
  EXPECT_EQ(s->pmod[0].modAmount, -960);
  EXPECT_EQ(s->pmod[0].sfModTransOper, 2);
  EXPECT_EQ(s->igen[0].Amount(), -500);
  ASSERT_EQ(s->shdr.size(), 2u);
  const TSF2SampleHeader& h = s->shdr[0];
  EXPECT_EQ(h.Name, "Snare");
  EXPECT_EQ(std::vector<uint32_t>({h.dwStart, h.dwEnd, h.dwStartloop, h.dwEndloop, h.dwSampleRate}),
            std::vector<uint32_t>({10, 250, 20, 240, 44100}));
  EXPECT_EQ(h.byOriginalPitch, 38);
  EXPECT_EQ(h.chPitchCorrection, -7);
  EXPECT_EQ(h.wSampleLink, 3);
  EXPECT_EQ(h.sfSampleType, 0x8001);
  // The "smpl" data: after the RIFF header, INFO and the sdta list header.
  const size_t smplAt = std::search(bytes.begin(), bytes.end(), std::begin("smpl"), std::end("smpl") - 1) - bytes.begin();
  // The offset points at the first sample byte, past the chunk's four-byte id and four-byte size.
  EXPECT_EQ(s->SampleDataOffset, smplAt + 8);
  // 300 frames of two bytes each.
  EXPECT_EQ(s->SampleDataSize, 600u);
}

TEST_F(SF2Reader, KeepsWholeRecordsOnlyAndNoSampleDataWithoutSdta) {
  TSF2Bank bank = SimpleBank();
  bank.WithSdta = false;
  TBytes bytes = bank.Build();
  auto s = ReadSF2Image(bytes);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->SampleDataOffset, 0u);
  EXPECT_EQ(s->SampleDataSize, 0u);
  // A "shdr" with 45 bytes past its records keeps the whole ones.
  TBytes shdr(46 * 2 + 45, 0);
  // The 137 bytes hold two 46-byte records and 45 bytes, one short of a third. The other hydra
  // chunks are absent, and the bank must still read.
  auto t = ReadSF2Image(Riff("sfbk", {List("pdta", {Chunk("shdr", shdr)})}));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->shdr.size(), 2u);
}

TEST_F(SF2Reader, RefusesWhatIsNotABank) {
  TBytes good = SimpleBank().Build();
  TBytes dls = good;
  // Offset 8 holds the RIFF form type, so only the kind of file changes and the chunks stay well
  // formed.
  std::copy_n("DLS ", 4, dls.begin() + 8);
  for (const TBytes& b : {dls, TBytes{}}) EXPECT_FALSE(ReadSF2Image(b));
  std::string why;
  EXPECT_FALSE(ReadSF2File(Dir / "missing.sf2", &why));
  EXPECT_EQ(why, "it cannot be opened");
  EXPECT_FALSE(ReadSF2File(Put("dls.sf2", dls), &why));
  EXPECT_EQ(why, "it is not a SoundFont bank");
  // Cut inside the last sample header: the whole ones are kept, the
  // terminator is made up.
  TBytes cut(good.begin(), good.end() - 30);
  for (int from = 0; from < 2; ++from) {
    auto s = from ? ReadSF2Image(cut) : ReadSF2File(Put("cut.sf2", cut));
    ASSERT_TRUE(s);
    // One sample and its terminator take 92 bytes. Without the last 30, one whole header and 16
    // bytes remain, so the second record here is the made-up one.
    EXPECT_EQ(s->shdr.size(), 2u);
    EXPECT_EQ(s->Skipped, std::vector<std::string>{"the end of the file: the file is cut short; what it holds was read"});
  }
}

TEST_F(SF2Reader, DumpsTheBankToTheTraceSink) {
  TSF2Bank bank;
  bank.Frames = 20;
  // The first zone has no instrument and the second carries two modulators. The first modulator's
  // source bits add up to 0x0781: controller 1, direction down, bipolar, concave. It has no amount
  // source or transform, so its line leaves those parts out.
  bank.Presets.push_back({"Piano", 1, 0, {{{G(17, -50)}, {}}, {{R(43, 0, 64), G(41, 0)},
                                                              {{0x0081 | 0x0100 | 0x0200 | 0x0400, 48, 960, 0, 0},
                                                               {0x0002, 8, -2400, 0x0D | 0x0800, 1}}}}});
  // Generator 99 has no name in the dump, which gives the expected line " 3".
  bank.Insts.push_back({"Strings", {{{G(53, 0), G(99, 3)}, {}}}});
  bank.Samples.push_back({"Str", 0, 10, 2, 8, 32000, 61, -3, 0, 1});
  const auto file = Put("dump.sf2", bank.Build());
  std::vector<std::string> lines;
  {
    // The capture must exist before the read, since the dump is traced while the bank loads.
    TTraceCapture capture;
    auto s = ReadSF2File(file);
    ASSERT_TRUE(s);
    lines = capture.Lines();
    EXPECT_EQ(s->DumpLines, lines);
  }
  // The preset and instrument terminators do not show up in the dump, but the sample terminator
  // EOS does.
  const std::vector<std::string> expected = {
      " Piano wPreset 1 wBank 0 wPresetBagNdx 0 dwLibrary 0 dwGenre 0 dwMorphology 0",
      "PRESET BAG 1 OF 2",
      "pan -50",
      "PRESET BAG 2 OF 2",
      "keyRange Low:0 High:64",
      "Instrument 0",
      "sfModSrcOper index midi 1 Direct down BiPolartyp Concave / sfModDestOper initialAttenuation / modamount 960",
      "sfModSrcOper index NoteOn_Velocity Direct up UniPolartyp Linear / sfModDestOper initialFilterFc / modamount "
      "-2400 / sfModAmtSrcOper index Channel_Pressure Direct up UniPolartyp Convex / sfModTransOper SFTrans 1",
      " Instrument 0 Strings wInstBagNdx 0 ",
      "INSTRUMENT BAG 1 OF 1",
      "sampleID 0",
      " 3",
      "SampleID:0 Name Str dwStart 0 dwEnd 10 dwStartloop 2 dwEndloop 8 dwSampleRate 32000 byOriginalPitch 61 "
      "chPitchCorrection -3 wSampleLink 0 sfSampleType 1 ",
      "SampleID:1 Name EOS dwStart 0 dwEnd 0 dwStartloop 0 dwEndloop 0 dwSampleRate 0 byOriginalPitch 0 "
      "chPitchCorrection 0 wSampleLink 0 sfSampleType 0 ",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(SF2Reader, BuildsNoDumpWhenNobodyTraces) {
  // With tracing already on, the reader would fill DumpLines and the check below would mean
  // nothing.
  if (TraceEnabled()) GTEST_SKIP() << "tracing is on";
  auto s = ReadSF2Image(SimpleBank().Build());
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->DumpLines.empty());
}

}  // namespace
