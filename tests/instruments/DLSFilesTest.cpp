// DLS files: what the reader takes from each chunk, what the writer stores,
// round trips through files, saving over a collection's own file, and the
// outside check of every file these tests write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DLSImages.h"
#include "instruments/DLSFiles.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"

using namespace quor;
using namespace quor::test;
namespace fs = std::filesystem;

namespace {

class DLSFiles : public TDLSFolderTest {
 protected:  // Saves through a memory stream into a file the outside check walks later.
  fs::path Save(TDLSClass& c, const std::string& name) {
    TMemoryStream s;
    // EXPECT, not ASSERT, so a refused save is reported and the test still goes on with whatever
    // bytes reached the stream.
    EXPECT_TRUE(SaveDLS(c, s));
    WriteBytes(Dir / name, s.Bytes());
    return Dir / name;
  }
  static bool Holds(const TBytes& bytes, std::string_view what) {
    // Matches the letters at any offset, not just where a chunk starts. The sample data from Ramp
    // rises by one from byte to byte, so ids such as "rgn2" or "rcme" cannot turn up in it by
    // chance.
    return std::search(bytes.begin(), bytes.end(), what.begin(), what.end()) != bytes.end();
  }
};

// One instrument with one region of the given level and a wave of n bytes.
TBytes SmallCollection(bool level1, size_t dataBytes, std::initializer_list<TBytes> regionExtra = {},
                       std::initializer_list<TBytes> formExtra = {}) {
  // Both forms hold the same body: a header size of 8, a count of one and a single connection.
  // Only the ids differ between the levels, so any difference in the loaded models comes from how
  // the reader treats the ids.
  const TBytes art = level1 ? List("lart", {Chunk("art1", Cat({U32s({8, 1}), Connection(0, 0, 0x20A, 0, 777)}))})
                            : List("lar2", {Chunk("art2", Cat({U32s({8, 1}), Connection(0, 0, 0x20A, 0, 777)}))});
  // There is no "dlid" chunk unless formExtra brings one, so by default the collection gets its id
  // from the name of the file it is loaded from.
  return Riff("DLS ", {Chunk("colh", U32s({1})), Chunk("vers", U32s({1, 2})),
                       List("lins", {Instrument(0x100, 7, "Lead", {Region(level1 ? "rgn " : "rgn2", 0, {art, Cat(regionExtra)})})}),
                       Chunk("ptbl", U32s({8, 1, 0})), List("wvpl", {Wave("W", Ramp(dataBytes))}), Cat(formExtra),
                       List("INFO", {Chunk("INAM", Text("Small"))})});
}

}  // namespace

// Loads the same content in both forms and compares the models, then saves the level one model and
// looks for the ids in the written bytes.
TEST_F(DLSFiles, LevelOneReadsLikeLevelTwoAndIsWrittenAsLevelTwo) {
  auto one = LoadDLS(Put("one.dls", SmallCollection(true, 10)), false);
  auto two = LoadDLS(Put("two.dls", SmallCollection(false, 10)), false);
  ASSERT_TRUE(one && two);
  two->DLID = one->DLID;  // each is named by its file
  ExpectSameModel(*one, *two);
  // The expected values are the ones the Region and Wsmp builders put in: keys 36 to 60, velocity
  // up to 127, note 60 and fine tune -5. They are checked here because a comparison of two models
  // misses a mistake made alike in both.
  const TMDLSRegion& r = *one->Instruments[0]->Regions[0];
  EXPECT_EQ(std::make_tuple(r.KeyLow, r.KeyHigh, r.VelHigh, r.Options), std::make_tuple(36, 60, 127, 1));
  EXPECT_EQ(std::make_tuple(r.UnityNote, r.FineTune, r.Attenuation, r.SampleOptions),
            std::make_tuple(60, -5, static_cast<int32_t>(0xFFFF0000u), 3u));
  ASSERT_EQ(r.Connections.Count(), 1);
  EXPECT_EQ(r.Connections[0]->Scale, 777);
  EXPECT_EQ(one->Name, "Small");
  EXPECT_EQ(one->Instruments[0]->Name, "Lead");

  const TBytes written = FileBytes(Save(*one, "one-written.dls"));
  EXPECT_TRUE(Holds(written, "rgn2") && Holds(written, "lar2") && Holds(written, "art2"));
  // The blank in "rgn " matters: it tells the level one region from "rgn2", and from "lrgn", the
  // list around the regions, which stays in the output.
  EXPECT_FALSE(Holds(written, "rgn ") || Holds(written, "lart") || Holds(written, "art1"));
}

