// The part, line, attribute, score and table chunks: each written, read,
// resolved and written again byte for byte, their stored special cases, and
// how damaged chunks read.
#include <gtest/gtest.h>

#include <functional>

#include "FilesFixture.h"
#include "FilesWalk.h"
#include "files/SongChunks.h"
#include "platform/ByteCursor.h"
#include "song/Museq.h"
#include "song/PartDataUnit.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"
#include "base/BigSet.h"

using namespace quor;
using namespace quor::test;

namespace {

// Two parts chosen to differ: the first fills the numbered-staff fields and has a GUID, the second
// is an audio part that keeps a null GUID. The tests below rely on both cases being present in one
// image.
void MakeParts(TPartData& parts) {
  TSinglePartData* a = parts.AddNewPart(kPartMidi, 3, "Flöte");
  a->StaffKind = kStaffNumbered;
  a->NumberRange = 1;
  a->NumberForceKey = 1;
  a->RecordState = 2;
  a->PartGuid = GuidOf(9);
  a->StaffBreaks.SetBreaks(std::vector<int32_t>{0, 4, 8});
  a->Tuning[7] = 40;
  a->VoiceStemDirections = {-1, 1, -1, 1};
  // 0.75 is a sum of powers of two, so the conversion to the 48-bit real loses nothing.
  a->PageFormat[2] = DoubleToReal48(0.75);
  a->ShortName = "Fl.";
  TSinglePartData* b = parts.AddNewPart(kPartAudio, 5, "Vocal");
  b->RecordState = 1;  // stored as 0
  b->Height = 140;
  b->DrumSet = 1;
}

// Initial values, line modes and two initial instruments, at keys 0 and 2. The first instrument
// sets every field that InstrumentKeyIsReadFromVersionThreeOn compares, so changing a number here
// means changing it there.
void MakeLines(TLineData& lines) {
  lines.InitialValues.SetValue(0, 3, 7, 100);
  lines.InitialValues.SetValue(-1, 6, 0, 8192);
  lines.InitialValues.SetProgram(2, 0, 1, 40);
  // The modes go in with key 9 before key 4, so the round trip also covers entries that were not
  // added in ascending order.
  lines.LineModes.SetMode(9, 1);
  lines.LineModes.SetMode(4, 2);
  TInitialInstrument* i = lines.InitialBand.Rekey(-1, 0);
  i->ProgramWord = 0x00010005;
  i->InstrumentKey = 12;
  i->Transpose = -12;
  i->BendRange = 7;
  TInitialInstrument* j = lines.InitialBand.Rekey(-1, 2);
  j->ProgramWord = 0x80000000;
}

// The composer's name loses a letter in the first write. What is read back already holds the '?',
// which is then written unchanged, so the two images still agree.
void MakeAttributes(TSongAttributes& a) {
  a.SongName = "Song";
  a.MainTitle = "Title";
  a.Composer = "Dvořák";  // not in the 8-bit set: stored as '?'
  a.RightsLine = "© 2024";
  a.ScorePageFormat.Scale = 0.8;
  a.PartPageFormat.TitleY = 1.25;
  a.LyricLineDist = 14;
  a.ChordSymbolY = -30;
  a.ReservedValue = 0x01020304;
  a.ReservedBytes = {5, 6, 7};
  a.BarNumberMode = 2;
  a.MaxBeamAngle = 0.33;
  a.MinStemLength = 9;
  a.StaffBreaks.SetBreaks(std::vector<int32_t>{0, 2, 6});
}

// Twelve fonts of which ten count as predefined. The two numbers differ on purpose, so a reader
// that mixed up the table size with the predefined count would be noticed.
void MakeFonts(TSongFontInformation& f) {
  f.PredefinedCount = 10;
  for (int i = 0; i < 12; ++i) {
    TSongFontRec rec;
    rec.SetKindName("Kind " + std::to_string(i));
    rec.LogFont.Height = -10 - i;
    rec.LogFont.Weight = 700;
    rec.LogFont.SetFace("Arial");
    f.FontTable.push_back(rec);
  }
}

// Two definitions, the first with two parts and a connection, the second with one part. One of the
// suppressed ranges begins and ends at the same number.
void MakeSystems(TSystemsManager& m) {
  m.PlacePart(0, 3, 0);
  m.PlacePart(0, 5, 1);
  m.SetConnection(0, 0, kConnBrace, kConnGroupStart);
  m.AddSuppressedRange(0, 1, 4, 7);
  m.AddSuppressedRange(0, 1, 10, 10);
  m.PlacePart(1, 5, 0);
}

// One row of the round-trip test. The two steps share no song objects: all that passes from Write
// to Rewrite is the bytes and what the reader made of them.
struct TRoundTrip {
  const char* Name;
  std::function<void(TStream&)> Write;
  // Writes again from what the reader built (after resolving).
  std::function<void(TSongChunkReader&, TStream&)> Rewrite;
};

}  // namespace

