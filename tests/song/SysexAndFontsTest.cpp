/*
 * Table-driven checks of sysex text handling and of the song's font table. The sysex part turns
 * hex text into bytes, computes checksums and cuts a byte stream into messages, comparing refusals
 * with texts from the language table. The font tests start from one helper that prepares a song
 * with a reset font table, then shrink, rename or retranslate the entries. Expected names come
 * from the same global language table, so the one test that replaces it must put it back before
 * comparing. A last check covers the drum information blocks.
 */
#include <gtest/gtest.h>

#include "song/Museq.h"
#include "song/SongFonts.h"
#include "song/SysexList.h"
#include "base/LangTable.h"

using namespace quor;

// An accepted text reports position 0; a refused one reports a position counted from 1. In "F0 4G
// F7" the G is the fifth character, hence 5. An odd digit count is reported one past the end, 11
// for the ten characters of "F0 7E 7 F7". The frame error wins over the odd count, as the single
// "F" shows.
TEST(Sysex, HexTextValidation) {
  struct {
    const char* text;
    bool ok;
    int32_t pos;
    int langText;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"  f0 7e 7f 09 01 f7 ", true, 0, 0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
      {"F07E7FF7", true, 0, 0, {0xF0, 0x7E, 0x7F, 0xF7}},
      {"F0 7E 7F", false, 1, 36, {}},
      {"F", false, 1, 36, {}},
      {"", false, 1, 36, {}},
      {"F0 4G F7", false, 5, 37, {}},
      {"F0 7E 7 F7", false, 11, 38, {}},
      // Status bytes inside the frame would reach the devices as broken messages.
      {"F0 41 F0 10 F7", false, 1, 36, {}},
      {"F0 41 F7 10 F7", false, 1, 36, {}},
      {"F0 41 80 F7", false, 1, 36, {}},
      {"F0F7", true, 0, 0, {0xF0, 0xF7}},
  };
  for (const auto& c : cases) {
    // No row expects -1, so a call that leaves the position or the count unwritten cannot match.
    int32_t pos = -1, count = -1;
    std::string error;
    std::vector<uint8_t> buffer;
    EXPECT_EQ(ParseSysexHex(c.text, pos, error, &buffer, count), c.ok) << c.text;
    EXPECT_EQ(pos, c.pos) << c.text;
    if (c.ok) {
      EXPECT_EQ(count, static_cast<int32_t>(c.bytes.size()));
      EXPECT_EQ(buffer, c.bytes) << c.text;
    } else {
      EXPECT_EQ(error, LangText(c.langText)) << c.text;
      EXPECT_TRUE(buffer.empty());
    }
  }
}

// The sum covers the whole selection and skips no header: 41 10 42 12 40 00 7F 00 adds up to 356,
// which is 100 modulo 128, and 128 - 100 = 28 = 1C. Spaces may fall anywhere, even between the two
// digits of a byte, but a line break is refused as a bad character.
TEST(Sysex, ChecksumOfASelectedText) {
  struct {
    const char* text;
    const char* result;
    int langText;  // 0: no message
  } cases[] = {
      {"40 00 7F 00", "41 ", 0},
      {" 40007f00 ", "41 ", 0},
      {"4 0 0 07F00", "41 ", 0},
      {"41 10 42 12 40 00 7F 00", "1C ", 0},
      {"   ", "", 79},
      {"40 0", "", 38},
      {"40 G0", "", 37},
      {"40\n00", "", 37},
  };
  for (const auto& c : cases) {
    // The result starts as "x" so that a refusal has to clear it to match the empty string in the
    // table.
    std::string result = "x", error;
    EXPECT_EQ(SysexChecksumOfSelection(c.text, result, error), c.langText == 0) << c.text;
    EXPECT_EQ(result, c.result) << c.text;
    if (c.langText) EXPECT_EQ(error, LangText(c.langText)) << c.text;
  }
}