TEST_F(DLSFiles, RcmeOfAnySizeGivesItsFirstValueAndZeroWritesNone) {
  struct Row {
    TBytes Data;
    uint32_t Value;
  };
  // The rows cover a chunk of exactly four bytes, longer ones whose further values are dropped,
  // one of two bytes that still reads as 2, and an empty one that reads as 0.
  for (const Row& row : {Row{U32s({1}), 1}, Row{U32s({5, 0, 0, 0}), 5}, Row{U32s({3, 9, 9, 9, 9, 9}), 3},
                         Row{U16s({2}), 2}, Row{{}, 0}}) {
    auto c = LoadDLS(Put("r.dls", SmallCollection(false, 4, {Chunk("rcme", row.Data)})), false);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Instruments[0]->Regions[0]->RcmeValue, row.Value);
    const TBytes written = FileBytes(Save(*c, "rcme-written.dls"));
    // Zero and a missing chunk mean the same to the reader, so the writer can leave the chunk out
    // and the value still survives the second load below.
    EXPECT_EQ(Holds(written, "rcme"), row.Value != 0);
    auto back = LoadDLS(Dir / "rcme-written.dls", false);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Instruments[0]->Regions[0]->RcmeValue, row.Value);
  }
}

TEST_F(DLSFiles, SampleDataIsNotedOnLoadAndCopiedExactlyOnSave) {
  const fs::path file = Put("big.dls", SmallCollection(false, 100000));
  auto c = LoadDLS(file, false);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->Waves.Count(), 1);
  const TMDLSWave& w = *c->Waves[0];
  // Loading from a file records only where the samples lie, so Sample stays null. The file has to
  // stay in place for as long as the wave points into it.
  EXPECT_EQ(w.SourceFile, file.string());
  EXPECT_EQ(w.DataSize, 100000u);
  EXPECT_EQ(w.Sample, nullptr);
  EXPECT_EQ(WaveData(w), Ramp(100000));
  // Follows from Fmt(1, 1, 16): 1 channel * 16 bits / 8 gives 2 bytes a frame, and 22050 * 2 gives
  // 44100 bytes a second.
  EXPECT_EQ(w.Format, (TDLSWaveFormat{1, 1, 22050, 44100, 2, 16}));
  EXPECT_EQ(w.Name, "W");

  std::vector<int64_t> offsets;
  TMemoryStream s;
  // The optional third argument receives one offset for each wave, that of its first sample byte
  // in the stream.
  ASSERT_TRUE(SaveDLS(*c, s, &offsets));
  ASSERT_EQ(offsets.size(), 1u);
  const TBytes& out = s.Bytes();
  // A chunk's size field sits right before its data, so the four bytes ahead of the offset must
  // state the 100000 bytes that follow.
  EXPECT_EQ(LoadU32Le(out.data() + offsets[0] - 4), 100000u);
  EXPECT_EQ(TBytes(out.begin() + offsets[0], out.begin() + offsets[0] + 100000), Ramp(100000));
}

TEST_F(DLSFiles, UseCountsAndWaveLinksFollowTheTableIndexes) {
  // Two regions link to wave 1 and one to index 7, while the pool holds two waves. Both table
  // entries are 0, yet the links must still go by a wave's place in the pool.
  const TBytes image =
      Riff("DLS ", {List("lins", {Instrument(0, 0, "A", {Region("rgn2", 1), Region("rgn2", 1), Region("rgn2", 7)})}),
                    Chunk("ptbl", U32s({8, 2, 0, 0})), List("wvpl", {Wave("0", Ramp(2)), Wave("1", Ramp(2))})});
  auto c = LoadDLS(Put("uses.dls", image), false);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Waves[0]->UseCount, 0u);
  EXPECT_EQ(c->Waves[1]->UseCount, 2u);
  const TMDLSReglist& regions = c->Instruments[0]->Regions;
  EXPECT_EQ(regions[0]->Wave, c->Waves[1]);
  EXPECT_EQ(regions[2]->Wave, nullptr);  // index 7 lies past the pool
  // The index is kept although it leads to no wave, so what the file said is not lost.
  EXPECT_EQ(regions[2]->TableIndex, 7u);
}

