// Page layout: the bar map of a whole song (in the part view also with the
// caches cold), laying out the last page,
// spacing a system, painting a page, formatting every staff of every page,
// the stems and beams of one staff-bar, and a drag on the page with the
// page laid out again. Sizes as arguments: bars, parts. The whole layout
// of three scores (ms_per_staff_bar), the page laid out again after a
// one-note edit (relayout_ms), a page painted at zoom 1 and 600 dpi
// (paint_ms) and the PDF of every page. BM_MidiToPdf: a MIDI file to PDF
// as whole processes, ours (quor_midi_to_pdf) against `mscore3 -o` when it
// is installed, alternated in one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchGrowth.h"
#include "MidiBytes.h"
#include "ColdCaches.h"
#include "LayoutBench.h"
#include "MixedScore.h"
#include "layout/PageExport.h"
#include "layout/ScoreBuilder.h"
#include "layout/Sequence_C2.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/MusicTime.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/SongText.h"
#include "song/SystemsManager.h"

namespace quor::bench {
namespace {

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

class TBenchSong : public Museq_C2 {
 public:
  void FormatStaff(int32_t, int32_t) override {}
};

// bars of 4/4 with a quarter note in every part of every bar, except that
// emptyRuns leaves bars 8..15 of every 16 empty in part 0.
template <class TSong = TBenchSong>
std::unique_ptr<TSong> MakeScore(int32_t bars, int32_t parts, bool emptyRuns) {
  SetDefaultPageGeometry();
  auto song = std::make_unique<TSong>();
  song->InitContainers();
  NewBarChain(bars, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
  song->RecalcTiming();
  for (int32_t i = 0; i < parts; ++i) {
    TSinglePartData* p = song->Parts->AddNewPart(kPartMidi, i, "Part");
    p->Height = 60;
    song->Systems->PlacePart(0, p->Key, i);
  }
  int32_t n = 0;
  for (barheadtyp* b = song->Head; b; b = b->Next, ++n)
    for (int32_t part = 0; part < parts; ++part) {
      if (emptyRuns && part == 0 && n % 16 >= 8) continue;
      for (uint8_t s = 4; s-- > 0;) {  // each note goes to the front: the list is in time order
        auto note = NewNoteRec();
        note->StartNum = s;
        note->LenNum = 1;
        note->Den = 4;
        note->Pitch = static_cast<uint8_t>(60 + s);
        note->Next = PartSlot(b, part, true)->FirstNote;
        PartSlot(b, part, true)->FirstNote = note.release();
      }
    }
  test::SetScorePageFormat(*song);
  song->SetViewMode(true, 0, false);
  return song;
}

void BM_BarMapScore(benchmark::State& state) {
  auto song = MakeScore(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), false);
  const int32_t last = static_cast<int32_t>(state.range(0)) - 1;
  for (auto _ : state) {
    song->InvalidateLayout(0);
    benchmark::DoNotOptimize(song->FindPageStart(last));
  }
}
BENCHMARK(BM_BarMapScore)->Args({1000, 20})->Args({10000, 20})->Unit(benchmark::kMillisecond);

void BM_BarMapPartView(benchmark::State& state) {
  auto song = MakeScore(static_cast<int32_t>(state.range(0)), 1, true);
  song->SetViewMode(false, song->Parts->PartAt(0)->Key, false);
  const int32_t last = static_cast<int32_t>(state.range(0)) - 1;
  for (auto _ : state) {
    song->InvalidateLayout(0);
    benchmark::DoNotOptimize(song->FindPageStart(last));
  }
}
BENCHMARK(BM_BarMapPartView)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The part view's bar map of a song ten times as long, the two walked in
// turn: its growth (goal: at most 11 times).
void BM_BarMapPartViewGrowth(benchmark::State& state) {
  auto partView = [](int32_t bars) {
    auto song = MakeScore(bars, 1, true);
    song->SetViewMode(false, song->Parts->PartAt(0)->Key, false);
    return song;
  };
  auto small = partView(1000), large = partView(10000);
  auto walk = [](TBenchSong& song, int32_t last) {
    return SecondsOf([&] {
      song.InvalidateLayout(0);
      benchmark::DoNotOptimize(song.FindPageStart(last));
    });
  };
  GrowthAgainstGoal(state, 11, [&] { return walk(*small, 999); }, [&] { return walk(*large, 9999); });
}
BENCHMARK(BM_BarMapPartViewGrowth)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same walk after an edit elsewhere, with the caches holding other data:
// before each timed walk, a buffer larger than the last-level cache is
// written (untimed), so that both sizes read the song from memory rather
// than the smaller one from cache.
void BM_BarMapPartViewCold(benchmark::State& state) {
  auto song = MakeScore(static_cast<int32_t>(state.range(0)), 1, true);
  song->SetViewMode(false, song->Parts->PartAt(0)->Key, false);
  const int32_t last = static_cast<int32_t>(state.range(0)) - 1;
  TColdCaches caches;
  for (auto _ : state) {
    caches.Evict();
    const auto start = std::chrono::steady_clock::now();
    song->InvalidateLayout(0);
    benchmark::DoNotOptimize(song->FindPageStart(last));
    state.SetIterationTime(MsSince(start) / 1000);
  }
}
BENCHMARK(BM_BarMapPartViewCold)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LayoutLastPage(benchmark::State& state) {
  auto song = MakeScore(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), false);
  const int32_t last = static_cast<int32_t>(state.range(0)) - 1;
  for (auto _ : state) {
    song->InvalidateLayout(0);
    song->LayoutPage(last, 1, 0);
  }
}
BENCHMARK(BM_LayoutLastPage)->Args({1000, 20})->Unit(benchmark::kMillisecond);

// Per staff-bar: one system of 4 bars x parts staffs.
void BM_SpaceSystem(benchmark::State& state) {
  auto song = MakeScore(40, static_cast<int32_t>(state.range(0)), false);
  song->LayoutPage(0, 1, 0);
  const TGroupStaff& s = *song->PageDescr.System(0);
  for (auto _ : state) song->SpaceSystem(0);
  state.SetItemsProcessed(state.iterations() * s.Count() * s.BarFormats->Count());
}
BENCHMARK(BM_SpaceSystem)->Arg(20)->Unit(benchmark::kMicrosecond);

void BM_PaintPage(benchmark::State& state) {
  EnsureLayoutSetUp();
  // The staff formatter runs, so the page is painted with its notes.
  auto song = MakeScore<Museq_C2>(200, 20, false);
  song->LayoutPage(0, 1, 0);
  const double dpi = static_cast<double>(state.range(0));
  TBenchCanvas canvas(static_cast<int>(dpi), *song->Fonts);
  for (auto _ : state) {
    song->PaintPage(0);
    benchmark::ClobberMemory();
  }
}
// Zoom 1 and 2 of the screen (96 and 192 dpi), and A4 at 600 dpi.
BENCHMARK(BM_PaintPage)->Arg(96)->Arg(192)->Arg(600)->Unit(benchmark::kMillisecond);

// Every page of a score of parts x bars with the staff formatter: two
// staves and two voices with chords and ties (piano), tablature and drums
// in turn, key changes every 8 bars and 3/4 every fifth bar. Items are
// staff-bars (a part in a bar).
void BM_FormatEveryPage(benchmark::State& state) {
  SetDefaultPageGeometry();
  const int32_t bars = static_cast<int32_t>(state.range(0)), parts = static_cast<int32_t>(state.range(1));
  auto song = std::make_unique<Museq_C2>();
  song->InitContainers();
  NewBarChain(bars, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
  song->RecalcTiming();
  const test::TPartStyle styles[] = {test::TPartStyle::Piano, test::TPartStyle::Piano, test::TPartStyle::Guitar,
                                     test::TPartStyle::Drums};
  for (int32_t i = 0; i < parts; ++i) {
    const test::TPartStyle style = styles[i % 4];
    TSinglePartData* p = test::AddStyledPart(*song, style, i);
    test::ShapeBars(*song, p->Key);
    test::FillPart(*song, p->Key, style);
  }
  test::SetScorePageFormat(*song);
  song->Attributes->StaffBreaks = TBarNumStaffbreaks({0, 5});
  song->SetViewMode(true, 0, false);
  int32_t pages = 0;
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pages = 0;
    for (int32_t bar = 0; bar < bars; ++pages) {
      song->LayoutPage(bar, 1, 0);
      bar = song->PageDescr.LastBar() + 1;
    }
    ms += MsSince(start);
  }
  state.counters["pages"] = pages;
  state.counters["ms_per_staff_bar"] = ms / static_cast<double>(state.iterations()) / (bars * parts);
  state.SetItemsProcessed(state.iterations() * bars * parts);
}
BENCHMARK(BM_FormatEveryPage)->Args({500, 16})->Unit(benchmark::kMillisecond);

// Bars of 4/4 for parts treble staves: beamed eighths and sixteenths,
// triplets and quintuplets, accidentals and chords, a grace note, and gaps
// that rests fill, one or two voices; the bar contents take turns.
std::unique_ptr<Museq_C2> RichScore(int32_t bars, int32_t parts) {
  SetDefaultPageGeometry();
  static const char* kBars[] = {
      ": C6/8 D#6/8 E6/16 F#6/16 G6/16 A6/16 B6/8t3 C7/8t3 D7/8t3 E6/4\n",
      ": C6/16t5 D6/16t5 E6/16t5 F6/16t5 G6/16t5 A#5/8. B5/16 C6/8 s/8 E6/4\n",
      "/1: G6/8 A6/8 F#6/4 D6/16!grace E6/4 C#7/8 B6/8\n$/2: C6/2 s/4 A5/4\n",
      ": C6+E6+G#6/4 D6/8 Eb6/8 F6/8t3 G6/8t3 A6/8t3 Bb6/16 C7/16 D7/8\n",
  };
  std::string text = "beams 0.05 0.5 1 9\n";
  for (int32_t p = 1; p <= parts; ++p) text += "part " + std::to_string(p) + " treble P" + std::to_string(p) + "\n";
  for (int32_t b = 0; b < bars; ++b) {
    text += "bar\n";
    for (int32_t p = 1; p <= parts; ++p) {
      std::string line = std::to_string(p) + kBars[(b + p) % 4];
      for (size_t at; (at = line.find('$')) != std::string::npos;) line.replace(at, 1, std::to_string(p));
      text += line;
    }
  }
  auto song = test::SongFromText<Museq_C2>(text);
  test::SetScorePageFormat(*song);
  song->Attributes->StaffBreaks = TBarNumStaffbreaks({0, 4});
  song->SetViewMode(true, 0, false);
  return song;
}

// Every page of the rich score; items are staff-bars.
void BM_FormatRichPages(benchmark::State& state) {
  const int32_t bars = static_cast<int32_t>(state.range(0)), parts = static_cast<int32_t>(state.range(1));
  auto song = RichScore(bars, parts);
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int32_t bar = 0; bar < bars;) {
      song->LayoutPage(bar, 1, 0);
      bar = song->PageDescr.LastBar() + 1;
    }
    ms += MsSince(start);
  }
  state.counters["ms_per_staff_bar"] = ms / static_cast<double>(state.iterations()) / (bars * parts);
  state.SetItemsProcessed(state.iterations() * bars * parts);
}
BENCHMARK(BM_FormatRichPages)->Args({200, 8})->Unit(benchmark::kMillisecond);

