// libFuzzer harness for the mixer window's road from a song's mixer chunks
// to strips: the input's "MMAP", "tmpm" and "MXLI" chunks (anywhere among
// other chunks) are read, realized without a player, given their settings
// and laid out both ways, offscreen. The seeds are the corpus of
// tests/windows/data/mixer_realize.
#include <QApplication>

#include <cstdlib>
#include <filesystem>

#include "base/ScratchFiles.h"
#include "engine/CrossOverGate.h"
#include "windows/MixerRealizeInput.h"
#include "windows/MixerControls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quor;
  static int argc = 1;
  static char name[] = "mixer_realize_fuzz";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto* a = new QApplication(argc, argv);
    windows::StartMixerControls();
    return a;
  }();
  (void)app;
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / "mixer_realize_fuzz";
    std::filesystem::create_directories(d);
    ScratchFileManager().SetFolder(d);
    return d;
  }();
  static TCrossOverGate gate;
  static windows::TSoundMixer* mixer = new windows::TSoundMixer(nullptr, &gate);
  test::FeedMixerChunks(*mixer, std::span<const uint8_t>(data, size), dir / "map.aud");
  return 0;
}
