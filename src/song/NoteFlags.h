// Bit fields of a note record (flags, voice, articulations, tablature,
// stems, tuplets, tremolo) and the writers that set a field along a whole
// tie chain.
#pragma once
#include <cstdint>

#include "song/BarStructure.h"

namespace quor {

namespace notebits {
// The field must be narrower than 32 bits, since shifting 1u by 32 is undefined. A signed word
// would widen with copies of its sign bit, and the mask cuts these off as long as the field lies
// inside the word. With TabFlags 0x35, shift 0 and width 4 give 5, and shift 4 and width 1 give 1.
template <class W>
constexpr uint32_t Get(W word, int shift, int width) {
  return (static_cast<uint32_t>(word) >> shift) & ((1u << width) - 1);
}
// Excess high bits of value are dropped rather than spilling into the neighbouring field, so an
// out-of-range number wraps silently: 9 written to a 3-bit field is stored as 1. A caller that
// needs a range check has to do it first.
template <class W>
constexpr void Put(W& word, int shift, int width, uint32_t value) {
  uint32_t mask = ((1u << width) - 1) << shift;
  // With word 0xFF, shift 3, width 4 and value 5, the mask is 0x78, the kept bits are 0x87 and the
  // new bits 0x28, which gives 0xAF.
  word = static_cast<W>((static_cast<uint32_t>(word) & ~mask) | ((value << shift) & mask));
}
}  // namespace notebits

inline bool NoteIsDotted(const TNoteRec& n) { return notebits::Get(n.NoteFlags, 0, 1); }
inline void SetNoteDotted(TNoteRec& n, bool v) { notebits::Put(n.NoteFlags, 0, 1, v); }
inline int NoteStaff(const TNoteRec& n) { return static_cast<int>(notebits::Get(n.NoteFlags, 1, 3)); }
// Three bits hold staves 0 to 7; 8 would be stored as 0.
inline void SetNoteStaff(TNoteRec& n, int staff) { notebits::Put(n.NoteFlags, 1, 3, static_cast<uint32_t>(staff)); }
// 0 normal, 1 rhythm note, 2 grace note.
inline int NoteType(const TNoteRec& n) { return static_cast<int>(notebits::Get(n.NoteFlags, 4, 2)); }
inline void SetNoteType(TNoteRec& n, int type) { notebits::Put(n.NoteFlags, 4, 2, static_cast<uint32_t>(type)); }
inline bool NoteIsRhythmNote(const TNoteRec& n) { return notebits::Get(n.NoteFlags, 4, 1); }
// This bit is the low half of the two-bit type, and the grace bit is the high half. Setting it
// leaves the grace bit as it was, so a change from one type to another goes through SetNoteType,
// which writes both at once.
inline void SetNoteRhythmBit(TNoteRec& n, bool v) { notebits::Put(n.NoteFlags, 4, 1, v); }
inline bool NoteIsGrace(const TNoteRec& n) { return notebits::Get(n.NoteFlags, 5, 1); }
inline void SetNoteGraceBit(TNoteRec& n, bool v) { notebits::Put(n.NoteFlags, 5, 1, v); }
inline bool NoteMarked(const TNoteRec& n) { return notebits::Get(n.NoteFlags, 6, 1); }
inline void SetNoteMarked(TNoteRec& n, bool v) { notebits::Put(n.NoteFlags, 6, 1, v); }
inline bool NoteStemFlipped(const TNoteRec& n) { return notebits::Get(n.NoteFlags, 7, 1); }
inline void SetNoteStemFlipped(TNoteRec& n, bool v) { notebits::Put(n.NoteFlags, 7, 1, v); }

// Level 4 shl n for the stored n (4 = no break, 8, 16, ...).
inline int NoteBeamBreakLevel(const TNoteRec& n) { return 4 << notebits::Get(n.BeamVoiceFlags, 0, 3); }
// Stores the smallest n with 4 shl n >= level.
inline void SetNoteBeamBreakLevel(TNoteRec& n, int level) {
  // Level 24 passes 4, 8 and 16 and stops at n = 3, so it reads back as 32. Levels of 4 or less
  // store 0, and the limit of 7 makes 512 the highest level that can be stored.
  uint32_t s = 0;
  while (s < 7 && (4 << s) < level) ++s;
  notebits::Put(n.BeamVoiceFlags, 0, 3, s);
}
inline int NoteVoice(const TNoteRec& n) { return static_cast<int>(notebits::Get(n.BeamVoiceFlags, 3, 4)); }
inline void SetNoteVoice(TNoteRec& n, int voice) { notebits::Put(n.BeamVoiceFlags, 3, 4, static_cast<uint32_t>(voice)); }
inline bool NoteSelected(const TNoteRec& n) { return notebits::Get(n.BeamVoiceFlags, 7, 1); }
inline void SetNoteSelected(TNoteRec& n, bool v) {
  // Called on a change from unselected to selected, before the bit is written; deselecting or
  // selecting again does not report. Code that sets bit 7 directly would bypass this notice.
  if (v && !NoteSelected(n)) SelectionMayGrow();
  notebits::Put(n.BeamVoiceFlags, 7, 1, v);
}

inline bool NoteCrossStaff(const TNoteRec& n) { return notebits::Get(n.ArticFlags, 0, 1); }
inline void SetNoteCrossStaff(TNoteRec& n, bool v) { notebits::Put(n.ArticFlags, 0, 1, v); }
// Articulations 1-10: 1-7 in ArticFlags bits 1-7, 8-10 in TremoloFlags bits 12-14.
inline bool NoteArticulation(const TNoteRec& n, int which) {
  if (which >= 1 && which <= 7) return notebits::Get(n.ArticFlags, which, 1);
  if (which >= 8 && which <= 10) return notebits::Get(n.TremoloFlags, 12 + which - 8, 1);
  return false;
}
// The two ranges don't overlap, so one call changes at most one bit; number 9, for instance, goes
// to bit 13 of TremoloFlags. Numbers outside 1-10 change nothing and read back as false.
inline void SetNoteArticulation(TNoteRec& n, int which, bool v) {
  if (which >= 1 && which <= 7) notebits::Put(n.ArticFlags, which, 1, v);
  if (which >= 8 && which <= 10) notebits::Put(n.TremoloFlags, 12 + which - 8, 1, v);
}
inline bool NoteArticulationsFlipped(const TNoteRec& n) { return notebits::Get(n.TremoloFlags, 15, 1); }
inline void SetNoteArticulationsFlipped(TNoteRec& n, bool v) { notebits::Put(n.TremoloFlags, 15, 1, v); }
inline bool NoteHasArticulation(const TNoteRec& n) {
  // 0xFE leaves out the cross-staff bit, and 0x7000 leaves out the flip bit 15 and the tremolo
  // fields below bit 12, so none of these counts as an articulation.
  return (n.ArticFlags & 0xFE) || (n.TremoloFlags & 0x7000);
}

inline int NoteTabString(const TNoteRec& n) { return static_cast<int>(notebits::Get(n.TabFlags, 0, 4)); }
inline void SetNoteTabString(TNoteRec& n, int s) { notebits::Put(n.TabFlags, 0, 4, static_cast<uint32_t>(s)); }
inline bool NoteIsCue(const TNoteRec& n) { return notebits::Get(n.TabFlags, 4, 1); }
inline void SetNoteCue(TNoteRec& n, bool v) { notebits::Put(n.TabFlags, 4, 1, v); }

// Stem-length adjustment, signed -16..15; the writer ignores other values.
inline int NoteStemAdjust(const TNoteRec& n) {
  int v = static_cast<int>(notebits::Get(n.StemTupletFlags, 0, 5));
  // Five-bit two's complement: -3 is stored as 29 and comes back as 29 - 32 = -3.
  return v >= 16 ? v - 32 : v;
}
inline void SetNoteStemAdjust(TNoteRec& n, int v) {
  if (v >= -16 && v <= 15) notebits::Put(n.StemTupletFlags, 0, 5, static_cast<uint32_t>(v) & 31);
}
inline bool NoteTupletSuppressed(const TNoteRec& n) { return notebits::Get(n.StemTupletFlags, 5, 1); }
inline void SetNoteTupletSuppressed(TNoteRec& n, bool v) { notebits::Put(n.StemTupletFlags, 5, 1, v); }
inline bool NoteTupletNoBracket(const TNoteRec& n) { return notebits::Get(n.StemTupletFlags, 6, 1); }
inline void SetNoteTupletNoBracket(TNoteRec& n, bool v) { notebits::Put(n.StemTupletFlags, 6, 1, v); }
inline bool NoteTupletFlipped(const TNoteRec& n) { return notebits::Get(n.StemTupletFlags, 7, 1); }
inline void SetNoteTupletFlipped(TNoteRec& n, bool v) { notebits::Put(n.StemTupletFlags, 7, 1, v); }
inline bool NoteTupletForceEnd(const TNoteRec& n) { return notebits::Get(n.StemTupletFlags, 8, 1); }
inline void SetNoteTupletForceEnd(TNoteRec& n, bool v) { notebits::Put(n.StemTupletFlags, 8, 1, v); }
inline int NoteHeadGroup(const TNoteRec& n) { return static_cast<int>(notebits::Get(n.StemTupletFlags, 9, 3)); }
inline void SetNoteHeadGroup(TNoteRec& n, int g) { notebits::Put(n.StemTupletFlags, 9, 3, static_cast<uint32_t>(g)); }

// Tremolo: division in bits 0-2 (0 none), two-note flag bit 3, interval to
// the partner note as a signed byte in bits 4-11.
inline int NoteTremoloDivision(const TNoteRec& n) { return static_cast<int>(notebits::Get(n.TremoloFlags, 0, 3)); }
inline bool NoteHasTremolo(const TNoteRec& n) { return NoteTremoloDivision(n) != 0; }
inline bool NoteIsTwoNoteTremolo(const TNoteRec& n) { return notebits::Get(n.TremoloFlags, 3, 1); }
inline int NoteTremoloInterval(const TNoteRec& n) {
  // The cast to a signed byte restores downward intervals: -12 is stored as 0xF4, which is 244
  // unsigned, and reads as -12 again.
  return static_cast<int8_t>(notebits::Get(n.TremoloFlags, 4, 8));
}
// Without the two-note flag the stored interval is kept.
inline void SetNoteTremolo(TNoteRec& n, int division, bool twoNote, int interval) {
  // Division 0 alone makes the note count as having no tremolo, whatever the other bits hold. Only
  // three bits are kept, so 8 would also read as none.
  notebits::Put(n.TremoloFlags, 0, 3, static_cast<uint32_t>(division));
  notebits::Put(n.TremoloFlags, 3, 1, twoNote);
  if (twoNote) notebits::Put(n.TremoloFlags, 4, 8, static_cast<uint32_t>(interval) & 0xFF);
}
// On false the three outputs are left untouched. On true, check twoNote before using interval,
// which may be left over from an earlier two-note tremolo.
inline bool GetNoteTremolo(const TNoteRec& n, int& division, bool& twoNote, int& interval) {
  if (!NoteHasTremolo(n)) return false;
  division = NoteTremoloDivision(n);
  twoNote = NoteIsTwoNoteTremolo(n);
  interval = NoteTremoloInterval(n);
  return true;
}

// Copies articulations 1-10 and the note-head group; the target keeps its
// other bits (cross staff, flipped articulations among them).
inline void CopyNoteArticulations(TNoteRec& target, const TNoteRec& source) {
  // The source's set replaces the target's instead of being merged: articulations the source lacks
  // are cleared. Target 0x03 and source 0x04 give 0x05, where bit 0 is the target's own
  // cross-staff bit.
  target.ArticFlags = static_cast<uint8_t>((target.ArticFlags & 0x01) | (source.ArticFlags & 0xFE));
  target.TremoloFlags = (target.TremoloFlags & ~0x7000u) | (source.TremoloFlags & 0x7000u);
  SetNoteHeadGroup(target, NoteHeadGroup(source));
}
inline void ResetNoteSymbols(TNoteRec& n) {
  // Only the dotted bit survives; staff and type go back to 0 along with the marked and stem-flip
  // bits.
  n.NoteFlags &= 0x01;
  // Keeps voice and selection, and resets the beam break level to 4. TabFlags is not touched at
  // all, so string and cue stay.
  n.BeamVoiceFlags &= 0xF8;
  n.ArticFlags = 0;
  n.StemTupletFlags = 0;
  n.TremoloFlags = 0;
}

// ---- Tie chains -----------------------------------------------------------------

inline TNoteRec* FirstTiePieceOf(TNoteRec* n) {
  while (n->TiePrev) n = n->TiePrev;
  return n;
}
// Like FirstTiePieceOf, this needs a non-null note and a chain without a cycle; an untied note is
// returned itself.
inline TNoteRec* LastTiePieceOf(TNoteRec* n) {
  while (n->TieNext) n = n->TieNext;
  return n;
}
// Whether note is reached walking back from other along TiePrev.
inline bool IsTiedBackTo(const TNoteRec* note, const TNoteRec* other) {
  // The search starts one piece before other, so a note is not tied back to itself. A null other
  // gives false.
  for (const TNoteRec* p = other ? other->TiePrev : nullptr; p; p = p->TiePrev)
    if (p == note) return true;
  return false;
}
// Steps a {bar, note} cursor along the chain; a piece that starts at 0 lies
// in the neighbouring bar. False at the chain end (the cursor stays).
bool NextTiePiece(barheadtyp*& bar, TNoteRec*& note);
bool PrevTiePiece(barheadtyp*& bar, TNoteRec*& note);

template <class F>
void ForTieChainFrom(TNoteRec* n, F&& f) {
  // TieNext is read after f has run, so f must not free the note, and a link it changes is the one
  // followed. A null n does nothing.
  for (; n; n = n->TieNext) f(*n);
}
// Starting from a middle piece, it goes back by TiePrev and then forward by TieNext, so both links
// must agree for the whole chain to be reached. Unlike ForTieChainFrom, it needs a non-null n.
template <class F>
void ForTieChain(TNoteRec* n, F&& f) {
  ForTieChainFrom(FirstTiePieceOf(n), f);
}
inline void SetTieChainSpelling(TNoteRec* n, uint8_t v) { ForTieChain(n, [&](TNoteRec& x) { x.Spelling = v; }); }
inline void SetTieChainPitch(TNoteRec* n, uint8_t v) { ForTieChain(n, [&](TNoteRec& x) { x.Pitch = v; }); }
inline void SetTieChainVelocity(TNoteRec* n, uint8_t v) { ForTieChain(n, [&](TNoteRec& x) { x.Velocity = v; }); }
inline void SetTieChainPassage(TNoteRec* n, int32_t v) { ForTieChain(n, [&](TNoteRec& x) { x.PassageId = v; }); }
inline void SetTieChainStaff(TNoteRec* n, int v) { ForTieChain(n, [&](TNoteRec& x) { SetNoteStaff(x, v); }); }
inline void SetTieChainTabString(TNoteRec* n, int v) { ForTieChain(n, [&](TNoteRec& x) { SetNoteTabString(x, v); }); }
// SetNoteSelected runs for each piece, so every piece that was not yet selected reports
// separately.
inline void SetTieChainSelected(TNoteRec* n, bool v) { ForTieChain(n, [&](TNoteRec& x) { SetNoteSelected(x, v); }); }
inline void SetTieChainMarked(TNoteRec* n, bool v) { ForTieChain(n, [&](TNoteRec& x) { SetNoteMarked(x, v); }); }
// The From writers leave earlier pieces alone: in a chain A, B, C, a call on B changes B and C,
// while SetTieChainSpelling on B changes all three.
inline void SetTieChainSpellingFrom(TNoteRec* n, uint8_t v) { ForTieChainFrom(n, [&](TNoteRec& x) { x.Spelling = v; }); }
inline void SetTieChainRegionFrom(TNoteRec* n, int32_t v) { ForTieChainFrom(n, [&](TNoteRec& x) { x.RegionId = v; }); }
inline void SetTieChainPassageFrom(TNoteRec* n, int32_t v) { ForTieChainFrom(n, [&](TNoteRec& x) { x.PassageId = v; }); }

}  // namespace quor
