// The program's start: the built quorvelle spawned on a private Xvfb and
// timed from its exec until its main window is mapped (the MapNotify) and
// the default song's first page is painted (the program's "first page"
// start mark), whichever comes later (goal < 250 ms median of 5), with
// "default.qvr" and with a 100-page song (16 parts x 500 bars) on the
// command line; in process, the steps of the start (modules and language,
// the controller with the real player, "default.qvr", the first paint; goal
// < 300 ms together); the selection actions on a change (goal < 50 us). The
// "Null audio" device is stored in a private installation. With
// QUOR_BENCH_MARKS set, each spawned start prints its timeline: every start
// mark of the program (src/platform/StartMarks.h) in ms from the exec.
// QUOR_BENCH_PROGRAM names another build's quorvelle to start instead (two
// builds compared on one machine state). A start that does not show says
// whether the program still runs, the marks it wrote and the windows it
// mapped; with QUOR_BENCH_STACKS set, gdb prints its threads' stacks before
// it is ended, and with QUOR_BENCH_VERBOSE the X server's windows.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <fcntl.h>
#include <time.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchInstall.h"
#include "BenchStats.h"
#include "MixedScore.h"
#include "base/Folders.h"
#include "base/QuorRegistry.h"
#include "base/Startup.h"
#include "files/SaveAndLoad.h"
#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "notation/NotationDesk.h"
#include "notation/NotationModule.h"
#include "shell/MasterToolBarWin.h"
#include "shell/ProgramWindows.h"
#include "shell/QuorCEO.h"
#include "shell/views/NotationView.h"
#include "song/SongModel.h"
#include "support/XvfbDisplay.h"
#include "widgets/Resources.h"

// Last: the X11 headers define macros the program's headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A private installation over the build's program folder with the null
// audio device stored, and the 100-page song.
struct TInstall {
  TInstall() {
    const quor::bench::TPrivateInstall install = quor::bench::MakePrivateInstall("bench-startup");
    Root = install.Root;
    unsetenv("VST_PATH");
    Bin = fs::read_symlink("/proc/self/exe").parent_path();
    setenv("QUOR_AUDIO_DRIVERS", "null", 1);
    setenv("FONTCONFIG_FILE", (install.Built / "fonts" / "fonts.conf").c_str(), 1);
    App = quor::bench::StartShellFoundation("bench_startup");
    quor::NotationGraphicsInit();
    BigSong = Root / "hundred-pages.qvr";
    auto score = quor::bench::SixteenParts<quor::Museq_D>(500);
    (void)quor::SaveSong(BigSong, quor::SongPieces(*score), quor::kPackNone, {});
    quor::NotationGraphicsDone();
    quor::StopSongModel();
    quor::StopFoundation();
  }
  ~TInstall() {
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
  fs::path Root, Bin, BigSong;
  QApplication* App = nullptr;
};

TInstall& Install() {
  static TInstall install;
  return install;
}

// A private X server for the run.
struct TXvfb {
  TXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      // Without -noreset the server resets whenever its last client goes,
      // between two starts, and may refuse the next connection meanwhile.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (const std::string number = quor::test::ReadDisplayNumber(fds[0], 10000); !number.empty()) Display = ":" + number;
    close(fds[0]);
  }
  ~TXvfb() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
  }
  pid_t Pid = -1;
  std::string Display;
};

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The start marks a spawned program writes to its standard error: each
// name with its time in seconds from the exec, in their order.
struct TStartMarks {
  explicit TStartMarks(int64_t execNs) : execNs_(execNs) {}
  // Takes what the pipe holds; false once it is closed.
  bool Read(int fd) {
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return n < 0 && errno == EAGAIN;
    pending_.append(buf, static_cast<size_t>(n));
    for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
      const std::string line = pending_.substr(0, end);
      const size_t space = line.rfind(' ');
      if (line.rfind("start mark ", 0) != 0 || space == std::string::npos || space <= 11) continue;
      Marks.emplace_back(line.substr(11, space - 11), (std::atoll(line.c_str() + space + 1) - execNs_) / 1e9);
    }
    return true;
  }
  double At(const std::string& name) const {
    for (const auto& [n, at] : Marks)
      if (n == name) return at;
    return -1;
  }
  std::vector<std::pair<std::string, double>> Marks;

 private:
  int64_t execNs_;
  std::string pending_;
};

// Whether the main window is mapped and the first page painted.
bool Started(double mappedAt, const TStartMarks& marks) { return mappedAt >= 0 && marks.At("first page") >= 0; }

