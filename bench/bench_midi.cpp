// Standard MIDI Files: reading a 1 MB format-1 file (16 tracks of notes,
// chords, controller and pitch-bend streams in running status, about
// 330,000 events) from memory, and exporting a song of 16 parts x 1,000
// bars x 16 notes with a controller stream, written to memory. Counters:
// ns_per_event (reading) and ns_per_record (export, writing included).
// BM_ImportMidi reads and imports the 1 MB file and a 4 MB one as songs
// (counter us_per_note). With QUOR_BENCH_MIDI=<file> the reader and the
// import also run on that file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "BenchGrowth.h"
#include "MidiBytes.h"
#include "BenchSong.h"
#include "files/FileServices.h"
#include "files/MidiFiles.h"
#include "files/Sequence_D.h"
#include "platform/Streams.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/SongModel.h"
#include "song/SysexList.h"

namespace {

using Bytes = std::vector<uint8_t>;


// One track of a channel: note chords, a controller stream and a
// pitch-bend stream, each a run in running status.
Bytes MakeTrack(int channel, std::mt19937& random, size_t targetBytes, int64_t& events) {
  Bytes b;
  const auto ch = static_cast<uint8_t>(channel);
  while (b.size() < targetBytes) {
    // A chord of three notes and its release, as note-ons.
    const uint8_t root = static_cast<uint8_t>(36 + random() % 48);
    quor::bench::PutVarLength(b, 1 + random() % 100);
    b.insert(b.end(), {static_cast<uint8_t>(0x90 | ch), root, 90});
    b.insert(b.end(), {0, static_cast<uint8_t>(root + 4), 90, 0, static_cast<uint8_t>(root + 7), 90});
    quor::bench::PutVarLength(b, 1 + random() % 100);
    b.insert(b.end(), {root, 0, 0, static_cast<uint8_t>(root + 4), 0, 0, static_cast<uint8_t>(root + 7), 0});
    events += 6;
    // A controller sweep.
    b.insert(b.end(), {0x01, static_cast<uint8_t>(0xB0 | ch), 1, 0});
    for (uint8_t v = 4; v < 128; v += 4) b.insert(b.end(), {0x01, 1, v});
    events += 32;
    // A pitch-bend sweep.
    b.insert(b.end(), {0x01, static_cast<uint8_t>(0xE0 | ch), 0, 64});
    for (uint8_t v = 2; v < 64; v += 2) b.insert(b.end(), {0x01, 0, static_cast<uint8_t>(64 + v / 2)});
    events += 32;
  }
  b.insert(b.end(), {0x00, 0xFF, 0x2F, 0x00});
  return b;
}

struct TParseFile {
  explicit TParseFile(int megabytes = 1) {
    std::mt19937 random(20261218);
    const uint8_t head[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 16, 0x01, 0xE0};
    Image.assign(head, head + sizeof head);
    for (int t = 0; t < 16; ++t) {
      const Bytes track = MakeTrack(t, random, 65536 * static_cast<size_t>(megabytes) - 16, Events);
      const auto n = static_cast<uint32_t>(track.size());
      const uint8_t chunk[] = {'M', 'T', 'r', 'k', static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
      Image.insert(Image.end(), chunk, chunk + 8);
      Image.insert(Image.end(), track.begin(), track.end());
    }
  }
  Bytes Image;
  int64_t Events = 0;
};

// Nanoseconds since t0 (a rate counter would hold seconds).
double NanosSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

// The time of each of the iterations' count items, in nanoseconds.
double PerItem(double ns, const benchmark::State& state, int64_t items) {
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(items);
  return n > 0 ? ns / n : 0;
}

void RunParse(benchmark::State& state, const Bytes& image, int64_t events) {
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto c = quor::ReadMidiImage(image);
    benchmark::DoNotOptimize(c.get());
  }
  const double ns = NanosSince(t0);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
  state.counters["events"] = static_cast<double>(events);
  state.counters["ns_per_event"] = PerItem(ns, state, events);
}

void BM_ParseMidi(benchmark::State& state) {
  static const TParseFile file;
  RunParse(state, file.Image, file.Events);
}
BENCHMARK(BM_ParseMidi)->Unit(benchmark::kMillisecond);

// Reading and importing as a song (no player: a fake activation, no
// layout). Counter: us_per_note, over the notes imported.
class TBenchActivation : public quor::IProgramActivation {
 public:
  bool ActivateProgram(int32_t programWord, int32_t& instrumentKey) override {
    instrumentKey = programWord & 0x7F;
    return true;
  }
};

void RunImport(benchmark::State& state, const Bytes& image) {
  static const bool started = [] {
    quor::StartSongModel();
    return true;
  }();
  (void)started;
  int64_t notes = 0;
  double ns = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto c = quor::ReadMidiImage(image);
    std::unique_ptr<quor::TSyxList> sysex;
    quor::TMidiImportReport report;
    TBenchActivation player;
    auto song = quor::Museq_D::CreateFromMidiFile(*c, nullptr, {}, sysex, &player, report);
    ns += NanosSince(t0);
    state.PauseTiming();
    notes = 0;
    for (quor::barheadtyp* bar = song->Head; bar; bar = bar->Next)
      for (const quor::TPartBarSlot& slot : bar->PartSlots)
        for (quor::TNoteRec* n = slot.FirstNote; n; n = n->Next) notes += n->TiePrev ? 0 : 1;
    song.reset();
    state.ResumeTiming();
  }
  state.counters["notes"] = static_cast<double>(notes);
  state.counters["us_per_note"] = PerItem(ns, state, notes) / 1000;
}

