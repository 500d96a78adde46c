// Writes "MidifiDefs.dat", the score defaults of songs made from MIDI
// files: a one-bar song without parts carrying the standard percussion
// key map in both drum display sets, the default font table and the
// attributes (staff breaks, lyric distances, chord symbols, bar numbers,
// beam settings and page formats) an imported song starts with.
//
//   make_midifidefs <file>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "SongDefaults.h"
#include "files/SaveAndLoad.h"
#include "files/Sequence_D.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"

int main(int argc, char** argv) {
  using namespace quor;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_midifidefs <file>\n");
    return 2;
  }
  try {
    Museq_D song;
    song.InitContainers();
    NewBarChain(1, song.Head, nullptr, 4, 4, nullptr, song.BarsChanged);
    song.Tail = song.Head;
    song.InitialTempo->SetTempo(120);
    tools::FillDrumInformation(*song.DrumInfo);
    song.ResetFontTable();
    tools::SetScoreDefaults(*song.Attributes);
    // An imported score has no title: its first system starts near the top.
    song.Attributes->ScorePageFormat.FirstTop = 1.5;
    {
      Museq_A::TEditGuard edit(song);
      song.RecalcTiming();
    }
    const std::filesystem::path target(argv[1]);
    std::filesystem::create_directories(target.parent_path());
    SaveSong(target, SongPieces(song), 0, {});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_midifidefs: %s\n", e.what());
    return 1;
  }
  return 0;
}