// Each row is written, read as a version 4 file and written again from the reader's objects. Equal
// bytes show that what was stored survives; the values themselves are checked in the tests further
// down.
TEST(SongChunks, EachWritableChunkRoundTripsByteForByte) {
  TFakePlayer player;
  player.Kinds[0] = kNodeSampler;
  player.Resolved[0] = GuidOf(7);
  TFakeCollections installed;
  installed.Items = {{GuidOf(1), "GM"}, {GuidOf(2), "Orgel"}, {GuidOf(7), "Strings"}};
  const TProgramWriteServices services{&player, &installed};

  const TRoundTrip rows[] = {
      {"parts",
       [](TStream& s) {
         TPartData parts;
         MakeParts(parts);
         WritePartData(s, parts);
       },
       [](TSongChunkReader& r, TStream& s) { WritePartData(s, *r.Parts); }},
      {"lines",
       [&](TStream& s) {
         TLineData lines;
         MakeLines(lines);
         TBigSet set;
         WriteLineData(s, lines, set, services);
         EXPECT_EQ(set.First(), 2);
       },
       [&](TSongChunkReader& r, TStream& s) {
         TFakeResolver resolver;
         // The instruments read from a file are resolved before they are written again. The two
         // instruments from MakeLines account for the two calls expected.
         ResolveInitialBand(r.Lines->InitialBand, r.InstrumentSources, r.CollectionRefs, resolver);
         EXPECT_EQ(resolver.Calls.size(), 2u);
         TBigSet set;
         WriteLineData(s, *r.Lines, set, services);
       }},
      {"attributes",
       [](TStream& s) {
         TSongAttributes a;
         MakeAttributes(a);
         WriteSongAttributes(s, a);
       },
       [](TSongChunkReader& r, TStream& s) { WriteSongAttributes(s, *r.Attributes); }},
      {"fonts",
       [](TStream& s) {
         TSongFontInformation f;
         MakeFonts(f);
         WriteSongFonts(s, f);
       },
       [](TSongChunkReader& r, TStream& s) { WriteSongFonts(s, *r.Fonts); }},
      {"drum information",
       [](TStream& s) {
         TDrumInformation d;
         d.NewBlock()->fill(0x5A);
         (*d.Item(0))[2815] = 1;
         WriteDrumInfo(s, d);
       },
       [](TSongChunkReader& r, TStream& s) { WriteDrumInfo(s, *r.DrumInfo); }},
      {"score systems",
       [](TStream& s) {
         TSystemsManager m;
         MakeSystems(m);
         WriteScoreSystems(s, m);
       },
       [](TSongChunkReader& r, TStream& s) { WriteScoreSystems(s, *r.Systems); }},
      {"play area",
       [](TStream& s) {
         TinitialTempo t;
         t.SetTempo(123.5);
         WritePlayArea(s, TPlayArea{-3, 200}, t);
       },
       [](TSongChunkReader& r, TStream& s) { WritePlayArea(s, *r.PlayArea, *r.InitialTempo); }},
      {"collection references",
       [&](TStream& s) {
         TBigSet set;
         set.Include(2);
         set.Include(0);
         WriteCollectionRefs(s, set, installed);
       },
       [](TSongChunkReader& r, TStream& s) {
         TFakeCollections again;
         TBigSet set;
         for (const TCollectionRef& ref : r.CollectionRefs) {
           // The index is taken before the item is added, so it is the place the item will get.
           // The collections sat at 0 and 2 in the first write and sit at 0 and 1 now; the bytes
           // still agree because a reference is stored as GUID and name, without an index.
           set.Include(static_cast<int32_t>(again.Items.size()));
           again.Items.push_back({ref.Guid, ref.Name});
         }
         WriteCollectionRefs(s, set, again);
       }},
  };
  for (const TRoundTrip& row : rows) {
    SCOPED_TRACE(row.Name);
    const auto first = FormImage(row.Write);
    TChunksImage image = ReadChunksImage(first, 4);
    ASSERT_TRUE(image.Walked);
    const auto second = FormImage([&](TStream& s) { row.Rewrite(*image.Reader, s); });
    // A form with nothing in it is 12 bytes long. Without this check two empty images would
    // compare as equal.
    EXPECT_GT(first.size(), 12u);
    EXPECT_EQ(FormBody(first), FormBody(second));
  }
}

