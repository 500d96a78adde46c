// Saving and opening song files: a song of 1,000 bars x 32 parts x 16 notes
// per bar (about 512,000 notes, 20 MB) written to memory and to disk, read
// back, and the 4-bar snapshot every edit's undo step writes; a song of
// 200 bars of 500 or 2,000 notes each tied into the next bar, saved. Bytes
// per second count the song file's bytes.
// BM_SaveVsDd and BM_OpenVsReadingTheBytes set the whole save (temporary
// file, fsync, framing check, rename) beside `dd bs=1M conv=fsync` of the
// same bytes, and the whole open beside reading the file's bytes as `cat`
// reads them (128 KiB at a time into one buffer made beforehand; ratio) and
// in one read into a buffer of the file's size (ratio_whole), taking
// turns in every iteration so both see the same load; on the 20 MB song and
// on one of 5,000 bars (about 100 MB). Their time is the song's wall time;
// counters: the other side's median (ms), MB_per_s of the song (wall time)
// and the ratio (the other side's time over the song's; goals: save >= 0.5,
// open >= 0.3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
  explicit TBenchSong(int32_t bars = kBars) {
    char tmpl[] = "/tmp/bench-songfile-XXXXXX";
    Folder = ::mkdtemp(tmpl);
    quor::ScratchFileManager().SetFolder(Folder / "tmp");
    Song = std::make_unique<quor::Museq_A>();
    Song->InitContainers();
    quor::NewBarChain(bars, Song->Head, nullptr, 4, 4, nullptr, Song->BarsChanged);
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

TBenchSong& Bench(int32_t bars = kBars) {
  static std::map<int32_t, std::unique_ptr<TBenchSong>> songs;
  auto& song = songs[bars];
  if (!song) song = std::make_unique<TBenchSong>(bars);
  return *song;
}

double SecondsOf(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `dd if=from of=to bs=1M conv=fsync`; false when it did not run cleanly.
bool RunDd(const fs::path& from, const fs::path& to) {
  std::vector<std::string> args = {"dd", "if=" + from.string(), "of=" + to.string(), "bs=1M", "conv=fsync",
                                   "status=none"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "dd", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The file's bytes as `cat` reads them: 128 KiB at a time into one buffer
// made (and touched) before the timing, which stays in the cache. Nothing
// but the reading; the fastest of the ways tried here.
bool ReadTheBytes(const fs::path& file, std::vector<uint8_t>& buffer, size_t expected) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  benchmark::DoNotOptimize(buffer.data());
  return done == expected;
}

// The song's side timed as the iteration, the other side beside it.
void Compare(benchmark::State& state, size_t bytes, const std::vector<double>& song,
             const std::vector<double>& other, const char* otherName, const char* ratioName = "ratio") {
  const double s = Median(song), o = Median(other);
  state.counters[std::string(otherName) + "_ms"] = o * 1e3;
  state.counters["MB_per_s"] = s > 0 ? static_cast<double>(bytes) / 1e6 / s : 0;
  state.counters[ratioName] = s > 0 ? o / s : 0;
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

// A song whose bars hold many notes each tied into the next bar (as a
// dense imported song has): 200 bars of one part, every note tied to the
// note of its pitch in the next bar, saved into memory.
void BM_SaveTiedBarsToMemory(benchmark::State& state) {
  const int32_t notes = static_cast<int32_t>(state.range(0));
  char tmpl[] = "/tmp/bench-songfile-XXXXXX";
  const fs::path folder = ::mkdtemp(tmpl);
  quor::ScratchFileManager().SetFolder(folder / "tmp");
  quor::Museq_A song;
  song.InitContainers();
  quor::NewBarChain(200, song.Head, nullptr, 4, 4, nullptr, song.BarsChanged);
  song.Parts->AddNewPart(quor::kPartMidi, 0, "Part");
  for (quor::barheadtyp* b = song.Head; b; b = b->Next) quor::bench::AddSixteenths(b, 0, notes, 1);
  for (quor::barheadtyp* b = song.Head; b && b->Next; b = b->Next) {
    quor::TNoteRec* to = quor::PartFirstNote(b->Next, 0);
    for (quor::TNoteRec* n = quor::PartFirstNote(b, 0); n && to; n = n->Next, to = to->Next) {
      n->TieNext = to;
      to->TiePrev = n;
    }
  }
  {
    quor::Museq_A::TEditGuard edit(song);
    song.RecalcTiming();
  }
  const quor::TSongPieces pieces = quor::SongPieces(song);
  size_t bytes = 0;
  for (auto _ : state) {
    quor::TMemoryStream image;
    quor::TSaveResult result;
    quor::WriteSong(image, pieces, quor::kPackNone, {}, result);
    bytes = image.Bytes().size();
  }
  SetBytes(state, bytes);
  std::error_code ec;
  fs::remove_all(folder, ec);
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
    auto reader = std::make_unique<quor::TQuorReader>(b.Image);
    benchmark::DoNotOptimize(reader->Valid);
    state.PauseTiming();
    reader.reset();
    state.ResumeTiming();
  }
  SetBytes(state, b.Image.size());
}

void BM_OpenSongFromDisk(benchmark::State& state) {
  TBenchSong& b = Bench();
  quor::WriteFileAtomically(b.Folder / "open.qvr", b.Image);
  for (auto _ : state) {
    std::unique_ptr<quor::TQuorReader> reader;
    benchmark::DoNotOptimize(quor::OpenSongReader(b.Folder / "open.qvr", reader));
    state.PauseTiming();
    reader.reset();
    state.ResumeTiming();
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

void BM_SaveVsDd(benchmark::State& state) {
  TBenchSong& b = Bench(static_cast<int32_t>(state.range(0)));
  const fs::path image = b.Folder / "image.qvr", dd = b.Folder / "dd.qvr", song = b.Folder / "saved.qvr";
  quor::WriteFileAtomically(image, b.Image);
  std::vector<double> saves, dds;
  for (auto _ : state) {
    bool ran = true;
    dds.push_back(SecondsOf([&] { ran = RunDd(image, dd); }));
    if (!ran) {
      state.SkipWithError("dd did not run");
      break;
    }
    saves.push_back(SecondsOf([&] { quor::SaveSong(song, b.Pieces, quor::kPackNone, {}); }));
    state.SetIterationTime(saves.back());
  }
  Compare(state, b.Image.size(), saves, dds, "dd");
  std::error_code ec;
  fs::remove(dd, ec);
  fs::remove(song, ec);
}

void BM_OpenVsReadingTheBytes(benchmark::State& state) {
  TBenchSong& b = Bench(static_cast<int32_t>(state.range(0)));
  const fs::path file = b.Folder / "opened.qvr";
  quor::WriteFileAtomically(file, b.Image);
  std::vector<double> opens, reads, wholeReads;
  std::vector<uint8_t> buffer(128 * 1024, 1), whole(b.Image.size(), 1);
  for (auto _ : state) {
    bool read = true, opened = true;
    reads.push_back(SecondsOf([&] { read = ReadTheBytes(file, buffer, b.Image.size()); }));
    // Read whole into a buffer of the file's size, as the comparison was
    // made before (a slower way: the buffer does not stay in the cache).
    wholeReads.push_back(SecondsOf([&] { read = ReadTheBytes(file, whole, b.Image.size()) && read; }));
    // The reader is freed outside the timed part: its records would go to
    // the song.
    std::unique_ptr<quor::TQuorReader> reader;
    opens.push_back(SecondsOf([&] { opened = quor::OpenSongReader(file, reader); }));
    if (!read || !opened) {
      state.SkipWithError("the song did not open");
      break;
    }
    state.SetIterationTime(opens.back());
  }
  Compare(state, b.Image.size(), opens, wholeReads, "read_whole", "ratio_whole");
  Compare(state, b.Image.size(), opens, reads, "read");
  std::error_code ec;
  fs::remove(file, ec);
}

}  // namespace

BENCHMARK(BM_SaveVsDd)->Arg(kBars)->Arg(5 * kBars)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_OpenVsReadingTheBytes)
    ->Arg(kBars)
    ->Arg(5 * kBars)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_SaveSongToMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveTiedBarsToMemory)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSongToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenSongFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSongFromDisk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Snapshot4BarsToMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Snapshot4BarsToDisk)->Unit(benchmark::kMicrosecond)->UseRealTime();