void BM_ImportMidi(benchmark::State& state) {
  static const TParseFile one(1), four(4);
  RunImport(state, state.range(0) == 1 ? one.Image : four.Image);
}
BENCHMARK(BM_ImportMidi)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// An outside file read into memory first; its events counted by one read.
const int kOutsideFile = [] {
  const char* path = std::getenv("QUOR_BENCH_MIDI");
  if (!path || !*path) return 0;
  auto image = std::make_shared<Bytes>();
  std::ifstream f(path, std::ios::binary);
  image->assign(std::istreambuf_iterator<char>(f), {});
  int64_t events = 0;
  if (auto c = quor::ReadMidiImage(*image))
    for (int i = 0; i < c->Count(); ++i) events += c->Channel(i)->Events.Count();
  benchmark::RegisterBenchmark("BM_ParseMidi/QUOR_BENCH_MIDI",
                               [image, events](benchmark::State& state) { RunParse(state, *image, events); })
      ->Unit(benchmark::kMillisecond);
  if (quor::ReadMidiImage(*image))
    benchmark::RegisterBenchmark("BM_ImportMidi/QUOR_BENCH_MIDI",
                                 [image](benchmark::State& state) { RunImport(state, *image); })
        ->Unit(benchmark::kMillisecond);
  return 1;
}();

constexpr int32_t kParts = 16, kNotesPerBar = 16;

std::unique_ptr<quor::Museq_D> MakeSong(int32_t bars) {
  auto song = std::make_unique<quor::Museq_D>();
  song->InitContainers();
  quor::NewBarChain(bars, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
  for (int32_t p = 0; p < kParts; ++p) quor::AddPart(*song->Parts, *song->Lines, quor::kPartMidi, p, "Part");
  for (quor::barheadtyp* b = song->Head; b; b = b->Next) {
    quor::TBarEventRec* cursor = nullptr;
    for (int32_t p = 0; p < kParts; ++p) {
      quor::bench::AddSixteenths(b, p, kNotesPerBar);
      for (int32_t beat = 0; beat < 4; ++beat)
        quor::InsertBarEvent(b, cursor,
                             quor::NewBarEvent(quor::kEvController, 11, p, 60 + beat * 10, 1, beat * 768, 0));
      cursor = nullptr;
    }
  }
  quor::Museq_A::TEditGuard edit(*song);
  song->RecalcTiming();
  return song;
}

void BM_ExportMidi(benchmark::State& state) {
  const auto song = MakeSong(static_cast<int32_t>(state.range(0)));
  int64_t records = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto out = song->ExportMidiFile(nullptr, nullptr);
    records = out->Count();
    quor::TMemoryStream image;
    out->WriteTo(image);
    benchmark::DoNotOptimize(image.Memory());
  }
  const double ns = NanosSince(t0);
  state.counters["records"] = static_cast<double>(records);
  state.counters["ns_per_record"] = PerItem(ns, state, records);
}
BENCHMARK(BM_ExportMidi)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// The export of a song four times as long, the two in turn: its growth
// (goal: at most 4.5 times).
void BM_ExportMidiGrowth(benchmark::State& state) {
  const auto small = MakeSong(1000), large = MakeSong(4000);
  auto export_ = [](const quor::Museq_D& song) {
    return quor::bench::SecondsOf([&] {
      auto out = song.ExportMidiFile(nullptr, nullptr);
      quor::TMemoryStream image;
      out->WriteTo(image);
      benchmark::DoNotOptimize(image.Memory());
    });
  };
  quor::bench::GrowthAgainstGoal(state, 4.5, [&] { return export_(*small); }, [&] { return export_(*large); });
}
BENCHMARK(BM_ExportMidiGrowth)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
