// The page model: bar map, systems and their bar formats, part staffs,
// lookups of graphics on a hand-built page, and the view-mode switch.
#include <gtest/gtest.h>

#include "layout/Sequence_C2.h"
#include "layout/SuperObject.h"
#include "song/BarStructure.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/SystemsManager.h"

namespace quor {
namespace {

// A failed ASSERT_EQ returns from this helper alone, so At(0) is not read when the count is wrong,
// while the calling test goes on.
void ExpectStub(const TBarmapStruct& m) {
  ASSERT_EQ(m.Count(), 1);
  EXPECT_EQ(m.At(0).FirstBar, 0);
  EXPECT_EQ(m.At(0).FirstDisplayBar, 0);
  EXPECT_EQ(m.At(0).PageNumber, 0);
  EXPECT_EQ(m.At(0).Height, 0);
  EXPECT_TRUE(m.At(0).Overlay.empty());
}

// Three systems on pages 0, 0 and 1 of 4, 3 and 2 bars (the second with a
// multi-bar rest of 4), then the stub of the next system.
TBarmapStruct ThreePages() {
  // Each item starts where the one before ends: FirstBar grows by the sum of its Overlay,
  // FirstDisplayBar by the number of its entries. Item 1 starts at 4 and 4 with {1, 4, 1}, so item
  // 2 starts at 4 + 6 = 10 and 4 + 3 = 7. Keep both sums right when changing a row, as the lookups
  // below are worked out from them.
  TBarmapStruct m;
  m.Item(0) = {0, 0, 0, 100, {1, 1, 1, 1}};
  m.Item(1) = {4, 4, 0, 100, {1, 4, 1}};
  m.Item(2) = {10, 7, 1, 100, {1, 1}};
  m.Item(3) = {12, 9, 1, 0, {}};
  return m;
}

TEST(BarMap, NewAndTruncatedToZeroAreOneEmptyItem) {
  TBarmapStruct fresh;
  ExpectStub(fresh);
  TBarmapStruct m = ThreePages();
  m.Truncate(0);
  ExpectStub(m);
  // The map already has its single item here, so the count alone would show nothing: Truncate(0)
  // must also reset the fields of item 0.
  TBarmapStruct one;
  one.Item(0).Overlay = {1, 1};
  one.Item(0).FirstBar = 7;
  one.Truncate(0);
  ExpectStub(one);
}

TEST(BarMap, TruncateKeepsOrCutsBack) {
  TBarmapStruct m;
  m.Item(0) = {0, 0, 0, 100, {1, 1}};
  m.Item(1) = {2, 2, 0, 100, {1, 1}};
  m.Item(2) = {4, 4, 1, 0, {1}};
  // Asking to keep more items than there are changes nothing, not even the Overlay of the last
  // item.
  m.Truncate(5);
  ASSERT_EQ(m.Count(), 3);
  EXPECT_EQ(m.At(2).Overlay.size(), 1u);
  // The argument is the count to keep, and the last item kept becomes the stub: item 1 loses its
  // Overlay but keeps FirstBar 2, the bar from which a rebuild can go on.
  m.Truncate(2);
  ASSERT_EQ(m.Count(), 2);
  EXPECT_EQ(m.At(0).Overlay.size(), 2u);
  EXPECT_TRUE(m.At(1).Overlay.empty());
  EXPECT_EQ(m.At(1).FirstBar, 2);
}

TEST(BarMap, ItemAppendsEmptyItems) {
  TBarmapStruct m;
  // A new map holds one item, so asking for item 3 appends items 1 to 3. The items in between are
  // zeroed and do not continue the bar numbers of their neighbours.
  m.Item(3).FirstBar = 9;
  ASSERT_EQ(m.Count(), 4);
  EXPECT_TRUE(m.At(1).Overlay.empty());
  EXPECT_EQ(m.At(2).FirstBar, 0);
  EXPECT_EQ(m.At(3).FirstBar, 9);
}

TEST(BarMap, LookupsOnThreePages) {
  const TBarmapStruct m = ThreePages();
  EXPECT_EQ(m.LastBarOfItem(0), 3);
  EXPECT_EQ(m.LastBarOfItem(1), 9);
  EXPECT_EQ(m.LastBarOfItem(2), 11);
  struct {
    // Bar 12 is the stub's first bar, and a bar far past the end such as 500 also falls to the
    // last item. The stub shares page number 1 with item 2, so its page starts at item 2.
    int32_t bar, item, pageStart;
  } rows[] = {{0, 0, 0}, {3, 0, 0}, {4, 1, 0}, {9, 1, 0}, {10, 2, 2}, {11, 2, 2}, {12, 3, 2}, {500, 3, 2}};
  for (const auto& r : rows) {
    EXPECT_EQ(m.ItemOfBar(r.bar), r.item) << r.bar;
    EXPECT_EQ(m.PageStartOfBar(r.bar), r.pageStart) << r.bar;
  }
  // PageStart takes an item index, not a bar or a page number: it gives the first item with the
  // same page number.
  EXPECT_EQ(m.PageStart(1), 0);
  EXPECT_EQ(m.PageStart(3), 2);
}

// A system from song bar 10: two single bars and a multi-bar rest of 4.
std::unique_ptr<TGroupStaff> SystemOfBars(std::vector<int32_t> counts, int32_t firstBar = 10) {
  auto s = std::make_unique<TGroupStaff>();
  s->FirstBar = firstBar;
  // The counts come first because SetBarCounts zeroes the records, which would wipe x positions
  // set earlier.
  s->BarFormats->SetBarCounts(counts);
  // This is the number of displayed bars: {1, 1, 4} gives 3 here, although the system covers 6
  // song bars.
  s->SetBarCount(static_cast<int32_t>(counts.size()));
  int32_t x = 0;
  for (int32_t i = 0; i < s->BarFormats->Count(); ++i) {
    TBarFormatRec& f = s->BarFormats->BarFormat(i);
    f.XStart = x;
    // XEnd takes the already advanced x, so neighbours share an edge: bar 0 runs from 0 to 100,
    // bar 1 from 100 to 200. After the loop x is the system's right edge.
    f.XEnd = x += 100;
  }
  s->Rect = {0, 0, x, 200};
  return s;
}

TEST(System, BarRangesAndDisplayIndexes) {
  auto s = SystemOfBars({1, 1, 4});
  int32_t first = 0, last = 0;
  // The index counts displayed bars. The two single bars before it put the rest's first bar at 10
  // + 1 + 1 = 12, and its count of 4 puts the last at 15.
  s->BarRange(2, first, last);
  EXPECT_EQ(first, 12);
  EXPECT_EQ(last, 15);
  s->BarRange(0, first, last);
  EXPECT_EQ(first, 10);
  EXPECT_EQ(last, 10);
  EXPECT_EQ(s->SongBarCount(), 6);
  struct {
    int32_t bar, index;
  } rows[] = {{10, 0}, {11, 1}, {12, 2}, {15, 2}};
  for (const auto& r : rows) EXPECT_EQ(s->DisplayIndexOfBar(r.bar), r.index) << r.bar;
  // Bar 14 lies inside the rest of bars 12 to 15. Comparing addresses shows that the system's own
  // record comes back, not a copy.
  EXPECT_EQ(&s->BarFormatOfBar(14), &s->BarFormats->BarFormat(2));
}

TEST(System, BarAtX) {
  auto s = SystemOfBars({1, 1, 1});
  struct {
    // The result is the index within the system, not the song bar, which would start at 10. A
    // shared edge belongs to the bar on its left (100 gives 0, 101 gives 1), and an x outside the
    // system goes to the nearest end bar.
    int32_t x, bar;
  } rows[] = {{-50, 0}, {0, 0}, {100, 0}, {101, 1}, {250, 2}, {300, 2}, {1000, 2}};
  for (const auto& r : rows) EXPECT_EQ(s->BarAtX(r.x), r.bar) << r.x;
}

TEST(BarFormats, BarTimeToX) {
  TBarFormatRec f;
  // Each beat has two halves, each with its own start and width: beat 0 has 100 to 110 and 110 to
  // 118. The different widths, 10 and 8, show which half was used for interpolation.
  for (int32_t b = 0; b < kBarFormatBeats; ++b) f.Beats[static_cast<size_t>(b)] = {100 + 20 * b, 10, 110 + 20 * b, 8};
  // The position in beats is beats * num / den, so 4 * 3 / 8 = 1.5. The whole part picks the beat,
  // and the rest is spread over the half it falls in: 0.25 is halfway through the first half, 100
  // + 10 / 2 = 105. Positions beyond beat 20 stop at that beat's end, 510 + 8 = 518.
  struct {
    uint32_t beats;
    int32_t num, den, x;
  } rows[] = {
      {4, 3, 8, f.Beats[1].X1},        // 1.5 beats: the second half of beat 1
      {3, 1, 3, f.Beats[1].X0},        // exactly beat 1
      {4, 0, 1, f.Beats[0].X0},
      {4, 1, 16, 100 + 5},             // a quarter beat: half the first half
      {4, 7, 16, f.Beats[1].X1 + 4},   // 1.75 beats
      {22, 43, 44, f.Beats[20].X1 + f.Beats[20].W1},  // beat 21.5 of 22: the end of beat 20
      {42, 1, 1, f.Beats[20].X1 + f.Beats[20].W1},
      {4, 1, 0, f.Beats[0].X0},        // no denominator
  };
  for (const auto& r : rows) EXPECT_EQ(BarTimeToX(f, r.beats, r.num, r.den), r.x) << r.num << "/" << r.den;
  auto s = SystemOfBars({1, 1});
  // Only beat 2 of the second bar is filled in, so 240 can come only from that record: 4 * 1 / 2
  // is exactly beat 2, the start of its first half.
  s->BarFormats->BarFormat(1).Beats[2] = {240, 10, 250, 10};
  EXPECT_EQ(s->TimeToX(1, 4, 1, 2), 240);
}

TEST(BarFormats, SetBarCountsZeroesTheRecords) {
  TBarFormatArr a;
  a.SetBarCounts(std::vector<int32_t>{1, 2});
  // This value sits in a slot that the second call uses again, so it shows that old records are
  // cleared and not just new ones added.
  a.BarFormat(0).XEnd = 5;
  const int32_t counts[] = {3, 1, 1};
  a.SetBarCounts(counts);
  ASSERT_EQ(a.Count(), 3);
  EXPECT_EQ(a.BarFormat(0).XEnd, 0);
  EXPECT_EQ(a.BarFormat(0).SongBarCount, 3);
}

// A system of three parts, each 100 high: a grand staff, a single staff and a six-string
// tablature. The part staffs point at the parts inside this struct, so it must stay in place while
// they are in use. The pointers in staffs remain good after the system is moved into a page,
// because the objects themselves do not move.
struct TStaffPage {
  TSinglePartData piano{1}, flute{2}, guitar{3};
  std::unique_ptr<TGroupStaff> system = SystemOfBars({1, 1}, 0);
  TPartStaff* staffs[3] = {};