// The bytes hold two complete messages and a third without its F7, which is dropped from both the
// list and the hex lines.
TEST(Sysex, SplittingDropsAnUnterminatedTail) {
  const std::vector<uint8_t> bytes = {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x03, 0xF7, 0xF0, 0x03};
  auto list = SplitSysexMessages(bytes);
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->MessageAt(1)->Size(), 4u);
  EXPECT_EQ(list->MessageAt(1)->Data()[2], 0x03);
  EXPECT_EQ(list->MessageAt(2), nullptr);
  EXPECT_EQ(SysexToHexLines(bytes), (std::vector<std::string>{"F0 01 F7 ", "F0 02 03 F7 "}));
  EXPECT_EQ(SplitSysexMessages(std::span<const uint8_t>())->Count(), 0);
  const std::vector<uint8_t> lone = {0xF7};
  EXPECT_EQ(SplitSysexMessages(lone)->Count(), 0);  // the end scan starts after the first byte
}

// The checksum brings the sum to a multiple of 128 and stays within seven bits: a sum of 128 gives
// 0, not 128.
TEST(Sysex, Checksum) {
  struct {
    std::vector<uint8_t> bytes;
    uint8_t sum;
  } cases[] = {{{0x40, 0x00, 0x7F, 0x00}, 0x41}, {{}, 0}, {{0x80}, 0}, {{0x01}, 0x7F}};
  for (const auto& c : cases) EXPECT_EQ(SysexChecksum(c.bytes), c.sum);
}

namespace {
std::unique_ptr<Museq_A> SongWithFonts() {
  auto song = std::make_unique<Museq_A>();
  song->InitContainers();
  song->ResetFontTable();
  return song;
}
}  // namespace

TEST(SongFonts, ResetTableDefaults) {
  auto song = SongWithFonts();
  const auto& t = song->Fonts->FontTable;
  ASSERT_EQ(t.size(), 13u);
  EXPECT_EQ(song->Fonts->PredefinedCount, 10);
  // Entries 0 to 9 are the predefined kinds; 10 to 12 are further kinds that follow them.
  const int heights[13] = {15, 35, 18, 15, 15, 18, 18, 18, 15, 15, 15, 18, 22};
  for (size_t k = 0; k < 13; ++k) {
    EXPECT_EQ(t[k].LogFont.Height, heights[k]) << k;
    EXPECT_EQ(t[k].LogFont.Weight, 500);
    EXPECT_EQ(t[k].LogFont.Quality, 2);
    EXPECT_EQ(t[k].LogFont.Face(), k == 9 ? "Arial" : LangText(10));
  }
  EXPECT_EQ(t[0].KindNameText(), "");
  EXPECT_EQ(t[1].KindNameText(), LangText(174));
  EXPECT_EQ(t[6].KindNameText(), LangText(159));
  EXPECT_EQ(t[12].KindNameText(), LangText(181));
  // Comparing the stored bytes catches a change in any field of the record, not just the ones
  // checked above.
  const auto before = t[10].ToBytes();
  song->SetDefaultFont(10);  // not a predefined kind
  EXPECT_EQ(t[10].ToBytes(), before);
}

TEST(SongFonts, RecordsStayByteForByteAndNamesAreCut) {
  std::array<uint8_t, kSongFontRecSize> raw{};
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7 + 3);
  raw[0] = 200;  // a length byte beyond the field
  const TSongFontRec rec = TSongFontRec::FromBytes(raw);
  EXPECT_EQ(rec.ToBytes(), raw);
  EXPECT_EQ(rec.KindNameText().size() >= kFontKindNameMax, true);
  // The height follows the length byte and 25 name bytes, low byte first; the fill pattern puts B9
  // C0 C7 CE there.
  EXPECT_EQ(rec.LogFont.Height, static_cast<int32_t>(raw[26] | raw[27] << 8 | raw[28] << 16 | raw[29] << 24));

  // The cut falls after 25 characters, inside "lange", and counts 1252 bytes, not the longer
  // encoding of the source text.
  TSongFontRec named;
  named.SetKindName("Überschrift für sehr lange Namen");  // 1252 holds Ü and ü in one byte each
  EXPECT_EQ(named.KindName[0], 25);
  EXPECT_EQ(named.KindName[1], 0xDC);
  EXPECT_EQ(named.KindNameText(), "Überschrift für sehr lang");
}

