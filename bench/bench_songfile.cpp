// Saving and opening song files: a song of 1,000 bars x 32 parts x 16 notes
// per bar (about 512,000 notes) written to memory and to disk, read back,
// and the 4-bar snapshot every edit's undo step writes. Bytes per second
// count the song file's bytes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include <unistd.h>

#include "BenchSong.h"
#include "files/SaveAndLoad.h"
#include "platform/Streams.h"
#include "song/BarMath.h"
#include "song/Museq.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "base/ScratchFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kBars = 1000, kParts = 32, kNotesPerBar = 16;

struct TBenchSong {
  TBenchSong() {
    char tmpl[] = "/tmp/bench-songfile-XXXXXX";
    Folder = ::mkdtemp(tmpl);
    quor::ScratchFileManager().SetFolder(Folder / "tmp");
    Song = std::make_unique<quor::Museq_A>();
    Song->InitContainers();
    quor::NewBarChain(kBars, Song->Head, nullptr, 4, 4, nullptr, Song->BarsChanged);
    for (int32_t p = 0; p < kParts; ++p) Song->Parts->AddNewPart(quor::kPartMidi, p % 16, "Part");
    for (quor::barheadtyp* b = Song->Head; b; b = b->Next) {
      for (int32_t p = 0; p < kParts; ++p) quor::bench::AddSixteenths(b, p, kNotesPerBar, 1);
    }
    {
      quor::Museq_A::TEditGuard edit(*Song);
      Song->RecalcTiming();
    }
    Pieces = quor::SongPieces(*Song);
    quor::TMemoryStream image;
    quor::TSaveResult result;
    quor::WriteSong(image, Pieces, quor::kPackNone, {}, result);
    Image = image.TakeBytes();
  }
  ~TBenchSong() {
    std::error_code ec;
    fs::remove_all(Folder, ec);
  }
  fs::path Folder;
  std::unique_ptr<quor::Museq_A> Song;
  quor::TSongPieces Pieces;
  std::vector<uint8_t> Image;
};

TBenchSong& Bench() {
  static TBenchSong song;
  return song;
}

void SetBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// The whole song into memory: everything but the file.
void BM_SaveSongToMemory(benchmark::State& state) {
  TBenchSong& b = Bench();
  for (auto _ : state) {
    quor::TMemoryStream image;
    quor::TSaveResult result;
    quor::WriteSong(image, b.Pieces, quor::kPackNone, {}, result);
    benchmark::DoNotOptimize(image.Memory());
  }
  SetBytes(state, b.Image.size());
}

// The whole save: temporary file, flush, framing check, rename.
void BM_SaveSongToDisk(benchmark::State& state) {
  TBenchSong& b = Bench();
  for (auto _ : state) quor::SaveSong(b.Folder / "song.qvr", b.Pieces, quor::kPackNone, {});
  SetBytes(state, b.Image.size());
}

void BM_OpenSongFromMemory(benchmark::State& state) {
  TBenchSong& b = Bench();
  for (auto _ : state) {
    quor::TQuorReader reader(b.Image);
    benchmark::DoNotOptimize(reader.Valid);
  }
  SetBytes(state, b.Image.size());
}

void BM_OpenSongFromDisk(benchmark::State& state) {
  TBenchSong& b = Bench();
  quor::WriteFileAtomically(b.Folder / "open.qvr", b.Image);
  for (auto _ : state) {
    std::unique_ptr<quor::TQuorReader> reader;
    benchmark::DoNotOptimize(quor::OpenSongReader(b.Folder / "open.qvr", reader));
  }
  SetBytes(state, b.Image.size());
}

// The undo snapshot of four bars in the middle of the song.
void BM_Snapshot4BarsToMemory(benchmark::State& state) {
  TBenchSong& b = Bench();
  size_t bytes = 0;
  for (auto _ : state) {
    quor::TMemoryStream image;
    quor::TSaveResult result;
    quor::WriteSongParts(image, b.Pieces, 0, 500, 503, {}, result);
    bytes = image.Bytes().size();
  }
  SetBytes(state, bytes);
}

void BM_Snapshot4BarsToDisk(benchmark::State& state) {
  TBenchSong& b = Bench();
  for (auto _ : state) quor::SaveSongParts(b.Folder / "KXR1.tmp", b.Pieces, 0, 500, 503, {});
}

}  // namespace

BENCHMARK(BM_SaveSongToMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSongToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenSongFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSongFromDisk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Snapshot4BarsToMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Snapshot4BarsToDisk)->Unit(benchmark::kMicrosecond)->UseRealTime();
