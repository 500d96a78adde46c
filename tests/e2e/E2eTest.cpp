// The whole program as a musician meets it: the quorvelle binary of this
// build started as a child process on a private X server (Xvfb) and a
// private JACK server (the dummy driver), in a private installation,
// driven with xdotool (keys through XTest). Every step leaves a screenshot
// of the root window in $QUOR_TEST_ARTIFACTS/e2e/, numbered in order,
// beside the program's standard error. A case skips, with the reason, only
// when Xvfb, xdotool or jackd is missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QRect>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SongFacts.h"
#include "support/JackServer.h"
#include "support/PrivateInstallation.h"
#include "support/RunCommand.h"
#include "support/XvfbDisplay.h"

#include <jack/midiport.h>

// Last: the X11 headers define macros other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace quor::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every case ends within this bound, counted without the wait for its turn
// of the machine's JACK server (tests of every build take turns). A case
// takes 5-40 s under the sanitizers beside the other cases.
constexpr auto kCaseLimit = std::chrono::seconds(240);

bool OnPath(const std::string& tool) { return RunCommand("command -v " + tool + " >/dev/null").Exit == 0; }

// The tool the suite needs that is not installed; empty when all are.
std::string MissingTool() {
  for (const char* tool : {"Xvfb", "xdotool", "jackd"})
    if (!OnPath(tool)) return tool;
  return {};
}

// A private X server on a display number no other server answers.
class TXvfb {
 public:
  TXvfb() {
    // The display number is ours: a server of another session may answer
    // the low numbers through the abstract socket namespace, so a number is
    // taken only when a connection reaches the server started on it.
    for (int attempt = 0; attempt < 20 && !x_; ++attempt) {
      const int number = 100 + (getpid() + attempt * 37) % 800;
      if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      StartOn(number);
    }
    // A window that goes while it is asked about (a dialog closing) gives
    // BadWindow: the answer is simply none.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~TXvfb() {
    if (x_) XCloseDisplay(x_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  bool Up() const { return x_ != nullptr; }
  ::Display* X() const { return x_; }

  // The mapped top-level windows and their names.
  std::vector<std::pair<Window, std::string>> Windows() const {
    std::vector<std::pair<Window, std::string>> list;
    Window root = DefaultRootWindow(x_), parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(x_, root, &root, &parent, &children, &n)) return list;
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(x_, children[i], &a) || a.map_state != IsViewable) continue;
      char* name = nullptr;
      std::string text;
      if (XFetchName(x_, children[i], &name) && name) {
        text = name;
        XFree(name);
      }
      list.emplace_back(children[i], text);
    }
    if (children) XFree(children);
    return list;
  }
  std::optional<Window> FindWindow(const std::function<bool(const std::string&)>& named) const {
    for (const auto& [w, name] : Windows())
      if (named(name)) return w;
    return std::nullopt;
  }

  // Where the window stands on the screen.
  QRect Geometry(Window w) const {
    XWindowAttributes a;
    if (!XGetWindowAttributes(x_, w, &a)) return {};
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(x_, w, DefaultRootWindow(x_), 0, 0, &x, &y, &child);
    return QRect(x, y, a.width, a.height);
  }

  // The root window as an image.
  QImage Screenshot() const {
    const int screen = DefaultScreen(x_);
    const int w = DisplayWidth(x_, screen), h = DisplayHeight(x_, screen);
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), 0, 0, w, h, AllPlanes, ZPixmap);
    if (!image) return {};
    QImage shot(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) shot.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xFF000000u);
    XDestroyImage(image);
    return shot;
  }

  std::string Display;

 private:
  void StartOn(int number) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      const std::string display = ":" + std::to_string(number), fd = std::to_string(fds[1]);
      // -noreset: the program's connection closing must not reset the
      // server under the test's own.
      execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1600x1300x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The number comes once the server listens.
    const std::string got = ReadDisplayNumber(fds[0], 15000);
    close(fds[0]);
    if (!got.empty()) {
      Display = ":" + got;
      x_ = XOpenDisplay(Display.c_str());
    }
    if (!x_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      Display.clear();
    }
  }

  pid_t pid_ = -1;
  ::Display* x_ = nullptr;
};

