// libFuzzer harness for the layout: the bytes are opened as a song file, as
// the program opens one, and the first three pages of its score are laid
// out and painted on an offscreen image. Fonts and the music symbol table
// come from a build's program folder (fuzz/build links build/share to the
// first of build/asan, build/release that has one). Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "files/SongRenderHook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quor;
  using namespace quor::test;
  EnsureGuiApplication();
  UseProgramFonts();
  if (!FontRefs) NotationGraphicsInit();
  ClearScratchFolder();
  const std::filesystem::path file = ScratchFolder() / "input.qvr";
  std::filesystem::create_directories(ScratchFolder() / "tmp");
  ScratchFileManager().SetFolder(ScratchFolder() / "tmp");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto song = std::make_unique<Museq_D>();
  std::string error;
  bool imported = false;
  if (!OpenForRendering(file, *song, error, imported)) return 0;
  song->SetViewMode(true, song->Systems ? song->Systems->Current : 0, false);
  (void)RenderPagesToImages(*song, 0, -1, 20, 3);
  return 0;
}
