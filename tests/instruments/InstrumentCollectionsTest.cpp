// The collections list: ".mod" instrument-name lists, building the list from
// a folder with the default General MIDI bank in front, and its lookups.
#include <gtest/gtest.h>

#include <filesystem>

#include "DLSImages.h"
#include "base/FoundationFixture.h"
#include "base/Folders.h"
#include "base/QuorRegistry.h"
#include "base/Utilities.h"
#include "instruments/DLSFiles.h"
#include "instruments/InstrumentCollections.h"

using namespace quor;
using namespace quor::test;
namespace fs = std::filesystem;

namespace {

// Keeps the list's order. Brackets mark an entry without a descriptor, such as the default bank,
// and "[]" is one that has no name either.
std::vector<std::string> Names(const TInstrumentCollectionList& list) {
  std::vector<std::string> out;
  for (const TDLSSummaryClass* s : list) {
    // Summaries without a file of their own show their name.
    out.push_back(s->Descriptor ? fs::path(s->Descriptor->FileName).filename().string() : "[" + s->Name + "]");
  }
  return out;
}

// A small real bank of one program, named as given.
void WriteBank(const fs::path& file, const std::string& name, uint32_t program) {
  // The raw path carries the bank's name, so several banks written to one folder do not share it.
  auto c = MakeCollection(file.parent_path() / ("samples-" + name + ".raw"));
  c->Name = name;
  // Makes the identity follow the program number. Banks meant to be different must be given
  // different programs, or AddOrReplace would take one for the other.
  c->DLID.Bytes[15] = static_cast<uint8_t>(program);
  // Drops the instrument at index 1; the one at 0 then takes the wanted program.
  c->Instruments.DeleteAndFree(1);
  c->Instruments[0]->Program = program;
  SaveDLSFile(*c, file);
}

// The entries come from the text alone; the path comes back as the descriptor's FileName.
std::unique_ptr<TDLSSummaryClass> NameList(const std::string& text) {
  return InstrumentNameListFromBytes(text, "/lists/device.mod");
}

class InstrumentCollections : public FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    Dir = MakeTempDir("collections");
  }
  fs::path Dir;
};

}  // namespace

// A line is tried as MSB, LSB, program and name, then as MSB, program and name, and is otherwise a
// heading. So "3 2 1 Brass Section" is program 1 in bank 3/2, and "1 5 Strings" is program 5 with
// LSB 0. A value of -1 counts as 0, but -2 spoils the line. Leading blanks go, trailing ones stay
// in the name.
TEST(InstrumentNameLists, LinesAreEntriesHeadingsOrNothing) {
  struct Row {
    std::string Line;
    int Entries;  // 1: an entry with Word and Name; 0: a heading Name; -1: nothing
    uint32_t Word;
    std::string Name;
  };
  const std::vector<Row> rows = {
      {"0 0 5 Grand Piano", 1, 5, "Grand Piano"},
      {"1 5 Strings  ", 1, MakeProgWord(5, 0, 1, false), "Strings  "},
      {"  3 2 1   Brass Section", 1, MakeProgWord(1, 2, 3, false), "Brass Section"},
      {"-1 -1 3 Organ", 1, 3, "Organ"},
      {"127 127 127 Top", 1, MakeProgWord(127, 127, 127, false), "Top"},
      {"Pianos", 0, 0, "Pianos"},
      {"   Basses  ", 0, 0, "Basses  "},
      {"12", 0, 0, "12"},
      {"12 Word", 0, 0, "12 Word"},
      {"0 300 Loud", 0, 0, "0 300 Loud"},             // 300 is no program: a heading
      {"0 0 300 Loud", 1, 0, "300 Loud"},             // ... so the two-number form reads this one
      {"-2 4 Low", 0, 0, "-2 4 Low"},
      {"+1 4 Plus", 1, MakeProgWord(4, 0, 1, false), "Plus"},
      {"1x 4 Odd", 0, 0, "1x 4 Odd"},
      {"", -1, 0, ""},
      {"    ", -1, 0, ""},
  };
  for (const Row& row : rows) {
    // The first line names the device, so the line under test has to be the second.
    auto s = NameList("Device\n" + row.Line + "\n");
    SCOPED_TRACE(row.Line);
    EXPECT_EQ(s->Name, "Device");
    if (row.Entries == 1) {
      ASSERT_EQ(s->Count(), 1);
      EXPECT_EQ(s->Items(0)->ProgramWord, row.Word);
      EXPECT_EQ(s->Items(0)->Name, row.Name);
      EXPECT_TRUE(s->Headings.empty());
    } else if (row.Entries == 0) {
      EXPECT_EQ(s->Count(), 0);
      ASSERT_EQ(s->Headings.size(), 1u);
      EXPECT_EQ(s->Headings[0].Text, row.Name);
    } else {
      EXPECT_EQ(s->Count(), 0);
      EXPECT_TRUE(s->Headings.empty());
    }
  }
}

