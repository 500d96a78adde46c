// Program summaries of DLS files: what is read, the grouping of drum kits
// under headings, the sort order, the bank-tolerant search and descriptors.
#include <gtest/gtest.h>

#include <filesystem>

#include "DLSImages.h"
#include "base/Utilities.h"
#include "instruments/DLSFiles.h"
#include "instruments/DLSSummary.h"
#include "support/TestEnv.h"

using namespace quor;
using namespace quor::test;
namespace fs = std::filesystem;

namespace {

// A collection of the given (bank, program, name) instruments.
TBytes Programs(const std::vector<std::tuple<uint32_t, uint32_t, std::string>>& programs, const TBytes& extra = {}) {
  // The list starts with its type and the loop appends instruments behind it, so it is wrapped as
  // a plain LIST chunk below. Each instrument has one region, and a single wave in the pool serves
  // them all.
  TBytes lins = Id4("lins");
  for (const auto& [bank, program, name] : programs) lins = Cat({lins, Instrument(bank, program, name, {Region("rgn2", 0)})});
  return Riff("DLS ", {Chunk("LIST", lins), extra, List("wvpl", {Wave("w", Ramp(3))})});
}

// Flattens the headings to pairs, so that a test compares text, index and order in one check.
std::vector<std::pair<std::string, int>> Headings(const TMidiProgSummaryClass& s) {
  std::vector<std::pair<std::string, int>> out;
  for (const TSummaryHeading& h : s.Headings) out.emplace_back(h.Text, h.Index);
  return out;
}

// Sets only the word and the name, which is all the search looks-ups here compare; the list takes
// ownership of the record.
void AddEntry(TMidiProgSummaryClass& s, uint32_t word, const std::string& name) {
  auto e = std::make_unique<MidiProgSummaryRec>();
  e->ProgramWord = word;
  e->Name = name;
  s.Add(std::move(e));
}

class DLSSummary : public TDLSFolderTest {};

}  // namespace

// A heading's index is the position of the first entry under it: nine melodic programs and two
// kits give "Instruments" at 0 and "Drums" at 9. The rows with five and three melodic programs
// expect no "Instruments" heading, while "Drums" is expected wherever there is a kit, even with
// nothing before it.
TEST_F(DLSSummary, DrumKitsGoLastUnderTheirHeading) {
  struct Row {
    int Melodic, Drums;
    std::vector<std::pair<std::string, int>> Headings;
  };
  for (const Row& row : {Row{5, 2, {{"Drums", 5}}}, Row{9, 2, {{"Instruments", 0}, {"Drums", 9}}},
                         Row{0, 3, {{"Drums", 0}}}, Row{9, 0, {{"Instruments", 0}}}, Row{3, 0, {}}}) {
    std::vector<std::tuple<uint32_t, uint32_t, std::string>> programs;
    // Drums first and programs descending, so grouping and sorting both show.
    for (int i = 0; i < row.Drums; ++i) programs.emplace_back(0x80000000u, 10 - i, "Kit " + std::to_string(i));
    // Melodic programs run down from 20 and kits down from 10, so here each kit has a lower
    // program number than any melodic entry. Sorting by program number alone would put the drums
    // first and fail.
    for (int i = 0; i < row.Melodic; ++i) programs.emplace_back(0, 20 - i, "Melodic " + std::to_string(i));
    auto s = LoadDLSSummary(Put("group.dls", Programs(programs)));
    ASSERT_TRUE(s);
    EXPECT_EQ(Headings(*s), row.Headings) << row.Melodic << "+" << row.Drums;
    ASSERT_EQ(s->Count(), row.Melodic + row.Drums);
    // Strictly less, not just ordered: the programs within each group are distinct, so a zero here
    // would mean a duplicated entry.
    for (int i = 1; i < s->Count(); ++i) EXPECT_LT(CompareProgSummary(*s->Items(i - 1), *s->Items(i)), 0);
    if (row.Drums) EXPECT_TRUE(ProgWordIsDrum(s->Items(s->Count() - 1)->ProgramWord));
  }
}