TEST_F(DLSFiles, SavedAndLoadedAgainTheModelIsTheSame) {
  // The waves point into samples.raw here, while the loaded copy points into round.dls. That is
  // why the sample data is compared through WaveData and not by offset or file name.
  auto c = MakeCollection(Dir / "samples.raw");
  const fs::path file = Save(*c, "round.dls");
  EXPECT_EQ(c->Instruments[0]->RegionCount, 3u);  // stored back by the writer
  ASSERT_EQ(c->Cues.size(), 3u);
  EXPECT_EQ(c->Cues[0], 0u);
  auto back = LoadDLS(file, false);
  ASSERT_TRUE(back);
  ExpectSameModel(*c, *back);
  EXPECT_EQ(back->Cues, c->Cues);
  EXPECT_EQ(back->FileName, file.string());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaveData(*back->Waves[i]), WaveData(*c->Waves[i])) << i;
  // The regions of MakeCollection use the indexes 0, 0, 1 and 2, which gives two uses of the first
  // wave and one of each other wave.
  EXPECT_EQ(std::make_tuple(back->Waves[0]->UseCount, back->Waves[1]->UseCount, back->Waves[2]->UseCount),
            std::make_tuple(2u, 1u, 1u));
  // Each cue is the offset of its wave's "LIST" from the pool's first chunk.
  const TBytes bytes = FileBytes(file);
  for (uint32_t cue : back->Cues) {
    // WavePoolOffset lies at the pool's form type, so 4 steps over "wvpl" to the first chunk, from
    // which the cues count. Within the wave, 4 bytes of id and 4 of size put its own form type at
    // 8.
    const size_t at = back->WavePoolOffset + 4 + cue;
    EXPECT_EQ(std::string(bytes.begin() + at, bytes.begin() + at + 4), "LIST");
    EXPECT_EQ(std::string(bytes.begin() + at + 8, bytes.begin() + at + 12), "wave");
  }
  KeepArtifact(file, "collection.dls");
}

TEST_F(DLSFiles, SampleHeadersStateTheirSizeAndTheWriterWritesTheLoopsItHas) {
  const TDLSLoop a{16, 0, 100, 50}, b{16, 1, 7, 8};
  TBytes sizePastChunk = Wsmp(20, 1, {a});
  // Overwrites the first field, the header size. The chunk is 20 + 16 = 36 bytes long, so a reader
  // that trusted 200 would look for the loop far outside it.
  StoreU32Le(sizePastChunk.data(), 200);
  struct Row {
    TBytes Wsmp;
    std::vector<TDLSLoop> Loops;
  };
  // In the first row four filler bytes stand between the 20 known bytes and the loop, so a reader
  // that took loops from offset 20 would get the wrong values. The fourth row claims a loop but
  // ends after its 20 bytes, so none is read.
  for (const Row& row : {Row{Wsmp(24, 1, {a}), {a}},            // loops after a 24-byte header
                         Row{Wsmp(20, 5, {a, b}), {a, b}},       // count above the records held
                         Row{sizePastChunk, {a}},                // header size past the chunk: loops at 20
                         Row{Wsmp(8, 1, {}), {}},                // header size below 20
                         Row{TBytes(6, 0), {}}}) {               // a chunk shorter than the header
    // The region holds nothing but the sample header and the file has no wave pool. A whole file
    // without a pool still loads, unlike one that is cut before its pool.
    const TBytes image = Riff("DLS ", {List("lins", {Instrument(0, 0, "A", {List("rgn2", {Chunk("wsmp", row.Wsmp)})})})});
    auto c = LoadDLS(Put("wsmp.dls", image), false);
    ASSERT_TRUE(c);
    const TMDLSRegion& r = *c->Instruments[0]->Regions[0];
    EXPECT_EQ(r.Loops, row.Loops);
    // The count is brought down to the loops really read: the row that states 5 and holds 2 ends
    // with 2. The writer can then rely on the count and the list agreeing.
    EXPECT_EQ(r.LoopCount, row.Loops.size());
    const TBytes out = FileBytes(Save(*c, "wsmp-written.dls"));
    auto back = LoadDLS(Dir / "wsmp-written.dls", false);
    ASSERT_TRUE(back);
    // Whatever header size came in, the writer puts out 20, so 24, 200 and 8 all come back as 20
    // with the loops unchanged.
    EXPECT_EQ(back->Instruments[0]->Regions[0]->WsmpSize, 20u);
    EXPECT_EQ(back->Instruments[0]->Regions[0]->Loops, row.Loops);
  }
}

