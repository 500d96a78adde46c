/*
 * Turns a mixer definition into a RIFF "MMAP" form and back. WriteMixerMap walks groups, channels
 * and buffers, writing each one's chunks and filling its strip record in the same step, so both
 * keep one order. Live graph state, when given, supplies the plug-in data. LoadMixerMap drives
 * MMapReader, whose handlers fill holders through cursor fields that point at the item being read;
 * Apply moves the holders into the definition after a good parse. A "DMAP" form takes a separate
 * import path.
 */
#include "engine/MixerMap.h"

#include <cmath>
#include <cstring>
#include <set>

#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"
#include "platform/Streams.h"

namespace quor {

namespace {

// ---- writing ----

void WriteGuidChunk(TStream& s, std::string_view id, const TGuid& g) { RiffWriteChunk(s, id, g.Bytes.data(), 16); }

void WriteIntChunk(TStream& s, std::string_view id, int32_t value) {
  uint8_t b[4];
  StoreU32Le(b, static_cast<uint32_t>(value));
  RiffWriteChunk(s, id, b, 4);
}

void WriteBytesChunk(TStream& s, std::string_view id, std::span<const uint8_t> bytes) {
  RiffWriteChunk(s, id, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Carries the float's bits unchanged in an integer word: 1.0f becomes 0x3F800000, where a numeric
// cast would give 1 and lose fractions.
int32_t FloatWord(float f) {
  int32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// Both passes of WriteMixerMap ask this, the counting one and the writing one. If their answers
// differed, the record index would no longer fit the size given to SetCounts.
bool WritesGroupBuffers(const Tmxgrp& g) { return IsDefaultPortGuid(g.Port.PortGuid) || IsPlugInPortGuid(g.Port.PortGuid); }

void FillChannelRecord(TMixerTmpChanRec& rec, const Tpchanctrl& c) {
  rec.Words[0] = c.Index;
  int32_t state = 0;
  if (c.Strip) {
    rec.Words[1] = c.Strip->Monitor() ? -1 : 0;
    rec.Words[2] = c.Strip->AudioInput1();
    rec.Words[3] = c.Strip->AudioInput2();
    // Mute is bit 0 and solo bit 1, so both together give 3. Only the low 16 bits of word 4 are
    // replaced below: 0x00050001 becomes 0x00050003.
    state = (c.Strip->Mute() ? 1 : 0) | (c.Strip->Solo() ? 2 : 0);
  } else {
    rec.Words[1] = 0;
    rec.Words[2] = -1;
    rec.Words[3] = -1;
  }
  // The high half is the channel's input map page: the mixer window's.
  rec.Words[4] = static_cast<int32_t>((static_cast<uint32_t>(rec.Words[4]) & 0xFFFF0000u) |
                                      static_cast<uint32_t>(state));
}

void FillBufferRecord(TMixerTmpBufRec& rec, int32_t group, int32_t index, const TMixBuf& b) {
  rec.Words[0] = group;
  rec.Words[1] = index;
  if (b.Strip) {
    rec.Words[2] = FloatWord(b.Strip->FaderGain());
    rec.Words[3] = FloatWord(b.Strip->InputGain());
    rec.Words[4] = (b.Strip->Mute() ? 1 : 0) | (b.Strip->Solo() ? 2 : 0);
  } else {
    // Unity gain, since a zero word would read back as 0.0f, silence.
    rec.Words[2] = rec.Words[3] = FloatWord(1.0f);
    rec.Words[4] = 0;
  }
}

void WriteEffects(TStream& s, TMemoryStream& scratch, TMixerLiveStates* live, const TEffectList& effects) {
  for (const TEffect* e : effects) WritePlugInStateChunks(s, scratch, live, *e);
}

// The value the list header returns is kept until the contents are out, because the size is known
// only then. Inner lists, such as those of the effects, are patched before the one around them.
void WriteBuffer(TStream& s, TMemoryStream& scratch, TMixerLiveStates* live, const TMixBuf& b, bool group) {
  int64_t list = RiffWriteListHeader(s, "LIST", group ? "grbf" : "mxbf");
  WriteGuidChunk(s, "guid", b.Guid);
  WriteIntChunk(s, "cpch", b.Index);
  if (group) WriteIntChunk(s, "srbs", b.SourceBus);
  WriteIntChunk(s, "dsbs", b.DestBus);
  WriteEffects(s, scratch, live, b.Effects);
  RiffPatchSize(s, list);
}

void WriteChannel(TStream& s, TMemoryStream& scratch, TMixerLiveStates* live, const Tmxgrp& g, const Tpchanctrl& c) {
  int64_t list = RiffWriteListHeader(s, "LIST", "pcha");
  WriteIntChunk(s, "pfch", c.Index);
  WriteGuidChunk(s, "chng", c.Guid);
  // On any other port the list holds just the channel's index and GUID.
  if (IsDefaultPortGuid(g.Port.PortGuid)) {
    // The graph knows the channel's node by its id.
    if (c.InstrumentGuid.IsNull()) {
      TParamModifiers modifiers{};
      // A channel marked NewDevice is not asked for live state, here or for its preset below. When
      // the node is no sampler channel, the list simply has no modifiers.
      if (live && !c.NewDevice && live->SamplerModifiers(c, modifiers)) WriteParamModifiers(modifiers, s);
    } else {
      int64_t infx = RiffWriteListHeader(s, "LIST", "infx");
      WriteGuidChunk(s, "guid", c.InstrumentGuid);
      // The GUID alone names the instrument, so the "infx" list stands even when there is no
      // preset to put in it.
      if (live && !c.NewDevice) {
        auto preset = live->HostedPreset(c);
        if (!preset.empty()) WriteBytesChunk(s, "data", preset);
      }
      RiffPatchSize(s, infx);
    }
    WriteEffects(s, scratch, live, c.Effects);
  }
  RiffPatchSize(s, list);
}

}  // namespace

void WritePlugInStateChunks(TStream& s, TMemoryStream& scratch, TMixerLiveStates* live, const TEffect& e) {
  int64_t list = RiffWriteListHeader(s, "LIST", "msfx");
  // One scratch stream serves all effects of the map. Without the clearing, the previous effect's
  // bytes would go out again in this one's "data" chunk.
  scratch.Clear();
  // The stored header stands unless a live node answers with a kind of its own; then its GUIDs
  // replace both halves.
  TEffectHeader header = e.Header;
  TLiveEffectState state;
  if (live && e.LiveNode) state = live->EffectState(e);
  std::vector<uint8_t> bytes;
  TByteWriter w(bytes);
  switch (state.Kind) {
    case TLiveEffectState::kNone:
      if (e.IsSend()) w.I32(kDefaultSendLevel);
      break;
    case TLiveEffectState::kVstEffect:
      header = {state.PlugInGuid, TGuid{}};
      w.Bytes(state.Preset);
      break;
    case TLiveEffectState::kSend:
      header = {SendEffectGuid(), state.TargetGuid};
      // Levels are stored in ten-thousandths, so 0.5 gives 5000, the same as kDefaultSendLevel.
      // Rounding comes before the cast, which would cut 3333.7 down to 3333.
      w.I32(static_cast<int32_t>(std::nearbyint(state.SendLevel * 10000.0)));
      break;
  }
  scratch.WriteBuffer(bytes.data(), bytes.size());
  std::vector<uint8_t> head;
  TByteWriter hw(head);
  hw.Bytes(header.ClassGuid.Bytes.data(), 16);
  hw.Bytes(header.ParamGuid.Bytes.data(), 16);
  WriteBytesChunk(s, "fxhr", head);
  // The effect's own GUID; the chunk id is four characters like every other.
  WriteGuidChunk(s, "inst", e.Guid);
  // A negative index is left out of the file, so on reading the effect keeps the index it was
  // constructed with.
  if (e.Index >= 0) WriteIntChunk(s, "cpch", e.Index);
  // An effect with no live node that is not a send gathers no bytes, and neither does an empty
  // preset; both are written without "data".
  if (scratch.Size() > 0) RiffWriteChunk(s, "data", scratch.Memory(), static_cast<uint32_t>(scratch.Size()));
  RiffPatchSize(s, list);
}

void WriteMixerMap(TStream& s, const TMixerDefBase& def, std::unique_ptr<TMixerTmpSettings>& settings,
                   TMixerLiveStates* live) {
  // Counts the records first, because the writing pass stores them by index and needs the arrays
  // at full size. Groups of 2, 0 and 3 channels need 5 channel records; the empty group is skipped
  // here and below, buffers included.
  size_t channels = 0, groupBuffers = 0;
  for (const Tmxgrp* g : def.Groups) {
    if (g->Channels.Count() == 0) continue;
    channels += static_cast<size_t>(g->Channels.Count());
    if (WritesGroupBuffers(*g)) groupBuffers += static_cast<size_t>(g->Buffers.Count());
  }
  // Settings passed in are reused, which lets FillChannelRecord keep the high half of a word
  // already there.
  if (!settings) settings = std::make_unique<TMixerTmpSettings>();
  settings->SetCounts(channels, groupBuffers, static_cast<size_t>(def.MixBuffers.Count()));

  TMemoryStream scratch;
  size_t nextChannel = 0, nextGroupBuffer = 0;
  int64_t form = RiffWriteListHeader(s, "RIFF", "MMAP");
  RiffWriteVers(s, kMixerMapVersionMS, kMixerMapVersionLS);
  for (int gi = 0; gi < def.Groups.Count(); ++gi) {
    const Tmxgrp& g = *def.Groups[gi];
    if (g.Channels.Count() == 0) continue;
    int64_t list = RiffWriteListHeader(s, "LIST", "mgrp");
    std::vector<uint8_t> port;
    TByteWriter pw(port);
    WritePortRec(pw, g.Port);
    WriteBytesChunk(s, "port", port);
    // This "data" belongs to the group; the same id inside "infx" or "msfx" means that list's own
    // state, and the reader tells them apart by the enclosing list.
    if (live && IsPlugInPortGuid(g.Port.PortGuid)) {
      auto bank = live->GroupBank(g);
      if (!bank.empty()) WriteBytesChunk(s, "data", bank);
    }
    WriteGuidChunk(s, "mgrg", g.GroupGuid);
    for (const TMemChunk* m : g.InitSysex) RiffWriteChunk(s, "insy", m->Data(), static_cast<uint32_t>(m->Size()));
    for (const Tpchanctrl* c : g.Channels) {
      WriteChannel(s, scratch, live, g, *c);
      // The index runs on across groups and is not reset, so the nth "pcha" list written matches
      // the nth record.
      FillChannelRecord(settings->Channels[nextChannel++], *c);
    }
    if (WritesGroupBuffers(g)) {
      for (int bi = 0; bi < g.Buffers.Count(); ++bi) {
        WriteBuffer(s, scratch, live, *g.Buffers[bi], true);
        FillBufferRecord(settings->GroupBuffers[nextGroupBuffer++], gi, bi, *g.Buffers[bi]);
      }
    }
    RiffPatchSize(s, list);
  }
  for (int bi = 0; bi < def.MixBuffers.Count(); ++bi) {
    WriteBuffer(s, scratch, live, *def.MixBuffers[bi], false);
    // Group -1 marks a mix buffer, which belongs to no group.
    FillBufferRecord(settings->MixBuffers[static_cast<size_t>(bi)], -1, bi, *def.MixBuffers[bi]);
  }
  RiffPatchSize(s, form);
}

// ---- reading ----

namespace {

// What one "pcha" list said; it joins its group only when the list named a
// channel, so its chunks may come in any order.
struct TReadChannel {
  int32_t Id = -1;
  // Null until a "pfch" chunk names a known, unclaimed channel. It points at the channel list's
  // own object, which stays untouched until Apply.
  Tpchanctrl* Channel = nullptr;
  // Tells a stored GUID from a missing one, so that a list without "chng" leaves the channel the
  // GUID it has.
  bool HasGuid = false;
  TGuid Guid;
  TGuid InstrumentGuid;
  std::vector<uint8_t> InstrumentState;
  TEffectList Effects;
};

// Channels wait beside the group and not in it, because joining them would already change objects
// shared with the channel list.
struct TReadGroup {
  std::unique_ptr<Tmxgrp> Group;
  std::vector<std::unique_ptr<TReadChannel>> Channels;
};

}  // namespace

// Reads the chunks of an "MMAP" form. Everything read is held aside and
// handed to the definition only when the whole form parsed, so a damaged
// map changes nothing.
class MMapReader : public TRiffReader {
 public:
  // The namer is held by reference, so it must outlive the reader.
  MMapReader(TAppChanCtrlListPChanAccess& channels, const TPlugInNamer& names) : channels_(channels), names_(names) {}

  int32_t Version[2] = {0, 0};
  std::vector<std::unique_ptr<TReadGroup>> Groups;
  // Stored channel ids the channel list has no channel for.
  std::vector<int32_t> LeftOut;
  TMixBufList MixBuffers;

  // The handlers return nothing, so a failure in a nested list reaches this result only through
  // failed_.
  bool ReadForm() {
    return ParseChunks({
        {"vers", [this] { ReadVers(); }},
        {"LIST:mgrp", [this] { ReadMixGroup(); }},
        {"LIST:mxbf", [this] { ReadMixBuffer(); }},
    }) && !failed_;
  }

  // Moves what was read into def.
  void Apply(TMixerDefBase& def) {
    for (auto& rg : Groups) {
      // The plain pointer stays good after the group is moved into def, since only ownership
      // changes hands, and so c->Group can keep it.
      Tmxgrp* g = rg->Group.get();
      for (auto& rc : rg->Channels) {
        Tpchanctrl* c = rc->Channel;
        if (rc->HasGuid) c->Guid = rc->Guid;
        // Unlike the GUID above, this is set even when the list had no "infx"; the channel then
        // ends with a null instrument GUID.
        c->InstrumentGuid = rc->InstrumentGuid;
        c->InstrumentState = std::move(rc->InstrumentState);
        while (rc->Effects.Count() > 0) c->Effects.Add(rc->Effects.Extract(0));
        g->Channels.Add(c);
        c->Group = g;
      }
      def.Groups.Add(std::move(rg->Group));
    }
    Groups.clear();
    while (MixBuffers.Count() > 0) def.MixBuffers.Add(MixBuffers.Extract(0));
  }

 private:
  // The chunk's data when it has exactly size bytes; else a trace line.
  bool Fixed(size_t size, std::span<const uint8_t>& data) {
    data = ChunkData();
    // A chunk of the wrong size is skipped without failing the parse, so its field keeps the
    // default and the rest of the map still loads.
    if (data.size() == size) return true;
    DebugTrace("mixer map: \"" + ChunkIdStr() + "\" of " + std::to_string(data.size()) + " bytes passed over");
    return false;
  }
  bool ReadGuid(TGuid& g) {
    std::span<const uint8_t> d;
    if (!Fixed(16, d)) return false;
    std::memcpy(g.Bytes.data(), d.data(), 16);
    return true;
  }
  bool ReadInt(int32_t& v) {
    std::span<const uint8_t> d;
    if (!Fixed(4, d)) return false;
    v = static_cast<int32_t>(LoadU32Le(d.data()));
    return true;
  }
  std::vector<uint8_t> Bytes() const {
    auto d = ChunkData();
    return {d.begin(), d.end()};
  }
  // Used for nested lists. The flag is set and not cleared again, so one bad list makes ReadForm
  // answer false.
  void Parse(std::initializer_list<TRiffChunkHandler> table) {
    if (!ParseChunks(table)) failed_ = true;
  }

  void ReadVers() {
    std::span<const uint8_t> d;
    if (!Fixed(8, d)) return;
    Version[0] = static_cast<int32_t>(LoadU32Le(d.data()));
    Version[1] = static_cast<int32_t>(LoadU32Le(d.data() + 4));
  }

  void ReadMixGroup() {
    auto rg = std::make_unique<TReadGroup>();
    rg->Group = Tmxgrp::CreateEmpty();
    // Set before parsing, so a group whose "port" chunk is missing or of the wrong size stays on
    // the default port.
    rg->Group->Port = InitDefaultPortRec();
    group_ = rg.get();
    Parse({
        {"port", [this] { ReadPort(); }},
        {"LIST:pcha", [this] { ReadChannel(); }},
        {"data", [this] { ReadGroupData(); }},
        {"LIST:grbf", [this] { ReadGroupBuffer(); }},
        {"mgrg", [this] { ReadGroupGuid(); }},
        {"insy", [this] { ReadInitSysex(); }},
    });
    group_ = nullptr;
    // The group is kept even if none of its channels was found, and so counts when LoadMixerMap
    // asks whether there are any groups.
    Groups.push_back(std::move(rg));
  }
  void ReadPort() {
    std::span<const uint8_t> d;
    if (!Fixed(kPortRecSize, d)) return;
    TByteReader r(d);
    group_->Group->Port = ReadPortRec(r);
  }
  void ReadGroupData() { group_->Group->PlugInState = Bytes(); }
  void ReadGroupGuid() { ReadGuid(group_->Group->GroupGuid); }
  // Each "insy" chunk adds a message, whereas a repeated "data" or "mgrg" replaces the earlier
  // one.
  void ReadInitSysex() { group_->Group->InitSysex.AddMessage(ChunkData()); }

  void ReadChannel() {
    auto rc = std::make_unique<TReadChannel>();
    channel_ = rc.get();
    // Sends the "msfx" lists met inside this channel to its own holder. ReadBufferChunks does the
    // same for buffers, so ReadEffectList need not know whose effects it reads.
    effects_ = &rc->Effects;
    Parse({
        {"pfch", [this] { ReadPChannel(); }},
        {"chng", [this] { ReadChannelGuid(); }},
        {"pmdf", [this] { channel_->InstrumentState = Bytes(); }},
        {"LIST:infx", [this] { ReadInstrumentList(); }},
        {"LIST:msfx", [this] { ReadEffectList(); }},
    });
    channel_ = nullptr;
    effects_ = nullptr;
    if (!rc->Channel) return;  // no channel of the list: its chunks drop
    // Claimed only once the whole list is read. If id 5 is in the first group and again in the
    // second, the second finds it here and is dropped.
    claimed_.insert(rc->Id);
    group_->Channels.push_back(std::move(rc));
  }
  void ReadPChannel() {
    int32_t id = 0;
    if (!ReadInt(id)) return;
    // Only a successful "pfch" blocks later ones; after an unknown id, a second chunk in the same
    // list is still tried.
    if (channel_->Channel) {
      DebugTrace("mixer map: a second \"pfch\" in one channel passed over");
      return;
    }
    Tpchanctrl* c = nullptr;
    if (!channels_.TryGet(id, c)) {
      // The set spots repeats and the vector keeps the order: ids 7, 9, 7 leave 7, 9.
      if (leftOutSeen_.insert(id).second) LeftOut.push_back(id);
      return;
    }
    // A channel in two groups would get two nodes; the first group keeps it.
    if (claimed_.count(id)) {
      DebugTrace("mixer map: channel " + std::to_string(id) + " listed again, passed over");
      return;
    }
    channel_->Id = id;
    channel_->Channel = c;
  }
  void ReadChannelGuid() {
    if (ReadGuid(channel_->Guid)) channel_->HasGuid = true;
  }
  void ReadInstrumentList() {
    Parse({
        {"guid", [this] { ReadGuid(channel_->InstrumentGuid); }},
        {"data", [this] { channel_->InstrumentState = Bytes(); }},
    });
  }

  void ReadGroupBuffer() {
    // The buffer joins its list before it is filled, and buffer_ only borrows it while its chunks
    // are read.
    buffer_ = group_->Group->Buffers.GetItem(group_->Group->Buffers.Add(std::make_unique<TMixBuf>()));
    ReadBufferChunks(true);
  }
  void ReadMixBuffer() {
    buffer_ = MixBuffers.GetItem(MixBuffers.Add(std::make_unique<TMixBuf>()));
    ReadBufferChunks(false);
  }
  void ReadBufferChunks(bool group) {
    effects_ = &buffer_->Effects;
    // Only group buffers have a source bus, matching what WriteBuffer puts out.
    if (group) {
      Parse({
          {"guid", [this] { ReadGuid(buffer_->Guid); }},
          {"cpch", [this] { ReadInt(buffer_->Index); }},
          {"srbs", [this] { ReadInt(buffer_->SourceBus); }},
          {"dsbs", [this] { ReadInt(buffer_->DestBus); }},
          {"LIST:msfx", [this] { ReadEffectList(); }},
      });
    } else {
      Parse({
          {"guid", [this] { ReadGuid(buffer_->Guid); }},
          {"cpch", [this] { ReadInt(buffer_->Index); }},
          {"dsbs", [this] { ReadInt(buffer_->DestBus); }},
          {"LIST:msfx", [this] { ReadEffectList(); }},
      });
    }
    effects_ = nullptr;
    buffer_ = nullptr;
  }

  void ReadEffectList() {
    // Without a current list the effect's chunks are walked and dropped.
    if (!effects_) {
      Parse({});
      return;
    }
    TEffectList* owner = effects_;
    effect_ = owner->GetItem(owner->Add(std::make_unique<TEffect>()));
    Parse({
        {"fxhr", [this] { ReadEffectHeader(); }},
        {"data", [this] { effect_->State = Bytes(); }},
        {"inst", [this] { ReadGuid(effect_->Guid); }},
        {"cpch", [this] { ReadInt(effect_->Index); }},
    });
    effect_ = nullptr;
  }
  void ReadEffectHeader() {
    std::span<const uint8_t> d;
    if (!Fixed(kEffectHeaderSize, d)) return;
    // The class GUID fills bytes 0 to 15 and the parameter GUID bytes 16 to 31, in the order the
    // writer puts them.
    std::memcpy(effect_->Header.ClassGuid.Bytes.data(), d.data(), 16);
    std::memcpy(effect_->Header.ParamGuid.Bytes.data(), d.data() + 16, 16);
    // An empty std::function would throw when called, so without a namer the display name is left
    // alone.
    if (names_) effect_->DisplayName = names_(effect_->Header.ClassGuid);
  }

  TAppChanCtrlListPChanAccess& channels_;
  const TPlugInNamer& names_;
  std::set<int32_t> claimed_;
  std::set<int32_t> leftOutSeen_;
  // Cursors to the item being read. Each is set before its list is parsed and cleared after, and
  // the handlers use them without a null check, except for effects_.
  TReadGroup* group_ = nullptr;
  TReadChannel* channel_ = nullptr;
  TMixBuf* buffer_ = nullptr;
  TEffectList* effects_ = nullptr;
  TEffect* effect_ = nullptr;
  bool failed_ = false;
};

bool LoadMixerMap(const std::filesystem::path& fileName, const void* data, size_t size,
                  const TMidiPortLister& listPorts, TAppChanCtrlListPChanAccess& channels, TMixerDefBase& def,
                  const TPlugInNamer& plugInName, std::vector<int32_t>* leftOut) {
  TRiffParseContext context;
  MMapReader reader(channels, plugInName);
  bool opened = fileName.empty() ? reader.OpenMemory(context, data, size) : reader.Open(fileName, context);
  uint32_t form = 0;
  // Stays 0 when opening failed or the outer chunk is not RIFF, so neither branch below runs.
  if (opened && context.Chunk.ckid == StrToFourCC("RIFF")) form = context.Chunk.fccType;
  bool result = false;
  // A form holding only mix buffers counts as not loaded, and def gets none of them.
  if (form == StrToFourCC("MMAP") && reader.ReadForm() && !reader.Groups.empty()) {
    reader.Apply(def);
    // Written only here: after a failure or a "DMAP" import the caller's vector is as it was.
    if (leftOut) *leftOut = reader.LeftOut;
    result = true;
  }
  // Closed before the "DMAP" branch, which opens the same file again by name.
  reader.Close();
  reader.Context = nullptr;
  if (!result && form == StrToFourCC("DMAP")) {
    TTarnuMixgroups groups;
    // A null data pointer is paired with size 0, so the span is empty whatever size the caller
    // gave.
    bool read = fileName.empty()
                    ? ReadDMapMemory({static_cast<const uint8_t*>(data), data ? size : 0}, groups)
                    : ReadDMapFile(fileName, groups);
    // An audio path without a group leaves every channel without one.
    if (read && !groups.empty()) {
      ImportDMapGroups(groups, def, channels, listPorts);
      result = true;
    }
  }
  return result;
}

}  // namespace quor