TEST(SongFonts, CompleteTableMovesExtraKindsUp) {
  auto song = SongWithFonts();
  auto& f = *song->Fonts;
  // Imitates a shorter table: eight predefined kinds, then two of the user's own at 8 and 9.
  // Completing it must insert the missing kinds at 8 and 9 and move the user's to 10 and 11.
  f.FontTable.resize(10);
  f.PredefinedCount = 8;
  f.FontTable[8].SetKindName("Mine A");
  f.FontTable[9].SetKindName("Mine B");
  song->CompleteFontTable();
  ASSERT_EQ(f.FontTable.size(), 12u);
  EXPECT_EQ(f.PredefinedCount, 10);
  EXPECT_EQ(f.FontTable[8].KindNameText(), LangText(161));
  EXPECT_EQ(f.FontTable[9].KindNameText(), LangText(189));
  EXPECT_EQ(f.FontTable[9].LogFont.Face(), "Arial");
  EXPECT_EQ(f.FontTable[10].KindNameText(), "Mine A");
  EXPECT_EQ(f.FontTable[11].KindNameText(), "Mine B");

  // Counts from a file outside the table never index outside it.
  for (int32_t count : {-7, 40}) {
    f.FontTable.resize(3);
    f.PredefinedCount = count;
    song->CompleteFontTable();
    song->SetDefaultExtraFont(2);
    song->TranslateFontKindNames();
    // A negative count leads to the full default table of 13. A count of 40 is kept and adds
    // nothing, so the two calls before this must cope with a count far above the three entries.
    EXPECT_EQ(f.PredefinedCount, count < 0 ? 10 : 40);
    EXPECT_EQ(f.FontTable.size(), count < 0 ? 13u : 3u);
  }
}

namespace {
const char* kGerman =
    "0\n174=Titel\n175=Untertitel\n176=Seitentexte\n177=Stimmennamen\n178=Akkorde\n"
    "159=Studierzeichen\n160=Liedtext\n161=Tabulatur\n189=Ziffernnotation\n10=Arial\n(*\n";
}  // namespace

TEST(SongFonts, KindNamesFollowTheLanguage) {
  auto song = SongWithFonts();
  song->Fonts->FontTable[11].SetKindName("Mine");
  song->Fonts->FontTable[0].SetKindName("Zero");
  TLangTable saved = LanguageTable();
  LanguageTable().LoadFromText(kGerman);
  song->TranslateFontKindNames();
  // Restored before the checks, because the name of entry 10 is compared with text 179 of the
  // original table.
  LanguageTable() = saved;
  const auto& t = song->Fonts->FontTable;
  EXPECT_EQ(t[1].KindNameText(), "Titel");
  EXPECT_EQ(t[9].KindNameText(), "Ziffernnotation");
  // Entry 0 keeps its name although it lies below the predefined count, and entries from 10 on are
  // not translated either.
  EXPECT_EQ(t[0].KindNameText(), "Zero");
  EXPECT_EQ(t[11].KindNameText(), "Mine");
  EXPECT_EQ(t[10].KindNameText(), LangText(179));
}

TEST(DrumInformation, TwoZeroedBlocks) {
  TDrumInformation d;
  ASSERT_EQ(d.Count(), 2);
  ASSERT_NE(d.Item(1), nullptr);
  EXPECT_EQ(d.Item(1)->size(), 2816u);
  EXPECT_EQ(std::count(d.Item(0)->begin(), d.Item(0)->end(), 0), 2816);
  EXPECT_EQ(d.Item(2), nullptr);
  EXPECT_EQ(d.Item(-1), nullptr);
}
