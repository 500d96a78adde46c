/*
 * Checks the low-level data helpers: reading and writing little-endian bytes, converting text
 * between code pages, writing GUIDs as text and rounding halves to even. Most tests send a value
 * out and back and compare it with the start. Others pin exact bytes or results, so that an error
 * made alike in both directions still shows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/ByteCursor.h"
#include "platform/Guid.h"
#include "platform/Rounding.h"
#include "platform/TextCodec.h"

using namespace quor;

TEST(ByteCursor, ReadsLittleEndianAndRefusesPastEnd) {
  const uint8_t b[] = {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF};
  TByteReader r(b, sizeof b);
  EXPECT_EQ(r.U32(), 0x04030201u);
  EXPECT_EQ(r.I16(), -1);
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.U8(), 0);  // past the end: zero and failed from now on
  EXPECT_TRUE(r.Failed());
  EXPECT_EQ(r.Remaining(), 0u);
  TByteReader r2(b, sizeof b);
  uint8_t out[8];
  // A read is all or nothing: eight bytes are wanted and six are there. The buffer starts
  // uninitialised and b[0] is 1, so the zero below shows that it was cleared, not partly filled.
  EXPECT_FALSE(r2.Bytes(out, 8));
  EXPECT_EQ(out[0], 0);
}

TEST(ByteCursor, WriterRoundTrip) {
  std::vector<uint8_t> v;
  TByteWriter w(v);
  w.I32(-2);
  w.U16(0xBEEF);
  w.F64(0.1);
  w.I64(-5);
  // Overwrites the first four bytes in place, turning -2 into 77, while the later fields keep
  // their positions.
  w.PatchU32(0, 77);
  TByteReader r(v);
  EXPECT_EQ(r.I32(), 77);
  EXPECT_EQ(r.U16(), 0xBEEF);
  EXPECT_EQ(r.F64(), 0.1);
  EXPECT_EQ(r.I64(), -5);
  EXPECT_TRUE(r.AtEnd());
}

TEST(TextCodec, Cp1252RoundTripsEveryByte) {
  std::string all;
  // The range includes the five bytes that Windows-1252 leaves undefined, such as 0x81, and these
  // must survive the round trip too.
  for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
  std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_EQ(Utf8ToCp1252(utf8), all);
  EXPECT_EQ(Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");     // euro sign
  EXPECT_EQ(Utf8ToCp1252("\xE2\x99\xAA x"), "? x");  // not in 1252
}

TEST(TextCodec, Utf16LeStopsAtZeroAndHandlesSurrogates) {
  std::string s = "G\xC3\xA9 \xF0\x9D\x84\x9E";  // e acute, musical G clef
  auto le = Utf8ToUtf16Le(s, true);
  // Six units of two bytes: G, e acute, the space, two surrogates for the clef, and the closing
  // zero.
  EXPECT_EQ(le.size(), 2u * 6);
  EXPECT_EQ(Utf16LeToUtf8(le), s);
  // Reading ends at the zero unit after b, so neither c nor the unpaired last byte is reached.
  const uint8_t odd[] = {'a', 0, 'b', 0, 0, 0, 'c', 0, 'd'};
  EXPECT_EQ(Utf16LeToUtf8(odd), "ab");
  // 0xD800 is a high surrogate with no low one after it. It becomes U+FFFD, and the x that follows
  // is kept.
  const uint8_t lone[] = {0x00, 0xD8, 'x', 0};
  EXPECT_EQ(Utf16LeToUtf8(lone), "\xEF\xBF\xBDx");
}

TEST(Guid, TextFormRoundTripAndVersion) {
  TGuid g = NewGuid();
  // The third group is stored little-endian, so its leading digit, the version, sits in the high
  // half of byte 7.
  EXPECT_EQ((g.Bytes[7] >> 4), 4);
  std::string t = GuidToString(g);
  ASSERT_EQ(t.size(), 38u);
  EXPECT_EQ(StringToGuid(t), g);
  TGuid k;
  for (int i = 0; i < 16; ++i) k.Bytes[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(GuidToString(k), "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
  EXPECT_FALSE(StringToGuid("{03020100-0504-0706-0809-0A0B0C0D0E0G}"));
  EXPECT_NE(NewGuid(), NewGuid());
}

TEST(Rounding, HalvesToEven) {
  struct { double in; int32_t out; } cases[] = {
      {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {2.4999, 2}, {7812.5, 7812}, {23437.5, 23438}};
  for (auto c : cases) EXPECT_EQ(RoundEven32(c.in), c.out) << c.in;
  EXPECT_EQ(RoundEven64(1e30L), INT64_MAX);
  EXPECT_EQ(RoundEven32(NAN), 0);
}

// The long double rounding finds ties from the rounded value; it rounds as
// the truncating form does, next to ties and at the ends of the range too.
TEST(Rounding, LongDoubleRoundingAtTiesAndLimits) {
  // std::round takes halves away from zero, so ties are recomputed through x / 2: 2.5 gives 1.25,
  // rounds to 1 and doubles to 2. The limits are tested before the cast, which is undefined for
  // values out of range.
  auto reference = [](long double x) -> int64_t {
    if (std::isnan(x)) return 0;
    long double r = std::round(x);
    if (std::fabs(x - std::trunc(x)) == 0.5L) r = 2.0L * std::round(x / 2.0L);
    if (r >= 9223372036854775807.0L) return INT64_MAX;
    if (r <= -9223372036854775808.0L) return INT64_MIN;
    return static_cast<int64_t>(r);
  };
  std::vector<long double> values = {0.0L, -0.0L, 1e30L, -1e30L, INFINITY, -INFINITY,
                                     9007199254740993.0L, 4611686018427387904.5L, -9223372036854775807.0L};
  for (long double base : {0.5L, 1.5L, 2.5L, 7812.5L, 1e6L + 0.5L, 9007199254740992.5L, 3e17L + 0.5L}) {
    // The closest neighbours on both sides of a tie are no longer ties and must go to the nearest
    // integer.
    for (long double x : {base, std::nextafter(base, 0.0L), std::nextafter(base, 1e40L)}) {
      values.push_back(x);
      values.push_back(-x);
    }
  }
  for (long double x : values) EXPECT_EQ(RoundEven64(x), reference(x)) << static_cast<double>(x);
}
