/*
 * Holds the process-wide state of a test run: the private folder tree, the backend lists in the
 * environment, and the counts of JACK turns and servers. SetUpPrivateEnvironment has to run before
 * MakeTempDir, which builds on the root it makes. The server count picks which backend lists
 * apply, while the turn count decides whether the jack_client_open defined here forwards to the
 * library or fails the test.
 */
#include "support/TestEnv.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quor::test {

namespace {
fs::path g_root;
std::atomic<int> g_counter{0};
std::atomic<int> g_jackServers{0};
std::atomic<int> g_jackTurns{0};

struct TBackendList {
  const char* variable;
  const char* withoutJack;
  const char* withJack;
};
constexpr TBackendList kBackendLists[] = {
    {"QUOR_AUDIO_DRIVERS", "alsa null", "jack alsa null"},
    {"QUOR_MIDI_DEVICES", "alsa", "alsa jack"},
};
}  // namespace

void UseTestBackends() {
  const bool jack = g_jackServers.load() > 0;
  for (const TBackendList& l : kBackendLists) setenv(l.variable, jack ? l.withJack : l.withoutJack, 1);
}

void CountJackTurn(int change) { g_jackTurns.fetch_add(change); }

bool HoldsJackTurn() { return g_jackTurns.load() > 0; }

void CountJackServer(int change) {
  // fetch_add returns the count before the change, so the change is added again: from 1 with -1
  // this gives 0, and jack is false.
  const bool jack = g_jackServers.fetch_add(change) + change > 0;
  for (const TBackendList& l : kBackendLists) {
    const char* now = std::getenv(l.variable);
    // Only a list equal to the opposite default is switched. A test's own choice, such as "null",
    // stays, and a second server finds the list already switched.
    if (now && std::string(now) == (jack ? l.withoutJack : l.withJack))
      setenv(l.variable, jack ? l.withJack : l.withoutJack, 1);
  }
}

const fs::path& PrivateRoot() { return g_root; }

fs::path MakeTempDir(const std::string& tag) {
  // The counter keeps folders of one tag apart: two calls with "a" may give a-0 and a-1.
  fs::path p = g_root / "tmp" / (tag + "-" + std::to_string(g_counter.fetch_add(1)));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

void SetUpPrivateEnvironment() {
  std::string tmpl = (fs::temp_directory_path() / "quortest-XXXXXX").string();
  // mkdtemp writes the final name into tmpl itself, so the root is taken from it afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create private test folder");
  g_root = tmpl;
  const char* sub[][2] = {{"HOME", "home"},
                          {"XDG_CONFIG_HOME", "home/.config"},
                          {"XDG_DATA_HOME", "home/.local/share"},
                          {"XDG_CACHE_HOME", "home/.cache"},
                          {"XDG_RUNTIME_DIR", "runtime"}};
  for (auto& s : sub) {
    fs::path p = g_root / s[1];
    fs::create_directories(p);
    setenv(s[0], p.c_str(), 1);
  }
  // The XDG runtime folder must be open to its owner alone, whatever the umask left.
  fs::permissions(g_root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(g_root / "tmp");
  // (A list the run was started with is kept.)
  for (const TBackendList& l : kBackendLists)
    if (!std::getenv(l.variable)) setenv(l.variable, l.withoutJack, 1);
}

void TearDownPrivateEnvironment() {
  if (std::getenv("QUOR_KEEP_TEST_TREE")) return;
  std::error_code ec;
  fs::remove_all(g_root, ec);
}

}  // namespace quor::test

// A test executable's calls of jack_client_open come here first (the
// definition of the executable is the one its own code links to): a client
// opened outside a turn of the test servers fails the test at once, with
// the client's name, where it would otherwise crash once in thousands of
// runs (see UseTestBackends).
extern "C" jack_client_t* jack_client_open(const char* name, jack_options_t options, jack_status_t* status, ...) {
  using TOpen = jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...);
  // RTLD_NEXT skips this executable's own definition; calling by name would recurse.
  static const auto real = reinterpret_cast<TOpen>(dlsym(RTLD_NEXT, "jack_client_open"));
  if (!quor::test::HoldsJackTurn()) {
    ADD_FAILURE() << "the JACK client \"" << (name ? name : "") << "\" was opened outside a turn of the test "
                  << "servers: a test that uses JACK starts a TJackServer or takes a TJackTurn";
    if (status) *status = static_cast<jack_status_t>(JackFailure | JackServerFailed);
    return nullptr;
  }
  if (!real) return nullptr;
  // The extra argument exists only with JackServerName; reading it without that option would be
  // undefined.
  if (options & JackServerName) {
    va_list args;
    va_start(args, status);
    const char* server = va_arg(args, const char*);
    va_end(args);
    return real(name, options, status, server);
  }
  return real(name, options, status);
}
