// Golden draw logs: six small songs (piano on two staves with voices and
// slurs, a choir with lyrics hyphenated across systems, guitar tablature,
// drums, numbered notation, and a part view with multi-bar rests and
// rehearsal marks) laid out and painted page by page at scale 1 with the
// draw log attached. Every drawing operation becomes one line, without
// addresses or times (and every change of the window origin another), and
// the log must equal the approved one in
// tests/layout/golden/<name>.log. Only the build's own fonts are used, so
// the logs are the same on every machine.
//
// A difference fails with the first differing operation and leaves the new
// log and the page images in $QUOR_TEST_ARTIFACTS/golden/ (or in a
// temporary folder the failure names). After a change to the layout, look
// at those, and when the new drawing is right, approve every log at once:
//
//   QUOR_UPDATE_GOLDEN=1 build/asan/bin/test_layout --gtest_filter='*GoldenLogs*'
//   git diff tests/layout/golden/
//
// (or, in a build folder, QUOR_UPDATE_GOLDEN=1 ctest -R GoldenLogs).
//
// With QUOR_TEST_ARTIFACTS set, each song is also written there as 300-dpi
// page images and a PDF (golden/<name>-300dpi-<page>.png, golden/<name>.pdf).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "LayoutFixture.h"
#include "ScoreBuilder.h"
#include "layout/PageExport.h"
#include "layout/Sequence_C2.h"
#include "song/BarMath.h"
#include "song/PartDataUnit.h"
#include "song/SongText.h"
#include "song/SystemsManager.h"

namespace quor {
namespace {

const std::filesystem::path kGoldenDir = std::filesystem::path(QUOR_SOURCE_DIR) / "tests/layout/golden";

// ---- The log as text ----

std::string Hex6(TColorRef c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06x", static_cast<unsigned>(c & 0xFFFFFF));
  return buf;
}

std::string PenText(const TGdiPen& p) {
  return std::string(p.Style == TPenStyle::Null ? "null" : "solid") + "/" + std::to_string(p.Width) + "/" +
         Hex6(p.Color);
}

std::string BrushText(const TGdiBrush& b) {
  return std::string(b.Style == TBrushStyle::Hollow ? "hollow" : "solid/" + Hex6(b.Color));
}

// The font by what it draws with: the face file's family, the asked-for
// height, weight and style (never the object's address).
std::string FontText(const TGdiFontRef& f) {
  if (!f) return "none";
  std::string s = "\"" + f->Family + "\"/" + std::to_string(f->Spec.Height) + "/" + std::to_string(f->Spec.Weight);
  if (f->Spec.Italic) s += "/i";
  if (f->Spec.Underline) s += "/u";
  if (f->Spec.StrikeOut) s += "/s";
  return s;
}

// 8-bit text with its quote, backslash and every byte outside printable
// ASCII escaped (music symbols are bytes of the symbol face).
std::string QuotedBytes(const std::string& bytes) {
  std::string s = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

std::string LogLine(const TGdiLogEntry& e) {
  std::ostringstream s;
  s << e.Op;
  for (int32_t a : e.Args) s << ' ' << a;
  if (e.Op == "TextOut") {
    s << ' ' << QuotedBytes(e.Text) << " font=" << FontText(e.Font) << " color=" << Hex6(e.TextColor)
      << " align=" << e.TextAlign;
  } else if (e.Op != "MoveTo") {
    s << " pen=" << PenText(e.Pen);
    if (e.Op == "Rectangle" || e.Op == "Polygon" || e.Op == "Ellipse" || e.Op == "RoundRect")
      s << " brush=" << BrushText(e.Brush);
  }
  return s.str();
}

// ---- Painting a song ----

struct TPaintedSong {
  std::vector<std::string> Lines;  // per page: "page ...", then its operations
  std::vector<QImage> Pages;       // at scale 1
};

// Every page at scale 1 on an A4 image at the screen's 96 dpi, laid out
// at its first bar like an export run.
TPaintedSong PaintAllPages(Museq_C2& song) {
  TPaintedSong out;
  SetDefaultPageGeometry();
  song.Printing = 0;
  const int32_t last = song.Tail ? song.BarIndex(song.Tail) : -1;
  for (int32_t bar = 0, page = 1; bar <= last && page <= 20; ++page) {
    test::TWriterCanvas canvas(1.0, 794, 1123);
    {
      const Museq_A::TDisplayGuard lock(song);
      song.LayoutPage(bar, 1, 0);
      if (song.PageDescr.Count() == 0) break;
      song.PaintPage(0);
    }
    const int32_t next = song.PageDescr.LastBar() + 1;
    out.Lines.push_back("page " + std::to_string(page) + " bars " + std::to_string(bar + 1) + "-" +
                        std::to_string(next));
    // Systems are painted at their own window origin: a line of its own
    // wherever it changes, so that a system moved on the page shows too.
    TGdiPoint org;
    for (const TGdiLogEntry& e : canvas.Log.Entries) {
      if (!(e.Org == org)) {
        org = e.Org;
        out.Lines.push_back("WindowOrg " + std::to_string(org.X) + " " + std::to_string(org.Y));
      }
      out.Lines.push_back(LogLine(e));
    }
    out.Pages.push_back(canvas.Done().copy());
    if (next <= bar) break;
    bar = next;
  }
  return out;
}

std::vector<std::string> ReadLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

bool WriteLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file, std::ios::trunc);
  for (const std::string& l : lines) out << l << '\n';
  return static_cast<bool>(out.flush());
}

// Where a failing test leaves its new log and images: the artifact folder,
// else a temporary folder that outlives the test run.
std::filesystem::path ArtifactDir() {
  if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS"); dir && *dir) {
    const std::filesystem::path out = std::filesystem::path(dir) / "golden";
    std::filesystem::create_directories(out);
    return out;
  }
  static const std::filesystem::path temp = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/quor-golden-XXXXXX";
    return std::filesystem::path(::mkdtemp(tmpl.data()) ? tmpl : std::string("/tmp"));
  }();
  return temp;
}

