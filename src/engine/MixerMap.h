// The mixer map: a song's mixer definition as RIFF "MMAP" (stored inside
// the song file and as the default setups of the data folder), with the
// strip settings "tmpm" the writer collects beside it. The reader also
// takes the older audio-path form "DMAP".
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/RiffFiles.h"
#include "engine/MixerDefineStructs.h"
#include "engine/TarnuAudioPath.h"
#include "files/EngineChunks.h"
#include "instruments/ParamModifiers.h"

namespace quor {

class TMemoryStream;
class TStream;

constexpr int32_t kMixerMapVersionMS = 0x10000;
constexpr int32_t kMixerMapVersionLS = 0;
// A send's level when no live send tells it (0.5 x 10000).
constexpr int32_t kDefaultSendLevel = 5000;

// What a live effect node tells the writer.
struct TLiveEffectState {
  enum TKind { kNone, kVstEffect, kSend };
  TKind Kind = kNone;
  TGuid PlugInGuid;  // a VST effect's catalogue GUID
  std::vector<uint8_t> Preset;
  TGuid TargetGuid;  // the buffer a send feeds
  double SendLevel = 0.0;
};

// The live states the writer reads from the audio graph. Without it every
// item is written as one without a live node.
class TMixerLiveStates {
 public:
  virtual ~TMixerLiveStates() = default;
  // The bank of the group's VST instrument: only when the node of the
  // group's first channel is a VST instrument on the group's port; empty
  // otherwise.
  virtual std::vector<uint8_t> GroupBank(const Tmxgrp& group) = 0;
  // Whether the node of the channel's id is a sampler channel; then its
  // parameter modifiers.
  virtual bool SamplerModifiers(const Tpchanctrl& channel, TParamModifiers& modifiers) = 0;
  // The preset of the plug-in that node hosts; empty when none.
  virtual std::vector<uint8_t> HostedPreset(const Tpchanctrl& channel) = 0;
  // The state of the effect's node (kind none: no live node).
  virtual TLiveEffectState EffectState(const TEffect& effect) = 0;
};

// Writes the "MMAP" form of def and fills the strip settings (made when
// none are given) in the order the items are written.
void WriteMixerMap(TStream& stream, const TMixerDefBase& def, std::unique_ptr<TMixerTmpSettings>& settings,
                   TMixerLiveStates* live);
// One LIST "msfx"; scratch holds the state while it is gathered.
void WritePlugInStateChunks(TStream& stream, TMemoryStream& scratch, TMixerLiveStates* live, const TEffect& effect);

// The plug-in catalogue's name for a class GUID (empty when unknown).
using TPlugInNamer = std::function<std::string(const TGuid&)>;

// Reads a mixer map from the named file, or from size bytes at data when
// the name is empty, into def: its groups take the channels of the list
// that they name. An "MMAP" without a group, a failed parse or a form of
// another type loads nothing (def is left as it was) and answers false; a
// "DMAP" form is imported as an audio path. The ids of stored channels the
// list does not have (their chunks and effects dropped) go to leftOut, each
// once, in the order read.
bool LoadMixerMap(const std::filesystem::path& fileName, const void* data, size_t size,
                  const TMidiPortLister& listPorts, TAppChanCtrlListPChanAccess& channels, TMixerDefBase& def,
                  const TPlugInNamer& plugInName = {}, std::vector<int32_t>* leftOut = nullptr);

}  // namespace quor