TEST_F(DLSFiles, OnlyPcmAndFloatFormatsAreKept) {
  struct Row {
    TBytes Fmt;
    uint16_t Tag;
  };
  // Tag is what the loaded wave must show: tags 1 and 3 pass through, while 2 and 0xFFFE end as 0.
  for (const Row& row : {Row{Fmt(1, 2, 24), 1}, Row{Fmt(3, 1, 32), 3}, Row{Fmt(1, 1, 8), 1}, Row{Fmt(2, 1, 4), 0},
                         Row{Fmt(0xFFFE, 2, 16), 0}}) {
    const TBytes image = Riff("DLS ", {List("wvpl", {Wave("w", Ramp(4), row.Fmt)})});
    auto c = LoadDLS(Put("fmt.dls", image), false);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Waves[0]->Format.FormatTag, row.Tag);
    // A refused format is cleared as a whole. Channels or bit depth left behind would describe
    // samples that cannot be played that way.
    if (row.Tag == 0) EXPECT_EQ(c->Waves[0]->Format, TDLSWaveFormat{});
  }
}

TEST_F(DLSFiles, DataIsNotedOnlyInsideAWaveOfThePool) {
  // Three places for a "data" chunk: in a wave outside the pool, in a list nested within a pool
  // wave, and directly in a pool wave. The sizes 8 and 6 tell which one was taken.
  const TBytes image = Riff("DLS ", {List("wave", {Chunk("data", Ramp(8))}),
                                     List("wvpl", {List("wave", {List("xtra", {Chunk("data", Ramp(8))})}),
                                                   List("wave", {Chunk("data", Ramp(6))})})});
  auto c = LoadDLS(Put("where.dls", image), false);
  ASSERT_TRUE(c);
  // The wave outside the pool is not counted. The one with the nested data is, though it holds no
  // samples, since dropping it would shift the indexes of the waves after it.
  ASSERT_EQ(c->Waves.Count(), 2);
  EXPECT_EQ(c->Waves[0]->DataSize, 0u);
  EXPECT_EQ(c->Waves[0]->SourceFile, "");
  EXPECT_EQ(c->Waves[1]->DataSize, 6u);
}

TEST_F(DLSFiles, CollectionsWithoutDlidAreNamedByTheirFile) {
  struct Row {
    std::string File;
    bool DefaultGM;
    std::string Expected;  // 16 bytes
  };
  const std::string longName = "a-long-file-name-of-a-bank.dls";
  // The id takes 16 bytes of the file name without its folder: the long name is cut to
  // "a-long-file-name", and the 9 letters of "short.dls" are followed by 7 zero bytes.
  for (const Row& row : {Row{longName, false, longName.substr(0, 16)}, Row{"short.dls", false, std::string("short.dls") + std::string(7, '\0')}}) {
    auto c = LoadDLS(Put(row.File, SmallCollection(false, 2)), row.DefaultGM);
    ASSERT_TRUE(c);
    EXPECT_EQ(std::string(c->DLID.Bytes.begin(), c->DLID.Bytes.end()), row.Expected);
    // An instrument of a collection without its own id is given the default GM id, even though the
    // load did not ask for the default GM collection. With a "dlid" chunk, as below, this field
    // stays null.
    EXPECT_EQ(c->Instruments[0]->CollectionGUID, GUID_DefaultGMCollection);
  }
  TGuid id;
  id.Bytes[3] = 9;
  const TBytes withDlid = SmallCollection(false, 2, {}, {Chunk("dlid", TBytes(id.Bytes.begin(), id.Bytes.end()))});
  auto own = LoadDLS(Put("own.dls", withDlid), false);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->DLID, id);
  EXPECT_TRUE(own->Instruments[0]->CollectionGUID.IsNull());
  // The same file loaded as the default GM collection: the flag wins over the id stored in the
  // file.
  auto gm = LoadDLS(Dir / "own.dls", true);
  ASSERT_TRUE(gm);
  EXPECT_EQ(gm->DLID, GUID_DefaultGMCollection);
  EXPECT_EQ(GuidToString(GUID_DefaultGMCollection), "{F17E8673-C3B4-11D1-870B-00600893B1BD}");
}

