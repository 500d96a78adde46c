// Small helpers for the mixer tests: value objects in place of the mixer
// window's controls, channel lists, a plain definition, live states that
// answer from tables, a rich definition with every kind of group, and RIFF
// bytes built chunk by chunk.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/RiffFiles.h"
#include "engine/MixerDefineStructs.h"
#include "engine/MixerMap.h"
#include "engine/QuorAudioPath.h"
#include "instruments/PlugInIds.h"
#include "platform/ByteCursor.h"
#include "platform/Streams.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"

namespace quor::test {

// Only Hide leaves a mark that a test can read; SetPanel is ignored, so no parent panel is
// remembered.
class TFakePanel : public TMixerPanel {
 public:
  void Hide() override { Hidden = true; }
  void SetPanel(TMixerPanel*) override {}
  bool Hidden = false;
};

// Keeps the last panel it was given as a plain pointer, which it does not own.
class TFakeLabel : public TMixerControl {
 public:
  void Hide() override { Hidden = true; }
  void SetPanel(TMixerPanel* panel) override { Panel = panel; }
  bool Hidden = false;
  TMixerPanel* Panel = nullptr;
};

// Each getter answers from a public field, so a test sets up a strip by assignment before the
// writer asks for its state.
class TFakeChanStrip : public TChanControl {
 public:
  void Hide() override { Hidden = true; }
  void SetPanel(TMixerPanel* panel) override { Panel = panel; }
  bool Monitor() const override { return MonitorOn; }
  int32_t AudioInput1() const override { return In1; }
  int32_t AudioInput2() const override { return In2; }
  bool Mute() const override { return Muted; }
  bool Solo() const override { return Soloed; }
  int32_t Volume() const override { return Fader; }
  // Points at a member, so the result is not null and is valid only as long as the strip itself.
  const TMixerControl* EffectList() const override { return &Effects; }

  bool Hidden = false;
  TMixerPanel* Panel = nullptr;
  bool MonitorOn = false;
  // Inputs start at -1, the same value the strip settings hold for a channel that has no strip at
  // all.
  int32_t In1 = -1, In2 = -1;
  bool Muted = false, Soloed = false;
  int32_t Fader = 100;
  TFakeLabel Effects;
};

// Both gains start at 1.0f, which is also what the golden bytes show for a buffer without a strip,
// so an untouched fake writes neutral gains.
class TFakeBufStrip : public TBufStripControl {
 public:
  void Hide() override { Hidden = true; }
  void SetPanel(TMixerPanel* panel) override { Panel = panel; }
  float FaderGain() const override { return Fader; }
  float InputGain() const override { return Input; }
  bool Mute() const override { return Muted; }
  bool Solo() const override { return Soloed; }
  const TMixerControl* EffectList() const override { return &Effects; }

