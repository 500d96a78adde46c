// libFuzzer harness for the layout: the bytes are opened as a song file, as
// the program opens one, and the first three pages of its score are laid
// out and painted on an offscreen image. The fonts and the music symbol
// table come from the program folder beside the executable
// (build/share/quorvelle), which fuzz/build fills; without them the harness
// stops at once instead of fuzzing a layout with no music font. Built by
// fuzz/build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "files/SongRenderHook.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::filesystem::path dir = quor::test::TPrivateInstallation::BuiltProgramDir();
  for (const char* needed : {"fonts/QuorvelleB.ttf", "fonts/fonts.conf", "mustoson.dta"})
    if (!std::filesystem::exists(dir / needed)) {
      std::fprintf(stderr, "layout_fuzz: %s is missing: run fuzz/build layout\n", (dir / needed).c_str());
      std::exit(1);
    }
  return 0;
}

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
