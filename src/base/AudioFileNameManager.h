// Names for new recording files in the user's recording folder:
// "a<number>_<8 hex digits>.wav", numbers never reused ("WavCount" carries
// the next one from run to run).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quor {

class TQuorRegistry;

class TAudioFileNameManager {
 public:
  struct TPooledName {
    std::filesystem::path Name;
    int32_t Number;
  };

  // Loads the pool; a recording folder that does not exist leaves it empty
  // with FolderValid false.
  explicit TAudioFileNameManager(TQuorRegistry& registry);

  // Empties the pool, reads the recording folder and fills the pool; throws
  // EQuor("Set valid wave recording directory") when the folder does not exist.
  void Reload();
  // Tops the pool up to PoolSize names.
  void Refill();
  // The next recording file name. The file is created empty and exclusively:
  // a number another running instance has used meanwhile is skipped.
  std::filesystem::path TakeNext();

  bool FolderValid = false;
  std::filesystem::path WavDir;
  std::vector<TPooledName> Pool;
  int32_t PoolSize = 2;

 private:
  TQuorRegistry& registry_;
};

// "a<n>_": the start of every recording name numbered n.
std::string RecordingNamePrefix(int32_t n);
// Milliseconds of the monotonic clock modulo 2^32 as 8 upper-case hex digits.
std::string TickCountHex();

}  // namespace quor