// Spawns quorvelle on the display and answers the seconds until both the
// MapNotify of the top-level window captioned caption and the mark of the
// first page painted; negative on failure.
double TimeToMainWindow(const std::string& display, const std::vector<std::string>& args, const std::string& caption) {
  ::Display* x = XOpenDisplay(display.c_str());
  if (!x) {
    std::fprintf(stderr, "the X server on %s does not answer\n", display.c_str());
    return -1;
  }
  // A window the program maps and destroys at once (a progress or a busy
  // window) may be gone when its name is asked for: Xlib's default handler
  // would end the benchmark on that BadWindow.
  XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  const Window root = DefaultRootWindow(x);
  XSelectInput(x, root, SubstructureNotifyMask);
  XSync(x, False);
  int marksPipe[2];
  if (pipe2(marksPipe, O_CLOEXEC) != 0) {
    XCloseDisplay(x);
    return -1;
  }
  const auto start = Clock::now();
  TStartMarks marks(MonotonicNs());
  const pid_t child = fork();
  if (child == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QUOR_START_MARKS", "1", 1);
    const char* other = std::getenv("QUOR_BENCH_PROGRAM");
    std::vector<std::string> words{other && *other ? std::string(other) : (Install().Bin / "quorvelle").string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(marksPipe[1], 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(marksPipe[1]);
  fcntl(marksPipe[0], F_SETFL, O_NONBLOCK);
  bool marksOpen = true;
  bool ended = false;
  int status = 0;
  double mappedAt = -1;
  const int fd = ConnectionNumber(x);
  // Windows mapped so far with the time of their MapNotify: a window may
  // get its name only after it was mapped.
  std::vector<std::pair<Window, double>> mapped;
  auto named = [&](Window w) {
    char* name = nullptr;
    bool match = false;
    if (XFetchName(x, w, &name) && name) {
      match = caption == name;
      XFree(name);
    }
    return match;
  };
  while ((mappedAt < 0 || marks.At("first page") < 0) && Clock::now() - start < std::chrono::seconds(30)) {
    if (mappedAt < 0)
      for (const auto& [w, at] : mapped)
        if (named(w)) mappedAt = at;
    if (marksOpen) marksOpen = marks.Read(marksPipe[0]);
    if (mappedAt >= 0 && marks.At("first page") >= 0) break;
    // A program that ended will show nothing more.
    if (!marksOpen && waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      break;
    }
    if (!XPending(x)) {
      pollfd p[2] = {{fd, POLLIN, 0}, {marksOpen ? marksPipe[0] : -1, POLLIN, 0}};
      poll(p, 2, 20);
      continue;
    }
    XEvent e;
    XNextEvent(x, &e);
    if (e.type == MapNotify)
      mapped.emplace_back(e.xmap.window, std::chrono::duration<double>(Clock::now() - start).count());
    if (e.type == DestroyNotify)
      std::erase_if(mapped, [&](const auto& m) { return m.first == e.xdestroywindow.window; });
  }
  // What the program does after its first paint is let finish, so that the
  // next start finds its files whole (a program without the mark is ended
  // after a few seconds).
  const auto settle = Clock::now();
  while (Started(mappedAt, marks) && marksOpen && marks.At("start done") < 0 &&
         Clock::now() - settle < std::chrono::seconds(5)) {
    pollfd p{marksPipe[0], POLLIN, 0};
    poll(&p, 1, 20);
    marksOpen = marks.Read(marksPipe[0]);
  }
  const double painted = marks.At("first page");
  const double seconds = mappedAt < 0 || painted < 0 ? -1 : std::max(mappedAt, painted);
  if (std::getenv("QUOR_BENCH_MARKS")) {
    std::fprintf(stderr, "start timeline (ms from exec):");
    for (const auto& [name, at] : marks.Marks) std::fprintf(stderr, " %s %.1f,", name.c_str(), at * 1000);
    std::fprintf(stderr, " main window mapped %.1f\n", mappedAt * 1000);
  }
  if (!ended) ended = waitpid(child, &status, WNOHANG) == child;
  if (seconds < 0) {
    // What a start that did not show left behind: whether the program
    // still runs, the marks it wrote and the windows it mapped.
    std::fprintf(stderr, "start %d failed: program %s; marks:", static_cast<int>(child),
                 !ended ? "still running"
                 : WIFEXITED(status) ? ("exited " + std::to_string(WEXITSTATUS(status))).c_str()
                                     : ("killed by signal " + std::to_string(WTERMSIG(status))).c_str());
    for (const auto& [name, at] : marks.Marks) std::fprintf(stderr, " %s %.1f,", name.c_str(), at * 1000);
    std::fprintf(stderr, " windows mapped %zu, main window mapped %.1f\n", mapped.size(), mappedAt * 1000);
    if (std::getenv("QUOR_BENCH_VERBOSE"))
      (void)std::system(("DISPLAY=" + display + " xwininfo -root -children >&2").c_str());
    if (!ended && std::getenv("QUOR_BENCH_STACKS"))
      (void)std::system(("gdb -p " + std::to_string(child) + " -batch -ex 'thread apply all bt' >&2 2>&1").c_str());
  }
  if (!ended) {
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
  }
  close(marksPipe[0]);
  XCloseDisplay(x);
  return seconds;
}

void SpawnedStart(benchmark::State& state, bool bigSong) {
  TInstall& install = Install();
  static TXvfb xvfb;
  if (xvfb.Display.empty()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  const std::vector<std::string> args = bigSong ? std::vector<std::string>{install.BigSong.string()} : std::vector<std::string>{};
  const std::string caption = bigSong ? install.BigSong.string() : "Quorvelle";
  std::vector<double> times;
  for (auto _ : state) {
    const double s = TimeToMainWindow(xvfb.Display, args, caption);
    if (s < 0) {
      state.SkipWithError("the main window did not show");
      return;
    }
    times.push_back(s);
    state.SetIterationTime(s);
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2] * 1000;
  state.counters["worst_ms"] = times.back() * 1000;
  // The default song's start has its goal; the long song's is measured.
  if (bigSong) state.counters["median_ms"] = median;
  else quor::bench::AgainstGoals(state, {{"median_ms", median, 250}});
}

void BM_SpawnedStartDefaultSong(benchmark::State& state) { SpawnedStart(state, false); }
void BM_SpawnedStartHundredPages(benchmark::State& state) { SpawnedStart(state, true); }
BENCHMARK(BM_SpawnedStartDefaultSong)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpawnedStartHundredPages)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// The steps of a start in process, each counted in milliseconds.
void BM_StartSteps(benchmark::State& state) {
  Install();
  double modules = 0, controller = 0, song = 0, paint = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    quor::StartFoundation();
    quor::StartSongModel();
    quor::NotationGraphicsInit();
    quor::StartWidgets();
    quor::StartNotation();
    const auto t1 = Clock::now();
    {
      // Made as the program's main window makes it: the plug-in catalogue
      // comes after the first paint, windows fill in on first use.
      quor::TProgramWindowFactory factory;
      factory.ContentsOnFirstUse = true;
      auto ceo = std::make_unique<quor::TQuorMan>(factory, true);
      const auto t2 = Clock::now();
      ceo->OpenSong(quor::DataDir() / "default.qvr");
      const auto t3 = Clock::now();
      auto* view = dynamic_cast<quor::TNotationView*>(ceo->Notation());
      if (view) {
        view->Window().show();
        view->Window().repaint();
        QApplication::processEvents();
      }
      const auto t4 = Clock::now();
      modules += Ms(t0, t1);
      controller += Ms(t1, t2);
      song += Ms(t2, t3);
      paint += Ms(t3, t4);
      ceo.reset();
    }
    quor::StopNotation();
    quor::StopWidgets();
    quor::NotationGraphicsDone();
    quor::StopSongModel();
    quor::StopFoundation();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["modules_ms"] = modules / n;
  state.counters["controller_ms"] = controller / n;
  state.counters["default_song_ms"] = song / n;
  state.counters["first_paint_ms"] = paint / n;
  state.counters["together_ms"] = (modules + controller + song + paint) / n;
}
BENCHMARK(BM_StartSteps)->Iterations(5)->Unit(benchmark::kMillisecond);

// The selection actions on a change of the selection.
void BM_UpdateSelectionActions(benchmark::State& state) {
  Install();
  quor::StartFoundation();
  quor::StartSongModel();
  quor::NotationGraphicsInit();
  quor::StartWidgets();
  quor::StartNotation();
  {
    quor::TProgramWindowFactory factory;
    factory.ContentsOnFirstUse = true;
    quor::TMasterToolbarForm main(factory, {});
    int64_t masks[2] = {0x10010, 0x00E40};
    int i = 0;
    for (auto _ : state) {
      main.UpdateSelectionActions(masks[i & 1], (i & 1) != 0);
      ++i;
    }
  }
  quor::StopNotation();
  quor::StopWidgets();
  quor::NotationGraphicsDone();
  quor::StopSongModel();
  quor::StopFoundation();
}
BENCHMARK(BM_UpdateSelectionActions)->Unit(benchmark::kMicrosecond);

}  // namespace
