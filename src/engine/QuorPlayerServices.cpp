// The player's services to the rest of the program: programs and sounds,
// ports and names, meters, MIDI input and the thin wrappers over the graph.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>

#include "base/AudioFileNameManager.h"
#include "base/QuorRegistry.h"
#include "engine/AudioKernelInterface.h"
#include "engine/CrossOverGate.h"
#include "engine/InputMapper.h"
#include "engine/MixerDefineStructs.h"
#include "engine/QuorPlayer.h"
#include "engine/SamplerNodes.h"
#include "instruments/DLSClass.h"
#include "instruments/DLSSummary.h"
#include "instruments/InstrumentCollections.h"
#include "instruments/LoadedCollections.h"
#include "instruments/PlugNamesAndPaths.h"
#include "instruments/PlugShellImpl.h"
#include "instruments/SamplerAudition.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "song/WaveCollection.h"
#include "song/QuorPlayTrack.h"

namespace quor {

namespace {

// The remote items of the player whose MIDI input handler is installed.
std::atomic<IRemoteItems*> gRemoteItems{nullptr};

// At most one pointer is set. An effect element with a send item gives only Send, so callers that
// need a real plug-in test PlugIn and skip sends. Both are null when nothing matches.
struct TFoundPlugIn {
  TVstPlugIn* PlugIn = nullptr;
  TSendItem* Send = nullptr;
};

// Looks through the effect elements first, then the channel nodes, and takes the first match. The
// pointers are borrowed from the graph, so use them at once and do not keep them across a rebuild.
TFoundPlugIn FindByInstance(const TQuorAudioGraph& graph, const TGuid& guid) {
  for (TPlugElem* el : graph.EffectElements())
    if (el->InstanceGuid == guid) return {el->SendItem ? nullptr : el->PlugIn, el->SendItem.get()};
  for (auto& node : graph.ChannelNodes())
    if (auto* vst = dynamic_cast<TVSTiNode*>(node.get()); vst && vst->InstanceGuid == guid) return {vst->PlugIn, nullptr};
  return {};
}

// Gives null for a channel out of range, for an empty channel, for other node kinds and for a
// sampler that hosts a plug-in. Callers can therefore loop over channels and test only the result.
TDefSampNode* PlainSamplerOf(const TQuorAudioGraph& graph, int32_t pchannel) {
  if (pchannel < 0 || pchannel >= graph.PChannelCount()) return nullptr;
  auto* node = dynamic_cast<TDefSampNode*>(graph.PChannel(pchannel).Node);
  return node && !node->Hosted ? node : nullptr;
}

TDLSWaveFormat DlsFormatOf(const TPcmWaveFormat& f) {
  TDLSWaveFormat d;
  // Only the standard tags 1 (PCM) and 3 (IEEE float) are passed on. Any other tag, such as 0xFFFE
  // for the extensible format, becomes 0, while the remaining fields are copied as they are.
  d.FormatTag = f.wFormatTag == 1 || f.wFormatTag == 3 ? f.wFormatTag : 0;
  d.Channels = f.nChannels;
  d.SamplesPerSec = f.nSamplesPerSec;
  d.AvgBytesPerSec = f.nAvgBytesPerSec;
  d.BlockAlign = f.nBlockAlign;
  d.BitsPerSample = f.wBitsPerSample;
  return d;
}

// The most MIDI program names and categories asked of a plug-in.
constexpr int32_t kMaxMidiPrograms = 128 * 128;
// Both limits cap loops whose length the plug-in itself reports, so a wrong count cannot keep
// PlugInProgramSummary going without end.
constexpr int32_t kMaxMidiCategories = 1024;

// A name that fills its whole field has no closing zero, so the length is bounded by the field
// size instead of relying on a terminator.
std::string FixedText(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// Packs the program into the low byte, the bank LSB from bit 8 and the bank MSB from bit 16:
// program 5, LSB 2, MSB 1 gives 0x010205. A negative field means "not given" and is replaced by
// its flag constant. Casting it directly would set the high bits and spoil the other fields.
uint32_t MidiProgramWord(const vst2::MidiProgramName& rec) {
  uint32_t word = rec.midiProgram < 0 ? uint32_t(kProgramWordNoProgram) : uint32_t(rec.midiProgram);
  word |= rec.midiBankLsb < 0 ? uint32_t(kProgramWordNoLsb) : uint32_t(rec.midiBankLsb) << 8;
  word |= rec.midiBankMsb < 0 ? uint32_t(kProgramWordNoMsb) : uint32_t(rec.midiBankMsb) << 16;
  return word;
}

// True for the system messages kept as chunks: system exclusive, song position, start, continue
// and stop. MidiInputHandler drops the rest from 0xF0 up, such as clock (0xF8) and active sensing
// (0xFE).
bool IsChunkStatus(uint8_t status) {
  return status == 0xF0 || status == 0xF2 || status == 0xFA || status == 0xFB || status == 0xFC;
}

}  // namespace

// The release store pairs with the acquire load in MidiInputHandler, so a thread that sees the
// pointer also sees the object fully set up. Null switches remote matching off. The object is not
// owned here and must outlive its installation.
void detail::InstallPlayerRemoteItems(IRemoteItems* items) { gRemoteItems.store(items, std::memory_order_release); }

// ---- programs and sounds ----

int32_t TQuorPlayer::ChannelNodeKind(int32_t pchannel) const {
  return static_cast<int32_t>(Graph().ChannelNodeKind(pchannel));
}

// Finds which GUID a channel's program belongs to, by the kind of its node. Both outputs are
// written only when the result is true, and the program word is passed through unchanged in each
// of those cases.
bool TQuorPlayer::ResolveProgramSource(int32_t pchannel, int32_t programWord, TGuid& sourceGuid,
                                       int32_t& program) const {
  const TQuorAudioGraph& graph = Graph();
  if (pchannel < 0 || pchannel >= graph.PChannelCount()) return false;
  TChannelNode* node = graph.PChannel(pchannel).Node;
  if (!node) return false;
  switch (node->Kind()) {
    case TNodeKind::Vst: {
      auto* vst = dynamic_cast<TVSTiNode*>(node);
      if (!vst) return false;
      sourceGuid = vst->PlugInGuid;
      program = programWord;
      return true;
    }
    case TNodeKind::MidiOut: {
      auto* out = dynamic_cast<THardOutNode*>(node);
      const TDLSSummaryClass* list = out ? out->InstrumentList : nullptr;
      // An external port has a source only once PrepareProgram has given its node an instrument
      // list.
      if (!list) return false;
      sourceGuid = list->DLID;
      program = programWord;
      return true;
    }
    case TNodeKind::SamplerHostingVst: {
      // The channel's instrument GUID is the port GUID made from the
      // hosted plug-in's name.
      auto* samp = dynamic_cast<TDefSampNode*>(node);
      if (!samp || !samp->Hosted) return false;
      sourceGuid = samp->Hosted->PlugInGuid;
      program = programWord;
      return true;
    }
    case TNodeKind::Sampler:
      // The first loaded collection that has the program plays it.
      for (TDLSClass* c : LoadedCollections())
        if (c && FindInstrumentIndex(*c, static_cast<uint32_t>(programWord)) >= 0) {
          sourceGuid = c->DLID;
          program = programWord;
          return true;
        }
      return false;
    default: return false;
  }
}

// Without a collection list this passes null, which the overload below takes as the default GM
// bank.
bool TQuorPlayer::ActivateProgram(int32_t programWord, int32_t& instrumentKey) {
  const TInstrumentCollectionList* list = InstrumentCollectionList();
  return ActivateProgram(programWord, list ? list->DefaultCollection() : nullptr, instrumentKey);
}

// Makes sure the collection is loaded, then activates the instrument in it. instrumentKey is
// written only on success, and PrepareProgram relies on that to keep its fallback value.
bool TQuorPlayer::ActivateProgram(int32_t programWord, const TDLSSummaryClass* collection, int32_t& instrumentKey) {
  if (collection && !collection->IsDLSFile()) return false;
  // No collection, or one without a file of its own: the default GM bank.
  const std::string fileName =
      collection && collection->Descriptor ? collection->Descriptor->FileName : std::string();
  TDLSClass* loaded = nullptr;
  // A collection already in memory is found by its DLID and reused; the file is read only when
  // that search fails.
  if (collection) loaded = FindLoadedCollection(collection->DLID);
  if (!loaded) loaded = LoadCollection(fileName);
  if (!loaded) return false;
  uint32_t key = 0;
  // The key goes to a local first, so a failed activation leaves the caller's value untouched.
  if (!ActivateInstrument(loaded, static_cast<uint32_t>(programWord), key, false)) return false;
  instrumentKey = static_cast<int32_t>(key);
  return true;
}

// Does the loading part of ActivateProgram without choosing an instrument, so that a later program
// change finds the module, the collection and the stream buffers ready.
void TQuorPlayer::PrepareSamplerAhead(const TDLSSummaryClass* collection) {
  if (collection && !collection->IsDLSFile()) return;
  // Must come before the buffers are made at the end, because they are skipped while the module is
  // not started.
  StartSamplerModule();
  // Only a file that is there: a missing one is reported when a line asks
  // for it, as before.
  const std::string fileName = collection && collection->Descriptor ? collection->Descriptor->FileName : std::string();
  // With an error code the file test answers false on a failure, such as an unreadable folder,
  // instead of throwing.
  std::error_code ec;
  if ((!collection || !FindLoadedCollection(collection->DLID)) &&
      std::filesystem::is_regular_file(fileName.empty() ? DefaultGMCollectionPath() : std::filesystem::path(fileName), ec))
    LoadCollection(fileName);
  // What a rebuild of the graph would make (it skips them while the module
  // is not started).
  Graph().EnsureSamplerStreamBuffers();
}

void TQuorPlayer::PrepareProgram(int32_t pchannel, int32_t programWord, const TDLSSummaryClass* collection,
                                 int32_t& key) {
  // The fallback key: it stays for plug-in and MIDI out channels, for a channel that does not
  // exist, and when activation fails.
  key = programWord;
  TQuorAudioGraph& graph = Graph();
  if (pchannel < 0 || pchannel >= graph.PChannelCount()) return;
  TChannelNode* node = graph.PChannel(pchannel).Node;
  if (!node) return;
  switch (node->Kind()) {
    case TNodeKind::Sampler:
    case TNodeKind::SamplerHostingVst:
      // The result is not needed, since a failure leaves key at the program word set above.
      ActivateProgram(programWord, collection, key);
      break;
    case TNodeKind::MidiOut:
      // The node keeps this bare pointer, and ResolveProgramSource and ProgramName read it later,
      // so the collection must live as long as the node refers to it. Null takes the list away,
      // and the name then falls back to "Ext" with the bank suffix.
      if (auto* out = dynamic_cast<THardOutNode*>(node)) out->InstrumentList = collection;
      break;
    default: break;
  }
}

// The two numbers serve different ends: programIndex looks up a name in the plug-in's own list,
// while programWord carries the bank and program shown as a suffix or searched for in a
// collection.
std::string TQuorPlayer::ProgramName(int32_t pchannel, int32_t programIndex, int32_t programWord) const {
  const TQuorAudioGraph& graph = Graph();
  TChannelNode* node = pchannel >= 0 && pchannel < graph.PChannelCount() ? graph.PChannel(pchannel).Node : nullptr;
  if (!node) return "Not found";
  switch (node->Kind()) {
    case TNodeKind::Vst: {
      auto* vst = dynamic_cast<TVSTiNode*>(node);
      if (!vst) return "Not found";
      std::string name;
      // An index outside the list or an unnamed program adds no name, and only the suffix is left.
      // With a negative word as well, the result is an empty string.
      if (programIndex >= 0 && programIndex < int32_t(vst->ProgramNames.size()) &&
          !vst->ProgramNames[size_t(programIndex)].empty())
        name = " " + vst->ProgramNames[size_t(programIndex)];
      if (programWord >= 0) name += ProgramBankSuffix(programWord);
      return name;
    }
    case TNodeKind::MidiOut: {
      auto* out = dynamic_cast<THardOutNode*>(node);
      const TDLSSummaryClass* list = out ? out->InstrumentList : nullptr;
      if (list) return list->ProgramName(static_cast<uint32_t>(programWord));
      return "Ext" + ProgramBankSuffix(programWord);
    }
    case TNodeKind::SamplerHostingVst: {
      auto* samp = dynamic_cast<TDefSampNode*>(node);
      TVstPlugIn* plug = samp && samp->Hosted ? samp->Hosted->PlugIn : nullptr;
      if (!plug) return "Not found";
      std::string name = plug->GetName();
      std::string program;
      // Here the name is asked of the hosted plug-in itself. If it gives none, the text is just
      // the plug-in's name and the suffix.
      if (programIndex >= 0) plug->GetProgramNameIndexed(0, programIndex, program);
      if (!program.empty()) name += " " + program;
      return name + ProgramBankSuffix(programWord);
    }
    case TNodeKind::Sampler: {
      std::string name;
      // Only active instruments have a name here, so a program that has not been through
      // ActivateProgram shows as "Unloaded".
      if (ActiveInstrumentName(static_cast<uint32_t>(programWord), name)) return name;
      return "Unloaded" + ProgramBankSuffix(programWord);
    }
    default: return "Not found";
  }
}

std::vector<TSamplerChannelInstrument> TQuorPlayer::ListSamplerChannelInstruments() const {
  std::vector<TSamplerChannelInstrument> list;
  const TQuorAudioGraph& graph = Graph();
  for (int32_t p = 0; p < graph.PChannelCount(); ++p) {
    TDefSampNode* node = PlainSamplerOf(graph, p);
    if (!node) continue;
    TSamplerChannelInstrument rec;
    rec.PChannel = p;
    // A sampler channel whose instrument gives no information is left out, so the list can be
    // shorter than the number of sampler channels. Use rec.PChannel, not the position in the list,
    // to find the channel.
    if (!GetChannelInstrumentInfo(node->Instrument, rec.Collection, rec.ProgramWord, rec.Key)) continue;
    rec.Instrument = node->Instrument.CurrentInstrument();
    list.push_back(rec);
  }
  return list;
}

// The pointer leads into the channel's node and is valid only as long as that node exists.
TPlayingInstrument* TQuorPlayer::SamplerInstrumentOf(int32_t pchannel) const {
  TDefSampNode* node = PlainSamplerOf(Graph(), pchannel);
  return node ? &node->Instrument : nullptr;
}

// Collects the instrument now set on each plain sampler channel and passes them as the ones to
// keep. Without this list a sound still assigned to a channel could be released. An instrument
// shared by two channels is simply listed twice.
void TQuorPlayer::ReleaseUnusedSounds(const TLoadedSoundsList* loaded) {
  std::vector<TMDLSInstrument*> keep;
  const TQuorAudioGraph& graph = Graph();
  for (int32_t p = 0; p < graph.PChannelCount(); ++p)
    if (TDefSampNode* node = PlainSamplerOf(graph, p))
      if (TMDLSInstrument* i = node->Instrument.CurrentInstrument()) keep.push_back(i);
  ReleaseUnusedInstruments(keep, loaded);
}

// ---- audition and region streams ----

namespace {

// Builds the message that starts (status 0) or stops (status 1) an audition. Gives null when the
// reservoir has no node to offer, and the callers then post nothing.
TMidiMessageRec* AuditionMessage(TMidiMessageReservoir& reservoir, uint8_t status, int32_t regionId) {
  TMidiMessageRec* m = reservoir.GetNodeWithBuffer();
  if (!m) return nullptr;
  m->Kind = kMsgAudioRegion;
  m->PChannel = 0;
  m->Origin = 0;
  m->Time = 0;
  m->NextTool = 0;
  m->Status = status;
  // The region data is reset as a whole before its fields are set, so nothing from an earlier use
  // of the buffer remains.
  m->Data->Region = TAudioRegionData{};
  m->Data->Region.StreamId = regionId;
  // The record is allocated here and travels in the message as a bare pointer, so a message built
  // here has to be posted and not dropped.
  m->Data->Region.Audition = new TAuditionRecord{regionId, 0, 0};
  return m;
}

}  // namespace

// Returns the stream id, which is also the handle for StopAudition, or -1 when no stream could be
// made. Throws EQuor when the file cannot be opened.
int32_t TQuorPlayer::AuditionWaveFile(const std::string& fileName, int64_t dataOffset, int32_t frameCount,
                                      const TPcmWaveFormat& format) {
  EnsureStreamBuffers(2);
  const TDLSWaveFormat dls = DlsFormatOf(format);
  // A file that cannot be opened is said so here: the stream list itself
  // keeps such a region silent without a word.
  std::string why;
  const int fd = OpenRegularFile(fileName, &why);
  if (fd < 0) throw EQuor("Cannot open file " + fileName + ": " + why);
  ::close(fd);
  const int32_t id = NewRecRegStream(fileName, dataOffset, frameCount, dls);
  if (id < 0) return -1;
  // Remembered so that SyncAudioRegionStreams can name this stream among those in use, as no track
  // refers to it. Only the latest audition is held.
  audition_ = TAuditionStream{id, fileName, dataOffset, frameCount, dls};
  if (TMidiMessageRec* m = AuditionMessage(Graph().Reservoir(), 0, id)) Graph().PostAudition(m);
  return id;
}

void TQuorPlayer::StopAudition(int32_t handle) {
  // Lets a caller pass on the -1 of a failed AuditionWaveFile without testing it.
  if (handle < 0) return;
  // Only the sound is stopped. audition_ stays set, so later syncs still list the stream.
  if (TMidiMessageRec* m = AuditionMessage(Graph().Reservoir(), 1, handle)) Graph().PostAudition(m);
}

void TQuorPlayer::EnsureStreamBuffers(int32_t streams) { EnsureAuditionBuffers(streams); }

void TQuorPlayer::SyncAudioRegionStreams() {
  // One enumerator for each track that has regions, plus one for the audition. They are gathered
  // first because the sync calls below must know which is the first and which the last.
  std::vector<TRecRegEnumerator> sources;
  {
    auto tracks = tracks_.Read();
    for (TQuorPlayTrack* track : *tracks) {
      TAudioRegionEnumerator regions;
      track->GetAudioRegionEnumerator(regions);
      if (!regions) continue;
      std::string file;
      int64_t offset = 0, frames = 0;
      TPcmWaveFormat format;
      int32_t id = 0;
      // Asking for region 0 shows whether the track has any. Tracks without one are left out, so
      // an empty list of sources really means that no region is in use.
      if (!regions(0, file, offset, frames, format, id)) continue;
      // Adapts the track's enumerator to the stream list's form. It is captured by value because
      // it is called after this loop, when the local variable is gone.
      sources.push_back([regions](int32_t i, std::string& fileName, int32_t& regionId, TDLSWaveFormat& dls,
                                  int32_t& frameCount, int64_t& dataOffset) {
        int64_t frames = 0;
        TPcmWaveFormat f;
        if (!regions(i, fileName, dataOffset, frames, f, regionId)) return false;
        dls = DlsFormatOf(f);
        // The stream list counts frames in 32 bits. A length of 3,000,000,000 is cut to
        // 2,147,483,647 and a negative one becomes 0, where a plain cast would wrap.
        frameCount = static_cast<int32_t>(std::clamp<int64_t>(frames, 0, INT32_MAX));
        return true;
      });
    }
  }
  if (audition_) {
    // A copy, so the enumerator does not depend on audition_ staying as it is.
    const TAuditionStream a = *audition_;
    sources.push_back([a](int32_t i, std::string& fileName, int32_t& regionId, TDLSWaveFormat& dls,
                          int32_t& frameCount, int64_t& dataOffset) {
      // The audition is a single region: index 0 gives it and index 1 ends the list.
      if (i > 0) return false;
      fileName = a.FileName;
      regionId = a.Id;
      dls = a.Format;
      frameCount = a.FrameCount;
      dataOffset = a.DataOffset;
      return true;
    });
  }
  // A voice may be streaming from any stream while the song plays, so
  // nothing is deleted then.
  const bool mayDelete = !IsPlaying();
  // With no sources the loop below would make no call at all, so old streams have to be cleared
  // here.
  if (sources.empty()) {
    if (mayDelete) ClearRecRegStreams();
    return;
  }
  // The first flag is set only on the first call and the second only on the last, so that deletion
  // spans all sources as one pass. With three sources and the song stopped the flags are
  // true/false, false/false, false/true; a single source gets both. While playing, both stay false
  // throughout.
  for (size_t i = 0; i < sources.size(); ++i)
    SyncRecRegStreams(mayDelete && i == 0, mayDelete && i + 1 == sources.size(), sources[i]);
}

// ---- ports and names ----

void TQuorPlayer::ListOutputPorts() {
  outputPorts_.clear();
  // These two entries must stay first and in the list: PortName gives the short name to indexes 0
  // and 1.
  outputPorts_.push_back({"Quorvelle MIDI/Audio", DefaultPortGuid()});
  outputPorts_.push_back({"Vst instrument", VstInstrumentPortGuid()});
  for (TOutputPort& p : ListMidiOutPorts()) outputPorts_.push_back(std::move(p));
}

std::vector<TQuorPlayer::TOutputPort> TQuorPlayer::ListMidiOutPorts() const {
  TMidiDeviceLines lines;
  GetMidiOutDeviceNames(lines);
  std::vector<TOutputPort> ports;
  for (TMidiDeviceLine& l : lines) ports.push_back({l.Name, l.PortGuid});
  return ports;
}

// Searches the list made by ListOutputPorts, then tries the GUID as one made from a plug-in's
// name, and answers "XXXX" when neither knows it. Before the list is made, only plug-in ports are
// found.
std::string TQuorPlayer::PortName(const TGuid& portGuid) const {
  for (size_t i = 0; i < outputPorts_.size(); ++i)
    if (outputPorts_[i].Guid == portGuid) return i < 2 ? "Quor m/a" : outputPorts_[i].Name;
  if (IsPlugInPortGuid(portGuid)) return PortGuidName(portGuid);
  return "XXXX";
}

std::string TQuorPlayer::ChannelNodeName(int32_t pchannel) const {
  const TQuorAudioGraph& graph = Graph();
  if (pchannel < 0 || pchannel >= graph.PChannelCount() || !graph.PChannel(pchannel).Node) return "";
  return graph.PChannel(pchannel).Node->GetName();
}

// rec is left as it was when the channel has no node.
bool TQuorPlayer::ChannelPortRec(int32_t pchannel, TPortRec& rec) const {
  const TQuorAudioGraph& graph = Graph();
  if (pchannel < 0 || pchannel >= graph.PChannelCount() || !graph.PChannel(pchannel).Node) return false;
  rec = graph.PChannel(pchannel).Node->PortRec;
  return true;
}

std::string TQuorPlayer::ChannelParamName(int32_t pchannel, int32_t index) const {
  const TQuorAudioGraph& graph = Graph();
  TChannelNode* node = pchannel >= 0 && pchannel < graph.PChannelCount() ? graph.PChannel(pchannel).Node : nullptr;
  return node ? node->GetParamName(index) : "";
}

std::string TQuorPlayer::ChannelParamDisplay(int32_t pchannel, int32_t index) const {
  const TQuorAudioGraph& graph = Graph();
  TChannelNode* node = pchannel >= 0 && pchannel < graph.PChannelCount() ? graph.PChannel(pchannel).Node : nullptr;
  return node ? node->GetParamDisplay(index) : "xxx";
}

std::vector<std::string> TQuorPlayer::ListPlugInParams(const TGuid& instance) const {
  std::vector<std::string> names;
  const TFoundPlugIn found = FindByInstance(Graph(), instance);
  // A send's parameters come from the send item. An unknown instance gives an empty list.
  if (found.Send) {
    for (int32_t i = 0; i < found.Send->ParamCount; ++i) names.push_back(found.Send->GetParamName(i));
  } else if (found.PlugIn) {
    for (int32_t i = 0; i < found.PlugIn->ParameterCount; ++i) names.push_back(found.PlugIn->GetParamName(i));
  }
  return names;
}

std::vector<std::string> TQuorPlayer::ChannelPlugInParams(int32_t pchannel) const {
  std::vector<std::string> names;
  const TQuorAudioGraph& graph = Graph();
  TChannelNode* node = pchannel >= 0 && pchannel < graph.PChannelCount() ? graph.PChannel(pchannel).Node : nullptr;
  if (!node) return names;
  int32_t count = 0;
  // The number of names comes from the plug-in that owns the parameters, or from the node itself
  // if it is an AutoEffect. Any other node gives an empty list. The names are asked of the node in
  // both cases.
  if (const TVstPlugIn* owner = node->GetParamOwner(-1)) count = owner->ParameterCount;
  else if (node->Kind() == TNodeKind::AutoEffect) count = node->ParamCount;
  for (int32_t i = 0; i < count; ++i) names.push_back(node->GetParamName(i));
  return names;
}

// The list is never empty: an unknown instance, a send or a plug-in without program names gives
// the single entry "Default" with current at 0.
std::vector<std::string> TQuorPlayer::ListPlugInPrograms(const TGuid& instance, int32_t& current) const {
  std::vector<std::string> names;
  current = 0;
  const TFoundPlugIn found = FindByInstance(Graph(), instance);
  if (found.PlugIn) {
    for (int32_t p = 0; p < 128 && p < found.PlugIn->NumPrograms; ++p) {
      std::string name;
      found.PlugIn->GetProgramNameIndexed(0, p, name);
      // The first unnamed program ends the list, which keeps each position equal to the plug-in's
      // program number. Skipping it instead would shift all that follow.
      if (name.empty()) break;
      // Cuts the name to 32 bytes, not characters.
      names.push_back(name.substr(0, 32));
    }
    if (!names.empty()) current = found.PlugIn->GetProgram();
  }
  if (names.empty()) {
    names.push_back("Default");
    current = 0;
  }
  return names;
}

bool TQuorPlayer::IsCollectionInUse(const TGuid& collection) const { return ::quor::IsCollectionInUse(collection); }

// Builds a list of the plug-in's MIDI programs on MIDI channel 0, grouped by category. Gives null
// when the plug-in is not found, is a send, or names no programs.
std::unique_ptr<TMidiProgSummaryClass> TQuorPlayer::PlugInProgramSummary(const TGuid& instance) const {
  TVstPlugIn* plugIn = FindByInstance(Graph(), instance).PlugIn;
  if (!plugIn) return nullptr;
  struct TNamed {
    std::string Name;
    uint32_t Word;
    int32_t Category;
  };
  std::vector<TNamed> programs;
  // The plug-in answers how many it names with every entry it fills.
  int32_t count = 1;
  // The starting count of 1 lets the first question be asked, and each answer then replaces it. A
  // plug-in that answers 3 is asked for 0, 1 and 2; one that answers 0 ends the loop before
  // anything is stored.
  for (int32_t i = 0; i < count && i < kMaxMidiPrograms; ++i) {
    vst2::MidiProgramName rec{};
    rec.thisProgramIndex = i;
    // Preset to -1 so that a plug-in which leaves the field alone gets its program listed outside
    // the categories, not under category 0.
    rec.parentCategoryIndex = -1;
    count = int32_t(plugIn->GetMidiProgramName(0, &rec));
    if (count <= i) break;
    programs.push_back({FixedText(rec.name, sizeof rec.name), MidiProgramWord(rec), rec.parentCategoryIndex});
  }
  if (programs.empty()) return nullptr;
  std::vector<std::string> categories;
  count = 1;
  for (int32_t i = 0; i < count && i < kMaxMidiCategories; ++i) {
    vst2::MidiProgramCategory rec{};
    rec.thisCategoryIndex = i;
    count = int32_t(plugIn->GetMidiProgCategory(0, &rec));
    if (count <= i) break;
    categories.push_back(FixedText(rec.name, sizeof rec.name));
  }
  // Programs outside any known category first, then each category's under
  // its heading, each in the plug-in's order.
  auto summary = std::make_unique<TMidiProgSummaryClass>();
  // Walks the full program list for each group, which keeps the plug-in's order within it. The
  // summary takes over each new record.
  auto addAll = [&](auto&& inGroup) {
    for (const TNamed& p : programs)
      if (inGroup(p.Category)) {
        auto rec = std::make_unique<MidiProgSummaryRec>();
        rec->Name = p.Name;
        rec->ProgramWord = p.Word;
        summary->Add(std::move(rec));
      }
  };
  const int32_t known = int32_t(categories.size());
  // Includes category numbers past the end: with two categories known, a program that claims
  // category 5 lands here and is not lost.
  addAll([known](int32_t c) { return c < 0 || c >= known; });
  for (int32_t c = 0; c < known; ++c) {
    const int first = summary->Count();
    addAll([c](int32_t category) { return category == c; });
    // first is the index of the category's first record and the place its heading belongs. A
    // category that added no records gets no heading.
    if (summary->Count() > first) summary->Headings.push_back({categories[size_t(c)], first});
  }
  return summary;
}

// True says that the plug-in was found, not how the file operation went. A send has no plug-in
// here and gives false.
bool TQuorPlayer::PlugInBankOrPreset(const TGuid& instance, bool bank, bool load, const std::string& fileName) {
  TVstPlugIn* plugIn = FindByInstance(Graph(), instance).PlugIn;
  if (!plugIn) return false;
  if (bank) load ? plugIn->LoadBankFile(fileName) : plugIn->SaveBankFile(fileName);
  else load ? plugIn->LoadPresetFile(fileName) : plugIn->SavePresetFile(fileName);
  return true;
}

// Numbers an element among those with the same plug-in, in graph order: for A, B, A the last one
// gets 1. Gives -1 for an element not in the graph.
int32_t TQuorPlayer::PlugInPortIndex(const void* element) const {
  int32_t index = -1;
  // The caller's pointer is only compared, never followed, until it is found among the graph's own
  // elements.
  const TPlugElem* found = nullptr;
  for (TPlugElem* el : Graph().EffectElements())
    if (el == element) found = el;
  if (!found) return -1;
  for (TPlugElem* el : Graph().EffectElements()) {
    // The element counts itself, which is why index starts at -1.
    if (el->PlugInGuid == found->PlugInGuid) ++index;
    if (el == found) break;
  }
  return index;
}

// The name is held in up to three places, the element, its send item and the label in the mixer,
// and all are changed together so they do not drift apart. An element not in the graph is ignored.
void TQuorPlayer::SetPlugInPortName(void* element, const std::string& name) {
  for (TPlugElem* el : Graph().EffectElements()) {
    if (el != element) continue;
    el->PortName = name;
    if (el->SendItem) el->SendItem->Name = name;
    if (gate_)
      if (TAutoMxItemRep* item = gate_->AutomationItems.FindByKey(el->InstanceGuid); item && item->Label)
        item->Label->SetCaption(name);
    return;
  }
}

std::string TQuorPlayer::PlugInNameOfGuid(const TGuid& guid) const { return PluginNameFromGuid(guid); }

std::string TQuorPlayer::SendSourceName(const TBusNode* bus) const { return BusSendSourceName(Graph(), bus); }

// ---- meters ----

void TQuorPlayer::ReadMeter(const void* node, float& left, float& right) {
  // Set first, so an unknown node reads as silence and a mono node leaves the right side at 0.
  left = right = 0.0f;
  TMeteredNode* metered = nullptr;
  TQuorAudioGraph& graph = Graph();
  for (TBusNode* b : graph.AllBuses())
    if (b == node) metered = b;
  for (auto* nodes : {&graph.MainInputs(), &graph.MainOutputs()})
    for (auto& n : *nodes)
      if (n.get() == node) metered = n.get();
  if (!metered) return;
  // The last shown level goes back into the calculation, so what is shown depends on earlier reads
  // as well as on the new peak.
  metered->ShownLeft = MeterShownLevel(metered->TakePeakLeft(), metered->ShownLeft);
  left = metered->ShownLeft;
  if (metered->Stereo) {
    metered->ShownRight = MeterShownLevel(metered->TakePeakRight(), metered->ShownRight);
    right = metered->ShownRight;
  }
}

// ---- MIDI input ----

void TQuorPlayer::MidiInputHandler(int32_t device, const uint8_t* bytes, int32_t length, int64_t time) {
  if (!bytes || length <= 0) return;
  const uint8_t status = bytes[0];
  const bool chunk = IsChunkStatus(status);
  if (status >= 0xF0 && !chunk) return;  // other system messages are not kept
  IRemoteItems* remote = gRemoteItems.load(std::memory_order_acquire);
  TRemoteMessage message;
  // A message that matches a remote item is used up here: it goes to the remote list and is not
  // captured.
  if (remote && remote->RemoteEnabled() && remote->Match(bytes, length, message)) {
    RemoteList().Push(message);
    return;
  }
  TInputCaptureList& capture = CaptureList();
  if (chunk) {
    auto data = std::make_unique<TMemChunk>();
    data->Init(size_t(length), bytes);
    capture.PushChunk(int16_t(device), std::move(data), time);
  } else {
    capture.PushShortMessage(int16_t(device), std::min(length, 4), bytes, time);
  }
}

void TQuorPlayer::CaptureValueEvent(void* target, int32_t index, float value, int32_t line) {
  CaptureList().PushValueEvent(target, index, value, Graph().GetGraphRefTime(), line);
}

// A part has no target pointer, so null is passed and the part number identifies it. The -1 stands
// in the line argument, as no line is given.
void TQuorPlayer::CapturePartValueEvent(int32_t part, int32_t index, float value) {
  CaptureList().PushValueEvent(nullptr, index, value, Graph().GetGraphRefTime(), -1, part);
}

void TQuorPlayer::CaptureParamMoves() {
  // Lets one caller at a time empty the queue, so the moves reach the capture list in the order
  // they were popped. Each keeps its own time and is not stamped with the time of this call.
  TLockGuard guard(paramMovesLock_);
  TParamMove move;
  while (Graph().ParamMoves().Pop(move)) CaptureList().PushValueEvent(move.Target, move.Index, move.Value, move.Time);
}

void TQuorPlayer::CaptureSysexPiece(int32_t pchannel, int32_t count, const uint8_t* bytes) {
  if (!bytes) return;
  CaptureList().PushSysexPiece(int16_t(pchannel), count, bytes, Graph().GetGraphRefTime());
}

std::string TQuorPlayer::MidiInputName(int32_t i) const {
  if (i < 0 || i >= MidiInputCount()) return "xxx";
  return midiInputNames_[size_t(i)];
}

void TQuorPlayer::SetMidiThru(bool on) {
  // The exchange gives back the old state, so of several equal calls only the one that really
  // changes it does the work below.
  if (midiThru_.exchange(on) == on) return;
  Graph().InputMappers().SetThruOn(on);
  if (!on) ClearMidiThruHandler();
  else if (OnThruChanged) OnThruChanged(*this, true);
}

void TQuorPlayer::ApplyRemoteItems() {
  if (!remote_) return;
  // The filter is rebuilt from the map as it now is.
  const std::vector<std::string> patterns = remote_->ThruPatterns();
  // Cleared first, so that patterns of items no longer in the map do not stay in the filter.
  Graph().ThruFilter.ClearThruFilter();
  Graph().ThruFilter.SetThruFilterEntries(patterns);
}

void TQuorPlayer::SetThruFilter(std::string_view oldText, std::string_view newText) {
  Graph().ThruFilter.SetThruFilter(oldText, newText);
}

void TQuorPlayer::SelectInputMapper(int32_t i, int32_t defaultPChannel) {
  if (!MidiThru()) return;  // only while thru is on
  Graph().SelectInputMapper(i, defaultPChannel);
}

void TQuorPlayer::SetInputMapper(int32_t i, const TInputMapPage* page, bool bind) {
  Graph().SetInputMapper(i, page, bind);
}

std::unique_ptr<TInputMapPage> TQuorPlayer::GetInputMapPage(int32_t i) const { return Graph().GetInputMapPage(i); }

int32_t TQuorPlayer::InputMapperCount() const { return Graph().InputMapperCount(); }

void TQuorPlayer::DeleteInputMapper(int32_t i) { Graph().DeleteInputMapper(i); }

void TQuorPlayer::MapInputEvent(int32_t device, int32_t message, TMappedEvent& out) const {
  Graph().MapInputEvent(device, message, out);
}

void TQuorPlayer::WriteInputMaps(TStream& stream) { Graph().WriteInputMaps(stream); }

// ---- thin wrappers ----

void TQuorPlayer::BuildGraph(TMixerDefBase& def, bool keepPlugIns) { Graph().BuildFromMixerDef(def, keepPlugIns); }

int32_t TQuorPlayer::ShowAudioConfig() { return ::quor::ShowAudioConfig(); }
int32_t TQuorPlayer::AudioInputCount() const { return ::quor::AudioInputCount(); }
int32_t TQuorPlayer::AudioOutputCount() const { return ::quor::AudioOutputCount(); }
int64_t TQuorPlayer::AudioSampleZeroTime() const { return ::quor::AudioSampleZeroTime(); }

void TQuorPlayer::SendInitialStates(bool withSysex) {
  auto tracks = tracks_.Read();
  for (size_t i = 0; i < tracks->size(); ++i)
    (*tracks)[i]->SendInitialState(this, static_cast<int32_t>(i + 1), withSysex);
}

void TQuorPlayer::SendMixerChannels() {
  auto tracks = tracks_.Read();
  // Uses the same numbering from 1 as SendInitialStates, but sends only the tracks' initial sysex.
  for (size_t i = 0; i < tracks->size(); ++i) (*tracks)[i]->SendInitialSysex(this, static_cast<int32_t>(i + 1));
}

void TQuorPlayer::ClearRecordedStreams() { ClearRecRegStreams(); }

void TQuorPlayer::ReloadRecordingNames() {
  // Made here when the settings were not open when the player was.
  if (!audioFileNames_) audioFileNames_ = std::make_unique<TAudioFileNameManager>(QuorRegistry());
  audioFileNames_->Reload();
}

void TQuorPlayer::WriteMixerMap(TStream& dest, TMixerDefBase& def, std::unique_ptr<TMixerTmpSettings>& settings) {
  ::quor::WriteMixerMap(dest, def, settings, &Graph());
}

void TQuorPlayer::PlugInIdle(int32_t kind, TVstPlugIn* plugIn) {
  // The host is asked whether it still has the plug-in before the pointer is followed, since a
  // request can name one that has been removed. Kinds other than 1 are ignored.
  if (kind == 1 && plugIn && Graph().Host().Contains(plugIn)) plugIn->Idle();
}

void TQuorPlayer::SetElementParam(void* element, int16_t subKind, double value) {
  Graph().PostParamChange(element, subKind, value);
}

bool TQuorPlayer::GetNodeParam(void* element, int32_t subKind, double& value) const {
  return Graph().GetNodeParam(element, subKind, value);
}

void TQuorPlayer::IdlePlugInEditors() {
  ++plugInEditorIdleCalls_;
  const TVstPlugInList& plugIns = Graph().Host().PlugIns();
  // Only plug-ins with an open editor get idle time.
  for (int i = 0; i < plugIns.Count(); ++i)
    if (TVstPlugIn* p = plugIns.PlugIn(i); p->EditorOpen()) p->EditIdle();
  // Runs on each call, even with no editor open, so the regular calls to this method also free
  // finished samples.
  FreeFinishedSample();
}

}  // namespace quor
