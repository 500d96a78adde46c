// Score definitions, staff maps, staff breaks, song attributes and their
// stored records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/ByteCursor.h"
#include "platform/EQuor.h"
#include "song/SystemsManager.h"

namespace quor {
namespace {

// Walks a definition with NextPart, which takes -1 as the place before the first entry and moves
// the index on by itself. The part is only read after a call that returned true.
std::vector<int32_t> PartsOf(const TSystemsManager& m, int32_t def) {
  std::vector<int32_t> parts;
  int32_t entry = -1, part;
  while (m.NextPart(def, entry, part)) parts.push_back(part);
  return parts;
}

// A manager whose definition 0 holds the given parts in order.
void Fill(TSystemsManager& m, std::initializer_list<int32_t> parts) {
  // The position rises with each part, so each lands at the end and the definition keeps the
  // listed order. A failed assertion leaves this helper only, not the calling test.
  int32_t pos = 0;
  for (int32_t p : parts) ASSERT_TRUE(m.PlacePart(0, p, pos++));
}

// A position means the place after the part has been taken out: moving 10 to 2 first leaves 11,
// 12, 13 and then gives 11, 12, 10, 13. A negative position removes, and removing an absent part
// still succeeds.
TEST(SystemsManager, PlacePartInsertsMovesAndRemoves) {
  struct Row {
    const char* what;
    int32_t part, position;
    std::vector<int32_t> expected;
  } rows[] = {
      {"present part from 0 to 2", 10, 2, {11, 12, 10, 13}},
      {"present part from 3 to 1", 13, 1, {10, 13, 11, 12}},
      {"present part beyond the end goes last", 10, 99, {11, 12, 13, 10}},
      {"new part inserted", 20, 1, {10, 20, 11, 12, 13}},
      {"new part beyond the end appended", 20, 99, {10, 11, 12, 13, 20}},
      {"removal", 11, -1, {10, 12, 13}},
      {"removal of an absent part", 20, -1, {10, 11, 12, 13}},
  };
  for (const Row& r : rows) {
    // Each row gets a new manager, since the edits change the definition.
    TSystemsManager m;
    Fill(m, {10, 11, 12, 13});
    EXPECT_TRUE(m.PlacePart(0, r.part, r.position)) << r.what;
    EXPECT_EQ(PartsOf(m, 0), r.expected) << r.what;
  }
}

// Connection states and suppressed ranges belong to the entry, so they must travel with a part
// that moves. A new entry starts with a single bar line and its other four states at 0.
TEST(SystemsManager, PlacedEntriesKeepStatesAndRanges) {
  TSystemsManager m;
  Fill(m, {10, 11, 12});
  std::array<uint8_t, 5> fresh{};
  std::memcpy(fresh.data(), m.ConnectionsAddress(0, 1), 5);
  EXPECT_EQ(fresh, (std::array<uint8_t, 5>{0, 0, kConnSingle, 0, 0}));

  ASSERT_TRUE(m.SetConnection(0, 0, kConnBrace, kConnGroupStart));
  ASSERT_TRUE(m.AddSuppressedRange(0, 0, 4, 7));
  ASSERT_TRUE(m.PlacePart(0, 10, 2));
  EXPECT_EQ(m.GetConnection(0, 2, kConnBrace), kConnGroupStart);
  // Bars are held from 0 but shown from 1, so 4 to 7 reads "5-8".
  EXPECT_EQ(m.SuppressedRangesText(0, 2), "5-8");
  // Entry 0 is now part 11, which must not inherit the ranges of the part that stood there.
  EXPECT_EQ(m.SuppressedRangesText(0, 0), "");
}

// PlacePart creates a definition only at the index just past the last one. With two definitions,
// index 3 would leave a gap and is refused without changing the count.
TEST(SystemsManager, DefinitionsAppearOnlyAtTheEnd) {
  TSystemsManager m;
  EXPECT_FALSE(m.PlacePart(1, 5, 0));
  EXPECT_FALSE(m.PlacePart(-1, 5, 0));
  EXPECT_EQ(m.DefinitionCount(), 0);
  EXPECT_TRUE(m.PlacePart(0, 5, 0));
  EXPECT_TRUE(m.PlacePart(1, 6, 0));
  EXPECT_FALSE(m.PlacePart(3, 7, 0));
  EXPECT_EQ(m.DefinitionCount(), 2);
  EXPECT_EQ(PartsOf(m, 1), std::vector<int32_t>{6});
}

TEST(SystemsManager, DeleteDefinitionKeepsOneAndLowersCurrent) {
  TSystemsManager m;
  m.PlacePart(0, 1, 0);
  // The only definition cannot be deleted.
  EXPECT_FALSE(m.DeleteDefinition(0));
  m.PlacePart(1, 2, 0);
  m.PlacePart(2, 3, 0);
  m.Current = 2;
  EXPECT_FALSE(m.DeleteDefinition(3));
  EXPECT_TRUE(m.DeleteDefinition(2));
  // The deleted definition was the current one and the last, so the index steps back to 1, whose
  // first part is 2.
  EXPECT_EQ(m.Current, 1);
  EXPECT_EQ(m.FirstPartOfCurrent(), 2);
}

TEST(SystemsManager, EmptyOrOutOfRangeQueriesAnswerDefaults) {
  TSystemsManager m;
  EXPECT_EQ(m.FirstPartOfCurrent(), -1);
  EXPECT_EQ(m.PartCount(0), 0);
  EXPECT_EQ(m.PartAt(0, 0), -1);
  EXPECT_EQ(m.IndexOfPart(0, 1), -1);
  EXPECT_EQ(m.GetConnection(0, 0, 2), 0);
  EXPECT_EQ(m.ConnectionsAddress(0, 0), nullptr);
  EXPECT_FALSE(m.SetConnection(0, 0, 2, 1));
  EXPECT_FALSE(m.AddSuppressedRange(0, 0, 1, 2));
  m.Current = 5;
  m.ClampCurrent();
  // With no definitions the clamped index is 0, although nothing exists there yet.
  EXPECT_EQ(m.Current, 0);

  m.PlacePart(0, 7, 0);
  m.PlacePart(1, 8, 0);
  m.Current = 9;
  EXPECT_EQ(m.FirstPartOfCurrent(), -1);  // a stale index answers no part
  m.ClampCurrent();
  EXPECT_EQ(m.Current, 1);
  // Queries by definition clamp a too high index to the last definition, unlike the current index,
  // which must be clamped explicitly.
  EXPECT_EQ(m.PartCount(7), 1);  // min(Def, last)
  // Entries have five states, 0 to 4, so index 5 answers 0.
  EXPECT_EQ(m.GetConnection(0, 0, 5), 0);
  m.RemovePart(1, 8);
  EXPECT_EQ(m.FirstPartOfCurrent(), -1);  // an empty definition
}

TEST(SystemsManager, SuppressedRangesTextAndRefusals) {
  TSystemsManager m;
  Fill(m, {1});
  EXPECT_TRUE(m.AddSuppressedRange(0, 0, 9, 9));
  EXPECT_TRUE(m.AddSuppressedRange(0, 0, 0, 3));
  EXPECT_FALSE(m.AddSuppressedRange(0, 0, 9, 12));  // first bar already listed
  EXPECT_FALSE(m.AddSuppressedRange(0, 0, 6, 5));
  // The text is ordered by first bar, not by the order of adding, and a single bar is written as a
  // range from itself to itself.
  EXPECT_EQ(m.SuppressedRangesText(0, 0), "1-4,10-10");
  m.ClearSuppressedRanges(0, 0);
  EXPECT_EQ(m.SuppressedRangesText(0, 0), "");
}

// A part shown alone has no neighbours to connect with, so brace and group states drop out. A bar
// line of none stays none, and the group forms become single.
TEST(SystemsManager, PartConnectionsTakeOnlyNoneOrSingleBarLines) {
  struct Row {
    uint8_t own;
    uint8_t expected;
  } rows[] = {{kConnNone, kConnNone}, {kConnSingle, kConnSingle}, {kConnGroupStart, kConnSingle},
              {kConnInsideGroup, kConnSingle}};
  for (const Row& r : rows) {
    TSystemsManager m;
    Fill(m, {3});
    m.SetConnection(0, 0, kConnBarLine, r.own);
    // The brace is set so that the check proves it is left out of the answer.
    m.SetConnection(0, 0, kConnBrace, kConnGroupStart);
    std::array<uint8_t, 5> s;
    m.GetPartConnections(3, s);
    EXPECT_EQ(s, (std::array<uint8_t, 5>{0, 0, r.expected, 0, 0})) << int(r.own);
    m.GetPartConnections(4, s);  // not in the definition
    EXPECT_EQ(s[kConnBarLine], kConnSingle);
  }
}

// Collects the parts a staff map shows, in order, with the same stepping as PartsOf.
std::vector<int32_t> MapParts(const TScoreStaffSysMap& map) {
  std::vector<int32_t> parts;
  int32_t i = -1, part;
  while (map.NextPart(i, part)) parts.push_back(part);
  return parts;
}

// A staff is hidden when one of its ranges covers the whole stretch of bars. The last two
// arguments of the map are the first and last bar, both included.
TEST(ScoreStaffSysMap, HidesStavesCoveredOverTheStretch) {
  TSystemsManager m;
  Fill(m, {1, 2, 3});
  m.AddSuppressedRange(0, 0, 0, 20);
  m.AddSuppressedRange(0, 1, 8, 9);
  m.AddSuppressedRange(0, 1, 10, 11);
  // Ranges are not joined: 8-9 and 10-11 together cover 8 to 11, but neither does alone, so part 2
  // stays. Part 1 goes, as its range 0-20 covers the stretch.
  EXPECT_EQ(MapParts(TScoreStaffSysMap(false, m, 0, 8, 11)), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(MapParts(TScoreStaffSysMap(false, m, 0, 8, 9)), (std::vector<int32_t>{3}));
  EXPECT_EQ(MapParts(TScoreStaffSysMap(false, m, 5, 30, 33)), (std::vector<int32_t>{1, 2, 3}));  // index clamped

  // Now the three entries are all covered at bars 8 to 9, and the last one is still shown.
  m.AddSuppressedRange(0, 2, 0, 50);
  TScoreStaffSysMap all(false, m, 0, 8, 9);
  EXPECT_EQ(MapParts(all), (std::vector<int32_t>{3}));  // never zero staves
  EXPECT_EQ(all.PartAt(1), -1);
  // An index past the shown staves answers a single bar line, while the empty map below answers 0.
  EXPECT_EQ(all.Connection(7, kConnBarLine), kConnSingle);

  TSystemsManager none;
  TScoreStaffSysMap empty(false, none, 0, 0, 3);
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_EQ(empty.Connection(0, 2), 0);
}

// In part mode the third argument is a part and not a definition index. The map then holds that
// part alone with its own bar line state, and asking for a nearest staff throws.
TEST(ScoreStaffSysMap, PartModeHoldsTheOwnEntry) {
  TSystemsManager m;
  Fill(m, {4});
  m.SetConnection(0, 0, kConnBarLine, kConnNone);
  TScoreStaffSysMap map(true, m, 4, 0, 3);
  EXPECT_EQ(MapParts(map), std::vector<int32_t>{4});
  EXPECT_EQ(map.Connection(0, kConnBarLine), kConnNone);
  int32_t part = 4, i;
  EXPECT_THROW(map.NearestStaff(part, i), EQuor);
}

// Distance is counted in entries of the definition, hidden ones included, but the returned index
// counts shown staves only. With 12 and 13 hidden, 14 is entry 3 and has index 1.
TEST(ScoreStaffSysMap, NearestStaffPrefersTheEarlierOnATie) {
  struct Row {
    std::vector<int32_t> hidden;  // entry indexes hidden over the stretch
    int32_t part;
    int32_t nearest, index;
  } rows[] = {
      {{1, 2}, 13, 14, 1},  // from entry 2: entry 3 is one away, entry 0 two
      {{1, 2}, 12, 11, 0},  // from entry 1: entry 0 is one away
      {{1}, 12, 11, 0},     // entries 0 and 2 both one away
      {{}, 13, 13, 2},      // shown itself
      {{0, 1}, 99, 13, 0},  // a part outside the definition: the first staff
  };
  for (const Row& r : rows) {
    TSystemsManager m;
    Fill(m, {11, 12, 13, 14});
    // Bars 0 to 10 contain the stretch 2 to 5 asked for below, so these entries are hidden.
    for (int32_t e : r.hidden) m.AddSuppressedRange(0, e, 0, 10);
    TScoreStaffSysMap map(false, m, 0, 2, 5);
    // The part goes in as the one wanted and comes back as the nearest shown one.
    int32_t part = r.part, i = -7;
    map.NearestStaff(part, i);
    EXPECT_EQ(part, r.nearest) << r.part;
    EXPECT_EQ(i, r.index) << r.part;
  }
}

// ---- Staff breaks

std::vector<int32_t> B(std::initializer_list<int32_t> v) { return v; }

// A system runs from one break to the next, and after the last break the final distance repeats.
// The index stops at the last break, so bar 500 gives 3, not the number of a repeated system. Bars
// before the first break count as system 0.
TEST(StaffBreaks, SystemOfABarAndItsLength) {
  TBarNumStaffbreaks sb{0, 4, 8, 12};
  struct Row {
    int32_t bar, system, bars;
  } rows[] = {{0, 0, 4}, {3, 0, 4}, {4, 1, 4}, {11, 2, 4}, {12, 3, 4}, {500, 3, 4}, {-3, 0, 4}};
  for (const Row& r : rows) {
    EXPECT_EQ(sb.SystemIndexOf(r.bar), r.system) << r.bar;
    EXPECT_EQ(sb.BarsInSystem(r.bar), r.bars) << r.bar;
  }
  TBarNumStaffbreaks def;
  EXPECT_EQ(def.SystemIndexOf(7), 1);
  EXPECT_EQ(def.BarsInSystem(7), 3);
  TBarNumStaffbreaks odd{0, 2, 7};
  // The list 0, 2, 7 gives 2 bars to the first system and 5 to the second; bar 9 lies past the
  // last break and repeats the 5.
  EXPECT_EQ(odd.BarsInSystem(1), 2);
  EXPECT_EQ(odd.BarsInSystem(9), 5);
}

// Bar 7 with the list 0, 3 lies in the repeated system that starts at 6, so an edit first writes
// that break out. Giving this system 4 bars adds 10, then 13 so that the later systems go back to
// 3 bars. Changing the length from here on stops after the new break, so the new length repeats.
TEST(StaffBreaks, Edits) {
  enum Op { kExtend, kSystem, kFromHere, kRange };
  struct Row {
    const char* what;
    std::vector<int32_t> start;
    Op op;
    // The second bar matters to the range edit only; the other rows hold 0 there.
    int32_t bar, toBar, length;
    std::vector<int32_t> expected;
  } rows[] = {
      {"system in the repeating tail", {0, 3}, kSystem, 7, 0, 4, {0, 3, 6, 10, 13}},
      {"inner system shorter", {0, 4, 8, 12}, kSystem, 5, 0, 2, {0, 4, 6, 10}},
      {"inner system longer", {0, 4, 8, 12}, kSystem, 1, 0, 6, {0, 6, 10, 14}},
      {"from here, inner", {0, 4, 8, 12}, kFromHere, 5, 0, 2, {0, 4, 6}},
      {"from here, tail", {0, 3}, kFromHere, 7, 0, 5, {0, 3, 6, 11}},
      {"extend", {0, 3}, kExtend, 7, 0, 4, {0, 3, 6, 10}},
      {"range in the tail", {0, 3}, kRange, 6, 11, 2, {0, 3, 6, 8, 10, 12, 15}},
      {"range over inner systems", {0, 4, 8, 12}, kRange, 0, 7, 2, {0, 2, 4, 6, 8, 10}},
  };
  for (const Row& r : rows) {
    TBarNumStaffbreaks sb;
    ASSERT_TRUE(sb.SetBreaks(r.start)) << r.what;
    bool ok = false;
    switch (r.op) {
      case kExtend: ok = sb.ExtendTo(r.bar, r.length); break;
      case kSystem: ok = sb.SetSystemLength(r.bar, r.length); break;
      case kFromHere: ok = sb.SetLengthFromHere(r.bar, r.length); break;
      case kRange: ok = sb.SetLengthForRange(r.bar, r.toBar, r.length); break;
    }
    EXPECT_TRUE(ok) << r.what;
    EXPECT_EQ(sb.Breaks(), r.expected) << r.what;
    EXPECT_TRUE(TBarNumStaffbreaks::IsValidList(sb.Breaks())) << r.what;
  }
}

// Edits step from break to break by the length, so zero or less would never reach the target bar.
// They must be refused with the list untouched.
TEST(StaffBreaks, EditsRefuseLengthsThatCouldNotEnd) {
  for (int32_t length : {0, -1, -100}) {
    TBarNumStaffbreaks sb{0, 4, 8};
    EXPECT_FALSE(sb.SetLengthForRange(0, 20, length)) << length;
    EXPECT_FALSE(sb.SetSystemLength(9, length)) << length;
    EXPECT_FALSE(sb.SetLengthFromHere(1, length)) << length;
    EXPECT_FALSE(sb.ExtendTo(30, length)) << length;
    EXPECT_EQ(sb.Breaks(), B({0, 4, 8})) << length;
  }
  TBarNumStaffbreaks sb;
  // The upper limit on bars keeps an extension from growing the list without bound.
  EXPECT_FALSE(sb.ExtendTo(TBarNumStaffbreaks::kMaxBreakBar + 1, 2));
  EXPECT_FALSE(sb.SetSystemLength(-1, 2));
  EXPECT_EQ(sb.Breaks(), B({0, 3}));
}

// An edited list needs at least two ascending breaks, none negative or too large; a refused list
// leaves the old one in place. The first break need not be 0, as 2, 5, 9 shows.
TEST(StaffBreaks, EditedListsMustAscend) {
  TBarNumStaffbreaks sb{0, 5};
  for (auto bad : {B({0, 3, 3}), B({0, 6, 2}), B({4}), B({}), B({-2, 3}), B({0, 1 << 30})}) {
    EXPECT_FALSE(sb.SetBreaks(bad));
    EXPECT_EQ(sb.Breaks(), B({0, 5}));
  }
  EXPECT_TRUE(sb.SetBreaks(B({2, 5, 9})));
  EXPECT_EQ(sb.Breaks(), B({2, 5, 9}));
}

// Unlike SetBreaks, loading does not keep the old list: it takes the ascending start of the stored
// one, or the default 0, 3 if fewer than two breaks remain. From 9, 2 only the 9 is left, so the
// default is used.
TEST(StaffBreaks, LoadingRepairsBadLists) {
  struct Row {
    std::vector<int32_t> stored, loaded;
  } rows[] = {
      {{0, 3, 6, 9}, {0, 3, 6, 9}},  // kept
      {{0, 4, 4, 8}, {0, 4}},        // equal breaks: the ascending prefix
      {{0, 4, 8, 2, 12}, {0, 4, 8}},
      {{5, 5}, {0, 3}},  // fewer than two left
      {{7}, {0, 3}},
      {{}, {0, 3}},
      {{9, 2}, {0, 3}},
      {{-4, 3}, {0, 3}},
  };
  for (const Row& r : rows) {
    TBarNumStaffbreaks sb;
    // The result is true only when the stored list was taken as it stood.
    EXPECT_EQ(sb.LoadBreaks(r.stored), r.stored == r.loaded);
    EXPECT_EQ(sb.Breaks(), r.loaded);
    // Stepping edits finish on the repaired list.
    EXPECT_TRUE(sb.SetLengthForRange(0, 40, 2));
    EXPECT_TRUE(TBarNumStaffbreaks::IsValidList(sb.Breaks()));
  }
}

TEST(StaffBreaks, StoredFormIsRawLittleEndianIntegers) {
  const uint8_t stored[] = {0, 0, 0, 0, 4, 0, 0, 0, 0x0A, 1, 0, 0, 0xFF};  // 0, 4, 266, stray byte
  TBarNumStaffbreaks sb;
  EXPECT_TRUE(sb.LoadStored(stored));
  EXPECT_EQ(sb.Breaks(), B({0, 4, 266}));
  // The stray thirteenth byte is ignored on loading and is not written back.
  EXPECT_EQ(sb.StoredBytes(), std::vector<uint8_t>(stored, stored + 12));
  const uint8_t equal[] = {3, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_FALSE(sb.LoadStored(equal));
  EXPECT_EQ(sb.Breaks(), B({0, 3}));
}

// ---- Stored records

void PutF64(std::vector<uint8_t>& b, size_t at, double v) {
  // Copies the bits into an integer and shifts them out, so the bytes come low first on any host.
  uint64_t u;
  std::memcpy(&u, &v, 8);
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(u >> (8 * i));
}
void PutF32(std::vector<uint8_t>& b, size_t at, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(u >> (8 * i));
}

// The record's fields at their offsets, as the record's table gives them.
const std::pair<double TPageFormatRec::*, size_t> kDoubleFields[] = {
    {&TPageFormatRec::RightEdge, 0},      {&TPageFormatRec::PartNameX, 8},   {&TPageFormatRec::ShortNameX, 16},
    {&TPageFormatRec::FirstIndent, 24},   {&TPageFormatRec::LeftEdge, 32},   {&TPageFormatRec::Scale, 40},
    {&TPageFormatRec::TitleY, 48},        {&TPageFormatRec::SubTitleY, 56},  {&TPageFormatRec::FirstTop, 80},
    {&TPageFormatRec::FirstDistance, 88}, {&TPageFormatRec::HeaderY, 113},   {&TPageFormatRec::OtherTop, 121},
    {&TPageFormatRec::OtherDistance, 129},
};
// The two tables leave out only the flag byte at 112 and the 16-bit value at 161: 13 * 8 + 14 * 4
// + 1 + 2 = 163 bytes. There is no padding, which is why the doubles from 113 on sit at odd
// offsets.
const std::pair<float TPageFormatRec::*, size_t> kFloatFields[] = {
    {&TPageFormatRec::Text2Right, 64},      {&TPageFormatRec::Text2Y, 68},          {&TPageFormatRec::Text3Right, 72},
    {&TPageFormatRec::Text3Y, 76},          {&TPageFormatRec::Text4X, 96},          {&TPageFormatRec::Text4Y, 100},
    {&TPageFormatRec::PartNameFirstX, 104}, {&TPageFormatRec::PartNameFirstY, 108}, {&TPageFormatRec::PageNumRight, 137},
    {&TPageFormatRec::PageNumY, 141},       {&TPageFormatRec::Text4OtherX, 145},    {&TPageFormatRec::Text4OtherY, 149},
    {&TPageFormatRec::PartNameOtherX, 153}, {&TPageFormatRec::PartNameOtherY, 157},
};

// A page format whose every field holds a value of its own (Base + its
// offset); Base tells two formats apart.
std::vector<uint8_t> PageFormatBytes(double Base) {
  std::vector<uint8_t> b(163, 0);
  for (auto [field, off] : kDoubleFields) PutF64(b, off, Base + off);
  for (auto [field, off] : kFloatFields) PutF32(b, off, static_cast<float>(Base + off));
  b[112] = 1;
  b[161] = 0x34;
  b[162] = 0x92;  // int16 -28108
  return b;
}

// Exact comparison works because the sums used here, such as 0.5 + 157, are exact even as floats.
void ExpectPageFormat(const TPageFormatRec& p, double Base) {
  for (auto [field, off] : kDoubleFields) EXPECT_EQ(p.*field, Base + off) << off;
  for (auto [field, off] : kFloatFields) EXPECT_EQ(p.*field, static_cast<float>(Base + off)) << off;
  EXPECT_EQ(p.PartNameCentred, 1);
  EXPECT_EQ(p.Reserved161, -28108);
}

TEST(PageFormatRecord, ReadsAndWritesTheByteLayout) {
  const std::vector<uint8_t> fixture = PageFormatBytes(0.5);
  TByteReader r(fixture);
  TPageFormatRec p;
  ASSERT_TRUE(ReadPageFormat(r, p));
  EXPECT_EQ(r.Pos(), 163u);
  ExpectPageFormat(p, 0.5);

  std::vector<uint8_t> out;
  TByteWriter w(out);
  WritePageFormat(w, p);
  EXPECT_EQ(out, fixture);

  // One byte short: the read must fail before it changes the target.
  TByteReader shortReader(fixture.data(), 162);
  TPageFormatRec untouched;
  untouched.Scale = 7;
  EXPECT_FALSE(ReadPageFormat(shortReader, untouched));
  EXPECT_EQ(untouched.Scale, 7);
}

TEST(AttributesRecord, ReadsAndWritesTheByteLayout) {
  // The two formats have different bases, so a reader or writer that swaps them is caught.
  std::vector<uint8_t> fixture = PageFormatBytes(1000);
  std::vector<uint8_t> part = PageFormatBytes(2000);
  fixture.insert(fixture.end(), part.begin(), part.end());
  fixture.resize(363, 0);
  const uint8_t tail[] = {
      0x05, 0x00,              // 326 LyricDistToStaff 5
      0xFE, 0xFF,              // 328 LyricLineDist -2
      0x40, 0xE2, 0x01, 0x00,  // 330 ChordSymbolY 123456
      0x78, 0x56, 0x34, 0x12,  // 334 only stored
      0xAA, 0xBB, 0xCC,        // 338 only stored
      0x01,                    // 341 BarNumberFrame
      0x02,                    // 342 BarNumberMode
  };
  // The 17 bytes start right after two formats of 163 bytes and end at 342, just before the first
  // angle.
  std::memcpy(&fixture[326], tail, sizeof tail);
  PutF64(fixture, 343, 0.0625);
  PutF64(fixture, 351, 0.5);
  fixture[359] = 9;
  fixture[361] = 0x10;
  fixture[362] = 0x01;  // 272

  TSongAttributes a;
  // Set beforehand to show that reading the record leaves this field alone.
  a.SpacingMode = 'T';
  TByteReader r(fixture);
  ASSERT_TRUE(ReadAttributesRecord(r, a));
  EXPECT_EQ(r.Pos(), 363u);
  ExpectPageFormat(a.ScorePageFormat, 1000);
  ExpectPageFormat(a.PartPageFormat, 2000);
  EXPECT_EQ(a.LyricDistToStaff, 5);
  EXPECT_EQ(a.LyricLineDist, -2);
  EXPECT_EQ(a.ChordSymbolY, 123456);
  EXPECT_EQ(a.ReservedValue, 0x12345678);
  EXPECT_EQ(a.ReservedBytes, (std::array<uint8_t, 3>{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(a.BarNumberFrame, 1);
  EXPECT_EQ(a.BarNumberMode, 2);
  EXPECT_EQ(a.MinBeamAngle, 0.0625);
  EXPECT_EQ(a.MaxBeamAngle, 0.5);
  EXPECT_EQ(a.MinPitchInterval, 9);
  EXPECT_EQ(a.MinStemLength, 272);
  EXPECT_EQ(a.SpacingMode, 'T');  // not part of the record

  std::vector<uint8_t> out;
  TByteWriter w(out);
  WriteAttributesRecord(w, a);
  // The bytes marked as only stored must also come back, so the whole record is compared.
  EXPECT_EQ(out, fixture);

  TSongAttributes b;
  TByteReader shortReader(fixture.data(), 362);
  EXPECT_FALSE(ReadAttributesRecord(shortReader, b));
  // A short record leaves the new attributes at their defaults.
  EXPECT_EQ(b.ScorePageFormat.RightEdge, 0);
  EXPECT_EQ(b.StaffBreaks.Breaks(), B({0, 3}));
}

// ---- 6-byte reals

TEST(Real48, KnownBytes) {
  // The first byte is the exponent plus 129, the top bit of the last byte is the sign, and the
  // leading 1 of the fraction is not stored. For -10 = -1.25 * 8 the exponent byte is 129 + 3 =
  // 0x84, and 0.25 gives 0x20, which with the sign bit makes 0xA0.
  struct Row {
    double value;
    TReal48 bytes;
  } rows[] = {
      {1.0, {0x81, 0, 0, 0, 0, 0}},
      {0.2, {0x7E, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C}},
      {-1.0, {0x81, 0, 0, 0, 0, 0x80}},
      {0.5, {0x80, 0, 0, 0, 0, 0}},
      {3.0, {0x82, 0, 0, 0, 0, 0x40}},
      {-10.0, {0x84, 0, 0, 0, 0, 0xA0}},
      {0.0, {0, 0, 0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(DoubleToReal48(r.value), r.bytes) << r.value;
    // The tolerance scales with the value, so zero has to come back exactly.
    EXPECT_NEAR(Real48ToDouble(r.bytes), r.value, std::fabs(r.value) * 0x1p-39) << r.value;
  }
  // A zero exponent is zero whatever the other bytes hold.
  EXPECT_EQ(Real48ToDouble({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 0.0);
}

TEST(Real48, RangeLimitsAndPrecision) {
  EXPECT_EQ(DoubleToReal48(1e-60), (TReal48{}));  // below 2^-128
  // Values too large for the format, infinity included, become the largest number of the same
  // sign; NaN becomes zero.
  TReal48 big = DoubleToReal48(1e60);
  EXPECT_EQ(big, (TReal48{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
  EXPECT_EQ(DoubleToReal48(-INFINITY)[5], 0xFF);
  EXPECT_EQ(DoubleToReal48(NAN), (TReal48{}));
  // 39 fraction bits: the nearest value is kept, and 1 + 2^-40 rounds to
  // even (down to 1).
  for (double v : {0.2, 1.0 / 3, 12345.678, -0.001})
    EXPECT_NEAR(Real48ToDouble(DoubleToReal48(v)), v, std::fabs(v) * 0x1p-39) << v;
  EXPECT_EQ(Real48ToDouble(DoubleToReal48(1.0 + 0x1p-40)), 1.0);
  // 1 + 3 * 2^-40 lies halfway between one and two steps of 2^-39 above 1, and the even choice is
  // two steps, 2^-38.
  EXPECT_EQ(Real48ToDouble(DoubleToReal48(1.0 + 3 * 0x1p-40)), 1.0 + 0x1p-38);
  // A fraction rounding up to the next power of two.
  EXPECT_EQ(DoubleToReal48(2.0 - 0x1p-45), DoubleToReal48(2.0));
}

// The four values arrive as first top, first distance, other top, other distance. They go to the
// part format only, and its scale must survive.
TEST(Real48, PartPageValuesBecomeThePartViewFormat) {
  TSongAttributes a;
  a.PartPageFormat.Scale = 0.8;
  const std::array<TReal48, 4> values = {DoubleToReal48(1.5), DoubleToReal48(0.25), DoubleToReal48(2.0),
                                         DoubleToReal48(0.75)};
  PageRealsToDoubles(a, values);
  EXPECT_EQ(a.PartPageFormat.FirstTop, 1.5);
  EXPECT_EQ(a.PartPageFormat.FirstDistance, 0.25);
  EXPECT_EQ(a.PartPageFormat.OtherTop, 2.0);
  EXPECT_EQ(a.PartPageFormat.OtherDistance, 0.75);
  EXPECT_EQ(a.PartPageFormat.Scale, 0.8);
  EXPECT_EQ(a.ScorePageFormat.FirstTop, 0);
}

}  // namespace
}  // namespace quor