// The stems, beams, tuplets and rests of one staff-bar (each of the four
// bar contents in turn), after its notes are grouped into voices; the
// grouping itself is not timed.
void BM_StemsOfOneStaffBar(benchmark::State& state) {
  auto song = RichScore(4, 1);
  song->LayoutPage(0, 1, 0);
  TGroupStaff& system = *song->PageDescr.System(0);
  TPartStaff& staff = *system.PartStaff(0);
  song->FormatSystem = &system;
  song->FormatPartStaff = &staff;
  int32_t i = 0;
  for (auto _ : state) {
    const int32_t shown = i++ % 4;
    song->FormatDisplayIndex = shown;
    song->FormatBar = song->BarByIndex(shown);
    staff.BarGraphics[static_cast<size_t>(shown)][0].Free();
    song->Work.Clear();
    song->BuildNoteUnits(1);
    song->SetVoiceDirections();
    const auto start = std::chrono::steady_clock::now();
    song->BuildStems(1);
    song->BuildRests(song->FormatBar, 1);
    song->BuildBeamsAndGraces(1);
    for (TVoiceExtent& e : song->Work.Voices) e.Object->PruneTuplets();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  song->Work.Clear();
  song->FormatPartStaff = nullptr;
  song->FormatSystem = nullptr;
  song->FormatBar = nullptr;
}
BENCHMARK(BM_StemsOfOneStaffBar)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A drag inside one system of a score of about 100 pages (piano, guitar
// tablature, drums, numbered notation): the marked notes and symbols of
// its 4 bars x 4 parts move to the drop position and the pitch under the
// mouse (up one iteration, back the next), the old tones go, and the page
// is laid out again.
void BM_DragOnThePage(benchmark::State& state) {
  SetDefaultPageGeometry();
  const int32_t bars = static_cast<int32_t>(state.range(0));
  auto song = std::make_unique<Museq_C2>();
  song->InitContainers();
  NewBarChain(bars, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
  song->RecalcTiming();
  const test::TPartStyle styles[] = {test::TPartStyle::Piano, test::TPartStyle::Guitar, test::TPartStyle::Drums,
                                     test::TPartStyle::Numbers};
  std::vector<int32_t> parts;
  TBigSet partSet(8);
  for (int32_t i = 0; i < 4; ++i) {
    TSinglePartData* p = test::AddStyledPart(*song, styles[i], i);
    test::ShapeBars(*song, p->Key);
    test::FillPart(*song, p->Key, styles[i]);
    parts.push_back(p->Key);
    partSet.Include(p->Key);
  }
  test::SetScorePageFormat(*song);
  song->SetViewMode(true, 0, false);
  const int32_t middle = bars / 2;
  song->LayoutPage(middle, 1, 0);
  const int32_t first = song->FirstBarOfSystem(middle);
  const int32_t last = first + 3;
  barheadtyp* firstBar = song->BarByIndex(first);
  // Four symbols a part and four bar-level ones, on beat 2.
  for (int32_t i = first; i <= last; ++i) {
    for (int32_t part : parts) {
      auto node = NewSymbolNode(false);
      node->Kind = 5;
      node->BeatPos = 2;
      song->InsertSymbolNode(song->BarByIndex(i), part, std::move(node));
    }
    auto node = NewSymbolNode(false);
    node->Kind = 12;
    node->BeatPos = 2;
    song->InsertSymbolNode(song->BarByIndex(i), -1, std::move(node));
  }
  TGroupStaff* system = nullptr;
  TBarFormatRec* format = nullptr;
  song->FindBarFormat(first, system, format);
  const int32_t beat = format ? BarBeatToXRounded(*format, firstBar, 3) - BarBeatToXRounded(*format, firstBar, 2) : 0;
  int32_t notes = 0;
  auto mark = [&]() {
    notes = 0;
    barheadtyp* b = firstBar;
    for (int32_t i = first; b && i <= last; ++i, b = b->Next) {
      for (int32_t part : parts) {
        for (TNoteRec* n : ListOf(PartFirstNote(b, part))) {
          SetNoteMarked(*n, true);
          notes += !n->TiePrev;
        }
        for (TSymbolNode* s : ListOf(PartFirstSymbol(b, part))) SetSymbolMarked(*s, true);
      }
      for (TSymbolNode* s : ListOf(b->BarSymbols)) SetSymbolMarked(*s, true);
    }
  };
  bool up = true;
  for (auto _ : state) {
    state.PauseTiming();
    mark();
    state.ResumeTiming();
    // E4 to G4 and back; the symbols one beat right and back.
    const TDragLayoutRecord origin = up ? TDragLayoutRecord{2, 64} : TDragLayoutRecord{4, 67};
    const TPoint ref{0, 0};
    const TPoint mouse{up ? beat : -beat, up ? 56 : 62};
    for (int32_t part : parts) {
      const TSinglePartData* p = song->Parts->FindPart(part);
      const bool keepPitch = p->DrumDisplay != 0 || p->StaffKind == kStaffNumbered || p->StaffKind == kStaffTablature;
      song->MovePartNotes(1, origin, parts[0], {0, 16}, {0, 16}, first, last, firstBar, first, mouse, 0, part, part, 3,
                          false, keepPitch);
      uint8_t clef = 0;
      song->MovePartSymbols(true, 1, ref, part, false, first, last, firstBar, first, mouse, 0, part, part, clef);
    }
    song->MoveBarSymbols(true, ref, first, last, firstBar, first, mouse, 0);
    song->DeleteObjects(first, 4, partSet, 0x30, 1, true);
    song->InvalidateLayout(first);
    song->LayoutPage(first, 1, 0);
    up = !up;
  }
  int32_t pages = 0;
  const TBarmapStruct& map = *song->PageDescr.BarMap;
  song->FindPageStart(bars - 1);
  for (int32_t i = 0; i < map.Count(); ++i) pages = std::max(pages, map.At(i).PageNumber + 1);
  state.counters["pages"] = pages;
  state.counters["notes"] = notes;
}
BENCHMARK(BM_DragOnThePage)->Arg(800)->Unit(benchmark::kMillisecond);

// ---- The whole layout ----------------------------------------------------

// A bar line of random quarters, eighths and sixteenths, a third of them
// with a sharp or a flat, in octaves octave and octave + 1.
std::string RandomBarLine(std::mt19937& random, int32_t octave) {
  static const int32_t kValues[] = {4, 8, 16};
  std::string line;
  for (int32_t left = 16; left > 0;) {
    int32_t value = kValues[random() % 3];
    while (16 / value > left) value *= 2;
    left -= 16 / value;
    line += "CDEFGAB"[random() % 7];
    const uint32_t alter = random() % 6;
    if (alter < 2) line += alter ? "#" : "b";
    line += std::to_string(octave + static_cast<int32_t>(random() % 2)) + "/" + std::to_string(value) + " ";
  }
  return line;
}

// A piano part of two staves, random notes in both.
std::unique_ptr<Museq_C2> PianoScore(int32_t bars) {
  SetDefaultPageGeometry();
  std::mt19937 random(480);
  std::string text = "part 1 grand Piano\n";
  for (int32_t b = 0; b < bars; ++b)
    text += std::string(b ? "bar" : "bar 4/4") + "\n1s1: " + RandomBarLine(random, 5) +
            "\n1s2: " + RandomBarLine(random, 3) + "\n";
  auto song = test::SongFromText<Museq_C2>(text);
  test::SetScorePageFormat(*song);
  song->SetViewMode(true, 0, false);
  return song;
}

// Every page laid out from a new bar map; returns the pages.
int32_t LayoutEveryPage(Museq_C& song, int32_t bars) {
  song.InvalidateLayout(0);
  int32_t pages = 0;
  for (int32_t bar = 0; bar < bars; ++pages) {
    song.LayoutPage(bar, 1, 0);
    bar = song.PageDescr.LastBar() + 1;
  }
  return pages;
}

// The whole layout of a score: the bar map and every staff of every page;
// ms_per_staff_bar over the staff-bars (a staff in a bar).
void BM_LayoutWholeScore(benchmark::State& state, int32_t which) {
  const std::vector<std::string> orchestra = {"treble", "treble", "treble", "alto", "tenor", "bass"};
  std::unique_ptr<Museq_C2> song;
  int32_t bars = 0, staves = 0;
  switch (which) {
    case 0:
      bars = 500, staves = 16;
      song = MixedScore(bars, staves, {"treble", "treble", "alto", "bass"}, 5);
      break;
    case 1:
      bars = 480, staves = 2;
      song = PianoScore(bars);
      break;
    default:
      bars = 120, staves = 12;
      song = MixedScore(bars, staves, orchestra, 4);
      break;
  }
  int32_t pages = 0;
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pages = LayoutEveryPage(*song, bars);
    ms += MsSince(start);
  }
  const double staffBars = static_cast<double>(bars) * staves;
  state.counters["pages"] = pages;
  state.counters["staff_bars"] = staffBars;
  state.counters["ms_per_staff_bar"] = ms / static_cast<double>(state.iterations()) / staffBars;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(staffBars));
}
BENCHMARK_CAPTURE(BM_LayoutWholeScore, mixed16x500, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LayoutWholeScore, piano480, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LayoutWholeScore, orch120, 2)->Unit(benchmark::kMillisecond);

// A pitch changed in bar 250 (up a semitone, back the next iteration) as
// an edit, then the page of that bar laid out again. The whole bar map is
// built first, as after paging through the score; bars as the argument
// (500: 100 pages, 5000: 1,000 pages).
void BM_RelayoutAfterEdit(benchmark::State& state) {
  const int32_t bars = static_cast<int32_t>(state.range(0)), edited = 250;
  auto song = SixteenParts(bars);
  song->FindPageStart(bars - 1);
  song->LayoutPage(edited, 1, 0);
  TNoteRec* note = PartFirstNote(song->BarByIndex(edited), song->Parts->PartAt(0)->Key);
  const uint8_t pitch = note->Pitch;
  bool up = true;
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    {
      const Museq_A::TEditGuard edit(*song);
      SetTieChainPitch(note, static_cast<uint8_t>(up ? pitch + 1 : pitch));
    }
    song->InvalidateLayout(edited);
    song->LayoutPage(edited, 1, 0);
    ms += MsSince(start);
    up = !up;
  }
  const TBarmapStruct& map = *song->PageDescr.BarMap;
  song->FindPageStart(bars - 1);
  state.counters["pages"] = map.At(map.Count() - 1).PageNumber;
  state.counters["relayout_ms"] = ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RelayoutAfterEdit)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// The first page of a song whose first bar holds notes piled up at its