// Looks at the stored word itself and then at what the reader makes of it, since a round trip
// alone would not show where the bits are kept.
TEST(SongChunks, PartHeadStoresNumberedStaffBitsAndArmedState) {
  TPartData parts;
  MakeParts(parts);
  parts.PartAt(1)->NumberRange = 1;  // kind 1: never stored
  const auto image = FormImage([&](TStream& s) { WritePartData(s, parts); });
  // The first "pahe" data begins after RIFF head, LIST head and chunk head.
  TByteReader r(image.data() + 12 + 12 + 8 + 16, 4);
  // The staff kind, 6, shares its 32-bit word with the two numbered-staff fields, which take the
  // top two bits. With both set the word is 0xC0000006.
  EXPECT_EQ(r.U32(), 6u | 0x80000000u | 0x40000000u);
  TChunksImage read = ReadChunksImage(image, 4);
  ASSERT_TRUE(read.Walked);
  TSinglePartData* a = read.Reader->Parts->FindPart(0);
  TSinglePartData* b = read.Reader->Parts->FindPart(1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(std::tie(a->StaffKind, a->NumberRange, a->NumberForceKey, a->RecordState),
            std::make_tuple(6, uint8_t{1}, uint8_t{1}, uint8_t{2}));
  // The range given to the second part is gone because its staff kind is not the numbered one, and
  // its record state 1 comes back as 0. The first part's state 2 above is kept.
  EXPECT_EQ(std::tie(b->StaffKind, b->NumberRange, b->RecordState), std::make_tuple(1, uint8_t{0}, uint8_t{0}));
  EXPECT_EQ(a->Name, "Flöte");
  EXPECT_EQ(a->PartGuid, GuidOf(9));
  EXPECT_EQ(a->StaffBreaks.Breaks(), (std::vector<int32_t>{0, 4, 8}));
  // One part with a GUID is enough to set this, even though the second part has none.
  EXPECT_TRUE(read.Reader->PartGuidsPresent);
  EXPECT_TRUE(b->PartGuid.IsNull());
}

// A null GUID is left out of the file altogether, so the chunk id must not occur anywhere in the
// image, and the reader must report that no part GUIDs were present.
TEST(SongChunks, NoGuidChunkForAZeroGuid) {
  TPartData parts;
  parts.AddNewPart(kPartMidi, 0, "P");
  const auto image = FormImage([&](TStream& s) { WritePartData(s, parts); });
  EXPECT_EQ(std::string(image.begin(), image.end()).find("pefg"), std::string::npos);
  TChunksImage read = ReadChunksImage(image, 4);
  EXPECT_FALSE(read.Reader->PartGuidsPresent);
}

// An empty mode table still gets its chunk, holding four bytes and no entries.
TEST(SongChunks, LineModesWithoutEntriesAreFourBytes) {
  TLineData lines;
  TBigSet set;
  const auto image = FormImage([&](TStream& s) { WriteLineData(s, lines, set, {}); });
  const std::string text(image.begin(), image.end());
  const size_t at = text.find("lnmo");
  ASSERT_NE(at, std::string::npos);
  // The chunk size follows the four bytes of the id, hence the offset of 4.
  EXPECT_EQ(TByteReader(image.data() + at + 4, 4).U32(), 4u);
}

// The same bytes are read under four version numbers, so a difference in the result can come only
// from the version.
TEST(SongChunks, InstrumentKeyIsReadFromVersionThreeOn) {
  TLineData lines;
  MakeLines(lines);
  TBigSet set;
  const auto image = FormImage([&](TStream& s) { WriteLineData(s, lines, set, {}); });
  for (uint32_t version : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(version);
    TChunksImage read = ReadChunksImage(image, version);
    TFakeResolver resolver;
    ResolveInitialBand(read.Reader->Lines->InitialBand, read.Reader->InstrumentSources, {}, resolver);
    TInitialInstrument* i = read.Reader->Lines->InitialBand.FindInstrument(0);
    ASSERT_NE(i, nullptr);
    // Before version 3 the stored 12 is ignored and the key stays at -1. The other fields compared
    // below do not depend on the version.
    EXPECT_EQ(i->InstrumentKey, version >= 3 ? 12 : -1);
    EXPECT_EQ(std::tie(i->ProgramWord, i->Transpose, i->BendRange),
              std::make_tuple(0x00010005, int16_t{-12}, int16_t{7}));
  }
}

TEST(SongChunks, FontTableKeepsItsPredefinedEntries) {
  TSongFontInformation fonts;
  MakeFonts(fonts);
  const auto image = FormImage([&](TStream& s) { WriteSongFonts(s, fonts); });
  // A 12-byte form head, an 8-byte chunk head, a 4-byte number and twelve records of 86 bytes,
  // 1056 bytes in all. The one number is the predefined count; the table size follows from the
  // chunk's length.
  EXPECT_EQ(image.size(), 12u + 8 + 4 + 86 * 12);
  TChunksImage read = ReadChunksImage(image, 4);
  ASSERT_TRUE(read.Reader->Fonts);
  EXPECT_EQ(read.Reader->Fonts->PredefinedCount, 10);
  ASSERT_EQ(read.Reader->Fonts->FontTable.size(), 12u);
  EXPECT_EQ(read.Reader->Fonts->FontTable[11].KindNameText(), "Kind 11");
  EXPECT_EQ(read.Reader->Fonts->FontTable[3].LogFont.Face(), "Arial");
}

// Part breaks and attribute breaks have separate readers, and both must drop entries that do not
// ascend. The first image tests the attributes, the second one the part.
TEST(SongChunks, StoredStaffBreaksAreRepairedInBothReaders) {
  const uint8_t breaks[] = {0, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0};  // 0, 5, 3: not ascending
  TPartData parts;
  parts.AddNewPart(kPartMidi, 0, "P");
  const auto image = FormImage([&](TStream& s) {
    WritePartData(s, parts);  // its own "bnsb" first, then a damaged one
    TSongAttributes a;
    WriteSongAttributes(s, a);
    // This list has no "pahe", so its breaks have no part to belong to and must not reach the part
    // of the list before.
    int64_t l = RiffWriteListHeader(s, "LIST", "SPAD");
    RiffWriteChunk(s, "bnsb", breaks, sizeof breaks);
    RiffPatchSize(s, l);
    l = RiffWriteListHeader(s, "LIST", "SOAT");
    RiffWriteChunk(s, "bnsb", breaks, sizeof breaks);
    RiffPatchSize(s, l);
  });
  TChunksImage read = ReadChunksImage(image, 4);
  // The part's own list ended: its breaks are only replaced inside it.
  EXPECT_EQ(read.Reader->Parts->FindPart(0)->StaffBreaks.Breaks(), (std::vector<int32_t>{0, 3}));
  // 0 and 5 ascend and stay; 3 is below 5 and is dropped. The part above would also show 0 and 5
  // if the stray list had reached it.
  EXPECT_EQ(read.Reader->Attributes->StaffBreaks.Breaks(), (std::vector<int32_t>{0, 5}));

  const auto partImage = FormImage([&](TStream& s) {
    const int64_t l = RiffWriteListHeader(s, "LIST", "SPAD");
    TPartData tmp;
    tmp.AddNewPart(kPartMidi, 0, "P");
    TMemoryStream inner;
    WritePartData(inner, tmp);
    // Only the "pahe" of the written list, then the damaged breaks.
    const auto& b = inner.Bytes();
    // The inner stream has no form around it, so the list head takes bytes 0 to 11, the "pahe" id
    // starts at 12 and its size at 16.
    const uint32_t paheSize = TByteReader(b.data() + 16, 4).U32();
    // Copies the 8-byte chunk head, the data and the pad byte that RIFF puts after data of odd
    // length. Without the pad the next chunk would start one byte early.
    s.WriteBuffer(b.data() + 12, 8 + paheSize + (paheSize & 1));
    RiffWriteChunk(s, "bnsb", breaks, sizeof breaks);
    RiffPatchSize(s, l);
  });
  TChunksImage partRead = ReadChunksImage(partImage, 4);
  EXPECT_EQ(partRead.Reader->Parts->FindPart(0)->StaffBreaks.Breaks(), (std::vector<int32_t>{0, 5}));
}

// A sysex block belongs to the port read before it. The short port block adds no port and does not
// replace the last one, so both later sysex blocks land on the port with channel 3, even the
// two-byte one that has no closing 0xF7.
TEST(SongChunks, OldPortBlocksAttachSysexToTheLastPort) {
  const uint8_t ch[] = {3, 0, 0, 0};
  const uint8_t syx[] = {0xF0, 0x7E, 0xF7};
  const auto image = FormImage([&](TStream& s) {
    const int64_t l = RiffWriteListHeader(s, "LIST", "PODA");
    RiffWriteChunk(s, "posy", syx, sizeof syx);  // before any port: dropped
    RiffWriteChunk(s, "poch", ch, 4);
    RiffWriteChunk(s, "poch", ch, 3);  // short: dropped
    RiffWriteChunk(s, "posy", syx, sizeof syx);
    RiffWriteChunk(s, "posy", syx, 2);
    RiffPatchSize(s, l);
  });
  TChunksImage read = ReadChunksImage(image, 4);
  ASSERT_TRUE(read.Walked);
  ASSERT_TRUE(read.Reader->Ports);
  ASSERT_EQ(read.Reader->Ports->Count(), 1);
  EXPECT_EQ(read.Reader->Ports->Entries[0].Channel, 3);
  ASSERT_TRUE(read.Reader->Ports->Entries[0].Sysex);
  EXPECT_EQ(read.Reader->Ports->Entries[0].Sysex->Count(), 2);
}

// The chunk sizes are all correct and only the contents are damaged, so the walk must succeed and
// each reader has to deal with its own data.
TEST(SongChunks, DamagedChunksAreDroppedOrReadAsFarAsTheyHold) {
  std::vector<uint8_t> pahe(82, 0);
  TByteWriter w(pahe);
  // This is added after the 82 bytes of the fixed head, where the name begins. The part is kept
  // and its name comes back empty.
  w.I32(0x7FFFFFF0);  // a forged name length
  std::vector<uint8_t> hugePart(82, 0);
  hugePart[1] = 0x20;  // part 8192
  std::vector<uint8_t> sofo;
  TByteWriter fw(sofo);
  fw.I32(50);
  // Two whole records and 40 bytes of a third, under a count of 50. The table gets the two whole
  // ones and the predefined count is lowered to 2 to match.
  fw.Zeros(86 * 2 + 40);
  std::vector<uint8_t> plar(12, 0);  // tempo 0
  const std::vector<uint8_t> supp(16, 1);
  const std::vector<uint8_t> scpr(8, 0);
  std::vector<uint8_t> rfco;
  TByteWriter rw(rfco);
  rw.Bytes(GuidOf(4).Bytes.data(), 16);
  WriteLengthString(rw, "GM");
  rw.Bytes(GuidOf(5).Bytes.data(), 16);
  // The second reference has a negative name length. The one before it is complete and is kept.
  rw.I32(-1);
  const auto image = FormImage([&](TStream& s) {
    int64_t l = RiffWriteListHeader(s, "LIST", "SPAD");
    RiffWriteChunk(s, "pahe", pahe.data(), static_cast<uint32_t>(pahe.size()));
    // One byte short of a GUID, so it must not count as one.
    RiffWriteChunk(s, "pefg", pahe.data(), 15);
    RiffPatchSize(s, l);
    l = RiffWriteListHeader(s, "LIST", "SPAD");
    // One byte short of the fixed head. The buffer serves only as a source of bytes here and in
    // the "attr" chunk below.
    RiffWriteChunk(s, "pahe", pahe.data(), 81);
    RiffWriteChunk(s, "pefg", pahe.data(), 16);  // no part: dropped
    RiffPatchSize(s, l);
    l = RiffWriteListHeader(s, "LIST", "SPAD");
    RiffWriteChunk(s, "pahe", hugePart.data(), 82);
    RiffPatchSize(s, l);
    l = RiffWriteListHeader(s, "LIST", "SOAT");
    RiffWriteChunk(s, "attr", pahe.data(), 82);
    RiffPatchSize(s, l);
    l = RiffWriteListHeader(s, "LIST", "SCOR");
    RiffWriteChunk(s, "supp", supp.data(), 16);
    RiffWriteChunk(s, "scpr", scpr.data(), 8);
    RiffPatchSize(s, l);
    RiffWriteChunk(s, "sofo", sofo.data(), static_cast<uint32_t>(sofo.size()));
    RiffWriteChunk(s, "plar", plar.data(), 12);
    RiffWriteChunk(s, "drin", supp.data(), 16);
    RiffWriteChunk(s, "rfco", rfco.data(), static_cast<uint32_t>(rfco.size()));
  });
  TChunksImage read = ReadChunksImage(image, 4);
  ASSERT_TRUE(read.Walked);
  TSongChunkReader& r = *read.Reader;
  ASSERT_EQ(r.Parts->Count(), 1);  // the short and the out-of-bound head are dropped
  EXPECT_EQ(r.Parts->PartAt(0)->Name, "");
  EXPECT_FALSE(r.PartGuidsPresent);
  EXPECT_EQ(r.Attributes, nullptr);
  ASSERT_EQ(r.Systems->DefinitionCount(), 1);
  EXPECT_EQ(r.Systems->PartCount(0), 0);
  ASSERT_TRUE(r.Fonts);
  EXPECT_EQ(r.Fonts->FontTable.size(), 2u);
  EXPECT_EQ(r.Fonts->PredefinedCount, 2);
  EXPECT_EQ(r.PlayArea, nullptr);
  EXPECT_EQ(r.InitialTempo, nullptr);
  ASSERT_TRUE(r.DrumInfo);
  EXPECT_EQ(r.DrumInfo->Count(), 2);
  ASSERT_EQ(r.CollectionRefs.size(), 1u);
  EXPECT_EQ(r.CollectionRefs[0].Name, "GM");
}