// The rows give the keys in falling weight: drum flag, program, then bank. In the third row the
// second argument is the bank's LSB and the third its MSB, so bank 0/1 sorts before 1/0 (MSB/LSB),
// the MSB counting for more.
TEST(DLSSummaryOrder, MelodicThenProgramThenBank) {
  MidiProgSummaryRec a, b;
  struct Row {
    uint32_t A, B;
    int Sign;
  };
  for (const Row& row : {Row{MakeProgWord(5, 0, 0, false), MakeProgWord(0, 0, 0, true), -1},
                         Row{MakeProgWord(1, 9, 9, false), MakeProgWord(2, 0, 0, false), -1},
                         Row{MakeProgWord(1, 1, 0, false), MakeProgWord(1, 0, 1, false), -1},
                         Row{MakeProgWord(3, 2, 1, true), MakeProgWord(3, 2, 1, true), 0}}) {
    a.ProgramWord = row.A;
    b.ProgramWord = row.B;
    // Only the sign of the result is relied on, so both directions are reduced to -1, 0 or 1.
    // Swapping the arguments must flip the sign, which a sort needs to be consistent.
    const int c = CompareProgSummary(a, b), back = CompareProgSummary(b, a);
    EXPECT_EQ((c > 0) - (c < 0), row.Sign);
    EXPECT_EQ((back > 0) - (back < 0), -row.Sign);
  }
}

// A matching MSB outranks a matching LSB. Asked for bank 8/0, the search passes over "Piano",
// which shares LSB 0, and takes "Piano 8/1", which shares MSB 8. With Exact set the same word
// finds nothing.
TEST(DLSSummarySearch, FindsTheNearestBankAndNeverCrossesTheDrumFlag) {
  TMidiProgSummaryClass s;
  AddEntry(s, MakeProgWord(0, 0, 0, false), "Piano");
  AddEntry(s, MakeProgWord(0, 1, 8, false), "Piano 8/1");
  AddEntry(s, MakeProgWord(0, 5, 3, false), "Piano 3/5");
  AddEntry(s, MakeProgWord(1, 0, 0, true), "Kit 1");
  struct Row {
    uint32_t Word;
    bool Exact;
    const char* Name;  // nullptr: none
  };
  for (const Row& row : {Row{MakeProgWord(0, 0, 8, false), false, "Piano 8/1"},
                         Row{MakeProgWord(0, 0, 8, false), true, nullptr},
                         Row{MakeProgWord(0, 5, 3, false), true, "Piano 3/5"},
                         Row{MakeProgWord(0, 5, 9, false), false, "Piano 3/5"},  // same LSB
                         Row{MakeProgWord(0, 7, 7, false), false, "Piano"},      // nothing closer: the first
                         Row{MakeProgWord(0, 0, 0, true), false, nullptr},       // a drum word, no kit 0
                         Row{MakeProgWord(1, 0, 0, false), false, nullptr},      // kit 1 is no melodic program
                         Row{MakeProgWord(1, 3, 2, true), false, "Kit 1"}}) {
    const MidiProgSummaryRec* e = s.FindProgram(row.Word, row.Exact);
    // A null on either side becomes the same text, so an expected miss compares equal and no null
    // char pointer reaches the string comparison.
    EXPECT_EQ(e ? e->Name : "(none)", row.Name ? row.Name : "(none)") << std::hex << row.Word;
  }
  // The name lookup uses the tolerant search too: bank 8/0 has no entry of its own and still gets
  // a name. A miss gives a fixed text, not an empty string.
  EXPECT_EQ(s.ProgramName(MakeProgWord(0, 0, 8, false)), "Piano 8/1");
  EXPECT_EQ(s.ProgramName(MakeProgWord(9, 0, 0, false)), "Not Found");
}

