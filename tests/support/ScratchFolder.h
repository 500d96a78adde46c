// A private scratch folder for readers that meet their input as files (the
// fuzz harnesses and the corpus replays that share their code): made on
// first use in the system's temp folder and removed when the process exits.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quor::test {

inline const std::filesystem::path& ScratchFolder() {
  static const std::filesystem::path folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/quor-scratch-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    return std::filesystem::path(tmpl);
  }();
  // Registered once the path is made, so the removal runs before the path
  // itself is destroyed at exit (a process that dies leaves the folder to
  // whoever made its TMPDIR, as fuzz/run-all does).
  static const bool removedAtExit = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    return true;
  }();
  (void)removedAtExit;
  return folder;
}

// Empties the scratch folder between two inputs.
inline void ClearScratchFolder() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(ScratchFolder(), ec))
    std::filesystem::remove_all(e.path(), ec);
}

inline void WriteScratchFile(const std::filesystem::path& file, const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

}  // namespace quor::test
