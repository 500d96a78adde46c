#include <algorithm>
#include <vector>

#include "song/BarStructure.h"
#include "song/GeneralMusObjArr.h"
#include "song/IniValManager.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/Sequence_B.h"

namespace quor {

void Museq_B::RebuildSelection() {
  Selection->Clear();
  CollectSelected(*Selection);
  MarkSelectionListed();
  PostSelectionChanged();
}

namespace {

// The selected objects of the song outside its bars and of the bars First
// to Last (to the chain's end without Last).
void CollectSelectedIn(Museq_B& song, TGeneralMusObjArr& Array, barheadtyp* First, const barheadtyp* Last) {
  // The initial tempo's entry carries no record.
  if (song.InitialTempo && song.InitialTempo->Selected) Array.AddObject(mokInitialTempo, nullptr, 0, nullptr);
  if (song.Lines && song.Lines->InitialValues.AnySelected())
    song.Lines->InitialValues.ForEach([&](TIniValRec& v) {
      if (v.Selected) Array.AddObject(mokInitialValue, nullptr, 0, &v);
    });
  if (song.Passages)
    song.Passages->ForEach([&](TPassage& p) {
      if (PassageSelected(p)) Array.AddObject(mokPassage, nullptr, p.Part, &p);
    });
  // A part's kind is looked up once, not in every bar it plays in; part
  // numbers are slot indexes, so the table stays as small as the widest bar.
  std::vector<uint8_t> noteKinds;  // 0: not looked up yet
  auto noteKindOf = [&](int32_t part) {
    const auto slot = static_cast<size_t>(part);
    if (slot >= noteKinds.size()) noteKinds.resize(slot + 1, 0);
    uint8_t& kind = noteKinds[slot];
    if (!kind) kind = song.Parts && song.Parts->PartKindOf(part) == kPartAudio ? mokClip : mokNote;
    return kind;
  };
  for (barheadtyp* bar = First; bar; bar = bar->Next) {
    PrefetchBarObjects(bar->Next);
    for (int32_t part = -1; NextUsedPart(bar, part);) {
      const uint8_t kind = noteKindOf(part);
      const TPartBarSlot& slot = bar->PartSlots[static_cast<size_t>(part)];
      for (TNoteRec* n : ListOf(slot.FirstNote))
        if (NoteSelected(*n)) Array.AddObject(kind, bar, part, n);
      for (TSymbolNode* s : ListOf(slot.FirstSymbol))
        if (SymbolSelected(*s)) Array.AddObject(mokPartSymbol, bar, part, s);
    }
    for (TBarEventRec* e : ListOf(bar->Events)) {
      if (!BarEventSelected(*e)) continue;
      if (e->Type == kEvTempo)
        Array.AddObject(mokTempoEvent, bar, 0, e);
      else
        Array.AddObject(mokBarEvent, bar, e->Part, e);
    }
    for (TSymbolNode* s : ListOf(bar->BarSymbols))
      if (SymbolSelected(*s)) Array.AddObject(mokBarSymbol, bar, 0, s);
    if (bar == Last) break;
  }
}

}  // namespace

void Museq_B::CollectSelected(TGeneralMusObjArr& Array) { CollectSelectedIn(*this, Array, Head, nullptr); }

void Museq_B::RebuildSelectionInBars(int32_t First, int32_t Last) {
  Selection->Clear();
  // A range starting past the song's end walks no bar, one ending past it
  // walks to the end.
  barheadtyp* first = Last >= First ? BarByIndex(std::max(First, 0)) : nullptr;
  const barheadtyp* last = first ? BarByIndex(Last) : nullptr;
  CollectSelectedIn(*this, *Selection, first, last);
  MarkSelectionListed();
  PostSelectionChanged();
}


}  // namespace quor
