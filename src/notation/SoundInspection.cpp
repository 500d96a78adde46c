// The inspect-sound tool: while the button is held the notes of the current
// part under the pointer sound through the gate's audition (each tone once,
// switched off when the pointer leaves it); with Ctrl the part plays
// soloed from the pointer's position instead.
#include <algorithm>

#include "engine/CrossOverGate.h"
#include "files/Sequence_D.h"
#include "layout/Sequence_C.h"
#include "notation/InterfaceAdaptor.h"
#include "notation/NotationDesk.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "widgets/VirtualKeys.h"

namespace quor {

namespace {

bool InBar(barheadtyp* bar, int32_t part, const TNoteRec* note) {
  for (TNoteRec* n = PartFirstNote(bar, part); n; n = n->Next)
    if (n == note) return true;
  return false;
}

// The tied piece before or after (forward) a piece and its bar; none when
// no bar within reach holds it.
bool StepTie(int32_t part, barheadtyp*& bar, TNoteRec*& piece, bool forward) {
  TNoteRec* next = forward ? piece->TieNext : piece->TiePrev;
  if (!next) return false;
  for (barheadtyp* b = bar; b; b = forward ? b->Next : b->Prev)
    if (InBar(b, part, next)) {
      bar = b;
      piece = next;
      return true;
    }
  return false;
}

const TSinglePartData* InspectedPart(const Museq_D& song, int32_t part) {
  const TSinglePartData* p = song.Parts ? song.Parts->FindPart(part) : nullptr;
  // Clips of audio parts have no notes to audition.
  return p && p->Kind != kPartAudio ? p : nullptr;
}

}  // namespace

void TInterfaceAdaptor::CollectSoundingNotes(int32_t part, const TBarPos& position,
                                             std::vector<TSoundingTone>& list) const {
  list.clear();
  if (!position.Bar) return;
  const int64_t at = position.Bar->StartTick + position.Tick;
  for (TNoteRec* n = PartFirstNote(position.Bar, part); n; n = n->Next) {
    // A piece tied on from before counts only at the bar's start, where
    // the tone enters the bar.
    if (n->TiePrev && NoteStartTicks(position.Bar, *n) > 0) continue;
    barheadtyp* firstBar = position.Bar;
    TNoteRec* first = n;
    while (first->TiePrev && StepTie(part, firstBar, first, false)) {
    }
    barheadtyp* lastBar = position.Bar;
    TNoteRec* last = n;
    while (last->TieNext && StepTie(part, lastBar, last, true)) {
    }
    const int64_t start = firstBar->StartTick + NoteStartTicks(firstBar, *first);
    const int64_t end = lastBar->StartTick + NoteEndTicks(lastBar, *last);
    if (start <= at && at <= end) list.push_back({part, firstBar, lastBar, first, last});
  }
}

void TInterfaceAdaptor::StartSoundInspection(uint32_t shift) {
  TPartStaff* staff = CurrentStaff();
  if (!Song || !staff || !InspectedPart(*Song, staff->PartNumber)) return;
  if (shift & kCtrlBit) {
    DragState = kDragSoloPlay;
    return;
  }
  DragState = kDragSounding;
  const TSinglePartData& part = *InspectedPart(*Song, staff->PartNumber);
  CollectSoundingNotes(part.Key, Song->CurrentPos, Sounding);
  if (window_.Gate)
    for (const TSoundingTone& t : Sounding) window_.Gate->PitchSet.SwitchNote(true, part.Line, t.First->Velocity, t.First->Pitch);
}

void TInterfaceAdaptor::MoveSoundInspection() {
  TPartStaff* staff = CurrentStaff();
  if (!Song || !staff || !window_.Gate) return;
  const TSinglePartData* part = InspectedPart(*Song, staff->PartNumber);
  if (!part) return;
  TCrossOverGate& gate = *window_.Gate;
  if (DragState == kDragSoloPlay) {
    if (!Song->CurrentPos.Bar) return;
    gate.DoSetSongPosition(static_cast<int32_t>(Song->CurrentPos.Bar->StartTick + Song->CurrentPos.Tick));
    gate.DoPlayToEnd(part->Line);
    return;
  }
  std::vector<TSoundingTone> now;
  CollectSoundingNotes(part->Key, Song->CurrentPos, now);
  for (const TSoundingTone& old : Sounding) {
    const bool stays = std::any_of(now.begin(), now.end(), [&](const TSoundingTone& t) { return t.First == old.First; });
    if (!stays) gate.PitchSet.SwitchNote(false, part->Line, 0, old.First->Pitch);
  }
  Sounding = std::move(now);
  for (const TSoundingTone& t : Sounding)
    if (!gate.PitchSet.IsSounding(part->Line, t.First->Pitch))
      gate.PitchSet.SwitchNote(true, part->Line, t.First->Velocity, t.First->Pitch);
}

void TInterfaceAdaptor::EndSoundInspection() {
  if (DragState == kDragSounding) {
    if (window_.Gate) window_.Gate->PitchSet.SwitchOffOthers({});
    Sounding.clear();
  } else if (DragState == kDragSoloPlay) {
    if (window_.Gate) window_.Gate->DoStop();
  }
  DragState = kDragIdle;
}

}  // namespace quor
