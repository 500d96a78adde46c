/*
 * Reads the port groups out of a RIFF form of type DMAP and turns them into mixer groups. Each
 * list level hands ParseChunks a table from chunk id to handler; the handlers share port_, the
 * GUID of the port configuration being read, and failed_, which carries errors up from nested
 * lists. ReadOpened hands the collected groups over only if the whole form was read.
 * ImportDMapGroups then assigns channels and output ports to them, clipping the ranges the reader
 * took unchecked.
 */
#include "engine/TarnuAudioPath.h"

#include <algorithm>
#include <cstdio>

#include "engine/MixerDefineStructs.h"
#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"

namespace quor {

namespace {

// A 16-byte GUID and three 32-bit integers.
constexpr size_t kPortConfigHeaderSize = 28;
constexpr size_t kPortParamsSize = 36;
constexpr size_t kPChannelToBufferHeadSize = 16;
constexpr size_t kPdmgSize = 8;

template <class... A>
std::string Format(const char* format, A... args) {
  // Longer text is cut at 511 characters, which a long list of buffer GUIDs can reach.
  char line[512];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

// True tells the caller to skip the chunk; that does not set failed_, so the rest of the form is
// still read.
bool WrongSize(std::span<const uint8_t> data, size_t size, const char* id) {
  if (data.size() == size) return false;
  DebugTrace(std::string("audio path: \"") + id + "\" of " + std::to_string(data.size()) + " bytes passed over");
  return true;
}

}  // namespace

bool DMAPReader::ReadForm() {
  failed_ = false;
  bool ok = ParseChunks({
      {"LIST:pcsl", [this] { ReadPortConfigList(); }},
      {"LIST:dbfl", [this] { SkipBufferList(); }},
  });
  // Handlers return nothing, so an error inside a nested list shows up only in failed_.
  return ok && !failed_;
}

void DMAPReader::ReadPortConfigList() {
  if (!ParseChunks({{"LIST:pcfl", [this] { ReadPortConfig(); }}})) failed_ = true;
}

void DMAPReader::ReadPortConfig() {
  // Cleared first, so that a configuration without a usable header does not take over the previous
  // one's GUID. Groups copy port_ when they are read; a header read after them does not reach
  // them.
  port_ = TGuid{};
  if (!ParseChunks({
          {"pcfh", [this] { ReadPortConfigHeader(); }},
          {"pprh", [this] { ReadPortParams(); }},
          {"LIST:pchl", [this] { ReadPChannelList(); }},
          {"LIST:pdld", [this] { ReadPdldList(); }},
      }))
    failed_ = true;
}

void DMAPReader::ReadPortConfigHeader() {
  auto data = ChunkData();
  if (WrongSize(data, kPortConfigHeaderSize, "pcfh")) return;
  TByteReader r(data);
  r.Bytes(port_.Bytes.data(), 16);
  int32_t base = r.I32(), count = r.I32(), flags = r.I32();
  if (Diagnostics)
    DebugTrace(Format("guid %s dwPChannelBase %d dwPChannelCount %d dwFlags %x", GuidToString(port_).c_str(), base,
                      count, static_cast<unsigned>(flags)));
}

void DMAPReader::ReadPortParams() {
  auto data = ChunkData();
  if (WrongSize(data, kPortParamsSize, "pprh") || !Diagnostics) return;
  TByteReader r(data);
  int32_t v[9];
  for (auto& x : v) x = r.I32();
  DebugTrace(Format("dwValidParams %d dwVoices %d dwChannelGroups %d dwAudioChannels %d dwSampleRate %d "
                    "dwEffectFlags %d fShare %x dwFeatures %x",
                    v[1], v[2], v[3], v[4], v[5], v[6], static_cast<unsigned>(v[7]), static_cast<unsigned>(v[8])));
}

void DMAPReader::ReadPChannelList() {
  if (!ParseChunks({{"pchh", [this] { ReadPChannelToBuffer(); }}})) failed_ = true;
}

void DMAPReader::ReadPChannelToBuffer() {
  auto data = ChunkData();
  TByteReader r(data);
  // A 48-byte chunk leaves 32 bytes after these four, room for at most two GUIDs. Dividing the
  // rest, rather than multiplying the count, cannot overflow.
  int32_t base = r.I32(), count = r.I32(), buffers = r.I32(), flags = r.I32();
  // The buffer GUIDs must lie within the chunk.
  if (r.Failed() || buffers < 0 || static_cast<uint64_t>(buffers) > r.Remaining() / 16) {
    DebugTrace("audio path: \"pchh\" whose buffers run past the chunk passed over");
    return;
  }
  auto group = std::make_unique<TTarnuMixgroup>();
  group->PortGuid = port_;
  group->PChannelBase = base;
  group->PChannelCount = count;
  std::string text;
  for (int32_t i = 0; i < buffers; ++i) {
    TGuid g;
    r.Bytes(g.Bytes.data(), 16);
    group->Buffers.push_back(g);
    if (Diagnostics) text += GuidToString(g);
  }
  if (Diagnostics)
    DebugTrace(Format("dwPChannelBase %d dwPChannelCount %d dwBufferCount %d dwFlags %x bufguids %s", base, count,
                      buffers, static_cast<unsigned>(flags), text.c_str()));
  Groups.push_back(std::move(group));
}

void DMAPReader::ReadPdldList() {
  if (!ParseChunks({{"pdmg", [this] { ReadPdmg(); }}})) failed_ = true;
}

void DMAPReader::ReadPdmg() {
  auto data = ChunkData();
  if (WrongSize(data, kPdmgSize, "pdmg")) return;
  TByteReader r(data);
  auto group = std::make_unique<TTarnuMixgroup>();
  group->PortGuid = port_;
  group->PChannelBase = r.I32();
  group->PChannelCount = r.I32();
  if (Diagnostics)
    DebugTrace(Format("dwPChannelBase %d dwPChannelCount %d", static_cast<int>(group->PChannelBase),
                      static_cast<int>(group->PChannelCount)));
  Groups.push_back(std::move(group));
}

void DMAPReader::SkipBufferList() {
  // A row for an id that never occurs: every chunk of the list is passed over.
  if (!ParseChunks({{"LIST:\1\1\1\1", nullptr}})) failed_ = true;
}

namespace {

bool ReadOpened(DMAPReader& reader, bool opened, TTarnuMixgroups& groups) {
  groups.clear();
  // The tests run left to right: the chunk is looked at only after a successful open, and parsed
  // only if it is a DMAP form.
  bool ok = opened && reader.Context->Chunk.ckid == StrToFourCC("RIFF") &&
            reader.Context->Chunk.fccType == StrToFourCC("DMAP") && reader.ReadForm();
  reader.Close();
  reader.Context = nullptr;
  // On failure groups stays empty, even if some groups had been read.
  if (ok) groups = std::move(reader.Groups);
  return ok;
}

}  // namespace

bool ReadDMapFile(const std::filesystem::path& fileName, TTarnuMixgroups& groups) {
  TRiffParseContext context;
  DMAPReader reader;
  return ReadOpened(reader, reader.Open(fileName, context), groups);
}

bool ReadDMapMemory(std::span<const uint8_t> data, TTarnuMixgroups& groups) {
  TRiffParseContext context;
  DMAPReader reader;
  return ReadOpened(reader, reader.OpenMemory(context, data.data(), data.size()), groups);
}

void ImportDMapGroups(const TTarnuMixgroups& groups, TMixerDefBase& def, TAppChanCtrlListPChanAccess& channels,
                      const TMidiPortLister& listPorts) {
  std::vector<TMidiOutPortEntry> ports;
  if (listPorts) ports = listPorts();
  size_t nextPort = 0;
  // A channel that an earlier group took stays there.
  std::vector<bool> taken(static_cast<size_t>(channels.Count()));
  for (const auto& dmap : groups) {
    auto group = Tmxgrp::CreateEmpty();
    // Only ids inside the channel list can name a channel, so the run is
    // walked no further than the list reaches.
    const int64_t first = std::max<int64_t>(dmap->PChannelBase, 0);
    // The sum is taken in 64 bits, so a large base and count cannot wrap. In a list of 16
    // channels, base -2 with count 5 gives ids 0 to 2; a negative count gives none.
    const int64_t end = std::min<int64_t>(dmap->PChannelBase + std::max<int64_t>(dmap->PChannelCount, 0),
                                          channels.Count());
    for (int64_t id = first; id < end; ++id) {
      Tpchanctrl* c = nullptr;
      if (!channels.TryGet(static_cast<int32_t>(id), c) || taken[static_cast<size_t>(id)]) continue;
      taken[static_cast<size_t>(id)] = true;
      group->Channels.Add(c);
      c->Group = group.get();
      // The channel loses the instrument it had, along with that instrument's state.
      c->InstrumentGuid = TGuid{};
      c->InstrumentState.clear();
    }
    group->Port = MakePortRec(dmap->PortGuid);
    if (IsDefaultPortGuid(dmap->PortGuid)) {
      // The default port gets one plain buffer; the buffer GUIDs from the file are not carried
      // over.
      group->Buffers.Add(std::make_unique<TMixBuf>());
    } else if (nextPort < ports.size()) {
      // Other groups take the listed ports in turn, whatever their GUIDs. With two ports and three
      // such groups, the third keeps the port from the file.
      group->Port = MakePortRec(ports[nextPort++].PortGuid);
    }
    def.Groups.Add(std::move(group));
  }
}

}  // namespace quor