// "" when equal, else the first differing operation: its index in the log
// (0-based, page and origin lines counted), the approved line and the new
// one.
std::string FirstDifference(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  const size_t n = std::max(expected.size(), actual.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string* e = i < expected.size() ? &expected[i] : nullptr;
    const std::string* a = i < actual.size() ? &actual[i] : nullptr;
    if (e && a && *e == *a) continue;
    return "first difference at operation " + std::to_string(i) + " (line " + std::to_string(i + 1) + "; " +
           std::to_string(expected.size()) + " approved, " + std::to_string(actual.size()) +
           " now)\n  expected: " + (e ? *e : "(end of log)") + "\n  actual:   " + (a ? *a : "(end of log)");
  }
  return {};
}

// ---- The songs ----

const int32_t kBar = BarLengthTicks(4, 4);
const int32_t kBeat = BeatLengthTicks(4, 4);
std::string Ticks(int32_t t) { return std::to_string(t); }

struct TGoldenSong {
  const char* Name;
  std::function<std::string()> Text;
  // Settings song text cannot give (rehearsal marks, the view).
  std::function<void(Museq_C2&)> Finish;
};
void PrintTo(const TGoldenSong& g, std::ostream* os) { *os << g.Name; }

// Two staves; the right hand in two voices with automatic slurs over
// voice 1, the left hand with a slur and a tie over the bar line (part
// symbols' y counts from the upper staff's centre, the lower one's is 48
// below it).
std::string PianoText() {
  return "title Golden Piano\n"
         "part 1 grand Piano\n"
         "bar 4/4 key 1\n"
         "1/1: B5/8 A5/8 G5/8 F#5/8 G5/4 D6/4\n"
         "1/2: D5/2 E5/4 G5/4\n"
         "1s2: G3/4 D4/4 B3/4 D4/4\n"
         "sym 1 44 - 1 -20 " + Ticks(kBar / 2 - kBeat / 2) + " 1 0b\n"
         "bar\n"
         "1/1: C6/4. B5/8 A5/4 G5/4\n"
         "1/2: E5/2 D5/2\n"
         "1s2: C4/2 G3/2~\n"
         "sym 1 41 - 1 66 " + Ticks(kBar + kBar / 2) + " 0 10 10 0\n"  // under the left hand
         "bar\n"
         "1/1: G5/8 A5/8 B5/8 C6/8 D6/2\n"
         "1/2: D5/4 E5/4 F#5/2\n"
         "1s2: G3/2 D4/2\n"
         "sym 1 44 - 1 -20 " + Ticks(kBar / 2 - kBeat / 2) + " 1 0b\n"
         "bar\n"
         "1/1: B5/2. r/4\n"
         "1/2: G5/2. s/4\n"
         "1s2: G3+D4/2. r/4\n"
         "bar\n"
         "1: D5/4 G5/4 B5/4. A5/8\n"
         "1s2: G3+B3+D4/1\n";
}