TEST_F(DLSFiles, BrokenFilesLoadAsNothingAndSayWhy) {
  const TBytes good = SmallCollection(false, 40);
  TBytes otherForm = good;
  // Byte 8 is the first letter of the form type, after "RIFF" and the size, so "DLS " becomes "XLS
  // " in a file that is otherwise whole. The row cut at 10 bytes ends in the middle of that same
  // type.
  otherForm[8] = 'X';
  struct TRow {
    TBytes Bytes;
    std::string Why;
  };
  const std::vector<TRow> rows = {
      {otherForm, "it is not a DLS collection"},
      {TBytes{}, "it is not a DLS collection"},
      {TBytes(good.begin(), good.begin() + 10), "it is not a DLS collection"},
      // Cut inside the instruments: the wave pool is never met.
      {TBytes(good.begin(), good.begin() + 100), "its wave pool cannot be read"},
  };
  for (const TRow& row : rows) {
    std::string why;
    EXPECT_EQ(LoadDLS(Put("bad.dls", row.Bytes), false, &why), nullptr);
    // Compares only the start of the reason, as further detail may follow it. A missing file is
    // checked for its exact text further down.
    EXPECT_EQ(why.substr(0, row.Why.size()), row.Why);
    EXPECT_EQ(LoadDLS(std::span<const uint8_t>(row.Bytes), false), nullptr);
  }
  std::string why;
  EXPECT_EQ(LoadDLS(Dir / "missing.dls", false, &why), nullptr);
  EXPECT_EQ(why, "it cannot be opened");
  auto fromMemory = LoadDLS(std::span<const uint8_t>(good), false);
  ASSERT_TRUE(fromMemory);
  // With no file behind the bytes there is nothing a wave could point to, so the source stays
  // empty.
  EXPECT_EQ(fromMemory->Waves[0]->SourceFile, "");
  EXPECT_TRUE(fromMemory->Skipped.empty());
}

