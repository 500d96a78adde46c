// Filling benchmark songs: a bar's notes of one part.
#pragma once
#include <cstdint>

#include "song/BarStructure.h"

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

}  // namespace quor::bench
