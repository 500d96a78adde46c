/*
 * Packs and unpacks the stored source of a program, and translates programs in both directions
 * between a song file and the installed collections. On saving, ResolveStoredProgram asks the
 * player what to store; after reading, ResolveInitialBand and ResolveProgramChanges pass each
 * stored block to the resolver and put its answer into the song.
 */
#include "files/FileServices.h"

#include "platform/ByteCursor.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "base/BigSet.h"

namespace quor {

int32_t TProgramSourceBlock::ProgramWord() const {
  TByteReader r(Bytes.data() + 12, 4);
  return r.I32();
}

int32_t TProgramSourceBlock::InstrumentKey() const {
  TByteReader r(Bytes.data() + 16, 4);
  return r.I32();
}

TGuid TProgramSourceBlock::CollectionGuid() const {
  TGuid g;
  std::copy_n(Bytes.begin() + 20, 16, g.Bytes.begin());
  return g;
}

// Both numbers are stored low byte first, so the word 0x00010203 becomes 03 02 01 00 at bytes 12
// to 15. Bytes 0 to 11 are left as they are.
void TProgramSourceBlock::Set(int32_t programWord, int32_t instrumentKey, const TGuid& guid) {
  for (int i = 0; i < 4; ++i) {
    Bytes[12 + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(programWord) >> (8 * i));
    Bytes[16 + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(instrumentKey) >> (8 * i));
  }
  std::copy(guid.Bytes.begin(), guid.Bytes.end(), Bytes.begin() + 20);
}

void SetProgramEventValue(TBarEventRec& ev, int32_t programWord, int32_t instrumentKey) {
  PackBarEventValue(kEvProgram, 0, programWord, ev.Value);
  for (int i = 0; i < 4; ++i)
    ev.Value[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(instrumentKey) >> (8 * i));
}

void ResolveStoredProgram(int32_t line, int32_t& programWord, TGuid& guid, TBigSet& collections,
                          const TProgramWriteServices& services) {
  // Cleared first, so that every early return below means no collection and an unchanged program
  // word.
  guid = TGuid{};
  if (!services.Player) return;
  const int32_t kind = services.Player->ChannelNodeKind(line);
  if (kind != kNodeSampler && kind != kNodeMidiOut) return;
  TGuid identity;
  int32_t word = programWord;
  if (!services.Player->ResolveProgramSource(line, programWord, identity, word)) return;
  programWord = word;
  guid = identity;
  if (services.Collections) {
    const int32_t index = services.Collections->IndexOfGuid(identity);
    // A GUID that no installed collection has is still stored; it just adds no index to the set.
    if (index >= 0) collections.Include(index);
  }
}

// A source whose line has no instrument in the band is skipped. When two sources name one line,
// the later one decides.
void ResolveInitialBand(TInitialBand& band, const std::vector<TInstrumentSource>& sources,
                        const TCollectionRefs& references, IPartSoundResolver& resolver) {
  for (const TInstrumentSource& s : sources) {
    TInitialInstrument* inst = band.FindInstrument(s.Line);
    if (!inst) continue;
    int32_t key = s.Block.InstrumentKey();
    inst->ProgramWord = resolver.ResolvePartSound(s.Line, s.Block, references, key);
    inst->InstrumentKey = key;
  }
}

void ResolveProgramChanges(barheadtyp* first, barheadtyp* last, const std::vector<TProgramSourceBlock>& records,
                           const TPartData& parts, const TCollectionRefs& references,
                           IPartSoundResolver& resolver) {
  for (barheadtyp* b = first; b; b = b->Next) {
    for (TBarEventRec* ev : ListOf(b->Events)) {
      if (ev->Type != kEvProgram || ev->PatchRecordIndex < 0) continue;
      const size_t index = static_cast<size_t>(ev->PatchRecordIndex);
      // Cleared before the range check, so an event is resolved at most once. An index past the
      // records leaves its value untouched.
      ev->PatchRecordIndex = -1;
      if (index >= records.size()) continue;
      const TProgramSourceBlock& block = records[index];
      const TSinglePartData* part = parts.FindPart(ev->Part);
      int32_t key = block.InstrumentKey();
      const int32_t word = resolver.ResolvePartSound(part ? part->Line : -1, block, references, key);
      SetProgramEventValue(*ev, word, key);
    }
    // Tested after the bar's events, so the last bar is included. With last none it never matches
    // and the loop runs to the chain's end.
    if (b == last) break;
  }
}

}  // namespace quor
