#include "support/TestEnv.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quor::test {

namespace {
fs::path g_root;
std::atomic<int> g_counter{0};
}  // namespace

const fs::path& PrivateRoot() { return g_root; }

fs::path MakeTempDir(const std::string& tag) {
  fs::path p = g_root / "tmp" / (tag + "-" + std::to_string(g_counter.fetch_add(1)));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

void SetUpPrivateEnvironment() {
  std::string tmpl = (fs::temp_directory_path() / "quortest-XXXXXX").string();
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
  fs::permissions(g_root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(g_root / "tmp");
}

void TearDownPrivateEnvironment() {
  if (std::getenv("QUOR_KEEP_TEST_TREE")) return;
  std::error_code ec;
  fs::remove_all(g_root, ec);
}

}  // namespace quor::test
