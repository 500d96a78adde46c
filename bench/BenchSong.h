// Filling benchmark songs: a bar's notes of one part.
#pragma once
#include <cstdint>
#include <filesystem>

#include "files/SaveAndLoad.h"
#include "song/BarStructure.h"
#include "song/Museq.h"
#include "song/PartDataUnit.h"

namespace quor::bench {

// Appends count sixteenth notes from the bar's start to the part's list,
// their pitches spread over four octaves.
inline void AddSixteenths(barheadtyp* bar, int32_t part, int32_t count, uint8_t spelling = 0) {
  TNoteRec** link = &PartSlot(bar, part, true)->FirstNote;
  while (*link) link = &(*link)->Next;
  for (int32_t n = 0; n < count; ++n) {
    auto note = NewNoteRec();
    note->StartNum = static_cast<uint8_t>(n);
    note->LenNum = 1;
    note->Den = 16;
    note->Pitch = static_cast<uint8_t>(40 + (n * 7 + part) % 48);
    note->Velocity = 90;
    note->Spelling = spelling;
    *link = note.release();
    link = &(*link)->Next;
  }
}

// A song file of parts MIDI parts on lines 0.. with notesPerBar sixteenths
// in every one of its 4/4 bars.
inline void WriteSixteenthsSong(const std::filesystem::path& file, int32_t parts, int32_t bars,
                                int32_t notesPerBar, double tempo) {
  Museq_A song;
  song.InitContainers();
  song.InitialTempo->SetTempo(tempo);
  NewBarChain(bars, song.Head, nullptr, 4, 4, nullptr, song.BarsChanged);
  for (int32_t p = 0; p < parts; ++p) song.Parts->AddNewPart(kPartMidi, p, "Part");
  for (barheadtyp* b = song.Head; b; b = b->Next)
    for (int32_t p = 0; p < parts; ++p) AddSixteenths(b, p, notesPerBar, 1);
  {
    Museq_A::TEditGuard edit(song);
    song.RecalcTiming();
  }
  SaveSong(file, SongPieces(song), -1, {});
}

}  // namespace quor::bench
