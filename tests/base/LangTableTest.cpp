/*
 * Checks the language file reader, TLangTable, and then the English file itself. The first line
 * gives the charset, "number=text" lines fill table one, and a line starting with "(*" switches to
 * table two. Most tests load short texts through Load, which throws EQuor when the text is
 * refused. The EnglishFileTest cases need the foundation started, because they read the installed
 * file and look texts up through LangText and LangText2.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "FoundationFixture.h"
#include "platform/EQuor.h"
#include "base/Folders.h"
#include "base/LangTable.h"

namespace fs = std::filesystem;
using namespace quor;
using namespace quor::test;

namespace {

TLangTable Load(const std::string& text) {
  TLangTable t;
  t.LoadFromText(text);
  return t;
}

TEST(LangTableTest, EntriesAreReadAsTheFormatSays) {
  TLangTable t = Load(
      "3\n"
      "comment line\n"
      "0=zero\n"
      "1= one \n"
      "5=five\n"
      "7 =blank before the sign\n"
      "8x=not a number\n"
      "  9=leading blanks\n"
      "12=a=b\n"
      "13=\r\n"
      "(* table two *)\n"
      "no sign here\n"
      "2=second\n");
  EXPECT_EQ(t.Charset(), 3);
  // Numbers without an entry read as one blank, while "13=" gives an empty text. "7 =" and "8x="
  // are skipped as not being numbers, though blanks before a number are allowed. The text begins
  // after the first sign, so "12=a=b" gives "a=b".
  struct Row { int n; const char* text; } rows[] = {
      {0, "zero"}, {1, " one "}, {2, " "}, {3, " "}, {4, " "}, {5, "five"},
      {7, " "},    {8, " "},     {9, "leading blanks"}, {12, "a=b"}, {13, ""}};
  for (const Row& r : rows) EXPECT_EQ(t.Text1(r.n), r.text) << r.n;
  // A count is the highest number plus one, gaps included: 13 gives 14 here, and 2 gives 3 in
  // table two.
  EXPECT_EQ(t.Count1(), 14u);
  EXPECT_EQ(t.Count2(), 3u);
  EXPECT_EQ(t.Text2(0), " ");
  EXPECT_EQ(t.Text2(2), "second");
}

TEST(LangTableTest, WithoutTableTwoLineTableTwoIsEmpty) {
  TLangTable t = Load("0\n1=x\n");
  EXPECT_EQ(t.Count1(), 2u);
  EXPECT_EQ(t.Count2(), 0u);
}

TEST(LangTableTest, TableTwoClearsItsReservedEntries) {
  std::string text = "0\n(*\n";
  for (int n = 0; n < 830; ++n) text += std::to_string(n) + "=t" + std::to_string(n) + "\n";
  TLangTable t = Load(text);
  ASSERT_EQ(t.Count2(), 830u);
  EXPECT_EQ(t.Text2(820), "t820");
  // Entries 821 to 826 end up empty although the text supplies them. Their neighbours 820 and 827
  // keep theirs, which fixes both ends of the range.
  for (int n = 821; n <= 826; ++n) EXPECT_EQ(t.Text2(n), "") << n;
  for (int n = 827; n <= 829; ++n) EXPECT_EQ(t.Text2(n), "t" + std::to_string(n)) << n;
}

TEST(LangTableTest, RepeatedOrLateNumbersReplaceWithoutShifting) {
  TLangTable t = Load("0\n1=a\n2=b\n3=c\n2=again\n1=late\n");
  EXPECT_EQ(t.Count1(), 4u);
  EXPECT_EQ(t.Text1(1), "late");
  EXPECT_EQ(t.Text1(2), "again");
  EXPECT_EQ(t.Text1(3), "c");
}

TEST(LangTableTest, HugeOrNegativeNumbersAreRefused) {
  // 4294967297 is 2^32 + 1, so cutting it to 32 bits would give 1 and overwrite "a". 100000 is the
  // highest number accepted, which makes the count 100001.
  TLangTable t = Load("0\n1=a\n100001=huge\n4294967297=wraps\n-1=neg\n100000=edge\n");
  EXPECT_EQ(t.Count1(), 100001u);
  EXPECT_EQ(t.Text1(100000), "edge");
  EXPECT_EQ(t.Text1(1), "a");
}

TEST(LangTableTest, IndexOutsideTheTableShowsItsNumber) {
  // Table one ends at 1 and table two at 0, so 2 and 1 are the first numbers past their ends.
  TLangTable t = Load("0\n1=a\n(*\n0=b\n");
  EXPECT_EQ(t.Text1(2), "#2");
  EXPECT_EQ(t.Text1(-1), "#-1");
  EXPECT_EQ(t.Text2(1), "#1");
}

TEST(LangTableTest, FirstLineMustBeAnInteger) {
  // The second and third texts fail although an entry is present, and the last one because a blank
  // first line is not skipped.
  for (const char* text : {"", "x\n1=a\n", "1=a\n", "\n0\n"}) {
    TLangTable t;
    EXPECT_THROW(t.LoadFromText(text), EQuor) << text;
  }
  // A UTF-8 byte order mark before the charset is passed over. The literal is split because the
  // digits of 238 would otherwise be read as part of the \xBF escape.
  EXPECT_EQ(Load("\xEF\xBB\xBF" "238\r\n1=a\r\n").Charset(), 238);
}

// A file the program could not show one message from is refused, naming the
// file and the reason; the table keeps what it held.
TEST(LangTableTest, FilesWithoutTextsOrTooLargeAreRefusedByName) {
  const fs::path dir = MakeTempDir("lang");
  // The large file starts with a valid entry, so only its size, just over 16 MiB, can be the
  // reason it is refused.
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"garbage.txt", "0\n\x01\x02garbage without entries\n", "holds no texts."},
      {"empty-tables.txt", "0\n(*\n", "holds no texts."},
      {"large.txt", "0\n1=a\n" + std::string((16u << 20) + 1, '#'), "is too large"},
  };
  for (const Case& c : cases) {
    WriteText(dir / c.name, c.text);
    TLangTable t = Load("0\n1=kept\n");
    try {
      t.LoadFromFile(dir / c.name);
      ADD_FAILURE() << c.name << " was loaded";
    } catch (const EQuor& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find((dir / c.name).string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
      EXPECT_NE(what.find("The program cannot start."), std::string::npos) << what;
    }
    EXPECT_EQ(t.Text1(1), "kept");
  }
}

TEST(LangTableTest, FormatFillsNumbersInOrder) {
  EXPECT_EQ(FormatLangText("Allowed range: %d to %d", {1, 10}), "Allowed range: 1 to 10");
  // "%%" becomes one percent sign. "%s" is left as it stands, and so is a "%d" for which no number
  // remains.
  EXPECT_EQ(FormatLangText("%d%% of %s %d", {50}), "50% of %s %d");
}

// The English file shipped with the program.
class EnglishFileTest : public FoundationTest {};

// Each table's entries ascend strictly, so the file reads the same under
// the format's older rule (an entry below the count is inserted).
TEST_F(EnglishFileTest, EntriesAscendInEachTable) {
  std::ifstream f(DataDir() / "lang" / "current.txt");
  std::string line;
  std::getline(f, line);
  // Starting below 0 lets entry 0 pass the strict comparison. The value is reset at the "(*" line,
  // because table two numbers its entries afresh.
  int64_t last = -1;
  int tables = 1;
  while (std::getline(f, line)) {
    size_t eq = line.find('=');
    int64_t n;
    if (eq == std::string::npos) {
      if (line.starts_with("(*")) { last = -1; ++tables; }
      continue;
    }
    if (!TryStrToInt(line.substr(0, eq), n)) continue;
    EXPECT_GT(n, last) << "table " << tables << ": " << line;
    last = n;
  }
  EXPECT_EQ(tables, 2);
}

// Every text number the program's sources ask for has its own entry.
TEST_F(EnglishFileTest, EveryNumberTheCodeAsksForHasAText) {
  // Only calls with a literal decimal number match. A number passed in a variable is not seen by
  // this scan.
  std::regex call(R"((LangText2?|ShowLangMessage)\(\s*(\d+)\s*\))");
  std::set<std::pair<std::string, int>> used;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(QUOR_SOURCE_DIR) / "src")) {
    if (!e.is_regular_file()) continue;
    std::string text = ReadText(e.path());
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
      used.insert({(*it)[1].str(), std::stoi((*it)[2].str())});
    }
  }
  EXPECT_TRUE(used.count({"LangText", 27}));  // the scan finds the call sites
  for (const auto& [fn, n] : used) {
    // ShowLangMessage numbers are looked up in table one, like those of LangText. A single blank
    // marks a gap in the table and "#" a number past its end, so either means the text is missing.
    std::string text = fn == "LangText2" ? LangText2(n) : LangText(n);
    EXPECT_TRUE(text != " " && !text.starts_with("#")) << fn << "(" << n << ")";
  }
}

}  // namespace