  TStaffPage() {
    piano.StaffKind = kStaffGrand;
    guitar.StaffKind = kStaffTablature;
    guitar.StringCount = 6;
    TSinglePartData* parts[3] = {&piano, &flute, &guitar};
    int32_t top = 0;
    for (int i = 0; i < 3; ++i) {
      auto ps = std::make_unique<TPartStaff>();
      ps->Part = parts[i];
      ps->PartNumber = parts[i]->Key;
      ps->TopY = top;
      ps->BottomY = top + 100;
      // Centres are measured from the system's top, not the part's. The piano's staffs are centred
      // at 40 and 80; the other parts repeat one centre, so the flute has 140 twice.
      ps->StaffCentre = {top + 40, top + 40 + (i == 0 ? 40 : 0)};
      ps->Connections[kConnBarLine] = kConnInsideGroup;
      ps->SetBarCount(2);
      staffs[i] = system->AddPartStaff(std::move(ps));
      top += 100;
    }
  }
};

TEST(PartStaff, StaffLinesAndBarLineSpans) {
  TStaffPage p;
  TPartStaff& piano = *p.staffs[0];
  TPartStaff& flute = *p.staffs[1];
  TPartStaff& guitar = *p.staffs[2];
  // A five-line staff reaches 12 to each side of its centre: 40 - 12 = 28 for the piano's upper
  // staff, 80 + 12 = 92 for its lower one.
  EXPECT_EQ(piano.StaffTopY(1), 28);
  EXPECT_EQ(piano.StaffBottomY(2), 92);
  EXPECT_EQ(guitar.StaffTopY(1), 240 - 20);  // round(2.5 x 8)
  EXPECT_EQ(guitar.StaffBottomY(1), 260);
  int32_t top = 0, bottom = 0;
  // Inside a group: the whole part; the first of the system starts at its
  // top line, the last ends at its bottom line.
  ASSERT_TRUE(flute.BarLineSpan(kConnBarLine, top, bottom));
  EXPECT_EQ(top, 100);
  EXPECT_EQ(bottom, 200);
  ASSERT_TRUE(piano.BarLineSpan(kConnBarLine, top, bottom));
  EXPECT_EQ(top, 28);
  EXPECT_EQ(bottom, 100);
  ASSERT_TRUE(guitar.BarLineSpan(kConnBarLine, top, bottom));
  EXPECT_EQ(top, 200);
  EXPECT_EQ(bottom, 260);
  // The flute is the middle part, so the rules for the system's first and last part do not apply.
  // Its lines lie at 128 and 152 and its part at 100 and 200, and each kind of connection picks
  // between line and part edge at either end. An unknown value gives no line, and top and bottom
  // are then not checked.
  struct {
    uint8_t conn;
    bool line;
    int32_t top, bottom;
  } rows[] = {{kConnGroupEnd, true, 100, 152},
              {kConnGroupStart, true, 128, 200},
              {kConnNone, true, 128, 152},
              {kConnSingle, true, 128, 152},
              {5, false, 0, 0}};
  for (const auto& r : rows) {
    flute.Connections[kConnBarLine] = r.conn;
    EXPECT_EQ(flute.BarLineSpan(kConnBarLine, top, bottom), r.line) << int(r.conn);
    if (r.line) {
      EXPECT_EQ(top, r.top) << int(r.conn);
      EXPECT_EQ(bottom, r.bottom) << int(r.conn);
    }
  }
}

TEST(PartStaff, StaffOfANoteAndTheLowestVoice) {
  TStaffPage p;
  TPartStaff& piano = *p.staffs[0];
  TNoteRec note;
  TGraphNote g;
  g.Note = &note;
  int32_t top = 0, bottom = 0;
  piano.StaffRangeOfNote(g, 1, top, bottom);
  EXPECT_EQ(top, 28);
  // The flag sends the note from staff 1 to the other staff of the part, centred at 80, hence 80 -
  // 12 = 68 to 92.
  SetNoteCrossStaff(note, true);
  piano.StaffRangeOfNote(g, 1, top, bottom);
  EXPECT_EQ(top, 68);
  EXPECT_EQ(bottom, 92);
  // One staff only: the cross-staff note stays on it.
  p.staffs[1]->StaffRangeOfNote(g, 1, top, bottom);
  EXPECT_EQ(top, 128);

  // Without a voice in the bar the answer is 52, the bottom line of staff 1 (40 + 12). Bar 1 still
  // gives it at the end, since both voices are in bar 0.
  EXPECT_EQ(piano.LowestVoiceY(0), 52);
  auto v = std::make_unique<TSuperObject>(nullptr, 0, 4, 1, &piano);
  v->BaseY = 70;
  piano.AddGraphic(std::move(v), 1, 0);
  auto low = std::make_unique<TSuperObject>(nullptr, 0, 4, 2, &piano);
  low->BaseY = 99;
  piano.AddGraphic(std::move(low), 2, 0);  // chain 2 does not count
  EXPECT_EQ(piano.LowestVoiceY(0), 70);
  EXPECT_EQ(piano.LowestVoiceY(1), 52);
}

TEST(Page, EmptyPageAndItsBars) {
  TNotationPageDescr page;
  EXPECT_EQ(page.FirstBar(), 0);
  EXPECT_EQ(page.LastBar(), 0);
  ExpectStub(*page.BarMap);
  page.AddSystem(SystemOfBars({1, 1}, 4));
  page.AddSystem(SystemOfBars({1, 3}, 6));
  EXPECT_EQ(page.FirstBar(), 4);
  // The last bar counts song bars: the second system starts at 6 and covers 1 + 3, so it ends at
  // 9.
  EXPECT_EQ(page.LastBar(), 9);
  page.AddPageText(std::make_unique<TPageText>());
  page.Clear();
  EXPECT_EQ(page.Count(), 0);
  EXPECT_EQ(page.PageTexts.First, nullptr);
}

// A graphic that counts its destruction.
struct TCounted : TSymbolGraphic {
  explicit TCounted(int* n) : freed(n) {}
  // Counting in the destructor shows that a graphic was really freed and not just unlinked. The
  // counter must outlive the graphics that point to it.
  ~TCounted() override { ++*freed; }
  int* freed;
};

TEST(Page, SymbolGraphicsAreFoundAndRemoved) {
  TNotationPageDescr page;
  TStaffPage p;
  TSymbolNode ending, text, other;
  ending.Kind = 25;
  text.Kind = 1;
  int freed = 0;
  auto bound = [&](TSymbolNode* s) {
    auto g = std::make_unique<TCounted>(&freed);
    g->Symbol = s;
    return g;
  };
  TGroupStaff* sys = page.AddSystem(std::move(p.system));
  sys->AddGraphic(bound(&other), 0);
  sys->AddGraphic(bound(&ending), 1);
  sys->AddGraphic(bound(&ending), 1);
  // The guitar's graphic is added before the flute's, so finding the flute's first shows that the
  // search follows the staff order and not the order of adding.
  p.staffs[2]->AddGraphic(bound(&text), 2, 1);
  p.staffs[1]->AddGraphic(bound(&text), 1, 0);
  p.staffs[1]->AddGraphic(bound(&other), 1, 0);

  TGroupStaff* fs = nullptr;
  TSymbolGraphic* fg = nullptr;
  TPartStaff* fp = nullptr;
  ASSERT_TRUE(page.FindSymbolGraphic(&ending, fs, fg, fp));
  EXPECT_EQ(fs, sys);
  EXPECT_EQ(fp, p.staffs[0]);  // bar-level: the system's first part staff
  EXPECT_EQ(fg, sys->SystemGraphics[1].First);
  ASSERT_TRUE(page.FindSymbolGraphic(&text, fs, fg, fp));
  EXPECT_EQ(fp, p.staffs[1]);  // staffs top to bottom
  TSymbolNode absent;
  fp = nullptr;
  EXPECT_FALSE(page.FindSymbolGraphic(&absent, fs, fg, fp));
  EXPECT_EQ(fp, nullptr);

  // Both graphics of the symbol go in one call, while bar 0 keeps the graphic of the other symbol.
  page.RemoveSymbolGraphics(&ending, true);
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(sys->SystemGraphics[1].First, nullptr);
  ASSERT_NE(sys->SystemGraphics[0].First, nullptr);
  page.RemoveSymbolGraphics(&text, false);
  EXPECT_EQ(freed, 4);
  // The other symbol's graphic stays, now alone in its chain.
  TMusGraphic* left = p.staffs[1]->BarGraphics[0][0].First;
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(static_cast<TSymbolGraphic*>(left)->Symbol, &other);
  EXPECT_EQ(left->Next, nullptr);
  // Frees the last two graphics, 4 + 2 = 6, while the counter still exists: page is declared
  // before freed and so is destroyed after it.
  page.Clear();
  EXPECT_EQ(freed, 6);
}

TEST(Page, NotesAndRestsAreFoundInTheirVoices) {
  TNotationPageDescr page;
  TStaffPage p;
  TGroupStaff* sys = page.AddSystem(std::move(p.system));
  TNoteRec notes[3];
  TRestGraphic* rest = nullptr;
  // Voices in bar 1 of the flute: chain 2 holds the note's second graphic.
  for (int chain = 1; chain <= 2; ++chain) {
    auto v = std::make_unique<TSuperObject>(nullptr, 1, 4, chain, p.staffs[1]);
    auto group = std::make_unique<TStemGroup>();
    auto unit = std::make_unique<TNotesUnit>();
    for (TNoteRec& n : notes) {
      auto g = std::make_unique<TGraphNote>();
      g->Note = &n;
      // Both chains hold graphics of the same three notes, so Y records the chain to tell which
      // graphic a search returned.
      g->Y = chain;
      unit->Notes.push_back(std::move(g));
    }
    group->Units.push_back(std::move(unit));
    v->StemGroups.push_back(std::move(group));
    auto r = std::make_unique<TRestGraphic>();
    // The address is taken before ownership moves to the voice. The rest of chain 2 is kept so
    // that the search has to go past the voice in chain 1.
    if (chain == 2) rest = r.get();
    v->AddRest(std::move(r));
    p.staffs[1]->AddGraphic(std::move(v), chain, 1);
  }
  TGroupStaff* fs = nullptr;
  TPartStaff* fp = nullptr;
  TGraphNote* fg = nullptr;
  ASSERT_TRUE(page.FindNoteGraphic(&notes[2], fs, fp, fg));
  EXPECT_EQ(fs, sys);
  EXPECT_EQ(fp, p.staffs[1]);
  EXPECT_EQ(fg->Note, &notes[2]);
  EXPECT_EQ(fg->Y, 1);  // chain 1 first
  TNoteRec stranger;
  EXPECT_FALSE(page.FindNoteGraphic(&stranger, fs, fp, fg));
  TSuperObject* voice = nullptr;
  ASSERT_TRUE(page.FindVoiceGraphic(rest, fs, voice, fp));
  EXPECT_EQ(voice->StaffNo, 2);
  EXPECT_EQ(fp, p.staffs[1]);
  TRestGraphic other;
  EXPECT_FALSE(page.FindVoiceGraphic(&other, fs, voice, fp));
}

TEST(Page, LongChainsAreFreedWithoutRecursion) {
  TGraphicChain chain;
  // With this many links, destructors that call each other through Next could use up the stack, so
  // Free has to take the chain apart in a loop.
  for (int i = 0; i < 200000; ++i) chain.Push(std::make_unique<TMeterobject>());
  chain.Free();
  EXPECT_EQ(chain.First, nullptr);
}

TEST(ChordList, KeepsAscendingX) {
  TTextObject a, b, c;
  a.X = 30;
  b.X = 10;
  c.X = 30;
  TChordList l;
  // The middle call has to go in front of an earlier entry, as 10 is less than 30. The last one
  // ties with the first at 30 and lands behind it, so equal positions keep the order of adding.
  l.Add(0, &a);
  l.Add(1, &b);
  l.Add(2, &c);
  ASSERT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Item(0).Text, &b);
  EXPECT_EQ(l.Item(1).Text, &a);
  EXPECT_EQ(l.Item(2).Text, &c);
}

// Records layout requests instead of carrying them out, so the test can tell whether a view switch
// asked for one and with which arguments.
class TLaidOutSong : public Museq_C2 {
 public:
  void LayoutPage(int32_t bar, int32_t ignored, int32_t offset) override {
    Layouts.push_back({bar, ignored, offset});
  }
  void FormatStaff(int32_t, int32_t) override {}
  std::vector<std::array<int32_t, 3>> Layouts;
};

TEST(ViewMode, ScoreAndPartViewSelectTheirFormats) {
  TLaidOutSong song;
  song.InitContainers();
  TSinglePartData* a = song.Parts->AddNewPart(kPartMidi, 0, "Oboe");
  TSinglePartData* b = song.Parts->AddNewPart(kPartMidi, 1, "Horn");
  // These values are sums of powers of two, so they pass through the 48-bit format without
  // rounding. The first arrives as FirstTop and the last as OtherDistance.
  b->PageFormat = {DoubleToReal48(1.5), DoubleToReal48(0.25), DoubleToReal48(0.75), DoubleToReal48(0.5)};
  song.Systems->Definitions.resize(2);
  // Leftovers of an earlier layout: the switch below must reset the map and drop this system.
  song.PageDescr.BarMap->Item(3).FirstBar = 9;
  song.PageDescr.AddSystem(std::make_unique<TGroupStaff>());

  // The second argument is a part key in part view and an index into the system definitions in
  // score view. The third asks for a layout at once; with false, nothing is recorded.
  song.SetViewMode(false, b->Key, false);
  EXPECT_EQ(song.PageDescr.ViewMode, kPartView);
  EXPECT_EQ(song.PageDescr.ShownPart, b->Key);
  EXPECT_EQ(song.PageDescr.PageFormat, &song.Attributes->PartPageFormat);
  EXPECT_EQ(song.PageDescr.StaffBreaks, &b->StaffBreaks);
  EXPECT_DOUBLE_EQ(song.Attributes->PartPageFormat.FirstTop, 1.5);
  EXPECT_DOUBLE_EQ(song.Attributes->PartPageFormat.OtherDistance, 0.5);
  ExpectStub(*song.PageDescr.BarMap);
  EXPECT_EQ(song.PageDescr.Count(), 0);
  EXPECT_TRUE(song.Layouts.empty());

  song.SetViewMode(true, 1, false);
  EXPECT_EQ(song.PageDescr.ViewMode, kScoreView);
  EXPECT_EQ(song.Systems->Current, 1);
  EXPECT_EQ(song.PageDescr.PageFormat, &song.Attributes->ScorePageFormat);
  EXPECT_EQ(song.PageDescr.StaffBreaks, &song.Attributes->StaffBreaks);

  // After an undo took the shown part away: the first part is shown.
  song.SetViewMode(false, b->Key, false);
  // The key is copied first, because b must not be read once its part is deleted.
  const int32_t gone = b->Key;
  song.Parts->Delete(song.Parts->Count() - 1);
  ASSERT_EQ(song.Parts->FindPart(gone), nullptr);
  song.UpdateViewPageFormat();
  EXPECT_EQ(song.PageDescr.ShownPart, a->Key);
  EXPECT_EQ(song.PageDescr.StaffBreaks, &a->StaffBreaks);
  // The shared part format is loaded again from the first part, so the 1.5 of the deleted part is
  // gone.
  EXPECT_DOUBLE_EQ(song.Attributes->PartPageFormat.FirstTop, 1.0);

  // The layout requested by the switch starts from the current bar, so 7 comes back as the first
  // recorded argument, with a page offset of 0.
  song.CurrentPos.BarIndex = 7;
  song.SetViewMode(true, 0, true);
  ASSERT_EQ(song.Layouts.size(), 1u);
  EXPECT_EQ(song.Layouts[0], (std::array<int32_t, 3>{7, 1, 0}));
}

}  // namespace
}  // namespace quor