// A heading's index is the number of entries read before it: "Pads" follows Saw and Square and
// gets 2. Line ends with and without a carriage return may be mixed in one text.
TEST(InstrumentNameLists, HeadingsIndexEntriesAndTextsAreDecoded) {
  auto s = NameList("Synth \xC3\xA4\r\nLeads\r\n0 0 1 Saw\r\n0 0 2 Square\r\nPads\n0 0 3 Warm\r\n");
  EXPECT_EQ(s->Name, "Synth \xC3\xA4");
  ASSERT_EQ(s->Count(), 3);
  EXPECT_EQ(s->Items(1)->Name, "Square");
  ASSERT_EQ(s->Headings.size(), 2u);
  EXPECT_EQ(std::make_pair(s->Headings[0].Text, s->Headings[0].Index), std::make_pair(std::string("Leads"), 0));
  EXPECT_EQ(std::make_pair(s->Headings[1].Text, s->Headings[1].Index), std::make_pair(std::string("Pads"), 2));
  EXPECT_EQ(NameList("Fl\xF6te\n0 0 1 Fl\xF6te\n")->Items(0)->Name, "Fl\xC3\xB6te");  // not UTF-8: Windows-1252

  ASSERT_TRUE(s->Descriptor);
  EXPECT_EQ(s->Descriptor->FileName, "/lists/device.mod");
  EXPECT_EQ(s->Descriptor->ObjectGUID, s->DLID);
  EXPECT_FALSE(s->IsDLSFile());
  // A list file holds no identity, so two readings of the same text cannot be matched by DLID.
  EXPECT_NE(NameList("A\n")->DLID, NameList("A\n")->DLID);  // a new identity on every reading
  EXPECT_EQ(NameList("")->Name, "");
}