// Three instruments and two waves; each row damages one part, which alone is
// passed over and named in the collection's list of skipped parts.
TEST_F(DLSFiles, ADamagedPartCostsOnlyItself) {
  const TBytes image = Riff(
      "DLS ", {Chunk("vers", U32s({1, 2})),
               List("lins", {Instrument(0, 1, "One", {Region("rgn2", 0)}),
                             Instrument(0, 2, "Two", {Region("rgn2", 0), Region("rgn2", 1)}),
                             Instrument(0, 3, "Three", {Region("rgn2", 1)})}),
               Chunk("ptbl", U32s({8, 2, 0, 0})), List("wvpl", {Wave("W0", Ramp(40)), Wave("W1", Ramp(30))}),
               List("INFO", {Chunk("INAM", Text("Bank"))})});
  // Counts hits from 0. Stepping one byte past the last hit keeps the search from finding it
  // again. At least n + 1 hits must exist, or the iterator would be moved past the end.
  auto nth = [](const TBytes& b, std::string_view what, int n) {
    auto at = b.begin();
    for (int i = 0; i <= n; ++i) {
      if (i) ++at;
      at = std::search(at, b.end(), what.begin(), what.end());
    }
    return static_cast<size_t>(at - b.begin());
  };
  // The stated size of the n-th chunk id, or of the list of the n-th form type.
  auto forge = [&](std::string_view id, int n, uint32_t size, bool list = false) {
    // Works on a copy, so each row carries exactly one damage and the image stays whole for the
    // next.
    TBytes b = image;
    // A chunk's size follows its id, 4 bytes on. A list's form type comes after its size, so there
    // the field lies 4 bytes back.
    StoreU32Le(b.data() + nth(b, id, n) + (list ? -4 : 4), size);
    return b;
  };
  struct TRow {
    const char* Name;
    TBytes Bytes;
    std::vector<std::string> Names;  // of the instruments that load
    std::vector<int> Regions;
    std::string Skipped;             // the one line, up to its reason
  };
  // The forged size 0xFFFF is 65535, far more than the whole image, so the part claims to run past
  // its end. Hits count from 0 but messages from 1: "rgnh" hit 2 is the third region of the image,
  // which is region 2 of instrument 2.
  const std::vector<TRow> rows = {
      {"name", forge("INAM", 1, 0xFFFF), {"One", "", "Three"}, {1, 2, 1}, "instrument 2: its name: "},
      {"instrument header", forge("insh", 1, 0xFFFF), {"One", "Three"}, {1, 1}, "instrument 2: "},
      {"instrument list", forge("ins ", 1, 0xFFFF, true), {"One", "Three"}, {1, 1}, "instrument 2: its list header"},
      {"region", forge("rgnh", 2, 0xFFFF), {"One", "Two", "Three"}, {1, 1, 1}, "instrument 2, region 2: "},
      {"region list", forge("rgn2", 2, 0xFFFF, true), {"One", "Two", "Three"}, {1, 1, 1},
       "instrument 2, region 2: its list header"},
      {"wave", forge("fmt ", 1, 0xFFFF), {"One", "Two", "Three"}, {1, 2, 1}, "wave 2: "},
      {"last byte", TBytes(image.begin(), image.end() - 1), {"One", "Two", "Three"}, {1, 2, 1},
       "the end of the file: the file is cut short"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Each image is loaded from a file and from memory. The two loads read the waves in different
    // ways but must skip the same part and give the same message.
    for (int from = 0; from < 2; ++from) {
      auto c = from ? LoadDLS(std::span<const uint8_t>(row.Bytes), false) : LoadDLS(Put("d.dls", row.Bytes), false);
      ASSERT_TRUE(c);
      std::vector<std::string> names;
      std::vector<int> regions;
      for (const TMDLSInstrument* i : c->Instruments) {
        names.push_back(i->Name);
        regions.push_back(i->Regions.Count());
      }
      EXPECT_EQ(names, row.Names);
      EXPECT_EQ(regions, row.Regions);
      EXPECT_EQ(c->Waves.Count(), 2);
      // Exactly one line: a damaged part must not set off further reports from the parts inside or
      // after it.
      ASSERT_EQ(c->Skipped.size(), 1u);
      EXPECT_EQ(c->Skipped[0].substr(0, row.Skipped.size()), row.Skipped) << c->Skipped[0];
    }
  }
  // A damaged wave keeps its place in the pool and plays nothing.
  auto c = LoadDLS(forge("fmt ", 1, 0xFFFF), false);
  EXPECT_EQ(c->Waves[1]->DataSize, 0u);
  EXPECT_EQ(c->Waves[0]->DataSize, 40u);
  // A damaged wave pool refuses the file: the regions would play other waves.
  std::string why;
  EXPECT_EQ(LoadDLS(forge("wvpl", 0, 0xFFFF, true), false, &why), nullptr);
  EXPECT_EQ(why.substr(0, 28), "its wave pool cannot be read");
}

TEST(DLSFilesMessage, OneMessageListsEverySkippedPart) {
  // An empty result means there is nothing to tell the user, so a caller can test for that alone.
  EXPECT_EQ(SkippedPartsMessage("gm.dls", {}), "");
  EXPECT_EQ(SkippedPartsMessage("gm.dls", {"instrument 2: its name: a chunk", "wave 3: gone"}),
            "Some parts of \"gm.dls\" are damaged and were skipped:\ninstrument 2: its name: a chunk\nwave 3: gone");
  const std::string many = SkippedPartsMessage("x.dls", std::vector<std::string>(25, "part"));
  // Of the 25 parts 20 are listed. The title, 20 parts and the closing line make 22 lines, hence
  // 21 line breaks.
  EXPECT_EQ(std::count(many.begin(), many.end(), '\n'), 21);
  EXPECT_NE(many.find("... and 5 more."), std::string::npos);
}

TEST_F(DLSFiles, SavingOverItsOwnFileRelinksTheWaves) {
  auto made = MakeCollection(Dir / "samples.raw");
  const fs::path file = Dir / "own.dls";
  SaveDLSFile(*made, file);
  auto c = LoadDLS(file, false);
  ASSERT_TRUE(c);
  std::vector<TBytes> before;
  // The samples are copied out first, because the save replaces the very file the waves read from.
  for (const TMDLSWave* w : c->Waves) before.push_back(WaveData(*w));
  // With the kit gone the file holds less ahead of the samples, so old offsets would point to the
  // wrong bytes. Its wave stays in the pool, though no region uses it now.
  c->Instruments.DeleteAndFree(1);  // the file changes shape under the waves
  c->Name = "Edited";
  SaveDLSFile(*c, file);
  for (int i = 0; i < c->Waves.Count(); ++i) {
    EXPECT_EQ(c->Waves[i]->SourceFile, file.string());
    // Reads through the waves of the collection in memory, not a fresh load, so it fails if their
    // offsets still describe the file as it was before the save.
    EXPECT_EQ(WaveData(*c->Waves[i]), before[static_cast<size_t>(i)]) << i;
  }
  auto back = LoadDLS(file, false);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Name, "Edited");
  for (int i = 0; i < c->Waves.Count(); ++i) EXPECT_EQ(WaveData(*back->Waves[i]), before[static_cast<size_t>(i)]);
}