// start (as a MIDI file of that many note-ons at one tick makes them):
// quarters on pitches going round a range of pitches (1: all on one pitch),
// or as many lengths in turn, a plain bar after it. ms_per_note over the
// piled-up notes.
void BM_LayoutPiledUpNotes(benchmark::State& state) {
  const int32_t notes = static_cast<int32_t>(state.range(0)), pitches = static_cast<int32_t>(state.range(1));
  const int32_t lengths = static_cast<int32_t>(state.range(2));
  SetDefaultPageGeometry();
  auto song = test::SongFromText<Museq_C2>("part 1 treble P1\nbar 4/4\n1: C5/4\nbar\n1: C5/4 D5/4 E5/4 F5/4\n");
  test::SetScorePageFormat(*song);
  song->SetViewMode(true, 0, false);
  TPartBarSlot* slot = PartSlot(song->Head, song->Parts->PartAt(0)->Key, true);
  FreeNoteList(slot->FirstNote);
  TNoteRec** link = &slot->FirstNote;
  for (int32_t i = 0; i < notes; ++i) {
    auto note = NewNoteRec();
    note->LenNum = static_cast<uint8_t>(lengths == 1 ? 1 : 1 + (i / pitches) % lengths);
    note->Den = static_cast<uint8_t>(lengths == 1 ? 4 : 255);
    note->Pitch = static_cast<uint8_t>(48 + (i * 7) % pitches);
    *link = note.release();
    link = &(*link)->Next;
  }
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    song->InvalidateLayout(0);
    song->LayoutPage(0, 1, 0);
    ms += MsSince(start);
  }
  state.counters["ms_per_note"] = ms / static_cast<double>(state.iterations()) / notes;
}
BENCHMARK(BM_LayoutPiledUpNotes)
    ->Args({30000, 48, 1})
    ->Args({30000, 1, 1})
    ->Args({30000, 48, 200})
    ->Unit(benchmark::kMillisecond);

