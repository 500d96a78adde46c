// A private JACK server for tests: `jackd -n <unique name> -d dummy` (no
// sound card needed), started on first use, named in JACK_DEFAULT_SERVER
// and ended by its destructor. TJackProbeClient is a client of the test's
// own that feeds a known signal into a port and records another.
#pragma once
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/TestEnv.h"

extern char** environ;

namespace quor::test {

// A name for a test's own JACK client, of this process alone: libjack binds
// a client's socket at /dev/shm/jack_<client name>_<uid>_0, whatever its
// server, so two processes opening clients of one name at once (tests of
// other builds beside this one, each on its own server) take each other's
// socket and one open fails.
inline std::string JackClientName(const std::string& base) { return base + "-" + std::to_string(getpid()); }

// A turn of the machine's JACK servers. Test processes of every build and
// worktree take turns, one server at a time, a lock file each turn. More
// would fit jackd's registry (eight servers for the machine), but libjack
// names a client's socket after the client alone, whatever its server: two
// programs opening "Quorvelle" at once on two servers take each other's
// socket, and one finds no server. And each server removes, when it ends,
// the metadata store under /dev/shm that every libjack client of the user
// opens: a client opening then can die of a bus error. So a process uses
// libjack only in a turn (a test of a server that is not there takes one
// too). The wait for a turn is outside any case's own bound.
class TJackTurn {
 public:
  TJackTurn() {
    const auto asked = std::chrono::steady_clock::now();
    for (;;) {
      const int fd = open("/tmp/quorvelle-test-jackd.0.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
      if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
        lock_ = fd;
        CountJackTurn(+1);
        break;
      }
      if (fd >= 0) close(fd);
      // The turn is taken: the next comes when a test ends its server.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Waited = std::chrono::steady_clock::now() - asked;
  }
  ~TJackTurn() {
    if (lock_ < 0) return;
    CountJackTurn(-1);
    close(lock_);
  }
  TJackTurn(const TJackTurn&) = delete;
  TJackTurn& operator=(const TJackTurn&) = delete;

  // How long the turn took to come.
  std::chrono::steady_clock::duration Waited{};

 private:
  int lock_ = -1;
};

// How the server treats a client that is late in a cycle.
enum class TJackCycles {
  // The server's default: the cycle ends on time without the late client,
  // which loses or repeats what it gives in that cycle (an xrun).
  OnTime,
  // The cycle waits for every client (up to two seconds): on a busy machine
  // cycles come late, but each client's output reaches the next, once.
  WaitForClients,
};

class TJackServer {
 public:
  explicit TJackServer(int rate = 48000, int period = 64, TJackCycles cycles = TJackCycles::OnTime)
      : Waited(turn_.Waited) {
    EndOrphanedServers();
    static int serial = 0;
    name_ = "quortest-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    const std::string r = std::to_string(rate), p = std::to_string(period);
    std::vector<std::string> args = {"jackd", "-n", name_};
    if (cycles == TJackCycles::WaitForClients) args.insert(args.end(), {"-S", "-t", "2000"});
    args.insert(args.end(), {"-d", "dummy", "-r", r, "-p", p});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const char* tmp = std::getenv("TMPDIR");
    log_ = std::string(tmp ? tmp : "/tmp") + "/" + name_ + ".log";
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawnp(&pid_, "jackd", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    jack_set_error_function([](const char*) {});  // the waits below fail until it is up
    // Up when a client can connect.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      jack_status_t status;
      if (jack_client_t* c = jack_client_open(JackClientName("quortest-wait").c_str(), JackNoStartServer, &status)) {
        jack_client_close(c);
        up_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The process lists JACK from now on (where its test chose no list).
    if (up_) CountJackServer(+1);
    counted_ = up_;
  }
  ~TJackServer() {
    Kill();
    if (counted_) CountJackServer(-1);
    if (!log_.empty()) unlink(log_.c_str());  // read through Log() while the test ran
  }
  TJackServer(const TJackServer&) = delete;
  TJackServer& operator=(const TJackServer&) = delete;

  bool Up() const { return up_; }
  // What jackd printed (for a failure message).
  std::string Log() const {
    std::string text;
    if (FILE* f = std::fopen(log_.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    return text;
  }
  const std::string& Name() const { return name_; }

 private:
  TJackTurn turn_;  // first: taken before the server starts, given back after it ended

 public:
  // How long the server waited for its turn before it started.
  std::chrono::steady_clock::duration Waited{};
  // Ends the server (as `kill` would) and waits for it.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    up_ = false;
  }

 private:
  // A test process that died (an abort of a sanitizer, a kill at its
  // timeout) leaves its server running, and jackd allows only a few per
  // user. Each server's name holds the pid of the process that started it:
  // servers whose starter is gone are ended here.
  static void EndOrphanedServers() {
    DIR* proc = opendir("/proc");
    if (!proc) return;
    while (dirent* e = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      std::string cmdline;
      if (FILE* f = std::fopen(("/proc/" + std::string(e->d_name) + "/cmdline").c_str(), "r")) {
        char buf[512];
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        cmdline.assign(buf, n);
        std::fclose(f);
      }
      // argv: jackd -n quortest-<starter>-<serial> ...
      std::vector<std::string> args;
      for (size_t at = 0; at < cmdline.size();) {
        const size_t end = cmdline.find('\0', at);
        args.push_back(cmdline.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
      }
      if (args.size() < 3 || args[0].find("jackd") == std::string::npos || args[1] != "-n" ||
          args[2].rfind("quortest-", 0) != 0)
        continue;
      const pid_t starter = static_cast<pid_t>(std::atoi(args[2].c_str() + std::strlen("quortest-")));
      if (starter <= 0 || starter == getpid()) continue;
      if (kill(starter, 0) == 0 || errno != ESRCH) continue;
      kill(pid, SIGTERM);
      for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (kill(pid, 0) == 0) kill(pid, SIGKILL);
    }
    closedir(proc);
  }

  std::string name_;
  std::string log_;
  pid_t pid_ = -1;
  bool up_ = false;
  bool counted_ = false;
};

// Feeds Signal(n) (n counted from the client's first cycle) out of port
// "feed" and records port "rec" into a preallocated buffer. Frames() counts
// the frames of the cycles it ran: the server's own clock, which on a busy
// machine runs slower than the wall clock.
class TJackProbeClient {
 public:
  static constexpr int64_t kSignalPeriod = 1 << 20;
  // Exact in float; the sample number can be read back from the value.
  static float Signal(int64_t n) { return static_cast<float>(n % kSignalPeriod + 1) / kSignalPeriod; }
  static int64_t SampleOf(float v) { return static_cast<int64_t>(v * kSignalPeriod) - 1; }

  explicit TJackProbeClient(size_t capacity) : recorded_(capacity, 0.0f) {
    jack_status_t status;
    client_ = jack_client_open(JackClientName("quortest-probe").c_str(), JackNoStartServer, &status);
    if (!client_) return;
    feed_ = jack_port_register(client_, "feed", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    rec_ = jack_port_register(client_, "rec", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &Process, this);
    jack_activate(client_);
  }
  ~TJackProbeClient() {
    if (client_) jack_client_close(client_);
  }
  bool Ok() const { return client_ && feed_ && rec_; }
  std::string FeedName() const { return jack_port_name(feed_); }
  std::string RecName() const { return jack_port_name(rec_); }
  // Connects "feed" to each of the ports and waits until the server's graph
  // holds every connection. A connection is made live at the start of a
  // cycle, and a busy server holds it back while a client is late: two
  // ports connected one after the other may get the feed cycles apart, and
  // a take recorded meanwhile would have one channel begin later than the
  // other. False when a connection fails or is still not live at the limit.
  bool FeedInto(const std::vector<std::string>& ports) {
    for (const std::string& port : ports)
      if (jack_connect(client_, FeedName().c_str(), port.c_str()) != 0) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      bool live = true;
      // (Each query waits out a change still pending in the server.)
      for (const std::string& port : ports) live = live && jack_port_connected_to(feed_, port.c_str()) == 1;
      if (live) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  jack_client_t* Handle() const { return client_; }
  // Starts recording from the next cycle.
  void Record() { recording_.store(true); }
  size_t RecordedFrames() const { return recordedFrames_.load(); }
  const std::vector<float>& Recorded() const { return recorded_; }
  int64_t Frames() const { return frames_.load(std::memory_order_acquire); }

 private:
  static int Process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<TJackProbeClient*>(arg);
    auto* out = static_cast<float*>(jack_port_get_buffer(self->feed_, n));
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self->rec_, n));
    for (jack_nframes_t i = 0; i < n; ++i) out[i] = Signal(self->fed_ + i);
    self->fed_ += n;
    self->frames_.store(self->fed_, std::memory_order_release);
    if (self->recording_.load()) {
      size_t at = self->recordedFrames_.load();
      for (jack_nframes_t i = 0; i < n && at < self->recorded_.size(); ++i) self->recorded_[at++] = in[i];
      self->recordedFrames_.store(at);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* feed_ = nullptr;
  jack_port_t* rec_ = nullptr;
  int64_t fed_ = 0;
  std::atomic<int64_t> frames_{0};
  std::atomic<bool> recording_{false};
  std::atomic<size_t> recordedFrames_{0};
  std::vector<float> recorded_;
};

}  // namespace quor::test