// Soprano with lyrics (the word in bar 3 goes on into bar 4, the first bar
// of the next system) over a bass line.
std::string ChoirText() {
  return "title Golden Choir\n"
         "part 1 treble Soprano\n"
         "part 2 bass Bass\n"
         "bar 3/4 key -1\n"
         "1: C5/4 F5/4 G5/4\n"
         "2: F3/2. \n"
         "sym 1 1 - 1 40 Glo-\n"
         "sym 1 1 - 2 40 ry\n"
         "sym 1 1 - 3 40 be\n"
         "bar\n"
         "1: A5/2 G5/8 F5/8\n"
         "2: F3/2 C4/4\n"
         "sym 1 1 - 1 40 to\n"
         "sym 1 1 - 3 40 ev-\n"
         "sym 1 1 - 3.5 40 er-\n"
         "bar\n"
         "1: G5/2 A5/4\n"
         "2: Bb3/2 A3/4\n"
         "sym 1 1 - 1 40 y\n"
         "sym 1 1 - 3 40 thank-\n"
         "bar\n"
         "1: G5/2.\n"
         "2: C4/2.\n"
         "sym 1 1 - 1 40 ful\n"
         "bar\n"
         "1: A5/4 Bb5/4 C6/4\n"
         "2: F3/4 G3/4 A3/4\n"
         "sym 1 1 - 1 40 hal-\n"
         "sym 1 1 - 2 40 le-\n"
         "sym 1 1 - 3 40 lu-\n"
         "bar\n"
         "1: F5/2.\n"
         "2: F3/2.\n"
         "sym 1 1 - 1 40 jah\n";
}

// Single notes, chords and a tie into the next system on a six-string
// tablature staff; the strings are left for layout to choose.
std::string GuitarText() {
  return "title Golden Guitar\n"
         "part 1 tab Guitar\n"
         "bar 4/4\n"
         "1: E4/8 G4/8 B4/8 E5/8 G5/4 E5/4\n"
         "bar\n"
         "1: E4+B4+E5+G5/2 A4+E5+A5/4 r/4\n"
         "bar\n"
         "1: D5/8. F#5/16 A5/4 D6/2~\n"
         "bar\n"
         "1: D6/4 C6/4 B5/4 A5/4\n";
}

// A drum set: hi-hat eighths with kick and snare, the voices from the
// groups of a drum map.
std::string DrumText() {
  return "title Golden Drums\n"
         "part 1 drum Drums\n"
         "bar 4/4\n"
         "1: n42+n36/8 n42/8 n42+n38/8 n42/8 n42+n36/8 n42+n36/8 n42+n38/8 n42/8\n"
         "bar\n"
         "1: n42+n36/4 n42+n38/4 n42+n36/4 n38/16 n38/16 n38/16 n38/16\n";
}

void DrumFinish(Museq_C2& song) { test::FillDrumMap(*song.DrumInfo->Item(song.Parts->PartAt(0)->DrumSet)); }

// Numbered notation in D major: octave dots above and below, dotted
// values, underlined eighths and sixteenths, a rest and a held note.
std::string NumberedText() {
  return "title Golden Numbers\n"
         "part 1 numbered Melody\n"
         "bar 4/4 key 2\n"
         "1: D5/4 E5/4 F#5/4 A5/4\n"
         "bar\n"
         "1: B5/8 A5/8 F#5/8 E5/8 D5/2\n"
         "bar\n"
         "1: D6/4. C#6/8 B5/16 A5/16 F#5/8 A4/4\n"
         "bar\n"
         "1: E5/4 r/4 D5/2\n";
}

// Flute and oboe; the flute's part shows its long rest as multi-bar rests
// broken by the rehearsal marks.
std::string PartViewText() {
  std::string text =
      "title Golden Part\n"
      "part 1 treble Flute\n"
      "part 2 treble Oboe\n"
      "bar 4/4\n"
      "1: G5/4 A5/4 B5/4 C6/4\n"
      "2: G5/1\n";
  for (int b = 0; b < 9; ++b) text += "bar\n2: E5/2 D5/2\n";
  text += "bar\n1: D6/2 B5/2\n2: G5/1\n";
  text += "bar\n1: G5/1\n2: D5/1\n";
  return text;
}

void PartViewFinish(Museq_C2& song) {
  song.BarByIndex(4)->RehearsalMark = std::make_unique<TRehearsalMark>();
  song.BarByIndex(4)->RehearsalMark->Init(1, 0, "A", "");
  song.BarByIndex(10)->RehearsalMark = std::make_unique<TRehearsalMark>();
  song.BarByIndex(10)->RehearsalMark->Init(1, 0, "B", "");
  TSinglePartData* flute = song.Parts->PartAt(0);
  flute->StaffBreaks = TBarNumStaffbreaks({0, 4});
  // The part's first system below the title, as in the score.
  flute->PageFormat = {DoubleToReal48(2.2), DoubleToReal48(0.4), DoubleToReal48(1.0), DoubleToReal48(0.4)};
  song.SetViewMode(false, flute->Key, false);
}