  bool Hidden = false;
  TMixerPanel* Panel = nullptr;
  float Fader = 1.0f, Input = 1.0f;
  bool Muted = false, Soloed = false;
  TFakeLabel Effects;
};

// A definition with nothing above it.
class TPlainDef : public TMixerDefBase {
 public:
  // Both notifications are dropped, because nothing in these tests keeps an editor or a plug-in
  // that would have to react.
  void EditorClosed(void*) override {}
  void ForgetPlugIn(void*) override {}
};

// A channel list holding a channel at each id.
inline std::unique_ptr<TAppChanCtrlListPChanAccess> MakeChannels(std::initializer_list<int32_t> ids) {
  auto list = std::make_unique<TAppChanCtrlListPChanAccess>();
  // The list owns the channels; groups and tests only hold plain pointers to them. Ids may have
  // gaps, which tests use to leave out channels that a map names.
  for (int32_t id : ids) list->Put(id, std::make_unique<Tpchanctrl>(id));
  return list;
}
// Ids run from 0 to count - 1, so a count of 40 covers the highest id of the rich definition, 33.
inline std::unique_ptr<TAppChanCtrlListPChanAccess> MakeChannelRange(int32_t count) {
  auto list = std::make_unique<TAppChanCtrlListPChanAccess>();
  for (int32_t id = 0; id < count; ++id) list->Put(id, std::make_unique<Tpchanctrl>(id));
  return list;
}

// The result of TryGet is ignored and the pointer starts as null, so a caller that dereferences
// the return needs an id it knows to be in the list.
inline Tpchanctrl* Chan(const TAppChanCtrlListPChanAccess& list, int32_t id) {
  Tpchanctrl* c = nullptr;
  list.TryGet(id, c);
  return c;
}

// Appends a group on the port holding the channels of the ids.
inline Tmxgrp* AddGroup(TMixerDefBase& def, const TPortRec& port, const TAppChanCtrlListPChanAccess& list,
                        const std::vector<int32_t>& ids) {
  // The group is moved into the definition first and fetched back by the index Add returns, so the
  // definition owns it and the plain pointer is only for filling it in.
  Tmxgrp* g = def.Groups.GetItem(def.Groups.Add(std::make_unique<Tmxgrp>(&port)));
  for (int32_t id : ids) {
    Tpchanctrl* c = Chan(list, id);
    g->Channels.Add(c);
    // The link has to be made in both directions: ExpectWholeItems compares the channel's group
    // with the group that lists it. The id must be in the list, as the pointer is used unchecked.
    c->Group = g;
  }
  return g;
}

// The two GUIDs form the effect's header. For a send the second one names the target buffer, and
// the caller sets SendTarget on the returned effect as well. An index left at -1 makes the writer
// omit "cpch".
inline TEffect* AddEffect(TEffectList& list, const TGuid& cls, const TGuid& param, std::vector<uint8_t> state,
                          int32_t index = -1) {
  auto e = std::make_unique<TEffect>();
  e->Header = {cls, param};
  e->State = std::move(state);
  e->Index = index;
  return list.GetItem(list.Add(std::move(e)));
}

inline TGuid TestGuid(uint8_t n) {
  TGuid g;
  // Bytes count up from n, so TestGuid(0x40) runs from 0x40 to 0x4F. GUIDs with different n differ
  // in all sixteen bytes, and a swapped or shifted byte shows up in a comparison.
  for (size_t i = 0; i < 16; ++i) g.Bytes[i] = static_cast<uint8_t>(n + i);
  return g;
}

// Live states from tables: the items with a live node answer from them.
class TTableLiveStates : public TMixerLiveStates {
 public:
  std::vector<uint8_t> GroupBank(const Tmxgrp& g) override {
    auto it = Banks.find(g.GroupGuid);
    // A group without a row gives an empty bank. In the rich definition only the VST group has
    // one.
    return it == Banks.end() ? std::vector<uint8_t>() : it->second;
  }
  bool SamplerModifiers(const Tpchanctrl& c, TParamModifiers& m) override {
    auto it = Modifiers.find(c.Index);
    // False means there is no row, and m is left as it was. A row of zeros returns true instead,
    // so the writer itself has to decide that nothing is worth writing.
    if (it == Modifiers.end()) return false;
    m = it->second;
    return true;
  }
  std::vector<uint8_t> HostedPreset(const Tpchanctrl& c) override {
    auto it = Presets.find(c.Index);
    return it == Presets.end() ? std::vector<uint8_t>() : it->second;
  }
  TLiveEffectState EffectState(const TEffect& e) override {
    auto it = Effects.find(e.Guid);
    // An effect without a row gives a default state rather than a failure.
    return it == Effects.end() ? TLiveEffectState() : it->second;
  }

  // The keys are GUIDs and channel ids, not addresses. Both are stored in the map, so the same
  // tables also answer for a definition that was read back from bytes.
  std::map<TGuid, std::vector<uint8_t>> Banks;
  std::map<int32_t, TParamModifiers> Modifiers;
  std::map<int32_t, std::vector<uint8_t>> Presets;
  std::map<TGuid, TLiveEffectState> Effects;
};

inline void* LiveMark() {
  // The static gives one non-null address that stays the same for the whole run. It only says that
  // a node exists and must not be used as a real one.
  static int mark;
  return &mark;
}

// Every kind of group: built-in sampler channels (a drum with modifiers, a
// hosted plug-in, effects and a send), a VST instrument port with its bank,
// a MIDI device port (its buffer is not written), a group without channels;
// two global buffers with effects; initial SysEx messages. The live states
// answer for every item with a node.
struct TRichDef {
  // Declared before Def so that it is destroyed after it: the groups in Def point at these
  // channels.
  std::unique_ptr<TAppChanCtrlListPChanAccess> Channels = MakeChannelRange(40);
  TPlainDef Def;
  TTableLiveStates Live;