// SkipSpaces moves the position to the next character that is not blank and returns false at the
// end of the text; TokenEnd gives the position just past the word, 4 for "ab" starting at 2.
// ParseNumbersAndName needs all the numbers asked for and a name behind them, so "1 2" fails for
// two numbers.
TEST(InstrumentNameLists, LineHelpers) {
  size_t pos = 0;
  EXPECT_TRUE(SkipSpaces("  ab cd", pos));
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(TokenEnd("  ab cd", pos), 4u);
  pos = 5;
  EXPECT_FALSE(SkipSpaces("ab   ", pos));
  std::vector<int32_t> v;
  std::string name;
  EXPECT_TRUE(ParseNumbersAndName("1 -1 Name x", 2, v, name));
  EXPECT_EQ(v, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(name, "Name x");
  EXPECT_FALSE(ParseNumbersAndName("1 2", 2, v, name));
  EXPECT_FALSE(ParseNumbersAndName("1", 2, v, name));
}

TEST_F(InstrumentCollections, AFolderGivesBanksThenNameListsInNameOrder) {
  // The default bank lies outside the folder to be listed, so it can get into the list only as the
  // default.
  const fs::path gm = Dir / "default" / "bank.dls";
  fs::create_directories(gm.parent_path());
  WriteBank(gm, "General", 0);
  QuorRegistry().SaveDefaultGMCollectionPath(gm.string());
  EXPECT_EQ(DefaultGMCollectionPath(), gm);

  const fs::path folder = Dir / "Midi_inst";
  fs::create_directories(folder);
  WriteBank(folder / "b.dls", "Bee", 1);
  WriteBank(folder / "A.DLS", "Ay", 2);
  WriteBank(folder / "c.dlp", "See", 3);
  // A bank that cannot be read is left out altogether, unlike the unreadable name list below,
  // which keeps an empty place.
  WriteText(folder / "broken.dls", "RIFF....DLS nothing");
  WriteText(folder / "list.mod", "Outside Synth\n0 0 4 Lead\n");
  fs::create_symlink(folder / "nowhere", folder / "gone.mod");  // cannot be read
  fs::create_directory(folder / "Storage");

  TInstrumentCollectionList with(folder, true);
  // "gone.mod" has no descriptor and shows as "[]"; it still sorts before "list.mod" by its file
  // name. The Storage folder does not appear.
  EXPECT_EQ(Names(with), (std::vector<std::string>{"[General]", "A.DLS", "b.dls", "c.dlp", "[]", "list.mod"}));
  // The default and the three banks of the folder, ".dlp" included; name lists come after this
  // block and are not counted.
  EXPECT_EQ(with.DLSCount, 4);
  ASSERT_NE(with.DefaultCollection(), nullptr);
  EXPECT_EQ(with.DefaultCollection(), with.Items(0));
  // The default bank answers to a fixed identity in place of the one stored in its file.
  EXPECT_EQ(with.DefaultCollection()->DLID, GUID_DefaultGMCollection);
  EXPECT_EQ(with.Items(4)->Count(), 0);  // the unreadable list, empty
  // An index equal to the count, or a negative one, gives null, so callers may probe without
  // checking the range first.
  EXPECT_EQ(with.Items(6), nullptr);
  EXPECT_EQ(with.Items(-1), nullptr);

  TInstrumentCollectionList without(folder, false);
  EXPECT_EQ(without.DLSCount, 3);
  EXPECT_EQ(without.DefaultCollection(), nullptr);
  TInstrumentCollectionList empty(folder / "Storage", true);
  EXPECT_EQ(empty.DLSCount, 1);
  EXPECT_EQ(empty.Count(), 1);
  EXPECT_EQ(TInstrumentCollectionList(folder / "Storage", false).DLSCount, 0);

  // Lookups, also through the song files' interface.
  EXPECT_EQ(with.FindByName("bee"), with.Items(2));
  EXPECT_EQ(with.FindByName("OUTSIDE synth"), with.Items(5));
  EXPECT_EQ(with.FindByName("nobody"), nullptr);
  const IInstrumentCollections& asked = with;
  const TGuid see = with.Items(3)->DLID;
  EXPECT_EQ(asked.IndexOfGuid(see), 3);
  EXPECT_EQ(with.FindByGuid(see), with.Items(3));
  EXPECT_EQ(asked.CollectionGuid(3), see);
  EXPECT_EQ(asked.CollectionName(3), "See");
  EXPECT_EQ(asked.IndexOfGuid(NewGuid()), -1);
  EXPECT_EQ(with.FindByGuid(NewGuid()), nullptr);
  // Out of range the interface returns a null identity and an empty name, where Items returns a
  // null pointer.
  EXPECT_TRUE(asked.CollectionGuid(99).IsNull());
  EXPECT_EQ(asked.CollectionName(99), "");
}

// Asking for the default does not guarantee one. The list is still built, and its first entry is
// then a name list, so code must use DefaultCollection and not take entry 0 for the default.
TEST_F(InstrumentCollections, AMissingDefaultBankLeavesTheRestOfTheList) {
  // Checked before the registry is written: with no path saved, the bank in the program folder is
  // used.
  EXPECT_EQ(DefaultGMCollectionPath(), ProgramDir() / "gm.dls");
  QuorRegistry().SaveDefaultGMCollectionPath((Dir / "absent.dls").string());
  WriteText(Dir / "l.mod", "L\n");
  TInstrumentCollectionList list(Dir, true);
  EXPECT_EQ(list.DefaultCollection(), nullptr);
  EXPECT_EQ(list.DLSCount, 0);
  EXPECT_EQ(Names(list), std::vector<std::string>{"l.mod"});
  EXPECT_EQ(LoadDefaultGMCollection(), nullptr);
}

TEST_F(InstrumentCollections, AddOrReplaceAndTheGlobalList) {
  WriteBank(Dir / "one.dls", "One", 1);
  WriteBank(Dir / "two.dlp", "Two", 2);
  WriteText(Dir / "names.mod", "Names\n");
  auto list = std::make_unique<TInstrumentCollectionList>(Dir, false);
  ASSERT_EQ(Names(*list), (std::vector<std::string>{"one.dls", "two.dlp", "names.mod"}));

  // The same DLID replaces in place.
  auto again = LoadDLSSummary(Dir / "one.dls");
  // The identity is unchanged, so the new name is what tells the replacement from the entry it
  // replaces.
  again->Name = "One again";
  EXPECT_EQ(list->AddOrReplace(std::move(again)), 0);
  EXPECT_EQ(list->Items(0)->Name, "One again");
  EXPECT_EQ(list->Count(), 3);
  // A new bank joins the end of the DLS block, a ".dlp" or a name list the end.
  WriteBank(Dir / "three.dls", "Three", 3);
  // Index 2 is the end of the DLS block (one.dls, two.dlp), so "names.mod" moves from 2 to 3 and
  // DLSCount has to grow with the insertion.
  EXPECT_EQ(list->AddOrReplace(LoadDLSSummary(Dir / "three.dls")), 2);
  EXPECT_EQ(list->DLSCount, 3);
  // Every name list read has a new identity, so it never matches an entry and goes to the end,
  // here index 4.
  EXPECT_EQ(list->AddOrReplace(NameList("More\n")), 4);
  EXPECT_EQ(list->DLSCount, 3);

  SetInstrumentCollectionList(std::move(list));
  TInstrumentCollectionList& global = *InstrumentCollectionList();
  // The list already holds this bank, yet the count goes from 5 to 6: the ".dlp" is appended
  // behind the name lists, outside the DLS block, and DLSCount stays at 3.
  AddInstrumentCollection(LoadDLSSummary(Dir / "two.dlp"));
  EXPECT_EQ(global.Count(), 6);
  EXPECT_EQ(global.DLSCount, 3);
  auto taken = DeleteInstrumentCollection(0);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->Name, "One again");  // handed back, not freed
  EXPECT_EQ(global.DLSCount, 2);
  // After the first removal five entries are left, and index 4 is the ".dlp" appended above. It
  // lies outside the DLS block, so DLSCount must not drop.
  EXPECT_TRUE(DeleteInstrumentCollection(4));
  EXPECT_EQ(global.DLSCount, 2);
  EXPECT_EQ(DeleteInstrumentCollection(9), nullptr);
  // Clears the global list, so it does not outlive the test and the reference above must not be
  // used from here on. Deleting with no list set gives null.
  SetInstrumentCollectionList(nullptr);
  EXPECT_EQ(DeleteInstrumentCollection(0), nullptr);
}

// The test creates neither folder itself; both must be there once the fixture is set up and
// DataDir has been asked for.
TEST_F(InstrumentCollections, TheDataFolderHoldsTheCollectionFolders) {
  EXPECT_TRUE(fs::is_directory(DataDir() / "Midi_inst"));
  EXPECT_TRUE(fs::is_directory(DataDir() / "Midi_inst" / "Storage"));
}