const TGoldenSong kSongs[] = {
    {"piano", PianoText, nullptr},  {"choir", ChoirText, nullptr},       {"guitar", GuitarText, nullptr},
    {"drums", DrumText, DrumFinish}, {"numbered", NumberedText, nullptr}, {"part", PartViewText, PartViewFinish},
};

std::unique_ptr<Museq_C2> MakeSong(const TGoldenSong& g) {
  auto song = std::make_unique<Museq_C2>();
  song->InitContainers();
  test::SongFromText(*song, g.Text());
  *song->Fonts = test::DefaultFontTable();
  song->Attributes->ScorePageFormat.Scale = 1;
  song->SetViewMode(true, 0, false);
  if (g.Finish) g.Finish(*song);
  return song;
}

class GoldenLogs : public test::LayoutTest, public ::testing::WithParamInterface<TGoldenSong> {};

TEST_P(GoldenLogs, PagesDrawAsApproved) {
  const TGoldenSong& g = GetParam();
  const std::string name = g.Name;
  auto song = MakeSong(g);
  const test::TGlobalFontsScope fonts(*song->Fonts);
  const TPaintedSong painted = PaintAllPages(*song);
  ASSERT_FALSE(painted.Pages.empty());

  // The same song made and painted again draws the same: nothing in the
  // log depends on addresses, times or what was laid out before.
  {
    auto again = MakeSong(g);
    const TPaintedSong second = PaintAllPages(*again);
    const std::string diff = FirstDifference(painted.Lines, second.Lines);
    EXPECT_TRUE(diff.empty()) << name << " painted twice: " << diff;
  }

  if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS"); dir && *dir) {
    const std::filesystem::path out = ArtifactDir();
    const std::vector<QImage> hi = RenderPagesToImages(*song, 0, -1, 300);
    EXPECT_EQ(hi.size(), painted.Pages.size());
    for (size_t i = 0; i < hi.size(); ++i)
      EXPECT_TRUE(hi[i].save(
          QString::fromStdString((out / (name + "-300dpi-" + std::to_string(i + 1) + ".png")).string())));
    std::string error;
    EXPECT_TRUE(WritePagesToPdf(*song, 0, -1, QString::fromStdString((out / (name + ".pdf")).string()), error))
        << error;
  }

  const std::filesystem::path approved = kGoldenDir / (name + ".log");
  if (const char* update = std::getenv("QUOR_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::filesystem::create_directories(kGoldenDir);
    ASSERT_TRUE(WriteLines(approved, painted.Lines)) << "cannot write " << approved;
    return;
  }
  const std::string diff = std::filesystem::exists(approved)
                               ? FirstDifference(ReadLines(approved), painted.Lines)
                               : "no approved log " + approved.string();
  if (diff.empty()) return;
  const std::filesystem::path out = ArtifactDir();
  const std::filesystem::path newLog = out / (name + ".log");
  WriteLines(newLog, painted.Lines);
  for (size_t i = 0; i < painted.Pages.size(); ++i)
    painted.Pages[i].save(
        QString::fromStdString((out / (name + "-page-" + std::to_string(i + 1) + ".png")).string()));
  ADD_FAILURE() << name << ": the pages draw differently from " << approved.string() << "\n"
                << diff << "\nnew log and page images in " << out.string()
                << "\nwhen the new drawing is right: QUOR_UPDATE_GOLDEN=1 test_layout"
                   " --gtest_filter='*GoldenLogs*' (see GoldenTest.cpp)";
}

INSTANTIATE_TEST_SUITE_P(Songs, GoldenLogs, ::testing::ValuesIn(kSongs),
                         [](const ::testing::TestParamInfo<TGoldenSong>& i) { return std::string(i.param.Name); });

// The comparison names the first operation that differs, also where one
// log ends before the other.
TEST(GoldenLogCompare, NamesTheFirstDifferingOperation) {
  const std::vector<std::string> a = {"page 1 bars 1-3", "MoveTo 1 2", "LineTo 3 4 pen=solid/1/000000"};
  EXPECT_EQ(FirstDifference(a, a), "");
  std::vector<std::string> b = a;
  b[2] = "LineTo 3 5 pen=solid/1/000000";
  EXPECT_EQ(FirstDifference(a, b),
            "first difference at operation 2 (line 3; 3 approved, 3 now)\n"
            "  expected: LineTo 3 4 pen=solid/1/000000\n"
            "  actual:   LineTo 3 5 pen=solid/1/000000");
  b.assign(a.begin(), a.end() - 1);
  EXPECT_NE(FirstDifference(a, b).find("operation 2 (line 3; 3 approved, 2 now)\n  expected: LineTo 3 4"),
            std::string::npos);
  EXPECT_NE(FirstDifference(b, a).find("expected: (end of log)\n  actual:   LineTo 3 4"), std::string::npos);
}

}  // namespace
}  // namespace quor
