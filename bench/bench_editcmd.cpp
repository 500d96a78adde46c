// The controller's editing commands with fake windows and the real player
// on the null audio device: on a song of 32 parts x 2,000 bars (sixteenths
// throughout) undo of a step, worst of 10 (goal under 50 ms), the step one
// bar of every part mid-song (/0) or every bar of every part (/1); on a
// song of 16 parts x 1,000 bars a merge paste of a 16-part, 100-bar clip
// from the arrange page (goal under 20 ms) and a key reaching its command
// (goal under 5 us); and on a song of 64 parts x 20 bars a part added and
// deleted again (goal under 10 ms each). The songs' folders go at exit.
// Counters p50_us and p99_us give the spread of the timed calls (for parts
// also worst_us, and the same of the deletes as delete_*); for undo and
// paste, lock_p50_ms and lock_worst_ms the time the song's playback lock was
// held, in runs of their own (the longest wait of a thread taking it as the
// player does; goal for undo under 30 ms). For undo, first_faults and
// first_ready_ms tell of the first one timed, the first of its size since
// the song was opened.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchInstall.h"
#include "BenchSong.h"
#include "BenchStats.h"
#include "LockProbe.h"
#include "base/Startup.h"
#include "files/Sequence_D.h"
#include "shell/FakeViews.h"
#include "shell/QuorCEO.h"
#include "song/PartDataUnit.h"
#include "song/SongModel.h"
#include "song/UndoStack.h"
#include "widgets/VirtualKeys.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kParts = 16, kNotesPerBar = 16;
constexpr int32_t kSongBars = 1000;

// The private installations made, removed at exit.
std::vector<fs::path> g_roots;

void EndEditing();

fs::path NewInstall(const std::string& prefix) {
  g_roots.push_back(quor::bench::MakePrivateInstall(prefix).Root);
  return g_roots.back();
}

// A controller on its fake windows over a song of sixteenths written to
// `song`, its page shown with the first part active.
std::unique_ptr<quor::TQuorMan> OpenSixteenths(quor::test::TFakeFactory& factory, const fs::path& song,
                                               int32_t parts, int32_t bars) {
  auto controller = std::make_unique<quor::TQuorMan>(factory);
  quor::bench::WriteSixteenthsSong(song, parts, bars, kNotesPerBar, 120);
  controller->OpenSong(song);
  factory.Page->Visible = factory.Page->Active = true;
  factory.Page->ActiveTrack = controller->Song->Parts->PartAt(0)->Key;
  return controller;
}

struct TEditing {
  TEditing() {
    Root = NewInstall("bench-editcmd");
    App = quor::bench::StartShellFoundation("bench_editcmd");
    Controller = OpenSixteenths(Factory, Root / "sixteen.qvr", kParts, kSongBars);
  }
  quor::test::TFakeFactory Factory;
  std::unique_ptr<quor::TQuorMan> Controller;
  QApplication* App = nullptr;
  fs::path Root;
};

TEditing* g_editing = nullptr;

TEditing& Editing() {
  if (!g_editing) {
    g_editing = new TEditing;
    std::atexit(EndEditing);
  }
  return *g_editing;
}

// A second controller over the song of 32 parts x 2,000 bars (the first
// one's fake windows stay as they are).
constexpr int32_t kLongParts = 32, kLongBars = 2000;
struct TLongSong {
  TLongSong() {
    Editing();
    Controller = OpenSixteenths(Factory, NewInstall("bench-editcmd-long") / "long.qvr", kLongParts, kLongBars);
  }
  quor::test::TFakeFactory Factory;
  std::unique_ptr<quor::TQuorMan> Controller;
};
TLongSong* g_long = nullptr;

TLongSong& LongSong() {
  if (!g_long) g_long = new TLongSong;
  return *g_long;
}

using quor::bench::Micros;
using quor::bench::Spread;

constexpr int kLockRuns = 5;

void LockSpread(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["lock_p50_ms"] = ms[ms.size() / 2];
  state.counters["lock_worst_ms"] = ms.back();
}

// The song's edits push their steps onto the last controller made: each
// case takes its own controller's stack.
void UseStackOf(quor::TQuorMan& controller) { quor::SetUndoStack(&controller.UndoStack()); }