  TRichDef() {
    for (int i = 0; i < 2; ++i) {
      auto b = std::make_unique<TMixBuf>();
      b->Index = i;
      b->DestBus = i + 1;
      Def.MixBuffers.Add(std::move(b));
    }
    TMixBuf* aux0 = Def.MixBuffers[0];
    TMixBuf* aux1 = Def.MixBuffers[1];
    // The send names its target twice, by GUID in the header and by pointer. The live state below
    // takes its target GUID from the pointer, so both must mean the same buffer.
    AddEffect(aux0->Effects, SendEffectGuid(), aux1->Guid, {}, 0)->SendTarget = aux1;
    AddEffect(aux1->Effects, TestGuid(0x40), TGuid{}, {}, 1);

    Tmxgrp* sampler = AddGroup(Def, InitDefaultPortRec(), *Channels, {0, 1, 9});
    const uint8_t gm[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    // The last byte comes after the 0xF7; the writer test expects all five bytes back, so a
    // message is not cut at its end mark.
    const uint8_t odd[] = {0xF0, 0x41, 0x10, 0xF7, 0x00};
    sampler->InitSysex.AddMessage(gm);
    sampler->InitSysex.AddMessage(odd);
    // The group on the default port already has its first buffer, while the two groups below add
    // theirs by hand.
    sampler->Buffers[0]->Index = 0;
    sampler->Buffers[0]->SourceBus = 2;
    sampler->Buffers[0]->DestBus = 3;
    AddEffect(sampler->Buffers[0]->Effects, TestGuid(0x50), TGuid{}, {}, 2);
    Tpchanctrl* c0 = Chan(*Channels, 0);
    AddEffect(c0->Effects, TestGuid(0x60), TGuid{}, {}, 0);
    // No index is passed, so it stays -1 and this effect covers the case without "cpch".
    AddEffect(c0->Effects, SendEffectGuid(), aux0->Guid, {})->SendTarget = aux0;
    Tpchanctrl* c1 = Chan(*Channels, 1);
    // The instrument GUID is what makes this a hosted channel, which the writer gives a
    // "LIST:infx".
    c1->InstrumentGuid = TestGuid(0x70);
    Tpchanctrl* c9 = Chan(*Channels, 9);

    Tmxgrp* vst = AddGroup(Def, MakePortRec(MakePlugInPortGuid("Synth One")), *Channels, {16, 17});
    vst->Buffers.Add(std::make_unique<TMixBuf>());
    vst->Buffers[0]->DestBus = 4;
    Tmxgrp* midi = AddGroup(Def, MakePortRec(MakeMidiDevicePortGuid("USB MIDI Out", 0)), *Channels, {32, 33});
    // Added so that the writer has a buffer to leave out for a MIDI device port.
    midi->Buffers.Add(std::make_unique<TMixBuf>());
    Def.Groups.Add(std::make_unique<Tmxgrp>());  // no channels: not written

    // What the graph tells about the items with a node.
    for (Tmxgrp* g : Def.Groups)
      for (Tpchanctrl* c : g->Channels) c->LiveNode = LiveMark();
    Live.Modifiers[0] = {};  // a sampler channel with nothing set
    // Both values are exact as floats, so the narrowed "pmdf" bytes can be compared without
    // rounding trouble.
    Live.Modifiers[9] = {0.0, 0.25, 0.0, 0.0, 0.75, 0.0};
    Live.Presets[1] = {'C', 'c', 'n', 'K', 1, 2, 3};
    Live.Banks[vst->GroupGuid] = {'C', 'c', 'n', 'K', 9};
    // These are the four lists that received effects above. An effect added to another list needs
    // that list here too, or it gets neither a node nor a state.
    for (TEffectList* list : {&c0->Effects, &aux0->Effects, &aux1->Effects, &sampler->Buffers[0]->Effects})
      for (TEffect* e : *list) {
        e->LiveNode = LiveMark();
        TLiveEffectState s;
        if (e->IsSend()) {
          s.Kind = TLiveEffectState::kSend;
          s.TargetGuid = e->SendTarget->Guid;
          // The writer stores the level as a whole number, 7071 for this value.
          s.SendLevel = 0.7071;
        } else {
          s.Kind = TLiveEffectState::kVstEffect;
          s.PlugInGuid = e->Header.ClassGuid;
          // The index as third byte tells the presets apart: the effect with index 2 gives 'F',
          // 'x', 2. Sends take the other branch, so -1 is not cast here.
          s.Preset = {'F', 'x', static_cast<uint8_t>(e->Index)};
        }
        Live.Effects[e->Guid] = s;
      }
    (void)c9;
  }
};

struct TGroupSpec {
  TPortRec Port;
  std::vector<int32_t> Ids;
};

// A live definition read from a map of the groups.
inline std::unique_ptr<TMixerDef> MakeMixerDef(TAppChanCtrlListPChanAccess& channels,
                                               const std::vector<TGroupSpec>& groups, TMixerDefServices services = {});

// Settings is a pointer to the caller's owner because it works both ways: old settings go in and
// the new ones come back. With null a local owner takes them and they are dropped.
inline std::vector<uint8_t> WriteMap(const TMixerDefBase& def, TMixerLiveStates* live,
                                     std::unique_ptr<TMixerTmpSettings>* settings = nullptr) {
  TMemoryStream s;
  std::unique_ptr<TMixerTmpSettings> own;
  WriteMixerMap(s, def, settings ? *settings : own, live);
  return s.TakeBytes();
}

// Takes the way through bytes: the groups are built in a plain definition, written without live
// states and loaded again, so the result is what the reader makes of them. All ids must be in the
// list.
inline std::unique_ptr<TMixerDef> MakeMixerDef(TAppChanCtrlListPChanAccess& channels,
                                               const std::vector<TGroupSpec>& groups, TMixerDefServices services) {
  std::vector<uint8_t> bytes;
  {
    // The inner scope ends this definition before the load, because AddGroup has tied the caller's
    // channels to its groups.
    TPlainDef plain;
    for (const auto& g : groups) AddGroup(plain, g.Port, channels, g.Ids);
    bytes = WriteMap(plain, nullptr);
  }
  return std::make_unique<TMixerDef>(channels, bytes.data(), bytes.size(), std::filesystem::path(),
                                     std::move(services));
}

// What a reader put into a definition is whole: channels of the list, each
// in one group only, which it knows.
inline void ExpectWholeItems(const TMixerDefBase& def, const TAppChanCtrlListPChanAccess& channels) {
  std::set<const Tpchanctrl*> seen;
  for (const Tmxgrp* g : def.Groups)
    for (const Tpchanctrl* c : g->Channels) {
      Tpchanctrl* listed = nullptr;
      // ASSERT only leaves this helper, not the test that called it; it keeps the comparisons
      // below from using an unset entry.
      ASSERT_TRUE(channels.TryGet(c->Index, listed));
      EXPECT_EQ(listed, c);
      EXPECT_EQ(c->Group, g);
      // The insert fails for a channel met before, whether in another group or twice in the same
      // one.
      EXPECT_TRUE(seen.insert(c).second) << "channel " << c->Index << " in two groups";
    }
}

// RIFF bytes built by hand.
class TRiffBuilder {
 public:
  TRiffBuilder& Open(const char* id, const char* type) {
    // The position for the size is kept on a stack, so nested lists are patched from the inside
    // out.
    opens_.push_back(RiffWriteListHeader(s_, id, type));
    return *this;
  }
  TRiffBuilder& Chunk(const char* id, std::vector<uint8_t> data) {
    RiffWriteChunk(s_, id, data.data(), static_cast<uint32_t>(data.size()));
    return *this;
  }
  TRiffBuilder& Close() {
    // Needs a list that is still open; the size can only be filled in once all the contents are
    // written.
    RiffPatchSize(s_, opens_.back());
    opens_.pop_back();
    return *this;
  }
  // Closes whatever is still open, so a test may leave out the trailing Close calls.
  std::vector<uint8_t> Take() {
    while (!opens_.empty()) Close();
    return s_.TakeBytes();
  }