TEST_F(DLSFiles, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  auto c = MakeCollection(Dir / "samples.raw");
  const fs::path file = Dir / "keep.dls";
  SaveDLSFile(*c, file);
  const TBytes old = FileBytes(file);
  // First failure: the source of the last wave does not exist.
  c->Waves[2]->SourceFile = (Dir / "gone.raw").string();
  EXPECT_THROW(SaveDLSFile(*c, file), EQuor);
  c->Waves[2]->SourceFile = (Dir / "samples.raw").string();
  // Second failure: the source is there again, but with 3001 bytes it cannot supply 100000.
  c->Waves[2]->DataSize = 100000;  // more than the source holds
  EXPECT_THROW(SaveDLSFile(*c, file), EQuor);
  EXPECT_EQ(FileBytes(file), old);
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Dir)) ++files;
  EXPECT_EQ(files, 2);  // samples.raw and keep.dls
}

// Each kind of collection the writer makes, walked by an independent reader.
TEST_F(DLSFiles, WrittenFilesPassTheOutsideCheck) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "Debian's python3 is not installed";
  std::vector<fs::path> files;
  auto c = MakeCollection(Dir / "samples.raw");
  files.push_back(Save(*c, "made.dls"));
  SaveDLSFile(*c, Dir / "made-file.dls");
  files.push_back(Dir / "made-file.dls");
  TDLSClass empty;
  files.push_back(Save(empty, "empty.dls"));
  for (bool level1 : {true, false}) {
    // 1001 bytes of samples make the data chunk odd, so the walk also meets a pad byte.
    auto small = LoadDLS(Put("small.dls", SmallCollection(level1, 1001, {Chunk("rcme", U32s({1}))})), false);
    ASSERT_TRUE(small);
    files.push_back(Save(*small, level1 ? "level1.dls" : "level2.dls"));
  }
  std::string cmd = "/usr/bin/python3 " + std::string(QUOR_SOURCE_DIR) + "/tests/instruments/dls_walk.py";
  for (const fs::path& f : files) cmd += " '" + f.string() + "'";
  // Both output streams go into the file, so the reader's complaint can be shown when the status
  // is not 0.
  cmd += " > '" + (Dir / "walk.txt").string() + "' 2>&1";
  const int status = std::system(cmd.c_str());
  EXPECT_EQ(status, 0) << ReadText(Dir / "walk.txt");
  // An exit status of 0 alone could also come from a script that looked at nothing; this line
  // shows that it walked the file.
  EXPECT_NE(ReadText(Dir / "walk.txt").find("made.dls: ok"), std::string::npos);

  // And one breakage of each kind the check is there to find.
  TBytes bad = FileBytes(files[0]);
  // Byte 4 is the lowest byte of the RIFF size. Flipping its second bit moves the stated size by
  // 2, so it no longer agrees with the length of the file.
  bad[4] ^= 2;
  WriteBytes(Dir / "bad.dls", bad);
  EXPECT_NE(std::system(("/usr/bin/python3 " + std::string(QUOR_SOURCE_DIR) +
                         "/tests/instruments/dls_walk.py '" + (Dir / "bad.dls").string() + "' > /dev/null").c_str()),
            0);
}