// The program as a child process: its standard error kept in a file.
class TProgram {
 public:
  TProgram(const std::string& display, const std::vector<std::string>& args, const fs::path& errors,
           const std::vector<std::pair<std::string, std::string>>& env) {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("DISPLAY", display.c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      // libxkbcommon-x11 copies names of X replies with strndup, which are
      // not zero-terminated; strict string checks take that for an overflow.
      if (const char* asan = std::getenv("ASAN_OPTIONS")) {
        std::string options = asan;
        for (size_t at; (at = options.find("strict_string_checks=1")) != std::string::npos;)
          options.replace(at, 22, "strict_string_checks=0");
        setenv("ASAN_OPTIONS", options.c_str(), 1);
      }
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<std::string> words{QUOR_PROGRAM_BINARY};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(err, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~TProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;

  pid_t Pid() const { return pid_; }
  // The exit code once the program ended within the limit; -1 when it did
  // not end normally, none while it runs.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (Clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The test's own JACK client: two inputs fed from every audio output of
// the program's client ("Quorvelle"), the loudest sample of each cycle
// kept with the cycle's time.
class TJackListener {
 public:
  TJackListener() {
    jack_status_t status;
    client_ = jack_client_open(JackClientName("quortest-ears").c_str(), JackNoStartServer, &status);
    if (!client_) return;
    for (int i = 0; i < 2; ++i)
      in_[i] = jack_port_register(client_, ("in_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                  JackPortIsInput, 0);
    jack_set_process_callback(client_, &Process, this);
    jack_activate(client_);
  }
  ~TJackListener() {
    if (client_) jack_client_close(client_);
  }
  bool Ok() const { return client_ && in_[0] && in_[1]; }
  // The frames of the cycles this client ran: the server's own clock, which
  // on a busy machine runs slower than the wall clock.
  int64_t Frames() const { return frames_.load(std::memory_order_acquire); }
  // Connects the program's audio outputs (false while it has none).
  bool ConnectProgram() {
    const char** ports = jack_get_ports(client_, "^Quorvelle:", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (!ports) return false;
    int n = 0;
    for (; ports[n]; ++n) jack_connect(client_, ports[n], jack_port_name(in_[n % 2]));
    jack_free(ports);
    return n > 0;
  }
  // Every port of the program's client (for a failure's message).
  std::string ProgramPorts() const {
    std::string text;
    if (const char** ports = jack_get_ports(client_, "^Quorvelle", nullptr, 0)) {
      for (int i = 0; ports[i]; ++i) text += std::string(" ") + ports[i];
      jack_free(ports);
    }
    return text;
  }
  // The level (dBFS) of the loudest cycle since the time.
  double PeakSince(Clock::time_point since) const {
    const int64_t from = std::chrono::duration_cast<std::chrono::microseconds>(since.time_since_epoch()).count();
    float peak = 0;
    for (const TCycle& c : cycles_)
      if (c.At.load() >= from) peak = std::max(peak, c.Peak.load());
    return peak > 0 ? 20 * std::log10(peak) : -200;
  }
  // The time of the last cycle after since whose level passed the
  // threshold (dBFS).
  std::optional<Clock::time_point> LastLoudAfter(Clock::time_point since, double dbfs) const {
    const int64_t from = std::chrono::duration_cast<std::chrono::microseconds>(since.time_since_epoch()).count();
    const float threshold = static_cast<float>(std::pow(10.0, dbfs / 20));
    int64_t last = -1;
    for (const TCycle& c : cycles_)
      if (c.At.load() >= from && c.Peak.load() > threshold) last = std::max(last, c.At.load());
    if (last < 0) return std::nullopt;
    return Clock::time_point(std::chrono::microseconds(last));
  }
  // The time of the first cycle after since whose level passed the
  // threshold (dBFS).
  std::optional<Clock::time_point> FirstLoudAfter(Clock::time_point since, double dbfs) const {
    const int64_t from = std::chrono::duration_cast<std::chrono::microseconds>(since.time_since_epoch()).count();
    const float threshold = static_cast<float>(std::pow(10.0, dbfs / 20));
    int64_t first = INT64_MAX;
    for (const TCycle& c : cycles_)
      if (c.At.load() >= from && c.Peak.load() > threshold) first = std::min(first, c.At.load());
    if (first == INT64_MAX) return std::nullopt;
    return Clock::time_point(std::chrono::microseconds(first));
  }

 private:
  struct TCycle {
    std::atomic<int64_t> At{0};
    std::atomic<float> Peak{0};
  };
  static int Process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<TJackListener*>(arg);
    float peak = 0;
    for (jack_port_t* port : self->in_) {
      const auto* in = static_cast<const float*>(jack_port_get_buffer(port, n));
      for (jack_nframes_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(in[i]));
    }
    TCycle& c = self->cycles_[self->next_++ % self->cycles_.size()];
    c.Peak.store(peak);
    c.At.store(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
    self->frames_.fetch_add(n, std::memory_order_release);
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* in_[2] = {nullptr, nullptr};
  // Twenty seconds of cycles of 256 frames at 48 kHz.
  std::array<TCycle, 4096> cycles_;
  size_t next_ = 0;
  std::atomic<int64_t> frames_{0};
};

// The test's own MIDI keyboard: a JACK MIDI output ("quortest-keys-<pid>:out")
// that the program opens as an input device at its start; Send puts one
// short message into the next cycle.
class TJackKeys {
 public:
  TJackKeys() {
    jack_status_t status;
    client_ = jack_client_open(JackClientName("quortest-keys").c_str(), JackNoStartServer, &status);
    if (!client_) return;
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &Process, this);
    jack_activate(client_);
  }
  ~TJackKeys() {
    if (client_) jack_client_close(client_);
  }
  bool Ok() const { return client_ && out_; }
  // Whether the program's client reads our port.
  bool Heard() const { return out_ && jack_port_connected(out_) > 0; }
  // Waits until the cycle took the message before.
  void Send(uint8_t status, uint8_t data1, uint8_t data2) {
    while (pending_.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pending_.store(0x1000000u | status | (uint32_t(data1) << 8) | (uint32_t(data2) << 16));
    while (pending_.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

 private:
  static int Process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<TJackKeys*>(arg);
    void* buffer = jack_port_get_buffer(self->out_, n);
    jack_midi_clear_buffer(buffer);
    if (const uint32_t m = self->pending_.load()) {
      const jack_midi_data_t bytes[3] = {jack_midi_data_t(m), jack_midi_data_t(m >> 8), jack_midi_data_t(m >> 16)};
      jack_midi_event_write(buffer, 0, bytes, 3);
      self->pending_.store(0);
    }
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  std::atomic<uint32_t> pending_{0};
};

// A format-1 MIDI file of parts tracks (each on its own channel) of bars
// 4/4 bars of quarter notes at 240 BPM (a page of four bars every 4 s),
// 480 ticks a quarter.
void WriteManyPartsMidi(const fs::path& file, int parts, int bars) {
  auto be32 = [](std::string& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b += char(v >> s);
  };
  auto track = [&](std::string& out, const std::string& body) {
    out += "MTrk";
    be32(out, uint32_t(body.size()));
    out += body;
  };
  std::string out = "MThd";
  be32(out, 6);
  out += std::string{0, 1, 0, char(parts + 1), 0x01, char(0xE0)};
  // The tempo track: 4/4, 240 BPM.
  track(out, std::string{0, char(0xFF), 0x58, 4, 4, 2, 24, 8, 0, char(0xFF), 0x51, 3, 0x03, char(0xD0), char(0x90), 0,
                         char(0xFF), 0x2F, 0});
  for (int p = 0; p < parts; ++p) {
    std::string body;
    const char ch = char(p);
    for (int q = 0; q < bars * 4; ++q) {
      const char pitch = char(48 + (p * 3 + q) % 36);
      body += std::string{0, char(0x90 | ch), pitch, 80};
      body += std::string{char(0x83), 0x60, char(0x80 | ch), pitch, 0};  // 480 ticks later
    }
    body += std::string{0, char(0xFF), 0x2F, 0};
    track(out, body);
  }
  std::ofstream(file, std::ios::binary) << out;
}

// The CPU time (user + system) one thread of a process has used.
std::chrono::duration<double> ThreadCpu(pid_t pid, pid_t tid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  // The fields after the name's closing parenthesis: state is field 3,
  // utime field 14, stime field 15.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int n = 3; n <= 15 && rest >> field; ++n) {
    if (n == 14) utime = std::stoll(field);
    if (n == 15) stime = std::stoll(field);
  }
  return std::chrono::duration<double>(double(utime + stime) / double(sysconf(_SC_CLK_TCK)));
}

// The lines a growing file gets, each with the time it was first seen
// (polled every millisecond while the watcher lives).
class TLineWatcher {
 public:
  explicit TLineWatcher(fs::path file) : file_(std::move(file)), thread_([this] { Run(); }) {}
  ~TLineWatcher() {
    stop_.store(true);
    thread_.join();
  }
  TLineWatcher(const TLineWatcher&) = delete;
  TLineWatcher& operator=(const TLineWatcher&) = delete;
  // When a line holding text was first seen after since.
  std::optional<Clock::time_point> SeenAfter(const std::string& text, Clock::time_point since) {
    const std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [at, line] : lines_)
      if (at >= since && line.find(text) != std::string::npos) return at;
    return std::nullopt;
  }

 private:
  void Run() {
    std::string partial;
    std::ifstream in;
    while (!stop_.load()) {
      if (!in.is_open()) in.open(file_, std::ios::binary);
      if (in.is_open()) {
        in.clear();
        char buf[4096];
        while (in.read(buf, sizeof buf), in.gcount() > 0) {
          partial.append(buf, size_t(in.gcount()));
          if (in.eof()) break;
        }
        const auto now = Clock::now();
        for (size_t at; (at = partial.find('\n')) != std::string::npos; partial.erase(0, at + 1)) {
          const std::lock_guard<std::mutex> guard(lock_);
          lines_.emplace_back(now, partial.substr(0, at));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  fs::path file_;
  std::mutex lock_;
  std::vector<std::pair<Clock::time_point, std::string>> lines_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The score's paper in the window of a screenshot: its colour's pixels,
// and the dark pixels (the ink) inside the paper's bounds.
struct TPaper {
  int Paper = 0;
  int Ink = 0;
  QRect Bounds;
};
TPaper PaperIn(const QImage& shot, const QRect& window) {
  TPaper p;
  const QRect area = window.intersected(shot.rect());
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if ((shot.pixel(x, y) & 0xFFFFFF) == 0xFFFAEA) {
        ++p.Paper;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  if (right < 0) return p;
  p.Bounds = QRect(QPoint(left, top), QPoint(right, bottom));
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) p.Ink += qGray(shot.pixel(x, y)) < 80;
  return p;
}

// The staves on the paper of a screenshot: rows of ink running longer
// than a bar of one note are staff lines (a short last system's too);
// lines closer than a staff's gap belong to one staff, and a staff is
// five of them. Each staff gives its top line's row.
std::vector<std::array<int, 5>> StaffLinesIn(const QImage& shot, const QRect& paper) {
  std::vector<int> lines;
  int last = -10;
  for (int y = paper.top(); y <= paper.bottom(); ++y) {
    int run = 0, longest = 0;
    for (int x = paper.left(); x <= paper.right(); ++x) {
      run = qGray(shot.pixel(x, y)) < 80 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    // A thick line is one line, at its first row.
    if (longest < 80) continue;
    if (y > last + 1) lines.push_back(y);
    last = y;
  }
  std::vector<std::array<int, 5>> staves;
  for (size_t i = 0; i < lines.size();) {
    size_t j = i + 1;
    while (j < lines.size() && lines[j] - lines[j - 1] <= 14) ++j;
    if (j - i == 5) staves.push_back({lines[i], lines[i + 1], lines[i + 2], lines[i + 3], lines[i + 4]});
    i = j;
  }
  return staves;
}
std::vector<int> StavesIn(const QImage& shot, const QRect& paper) {
  std::vector<int> tops;
  for (const auto& staff : StaffLinesIn(shot, paper)) tops.push_back(staff[0]);
  return tops;
}

// The bar lines of a staff: columns of ink running from its top line to
// its bottom line and no further.
std::vector<int> BarLinesIn(const QImage& shot, const QRect& paper, int top, int bottom) {
  std::vector<int> xs;
  for (int x = paper.left(); x <= paper.right(); ++x) {
    bool through = true;
    for (int y = top; y <= bottom && through; ++y) through = qGray(shot.pixel(x, y)) < 80;
    // Ink above or below the staff belongs to a stem (or to a line joining
    // the system's staves).
    const bool stem = qGray(shot.pixel(x, top - 3)) < 80 || qGray(shot.pixel(x, bottom + 3)) < 80;
    if (through && !stem && (xs.empty() || x > xs.back() + 2)) xs.push_back(x);
  }
  return xs;
}

// The ink pixels of a box of a screenshot.
int InkIn(const QImage& shot, const QRect& box) {
  int n = 0;
  const QRect b = box.intersected(shot.rect());
  for (int y = b.top(); y <= b.bottom(); ++y)
    for (int x = b.left(); x <= b.right(); ++x) n += qGray(shot.pixel(x, y)) < 80;
  return n;
}

// The arrange window's ruler: the box of its pale yellow within the window.
QRect RulerAreaIn(const QImage& shot, const QRect& window) {
  const QRect b = window.intersected(shot.rect());
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  for (int y = b.top(); y <= b.bottom(); ++y)
    for (int x = b.left(); x <= b.right(); ++x)
      if ((shot.pixel(x, y) & 0xFFFFFF) == 0xFFFFD2) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The pixels of the box that differ between two shots.
int ChangedPixelsIn(const QImage& a, const QImage& b, const QRect& box) {
  int n = 0;
  const QRect r = box.intersected(a.rect()).intersected(b.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

// The buttons of a window's tool bar row (band): the runs of columns with
// text, words closer than a space's width joined; and which of them is
// drawn pressed (the checked tool), by its background differing from the
// bar's.
struct TToolRow {
  std::vector<std::pair<int, int>> Buttons;  // left, right columns
  int Pressed = -1;
};
TToolRow ToolRowIn(const QImage& shot, const QRect& band) {
  TToolRow row;
  const QRect b = band.intersected(shot.rect());
  const QRgb bar = shot.pixel(b.right() - 2, b.top() + 2) & 0xFFFFFF;
  std::vector<int> ink(size_t(b.width()), 0), shade(size_t(b.width()), 0);
  for (int x = b.left(); x <= b.right(); ++x)
    for (int y = b.top(); y <= b.bottom(); ++y) {
      const QRgb c = shot.pixel(x, y) & 0xFFFFFF;
      if (qGray(c) < 100) ++ink[size_t(x - b.left())];
      else if (c != bar && qGray(c) < qGray(bar)) ++shade[size_t(x - b.left())];
    }
  int start = -1, last = -100;
  for (int i = 0; i < b.width(); ++i) {
    if (!ink[size_t(i)]) continue;
    if (i - last > 7) {
      if (start >= 0) row.Buttons.emplace_back(b.left() + start, b.left() + last);
      start = i;
    }
    last = i;
  }
  if (start >= 0) row.Buttons.emplace_back(b.left() + start, b.left() + last);
  // The pressed button: the one whose margins beside its text are most
  // shaded (inside the text, its edges' grey would count too).
  int best = 0;
  for (size_t k = 0; k < row.Buttons.size(); ++k) {
    // The tools are pictures at least 9 pixels wide (the arrow); a one-sign
    // button (zoom, "+", "-", a box's arrow) is narrower and none.
    if (row.Buttons[k].second - row.Buttons[k].first < 8) continue;
    int n = 0;
    for (int d = 2; d <= 5; ++d)
      for (int x : {row.Buttons[k].first - d, row.Buttons[k].second + d})
        if (x >= b.left() && x <= b.right()) n += shade[size_t(x - b.left())];
    if (n > best) best = n, row.Pressed = int(k);
  }
  return row;
}

// One case: the private servers, the installation, the numbered shots.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string tool = MissingTool(); !tool.empty()) GTEST_SKIP() << tool << " is not installed";
    start_ = Clock::now();
    // The test's own reading of files lays pages out without a screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    xvfb_ = std::make_unique<TXvfb>();
    ASSERT_TRUE(xvfb_->Up()) << "the private X server did not start (display \"" << xvfb_->Display << "\")";
    Step("X server " + xvfb_->Display + " up");
    install_ = std::make_unique<TPrivateInstallation>();
    Step("private installation made");
    const fs::path fonts = TPrivateInstallation::BuiltProgramDir() / "fonts" / "fonts.conf";
    if (fs::exists(fonts)) setenv("FONTCONFIG_FILE", fonts.c_str(), 1);
    const char* artifacts = std::getenv("QUOR_TEST_ARTIFACTS");
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    shots_ = artifacts && *artifacts ? fs::path(artifacts) / "e2e" / name : install_->Root / "e2e";
    fs::create_directories(shots_);
    errors_ = shots_ / "stderr.txt";
  }
  void TearDown() override {
    program_.reset();
    jack_.reset();
    xvfb_.reset();
    install_.reset();
  }

  void StartJack(TJackCycles cycles = TJackCycles::OnTime) {
    jack_ = std::make_unique<TJackServer>(48000, 256, cycles);
    // The case's bound is for what the case does: the wait for a turn of
    // the machine's JACK servers is not its own.
    start_ += jack_->Waited;
    Step("JACK server up (its turn came after " +
         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(jack_->Waited).count()) + " ms)");
    ASSERT_TRUE(jack_->Up()) << jack_->Log();
  }
  // A line in the case's output per step of its set-up, with the time
  // since the case began (where a slow case spent its time).
  void Step(const std::string& what) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun_).count();
    std::fprintf(stderr, "[e2e %7.2f s] %s\n", double(ms) / 1000, what.c_str());
  }
  void Start(const std::vector<std::string>& args, const std::string& drivers,
             std::vector<std::pair<std::string, std::string>> env = {}) {
    env.emplace_back("QUOR_AUDIO_DRIVERS", drivers);
    // A fresh file for each start: a watcher of it sees only this start's lines.
    std::error_code ec;
    fs::remove(errors_, ec);
    if (jack_) env.emplace_back("JACK_DEFAULT_SERVER", jack_->Name());
    program_ = std::make_unique<TProgram>(xvfb_->Display, args, errors_, env);
    Step("program started");
    programStart_ = Clock::now();
  }
  // The time left of the case's bound.
  std::chrono::milliseconds Left() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(start_ + kCaseLimit - Clock::now());
  }
  // Polls until cond holds or the case's time is up.
  bool WaitFor(const std::function<bool()>& cond) {
    while (!cond()) {
      if (Left().count() <= 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
  }
  std::optional<Window> WaitWindow(const std::function<bool(const std::string&)>& named) {
    std::optional<Window> found;
    WaitFor([&] { return (found = xvfb_->FindWindow(named)).has_value(); });
    if (found && program_) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - programStart_).count();
      for (const auto& [w, name] : xvfb_->Windows())
        if (w == *found) Step("window \"" + name + "\" shown, " + std::to_string(ms) + " ms after the program's start");
    }
    return found;
  }
  std::optional<Window> WaitWindowNamed(const std::string& name) {
    return WaitWindow([&](const std::string& n) { return n == name; });
  }
  // The root window's picture after a step, numbered in order.
  void Shot(const std::string& step) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", ++shot_);
    xvfb_->Screenshot().save(QString::fromStdString((shots_ / (std::string(number) + "-" + step + ".png")).string()));
  }
  // Waits until the notation window shows a score: paper with ink on it.
  std::optional<Window> WaitScore(int minInk = 200) {
    std::optional<Window> window;
    WaitFor([&] {
      window = xvfb_->FindWindow([](const std::string& n) { return n == "Notation"; });
      return window && PaperIn(xvfb_->Screenshot(), xvfb_->Geometry(*window)).Ink >= minInk;
    });
    if (window && PaperIn(xvfb_->Screenshot(), xvfb_->Geometry(*window)).Ink < minInk) return std::nullopt;
    return window;
  }
  // Keys through XTest into the window given the focus.
  void Focus(Window window) {
    const TRun run = RunCommand("DISPLAY=" + xvfb_->Display + " xdotool windowfocus --sync " + std::to_string(window));
    ASSERT_EQ(run.Exit, 0) << run.Output;
  }
  void Keys(Window window, const std::vector<std::string>& keys, bool focus = true) {
    std::string line = "DISPLAY=" + xvfb_->Display + " xdotool";
    if (focus) line += " windowfocus --sync " + std::to_string(window);
    for (const std::string& k : keys) line += " key --delay 60 " + k;
    const TRun run = RunCommand(line);
    ASSERT_EQ(run.Exit, 0) << run.Output;
  }
  // Any other xdotool command line.
  void Xdo(const std::string& args) {
    const TRun run = RunCommand("DISPLAY=" + xvfb_->Display + " xdotool " + args);
    ASSERT_EQ(run.Exit, 0) << run.Output;
  }
  // Text typed into the window that has the focus.
  void Type(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    ASSERT_NO_FATAL_FAILURE(Xdo("type --delay 30 " + quoted + "'"));
  }
  // A top-level window that was not on the screen before.
  std::optional<Window> WaitNewWindow(const std::vector<std::pair<Window, std::string>>& before) {
    std::optional<Window> found;
    WaitFor([&] {
      for (const auto& [w, name] : xvfb_->Windows())
        if (std::none_of(before.begin(), before.end(), [&](const auto& b) { return b.first == w; })) found = w;
      return found.has_value();
    });
    return found;
  }
  // The program's standard error and the windows on the screen (for a
  // failure's message).
  std::string Errors() const {
    std::string text = "windows:";
    for (const auto& [w, name] : xvfb_->Windows()) text += " \"" + name + "\"";
    text += "\nstderr:\n" + ReadText(errors_);
    if (jack_) text += "\njackd:\n" + jack_->Log();
    return text;
  }
  // The text of every settings file of the installation.
  std::string SettingsText() const {
    std::string text;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(install_->ConfigHome, ec))
      if (e.is_regular_file()) text += ReadText(e.path());
    for (const auto& e : fs::recursive_directory_iterator(install_->DataHome, ec))
      if (e.is_regular_file() && e.path().extension() != ".qvr") text += ReadText(e.path());
    return text;
  }

  std::unique_ptr<TXvfb> xvfb_;
  std::unique_ptr<TJackServer> jack_;
  std::unique_ptr<TPrivateInstallation> install_;
  std::unique_ptr<TProgram> program_;
  fs::path shots_, errors_;
  Clock::time_point start_, programStart_;
  const Clock::time_point begun_ = Clock::now();
  int shot_ = 0;
};

bool IsMainCaption(const std::string& name) { return name == "Quorvelle"; }

// Window > Device configuration (the menu's eleventh item).
const std::vector<std::string> kDeviceConfiguration = {"alt+w", "Down", "Down", "Down", "Down", "Down", "Down",
                                                       "Down",  "Down", "Down", "Down", "Return"};

// First start in a fresh home, every driver listed and a JACK server
// running: the driver dialog drops its list down, JACK first, ALSA's
// default next and "Null audio" last; Return takes JACK and Return again is
// OK. The main window and the score of "default.qvr" show, and the
// metronome sounds through JACK. A driver chosen later in Window > Device
// configuration is taken when the dialog closes: "Null audio" leaves JACK,
// and JACK chosen again plays without a new start. File > Exit ends the
// program with code 0, and JACK is in the settings.
TEST_F(EndToEnd, FirstStartOffersEveryDriverReturnTakesJackAndANewDriverIsTakenAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartJack());
  Start({}, "jack alsa null", {{"QUOR_TRACE", "1"}});
  TLineWatcher trace(errors_);
  const std::optional<Window> dialog = WaitWindowNamed("Quorvelle audio I/O Configuration");
  ASSERT_TRUE(dialog) << Errors();
  ASSERT_TRUE(WaitFor([&] { return trace.SeenAfter("audio drivers:", {}).has_value(); })) << Errors();
  const std::string offered = ReadText(errors_);
  const size_t jack = offered.find("audio drivers: [JACK] [ALSA default] ");
  ASSERT_NE(jack, std::string::npos) << Errors();
  EXPECT_NE(offered.find("[Null audio]\n", jack), std::string::npos) << Errors();
  // The dropped list: a window of its own without a name, small, over the
  // dialog's top left, drawn (light, with dark text) and the same in two
  // looks in a row.
  auto dialogNow = [&] { return xvfb_->FindWindow([](const std::string& n) { return n == "Quorvelle audio I/O Configuration"; }); };
  auto droppedList = [&]() -> std::optional<QRect> {
    const std::optional<Window> d = dialogNow();
    if (!d) return std::nullopt;
    const QRect box = xvfb_->Geometry(*d);
    for (const auto& [w, name] : xvfb_->Windows()) {
      const QRect g = xvfb_->Geometry(w);
      if (w != *d && name.empty() && g.width() > 100 && g.width() < 400 && g.height() < 300 &&
          box.contains(g.center()) && g.top() < box.top() + 80)
        return g;
    }
    return std::nullopt;
  };
  auto drawn = [&](const QRect& g) {
    const QImage shot = xvfb_->Screenshot();
    const int dark = InkIn(shot, g);
    return dark > 50 && dark < g.width() * g.height() / 2;
  };
  QImage listSeen;
  ASSERT_TRUE(WaitFor([&] {
    const std::optional<QRect> g = droppedList();
    if (!g || !drawn(*g)) return false;
    const QImage now = xvfb_->Screenshot().copy(*g);
    const bool settled = now == listSeen;
    listSeen = now;
    return settled;
  })) << "the driver list did not drop down; " << Errors();
  Shot("driver-list");
  // Return goes to the list (it holds the keyboard) and takes its first
  // item; the dialog then shows the device, and Return is its OK.
  ASSERT_NO_FATAL_FAILURE(Keys(*dialog, {"Return"}, false));
  TJackListener ears;
  ASSERT_TRUE(ears.Ok());
  ASSERT_TRUE(WaitFor([&] { return !droppedList() && ears.ConnectProgram(); })) << "JACK was not opened; " << Errors();
  Shot("jack-chosen");
  if (const std::optional<Window> d = dialogNow()) ASSERT_NO_FATAL_FAILURE(Keys(*d, {"Return"}));
  const std::optional<Window> main = WaitWindow(IsMainCaption);
  ASSERT_TRUE(main) << Errors();
  const std::optional<Window> score = WaitScore();
  ASSERT_TRUE(score) << Errors();
  EXPECT_FALSE(xvfb_->FindWindow([](const std::string& n) { return n == "Quorvelle audio I/O Configuration"; }));
  Shot("default-song");
  // The metronome on (Settings > Metronome): its clicks sound through JACK.
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+s", "Down", "Return"}));
  auto playsThroughJack = [&](const char* step) {
    ASSERT_TRUE(WaitFor([&] { return ears.ConnectProgram(); })) << "the program has no JACK outputs; " << Errors();
    const auto play = Clock::now();
    ASSERT_NO_FATAL_FAILURE(Keys(*main, {"space"}));
    ASSERT_TRUE(WaitFor([&] {
      return ears.FirstLoudAfter(play, -60).has_value() || Clock::now() - play > std::chrono::seconds(20);
    }));
    Shot(step);
    EXPECT_TRUE(ears.FirstLoudAfter(play, -60)) << "nothing came out of JACK (" << ears.ProgramPorts() << "); "
                                                << Errors();
    ASSERT_NO_FATAL_FAILURE(Keys(*main, {"space"}));
  };
  ASSERT_NO_FATAL_FAILURE(playsThroughJack("playing-through-jack"));

  // Another driver, taken when the dialog closes.
  auto chooseDriver = [&](const std::string& key, const char* step) {
    ASSERT_NO_FATAL_FAILURE(Keys(*main, kDeviceConfiguration));
    const std::optional<Window> again = WaitWindowNamed("Quorvelle audio I/O Configuration");
    ASSERT_TRUE(again) << Errors();
    const auto asked = Clock::now();
    ASSERT_NO_FATAL_FAILURE(Keys(*again, {key, "Return"}));
    ASSERT_TRUE(WaitFor([&] {
      return !xvfb_->FindWindow([](const std::string& n) { return n == "Quorvelle audio I/O Configuration"; });
    })) << Errors();
    ASSERT_TRUE(WaitFor([&] { return trace.SeenAfter("restart accepted", asked).has_value(); })) << Errors();
    Shot(step);
  };
  ASSERT_NO_FATAL_FAILURE(chooseDriver("End", "null-audio-chosen"));
  EXPECT_TRUE(WaitFor([&] { return ears.ProgramPorts().empty(); })) << "still in JACK:" << ears.ProgramPorts();
  ASSERT_NO_FATAL_FAILURE(chooseDriver("Home", "jack-chosen-again"));
  ASSERT_NO_FATAL_FAILURE(playsThroughJack("playing-through-jack-again"));

  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+f", "Up", "Return"}));
  const std::optional<int> exit = program_->WaitExit(Left());
  Shot("exited");
  ASSERT_TRUE(exit) << "the program did not end; " << Errors();
  EXPECT_EQ(*exit, 0) << Errors();
  EXPECT_NE(SettingsText().find("JACK"), std::string::npos);
}

// A garbage file on the command line: a message box (captioned like the
// main window, which is not shown yet) says it is no song; after it
// "default.qvr" is there to work on, and the file is as it was.
TEST_F(EndToEnd, AGarbageFileOnTheCommandLineGivesAMessageThenTheDefaultSong) {
  ASSERT_NO_FATAL_FAILURE(StartJack());
  const fs::path garbage = install_->Root / "garbage.qvr";
  std::ofstream(garbage, std::ios::binary) << std::string(4096, '\x5a');
  const std::string before = ReadText(garbage);
  Start({garbage.string()}, "jack");
  const std::optional<Window> dialog = WaitWindowNamed("Quorvelle audio I/O Configuration");
  ASSERT_TRUE(dialog) << Errors();
  ASSERT_NO_FATAL_FAILURE(Keys(*dialog, {"Return"}));
  const std::optional<Window> box = WaitWindow(IsMainCaption);
  ASSERT_TRUE(box) << Errors();
  Shot("not-a-song-box");
  EXPECT_FALSE(xvfb_->FindWindow([](const std::string& n) { return n == "Notation"; }));
  ASSERT_NO_FATAL_FAILURE(Keys(*box, {"Return"}));
  const std::optional<Window> score = WaitScore();
  ASSERT_TRUE(score) << Errors();
  Shot("default-song-after-garbage");
  const std::optional<Window> main = WaitWindow(IsMainCaption);
  ASSERT_TRUE(main);
  EXPECT_NE(*main, *box);
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+f", "Up", "Return"}));
  const std::optional<int> exit = program_->WaitExit(Left());
  ASSERT_TRUE(exit) << Errors();
  EXPECT_EQ(*exit, 0) << Errors();
  EXPECT_EQ(ReadText(garbage), before);
}

// The two-track MIDI file on the command line (the driver chosen first):
// Space plays it and our JACK outputs sound; Space again and they fall
// below -60 dBFS. How long each took is printed (the goals, 500 ms to the
// sound and 1 s to the silence, are figures: sanitizer builds are slower).
TEST_F(EndToEnd, SpacePlaysTheSongAtOurJackOutputsAndSpaceStopsIt) {
  ASSERT_NO_FATAL_FAILURE(StartJack());
  const fs::path midi = install_->Root / "two-tracks.mid";
  fs::copy_file(fs::path(QUOR_E2E_DATA) / "two-tracks.mid", midi);
  // The trace marks where the start of the play stands on the way.
  Start({midi.string()}, "jack", {{"QUOR_TRACE", "1"}});
  TLineWatcher trace(errors_);
  const std::optional<Window> dialog = WaitWindowNamed("Quorvelle audio I/O Configuration");
  ASSERT_TRUE(dialog) << Errors();
  ASSERT_NO_FATAL_FAILURE(Keys(*dialog, {"Return"}));
  const std::optional<Window> main = WaitWindow([&](const std::string& n) { return n == midi.string(); });
  ASSERT_TRUE(main) << Errors();
  TJackListener ears;
  ASSERT_TRUE(ears.Ok());
  ASSERT_TRUE(WaitFor([&] { return ears.ConnectProgram(); })) << "the program has no JACK outputs; " << Errors();
  // The metronome on (Settings > Metronome, the menu's second item): its
  // clicks sound through our outputs whatever the song's parts play on.
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+s", "Down", "Return"}));
  // The arrange window (Window > Arrange, the menu's first item) shows the
  // play position on its ruler.
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+w", "Return"}));
  const std::optional<Window> arrange = WaitWindowNamed("Arrange");
  ASSERT_TRUE(arrange) << Errors();
  // Its ruler: the window's pale yellow, once the window has settled (the
  // same box in two shots in a row).
  QRect ruler, seen;
  ASSERT_TRUE(WaitFor([&] {
    seen = ruler;
    ruler = RulerAreaIn(xvfb_->Screenshot(), xvfb_->Geometry(*arrange));
    return ruler.width() > 100 && ruler == seen;
  })) << "no ruler in the arrange window; " << Errors();
  Shot("song-loaded");
  // Silence before the key.
  const auto quiet = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(ears.PeakSince(quiet), -60);

  ASSERT_NO_FATAL_FAILURE(Focus(*main));
  // The key goes out while xdotool runs: between the command's start and
  // its end (one press and release, no delay after it).
  const auto play = Clock::now();
  ASSERT_NO_FATAL_FAILURE(Xdo("key --delay 0 space"));
  const auto sent = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return ears.FirstLoudAfter(play, -60).has_value() || Clock::now() - play > std::chrono::seconds(10); }));
  const std::optional<Clock::time_point> heard = ears.FirstLoudAfter(play, -60);
  Shot("playing");
  ASSERT_TRUE(heard) << "nothing came out of our JACK outputs (" << ears.ProgramPorts() << "); " << Errors();
  // The ruler's play position moves while the song plays: within a second
  // of the server's clock (about 20 pixels of the ruler at real speed).
  const QImage rulerAt = xvfb_->Screenshot();
  const int64_t framesAt = ears.Frames();
  ASSERT_TRUE(WaitFor([&] { return ears.Frames() - framesAt >= 48000; })) << "the server's clock stood still";
  EXPECT_GT(ChangedPixelsIn(rulerAt, xvfb_->Screenshot(), ruler), 0) << "the ruler stood still while playing";
  auto ms = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  };
  std::printf("Space to the first sound at our JACK outputs: %.1f ms from the key command's start, %.1f ms from its "
              "end (goals < 500 ms; pre-roll + two periods < 115 ms)\n",
              ms(play, *heard), ms(sent, *heard));
  if (const std::optional<Clock::time_point> started = trace.SeenAfter("SoundMixer.OnInitPlayCB", play))
    std::printf("  of which: key command's end to the play's start notice on stderr %.1f ms, notice to the sound "
                "%.1f ms\n",
                ms(sent, *started), ms(*started, *heard));

  const auto stop = Clock::now();
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"space"}));
  // From a second after the key on, two whole beats stay quiet (the clicks
  // of a play still running would come in them).
  ASSERT_TRUE(WaitFor([&] { return Clock::now() - stop >= std::chrono::seconds(2); }));
  Shot("stopped");
  EXPECT_LT(ears.PeakSince(stop + std::chrono::seconds(1)), -60) << "our outputs still sound after the stop";
  // After the stop the ruler stands still.
  const QImage stoppedAt = xvfb_->Screenshot();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(ChangedPixelsIn(stoppedAt, xvfb_->Screenshot(), ruler), 0) << "the ruler moves after the stop";
  const std::optional<Clock::time_point> last = ears.LastLoudAfter(stop, -60);
  if (last)
    std::printf("Space to silence at our JACK outputs: %.1f ms (goal < 1000 ms)\n",
                std::chrono::duration<double, std::milli>(*last - stop).count());
  else
    std::printf("Space to silence at our JACK outputs: no sound after the key (goal < 1000 ms)\n");
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+f", "Up", "Return"}));
  const std::optional<int> exit = program_->WaitExit(Left());
  ASSERT_TRUE(exit) << Errors();
  EXPECT_EQ(*exit, 0) << Errors();
}

// Drivers that name nothing the machine has: the program says it needs an
// audio driver in a box captioned with its title, and ends with code 1.
TEST_F(EndToEnd, NoUsableAudioDriverGivesTheTitledBoxAndExitCode1) {
  Start({}, "none-such");
  const std::optional<Window> box = WaitWindowNamed("Quorvelle Quor6");
  ASSERT_TRUE(box) << Errors();
  Shot("no-driver-box");
  EXPECT_FALSE(xvfb_->FindWindow(IsMainCaption));
  ASSERT_NO_FATAL_FAILURE(Keys(*box, {"Return"}));
  const std::optional<int> exit = program_->WaitExit(Left());
  ASSERT_TRUE(exit) << Errors();
  EXPECT_EQ(*exit, 1) << Errors();
}

// A start that cannot make its settings or data folder says why in a box
// (a desktop start has no terminal) and ends with code 1; without a display
// it says that none was found, on standard error, and ends with code 1 too
// (no abort, no core file).
TEST_F(EndToEnd, AStartThatCannotMakeItsFoldersSaysWhyInABoxAndWithoutADisplayEndsWithCode1) {
  const fs::path file = install_->Root / "a-file";
  std::ofstream(file) << "not a folder";
  struct Case {
    const char* variable;
    std::string said;  // on standard error, and in the box
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME", "The program settings could not be opened or saved. " + file.string()},
      {"XDG_DATA_HOME", "Could not create user application data: the folder " + (file / "Quorvelle").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    Start({}, "null", {{c.variable, file.string()}});
    const std::optional<Window> box = WaitWindowNamed("Quorvelle");
    ASSERT_TRUE(box) << Errors();
    Shot(std::string("cannot-start-") + c.variable);
    EXPECT_NE(ReadText(errors_).find(c.said), std::string::npos) << Errors();
    // The box holds the program until it is answered.
    EXPECT_FALSE(program_->WaitExit(std::chrono::milliseconds(300)).has_value());
    ASSERT_NO_FATAL_FAILURE(Keys(*box, {"Return"}));
    const std::optional<int> exit = program_->WaitExit(Left());
    ASSERT_TRUE(exit) << Errors();
    EXPECT_EQ(*exit, 1) << Errors();
  }
  Start({}, "null", {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", ""}});
  const std::optional<int> exit = program_->WaitExit(Left());
  ASSERT_TRUE(exit) << Errors();
  EXPECT_EQ(*exit, 1) << Errors();
  EXPECT_NE(ReadText(errors_).find("no display found"), std::string::npos) << Errors();
  EXPECT_EQ(ReadText(errors_).find("Reinstalling"), std::string::npos) << Errors();
}

// The staves the notation window shows on its paper.
std::vector<int> StavesShown(const TXvfb& x, Window notation) {
  const QImage shot = x.Screenshot();
  const TPaper paper = PaperIn(shot, x.Geometry(notation));
  return paper.Bounds.isEmpty() ? std::vector<int>{} : StavesIn(shot, paper.Bounds);
}

// File > Open through the menu bar, the MIDI file's path typed into the
// file dialog, Enter: the notation window shows its score, two staves a
// system and as many systems as page 1 of the file's layout has, and the
// main window's caption names the file.
TEST_F(EndToEnd, FileOpenThroughTheMenuAndTheFileDialogShowsTheScore) {
  const fs::path midi = install_->Root / "two-tracks.mid";
  fs::copy_file(fs::path(QUOR_E2E_DATA) / "two-tracks.mid", midi);
  const TSongFacts expected = ImportedFacts(midi);
  ASSERT_EQ(expected.Error, "");
  ASSERT_GT(expected.Page1Systems, 0);
  ASSERT_NO_FATAL_FAILURE(StartJack());
  Start({}, "jack");
  const std::optional<Window> dialog = WaitWindowNamed("Quorvelle audio I/O Configuration");
  ASSERT_TRUE(dialog) << Errors();
  ASSERT_NO_FATAL_FAILURE(Keys(*dialog, {"Return"}));
  const std::optional<Window> main = WaitWindow(IsMainCaption);
  ASSERT_TRUE(main) << Errors();
  const std::optional<Window> notation = WaitScore();
  ASSERT_TRUE(notation) << Errors();
  // Tall enough for the whole first page's systems.
  ASSERT_NO_FATAL_FAILURE(Xdo("windowsize --sync " + std::to_string(*notation) + " 800 1250"));
  const auto before = xvfb_->Windows();
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+f", "Down", "Return"}));
  const std::optional<Window> files = WaitNewWindow(before);
  ASSERT_TRUE(files) << "no file dialog; " << Errors();
  Shot("open-dialog");
  ASSERT_NO_FATAL_FAILURE(Focus(*files));
  ASSERT_NO_FATAL_FAILURE(Type(midi.string()));
  Shot("open-dialog-typed");
  ASSERT_NO_FATAL_FAILURE(Keys(*files, {"Return"}, false));
  ASSERT_TRUE(WaitWindow([&](const std::string& n) { return n == midi.string(); })) << Errors();
  const size_t staves = 2 * static_cast<size_t>(expected.Page1Systems);
  WaitFor([&] { return StavesShown(*xvfb_, *notation).size() == staves; });
  Shot("opened-midi");
  EXPECT_EQ(StavesShown(*xvfb_, *notation).size(), staves) << expected.Page1Systems << " systems on page 1";
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+f", "Up", "Return"}));
  const std::optional<int> exit = program_->WaitExit(Left());
  ASSERT_TRUE(exit) << Errors();
  EXPECT_EQ(*exit, 0) << Errors();
}

// Copies a file the suite saved for outside checks.
void KeepForOutsideChecks(const fs::path& file, const std::string& name) {
  const char* artifacts = std::getenv("QUOR_TEST_ARTIFACTS");
  if (!artifacts || !*artifacts) return;
  std::error_code ec;
  fs::create_directories(fs::path(artifacts) / "e2e", ec);
  fs::copy_file(file, fs::path(artifacts) / "e2e" / name, fs::copy_options::overwrite_existing, ec);
}

// Editing on the page, then saving it. The note tool (the tool bar's button
// after the pressed arrow tool, found in the screenshot), a click at bar 3,
// beat 1 on the top staff's middle line: a note head appears there. The
// arrow tool, a click on the first note of bar 1, Delete: its head is gone;
// Ctrl+Z: it is back. Points come from the staff and bar lines of the
// screenshot's paper.
// File > Save as, a new song file's name typed, Enter; File > Exit ends the
// program with no question and code 0. Started again with the saved song,
// JACK opens without the driver dialog and the score shows. The saved file
// holds the imported song's parts, bars and notes and the entered B4 at
// bar 3; "mru.txt" names it, the settings hold the windows' placements and
// "JACK", and the MIDI file is as it was.
TEST_F(EndToEnd, NotesEditedOnThePageAreSavedAsASongThatReopensWithoutTheDriverDialog) {
  const fs::path midi = install_->Root / "two-tracks.mid", saved = install_->Root / "saved.qvr";
  fs::copy_file(fs::path(QUOR_E2E_DATA) / "two-tracks.mid", midi);
  const std::string midiBytes = ReadText(midi);
  const TSongFacts expected = ImportedFacts(midi);
  ASSERT_EQ(expected.Error, "");
  ASSERT_NO_FATAL_FAILURE(StartJack());
  Start({midi.string()}, "jack");
  const std::optional<Window> dialog = WaitWindowNamed("Quorvelle audio I/O Configuration");
  ASSERT_TRUE(dialog) << Errors();
  ASSERT_NO_FATAL_FAILURE(Keys(*dialog, {"Return"}));
  const std::optional<Window> main = WaitWindow([&](const std::string& n) { return n == midi.string(); });
  ASSERT_TRUE(main) << Errors();
  const std::optional<Window> notation = WaitScore();
  ASSERT_TRUE(notation) << Errors();
  Shot("imported");

  // The staves and bar lines of the first system on the paper.
  const QRect g = xvfb_->Geometry(*notation);
  QImage shot = xvfb_->Screenshot();
  const QRect paper = PaperIn(shot, g).Bounds;
  const std::vector<std::array<int, 5>> staves = StaffLinesIn(shot, paper);
  ASSERT_GE(staves.size(), 2u);
  const std::array<int, 5>& lines = staves[0];
  const int top = lines[0], gap = (lines[4] - lines[0] + 2) / 4;
  // The lines between bars 1|2, 2|3 and 3|4 (the system's opening line
  // joins both staves; its closing line is the last).
  const std::vector<int> bars = BarLinesIn(shot, paper, lines[0], lines[4]);
  std::string seen;
  for (int x : bars) seen += " " + std::to_string(x);
  ASSERT_GE(bars.size(), 3u) << "bar lines of the first system:" << seen;
  auto click = [&](int x, int y) {
    ASSERT_NO_FATAL_FAILURE(Xdo("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1"));
  };
  auto inkAround = [&](const QImage& image, int x, int y) { return InkIn(image, QRect(x - gap, y - gap / 2, 2 * gap, gap)); };

  // The note tool: the tool bar's button after the pressed one (the arrow).
  const TToolRow tools = ToolRowIn(shot, QRect(g.left(), g.top(), g.width(), 30));
  ASSERT_GE(tools.Pressed, 0) << "no pressed tool button";
  ASSERT_LT(size_t(tools.Pressed + 1), tools.Buttons.size());
  const auto centre = [](std::pair<int, int> b) { return (b.first + b.second) / 2; };
  ASSERT_NO_FATAL_FAILURE(click(centre(tools.Buttons[size_t(tools.Pressed + 1)]), g.top() + 14));
  // Bar 3, beat 1, on the top staff's middle line (B4 in the treble clef).
  const int noteX = bars[1] + gap + 3, noteY = lines[2];
  const int before3 = inkAround(shot, noteX, noteY);
  ASSERT_NO_FATAL_FAILURE(click(noteX, noteY));
  ASSERT_TRUE(WaitFor([&] { return inkAround(xvfb_->Screenshot(), noteX, noteY) > before3 + gap * 3; }))
      << "no note head at bar 3";
  Shot("note-entered");

  // The arrow tool, the first note of bar 1 (C4 on its ledger line), Delete.
  ASSERT_NO_FATAL_FAILURE(click(centre(tools.Buttons[size_t(tools.Pressed)]), g.top() + 14));
  shot = xvfb_->Screenshot();
  const int c4 = lines[4] + gap;
  int headX = -1;
  for (int x = paper.left() + 1, run = 0; x < bars[0] && headX < 0; ++x) {
    run = qGray(shot.pixel(x, c4)) < 80 ? run + 1 : 0;
    if (run > gap + gap / 2) headX = x - run / 2;
  }
  ASSERT_GT(headX, 0) << "no ledger-line note in bar 1";
  const int withHead = inkAround(shot, headX, c4);
  ASSERT_NO_FATAL_FAILURE(click(headX, c4));
  ASSERT_NO_FATAL_FAILURE(Keys(*notation, {"Delete"}));
  ASSERT_TRUE(WaitFor([&] { return inkAround(xvfb_->Screenshot(), headX, c4) < withHead / 2; }))
      << "the first note's head is still there";
  Shot("note-deleted");
  ASSERT_NO_FATAL_FAILURE(Keys(*notation, {"ctrl+z"}));
  ASSERT_TRUE(WaitFor([&] { return inkAround(xvfb_->Screenshot(), headX, c4) >= withHead * 3 / 4; }))
      << "Ctrl+Z did not bring the note back";
  Shot("note-back");

  // File: New, Open..., Reopen, Save, Save as...
  const auto before = xvfb_->Windows();
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+f", "Down", "Down", "Down", "Down", "Return"}));
  const std::optional<Window> files = WaitNewWindow(before);
  ASSERT_TRUE(files) << "no file dialog; " << Errors();
  Shot("save-as-dialog");
  ASSERT_NO_FATAL_FAILURE(Focus(*files));
  ASSERT_NO_FATAL_FAILURE(Keys(*files, {"ctrl+a"}, false));
  ASSERT_NO_FATAL_FAILURE(Type(saved.string()));
  ASSERT_NO_FATAL_FAILURE(Keys(*files, {"Return"}, false));
  ASSERT_TRUE(WaitWindow([&](const std::string& n) { return n == saved.string(); })) << Errors();
  Shot("saved");
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+f", "Up", "Return"}));
  std::optional<int> exit = program_->WaitExit(Left());
  ASSERT_TRUE(exit) << "the program did not end (a question?); " << Errors();
  EXPECT_EQ(*exit, 0) << Errors();

  Start({saved.string()}, "jack");
  const std::optional<Window> reopened = WaitWindow([&](const std::string& n) {
    return n == saved.string() || n == "Quorvelle audio I/O Configuration";
  });
  ASSERT_TRUE(reopened) << Errors();
  EXPECT_FALSE(xvfb_->FindWindow([](const std::string& n) { return n == "Quorvelle audio I/O Configuration"; }))
      << "the driver dialog came again";
  ASSERT_TRUE(WaitScore()) << Errors();
  Shot("reopened");
  ASSERT_NO_FATAL_FAILURE(Keys(*reopened, {"alt+f", "Up", "Return"}));
  exit = program_->WaitExit(Left());
  ASSERT_TRUE(exit) << Errors();
  EXPECT_EQ(*exit, 0) << Errors();

  KeepForOutsideChecks(saved, "saved.qvr");
  const TSongFacts song = SavedFacts(saved);
  ASSERT_EQ(song.Error, "");
  EXPECT_EQ(song.Parts, 2);
  EXPECT_EQ(expected.Bars, 16) << "the file's last notes end on the closing bar line";
  EXPECT_EQ(song.Bars, expected.Bars);
  std::vector<TNoteFact> entered, others;
  for (const TNoteFact& n : song.Notes)
    (n.Part == 0 && n.Bar == 2 && n.Tick == 0 && n.Pitch == 71 ? entered : others).push_back(n);
  EXPECT_EQ(entered.size(), 1u) << "the note entered at bar 3";
  EXPECT_EQ(others, expected.Notes);
  EXPECT_NE(ReadText(install_->UserData() / "mru.txt").find(saved.string()), std::string::npos);
  const std::string settings = SettingsText();
  for (const char* held : {"JACK", "MasterToolbarForm", "ArrDeskForm", "SoundMixForm"})
    EXPECT_NE(settings.find(held), std::string::npos) << held;
  EXPECT_EQ(ReadText(midi), midiBytes);
}

// Step entry: the MIDI file on the command line, F9, a key played on the
// test's MIDI keyboard (a JACK MIDI port the program reads), F2: the save
// dialog offers the song file's name beside the MIDI file, Enter, Exit.
// The saved song holds the played note where the step cursor stood (the
// song's start, in the first part) beside the imported notes, and the MIDI
// file is as it was.
TEST_F(EndToEnd, StepEntryTakesANoteFromOurJackMidiInputAndF2SavesASongFile) {
  const fs::path midi = install_->Root / "two-tracks.mid", saved = install_->Root / "two-tracks.qvr";
  fs::copy_file(fs::path(QUOR_E2E_DATA) / "two-tracks.mid", midi);
  const std::string midiBytes = ReadText(midi);
  const TSongFacts imported = ImportedFacts(midi);
  ASSERT_EQ(imported.Error, "");
  // Late cycles wait for the clients: on a busy machine a cycle the
  // program's client misses would otherwise lose the key the test played.
  ASSERT_NO_FATAL_FAILURE(StartJack(TJackCycles::WaitForClients));
  TJackKeys keys;
  ASSERT_TRUE(keys.Ok());
  Start({midi.string()}, "jack");
  const std::optional<Window> dialog = WaitWindowNamed("Quorvelle audio I/O Configuration");
  ASSERT_TRUE(dialog) << Errors();
  ASSERT_NO_FATAL_FAILURE(Keys(*dialog, {"Return"}));
  const std::optional<Window> main = WaitWindow([&](const std::string& n) { return n == midi.string(); });
  ASSERT_TRUE(main) << Errors();
  ASSERT_TRUE(WaitScore()) << Errors();
  ASSERT_TRUE(WaitFor([&] { return keys.Heard(); })) << "the program does not read our MIDI port; " << Errors();
  // The key is played once the tool bar shows step entry on, as a
  // musician would: until the program has read F9, a note is no entry.
  const QRect window = xvfb_->Geometry(*main);
  const QRect menusAndTools(window.left(), window.top(), window.width(), 60);
  const QImage off = xvfb_->Screenshot().copy(menusAndTools);
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"F9"}));
  ASSERT_TRUE(WaitFor([&] { return xvfb_->Screenshot().copy(menusAndTools) != off; }))
      << "the tool bar does not show step entry on; " << Errors();
  Shot("step-entry-on");
  constexpr uint8_t kPitch = 79, kVelocity = 99;
  keys.Send(0x90, kPitch, kVelocity);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  keys.Send(0x80, kPitch, 0);
  const auto before = xvfb_->Windows();
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"F2"}));
  const std::optional<Window> files = WaitNewWindow(before);
  ASSERT_TRUE(files) << "no save dialog; " << Errors();
  Shot("save-dialog");
  ASSERT_NO_FATAL_FAILURE(Keys(*files, {"Return"}));
  ASSERT_TRUE(WaitWindow([&](const std::string& n) { return n == saved.string(); })) << Errors();
  Shot("saved");
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+f", "Up", "Return"}));
  const std::optional<int> exit = program_->WaitExit(Left());
  ASSERT_TRUE(exit) << Errors();
  EXPECT_EQ(*exit, 0) << Errors();

  KeepForOutsideChecks(saved, "step-entry.qvr");
  EXPECT_EQ(ReadText(midi), midiBytes);
  const TSongFacts song = SavedFacts(saved);
  ASSERT_EQ(song.Error, "");
  std::vector<TNoteFact> entered, others;
  for (const TNoteFact& n : song.Notes) (n.Pitch == kPitch ? entered : others).push_back(n);
  ASSERT_EQ(entered.size(), 1u) << "the played note is not in the song";
  EXPECT_EQ(entered[0].Part, 0);
  EXPECT_EQ(entered[0].Bar, 0);
  EXPECT_EQ(entered[0].Tick, 0);
  EXPECT_EQ(entered[0].Velocity, kVelocity);
  EXPECT_GT(entered[0].Length, 0);
  EXPECT_EQ(others, imported.Notes);
  EXPECT_EQ(song.Bars, 16);
}

