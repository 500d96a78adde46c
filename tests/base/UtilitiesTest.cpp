/*
 * Checks small shared helpers for program words, bit scans, integer arithmetic, memory blocks, bar
 * ranges, old-format strings, selection rectangles and file names. Several of them return success
 * as a bool and their results through reference arguments. Those arguments are given marker values
 * before a call that must fail, to show that the failure leaves them as they were.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "platform/Streams.h"
#include "base/BarRange.h"
#include "base/Utilities.h"
#include "support/TestEnv.h"

using namespace quor;

TEST(ProgWord, FieldsAndDlsBanks) {
  uint32_t w = MakeProgWord(5, 1, 2, true);
  // The program sits in bits 0 to 6, the bank LSB in 8 to 14, the bank MSB in 16 to 22 and the
  // drum flag in bit 31, so 5, 1 and 2 with the flag give 0x80020105.
  EXPECT_EQ(w, 0x80020105u);
  // A DLS bank holds LSB and MSB one byte lower, 0x0201 here, so they move up by 8 bits while the
  // drum flag stays in bit 31.
  EXPECT_EQ(ProgWordFromDLSBank(5, 0x80000201u), w);
  EXPECT_EQ(ProgWordProgram(w), 5u);
  EXPECT_EQ(ProgWordBankLSB(w), 1u);
  EXPECT_EQ(ProgWordBankMSB(w), 2u);
  EXPECT_TRUE(ProgWordIsDrum(w));
  uint32_t melodic = MakeProgWord(127, 127, 127, false);
  EXPECT_EQ(melodic, 0x007F7F7Fu);
  EXPECT_FALSE(ProgWordIsDrum(melodic));
  EXPECT_EQ(ProgWordFromDLSBank(127, 0x7F7F), melodic);
  // Bits 7, 15 and 23 are no part of the fields.
  EXPECT_EQ(ProgWordProgram(0x00808080u | 3), 3u);
  EXPECT_EQ(ProgWordBankLSB(0x00808080u), 0u);
  EXPECT_EQ(ProgWordBankMSB(0x00808080u), 0u);
}

TEST(Bits, LowestSetBitAndHighBitValue) {
  EXPECT_EQ(LowestSetBit(0), -1);
  EXPECT_EQ(LowestSetBit(0x80000000u), 31);
  EXPECT_EQ(LowestSetBit(12), 2);
  EXPECT_EQ(LowestSetBit(1), 0);
  struct Row {
    uint8_t v, expected;
  };
  // 200 is 128 + 64 + 8 and gives 128; 0 has no highest bit and gives 0.
  for (Row r : {Row{0, 0}, Row{1, 1}, Row{2, 2}, Row{3, 2}, Row{127, 64}, Row{128, 128}, Row{200, 128}, Row{255, 128}})
    EXPECT_EQ(HighBitValue(r.v), r.expected) << int(r.v);
}

TEST(Bits, NextSetAndClearBit) {
  const uint8_t map[] = {0x81, 0x00, 0xFF};  // bits 0, 7, 16..23
  // The scan starts one past i, so -1 takes in bit 0. A failed call leaves i alone, which is why
  // it still reads 23 after the loop.
  int32_t i = -1;
  std::vector<int32_t> set;
  while (NextSetBit(map, i)) set.push_back(i);
  EXPECT_EQ(set, (std::vector<int32_t>{0, 7, 16, 17, 18, 19, 20, 21, 22, 23}));
  EXPECT_EQ(i, 23);
  i = 7;
  ASSERT_TRUE(NextClearBit(map, i));
  EXPECT_EQ(i, 8);
  i = 15;
  EXPECT_FALSE(NextClearBit(map, i));
  EXPECT_EQ(i, 15);
  i = -1;
  EXPECT_FALSE(NextSetBit({}, i));
}

TEST(Arithmetic, ReducedDenominator) {
  struct Row {
    int32_t a, b, expected;
  };
  // The expected value is the denominator once small common factors are divided out, with 16 as
  // the ceiling: 14/12 becomes 7/6 and gives 6, 1/32 gives 16.
  const Row rows[] = {
      {6, 8, 4}, {3, 12, 4}, {8, 8, 1}, {1, 32, 16}, {0, 5, 1}, {14, 12, 6}, {10, 15, 3},
      {4, 6, 3},  {9, 12, 4}, {1, 3, 3},  {22, 121, 16},  // 11 is not divided out: 121 clamps to 16
      {5, 0, 1},  {0, 0, 1},  {INT32_MIN, -1, 1},         // no division by zero, no overflow
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ReducedDenominator(r.a, r.b), r.expected) << r.a << "/" << r.b;
    EXPECT_EQ(ReducedDenominatorCached(r.a, r.b), r.expected) << r.a << "/" << r.b;
  }
  // The plain function is the reference. Pairs such as 6/8 were already asked for in the rows
  // above, so the cached one must also repeat its answer correctly.
  for (int32_t a = -3; a <= 20; ++a)
    for (int32_t b = -2; b <= 20; ++b) EXPECT_EQ(ReducedDenominatorCached(a, b), ReducedDenominator(a, b));
}

TEST(Arithmetic, SplitEvenly) {
  int32_t rest = -7, len = -7;
  // len is the second argument divided by the third, and rest is what the first leaves over when
  // divided by len: 12 / 4 = 3 and 7 mod 3 = 1 in the next case. 8 / 3 is not whole and is
  // refused.
  EXPECT_TRUE(SplitEvenly(700, 8, 4, rest, len));
  EXPECT_EQ(len, 2);
  EXPECT_EQ(rest, 0);
  EXPECT_TRUE(SplitEvenly(7, 12, 4, rest, len));
  EXPECT_EQ(len, 3);
  EXPECT_EQ(rest, 1);
  rest = len = -7;
  EXPECT_FALSE(SplitEvenly(7, 8, 3, rest, len));
  EXPECT_FALSE(SplitEvenly(7, 8, 0, rest, len));  // no parts
  EXPECT_FALSE(SplitEvenly(7, 0, 4, rest, len));  // parts of length 0
  EXPECT_EQ(rest, -7);
  EXPECT_EQ(len, -7);
}

TEST(Arithmetic, ClampsAndRanges) {
  EXPECT_EQ(Clamp(0, -5, 16), 0);
  EXPECT_EQ(Clamp(0, 20, 16), 16);
  EXPECT_EQ(Clamp(0, 7, 16), 7);
  EXPECT_EQ(Clamp64(0, INT64_MAX, 5), 5);
  EXPECT_TRUE(IsBetween(9, 5, 1));
  EXPECT_TRUE(IsBetween(1, 9, 9));
  EXPECT_FALSE(IsBetween(1, 10, 9));
  EXPECT_FALSE(InRange(5, 9, 1));
  EXPECT_EQ(MakeInt64(0xFFFFFFFFu, 1), 0x1FFFFFFFFLL);
  // The second argument is the high half and carries the sign, so all ones there over a low half
  // of 0 make -2^32.
  EXPECT_EQ(MakeInt64(0, 0xFFFFFFFFu), -4294967296LL);
  EXPECT_NEAR(static_cast<double>(Exp2(10)), 1024.0, 1e-9);
  EXPECT_NEAR(static_cast<double>(Exp10(-2)), 0.01, 1e-15);
}

TEST(Memory, SwapBlocksOfAnySize) {
  std::vector<uint8_t> a(5000), b(5000);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = uint8_t(i);
    // The two fills differ by 6 * i + 1, which is odd and so never 0 modulo 256. The blocks differ
    // at every byte, and a single unswapped one would show.
    b[i] = uint8_t(i * 7 + 1);
  }
  auto a0 = a, b0 = b;
  SwapBlocks(a.data(), b.data(), a.size());
  EXPECT_EQ(a, b0);
  EXPECT_EQ(b, a0);
}

TEST(Memory, MemChunk) {
  TMemChunk c;
  EXPECT_EQ(c.Data(), nullptr);
  const uint8_t sysex[] = {0xF0, 0x41, 0xF7};
  c.Init(3, sysex);
  EXPECT_EQ(std::vector<uint8_t>(c.Data(), c.Data() + c.Size()), (std::vector<uint8_t>{0xF0, 0x41, 0xF7}));
  c.SetData(3);  // same length, no source: the bytes stay
  EXPECT_EQ(c.Data()[1], 0x41);
  c.SetData(5);
  EXPECT_EQ(std::vector<uint8_t>(c.Data(), c.Data() + 5), (std::vector<uint8_t>{0xF0, 0x41, 0xF7, 0, 0}));
  // Init without a source clears the bytes, where SetData keeps the old ones and zeroes what it
  // adds.
  c.Init(2);
  EXPECT_EQ(c.Data()[0], 0);
  c.Clear();
  EXPECT_EQ(c.Size(), 0u);
  EXPECT_EQ(c.Data(), nullptr);

  // In ASCII, @ comes just before A and [ just after Z, so a range check off by one would alter
  // them.
  char text[] = "AbC-Z[@";
  LowerCaseBuf(text);
  EXPECT_STREQ(text, "abc-z[@");
}

TEST(BarRange, EmptyRangeIsExtendedByAnyPosition) {
  // The empty range starts at bar INT32_MAX and ends at bar -INT32_MAX. Bar 3 therefore lies
  // before its start and after its end, and extending it needs no special case.
  TBarRange r = kEmptyBarRange;
  TBarRange p;
  InitBarRange(p, 3, 100, 3, 100);
  EXPECT_EQ(CompareBarRangeStart(p, r), -1);
  EXPECT_EQ(CompareBarRangeEnd(p, r), 1);
  InitBarRange(p, INT32_MAX, 1, -INT32_MAX, -1);
  EXPECT_EQ(CompareBarRangeStart(p, r), 1);  // same bar: the tick decides
  EXPECT_EQ(CompareBarRangeEnd(p, r), -1);
  SetBarRangeStart(r, 2, 5);
  SetBarRangeEnd(r, 4, 0);
  EXPECT_EQ(CompareBarRangeStart(r, TBarRange{2, 5, 0, 0}), 0);
  EXPECT_EQ(CompareBarRangeEnd(r, TBarRange{0, 0, 4, 1}), -1);
  EXPECT_FALSE(IsAreaUnset(r));
  SetAreaUnset(r);
  EXPECT_TRUE(IsAreaUnset(r));
  EXPECT_EQ(r.EndTick, -1);
}

TEST(OldFormat, StringsAreReadWithinTheStream) {
  // "Ab\xE9" (e acute in Windows-1252), then a long string "xyz".
  TMemoryStream in(std::vector<uint8_t>{3, 'A', 'b', 0xE9, 3, 0, 0, 0, 'x', 'y', 'z', 5, 'q'});
  std::string s;
  ASSERT_TRUE(ReadShortStr(in, s));
  EXPECT_EQ(s, "Ab\xC3\xA9");
  ASSERT_TRUE(ReadLongStr(in, s));
  EXPECT_EQ(s, "xyz");
  std::array<uint8_t, 256> buf{};
  EXPECT_FALSE(ReadShortStrBuf(in, buf));  // claims 5 characters, holds 1
  // 1 + 3 bytes for the short string and 4 + 3 for the long one make 11, so the failed read has
  // gone back to its length byte.
  EXPECT_EQ(in.Position(), 11);
  EXPECT_EQ(s, "xyz");

  struct Row {
    std::vector<uint8_t> bytes;
  };
  // In turn: a length far beyond the single byte that follows, a length with all bits set, a
  // length field cut short, and no bytes at all.
  for (const Row& r : {Row{{0xFF, 0xFF, 0xFF, 0x7F, 'a'}}, Row{{0xFF, 0xFF, 0xFF, 0xFF}}, Row{{1, 0}}, Row{{}}}) {
    TMemoryStream bad(r.bytes);
    s = "kept";
    EXPECT_FALSE(ReadLongStr(bad, s));
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(bad.Position(), 0);
  }
  TMemoryStream empty;
  EXPECT_FALSE(ReadShortStr(empty, s));
  TMemoryStream zero(std::vector<uint8_t>{0});
  ASSERT_TRUE(ReadShortStrBuf(zero, buf));
  EXPECT_EQ(buf[0], 0);
}

TEST(SelectionRect, SpansAnchorAndPoint) {
  TSelectionRect band(TPoint{10, 20});
  EXPECT_EQ(band.Rect.Right, 0);
  band.Update(TPoint{4, 30});
  EXPECT_EQ(band.Rect.Left, 4);
  EXPECT_EQ(band.Rect.Top, 20);
  EXPECT_EQ(band.Rect.Right, 10);
  EXPECT_EQ(band.Rect.Bottom, 30);
  // The rectangle is rebuilt from the anchor (10, 20) and the new point, not grown, so Left
  // returns to 10 after having been 4.
  band.Update(TPoint{12, 5});
  EXPECT_EQ(band.Rect.Left, 10);
  EXPECT_EQ(band.Rect.Top, 5);
  EXPECT_EQ(band.Rect.Right, 12);
  EXPECT_EQ(band.Rect.Bottom, 20);
}

TEST(Folders, SortedFileListKeepsTheRealCase) {
  auto dir = test::MakeTempDir("sortedfiles");
  for (const char* name : {"b.dls", "A.DLS", "c.Dls", "notes.txt", "gm.dlp", ".hidden.dls"}) std::ofstream(dir / name) << "x";
  // A directory is not listed even when its name fits the pattern, so *.* below counts the six
  // files alone.
  std::filesystem::create_directory(dir / "sub.dls");
  EXPECT_EQ(SortedFileList(dir, "*.dls"), (std::vector<std::string>{".hidden.dls", "A.DLS", "b.dls", "c.Dls"}));
  // Matching ignores case, and ? stands for exactly one character, so gm.dlp with two before the
  // dot drops out.
  EXPECT_EQ(SortedFileList(dir, "?.DL?"), (std::vector<std::string>{"A.DLS", "b.dls", "c.Dls"}));
  EXPECT_EQ(SortedFileList(dir, "*.*").size(), 6u);
  EXPECT_TRUE(SortedFileList(dir / "missing", "*.*").empty());
  // The names open as they are.
  for (const std::string& name : SortedFileList(dir, "*.dls")) EXPECT_TRUE(std::ifstream(dir / name).good()) << name;
}

TEST(Folders, BareFileNamesNameOnlyAFileInTheFolder) {
  for (std::string_view name : {"take 1.wav", ".hidden", "a..b", "c:d"}) EXPECT_TRUE(IsBareFileName(name)) << name;
  for (std::string_view name : {"", ".", "..", "../x.wav", "sub/x.wav", "sub\\x.wav", "/x.wav", "x.wav/"})
    EXPECT_FALSE(IsBareFileName(name)) << name;
  // The explicit length carries the NUL and the text behind it into the view, which would
  // otherwise end after x.wav.
  EXPECT_FALSE(IsBareFileName(std::string_view("x.wav\0.txt", 10)));
}
