// Fakes of the engine, the instrument collections and the controller for
// the song-file tests, and small stream helpers.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "files/FileServices.h"
#include "platform/Streams.h"
#include "base/RiffFiles.h"

namespace quor::test {

inline TGuid GuidOf(uint8_t b) {
  TGuid g;
  g.Bytes.fill(b);
  return g;
}

// Lines listed in Kinds have that node; a sampler line names collection
// Resolved[line] and plays the program word with bit 0x100 added.
class TFakePlayer : public IProgramSources {
 public:
  int32_t ChannelNodeKind(int32_t channel) const override {
    auto it = Kinds.find(channel);
    return it == Kinds.end() ? kNodeNone : it->second;
  }
  bool ResolveProgramSource(int32_t channel, int32_t programWord, TGuid& identity,
                            int32_t& resolvedWord) const override {
    auto it = Resolved.find(channel);
    if (it == Resolved.end()) return false;
    identity = it->second;
    resolvedWord = programWord | 0x100;
    return true;
  }
  std::map<int32_t, int32_t> Kinds;
  std::map<int32_t, TGuid> Resolved;
};

class TFakeCollections : public IInstrumentCollections {
 public:
  struct Item {
    TGuid Guid;
    std::string Name;
  };
  int32_t IndexOfGuid(const TGuid& guid) const override {
    for (size_t i = 0; i < Items.size(); ++i)
      if (Items[i].Guid == guid) return static_cast<int32_t>(i);
    return -1;
  }
  TGuid CollectionGuid(int32_t index) const override { return Items[static_cast<size_t>(index)].Guid; }
  std::string CollectionName(int32_t index) const override { return Items[static_cast<size_t>(index)].Name; }
  std::vector<Item> Items;
};

// Gives back the stored program word, and records every call.
class TFakeResolver : public IPartSoundResolver {
 public:
  struct Call {
    int32_t Line;
    int32_t Word;
    size_t References;
  };
  int32_t ResolvePartSound(int32_t line, const TProgramSourceBlock& block, const TCollectionRefs& references,
                           int32_t&) override {
    Calls.push_back({line, block.ProgramWord(), references.size()});
    return block.ProgramWord();
  }
  std::vector<Call> Calls;
};

// Wraps what a writer appends in RIFF "TEST", so the chunk handlers can walk it.
template <class F>
std::vector<uint8_t> FormImage(F&& write) {
  TMemoryStream s;
  const int64_t form = RiffWriteListHeader(s, "RIFF", "TEST");
  write(s);
  RiffPatchSize(s, form);
  return s.TakeBytes();
}

// The chunks of a form image after its form type: the bytes the writers appended.
inline std::vector<uint8_t> FormBody(const std::vector<uint8_t>& image) {
  return std::vector<uint8_t>(image.begin() + 12, image.end());
}

}  // namespace quor::test
