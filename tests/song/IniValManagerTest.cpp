// Initial values, their older stored block, controller instances and the
// controller type names of "cont.dta".
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ByteCursor.h"
#include "platform/Streams.h"
#include "song/ControlInstances.h"
#include "song/IniValManager.h"
#include "base/Folders.h"
#include "platform/DebugTrace.h"
#include "base/Utilities.h"
#include "support/PrivateInstallation.h"
#include "support/TestEnv.h"

namespace quor {
namespace {

using Key = std::tuple<int32_t, uint16_t, uint16_t, int32_t>;

// Each record goes through SetValue, so the listed order does not matter, a repeated key
// overwrites, and a value of -1 would remove instead of add.
void Fill(TIniValManager& m, std::initializer_list<Key> recs) {
  for (auto [line, cat, ctl, value] : recs) m.SetValue(line, cat, ctl, value);
}

// Flattens the records in ForEach's order, so comparing the result with a list checks sorting as
// well as content. Marked and Selected are not included; tests that care about them use FindValue.
std::vector<Key> Records(const TIniValManager& m) {
  std::vector<Key> out;
  m.ForEach([&](const TIniValRec& r) { out.emplace_back(r.Line, r.Category, r.Controller, r.Value); });
  return out;
}

TEST(IniValManager, SetGetAndRemove) {
  TIniValManager m;
  m.SetValue(2, 3, 7, -1);  // removing what is not there
  EXPECT_EQ(m.Count(), 0);
  EXPECT_EQ(m.GetValue(2, 3, 7), -1);
  m.SetValue(2, 3, 7, 90);
  m.SetValue(2, 3, 7, 80);
  EXPECT_EQ(m.Count(), 1);
  EXPECT_EQ(m.GetValue(2, 3, 7), 80);
  m.SetValue(2, 3, 7, -1);
  EXPECT_EQ(m.FindValue(2, 3, 7), nullptr);

  // Lines compare signed, categories and controllers unsigned.
  Fill(m, {{0, 3, 0x8000, 1}, {0, 3, 1, 2}, {-1, 6, 0, 3}, {0, 0xFFFF, 0, 4}, {5, 3, 10, 5}});
  // Line -1 comes first because lines are signed. Controller 0x8000 follows 1 and category 0xFFFF
  // follows 3 because those are unsigned; as signed 16-bit numbers both would come before their
  // neighbours.
  EXPECT_EQ(Records(m), (std::vector<Key>{{-1, 6, 0, 3}, {0, 3, 1, 2}, {0, 3, 0x8000, 1}, {0, 0xFFFF, 0, 4},
                                          {5, 3, 10, 5}}));
  m.RemoveLine(0);
  EXPECT_EQ(Records(m), (std::vector<Key>{{-1, 6, 0, 3}, {5, 3, 10, 5}}));
  m.RemoveValue(5, 3, 10);
  // Controller 11 was never stored, so this call must leave the record of line -1 as the only one.
  m.RemoveValue(5, 3, 11);
  EXPECT_EQ(m.Count(), 1);
}

TEST(IniValManager, ProgramValueIsTheReverseOfTheProgramWord) {
  TIniValManager m;
  // Starting from 0 shows that GetProgram writes 255 to all three outputs even when it returns
  // false.
  uint8_t msb = 0, lsb = 0, prog = 0;
  EXPECT_FALSE(m.GetProgram(4, msb, lsb, prog));
  EXPECT_EQ(msb, 255);
  EXPECT_EQ(lsb, 255);
  EXPECT_EQ(prog, 255);

  m.SetProgram(4, 0x01, 0x02, 0x03);
  // The first argument lands in the low byte: 0x01 | 0x02 << 8 | 0x03 << 16 = 0x030201.
  // MakeProgWord, given the same three bytes in reverse, yields 0x010203 with the program number
  // lowest, so the two forms cannot be interchanged.
  EXPECT_EQ(m.GetValue(4, kIniCatProgram, 0), 0x030201);
  EXPECT_EQ(MakeProgWord(0x03, 0x02, 0x01, false), 0x010203u);
  ASSERT_TRUE(m.GetProgram(4, msb, lsb, prog));
  EXPECT_EQ(msb, 1);
  EXPECT_EQ(lsb, 2);
  EXPECT_EQ(prog, 3);
  m.SetProgram(5, 255, 255, 40);  // no bank select
  ASSERT_TRUE(m.GetProgram(5, msb, lsb, prog));
  EXPECT_EQ(msb, 255);
  EXPECT_EQ(prog, 40);
}

TEST(IniValManager, NextControllerAndNumberSet) {
  TIniValManager m;
  Fill(m, {{1, 3, 7, 100}, {1, 3, 10, 64}, {1, 9, 0x2A05, 1}, {1, 9, 0x2A26, 1}, {1, 9, 0x2B05, 1}, {2, 3, 1, 5}});

  std::vector<std::pair<uint16_t, uint16_t>> walk;
  uint16_t cat = 0, ctl = 0;
  while (m.NextController(1, cat, ctl)) walk.emplace_back(cat, ctl);
  EXPECT_EQ(walk, (std::vector<std::pair<uint16_t, uint16_t>>{{3, 7}, {3, 10}, {9, 0x2A05}, {9, 0x2A26}, {9, 0x2B05}}));

  TNumberSet set;
  // Only the high byte selects the group and the low byte becomes the set's member: 0x2A05 and
  // 0x2A26 give 5 and 0x26, while 0x2B05 belongs to another group.
  m.NumberSet(1, 9, 0x2A00, set);
  EXPECT_EQ(set.count(), 2u);
  EXPECT_TRUE(set.test(0x05));
  EXPECT_TRUE(set.test(0x26));
  m.NumberSet(1, 3, 0x0055, set);  // the group's low byte plays no part
  EXPECT_EQ(set.count(), 2u);
  EXPECT_TRUE(set.test(7));
  EXPECT_TRUE(set.test(10));
  m.NumberSet(2, 9, 0x2A00, set);
  EXPECT_TRUE(set.none());
}

TEST(IniValManager, MovingAndCopyingLinesKeepTheTargetsRecords) {
  enum Op { kMove, kMoveFlagged, kCopy };
  struct Row {
    const char* what;
    Op op;
    int32_t from, to;
    std::vector<Key> expected;
  } rows[] = {
      {"move", kMove, 1, 4, {{2, 3, 7, 20}, {4, 3, 7, 40}, {4, 3, 10, 11}, {4, 13, 0, 12}}},
      {"move onto itself", kMove, 1, 1, {{1, 3, 7, 10}, {1, 3, 10, 11}, {1, 13, 0, 12}, {2, 3, 7, 20}, {4, 3, 7, 40}}},
      {"flagged move skips marked", kMoveFlagged, 1, 4, {{1, 3, 10, 11}, {2, 3, 7, 20}, {4, 3, 7, 40}, {4, 13, 0, 12}}},
      {"copy", kCopy, 1, 2, {{1, 3, 7, 10}, {1, 3, 10, 11}, {1, 13, 0, 12}, {2, 3, 7, 20}, {2, 3, 10, 11}, {2, 13, 0, 12},
                            {4, 3, 7, 40}}},
  };
  for (const Row& r : rows) {
    TIniValManager m;
    Fill(m, {{1, 3, 7, 10}, {1, 3, 10, 11}, {1, 13, 0, 12}, {2, 3, 7, 20}, {4, 3, 7, 40}});
    m.FindValue(1, 3, 10)->Marked = 1;
    m.FindValue(1, 3, 10)->Selected = 1;
    switch (r.op) {
      case kMove: m.MoveLine(r.from, r.to); break;
      case kMoveFlagged: m.MoveLineFlagged(r.from, r.to); break;
      case kCopy: m.CopyLine(r.from, r.to); break;
    }
    EXPECT_EQ(Records(m), r.expected) << r.what;
    if (r.op == kMoveFlagged) {
      EXPECT_EQ(m.FindValue(4, 13, 0)->Marked, 1);
    }
    // The source record has both flags set to 1, yet its copy starts with both at 0.
    if (r.op == kCopy) {
      EXPECT_EQ(m.FindValue(2, 3, 10)->Selected + m.FindValue(2, 3, 10)->Marked, 0);
    }
  }
}

TEST(IniValManager, SelectionAndMarks) {
  TIniValManager m;
  m.SetValue(1, 3, 7, 10);
  m.SetValue(1, 3, 8, 10);
  EXPECT_FALSE(m.AnySelected());
  EXPECT_FALSE(m.MarkSelected(1));
  m.FindValue(1, 3, 8)->Selected = 1;
  EXPECT_TRUE(m.AnySelected());
  // The argument is the mark to write, not a line number. The result tells whether any selected
  // record was found to receive it.
  EXPECT_TRUE(m.MarkSelected(3));
  EXPECT_EQ(m.FindValue(1, 3, 8)->Marked, 3);
  EXPECT_EQ(m.FindValue(1, 3, 7)->Marked, 0);
  m.ClearMarked();
  m.ClearSelected();
  EXPECT_EQ(m.FindValue(1, 3, 8)->Marked + m.FindValue(1, 3, 8)->Selected, 0);
}

TEST(IniValManager, GlobalInstanceIsOne) { EXPECT_EQ(&GlobalIniValManager(), &GlobalIniValManager()); }

// ---- Older stored block

std::vector<uint8_t> NewBlock(std::initializer_list<Key> recs, int32_t count = -2) {
  std::vector<uint8_t> b;
  TByteWriter w(b);
  // A count of -2 stands for the real number of records. Any other count is written as given, so a
  // test can build a block whose count disagrees with its data.
  w.I32(count == -2 ? static_cast<int32_t>(recs.size()) : count);
  for (auto [line, cat, ctl, value] : recs) {
    w.I32(line);
    w.U16(cat);
    w.U16(ctl);
    w.I32(value);
  }
  return b;
}

TEST(IniValBlock, ReadsBothFormats) {
  // From version 310: int32 count, 12-byte records.
  std::vector<uint8_t> block = NewBlock({{3, 3, 7, 100}, {-2, 13, 0, 0x030201}, {3, 3, 7, 50}});
  block.insert(block.end(), {'T', 'A', 'I', 'L'});
  TMemoryStream file(block);
  TIniValManager m;
  ASSERT_TRUE(m.LoadFromFile(file, 310));
  // 4 bytes of count plus 3 records of 12 bytes make 40, so the trailing text stays unread for
  // whatever follows the block.
  EXPECT_EQ(file.Position(), 40);
  // The first record of a repeated key is kept, 100 and not 50, whereas SetValue would let the
  // later one overwrite.
  EXPECT_EQ(Records(m), (std::vector<Key>{{-2, 13, 0, 0x030201}, {3, 3, 7, 100}}));  // the duplicate dropped

  // Up to 309: int16 count, 10-byte records with a 16-bit line.
  const uint8_t old[] = {0x02, 0x00,                                                  // count 2
                         0xFF, 0xFF, 0x03, 0x00, 0x0A, 0x00, 0x40, 0x00, 0x00, 0x00,  // line -1, 3, 10, 64
                         0x05, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00,  // line 5, 6, 0, 8192
                         0x99};
  TMemoryStream oldFile(std::vector<uint8_t>(old, old + sizeof old));
  TIniValManager o;
  ASSERT_TRUE(o.LoadFromFile(oldFile, 309));
  EXPECT_EQ(oldFile.Position(), 22);
  EXPECT_EQ(Records(o), (std::vector<Key>{{-1, 3, 10, 64}, {5, 6, 0, 8192}}));
}

TEST(IniValBlock, EmptyAndDamagedBlocks) {
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t version;
    bool ok;
    // Where the stream must stand afterwards: just past the count for an empty block, back at the
    // start for a refused one. A negative count passes as empty in the old format but is refused
    // in the new one.
    int64_t endPos;
  } rows[] = {
      {"new, count 0", NewBlock({}), 400, true, 4},
      {"old, negative count", {0xFF, 0xFF, 0x01}, 200, true, 2},
      {"new, negative count", NewBlock({}, -1), 310, false, 0},
      {"new, count beyond the data", NewBlock({{1, 3, 7, 1}}, 2), 310, false, 0},
      {"new, huge count", NewBlock({}, 0x7FFFFFFF), 310, false, 0},
      {"old, record cut short", {0x01, 0x00, 0x01, 0x00, 0x03}, 300, false, 0},
      {"no count at all", {0x01}, 310, false, 0},
  };
  for (const Row& r : rows) {
    TMemoryStream file(r.bytes);
    TIniValManager m;
    // A record present beforehand must survive every row, so neither an empty nor a refused block
    // may clear the manager. The huge count also matters because 0x7FFFFFFF times 12 does not fit
    // in 32 bits.
    m.SetValue(9, 3, 7, 1);
    EXPECT_EQ(m.LoadFromFile(file, r.version), r.ok) << r.what;
    EXPECT_EQ(file.Position(), r.endPos) << r.what;
    EXPECT_EQ(Records(m), (std::vector<Key>{{9, 3, 7, 1}})) << r.what;
  }
}

// ---- Controller instances

TEST(ControlInstances, SortedPairsAndNumberSets) {
  TControlInstanceCollection c;
  c.AddKey(9, 0x0205);
  c.AddKey(9, 0x0105);
  c.AddKey(9, 0x0105);
  c.AddKey(3, 0x0010);
  c.AddKey(3, 0x0007);
  c.AddKey(0x8001, 0);  // orders unsigned
  c.AddKey(2, 0xFFFF);
  EXPECT_EQ(c.Count(), 6);
  std::vector<uint32_t> order;
  // The sort key is the type in the upper 16 bits and the key in the lower: 9 and 0x0105 give
  // 0x90105. Seven additions leave six entries because the repeated pair is stored once.
  c.ForEach([&](const TControlInstance& i) { order.push_back(TControlInstanceCollection::SortKey(i.Type, i.Key)); });
  EXPECT_EQ(order, (std::vector<uint32_t>{0x2FFFF, 0x30007, 0x30010, 0x90105, 0x90205, 0x80010000}));
  int index = -1;
  EXPECT_TRUE(c.FindKey(9, 0x0205, index));
  EXPECT_EQ(index, 4);
  EXPECT_FALSE(c.FindKey(9, 0x0305, index));

  TNumberSet set;
  c.NumberSet(9, 0x0100, set);
  EXPECT_EQ(set.count(), 1u);
  EXPECT_TRUE(set.test(5));
  c.NumberSet(3, 0, set);  // controllers past 15 belong to group 0 too
  EXPECT_EQ(set.count(), 2u);
  EXPECT_TRUE(set.test(7));
  EXPECT_TRUE(set.test(0x10));
  c.NumberSet(5, 0, set);
  EXPECT_TRUE(set.none());
}

// ---- Controller type names

std::filesystem::path WriteFile(const std::string& text) {
  auto path = test::MakeTempDir("cont") / "cont.dta";
  // Binary mode keeps the line ends exactly as the test wrote them. The temporary stream closes at
  // the end of the statement, so the file is complete before its path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(ControlTypeList, NamesFromTheFile) {
  // The first line ends in CR LF and the others in LF alone; the name must come out without the
  // CR.
  TControlTypeList list(WriteFile("3 7 Volume\r\n3 10 Pan\n9 42 Drum level\n2 1 Poly\n"));
  struct Row {
    int32_t type, number;
    const char* name;
  } rows[] = {
      {3, 7, "midi Volume"},   {3, 10, "midi Pan"},     {3, 8, "cc 8"},
      {9, 0x2A05, "midi Drum level"},  // looked up by the high byte
      {9, 0x2A, "Unknown 9 0 "},      // whose high byte is 0
      {2, 0x0140, "midi Poly"},       {32, 0, "Tempo"},        {5, 3, "Unknown 5 3 "},
      {6, 0, "Unknown 6 0 "},
  };
  // Types 9 and 2 are looked up by the number's high byte: 0x2A05 gives 0x2A, which is the file's
  // 42, and 0x0140 gives 1. Names from the file gain the "midi " prefix, the built-in Tempo does
  // not, and an unlisted type 3 number becomes "cc" and the number.
  for (const Row& r : rows) EXPECT_EQ(list.ControllerName(r.type, r.number), r.name) << r.type << " " << r.number;

  int32_t type, number;
  // A key holds just the low 16 bits of the number, so 0x12345 comes back as 0x2345.
  TControlTypeList::SplitKey(TControlTypeList::MakeKey(9, 0x12345), type, number);
  EXPECT_EQ(type, 9);
  EXPECT_EQ(number, 0x2345);
  EXPECT_FALSE(list.AddType(3, 7, "again"));
}

TEST(ControlTypeList, MissingOrMalformedFilesStillGiveTempo) {
  TControlTypeList missing(test::MakeTempDir("nocont") / "cont.dta");
  EXPECT_EQ(missing.Count(), 1);
  EXPECT_EQ(missing.ControllerName(32, 0), "Tempo");
  TControlTypeList unnamed{std::filesystem::path()};
  EXPECT_EQ(unnamed.Count(), 1);

  // The capture has to exist before the list is built, because the messages come from reading the
  // file.
  TTraceCapture trace;
  TControlTypeList bad(WriteFile("Volume 3 7\n3 7 Volume\n\n3\n3 x Pan\n3 99999999999 Big\n-1 4 Neg\n3 11\n3 11 \n"
                                 "3 11 Expression\n3 7 Twice\n\xff\xfe\x01\n3 12"));
  // Volume, Expression and Tempo. The nameless "3 11" lines do not occupy their key, so the
  // complete line after them is accepted, while the second "3 7" leaves the first name in place.
  EXPECT_EQ(bad.Count(), 3);
  EXPECT_EQ(bad.ControllerName(3, 7), "midi Volume");
  EXPECT_EQ(bad.ControllerName(3, 11), "midi Expression");
  for (int line : {1, 4, 5, 6, 7, 8, 9, 11, 12, 13})
    EXPECT_TRUE(trace.Contains("cont.dta: line " + std::to_string(line) + " not read")) << line;
  EXPECT_FALSE(trace.Contains("line 2 not"));
  EXPECT_FALSE(trace.Contains("line 3 not"));  // blank lines are passed over quietly
}

TEST(ControlTypeList, TheShippedFileReadsWhole) {
  const std::filesystem::path source = std::filesystem::path(QUOR_SOURCE_DIR) / "data" / "cont.dta";
  std::ifstream in(source);
  std::string line, text;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_EQ(line.find("midi"), std::string::npos) << line;
    // rfind with position 0 tests whether the line starts with the text.
    EXPECT_NE(line.rfind("32 0 ", 0), 0u) << line;  // the program adds Tempo itself
  }
  TTraceCapture trace;
  TControlTypeList list(source);
  EXPECT_FALSE(trace.Contains("not read"));
  // Every line must yield one entry, plus one for Tempo. A blank or repeated line in the shipped
  // file would break this sum.
  EXPECT_EQ(list.Count(), lines + 1);