// Loading from a file reads the waves' headers ahead where the pool table
// says they lie; whatever the table says, the collection is the one the
// walk finds, as from memory (where nothing is read ahead).
TEST_F(DLSFiles, APoolTableThatPointsAnywhereLoadsTheSameCollection) {
  std::vector<TBytes> waves;
  std::vector<uint32_t> cues;
  uint32_t at = 0;
  for (int i = 0; i < 30; ++i) {
    // Odd and even sizes, a few bytes to 40 kB; one name longer than a
    // header read ahead holds.
    const std::string name = i == 7 ? std::string(700, 'n') : "W" + std::to_string(i);
    // The start value i gives each wave its own pattern, so samples taken from a neighbour do not
    // pass as right. The sizes jump about: 3 bytes for wave 0, 7922 for wave 1, 39598 for wave 5.
    waves.push_back(Wave(name, Ramp(static_cast<size_t>(3 + (i * 7919) % 40000), static_cast<uint8_t>(i))));
    // A cue counts from the pool's first chunk, so the first is 0 and each next one adds the full
    // length of the wave before, header and pad byte included.
    cues.push_back(at);
    at += static_cast<uint32_t>(waves.back().size());
  }
  TBytes pool = Id4("wvpl");
  for (const TBytes& w : waves) pool.insert(pool.end(), w.begin(), w.end());
  // Count and entries are given apart, so the table can state more than it holds. The "dlid" chunk
  // is needed because a collection without one is named by its file, and the copy from memory has
  // no file.
  auto image = [&](const std::vector<uint32_t>& table, uint32_t count) {
    TBytes ptbl = U32s({8, count});
    for (uint32_t c : table) ptbl = Cat({ptbl, U32s({c})});
    return Riff("DLS ", {Chunk("dlid", Ramp(16, 9)), Chunk("colh", U32s({1})),
                         List("lins", {Instrument(0, 1, "Lead", {Region("rgn2", 3), Region("rgn2", 29)})}),
                         Chunk("ptbl", ptbl), Chunk("LIST", pool), List("INFO", {Chunk("INAM", Text("Pool"))})});
  };
  std::vector<uint32_t> middles, outside;
  // 301 bytes on from wave 1 lies within its samples, which begin 96 bytes in. Wave 0 is only 100
  // bytes long, so its entry lands 201 bytes into wave 1. What is found there are ramp bytes, not
  // a chunk header.
  for (uint32_t c : cues) middles.push_back(c + 301);
  // Entries close to 4 GB. The first is 256 short of 2^32 and the pool begins further into the
  // file than that, so a sum kept in 32 bits would wrap round to a place inside the file.
  for (uint32_t c : cues) outside.push_back(0xFFFFFF00u - c);
  const struct {
    const char* What;
    TBytes Bytes;
  } rows[] = {{"right", image(cues, 30)},
              {"all at the first wave", image(std::vector<uint32_t>(30, 0), 30)},
              {"inside the sample data", image(middles, 30)},
              {"past the file", image(outside, 30)},
              {"more than it holds", image(cues, 0xFFFFFFFFu)},
              {"none", image({}, 0)}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    auto fromMemory = LoadDLS(std::span<const uint8_t>(row.Bytes), false);
    auto fromFile = LoadDLS(Put("pool.dls", row.Bytes), false);
    ASSERT_TRUE(fromMemory);
    ASSERT_TRUE(fromFile);
    // Always 30, even for the table that lists none: the pool itself decides how many waves there
    // are, the table only helps to find them sooner.
    ASSERT_EQ(fromFile->Waves.Count(), 30);
    ExpectSameModel(*fromMemory, *fromFile);
    EXPECT_EQ(fromFile->Skipped, fromMemory->Skipped);
    EXPECT_EQ(fromFile->Waves[7]->Name, std::string(700, 'n'));
    for (int i = 0; i < 30; ++i) {
      // The offsets must agree too, as a wave read ahead from a wrong place could have the right
      // size and name and still point at other bytes.
      EXPECT_EQ(fromFile->Waves[i]->DataOffset, fromMemory->Waves[i]->DataOffset) << i;
      EXPECT_EQ(WaveData(*fromFile->Waves[i]), Ramp(static_cast<size_t>(3 + (i * 7919) % 40000), static_cast<uint8_t>(i)))
          << i;
    }
  }
}
