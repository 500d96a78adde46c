// Engraving faults that real pieces showed, each with the smallest song
// that shows it: room for accidentals, heads and rests inside a half beat,
// rests clear of beams and of another voice, ties carried onto a new
// system after its clef and key, meters and key changes clear of the bar
// line, and the markers of a digit staff before its first digit. Checked
// on positions (ink boxes of the glyphs where a box matters).
//
// With QUOR_TEST_ARTIFACTS set, the pages of every song are written to
// engraving/<song>-<page>.png.
#include <gtest/gtest.h>

#include <QRect>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LayoutFixture.h"
#include "layout/MusGraphic.h"
#include "layout/PageExport.h"
#include "layout/Sequence_C2.h"
#include "layout/SuperObject.h"
#include "layout/VoicePasses.h"
#include "song/BarMath.h"
#include "song/SongText.h"
#include "song/SystemsManager.h"

namespace quor {
namespace {

std::unique_ptr<Museq_C2> LaidOut(const std::string& text, int32_t barsPerSystem = 4) {
  auto song = test::SongFromText<Museq_C2>(text);
  *song->Fonts = test::DefaultFontTable();
  song->Attributes->StaffBreaks = TBarNumStaffbreaks({0, barsPerSystem});
  song->LayoutPage(0, 0, 0);
  return song;
}

void SavePictures(Museq_C2& song, const std::string& name) {
  const char* dir = std::getenv("QUOR_TEST_ARTIFACTS");
  if (!dir || !*dir) return;
  const std::filesystem::path out = std::filesystem::path(dir) / "engraving";
  std::filesystem::create_directories(out);
  const std::vector<QImage> pages = RenderPagesToImages(song, 0, -1, 300);
  for (size_t i = 0; i < pages.size(); ++i) {
    // The music only, with a margin.
    const QImage& page = pages[i];
    QRect ink;
    for (int y = 0; y < page.height(); ++y)
      for (int x = 0; x < page.width(); ++x)
        if (page.pixel(x, y) != qRgb(255, 255, 255)) ink |= QRect(x, y, 1, 1);
    const QImage music = ink.isEmpty() ? page : page.copy(ink.adjusted(-20, -20, 20, 20));
    EXPECT_TRUE(music.save(QString::fromStdString((out / (name + "-" + std::to_string(i + 1) + ".png")).string())));
  }
  song.LayoutPage(0, 0, 0);  // the pictures laid the pages out again
}

TPartStaff& StaffOf(Museq_C2& song, int32_t system = 0, int32_t staff = 0) {
  return *song.PageDescr.System(system)->PartStaff(staff);
}

template <class T>
std::vector<T*> GraphicsOf(TPartStaff& staff, int32_t bar, int32_t chain = 1) {
  std::vector<T*> out;
  for (TMusGraphic* g = staff.BarGraphics.at(static_cast<size_t>(bar))[static_cast<size_t>(chain - 1)].First; g;
       g = g->Next)
    if (auto* t = dynamic_cast<T*>(g)) out.insert(out.begin(), t);
  return out;
}

// The ink of a music symbol drawn at (0, 0) at scale 1.
QRect GlyphInk(uint16_t symbol) {
  static std::map<uint16_t, QRect> cache;
  if (auto it = cache.find(symbol); it != cache.end()) return it->second;
  test::TWriterCanvas c(1.0, 120, 120);
  c.Writer.DrawGlyph(60, 60, symbol);
  QRect box;
  c.Ink(&box);
  return cache[symbol] = box.translated(-60, -60);
}

// The ink of a graphic drawn at scale 1 (layout units, the system's own).
QRect InkOf(TMusGraphic& g) {
  test::TWriterCanvas c(1.0, 1200, 1200);
  g.Draw();
  QRect box;
  c.Ink(&box);
  return box;
}

QRect RestBox(const TRestGraphic& r) { return GlyphInk(r.Symbol).translated(r.X, r.Y); }
QRect HeadBox(const TGraphNote& n) { return GlyphInk(11).translated(n.X, n.Y); }
QRect AccidentalBox(const TGraphNote& n) {
  static constexpr uint16_t kSymbols[5] = {20, 18, 21, 17, 19};  // double flat .. double sharp
  if (n.Accidental < -2 || n.Accidental > 2) return {};
  return GlyphInk(kSymbols[n.Accidental + 2]).translated(n.AccX, n.AccY);
}

struct TUnitRef {
  TNotesUnit* Unit;
  const TStemGroup* Group;
};
std::vector<TUnitRef> UnitsOf(TSuperObject& v) {
  std::vector<TUnitRef> out;
  for (auto& g : v.StemGroups)
    for (auto& u : g->Units) out.push_back({u.get(), g.get()});
  return out;
}

class Engraving : public test::LayoutTest {
 protected:
  void SetUp() override { SetDefaultPageGeometry(); }
};

// Dense sixteenths with accidentals off the beat get room before each
// accidental; a rest keeps clear of the next head; a system of quarter
// notes keeps its anchors.
TEST_F(Engraving, HalfBeatsMakeRoomForWhatStandsInThem) {
  {
    std::string text = "part 1 treble P\nbar 4/4 key -1\n";
    for (int b = 0; b < 4; ++b)
      text += std::string(b ? "bar\n" : "") +
              "1: D5/16 C#5/16 D5/16 E5/16 F5/16 E5/16 D5/16 C#5/16 D5/16 E5/16 F5/16 G5/16 A5/16 G5/16 F5/16 "
              "E5/16\n";
    auto song = LaidOut(text);
    SavePictures(*song, "sixteenths");
    ASSERT_EQ(song->PageDescr.System(0)->BarFormats->Count(), 4);
    int32_t shown = 0;
    for (int32_t bar = 0; bar < 4; ++bar) {
      const auto voices = GraphicsOf<TSuperObject>(StaffOf(*song), bar);
      ASSERT_EQ(voices.size(), 1u);
      const auto units = UnitsOf(*voices[0]);
      for (size_t i = 1; i < units.size(); ++i)
        for (auto& n : units[i].Unit->Notes) {
          if (n->Accidental == kNoAccidental) continue;
          ++shown;
          EXPECT_GE(n->AccX, units[i - 1].Unit->First().X + 4) << "bar " << bar + 1 << " note " << i + 1;
        }
    }
    EXPECT_EQ(shown, 4);
  }
  {
    auto song = LaidOut("part 1 treble P\nbar 2/2\n1: Eb5/8. r/16 r/4 Eb6/4 r/4\n");
    SavePictures(*song, "rest-before-head");
    TPartStaff& staff = StaffOf(*song);
    const auto voices = GraphicsOf<TSuperObject>(staff, 0);
    ASSERT_EQ(voices.size(), 1u);
    const TRestGraphic* quarter = nullptr;
    for (const TRestGraphic* r = voices[0]->Rests; r; r = r->Next)
      if (r->Value == 4 && r->StartNum * 4 == r->Den) quarter = r;
    ASSERT_NE(quarter, nullptr);
    const TNotesUnit* next = nullptr;
    for (const TUnitRef& u : UnitsOf(*voices[0]))
      if (u.Unit->First().Note->StartNum * 2 == u.Unit->First().Note->Den) next = u.Unit;
    ASSERT_NE(next, nullptr);
    EXPECT_LE(RestBox(*quarter).right() + 2, HeadBox(next->First()).left());
  }
  {
    std::string text = "part 1 treble P\nbar 4/4\n";
    for (int b = 0; b < 4; ++b) text += std::string(b ? "bar\n" : "") + "1: C5/4 D5/4 E5/4 F5/4\n";
    auto song = LaidOut(text);
    std::vector<int32_t> anchors;
    for (int32_t i = 0; i < 4; ++i) {
      const TBarFormatRec& f = song->PageDescr.System(0)->BarFormats->BarFormat(i);
      anchors.push_back(f.NotesX);
      for (int32_t e = 0; e < 4; ++e) anchors.insert(anchors.end(), {f.Beats[e].X0, f.Beats[e].X1});
    }
    // The anchors of the spacing by weights alone.
    const std::vector<int32_t> expected = {55,  55,  73,  86,  103, 116, 134, 147, 165, 190, 190, 208,
                                           221, 239, 252, 270, 282, 300, 326, 326, 344, 357, 374, 387,
                                           405, 418, 436, 462, 462, 479, 492, 510, 523, 541, 553, 571};
    EXPECT_EQ(anchors, expected);
  }
}

// The last system of two bars, the first a run of sixteenths each with an
// accidental: the accidentals' room gives way, so that the rests of the
// second bar keep their own width and 2 units more inside the bar, and each
// accidental still clears the head before it.
TEST_F(Engraving, SqueezedAccidentalsLeaveTheRestsTheirRoom) {
  auto song = LaidOut(
      "part 1 treble P\nbar 4/4\n"
      "1: C#5/16 C5/16 C#5/16 C5/16 D#5/16 D5/16 D#5/16 D5/16 F#5/16 F5/16 F#5/16 F5/16 G#5/16 G5/16 G#5/16 G5/16\n"
      "bar\n1: Ab5/8. s/16 s/4 s/2\n",
      3);
  SavePictures(*song, "squeezed-rests");
  ASSERT_EQ(song->PageDescr.System(0)->BarFormats->Count(), 2);
  TPartStaff& staff = StaffOf(*song);
  const auto run = GraphicsOf<TSuperObject>(staff, 0);
  ASSERT_EQ(run.size(), 1u);
  const auto units = UnitsOf(*run[0]);
  ASSERT_EQ(units.size(), 16u);
  for (size_t i = 1; i < units.size(); ++i)
    EXPECT_GE(units[i].Unit->First().AccX, units[i - 1].Unit->First().X + 4) << "note " << i + 1;
  const auto voices = GraphicsOf<TSuperObject>(staff, 1);
  ASSERT_EQ(voices.size(), 1u);
  std::vector<QRect> rests;
  for (const TRestGraphic* r = voices[0]->Rests; r; r = r->Next) rests.push_back(RestBox(*r));
  ASSERT_EQ(rests.size(), 3u);
  for (size_t i = 1; i < rests.size(); ++i)
    EXPECT_GE(rests[i].left() - rests[i - 1].left(), rests[i - 1].width() + 2) << "rest " << i + 1;
  EXPECT_LE(rests.back().right(), song->PageDescr.System(0)->BarFormats->BarFormat(1).XEnd);
}

// In a squeezed bar of sixteenths, a natural after a sixteenth rest keeps
// clear of the rest as it would of a head.
TEST_F(Engraving, AccidentalClearsTheRestBeforeIt) {
  auto song = LaidOut(
      "part 1 treble P\nbar 4/4\n"
      "1: Ab5/16 C#5/16 C5/16 C#5/16 s/16 A5/16 D#5/16 D5/16 F#5/16 F5/16 F#5/16 F5/16 G#5/16 G5/16 G#5/16 G5/16\n"
      "bar\n1: C5/8 C5/8 C5/8 C5/8 C5/8 C5/8 C5/8 C5/8\n",
      3);
  SavePictures(*song, "rest-before-natural");
  const auto voices = GraphicsOf<TSuperObject>(StaffOf(*song), 0);
  ASSERT_EQ(voices.size(), 1u);
  ASSERT_NE(voices[0]->Rests, nullptr);
  const QRect rest = RestBox(*voices[0]->Rests);
  int32_t naturals = 0;
  for (const TUnitRef& u : UnitsOf(*voices[0]))
    for (auto& n : u.Unit->Notes) {
      if (n->Accidental == kNoAccidental) continue;
      naturals += n->Accidental == 0;
      EXPECT_FALSE(AccidentalBox(*n).intersects(rest)) << "note at " << n->X;
    }
  EXPECT_GE(naturals, 1);
}

// A rest between the notes of a beamed group on a bass staff, where the
// beam crosses the middle line, stays clear of the beam.
TEST_F(Engraving, GapRestsStayOffTheBeam) {
  auto song = LaidOut("part 1 bass P\nbar 2/2\n1: F5/8 F5/16 r/16 r/8 F5/8~ F5/2\n");
  SavePictures(*song, "rest-in-beam");
  const auto voices = GraphicsOf<TSuperObject>(StaffOf(*song), 0);
  ASSERT_EQ(voices.size(), 1u);
  int32_t checked = 0;
  for (const TRestGraphic* r = voices[0]->Rests; r; r = r->Next) {
    const QRect box = RestBox(*r);
    for (auto& g : voices[0]->StemGroups)
      for (const TBeamRec& b : g->Beams) {
        if (box.right() < b.X1 || box.left() > b.X2) continue;
        const double slope = b.X2 != b.X1 ? double(b.Y2 - b.Y1) / (b.X2 - b.X1) : 0;
        const int32_t y = LinearAt(b.X1, b.Y1, std::clamp(box.center().x(), b.X1, b.X2), slope);
        // The beam is three units thick on the side of its notes.
        const QRect band(box.left(), g->Direction > 0 ? y : y - 3, box.width(), 4);
        ++checked;
        EXPECT_FALSE(box.intersects(band)) << "rest at " << int(r->StartNum) << "/" << int(r->Den) << ": "
                                           << box.top() << ".." << box.bottom() << " beam " << band.top() << ".."
                                           << band.bottom();
      }
  }
  EXPECT_GE(checked, 1);
}

// Two voices on a bass staff: their rests neither stack on each other nor
// stand on the other voice's chord.
TEST_F(Engraving, RestsOfTwoVoicesKeepApart) {
  auto song = LaidOut("part 1 bass P\nbar 4/4\n1/1: G3+D4/4 r/4 r/2\n1/2: r/16 A4/8. r/4 r/2\n");
  SavePictures(*song, "two-voice-rests");
  TPartStaff& staff = StaffOf(*song);
  const auto voices = GraphicsOf<TSuperObject>(staff, 0);
  ASSERT_EQ(voices.size(), 2u);
  std::vector<std::pair<const TSuperObject*, QRect>> rests, heads;
  for (const TSuperObject* v : voices) {
    for (const TRestGraphic* r = v->Rests; r; r = r->Next) rests.push_back({v, RestBox(*r)});
    for (auto& g : v->StemGroups)
      for (auto& u : g->Units)
        for (auto& n : u->Notes) heads.push_back({v, HeadBox(*n)});
  }
  ASSERT_GE(rests.size(), 5u);
  for (size_t i = 0; i < rests.size(); ++i) {
    for (size_t j = i + 1; j < rests.size(); ++j)
      EXPECT_FALSE(rests[i].second.intersects(rests[j].second)) << "rests " << i << " and " << j;
    for (const auto& h : heads)
      if (h.first != rests[i].first) EXPECT_FALSE(rests[i].second.intersects(h.second)) << "rest " << i;
  }
  // No rest stands more than two lines outside the staff, and each voice
  // keeps to its side.
  for (const TSuperObject* v : voices)
    for (const TRestGraphic* r = v->Rests; r; r = r->Next) {
      EXPECT_GE(r->Y, staff.StaffTopY(1) - 12);
      EXPECT_LE(r->Y, staff.StaffBottomY(1) + 12);
      EXPECT_TRUE(v->Direction > 0 ? r->Y <= staff.StaffCentre[0] - 4 : r->Y >= staff.StaffCentre[0] + 4);
    }
}

// The ink of a voice's heads, stems and flags.
std::vector<QRect> NoteInks(const TSuperObject& v) {
  std::vector<QRect> out;
  for (auto& g : v.StemGroups)
    for (auto& u : g->Units) {
      for (auto& n : u->Notes) out.push_back(HeadBox(*n));
      if (u->StemStartY == u->StemEndY) continue;
      out.push_back(QRect(QPoint(u->StemX, std::min(u->StemStartY, u->StemEndY)),
                          QPoint(u->StemX, std::max(u->StemStartY, u->StemEndY))));
      const int32_t value = u->First().Note->NoteValue;
      if (g->Units.size() == 1 && value > 4) {
        const int32_t k = value <= 8 ? 0 : value <= 16 ? 1 : value <= 32 ? 2 : 3;
        out.push_back(GlyphInk(static_cast<uint16_t>((u->Direction > 0 ? 29 : 33) + k)).translated(u->StemX, u->StemEndY));
      }
    }
  return out;
}

// No rest of one voice on a rest, head, stem or flag of another voice in
// the staff's first bar; answers the rests checked.
int32_t ExpectRestsClearOfOtherVoices(TPartStaff& staff, const std::string& what) {
  const auto voices = GraphicsOf<TSuperObject>(staff, 0);
  int32_t checked = 0;
  for (const TSuperObject* v : voices)
    for (const TRestGraphic* r = v->Rests; r; r = r->Next) {
      ++checked;
      const QRect box = RestBox(*r);
      for (const TSuperObject* o : voices) {
        if (o == v) continue;
        for (const TRestGraphic* q = o->Rests; q; q = q->Next)
          EXPECT_FALSE(box.intersects(RestBox(*q))) << what << ": rests of voices " << v->Voice << " and " << o->Voice;
        for (const QRect& ink : NoteInks(*o))
          EXPECT_FALSE(box.intersects(ink)) << what << ": a rest of voice " << v->Voice << " at " << int(r->StartNum)
                                            << "/" << int(r->Den) << " on a note of voice " << o->Voice;
      }
    }
  return checked;
}

// Rests of several voices keep off each other and off the other voices'
// heads, stems and flags: one rest below another voice's stem, one pushed
// to its limit against a head above the staff, one beside a sixteenth's
// flag, and two rests of stems-down voices at one place. A rest stored as
// the user's stays in the song through the layout.
TEST_F(Engraving, RestsKeepOffOtherVoices) {
  struct TCase {
    const char* What;
    const char* Text;
  };
  const TCase cases[] = {
      {"stem", "1/1: C6/2 C5/2\n1/2: E5/2 s/2\n"},
      {"head", "1/1: D6/4 s/4 D6/2\n1/2: s/4 G6/4 C5/2\n"},
      {"flag", "1/1: C6/8. s/16 C6/4 C6/2\n1/2: s/8. A6/16 C5/4 C5/2\n"},
      {"four voices", "1/1: C6/4 s/4 C6/2\n1/2: C5/4 s/4 C5/2\n1/3: C5/16 s/16 s/8 s/4 C5/2\n1/4: C5/4 s/4 C5/2\n"},
  };
  for (const TCase& c : cases) {
    auto song = LaidOut(std::string("part 1 treble P\nbar 4/4\n") + c.Text + "bar\n1: C5/1\n", 2);
    SavePictures(*song, std::string("other-voices-") + c.What);
    EXPECT_GE(ExpectRestsClearOfOtherVoices(StaffOf(*song), c.What), 1) << c.What;
  }
  // The second voice's quarter rest of the four, kept by the user: it stays
  // where it was matched and the fourth voice's rest moves off it.
  auto song = LaidOut(std::string("part 1 treble P\nbar 4/4\n") + cases[3].Text + "bar\n1: C5/1\n", 2);
  TRestRec* kept = nullptr;
  for (TSuperObject* v : GraphicsOf<TSuperObject>(StaffOf(*song), 0))
    if (v->Voice == 2) kept = AddRestToBar(*v->Rests, song->Parts->PartAt(0)->Key);
  ASSERT_NE(kept, nullptr);
  kept->RestFlags |= 0x40;
  song->LayoutPage(0, 0, 0);
  ASSERT_EQ(PartFirstRest(song->Head, song->Parts->PartAt(0)->Key), kept);
  const TRestGraphic* shown = nullptr;
  for (TSuperObject* v : GraphicsOf<TSuperObject>(StaffOf(*song), 0))
    for (const TRestGraphic* r = v->Rests; r; r = r->Next)
      if (r->Rest == kept) shown = r;
  ASSERT_NE(shown, nullptr);
  ExpectRestsClearOfOtherVoices(StaffOf(*song), "kept rest");
}

// In E flat major four A's, the last tied into the next bar, are written
// A natural; when only their bar is spelled again, the tied piece in the
// next bar takes the same step, and the page shows one natural.
TEST_F(Engraving, TiedToneKeepsOneSpelling) {
  auto song = test::SongFromText<Museq_C2>(
      "part 1 treble P\nbar 4/4 key -3\n1: A5/4 A5/4 A5/4 Bbb5/4~\nbar\n1: Bbb5/4 Ab5/4 G5/2\n");
  *song->Fonts = test::DefaultFontTable();
  const int32_t part = song->Parts->PartAt(0)->Key;
  for (TNoteRec* n = PartFirstNote(song->Head, part); n; n = n->Next) n->Spelling = 255;
  song->SpellNotes(song->Head, 0, part);
  TNoteRec* tied = nullptr;
  for (TNoteRec* n = PartFirstNote(song->Head, part); n; n = n->Next) {
    EXPECT_EQ(n->Spelling, 5) << int(n->StartNum);
    if (n->TieNext) tied = n;
  }
  ASSERT_NE(tied, nullptr);
  EXPECT_EQ(tied->TieNext->Spelling, tied->Spelling);
  song->Attributes->StaffBreaks = TBarNumStaffbreaks({0, 2});
  song->LayoutPage(0, 0, 0);
  SavePictures(*song, "tied-spelling");
  int32_t naturals = 0, others = 0;
  for (int32_t bar = 0; bar < 2; ++bar)
    for (TSuperObject* v : GraphicsOf<TSuperObject>(StaffOf(*song), bar))
      for (const TUnitRef& u : UnitsOf(*v))
        for (auto& n : u.Unit->Notes)
          if (n->Note && n->Note->Pitch == 69 && n->Accidental != kNoAccidental)
            (n->Accidental == 0 ? naturals : others) += 1;
  EXPECT_EQ(naturals, 1);
  EXPECT_EQ(others, 0);
}

// A tie carried over a staff break starts after the new system's clef and
// key and before its note.
TEST_F(Engraving, TieOntoANewSystemStartsAfterClefAndKey) {
  auto song = LaidOut("part 1 treble P\nbar 4/4 key -3\n1: G5/1~\nbar\n1: G5/1\n", 1);
  SavePictures(*song, "tie-over-break");
  ASSERT_GE(song->PageDescr.Count(), 2);
  TPartStaff& staff = StaffOf(*song, 1);
  int32_t signs = 0;
  for (auto* k : GraphicsOf<TFixedaccis>(staff, 0)) signs = std::max(signs, InkOf(*k).right());
  for (auto* k : GraphicsOf<TClefObject>(staff, 0)) signs = std::max(signs, InkOf(*k).right());
  ASSERT_GT(signs, 20);
  const auto voices = GraphicsOf<TSuperObject>(staff, 0);
  ASSERT_EQ(voices.size(), 1u);
  int32_t ties = 0;
  for (auto& g : voices[0]->StemGroups)
    for (const TTieRec& t : g->Ties) {
      if (t.Continues) continue;
      ++ties;
      EXPECT_GT(t.X1, signs);
      EXPECT_LT(t.X1, t.Note->X - 2);
    }
  EXPECT_EQ(ties, 1);
}

// A meter after a bar line with nothing before it, and a key change inside
// a system, keep clear of the bar line.
TEST_F(Engraving, MetersAndKeyChangesKeepClearOfTheBarLine) {
  struct TCase {
    const char* What;
    const char* Text;
    int32_t Gap;  // the least distance from the bar line
  };
  const TCase cases[] = {
      {"meter", "part 1 treble P\nbar 3/8\n1: C5/8 C5/8 C5/8\nbar 4/4\n1: C5/4 C5/4 C5/4 C5/4\n", 4},
      {"key", "part 1 treble P\nbar 4/4 key 2\n1: C5/1\nbar key -3\n1: C5/1\n", 3},
  };
  for (const TCase& c : cases) {
    auto song = LaidOut(c.Text);
    SavePictures(*song, std::string("bar-line-") + c.What);
    TPartStaff& staff = StaffOf(*song);
    const int32_t barLine = song->PageDescr.System(0)->BarFormats->BarFormat(1).XStart;
    int32_t found = 0;
    for (auto* m : GraphicsOf<TMeterobject>(staff, 1)) {
      ++found;
      EXPECT_GE(m->NumX - barLine, c.Gap) << c.What;
      EXPECT_GE(InkOf(*m).left() - barLine, c.Gap) << c.What;
    }
    for (auto* k : GraphicsOf<TFixedaccis>(staff, 1)) {
      ++found;
      EXPECT_GE(InkOf(*k).left() - barLine, c.Gap) << c.What;
    }
    EXPECT_EQ(found, 1) << c.What;
  }
}

// A digit staff's key and meter marker stands before the first digit.
TEST_F(Engraving, DigitStaffMarkersGetTheirRoom) {
  auto song = LaidOut(
      "part 1 numbered Melody\nbar 4/4 key 2\n1: D5/4 E5/4 F#5/4 A5/4\nbar\n1: B5/8 A5/8 F#5/8 E5/8 D5/2\n");
  SavePictures(*song, "digit-marker");
  TPartStaff& staff = StaffOf(*song);
  const auto markers = GraphicsOf<TAsianKeyMeter>(staff, 0);
  ASSERT_EQ(markers.size(), 1u);
  const auto voices = GraphicsOf<TSuperObject>(staff, 0);
  ASSERT_EQ(voices.size(), 1u);
  const QRect marker = InkOf(*markers[0]), digits = InkOf(*voices[0]);
  ASSERT_FALSE(marker.isEmpty());
  EXPECT_LT(marker.right() + 2, digits.left());
}

// A system taller than the printable page stands alone on its page and is
// drawn smaller: every line of it lies on the paper.
TEST_F(Engraving, SystemTallerThanThePageIsDrawnToFit) {
  std::string text;
  for (int p = 1; p <= 9; ++p) text += "part " + std::to_string(p) + " grand P" + std::to_string(p) + "\n";
  text += "bar 4/4\n";
  for (int p = 1; p <= 9; ++p) text += std::to_string(p) + ": C5/2 E5/2\n" + std::to_string(p) + "s2: C3/1\n";
  text += "bar\n1: G5/1\n";
  auto song = test::SongFromText<Museq_C2>(text);
  *song->Fonts = test::DefaultFontTable();
  song->Attributes->StaffBreaks = TBarNumStaffbreaks({0, 1});
  for (int32_t i = 0; i < song->Parts->Count(); ++i) song->Parts->PartAt(i)->Height = 150;
  SavePictures(*song, "tall-system");
  const test::TGlobalFontsScope fonts(*song->Fonts);
  test::TWriterCanvas canvas(1.0, 794, 1123);
  {
    const Museq_A::TDisplayGuard lock(*song);
    song->LayoutPage(0, 1, 0);
    ASSERT_EQ(song->PageDescr.Count(), 1);
    ASSERT_GT(song->PageDescr.System(0)->Rect.Bottom, PageGeometry.PrintableHeight * 96);
    song->PaintPage(0);
  }
  int32_t lowest = 0, lines = 0;
  for (const TGdiLogEntry& e : canvas.Log.Entries)
    if (e.Op == "LineTo" || e.Op == "MoveTo") {
      lowest = std::max(lowest, e.Args[1] - e.Org.Y);
      ++lines;
    }
  EXPECT_GT(lines, 9 * 10);
  EXPECT_LE(lowest, 1123);
  EXPECT_GT(lowest, 800);  // smaller, not tiny
  // The scale of the writer is back for the next page.
  EXPECT_EQ(canvas.Writer.Scale, 1.0);
}

}  // namespace
}  // namespace quor
