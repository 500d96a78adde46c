// What the song-file writers and the instrument resolve step need from the
// engine, the instrument collections and the application controller. Each
// is an interface implemented above this folder; tests supply fakes.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Guid.h"

namespace quor {

class TBigSet;
class TInitialBand;
class TPartData;
struct barheadtyp;
struct TBarEventRec;

// Kinds of audio-graph node on a channel (line).
enum : int32_t {
  kNodeNone = 0,
  kNodeSampler = 1,
  kNodeSamplerWithVst = 2,
  kNodeVstInstrument = 3,
  kNodeMidiOut = 4,
  kNodeEffectAutomation = 5,
};

// The player's view of what plays a channel.
class IProgramSources {
 public:
  virtual ~IProgramSources() = default;
  virtual int32_t ChannelNodeKind(int32_t channel) const = 0;
  // True with the identity of what plays the program on the channel and the
  // program word it plays; false with both untouched.
  virtual bool ResolveProgramSource(int32_t channel, int32_t programWord, TGuid& identity,
                                    int32_t& resolvedWord) const = 0;
};

// The player's activation of a program word of the default instrument
// collection for an imported song: true with the key of the instrument it
// made playable; false, the key untouched, when it activated nothing.
class IProgramActivation {
 public:
  virtual ~IProgramActivation() = default;
  virtual bool ActivateProgram(int32_t programWord, int32_t& instrumentKey) = 0;
};

// The installed instrument collections, addressed by their index in the
// program's list.
class IInstrumentCollections {
 public:
  virtual ~IInstrumentCollections() = default;
  // -1 when no installed collection has the GUID (its DLID).
  virtual int32_t IndexOfGuid(const TGuid& guid) const = 0;
  virtual TGuid CollectionGuid(int32_t index) const = 0;
  virtual std::string CollectionName(int32_t index) const = 0;
};

// What a writer of program changes and initial instruments asks; either may
// be none (then every program is stored as it is, with no collection).
struct TProgramWriteServices {
  const IProgramSources* Player = nullptr;
  const IInstrumentCollections* Collections = nullptr;
};

// The stored source of a program as read from a file ("ptch", "pach",
// "ibnd"): the 36-byte block of a program change, kept until the
// controller resolves it. Program word at 12, instrument key at 16, the
// collection's GUID at 20.
constexpr size_t kProgramSourceSize = 36;
struct TProgramSourceBlock {
  std::array<uint8_t, kProgramSourceSize> Bytes{};

  int32_t ProgramWord() const;
  int32_t InstrumentKey() const;
  TGuid CollectionGuid() const;
  void Set(int32_t programWord, int32_t instrumentKey, const TGuid& guid);
};

// One "rfco" record: a collection the song referred to when it was saved.
struct TCollectionRef {
  std::string Name;
  TGuid Guid;
};
using TCollectionRefs = std::vector<TCollectionRef>;

// What an "ibnd" record stored for the initial instrument of a line.
struct TInstrumentSource {
  int32_t Line = 0;
  TProgramSourceBlock Block;
};

// The program word and collection GUID to store for a program played on a
// line: what the player names when a sampler or a MIDI output plays the
// line, else the word as it is with no GUID. The installed collection of
// that GUID joins collections.
void ResolveStoredProgram(int32_t line, int32_t& programWord, TGuid& guid, TBigSet& collections,
                          const TProgramWriteServices& services);

// A program change's value area: the program word and the instrument key.
void SetProgramEventValue(TBarEventRec& ev, int32_t programWord, int32_t instrumentKey);

// The controller's turn of a stored program source into the program word
// the installed collections give for the line; where the player plays the
// line it makes the program playable, and instrumentKey (the stored key on
// entry) becomes the key the player gives it.
class IPartSoundResolver {
 public:
  virtual ~IPartSoundResolver() = default;
  virtual int32_t ResolvePartSound(int32_t line, const TProgramSourceBlock& block, const TCollectionRefs& references,
                                   int32_t& instrumentKey) = 0;
};

// After reading: every initial instrument with a stored source takes its
// instrument key and the program word the resolver gives for its line.
void ResolveInitialBand(TInitialBand& band, const std::vector<TInstrumentSource>& sources,
                        const TCollectionRefs& references, IPartSoundResolver& resolver);
// The same for the program changes (type 13) of the bars first..last (to
// the chain's end when last is none) that name one of the stored records,
// each on the line of its part (-1 for a part the list does not hold).
void ResolveProgramChanges(barheadtyp* first, barheadtyp* last, const std::vector<TProgramSourceBlock>& records,
                           const TPartData& parts, const TCollectionRefs& references,
                           IPartSoundResolver& resolver);

}  // namespace quor
