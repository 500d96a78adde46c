// Writes "default.qvr", the song the program starts with and that New
// opens: one MIDI part "Piano" (grand staff, line 0, program 0) in a score
// of its own, 32 empty bars of 4/4 at 100 BPM, the standard drum key map,
// the default font table and the default page formats.
//
//   make_default_song <file>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "SongDefaults.h"
#include "files/SaveAndLoad.h"
#include "files/Sequence_D.h"
#include "song/PartDataUnit.h"

namespace {

constexpr int32_t kBars = 32;
constexpr double kTempo = 100;

}  // namespace

int main(int argc, char** argv) {
  using namespace quor;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_default_song <file>\n");
    return 2;
  }
  try {
    Museq_D song;
    song.InitContainers();
    song.InitialTempo->SetTempo(kTempo);
    NewBarChain(kBars, song.Head, nullptr, 4, 4, nullptr, song.BarsChanged);
    song.Tail = song.Head;
    while (song.Tail->Next) song.Tail = song.Tail->Next;
    song.Head->StartTempo = song.InitialTempo->TempoValue;

    TSinglePartData* piano = AddPart(*song.Parts, *song.Lines, kPartMidi, 0, "Piano");
    piano->ShortName = "Pno.";
    piano->StaffKind = kStaffGrand;
    piano->SetDefaultMetrics(piano->TopMargin);
    // Program 0 of bank 0/0 of the default collection: the grand piano.
    TInitialInstrument* instrument = song.Lines->InitialBand.FindInstrument(0);
    instrument->ProgramWord = 0;
    instrument->InstrumentKey = -1;
    song.Systems->PlacePart(0, piano->Key, 0);

    tools::FillDrumInformation(*song.DrumInfo);
    song.ResetFontTable();
    tools::SetScoreDefaults(*song.Attributes);
    {
      Museq_A::TEditGuard edit(song);
      song.RecalcTiming();
    }
    const std::filesystem::path target(argv[1]);
    std::filesystem::create_directories(target.parent_path());
    SaveSong(target, SongPieces(song), 0, {});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_default_song: %s\n", e.what());
    return 1;
  }
  return 0;
}
