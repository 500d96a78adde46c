// The tuplet, drawn-accidental, grace and articulation steps of the staff
// formatter on one staff-bar: eighth triplets and sixteenth quintuplets
// beamed by beat, a chord with three accidentals, grace notes and
// articulations. Items are staff-bars; the grouping of the notes into
// voices, which the steps need first, is measured alone as the baseline.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "layout/Sequence_C2.h"
#include "layout/SuperObject.h"
#include "song/SongText.h"

namespace quor::bench {
namespace {

constexpr int32_t kBars = 8;

std::unique_ptr<Museq_C2> MakeSong() {
  SetDefaultPageGeometry();
  std::string text = "part 1 treble P\n";
  for (int32_t k = 0; k < kBars; ++k)
    text += std::string(k ? "bar" : "bar 4/4") +
            "\n1: C#5/8t3!a1 E5/8t3 G#5/8t3 D5/16t5 F#5/16t5 A5/16t5 Bb5/16t5 C6/16t5 "
            "Eb5/16!grace F#4+A#4+C#5/4!a4!a9 D5/16!grace C5/4\n";
  auto song = test::SongFromText<Museq_C2>(text);
  song->Attributes->StaffBreaks = TBarNumStaffbreaks({0, kBars});
  song->SetViewMode(true, 0, false);
  song->LayoutPage(0, 0, 0);
  return song;
}

void Group(Museq_C2& song, int32_t bar) {
  song.FormatSystem = song.PageDescr.System(0);
  song.FormatPartStaff = song.FormatSystem->PartStaff(0);
  song.FormatDisplayIndex = bar;
  song.FormatBar = song.BarByIndex(bar);
  song.Accidentals.Reset(0, false);
  song.Work.Clear();
  song.BuildNoteUnits(1);
  song.SetVoiceDirections();
}

// Stem groups as the stem builder leaves them: one beam per beat, stems up.
void BeamByBeat(TSuperObject& v) {
  std::vector<std::unique_ptr<TNotesUnit>> units;
  for (auto& g : v.StemGroups)
    for (auto& u : g->Units) units.push_back(std::move(u));
  v.StemGroups.clear();
  for (size_t at = 0; at < units.size();) {
    auto g = std::make_unique<TStemGroup>();
    const size_t size = at == 0 ? 3 : at == 3 ? 5 : 1;
    for (size_t k = 0; k < size && at < units.size(); ++k) {
      TNotesUnit& u = *units[at];
      u.StemX = u.First().X + 3;
      u.StemEndY = u.First().Y - 21;
      g->Units.push_back(std::move(units[at++]));
    }
    g->X1 = g->Units.front()->StemX;
    g->X2 = g->Units.back()->StemX;
    g->Y1 = g->Units.front()->StemEndY;
    g->Y2 = g->Units.back()->StemEndY;
    g->Slope = g->X2 > g->X1 ? static_cast<double>(g->Y2 - g->Y1) / (g->X2 - g->X1) : 0.0;
    v.StemGroups.push_back(std::move(g));
  }
}

void Run(benchmark::State& state, bool steps) {
  auto song = MakeSong();
  TPartStaff& staff = *song->PageDescr.System(0)->PartStaff(0);
  for (auto _ : state) {
    for (int32_t bar = 0; bar < kBars; ++bar) {
      Group(*song, bar);
      for (TVoiceExtent& e : song->Work.Voices) {
        BeamByBeat(*e.Object);
        if (!steps) continue;
        song->BuildTupletRecords(*e.Object);
        song->MergeTupletRecords(*e.Object);
        song->BuildTupletBrackets(*e.Object);
        song->BuildArticulations(*e.Object);
      }
      if (steps) song->BuildGraceGroups(1);
      benchmark::DoNotOptimize(song->Work.Voices.data());
      staff.BarGraphics.at(static_cast<size_t>(bar))[0].Free();
    }
  }
  state.SetItemsProcessed(state.iterations() * kBars);
}

void BM_GroupStaffBar(benchmark::State& state) { Run(state, false); }
void BM_TupletsAccidentalsGraces(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_GroupStaffBar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TupletsAccidentalsGraces)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quor::bench
