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
  PostSelectionChanged();
}

void Museq_B::CollectSelected(TGeneralMusObjArr& Array) {
  // The initial tempo's entry carries no record.
  if (InitialTempo && InitialTempo->Selected) Array.AddObject(mokInitialTempo, nullptr, 0, nullptr);
  if (Lines && Lines->InitialValues.AnySelected())
    Lines->InitialValues.ForEach([&](TIniValRec& v) {
      if (v.Selected) Array.AddObject(mokInitialValue, nullptr, 0, &v);
    });
  if (Passages)
    Passages->ForEach([&](TPassage& p) {
      if (PassageSelected(p)) Array.AddObject(mokPassage, nullptr, p.Part, &p);
    });
  // A part's kind is looked up once, not in every bar it plays in; part
  // numbers are slot indexes, so the table stays as small as the widest bar.
  std::vector<uint8_t> noteKinds;  // 0: not looked up yet
  auto noteKindOf = [&](int32_t part) {
    const auto slot = static_cast<size_t>(part);
    if (slot >= noteKinds.size()) noteKinds.resize(slot + 1, 0);
    uint8_t& kind = noteKinds[slot];
    if (!kind) kind = Parts && Parts->PartKindOf(part) == kPartAudio ? mokClip : mokNote;
    return kind;
  };
  for (barheadtyp* bar = Head; bar; bar = bar->Next) {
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
  }
}

}  // namespace quor