// A page of the 100-page score painted at a resolution: 96 dpi is zoom 1.
void BM_PaintScorePage(benchmark::State& state) {
  EnsureLayoutSetUp();
  auto song = SixteenParts(500);
  song->LayoutPage(250, 1, 0);
  const int dpi = static_cast<int>(state.range(0));
  TBenchCanvas canvas(dpi, *song->Fonts);
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    song->PaintPage(0);
    ms += MsSince(start);
    benchmark::ClobberMemory();
  }
  state.counters["paint_ms"] = ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PaintScorePage)->Arg(96)->Arg(600)->Unit(benchmark::kMillisecond);

// The PDF of every page of the 100-page score (each page laid out and
// painted at 600 dpi).
void BM_PdfOfEveryPage(benchmark::State& state) {
  EnsureLayoutSetUp();
  auto song = SixteenParts(500);
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "quor-bench-layout.pdf";
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    if (!WritePagesToPdf(*song, 0, -1, QString::fromStdString(path.string()), error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    ms += MsSince(start);
  }
  std::error_code ec;
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path, ec));
  state.counters["pdf_ms"] = ms / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  // QUOR_BENCH_PDF keeps the document (bench/pdf_same compares two).
  if (const char* keep = std::getenv("QUOR_BENCH_PDF"); keep && *keep)
    std::filesystem::copy_file(path, keep, std::filesystem::copy_options::overwrite_existing, ec);
  std::filesystem::remove(path, ec);
}
BENCHMARK(BM_PdfOfEveryPage)->Iterations(2)->Unit(benchmark::kMillisecond);