// A figure, not a bound: the main thread's CPU while a 16-part song
// plays with paging during play on, the arrange window following the play
// and the mixer's meters running, over 10 s (goal < 10 % of one core).
TEST_F(EndToEnd, MainThreadCpuWhileASixteenPartSongPlaysWithPaging) {
  ASSERT_NO_FATAL_FAILURE(StartJack());
  const fs::path midi = install_->Root / "sixteen-parts.mid";
  WriteManyPartsMidi(midi, 16, 60);
  Start({midi.string()}, "jack");
  const std::optional<Window> dialog = WaitWindowNamed("Quorvelle audio I/O Configuration");
  ASSERT_TRUE(dialog) << Errors();
  ASSERT_NO_FATAL_FAILURE(Keys(*dialog, {"Return"}));
  const std::optional<Window> main = WaitWindow([&](const std::string& n) { return n == midi.string(); });
  ASSERT_TRUE(main) << Errors();
  ASSERT_TRUE(WaitScore()) << Errors();
  // Settings: Step entry, Metronome, Punch in, Loop, Page during play.
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+s", "Down", "Down", "Down", "Down", "Return"}));
  // Window > Arrange.
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+w", "Return"}));
  ASSERT_TRUE(WaitWindowNamed("Arrange")) << Errors();
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"space"}));
  // Into the play before the measure.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Shot("playing");
  const pid_t pid = program_->Pid();
  const auto cpu0 = ThreadCpu(pid, pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const auto cpu1 = ThreadCpu(pid, pid);
  const auto t1 = Clock::now();
  Shot("paged");
  const double share = 100 * (cpu1 - cpu0).count() / std::chrono::duration<double>(t1 - t0).count();
  std::printf("Main thread CPU while 16 parts play with paging, the arrange window and meters: %.1f %% of one core "
              "(goal < 10 %%)\n",
              share);
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"space"}));
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+f", "Up", "Return"}));
  const std::optional<int> exit = program_->WaitExit(Left());
  ASSERT_TRUE(exit) << Errors();
  EXPECT_EQ(*exit, 0) << Errors();
}