  struct Row {
    int32_t type, number;
    const char* name;
  } rows[] = {{3, 7, "midi Volume"},       {3, 10, "midi Pan"},           {3, 64, "midi Sustain pedal"},
              {2, 60, "midi Polyphonic pressure"}, {5, 0, "midi Channel pressure"}, {6, 0, "midi Pitch bend"},
              {13, 0, "midi Program"},     {14, 0, "midi SysEx"},         {32, 0, "Tempo"},
              {3, 3, "cc 3"}};
  for (const Row& r : rows) EXPECT_EQ(list.ControllerName(r.type, r.number), r.name);
  for (int32_t i = 0; i <= 7; ++i) EXPECT_NE(list.FindItem(TControlTypeList::MakeKey(8, i)), nullptr) << i;
  // The drum number sits in the high byte, so 10 becomes 0x0A24; the low byte 36 is an arbitrary
  // key that must not affect the name.
  for (int32_t i = 0; i <= 10; ++i)
    EXPECT_EQ(list.ControllerName(9, (i << 8) | 36).rfind("midi Drum ", 0), 0u) << i;
}

TEST(ControlTypeList, ProgramFolderListIsMadeOnFirstUse) {
  test::TPrivateInstallation install;
  InitFolders();
  // Drops a list that an earlier test may have left, so that the next ControlTypes call builds one
  // from this installation's folders.
  FreeControlTypes();
  EXPECT_EQ(ControlTypes().ControllerName(3, 7), "midi Volume");
  EXPECT_EQ(&ControlTypes(), &ControlTypes());
  // Keeps this installation's list from being handed to later tests.
  FreeControlTypes();
}

}  // namespace
}  // namespace quor
