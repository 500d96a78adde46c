// Songs with real notation for the page tests and benchmarks: parts for
// piano (two staves, two voices, chords, ties, a lone grace note), guitar
// tablature (some notes on strings that cannot sound them), drums (a drum
// map) and numbered notation, over bars with key and meter changes.
#pragma once
#include <cstdint>
#include <memory>

#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/Museq.h"
#include "song/NoteFlags.h"
#include "song/NoteNames.h"
#include "song/PartDataUnit.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"

namespace quor::test {

enum class TPartStyle { Piano, Guitar, Drums, Numbers };

// Appends a note piece to the part's list of the bar (the caller keeps
// the list in time order); a step past 6 spells the pitch on its own step.
inline TNoteRec* AppendPiece(barheadtyp* bar, int32_t part, uint8_t start, uint8_t len, uint8_t den, uint8_t pitch,
                             uint8_t step, uint8_t value, int voice = 0) {
  auto n = NewNoteRec();
  n->StartNum = start;
  n->LenNum = len;
  n->Den = den;
  n->Pitch = pitch;
  n->Spelling = step <= 6 ? step : static_cast<uint8_t>(PitchStep(pitch));
  n->NoteValue = value;
  n->Velocity = 80;
  SetNoteVoice(*n, voice);
  TNoteRec** link = &PartSlot(bar, part, true)->FirstNote;
  while (*link) link = &(*link)->Next;
  *link = n.release();
  return *link;
}

// Meters: 4/4, every fifth bar 3/4; keys change every eight bars.
inline void ShapeBars(Museq_A& song, int32_t part) {
  int32_t i = 0;
  for (barheadtyp* b = song.Head; b; b = b->Next, ++i) {
    const uint8_t num = i % 5 == 4 ? 3 : 4;
    b->Numerator = b->ShownNumerator = num;
    b->Denominator = b->ShownDenominator = 4;
    SetKeyOfPart(*b->Keys, part, (i / 8) % 5 - 2);
  }
  song.BarsChanged.Mark();
  song.RecalcTiming();
}

// One bar of a part in its style: mixed values, chords, a tie into the
// next bar every fourth bar, a second voice on piano.
inline void FillBar(barheadtyp* bar, barheadtyp* next, int32_t part, int32_t i, TPartStyle style) {
  const uint8_t beats = bar->Numerator;
  auto pitch = [&](int32_t base, int32_t k) { return static_cast<uint8_t>(base + (i * 3 + k * 2) % 12); };
  switch (style) {
    case TPartStyle::Piano: {
      // Upper voice: eighths, a dotted quarter, a chord; lower voice halves.
      AppendPiece(bar, part, 0, 1, 8, pitch(72, 0), 255, 8, 1);
      AppendPiece(bar, part, 0, 2, 4, pitch(60, 1), 255, 2, 2);
      AppendPiece(bar, part, 0, 1, 4, 45, 255, 4, 0);
      AppendPiece(bar, part, 1, 1, 8, pitch(72, 1), 255, 8, 1);
      AppendPiece(bar, part, 1, 1, 4, 48, 255, 4, 0);
      TNoteRec* dotted = AppendPiece(bar, part, 2, 3, 8, pitch(74, 2), 255, 4, 1);
      SetNoteDotted(*dotted, true);
      AppendPiece(bar, part, 2, 1, 4, 52, 255, 4, 0);
      if (beats == 4) AppendPiece(bar, part, 2, 2, 4, pitch(55, 2), 255, 2, 2);
      if (beats == 3) AppendPiece(bar, part, 2, 1, 4, pitch(55, 2), 255, 4, 2);
      if (beats == 4) {
        AppendPiece(bar, part, 3, 1, 4, 43, 255, 4, 0);
        AppendPiece(bar, part, 3, 1, 4, 47, 255, 4, 0);
        TNoteRec* last = AppendPiece(bar, part, 3, 1, 4, pitch(67, 4), 255, 4, 1);
        if (i % 4 == 3 && next) {
          TNoteRec* on = AppendPiece(next, part, 0, 1, 8, last->Pitch, last->Spelling, 8, 1);
          last->TieNext = on;
          on->TiePrev = last;
        }
      }
      if (i % 6 == 1) {
        TNoteRec* grace = AppendPiece(bar, part, 5, 1, 8, 79, 255, 8, 1);  // alone in its slot
        SetNoteGraceBit(*grace, true);
        grace->StartNum = 15;
        grace->Den = 16;
      } else {
        AppendPiece(bar, part, 7, 1, 8, pitch(72, 3), 255, 8, 1);
      }
      break;
    }
    case TPartStyle::Guitar:
      for (uint8_t b = 0; b < beats; ++b) {
        TNoteRec* n = AppendPiece(bar, part, b, 1, 4, pitch(52, b), 255, 4);
        SetNoteTabString(*n, (i + b) % 3 == 0 ? 15 : 1);  // unset, or a string that may not sound it
        if (b == 0) SetNoteTabString(*AppendPiece(bar, part, 0, 1, 4, 64, 255, 4), 0);
      }
      break;
    case TPartStyle::Drums:
      for (uint8_t e = 0; e < beats * 2; ++e) {
        const uint8_t den = static_cast<uint8_t>(beats * 2);
        AppendPiece(bar, part, e, 1, den, 42, 255, 8);
        if (e % 4 == 0) AppendPiece(bar, part, e, 1, den, 36, 255, 8);
        if (e % 4 == 2) AppendPiece(bar, part, e, 1, den, 38, 255, 8);
      }
      break;
    case TPartStyle::Numbers:
      for (uint8_t b = 0; b < beats; ++b) AppendPiece(bar, part, b, 1, 4, pitch(60, b), b % 7, 4);
      break;
  }
}

// A drum map for bass drum, snare and closed hi-hat.
inline void FillDrumMap(TDrumInformation::TBlock& map) {
  auto set = [&](int32_t pitch, int8_t line, uint8_t head, int16_t stem, uint8_t group) {
    map[static_cast<size_t>(pitch)] = static_cast<uint8_t>(line);
    map[static_cast<size_t>(128 + pitch)] = head;
    map[static_cast<size_t>(256 + 2 * pitch)] = static_cast<uint8_t>(stem & 0xFF);
    map[static_cast<size_t>(257 + 2 * pitch)] = static_cast<uint8_t>((stem >> 8) & 0xFF);
    map[static_cast<size_t>(512 + pitch)] = group;
  };
  set(36, -3, 1, -1, 2);
  set(38, 1, 1, 1, 1);
  set(42, 5, 4, 1, 1);
}

// Adds a part of the style on line line, placed in score view at position index.
inline TSinglePartData* AddStyledPart(Museq_A& song, TPartStyle style, int32_t index) {
  TSinglePartData* p = song.Parts->AddNewPart(kPartMidi, index, "Part");
  switch (style) {
    case TPartStyle::Piano:
      p->Name = "Piano";
      p->StaffKind = kStaffGrand;
      p->Height = 150;
      break;
    case TPartStyle::Guitar:
      p->Name = "Guitar";
      p->StaffKind = kStaffTablature;
      p->Height = 90;
      break;
    case TPartStyle::Drums:
      p->Name = "Drums";
      p->DrumDisplay = 1;
      FillDrumMap(*song.DrumInfo->Item(p->DrumSet));
      break;
    case TPartStyle::Numbers:
      p->Name = "Melody";
      p->StaffKind = kStaffNumbered;
      break;
  }
  song.Systems->PlacePart(0, p->Key, index);
  return p;
}

inline void FillPart(Museq_A& song, int32_t part, TPartStyle style) {
  int32_t i = 0;
  for (barheadtyp* b = song.Head; b; b = b->Next, ++i) FillBar(b, b->Next, part, i, style);
}

inline void SetScorePageFormat(Museq_A& song) {
  TPageFormatRec& f = song.Attributes->ScorePageFormat;
  f.Scale = 1;
  f.RightEdge = 7.5;
  f.FirstIndent = 1.5;
  f.LeftEdge = 1;
  f.FirstTop = f.OtherTop = 1;
  f.FirstDistance = f.OtherDistance = 0.3;
  song.Attributes->PartPageFormat = f;
  song.Attributes->StaffBreaks = TBarNumStaffbreaks({0, 4});
}

}  // namespace quor::test
