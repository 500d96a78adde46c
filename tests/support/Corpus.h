// The committed seed files of a fuzz target, for the replay tests: every
// file of a corpus folder, sorted by name. By convention a name starting
// with "ok_" must be accepted by its reader and one starting with "bad_"
// refused; other files only have to be survived. A folder without files
// fails the test.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace quor::test {

struct TCorpusFile {
  std::string Name;
  std::vector<uint8_t> Bytes;
  bool MustAccept() const { return Name.starts_with("ok_"); }
  bool MustRefuse() const { return Name.starts_with("bad_"); }
};

inline std::vector<TCorpusFile> CorpusFiles(const std::filesystem::path& folder) {
  std::vector<TCorpusFile> files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file()) files.push_back({e.path().filename().string(), FileBytes(e.path())});
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  if (files.empty()) ADD_FAILURE() << "no seed files in " << folder;
  return files;
}

}  // namespace quor::test
