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

}  // namespace quor::test
