/*
 * Checks TBigSet, a set of non-negative 32-bit integers kept in pages of 256 values, sorted by
 * each page's base. The tests look at it from two sides: Bases shows which pages exist, Members
 * walks the values with Next. The two can differ, since a page may exist without holding a member.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/BigSet.h"

using namespace quor;

namespace {

std::vector<int32_t> Bases(const TBigSet& s) {
  std::vector<int32_t> out;
  for (const TBigSetPage& p : s.Pages()) out.push_back(p.Base);
  return out;
}

// Next moves v on to the following member and returns it, or returns -1 at the end. Starting from
// -1 lets 0 be found too.
std::vector<int32_t> Members(const TBigSet& s) {
  std::vector<int32_t> out;
  int32_t v = -1;
  while (s.Next(v) >= 0) out.push_back(v);
  return out;
}

}  // namespace

TEST(BigSet, PagesAreMadeInBaseOrder) {
  TBigSet s;
  s.Include(1000);
  EXPECT_EQ(Bases(s), (std::vector<int32_t>{768}));
  s.Include(5);
  EXPECT_EQ(Bases(s), (std::vector<int32_t>{0, 768}));
  s.Include(600);
  s.Include(INT32_MAX);
  // A base is the value rounded down to a multiple of 256: 600 gives 512, 1000 gives 768. The last
  // page starts at INT32_MAX - 255, so base plus 256 would no longer fit an int32_t.
  EXPECT_EQ(Bases(s), (std::vector<int32_t>{0, 512, 768, INT32_MAX - 255}));
  EXPECT_EQ(Members(s), (std::vector<int32_t>{5, 600, 1000, INT32_MAX}));
  EXPECT_EQ(TBigSet(300).Pages().size(), 2u);
  // The argument is a count of values, not the highest one: 256 values, 0 to 255, fit one page,
  // while 300 need two.
  EXPECT_EQ(TBigSet(256).Pages().size(), 1u);
  EXPECT_TRUE(TBigSet(0).Pages().empty());
}

TEST(BigSet, NegativeValuesAreNeverMembers) {
  TBigSet s(10);
  s.Include(-1);
  EXPECT_FALSE(s.Contains(-1));
  EXPECT_FALSE(s.Exclude(-1));
  EXPECT_EQ(s.First(), -1);
  EXPECT_EQ(Bases(s), (std::vector<int32_t>{0}));
}

TEST(BigSet, NextAcrossPageBoundaries) {
  TBigSet s;
  for (int32_t v : {31, 32, 255, 256, 2000}) s.Include(v);
  struct Row {
    int32_t from, expected;
  };
  // 255 to 256 crosses into the adjacent page. 600 lies where no page exists, and the search still
  // reaches 2000 in the page at 1792. Any negative start acts like -1.
  for (Row r : {Row{-1, 31}, Row{-7, 31}, Row{31, 32}, Row{32, 255}, Row{255, 256}, Row{256, 2000},
                Row{600, 2000}}) {
    int32_t v = r.from;
    EXPECT_EQ(s.Next(v), r.expected) << "from " << r.from;
    EXPECT_EQ(v, r.expected);
  }
  int32_t v = 2000;
  // A search that finds nothing leaves v as it was. From INT32_MAX there is no next value to try,
  // as v + 1 would overflow.
  EXPECT_EQ(s.Next(v), -1);
  EXPECT_EQ(v, 2000);
  v = INT32_MAX;
  EXPECT_EQ(s.Next(v), -1);

  TBigSet two;
  two.Include(255);
  two.Include(256);
  v = 256;
  EXPECT_EQ(two.Next(v), -1);
  EXPECT_EQ(v, 256);
}

TEST(BigSet, ExcludeReleasesAPageItEmpties) {
  TBigSet s;
  s.Include(3);
  s.Include(700);
  EXPECT_TRUE(s.Exclude(700));
  EXPECT_FALSE(s.Contains(700));
  EXPECT_EQ(Bases(s), (std::vector<int32_t>{0}));
  EXPECT_FALSE(s.Exclude(700));  // no page: nothing happens

  // A page made in advance is released even by a value that is not a member.
  TBigSet made(300);
  EXPECT_FALSE(made.Exclude(260));
  EXPECT_EQ(Bases(made), (std::vector<int32_t>{0}));

  // A page that keeps a member stays.
  s.Include(4);
  EXPECT_TRUE(s.Exclude(3));
  EXPECT_EQ(Members(s), (std::vector<int32_t>{4}));
  EXPECT_EQ(Bases(s), (std::vector<int32_t>{0}));
}

TEST(BigSet, ZeroAllKeepsPagesClearDropsThem) {
  TBigSet s;
  s.Include(3);
  s.Include(700);
  // ZeroAll removes the members but leaves both pages, so First has to pass over empty pages to
  // report -1.
  s.ZeroAll();
  EXPECT_EQ(s.First(), -1);
  EXPECT_FALSE(s.Contains(3));
  EXPECT_EQ(Bases(s), (std::vector<int32_t>{0, 512}));
  s.Clear();
  EXPECT_TRUE(s.Pages().empty());
  s.Include(9);
  EXPECT_EQ(s.First(), 9);
}

TEST(BigSet, CreateCopyIsIndependent) {
  TBigSet s;
  s.Include(3);
  s.Include(700);
  auto copy = TBigSet::CreateCopy(&s);
  EXPECT_EQ(Bases(*copy), (std::vector<int32_t>{0, 512}));
  s.Exclude(3);
  copy->Include(4);
  EXPECT_EQ(Members(*copy), (std::vector<int32_t>{3, 4, 700}));
  EXPECT_EQ(Members(s), (std::vector<int32_t>{700}));

  // Copying null gives a usable set with one empty page at base 0, not a null result.
  auto none = TBigSet::CreateCopy(nullptr);
  EXPECT_EQ(none->First(), -1);
  EXPECT_EQ(Bases(*none), (std::vector<int32_t>{0}));
}