// Minor page faults of the process so far.
long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void BM_UndoLast(benchmark::State& state) {
  TLongSong& e = LongSong();
  UseStackOf(*e.Controller);
  quor::Museq_D& song = *e.Controller->Song;
  const bool whole = state.range(0) == 1;
  const int32_t first = whole ? 0 : kLongBars / 2, last = whole ? kLongBars - 1 : kLongBars / 2;
  std::vector<double> us, lock;
  // Of the first undo (the first of its size since the song was opened):
  // the page faults of the whole process while it ran, and how long the
  // writer thread took after the push to write the step and grow the
  // pools for it (an undo sooner than that shares the work).
  long firstFaults = -1;
  double firstReadyMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    e.Controller->UndoStack().PushUndo("Step", &song, 0, first, last);
    // As when the user undoes later: the snapshot is in its file by then.
    const double readyUs = Micros([&] { e.Controller->UndoStack().FlushWrites(); });
    const long faults = MinorFaults();
    state.ResumeTiming();
    us.push_back(Micros([&] { e.Controller->UndoLast(); }));
    if (firstFaults < 0) {
      firstFaults = MinorFaults() - faults;
      firstReadyMs = readyUs / 1000;
    }
  }
  if (!e.Controller->UndoStack().Empty()) state.SkipWithError("the step stayed");
  // The lock hold in undos of their own: a thread waiting for the lock
  // makes the edit hand it over on the way, which the timed ones must not
  // pay for.
  {
    quor::bench::TLockProbe probe(song);
    for (int i = 0; i < kLockRuns; ++i) {
      e.Controller->UndoStack().PushUndo("Step", &song, 0, first, last);
      e.Controller->UndoStack().FlushWrites();
      probe.Arm();
      e.Controller->UndoLast();
      lock.push_back(probe.Disarm());
    }
  }
  Spread(state, us);
  LockSpread(state, lock);
  state.counters["first_faults"] = static_cast<double>(firstFaults);
  state.counters["first_ready_ms"] = firstReadyMs;
  quor::bench::AgainstGoals(state, {{"worst_ms", us.empty() ? 0 : us.back() / 1000, 50}});
}
BENCHMARK(BM_UndoLast)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MergePasteOf100Bars(benchmark::State& state) {
  TEditing& e = Editing();
  UseStackOf(*e.Controller);
  e.Factory.Page->Range = quor::TMarkRect{0, 0, 99, kParts - 1};
  e.Controller->CopyOrCut(false);
  e.Factory.Page->Range.reset();
  // Every paste merges into the same song: each one is undone before the
  // next, and the song must come back to the bytes it had.
  const auto bytes = [&song = *e.Controller->Song] {
    quor::TMemoryStream image;
    quor::TSaveResult result;
    quor::WriteSong(image, quor::SongPieces(song), quor::kPackNone, {}, result);
    return image.TakeBytes();
  };
  const std::vector<uint8_t> before = bytes();
  std::vector<double> us, lock;
  for (auto _ : state) {
    us.push_back(Micros([&] {
      if (!e.Controller->Paste(0)) state.SkipWithError("nothing pasted");
    }));
    state.PauseTiming();
    e.Controller->UndoLast();
    state.ResumeTiming();
  }
  {
    quor::bench::TLockProbe probe(*e.Controller->Song);
    for (int i = 0; i < kLockRuns; ++i) {
      probe.Arm();
      e.Controller->Paste(0);
      lock.push_back(probe.Disarm());
      e.Controller->UndoLast();
    }
  }
  if (bytes() != before) state.SkipWithError("undo did not bring the song back");
  Spread(state, us);
  LockSpread(state, lock);
  quor::bench::AgainstGoals(state, {{"p99_ms", state.counters["p99_us"] / 1000, 20}});
}
BENCHMARK(BM_MergePasteOf100Bars)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_HandleKeyToItsCommand(benchmark::State& state) {
  TEditing& e = Editing();
  int32_t menus = 0;
  e.Controller->PopupTransformMenu = [&menus] { ++menus; };
  quor::LastKeyData = {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(e.Controller->HandleKey('T', quor::kCtrlBit, quor::TQuorMan::TEditor::Arrange));
  }
  if (menus == 0) state.SkipWithError("the menu was never asked for");
  e.Controller->PopupTransformMenu = nullptr;
}
BENCHMARK(BM_HandleKeyToItsCommand)->Unit(benchmark::kMicrosecond);

// A second controller over a song of 64 parts (the first one's fake
// windows stay as they are).
struct TSixtyFour {
  TSixtyFour() {
    Editing();
    Controller = std::make_unique<quor::TQuorMan>(Factory);
    const fs::path song = NewInstall("bench-editcmd-parts") / "sixtyfour.qvr";
    quor::bench::WriteSixteenthsSong(song, 64, 20, 4, 120);
    Controller->OpenSong(song);
    Factory.Page->Visible = Factory.Page->Active = true;
    Factory.Page->ActiveTrack = Controller->Song->Parts->PartAt(0)->Key;
  }
  quor::test::TFakeFactory Factory;
  std::unique_ptr<quor::TQuorMan> Controller;
};

void BM_AddAndDeletePartOf64(benchmark::State& state) {
  static TSixtyFour* parts = new TSixtyFour;
  UseStackOf(*parts->Controller);
  std::vector<double> add, del;
  for (auto _ : state) {
    quor::TSinglePartData* part = nullptr;
    add.push_back(Micros([&] { part = parts->Controller->AddPart(quor::kPartMidi, {}, {}); }));
    if (!part) {
      state.SkipWithError("no part added");
      break;
    }
    const int32_t key = part->Key;
    del.push_back(Micros([&] { parts->Controller->DeletePart(key); }));
    state.PauseTiming();
    parts->Controller->UndoStack().ClearUndo();
    state.ResumeTiming();
  }
  // Every call counts: the worst of each too.
  auto spread = [&state](std::vector<double>& us, const std::string& prefix) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters[prefix + "p50_us"] = us[us.size() / 2];
    state.counters[prefix + "p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters[prefix + "worst_us"] = us.back();
  };
  spread(add, "");
  spread(del, "delete_");
}
BENCHMARK(BM_AddAndDeletePartOf64)->Unit(benchmark::kMillisecond)->Iterations(50);

void EndEditing() {
  if (g_long) g_long->Controller.reset();
  if (g_editing) {
    g_editing->Controller.reset();
    quor::StopSongModel();
    quor::StopFoundation();
  }
  std::error_code ec;
  for (const fs::path& root : g_roots) fs::remove_all(root, ec);
}

}  // namespace