void PutBE(std::string& b, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A format-1 file of 15 melodic parts x 400 bars of 4/4 in quarters and
// pairs of eighths (about 33,000 notes), each part in its own register.
std::string FifteenPartMidi() {
  constexpr int kPpq = 480, kParts = 15, kBars = 400;
  std::mt19937 random(7);
  std::string file = "MThd";
  PutBE(file, 6, 4);
  PutBE(file, 1, 2);
  PutBE(file, kParts + 1, 2);
  PutBE(file, kPpq, 2);
  auto track = [&](const std::string& body) {
    file += "MTrk";
    PutBE(file, static_cast<uint32_t>(body.size()), 4);
    file += body;
  };
  std::string conductor;
  conductor += std::string("\x00\xFF\x51\x03\x07\xA1\x20", 7);  // 120 beats a minute
  conductor += std::string("\x00\xFF\x58\x04\x04\x02\x18\x08", 8);
  conductor += std::string("\x00\xFF\x2F\x00", 4);
  track(conductor);
  for (int part = 0; part < kParts; ++part) {
    const int channel = part < 9 ? part : part + 1;  // channel 10 is the drums'
    const int low = 36 + (part * 37) % 48;
    std::string body;
    uint32_t wait = 0;
    auto note = [&](int pitch, uint32_t length) {
      bench::PutVarLength(body, wait);
      body += {static_cast<char>(0x90 | channel), static_cast<char>(pitch), 80};
      bench::PutVarLength(body, length);
      body += {static_cast<char>(0x80 | channel), static_cast<char>(pitch), 0};
      wait = 0;
    };
    for (int beat = 0; beat < kBars * 4; ++beat) {
      if (random() % 10 < 4) {
        note(low + static_cast<int>(random() % 13), kPpq / 2);
        note(low + static_cast<int>(random() % 13), kPpq / 2);
      } else {
        note(low + static_cast<int>(random() % 13), kPpq);
      }
    }
    body += std::string("\x00\xFF\x2F\x00", 4);
    track(body);
  }
  return file;
}

std::filesystem::path OwnFolder() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

bool OnPath(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Seconds a command line takes, or a negative value when it fails.
double SecondsOf(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  const double s = MsSince(start) / 1000;
  return status == 0 ? s : -1;
}

int PdfPages(const std::filesystem::path& pdf) {
  int pages = -1;
  if (FILE* p = ::popen(("pdfinfo '" + pdf.string() + "' 2>/dev/null").c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, p))
      if (std::strncmp(line, "Pages:", 6) == 0) pages = std::atoi(line + 6);
    ::pclose(p);
  }
  return pages;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A MIDI file to PDF, whole processes: ours through the program's import,
// page set-up and print road, and MuseScore 3's command line on the same
// file when mscore3 is installed, alternated five times. The file: the
// generated 15-part score, or QUOR_BENCH_MIDI. Goal: ours at least five
// times as fast (speedup >= 5).
void BM_MidiToPdf(benchmark::State& state) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("quor-bench-midi-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::filesystem::path midi = folder / "fifteen.mid";
  if (const char* given = std::getenv("QUOR_BENCH_MIDI"); given && *given) {
    midi = given;
  } else {
    std::ofstream(midi, std::ios::binary) << FifteenPartMidi();
  }
  const std::filesystem::path ours = OwnFolder() / "quor_midi_to_pdf";
  const bool mscore = OnPath("mscore3");
  std::vector<double> oursS, theirsS;
  const std::string quoted = "'" + midi.string() + "'";
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      const double a = SecondsOf("'" + ours.string() + "' " + quoted + " '" + (folder / "ours.pdf").string() + "'");
      if (a < 0) {
        state.SkipWithError("quor_midi_to_pdf failed");
        break;
      }
      oursS.push_back(a);
      if (mscore) {
        const double b = SecondsOf("QT_QPA_PLATFORM=offscreen mscore3 -o '" + (folder / "theirs.pdf").string() + "' " + quoted);
        if (b >= 0) theirsS.push_back(b);
      }
    }
  }
  state.counters["ours_s"] = Median(oursS);
  state.counters["ours_min_s"] = oursS.empty() ? 0 : *std::min_element(oursS.begin(), oursS.end());
  state.counters["ours_pages"] = PdfPages(folder / "ours.pdf");
  if (!theirsS.empty()) {
    state.counters["mscore_s"] = Median(theirsS);
    state.counters["mscore_pages"] = PdfPages(folder / "theirs.pdf");
    state.counters["speedup"] = Median(theirsS) / std::max(Median(oursS), 1e-9);
    state.SetLabel(Median(theirsS) >= 5 * Median(oursS) ? "goal >= 5x met" : "goal >= 5x MISSED");
  } else {
    state.SetLabel(mscore ? "mscore3 failed on the file: ours only" : "mscore3 is not installed: ours only");
  }
  std::error_code ec;
  // QUOR_BENCH_MIDI_PDF keeps our document (and the generated file beside it).
  if (const char* keep = std::getenv("QUOR_BENCH_MIDI_PDF"); keep && *keep) {
    std::filesystem::copy_file(folder / "ours.pdf", keep, std::filesystem::copy_options::overwrite_existing, ec);
    if (!std::getenv("QUOR_BENCH_MIDI")) std::filesystem::copy_file(midi, std::string(keep) + ".mid", std::filesystem::copy_options::overwrite_existing, ec);
  }
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_MidiToPdf)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quor::bench