// The picture of a window's area of the root window.
QImage WindowPicture(const TXvfb& x, Window window) { return x.Screenshot().copy(x.Geometry(window)); }

// The staff tops of a page picture, as offsets from the paper's top.
std::vector<int> StaffOffsets(const QImage& shot, const QRect& paper) {
  std::vector<int> tops = StavesIn(shot, paper);
  for (int& t : tops) t -= paper.top();
  return tops;
}

// Printing from the notation window. A MIDI file of one track and forty
// bars on the command line; a click on the notation window's page; File >
// Print: the print job dialog (Return prints every bar), the print dialog
// (Return prints to its PDF file in the home folder). The PDF has as many
// pages as the window shows with PageDown, the music font is embedded, and
// page 1 has staves where the window's screenshot of page 1 has them. File
// > Export graphics, "File", OK, a file name: the file is an enhanced
// metafile.
TEST_F(EndToEnd, FilePrintWritesTheWindowsPagesToAPdfAndExportGraphicsAMetafile) {
  for (const char* tool : {"pdfinfo", "pdffonts", "pdftoppm", "file"})
    ASSERT_TRUE(OnPath(tool)) << tool << " is not installed (scripts/debian-packages)";
  ASSERT_NO_FATAL_FAILURE(StartJack());
  const fs::path midi = install_->Root / "one-track.mid", emf = install_->Root / "page.emf";
  WriteManyPartsMidi(midi, 1, 40);
  Start({midi.string()}, "jack");
  const std::optional<Window> dialog = WaitWindowNamed("Quorvelle audio I/O Configuration");
  ASSERT_TRUE(dialog) << Errors();
  ASSERT_NO_FATAL_FAILURE(Keys(*dialog, {"Return"}));
  const std::optional<Window> main = WaitWindow([&](const std::string& n) { return n == midi.string(); });
  ASSERT_TRUE(main) << Errors();
  const std::optional<Window> notation = WaitScore();
  ASSERT_TRUE(notation) << Errors();

  // A click on the page's margin makes the notation window the one the
  // File menu's notation commands act on.
  const QRect paper = PaperIn(xvfb_->Screenshot(), xvfb_->Geometry(*notation)).Bounds;
  ASSERT_NO_FATAL_FAILURE(Focus(*notation));
  ASSERT_NO_FATAL_FAILURE(Xdo("mousemove --sync " + std::to_string(paper.left() + 6) + " " +
                              std::to_string(paper.top() + 6) + " click 1"));
  Shot("notation-clicked");
  auto before = xvfb_->Windows();
  // File: ... Print setup..., Print..., Exit.
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+f", "Up", "Up", "Return"}));
  const std::optional<Window> job = WaitNewWindow(before);
  ASSERT_TRUE(job) << Errors();
  Shot("print-job-dialog");
  // With Print greyed the keys reach Print setup's "Page Setup" instead.
  for (const auto& [w, name] : xvfb_->Windows())
    if (w == *job) ASSERT_EQ(name, "Print") << "File > Print was not the command chosen";
  before = xvfb_->Windows();
  ASSERT_NO_FATAL_FAILURE(Keys(*job, {"Return"}));
  const std::optional<Window> printDialog = WaitNewWindow(before);
  ASSERT_TRUE(printDialog) << "no print dialog; " << Errors();
  Shot("print-dialog");
  ASSERT_NO_FATAL_FAILURE(Keys(*printDialog, {"Return"}));
  // The dialog's file output: a PDF in the home folder, whole once pdfinfo
  // reads it.
  fs::path pdf;
  int pages = 0;
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(install_->Home, ec))
      if (e.path().extension() == ".pdf") pdf = e.path();
    if (pdf.empty()) return false;
    const TRun info = RunCommand("pdfinfo '" + pdf.string() + "'");
    const size_t at = info.Output.find("Pages:");
    if (info.Exit != 0 || at == std::string::npos) return false;
    pages = std::atoi(info.Output.c_str() + at + 6);
    return pages > 0;
  })) << "no PDF printed; " << Errors();
  KeepForOutsideChecks(pdf, "printed.pdf");
  EXPECT_GE(pages, 2) << "forty bars take more than a page";

  // The music font, embedded.
  const TRun fonts = RunCommand("pdffonts '" + pdf.string() + "'");
  ASSERT_EQ(fonts.Exit, 0) << fonts.Output;
  bool musicEmbedded = false;
  std::istringstream lines(fonts.Output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    if (w.size() >= 7 && w[0].find("QuorvelleB") != std::string::npos) musicEmbedded = w[w.size() - 5] == "yes";
  }
  EXPECT_TRUE(musicEmbedded) << fonts.Output;

  // The window now lays its pages out on the printer's paper: page 1 from
  // the start (Home), then PageDown to each further page; one more changes
  // nothing.
  ASSERT_NO_FATAL_FAILURE(Keys(*notation, {"Home"}));
  QRect page1;
  std::vector<int> shownStaves;
  ASSERT_TRUE(WaitFor([&] {
    const QImage shot = xvfb_->Screenshot();
    page1 = PaperIn(shot, xvfb_->Geometry(*notation)).Bounds;
    shownStaves = page1.isEmpty() ? std::vector<int>{} : StaffOffsets(shot, page1);
    return shownStaves.size() >= 2;
  })) << Errors();
  Shot("page-1");
  QImage shown = WindowPicture(*xvfb_, *notation);
  int windowPages = 1;
  for (; windowPages < pages + 1; ++windowPages) {
    ASSERT_NO_FATAL_FAILURE(Keys(*notation, {"Next"}));
    if (windowPages < pages) {
      // A new picture, the same in two looks running (drawn whole).
      QImage last = shown;
      ASSERT_TRUE(WaitFor([&] {
        const QImage now = WindowPicture(*xvfb_, *notation);
        const bool settled = now != shown && now == last;
        last = now;
        return settled;
      })) << "PageDown showed no page " << windowPages + 1;
      shown = last;
    } else {
      // Past the last page: the picture stays.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      EXPECT_EQ(WindowPicture(*xvfb_, *notation), shown) << "the window shows more pages than the PDF's " << pages;
    }
  }
  Shot("last-page");

  // Page 1 of the PDF at the window's scale: its staves stand where the
  // window showed them.
  const fs::path png = install_->Root / "page1";
  const TRun render = RunCommand("pdftoppm -png -f 1 -l 1 -singlefile -scale-to-x " + std::to_string(page1.width()) +
                                 " -scale-to-y -1 '" + pdf.string() + "' '" + png.string() + "'");
  ASSERT_EQ(render.Exit, 0) << render.Output;
  const QImage printed(QString::fromStdString(png.string() + ".png"));
  ASSERT_FALSE(printed.isNull());
  const std::vector<int> printedStaves = StaffOffsets(printed, printed.rect());
  std::string seen;
  for (int y : printedStaves) seen += " " + std::to_string(y);
  for (int y : shownStaves)
    EXPECT_TRUE(std::any_of(printedStaves.begin(), printedStaves.end(), [y](int p) { return std::abs(p - y) <= 4; }))
        << "no printed staff near the window's at " << y << "; printed:" << seen;

  // File: ... Save packed, Export graphics..., Render to disk..., Print
  // setup..., Print..., Exit. In the dialog: Down chooses "File", Tab goes
  // on to OK past the resolution and the four edits and Full page.
  before = xvfb_->Windows();
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+f", "Up", "Up", "Up", "Up", "Up", "Return"}));
  const std::optional<Window> exporter = WaitNewWindow(before);
  ASSERT_TRUE(exporter) << "no export dialog; " << Errors();
  Shot("export-dialog");
  before = xvfb_->Windows();
  ASSERT_NO_FATAL_FAILURE(Keys(*exporter, {"Down", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"}));
  const std::optional<Window> files = WaitNewWindow(before);
  ASSERT_TRUE(files) << "no file dialog; " << Errors();
  ASSERT_NO_FATAL_FAILURE(Focus(*files));
  ASSERT_NO_FATAL_FAILURE(Type(emf.string()));
  ASSERT_NO_FATAL_FAILURE(Keys(*files, {"Return"}, false));
  std::string kind;
  ASSERT_TRUE(WaitFor([&] {
    kind = RunCommand("file -b '" + emf.string() + "'").Output;
    return kind.find("Windows Enhanced Metafile") != std::string::npos;
  })) << kind << Errors();
  KeepForOutsideChecks(emf, "page.emf");
  Shot("exported");
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+f", "Up", "Return"}));
  const std::optional<int> exit = program_->WaitExit(Left());
  ASSERT_TRUE(exit) << Errors();
  EXPECT_EQ(*exit, 0) << Errors();
}

// A MIDI file that sets no volume (two-tracks.mid) on the command line:
// Space plays it and our JACK outputs sound, from its parts alone (no
// metronome). Saved as a song file and the program ended, started again
// with that song file: Space plays it and our outputs sound again.
TEST_F(EndToEnd, AMidiFileWithoutVolumesSoundsAndSoDoesTheSongSavedFromIt) {
  ASSERT_NO_FATAL_FAILURE(StartJack());
  const fs::path midi = install_->Root / "two-tracks.mid", saved = install_->Root / "sounding.qvr";
  fs::copy_file(fs::path(QUOR_E2E_DATA) / "two-tracks.mid", midi);
  TJackListener ears;
  ASSERT_TRUE(ears.Ok());
  // Space in the main window, then the parts' sound at our outputs; Space
  // again stops it.
  auto playAndHear = [&](Window main, const std::string& step) {
    ASSERT_TRUE(WaitFor([&] { return ears.ConnectProgram(); })) << "the program has no JACK outputs; " << Errors();
    const auto quiet = Clock::now();
    ASSERT_NO_FATAL_FAILURE(Focus(main));
    ASSERT_NO_FATAL_FAILURE(Keys(main, {"space"}));
    const bool heard = WaitFor([&] { return ears.FirstLoudAfter(quiet, -40).has_value(); });
    Shot(step);
    ASSERT_TRUE(heard) << "the song played silent at our JACK outputs (" << ears.ProgramPorts() << "); " << Errors();
    std::printf("%s: peak %.1f dBFS at our JACK outputs\n", step.c_str(), ears.PeakSince(quiet));
    ASSERT_NO_FATAL_FAILURE(Keys(main, {"space"}));
  };

  Start({midi.string()}, "jack");
  const std::optional<Window> dialog = WaitWindowNamed("Quorvelle audio I/O Configuration");
  ASSERT_TRUE(dialog) << Errors();
  ASSERT_NO_FATAL_FAILURE(Keys(*dialog, {"Return"}));
  const std::optional<Window> main = WaitWindow([&](const std::string& n) { return n == midi.string(); });
  ASSERT_TRUE(main) << Errors();
  ASSERT_NO_FATAL_FAILURE(playAndHear(*main, "imported-playing"));

  // File > Save as..., the song file's name, Enter; File > Exit.
  const auto before = xvfb_->Windows();
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+f", "Down", "Down", "Down", "Down", "Return"}));
  const std::optional<Window> files = WaitNewWindow(before);
  ASSERT_TRUE(files) << "no file dialog; " << Errors();
  ASSERT_NO_FATAL_FAILURE(Focus(*files));
  ASSERT_NO_FATAL_FAILURE(Keys(*files, {"ctrl+a"}, false));
  ASSERT_NO_FATAL_FAILURE(Type(saved.string()));
  ASSERT_NO_FATAL_FAILURE(Keys(*files, {"Return"}, false));
  ASSERT_TRUE(WaitWindow([&](const std::string& n) { return n == saved.string(); })) << Errors();
  ASSERT_NO_FATAL_FAILURE(Keys(*main, {"alt+f", "Up", "Return"}));
  std::optional<int> exit = program_->WaitExit(Left());
  ASSERT_TRUE(exit) << "the program did not end (a question?); " << Errors();
  EXPECT_EQ(*exit, 0) << Errors();

  Start({saved.string()}, "jack");
  const std::optional<Window> reopened = WaitWindow([&](const std::string& n) { return n == saved.string(); });
  ASSERT_TRUE(reopened) << Errors();
  ASSERT_NO_FATAL_FAILURE(playAndHear(*reopened, "reopened-playing"));
  ASSERT_NO_FATAL_FAILURE(Keys(*reopened, {"alt+f", "Up", "Return"}));
  exit = program_->WaitExit(Left());
  ASSERT_TRUE(exit) << Errors();
  EXPECT_EQ(*exit, 0) << Errors();
}

// A window manager (openbox) on the private X server: it frames each
// window and reparents it into its frame. Stopped with the case.
class TWindowManager {
 public:
  explicit TWindowManager(const TXvfb& x) : x_(x) {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("DISPLAY", x.Display.c_str(), 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TWindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  TWindowManager(const TWindowManager&) = delete;
  TWindowManager& operator=(const TWindowManager&) = delete;

  // The manager has announced itself on the root window.
  bool Running() const {
    ::Display* d = x_.X();
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format,
                                          &count, &after, &data) == Success &&
                       count == 1;
    if (data) XFree(data);
    return found;
  }

  // A framed window: the program's window, its name, its frame (the child
  // of the root window that holds it) and whether the manager has stated
  // that frame on the window (_NET_FRAME_EXTENTS: it has framed it).
  struct TFramed {
    Window Client = 0;
    std::string Name;
    QRect Frame;
    bool Known = false;
  };
  // The mapped frames and the named windows inside them.
  std::vector<TFramed> Framed() const {
    std::vector<TFramed> list;
    for (const auto& [top, name] : x_.Windows()) {
      TFramed f{top, name, x_.Geometry(top)};
      if (f.Name.empty()) FindNamed(top, 3, f);
      if (f.Name.empty()) continue;
      f.Known = f.Client != top && HasFrameExtents(f.Client);
      list.push_back(f);
    }
    return list;
  }

 private:
  bool HasFrameExtents(Window w) const {
    ::Display* d = x_.X();
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, w, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                                          &data) == Success &&
                       count == 4;
    if (data) XFree(data);
    return found;
  }
  void FindNamed(Window w, int depth, TFramed& f) const {
    if (depth == 0 || !f.Name.empty()) return;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(x_.X(), w, &root, &parent, &children, &n)) return;
    for (unsigned int i = 0; i < n && f.Name.empty(); ++i) {
      char* name = nullptr;
      if (XFetchName(x_.X(), children[i], &name) && name) {
        f.Client = children[i];
        f.Name = name;
        XFree(name);
      } else {
        FindNamed(children[i], depth - 1, f);
      }
    }
    if (children) XFree(children);
  }

  const TXvfb& x_;
  pid_t pid_ = -1;
};

// Under a window manager: the notation and arrange windows open with their
// frames below the main window's frame, and every dialog and tool window of
// the Settings and Window menus opens inside the screen, title bar and all.
TEST_F(EndToEnd, UnderAWindowManagerTheWindowsOpenBelowTheMainWindowAndInsideTheScreen) {
  if (!OnPath("openbox")) GTEST_SKIP() << "openbox is not installed";
  TWindowManager wm(*xvfb_);
  ASSERT_TRUE(WaitFor([&] { return wm.Running(); })) << "openbox did not start";
  ASSERT_NO_FATAL_FAILURE(StartJack());
  Start({}, "jack");
  const QRect screen(0, 0, 1600, 1300);
  auto framedText = [&] {
    std::string text;
    for (const auto& f : wm.Framed())
      text += " \"" + f.Name + "\" " + std::to_string(f.Frame.x()) + "," + std::to_string(f.Frame.y()) + " " +
              std::to_string(f.Frame.width()) + "x" + std::to_string(f.Frame.height()) + (f.Known ? "" : " (unframed)");
    return text;
  };
  // Each window is looked at once it is mapped and framed: the program
  // places its windows by their frames before they map.
  auto framed = [&](const std::function<bool(const TWindowManager::TFramed&)>& which) {
    std::optional<TWindowManager::TFramed> found;
    WaitFor([&] {
      found.reset();
      for (const auto& f : wm.Framed())
        if (f.Known && which(f)) found = f;
      return found.has_value();
    });
    return found;
  };
  auto framedNamed = [&](const std::string& name) {
    return framed([&](const TWindowManager::TFramed& f) { return f.Name == name; });
  };
  std::optional<TWindowManager::TFramed> dialog = framedNamed("Quorvelle audio I/O Configuration");
  ASSERT_TRUE(dialog) << framedText() << "\n" << Errors();
  EXPECT_TRUE(screen.contains(dialog->Frame)) << framedText();
  ASSERT_NO_FATAL_FAILURE(Keys(dialog->Client, {"Return"}));
  // The notation window shows the score: paper with ink on it.
  ASSERT_TRUE(WaitFor([&] {
    const std::optional<TWindowManager::TFramed> n = framedNamed("Notation");
    return n && PaperIn(xvfb_->Screenshot(), xvfb_->Geometry(n->Client)).Ink >= 200;
  })) << framedText() << "\n" << Errors();
  const std::optional<TWindowManager::TFramed> main = framedNamed("Quorvelle");
  ASSERT_TRUE(main) << framedText() << "\n" << Errors();
  const QRect top = main->Frame;
  EXPECT_EQ(top.topLeft(), QPoint(0, 0)) << framedText();
  EXPECT_TRUE(screen.contains(top)) << framedText();
  // The two editor windows a first start opens.
  for (const char* name : {"Notation", "Arrange"}) {
    SCOPED_TRACE(name);
    const std::optional<TWindowManager::TFramed> editor = framedNamed(name);
    ASSERT_TRUE(editor) << framedText();
    EXPECT_GE(editor->Frame.top(), top.bottom() + 1) << framedText();
    EXPECT_TRUE(screen.contains(editor->Frame)) << framedText();
  }
  Shot("framed-main-notation-and-arrange");

  // The Window menu's items that open a window of their own (the editor
  // windows show already, the mixer is docked in the arrange window, the
  // last item opens nothing), and the Settings menu's metronome settings.
  struct TItem {
    const char* Label;
    std::vector<std::string> Keys;
  };
  auto windowItem = [](int downs) {
    std::vector<std::string> keys{"alt+w"};
    keys.insert(keys.end(), size_t(downs), "Down");
    keys.push_back("Return");
    return keys;
  };
  const std::vector<TItem> items{
      {"Audio pool", windowItem(4)},
      {"Jump list", windowItem(5)},
      {"Song notes", windowItem(6)},
      {"MIDI input", windowItem(7)},
      {"MIDI remote control", windowItem(8)},
      {"Learn chords...", windowItem(9)},
      {"Device configuration...", windowItem(10)},
      {"Plug-in folders...", windowItem(11)},
      {"Metronome settings...", {"alt+s", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Right",
                                 "Return"}},
  };
  for (const TItem& item : items) {
    SCOPED_TRACE(item.Label);
    const std::vector<TWindowManager::TFramed> before = wm.Framed();
    ASSERT_NO_FATAL_FAILURE(Keys(main->Client, item.Keys));
    const std::optional<TWindowManager::TFramed> opened = framed([&](const TWindowManager::TFramed& f) {
      return std::none_of(before.begin(), before.end(), [&](const auto& b) { return b.Client == f.Client; });
    });
    ASSERT_TRUE(opened) << framedText() << "\n" << Errors();
    EXPECT_TRUE(screen.contains(opened->Frame)) << "\"" << opened->Name << "\"" << framedText();
    Shot(std::string("opened-") + item.Label);
    // Dialogs close with Escape; the other windows stay open.
    ASSERT_NO_FATAL_FAILURE(Keys(opened->Client, {"Escape"}));
  }
}

}  // namespace
}  // namespace quor::test
