// The song's object walk, symbol insertion, note deletion, key comparison,
// the last used bar and the bar-event searches.
#include <algorithm>
#include <vector>

#include "song/Museq.h"
#include "song/GeneralMusObjArr.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/SystemsManager.h"
#include "song/IniValManager.h"
#include "song/PassColl.h"

namespace quor {

// Walks, edits and searches the objects that hang on the song's bars: notes and symbols in part
// slots, events and bar symbols on the bar itself. These are singly linked lists, so removal and
// selection clearing depend on finding an object in its list first. Clearing the selection tries
// the entries of the selection list and falls back to a walk over the bars when they can't be
// confirmed. Tones that span bars are chains of tied notes, which are followed from bar to bar.
void DetachSymbolNode(barheadtyp* bar, int32_t part, TSymbolNode* node) { UnlinkSymbolNode(bar, part, node); }

// Both indexes are included, and kindFlags holds one bit per kind, at the position of its mok
// value. In each bar the part objects come first, then events, then bar symbols. The callback must
// leave the object after the current one in place, because that pointer is already saved.
void Museq_A::ForEachObject(int32_t firstIndex, int32_t lastIndex, const TBigSet& parts, int32_t kindFlags,
                            const TForEachObjectProc& proc, intptr_t user) {
  if (lastIndex < firstIndex) return;
  barheadtyp* bar = BarByIndex(firstIndex);
  for (int32_t index = firstIndex; bar && index <= lastIndex; ++index, bar = bar->Next) {
    // Successors are taken before each call, so the callback may unlink
    // the object it gets.
    for (int32_t part = -1; NextUsedPart(bar, part);) {
      if (!parts.Contains(part)) continue;
      const uint8_t partKind = Parts ? Parts->PartKindOf(part) : static_cast<uint8_t>(kPartMidi);
      // Other part kinds yield neither notes nor part symbols. Without a part list each part
      // counts as MIDI.
      if (partKind != kPartMidi && partKind != kPartAudio) continue;
      const uint8_t noteKind = partKind == kPartMidi ? mokNote : mokClip;
      if (kindFlags & (1 << noteKind)) {
        for (TNoteRec *n = PartFirstNote(bar, part), *next; n; n = next) {
          next = n->Next;
          proc(bar, part, index, n, noteKind, user);
        }
      }
      if (kindFlags & (1 << mokPartSymbol)) {
        for (TSymbolNode *s = PartFirstSymbol(bar, part), *next; s; s = next) {
          next = s->Next;
          proc(bar, part, index, s, mokPartSymbol, user);
        }
      }
    }
    if (kindFlags & ((1 << mokTempoEvent) | (1 << mokBarEvent))) {
      for (TBarEventRec *ev = bar->Events, *next; ev; ev = next) {
        next = ev->Next;
        if (ev->Type == kEvTempo) {
          // Tempo events are passed on whatever parts holds; other events must belong to one of
          // its parts.
          if (kindFlags & (1 << mokTempoEvent)) proc(bar, ev->Part, index, ev, mokTempoEvent, user);
        } else if ((kindFlags & (1 << mokBarEvent)) && parts.Contains(ev->Part)) {
          proc(bar, ev->Part, index, ev, mokBarEvent, user);
        }
      }
    }
    if (kindFlags & (1 << mokBarSymbol)) {
      // Bar symbols belong to no part, so the callback gets the first part of the current system,
      // or -1 without systems.
      const int32_t part = Systems ? Systems->FirstPartOfCurrent() : -1;
      for (TSymbolNode *s = bar->BarSymbols, *next; s; s = next) {
        next = s->Next;
        proc(bar, part, index, s, mokBarSymbol, user);
      }
    }
  }
}

void Museq_A::ClearSelectedFlags() {
  if (Lines) Lines->InitialValues.ClearSelected();
  if (InitialTempo) InitialTempo->Selected = 0;
  if (Passages) Passages->ClearSelected();
  SetMarkRectUnset(MarkRect);
  // The quick way through the list is taken only if the list is known to cover the set flags.
  // ClearListedInBars returns false before it has changed a flag, so the full walk can still take
  // over.
  if (!SelectionListed() || !ClearListedInBars()) ClearSelectedInBars(Head, nullptr);
  MarkSelectionListed();
}

void Museq_A::ClearSelection() {
  // Flags go first: ClearListedInBars needs the entries that Clear drops.
  ClearSelectedFlags();
  if (Selection) Selection->Clear();
  MarkSelectionListed();
}

namespace {

// The list of its kind that an entry's object lies in; none for kinds
// that do not live in a bar's lists.
const void* ListOfEntry(const TMusObjRef& r) {
  switch (r.Kind) {
    case mokNote:
    case mokClip:
      return PartFirstNote(r.Bar, r.Part);
    case mokPartSymbol:
      return PartFirstSymbol(r.Bar, r.Part);
    case mokBarSymbol:
      return r.Bar->BarSymbols;
    case mokBarEvent:
    case mokTempoEvent:
      return r.Bar->Events;
    default:
      return nullptr;
  }
}

// Searches from the object after from to the end, then from the head up to that point. In a list
// A, B, C, D with from at B the order is C, D, A, B, so sorted entries cost about one pass in
// total. The object itself is only compared, never read, but from is read and must be a live
// member of this list.
bool InBarList(uint8_t kind, const void* head, const void* object, const void* from) {
  auto scan = [&](auto* first, auto* stop) {
    for (auto* o = first; o && o != stop; o = o->Next)
      if (o == object) return true;
    return false;
  };
  switch (kind) {
    case mokNote:
    case mokClip: {
      auto* h = static_cast<const TNoteRec*>(head);
      auto* f = from ? static_cast<const TNoteRec*>(from)->Next : nullptr;
      return (f && scan(f, static_cast<const TNoteRec*>(nullptr))) || scan(h, f);
    }
    case mokPartSymbol:
    case mokBarSymbol: {
      auto* h = static_cast<const TSymbolNode*>(head);
      auto* f = from ? static_cast<const TSymbolNode*>(from)->Next : nullptr;
      return (f && scan(f, static_cast<const TSymbolNode*>(nullptr))) || scan(h, f);
    }
    // Only the two event kinds get here, as the caller filters with BarListKind.
    default: {
      auto* h = static_cast<const TBarEventRec*>(head);
      auto* f = from ? static_cast<const TBarEventRec*>(from)->Next : nullptr;
      return (f && scan(f, static_cast<const TBarEventRec*>(nullptr))) || scan(h, f);
    }
  }
}

bool BarListKind(uint8_t kind) {
  return kind == mokNote || kind == mokClip || kind == mokPartSymbol || kind == mokBarSymbol ||
         kind == mokBarEvent || kind == mokTempoEvent;
}

}  // namespace

bool Museq_A::ClearListedInBars() {
  // Nothing is listed, so there is no flag to clear in the bars; the caller has checked
  // SelectionListed.
  if (!Selection || Selection->Count() == 0) return true;
  // The bars the entries name, each still one of the song's: looked for
  // in the bar index when it is fresh (one array, not the chain), without
  // reading a header that may have gone.
  std::vector<const barheadtyp*> named;
  for (int32_t i = 0; i < Selection->Count(); ++i) {
    const TMusObjRef& r = Selection->Item(i);
    if (!BarListKind(r.Kind)) continue;
    if (!r.Object || !r.Bar) return false;
    // Skips runs of the same bar to keep the array short; the sort below removes the other
    // duplicates.
    if (named.empty() || named.back() != r.Bar) named.push_back(r.Bar);
  }
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  size_t found = 0;
  auto look = [&](const barheadtyp* b) {
    // A bar occurs once in the song and once in named, so found equals the size of named only if
    // every named bar still exists.
    if (std::binary_search(named.begin(), named.end(), b)) ++found;
  };
  if (IndexFresh())
    for (size_t k = 0; k < index_.Size() && found < named.size(); ++k) look(index_.Bar(k));
  else
    for (const barheadtyp* b = Head; b && found < named.size(); b = b->Next) look(b);
  if (found < named.size()) return false;
  // Every entry is checked before any flag is written: an entry whose
  // object moved or went names memory the song may no longer own. Entries
  // come in list order, so each search starts after the one before it.
  const TMusObjRef* previous = nullptr;
  for (int32_t i = 0; i < Selection->Count(); ++i) {
    const TMusObjRef& r = Selection->Item(i);
    if (!BarListKind(r.Kind)) continue;
    // Bar and part alone don't settle it, since notes, symbols and events of one bar are separate
    // lists; the heads are compared as well.
    const bool sameList = previous && previous->Bar == r.Bar && previous->Part == r.Part &&
                          ListOfEntry(*previous) == ListOfEntry(r);
    if (!InBarList(r.Kind, ListOfEntry(r), r.Object, sameList ? previous->Object : nullptr)) return false;
    // Only a confirmed object becomes the starting point of the next search, which reads its Next.
    previous = &r;
  }
  for (int32_t i = 0; i < Selection->Count(); ++i) {
    const TMusObjRef& r = Selection->Item(i);
    if (BarListKind(r.Kind)) TGeneralMusObjArr::SetObjectSelected(r.Object, r.Kind, false);
  }
  return true;
}

// The last bar is included; with null the walk runs to the end of the chain.
void ClearSelectedInBars(barheadtyp* first, const barheadtyp* last) {
  // Only a set flag is written: a walk over a large song that reads its
  // objects streams them in ahead; one that writes each makes it dirty.
  for (barheadtyp* bar = first; bar; bar = bar->Next) {
    PrefetchBarObjects(bar->Next);
    for (int32_t part = -1; NextUsedPart(bar, part);) {
      const TPartBarSlot& slot = bar->PartSlots[static_cast<size_t>(part)];
      for (TNoteRec* n : ListOf(slot.FirstNote))
        if (NoteSelected(*n)) SetNoteSelected(*n, false);
      for (TSymbolNode* s : ListOf(slot.FirstSymbol))
        if (SymbolSelected(*s)) SetSymbolSelected(*s, false);
    }
    for (TBarEventRec* ev : ListOf(bar->Events))
      if (BarEventSelected(*ev)) SetBarEventSelected(*ev, false);
    for (TSymbolNode* s : ListOf(bar->BarSymbols))
      if (SymbolSelected(*s)) SetSymbolSelected(*s, false);
    if (bar == last) break;
  }
}

namespace {
constexpr uint8_t kSymClefChange = 40;
constexpr uint8_t kSymBarLine = 102;
}  // namespace

// Takes ownership and puts the node at the head of its list, so the newest symbol comes first.
// Position fields are set before release, after which node is empty.
void Museq_A::InsertSymbolNode(barheadtyp* bar, int32_t part, std::unique_ptr<TSymbolNode> node) {
  if (node->Kind == kSymClefChange && (ClefDataCode(node->Data.get()) & 7) != 0) {
    // The offset is measured from staff 1, so a clef on that staff gets 0.
    if (const TSinglePartData* p = Parts ? Parts->FindPart(part) : nullptr)
      node->Y = p->StaffY(ClefDataStaff(node->Data.get())) - p->StaffY(1);
  } else if (node->Kind == kSymBarLine) {
    const uint8_t sub = node->SubKind;
    // The three listed sub kinds sit behind the last beat, at 4.9 when Numerator is 4; the others
    // get a position far before the bar's first beat.
    node->BeatPos = (sub == 'X' || sub == 'Z' || sub == '}') ? bar->Numerator + 0.9 : -30.0;
    node->Y = -12;
  }
  if (IsBarLevelSymbolKind(node->Kind)) {
    // Symbols kept on the bar carry no passage.
    node->PassageId = 0;
    node->Next = bar->BarSymbols;
    bar->BarSymbols = node.release();
  } else {
    TPartBarSlot* slot = PartSlot(bar, part, true);
    node->Next = slot->FirstSymbol;
    slot->FirstSymbol = node.release();
  }
}

// Cuts the ties on both sides without joining the neighbours, so deleting the middle of three
// pieces leaves two separate notes. A neighbour's pointer is cleared only if it really points back
// to this note.
void Museq_A::DeleteNote(int32_t part, barheadtyp* bar, TNoteRec* note) {
  if (note->TiePrev && note->TiePrev->TieNext == note) note->TiePrev->TieNext = nullptr;
  if (note->TieNext && note->TieNext->TiePrev == note) note->TieNext->TiePrev = nullptr;
  TPartBarSlot* slot = PartSlot(bar, part, false);
  if (!slot) return;
  // link is the address of the pointer that leads to the note, be it the slot's head or a Next
  // field, so the first note needs no special case.
  for (TNoteRec** link = &slot->FirstNote; *link; link = &(*link)->Next) {
    if (*link != note) continue;
    *link = note->Next;
    note->Next = nullptr;
    DisposeNoteRec(note);
    return;
  }
}

namespace {

bool BarHoldsNote(barheadtyp* bar, int32_t part, const TNoteRec* note) {
  for (TNoteRec* n : ListOf(PartFirstNote(bar, part)))
    if (n == note) return true;
  return false;
}

// The bar holding a tie piece, searched from a bar in one direction.
barheadtyp* BarOfPiece(barheadtyp* from, int32_t part, const TNoteRec* note, bool backwards) {
  // The starting bar is searched too, since two tied pieces may lie in the same bar.
  for (barheadtyp* b = from; b; b = backwards ? b->Prev : b->Next)
    if (BarHoldsNote(b, part, note)) return b;
  return nullptr;
}

}  // namespace

// Deletes the whole tied chain, whichever piece is given. For a tone in bars 2, 3 and 4 called
// with the piece in bar 3, it goes back to bar 2 and then deletes forwards through bar 4.
void Museq_A::DeleteTone(int32_t part, barheadtyp* bar, TNoteRec* note) {
  TNoteRec* first = note;
  barheadtyp* firstBar = bar;
  // The guard stops on a tie loop, which well-formed chains never have.
  for (int guard = 0; first->TiePrev && guard < 1000000; ++guard) {
    barheadtyp* b = BarOfPiece(firstBar, part, first->TiePrev, true);
    // A previous piece that isn't in an earlier bar or this one ends the search, and deletion
    // starts from the piece reached.
    if (!b) break;
    first = first->TiePrev;
    firstBar = b;
  }
  for (TNoteRec* piece = first; piece;) {
    // The successor and its bar are looked up before DeleteNote, which cuts the tie and disposes
    // of the piece.
    TNoteRec* next = piece->TieNext;
    barheadtyp* nextBar = next ? BarOfPiece(firstBar, part, next, false) : nullptr;
    DeleteNote(part, firstBar, piece);
    // If the next piece is in no later bar, the loop ends here.
    piece = nextBar ? next : nullptr;
    firstBar = nextBar;
  }
}

// Compares the keys that the song's parts get in the two bars, not the stored entries, so key
// managers with different contents can still match. A bar without Keys is treated as an empty
// manager.
bool Museq_A::SameKeys(const barheadtyp* a, const barheadtyp* b) const {
  const TKeyManager empty;
  const TKeyManager& ka = a->Keys ? *a->Keys : empty;
  const TKeyManager& kb = b->Keys ? *b->Keys : empty;
  // With no entries on either side the default keys decide, without a look at the parts.
  if (ka.Count() == 0 && kb.Count() == 0) return ka.DefaultKey == kb.DefaultKey;
  if (!Parts) return true;
  for (int i = 0; i < Parts->Count(); ++i) {
    const TSinglePartData* p = Parts->PartAt(i);
    if (p && KeyOfPart(ka, p->Key) != KeyOfPart(kb, p->Key)) return false;
  }
  return true;
}

// With anyContent false only notes count, so a bar holding nothing but symbols or events is passed
// over. A song without a match gives Head, which is null only if there are no bars.
barheadtyp* Museq_A::LastUsedBar(bool anyContent) const {
  // Stops at Head by comparison and never follows its Prev.
  for (barheadtyp* bar = Tail; bar; bar = bar == Head ? nullptr : bar->Prev) {
    if (anyContent) {
      int32_t part = -1;
      if (bar->BarSymbols || bar->Events || NextUsedPart(bar, part)) return bar;
    } else {
      for (int32_t part = -1; NextUsedPart(bar, part);)
        if (PartFirstNote(bar, part)) return bar;
    }
  }
  return Head;
}

// Works as an iterator: a null event starts with the first one in bar, otherwise the search
// resumes behind event, which must belong to bar. Both are updated on a hit; at the end of the
// song both are null.
bool Museq_A::NextBarEventOfKind(barheadtyp*& bar, TBarEventRec*& event, int32_t part, uint8_t type,
                                 int32_t param) const {
  TBarEventRec* ev = event ? event->Next : (bar ? bar->Events : nullptr);
  while (bar) {
    for (; ev; ev = ev->Next)
      if (BarEventMatches(*ev, part, type, param)) {
        event = ev;
        return true;
      }
    bar = bar->Next;
    ev = bar ? bar->Events : nullptr;
  }
  event = nullptr;
  return false;
}

// Finds the latest matching event strictly before pos, going back bar by bar. With matches at
// ticks 0, 240 and 480 and pos at 480, the one at 240 is returned.
bool Museq_A::BarEventInForce(const TBarPos& pos, int32_t part, uint8_t type, int32_t param, barheadtyp*& bar,
                              TBarEventRec*& event) const {
  bar = nullptr;
  event = nullptr;
  for (barheadtyp* b = pos.Bar; b; b = b->Prev) {
    TBarEventRec* last = nullptr;
    for (TBarEventRec* ev : ListOf(b->Events)) {
      // Leaving the loop here relies on events being in tick order. Earlier bars are searched
      // whole, as all their events precede pos.
      if (b == pos.Bar && ev->Tick >= pos.Tick) break;
      if (BarEventMatches(*ev, part, type, param)) last = ev;
    }
    if (last) {
      bar = b;
      event = last;
      return true;
    }
  }
  return false;
}

}  // namespace quor
