// Test environment: every test binary runs with a private HOME and XDG tree
// so that no test reads or writes the user's own settings or data.
#pragma once
#include <filesystem>
#include <string>

namespace quor::test {

// The private root made for this run (removed when the run ends).
const std::filesystem::path& PrivateRoot();

// A fresh, empty folder below the private root.
std::filesystem::path MakeTempDir(const std::string& tag);

// Creates the private tree and points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME and XDG_RUNTIME_DIR at it. TMPDIR is left as it was: what
// must outlive the run goes there (a failing layout test's log and pictures),
// and a fuzz run names its own. Called by the shared test main.
void SetUpPrivateEnvironment();
void TearDownPrivateEnvironment();

// The audio drivers and MIDI devices listed where a test chooses none
// (QUOR_AUDIO_DRIVERS, QUOR_MIDI_DEVICES): JACK's only while the process
// runs a JACK server of its own (TJackServer). libjack opens a metadata
// store under /dev/shm that every JACK server and client of the user shares,
// and each server removes it when it ends: a client that opens meanwhile,
// even one that finds no server, can die of a bus error. Test servers take
// turns, one at a time, so a process that probes JACK without a server of
// its own would probe beside the servers of other tests coming and going.
// Set by the shared test main; tests call it again to drop a choice of
// their own.
void UseTestBackends();
// TJackServer's: one of the process's servers is up (+1) or has ended (-1).
// A list still at the test default follows.
void CountJackServer(int change);
// TJackTurn's: a turn of the test servers is taken (+1) or given back (-1).
// A test executable opens a JACK client only in a turn: one opened outside
// fails the test.
void CountJackTurn(int change);
bool HoldsJackTurn();

}  // namespace quor::test
