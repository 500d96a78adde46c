// Program entry point.
#include <cstdio>

#include "platform/EQuor.h"
#include "base/Folders.h"
#include "base/LangTable.h"
#include "base/Startup.h"
#include "layout/NotationGraphics.h"
#include "song/SongModel.h"

int main(int argc, char** argv) {
  try {
    quor::StartFoundation();
    quor::StartSongModel();
    // Without its symbol table the score shows no music signs: say so once.
    if (std::string problem = quor::NotationGraphicsInit(); !problem.empty()) {
      std::fprintf(stderr, "%s\n", problem.c_str());
    }
  } catch (const quor::EQuor& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("Quorvelle 6: program folder %s, data folder %s, language file loaded (%zu + %zu texts).\n",
              quor::ProgramDir().c_str(), quor::DataDir().c_str(), quor::LanguageTable().Count1(),
              quor::LanguageTable().Count2());
  quor::NotationGraphicsDone();
  quor::StopSongModel();
  quor::StopFoundation();
  return 0;
}
