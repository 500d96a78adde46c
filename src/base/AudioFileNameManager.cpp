/*
 * Hands out names for new recordings from a small pool filled ahead of need. Reload finds the
 * folder and starts the pool afresh, Refill adds numbers for which it finds no file, and TakeNext
 * claims the front name by creating its file. Only then is the number noted in the registry, so
 * names still waiting in the pool use up no numbers there.
 */
#include "base/AudioFileNameManager.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

#include "platform/EQuor.h"
#include "base/QuorRegistry.h"
#include "base/ScratchFiles.h"

namespace fs = std::filesystem;

namespace quor {

namespace {

// Both users of the manager (the player and the controller) take names and
// raise "WavCount" under this one lock.
std::mutex g_takeLock;

constexpr int kMaxTries = 100000;

// The underscore that ends a prefix keeps "a1_" from matching "a12_...". A folder error ends the
// scan and answers false.
bool AnyFileWithPrefix(const fs::path& dir, const std::string& prefix) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::string RecordingNamePrefix(int32_t n) { return "a" + std::to_string(n) + "_"; }

std::string TickCountHex() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(ms & 0xFFFFFFFFu));
  return buf;
}

TAudioFileNameManager::TAudioFileNameManager(TQuorRegistry& registry) : registry_(registry) {
  try {
    Reload();
  } catch (const EQuor&) {
    Pool.clear();
    FolderValid = false;
  }
}

void TAudioFileNameManager::Reload() {
  Pool.clear();
  WavDir = registry_.GetWavDir();
  std::error_code ec;
  FolderValid = fs::is_directory(WavDir, ec);
  if (!FolderValid) throw EQuor("Set valid wave recording directory");
  Refill();
}

void TAudioFileNameManager::Refill() {
  if (static_cast<int32_t>(Pool.size()) >= PoolSize) return;
  // Pooled numbers are not yet noted in the registry, so a pool that still holds names continues
  // from its last one.
  int32_t n = Pool.empty() ? registry_.ReadWavCount() : Pool.back().Number + 1;
  for (int tries = 0; static_cast<int32_t>(Pool.size()) < PoolSize && tries < kMaxTries; ++tries) {
    std::string prefix = RecordingNamePrefix(n);
    if (!AnyFileWithPrefix(WavDir, prefix)) {
      Pool.push_back({WavDir / (prefix + TickCountHex() + ".wav"), n});
    }
    // Stops before ++n would overflow.
    if (n == INT32_MAX) break;
    ++n;
  }
}

fs::path TAudioFileNameManager::TakeNext() {
  std::lock_guard<std::mutex> g(g_takeLock);
  for (int tries = 0; tries < kMaxTries; ++tries) {
    if (Pool.empty()) Refill();
    if (Pool.empty()) break;
    TPooledName next = Pool.front();
    Pool.erase(Pool.begin());
    // Another instance may have taken this number since the pool was filled.
    if (AnyFileWithPrefix(WavDir, RecordingNamePrefix(next.Number))) continue;
    // Zero moves on to the next pooled name, while a negative result ends the whole attempt with
    // an error.
    int r = CreateFileExclusively(next.Name);
    if (r == 0) continue;
    if (r < 0) throw EQuor("Cannot create file " + next.Name.string());
    registry_.NoteWavNumberUsed(next.Number);
    return next.Name;
  }
  throw EQuor("Set valid wave recording directory");
}

}  // namespace quor