 private:
  TMemoryStream s_;
  std::vector<int64_t> opens_;
};

inline std::vector<uint8_t> Ints(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> out;
  TByteWriter w(out);
  for (int32_t v : values) w.I32(v);
  return out;
}
inline std::vector<uint8_t> GuidBytes(const TGuid& g) { return {g.Bytes.begin(), g.Bytes.end()}; }
inline std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A written form as a tree, for checks on what was written where.
struct TRiffNode {
  std::string Id;  // "RIFF:MMAP", "LIST:pcha" or a plain chunk id
  // Filled for plain chunks only; a "RIFF" or "LIST" node has its contents in Children.
  std::vector<uint8_t> Data;
  std::vector<TRiffNode> Children;

  // The ids of the children in order.
  std::vector<std::string> Ids() const {
    std::vector<std::string> v;
    for (const auto& c : Children) v.push_back(c.Id);
    return v;
  }
  std::vector<const TRiffNode*> All(const std::string& id) const {
    // The pointers lead into Children, so the tree must outlive them and stay unchanged.
    std::vector<const TRiffNode*> v;
    for (const auto& c : Children)
      if (c.Id == id) v.push_back(&c);
    return v;
  }
  const TRiffNode* Find(const std::string& id) const {
    // The first match wins and null means absent, which tests use to check that a chunk was left
    // out.
    for (const auto& c : Children)
      if (c.Id == id) return &c;
    return nullptr;
  }
};

inline std::string FourCC(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

inline void ParseRiffNodes(const uint8_t* p, size_t n, std::vector<TRiffNode>& out) {
  size_t pos = 0;
  while (pos + 8 <= n) {
    TRiffNode node;
    const std::string id = FourCC(p + pos);
    const uint32_t size = LoadU32Le(p + pos + 4);
    // The loop condition guarantees that n - pos - 8 does not wrap. With 20 bytes left the data
    // may take at most 12.
    if (size > n - pos - 8) throw std::runtime_error("chunk runs past its list");
    const uint8_t* data = p + pos + 8;
    if (id == "RIFF" || id == "LIST") {
      node.Id = id + ":" + FourCC(data);
      ParseRiffNodes(data + 4, size - 4, node.Children);
    } else {
      node.Id = id;
      node.Data.assign(data, data + size);
    }
    out.push_back(std::move(node));
    // An odd chunk is followed by a pad byte that its size does not count: size 5 moves on by 14.
    pos += 8 + size + (size & 1);
  }
  // Refuses a tail too short for a header, and also a last odd chunk without its pad byte, which
  // leaves pos one past n.
  if (pos != n) throw std::runtime_error("bytes after the last chunk");
}

inline TRiffNode ParseRiff(const std::vector<uint8_t>& bytes) {
  std::vector<TRiffNode> top;
  ParseRiffNodes(bytes.data(), bytes.size(), top);
  if (top.size() != 1) throw std::runtime_error("not one form");
  return top[0];
}

// Copies bytes for outside checkers when QUOR_TEST_ARTIFACTS names a folder.
inline void KeepArtifactBytes(const std::vector<uint8_t>& bytes, const std::string& name) {
  const char* dir = std::getenv("QUOR_TEST_ARTIFACTS");
  // Unset and empty both mean that nothing is kept.
  if (!dir || !*dir) return;
  std::filesystem::create_directories(dir);
  WriteBytes(std::filesystem::path(dir) / name, bytes);
}

}  // namespace quor::test