TEST_F(DLSSummary, ReadsIdentityAndNamesAndPassesOverTheRest) {
  TGuid id;
  id.Bytes[0] = 0x42;
  const TBytes extra = Cat({Chunk("dlid", TBytes(id.Bytes.begin(), id.Bytes.end())), Chunk("vers", U32s({0x10002, 7})),
                            List("INFO", {Chunk("INAM", Text("My B\xE4nk"))})});  // Windows-1252
  // A region list whose inside the full reader refuses: the summary never looks.
  const TBytes brokenRegions = List("lrgn", {U32s({0x6E677272, 0xFFFF})});
  // The first name comes before "insh", when there is no program yet to carry it, and is lost; the
  // one after it counts. The second "insh" word is the bank, 0x0203, and the third the program.
  const TBytes ins = List("ins ", {List("INFO", {Chunk("INAM", Text("Dropped"))}), Chunk("insh", U32s({1, 0x0203, 4})),
                                   brokenRegions, List("INFO", {Chunk("INAM", Text("Harp"))})});
  // Two "insh" chunks in one instrument list give two entries. A name goes to the "insh" before
  // it, so "Early" belongs to program 1.
  const TBytes second = List("ins ", {Chunk("insh", U32s({0, 0, 1})), List("INFO", {Chunk("INAM", Text("Early"))}),
                                      Chunk("insh", U32s({0, 0, 2}))});
  const fs::path file = Put("ident.dls", Riff("DLS ", {extra, List("lins", {ins, second})}));
  // The full reader returns null for this very file, so the summary succeeding below shows that it
  // demands less.
  EXPECT_EQ(LoadDLS(file, false), nullptr);
  auto s = LoadDLSSummary(file);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->DLID, id);
  EXPECT_EQ(std::make_tuple(s->VersionMS, s->VersionLS), std::make_tuple(0x10002u, 7u));
  EXPECT_EQ(s->Name, "My Bänk");
  // Two instrument lists, three entries, sorted by program 1, 2, 4 although program 4 stands first
  // in the file.
  ASSERT_EQ(s->Count(), 3);
  EXPECT_EQ(s->Items(0)->Name, "Early");  // the name of program 1, given after its "insh"
  EXPECT_EQ(s->Items(1)->Name, "");       // program 2: no name follows
  EXPECT_EQ(s->Items(2)->Name, "Harp");
  // Bank 0x0203 splits into LSB 3 and MSB 2.
  EXPECT_EQ(s->Items(2)->ProgramWord, MakeProgWord(4, 3, 2, false));

  ASSERT_TRUE(s->Descriptor);
  const TDLSObjectDescriptor& d = *s->Descriptor;
  // These are three bits more, 0x04, 0x20 and 0x80, than in FlagsFollowWhatIsGiven, which passes
  // an empty name, a relative path and no version.
  EXPECT_EQ(d.ValidFlags, 0x01u | 0x02u | 0x04u | 0x10u | 0x20u | 0x80u);
  EXPECT_EQ(d.ClassGUID, CollectionClassGuid);
  EXPECT_EQ(GuidToString(CollectionClassGuid), "{480FF4B0-28B2-11D1-BEF7-00C04FBF8FEF}");
  EXPECT_EQ(d.ObjectGUID, id);
  EXPECT_EQ(d.FileName, file.string());
  EXPECT_EQ(d.Name, "My Bänk");
  EXPECT_EQ(std::make_tuple(d.VersionMS, d.VersionLS), std::make_tuple(0x10002u, 7u));
  EXPECT_TRUE(s->IsDLSFile());
}

TEST_F(DLSSummary, BanksWithoutDlidAreNamedByTheirFileAndCutOnesKeepWhatTheyHold) {
  auto s = LoadDLSSummary(Put("nodlid.dlp", Programs({{0, 1, "A"}})));
  ASSERT_TRUE(s);
  // The file name is ten characters long and fills the first ten of the identity's bytes; the rest
  // are not checked.
  EXPECT_EQ(std::string(s->DLID.Bytes.begin(), s->DLID.Bytes.begin() + 10), std::string("nodlid.dlp"));
  EXPECT_FALSE(s->IsDLSFile());
  TBytes cut = Programs({{0, 1, "A"}});
  // The missing bytes come off the wave pool at the end, so the instrument list is whole, but the
  // sizes in the headers now promise more than is there.
  cut.resize(cut.size() - 9);
  for (int from = 0; from < 2; ++from) {
    auto c = from ? LoadDLSSummary(std::span<const uint8_t>(cut)) : LoadDLSSummary(Put("cut.dls", cut));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Count(), 1);
  }
  // One byte short of the 12-byte RIFF header, so there is nothing to keep and the result is null,
  // as for an absent file.
  cut.resize(11);
  EXPECT_EQ(LoadDLSSummary(std::span<const uint8_t>(cut)), nullptr);
  EXPECT_EQ(LoadDLSSummary(Dir / "absent.dls"), nullptr);
}

TEST(DLSSummaryDescriptor, FlagsFollowWhatIsGiven) {
  std::unique_ptr<TDLSObjectDescriptor> d;
  ASSERT_TRUE(MakeDLSObjectDescriptor(d, "", "relative/bank.DLS", CollectionClassGuid, nullptr, std::nullopt));
  EXPECT_EQ(d->ValidFlags, 0x01u | 0x02u | 0x10u);
  EXPECT_FALSE(d->ObjectGUID.IsNull());  // a new one
  TDLSSummaryClass s;
  EXPECT_TRUE(s.IsDLSFile());  // no descriptor: the default bank
  s.Descriptor = std::move(d);
  // The extension is still ".DLS" in capitals, so its case does not matter.
  EXPECT_TRUE(s.IsDLSFile());
  s.Descriptor->FileName = "x.dlp";
  EXPECT_FALSE(s.IsDLSFile());
}
