// libFuzzer harness for the older song import: every input is written to a
// private file and imported; it must be refused, imported or end in the
// import's error, never crash. Questions (replacing unpacked audio) are
// answered No; the private folders are emptied after each input. Built by
// fuzz/build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "base/ScratchFiles.h"
#include "files/OldSongImage.h"
#include "support/FakePrompts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::filesystem::path songs, scratch;
  static quor::test::TFakePrompts* prompts = [] {
    char tmpl[] = "/tmp/oldsong-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    songs = std::filesystem::path(tmpl) / "songs";
    scratch = std::filesystem::path(tmpl) / "tmp";
    std::filesystem::create_directories(songs);
    std::filesystem::create_directories(scratch);
    quor::ScratchFileManager().SetFolder(scratch);
    return new quor::test::TFakePrompts;
  }();
  (void)prompts;
  quor::test::ImportOldSongImage(std::span<const uint8_t>(data, size), songs);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(scratch, ec)) std::filesystem::remove_all(e.path(), ec);
  return 0;
}
