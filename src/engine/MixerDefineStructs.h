// The mixer definition of a song as plain objects: mix groups (one output
// port each, with their channels, bus buffers and initial SysEx messages),
// the channel controllers, bus buffers with their effect chains, the global
// mix buffers and the main input and output buses; the output-port record
// and the port GUIDs that identify ports in files.
//
// The mixer window's controls that items hold are reached only through the
// small abstract classes below; the audio graph's node of an item is an
// opaque pointer.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/CommonList.h"
#include "platform/Guid.h"
#include "song/SysexList.h"

namespace quor {

class TByteReader;
class TByteWriter;
class Tmxgrp;
class TMixBuf;

// ---- the output-port record ----

constexpr int32_t kPortKindGroupBuffer = 4;  // the group gets a bus buffer of its own
constexpr int32_t kPortKindAudio = 2;        // the port carries audio channels
constexpr int32_t kPortKindSampler = 7;
constexpr int32_t kPortKindVstInstrument = 2;
constexpr int32_t kPortKindMidiDevice = 0;
constexpr int32_t kSamplerChannelGroups = 96;
constexpr size_t kPortRecSize = 24;

struct TPortRec {
  TGuid PortGuid;
  int32_t ChannelGroups = 0;  // 16-channel blocks the port offers
  int32_t Kind = 0;
  bool operator==(const TPortRec&) const = default;
};

void WritePortRec(TByteWriter& w, const TPortRec& rec);
// Reads the 24 bytes (the caller checks the size).
TPortRec ReadPortRec(TByteReader& r);

// The built-in sampler port's fixed GUID.
const TGuid& DefaultPortGuid();
// The send effect's class GUID.
const TGuid& SendEffectGuid();

// The built-in sampler's record: 96 channel groups, kind 7.
TPortRec InitDefaultPortRec();
// The first 14 bytes of the device name (zero padded), the duplicate index,
// then the kind byte 2 of a MIDI device port.
TGuid MakeMidiDevicePortGuid(std::string_view name, uint8_t duplicateIndex);
// The default record for the sampler's GUID; else 1 channel group, kind 2
// for a plug-in GUID and kind 0 for anything else.
TPortRec MakePortRec(const TGuid& guid);
bool IsDefaultPortGuid(const TGuid& guid);
bool IsPlugInPortGuid(const TGuid& guid);
bool IsMidiDevicePortGuid(const TGuid& guid);
// The 11 name characters a plug-in port GUID carries.
std::string PortGuidName(const TGuid& guid);
inline bool PortKindHasGroupBuffer(int32_t kind) { return (kind & kPortKindGroupBuffer) != 0; }
inline bool PortKindCarriesAudio(int32_t kind) { return (kind & kPortKindAudio) != 0; }

// ---- what the engine asks of the mixer window's controls ----

class TMixerPanel;

class TMixerControl {
 public:
  virtual ~TMixerControl() = default;
  virtual void Hide() = 0;
  // Re-parents the control to the panel (none: detached).
  virtual void SetPanel(TMixerPanel* panel) = 0;
};

// A panel that holds strips and labels.
class TMixerPanel : public TMixerControl {};

// A channel's strip.
class TChanControl : public TMixerControl {
 public:
  virtual bool Monitor() const = 0;
  // Index among the selected audio inputs, -1 none.
  virtual int32_t AudioInput1() const = 0;
  virtual int32_t AudioInput2() const = 0;
  virtual bool Mute() const = 0;
  virtual bool Solo() const = 0;
  // The fader, 0-127.
  virtual int32_t Volume() const = 0;
  // The strip's effect list, none when it shows none.
  virtual const TMixerControl* EffectList() const = 0;
};

// A bus buffer's strip.
class TBufStripControl : public TMixerControl {
 public:
  virtual float FaderGain() const = 0;
  virtual float InputGain() const = 0;
  virtual bool Mute() const = 0;
  virtual bool Solo() const = 0;
  virtual const TMixerControl* EffectList() const = 0;
};

// ---- items ----

class TMixItemBase {
 public:
  TMixItemBase();
  virtual ~TMixItemBase() = default;
  TMixItemBase(const TMixItemBase&) = delete;
  TMixItemBase& operator=(const TMixItemBase&) = delete;

  // -1 when created; a buffer's or effect's stored index, a channel
  // controller's id.
  int32_t Index = -1;
  TGuid Guid;
  // The audio graph's processing object while a graph is built; not stored.
  void* LiveNode = nullptr;
};

struct TEffectHeader {
  TGuid ClassGuid;
  TGuid ParamGuid;
  bool operator==(const TEffectHeader&) const = default;
};
constexpr size_t kEffectHeaderSize = 32;

class TEffectBase : public TMixItemBase {};

class TEffect : public TEffectBase {
 public:
  TEffectHeader Header;
  // A VST effect's preset bytes; a send's level.
  std::vector<uint8_t> State;
  TMixBuf* SendTarget = nullptr;  // resolved from the parameter GUID
  std::string DisplayName;
  std::string SecondText;
  void* Editor = nullptr;  // the open editor window of the effect's plug-in

  bool IsSend() const { return Header.ClassGuid == SendEffectGuid(); }
  // A send whose target is the buffer (by pointer or by its GUID).
  bool SendsTo(const TMixBuf* target) const;
};

template <class T>
class TTypedList : public TClassList<T> {
 public:
  T* GetItem(int index) const { return this->Items(index); }
};

class TEffectList : public TTypedList<TEffect> {};

class TMixBufBase : public TMixItemBase {};

class TMixBuf : public TMixBufBase {
 public:
  TEffectList Effects;
  int32_t SourceBus = 0;
  int32_t DestBus = 0;
  std::unique_ptr<TBufStripControl> Strip;
  std::unique_ptr<TMixerPanel> Panel;
  std::string Name;

  // Whether an effect of the buffer is a send to target.
  bool HasSendTo(const TMixBuf* target) const;
  // Deletes every send to target.
  void RemoveSendsTo(const TMixBuf* target);
};

class TMixBufList : public TTypedList<TMixBuf> {};

class TMainIOBus {
 public:
  void* LiveNode = nullptr;  // the graph's main input or output node
  std::unique_ptr<TMixerControl> Strip;
  std::string UpperText;
  std::string LowerText;
};

class TMainIOBusList : public TTypedList<TMainIOBus> {};

// A song part that plays through a channel, with its name label.
class TPartSpecClass {
 public:
  int32_t PartNumber = 0;
  std::string Name;
  std::unique_ptr<TMixerControl> NameLabel;
};

class TPChanCtrlBase : public TMixItemBase {};

class Tpchanctrl : public TPChanCtrlBase {
 public:
  explicit Tpchanctrl(int32_t id);
  ~Tpchanctrl() override;

  // GUID_NULL for the sampler's own instrument, else a hosted VST instrument.
  TGuid InstrumentGuid;
  // The hosted plug-in's preset, or the sampler's parameter-modifier block.
  std::vector<uint8_t> InstrumentState;
  TEffectList Effects;
  // Given a VST instrument of its own: the mixer map stores no instrument
  // data for the channel while set.
  bool NewDevice = false;
  std::vector<std::unique_ptr<TPartSpecClass>> Parts;
  Tmxgrp* Group = nullptr;
  std::unique_ptr<TChanControl> Strip;
  void* PlugIn = nullptr;
  void* Editor = nullptr;  // the open editor window of the channel's plug-in
  int32_t TrackHeight = 0;

  // Re-parents the strip and every part name label to panel and records
  // the group (none and none detach).
  void AttachToPanel(TMixerPanel* panel, Tmxgrp* group);
  // The strip's fader, 0-127 (0 without a strip).
  int32_t FaderVolume() const;
};

class TAppChanCtrlList : public TTypedList<Tpchanctrl> {};

// A group's channels: refers to them, owns none.
class TMixGrpChanCtrlList : public TAppChanCtrlList {
 public:
  TMixGrpChanCtrlList() { OwnsItems = false; }
  int IndexOf(const Tpchanctrl* channel) const;
  // Removes the channel from the list without disposing of it.
  void Remove(int index) { Extract(index).release(); }
  void Move(int from, int to);
};

// The application's channel list, indexed by channel-controller id, with
// gaps (none) where no channel has the id.
class TAppChanCtrlListPChanAccess : public TAppChanCtrlList {
 public:
  // True only for an id inside the list with a channel.
  bool TryGet(int32_t id, Tpchanctrl*& channel) const;
  // Grows the list with gaps up to id and stores the channel there (a
  // different channel already there is disposed of).
  void Put(int32_t id, std::unique_ptr<Tpchanctrl> channel);
  // Takes every channel out, in id order, leaving the list empty.
  std::vector<std::unique_ptr<Tpchanctrl>> TakeAll();
};

class TmxgrpBase {
 public:
  virtual ~TmxgrpBase() = default;
};

class Tmxgrp : public TmxgrpBase {
 public:
  // The port record copied, or the default one; one own buffer when the
  // port kind asks for it.
  explicit Tmxgrp(const TPortRec* port = nullptr);
  // The lists and a new group GUID only; the readers fill the rest.
  static std::unique_ptr<Tmxgrp> CreateEmpty();
  ~Tmxgrp() override;
  Tmxgrp(const Tmxgrp&) = delete;
  Tmxgrp& operator=(const Tmxgrp&) = delete;

  TMixGrpChanCtrlList Channels;
  TPortRec Port;
  // The VST instrument's bank for a plug-in port.
  std::vector<uint8_t> PlugInState;
  TMixBufList Buffers;
  TGuid GroupGuid;
  std::unique_ptr<TMixerPanel> Panel;
  int32_t PortRepIndex = 0;
  TMixerControl* InstrumentLabel = nullptr;  // a control of the panel
  void* PlugIn = nullptr;
  // The open editor of the group's plug-in, or the sampler panel shown for
  // one of its channels.
  void* Editor = nullptr;
  TSyxList InitSysex;

  // Deletes buffers from the end or appends new ones until there are n;
  // answers the old count.
  int SetBufferCount(int n);

 private:
  struct TEmpty {};
  explicit Tmxgrp(TEmpty);
};

class TmxgrpList : public TTypedList<Tmxgrp> {
 public:
  int IndexOf(const Tmxgrp* group) const;
};

class TMixerDefBase {
 public:
  TMixerDefBase() = default;
  virtual ~TMixerDefBase() = default;
  TMixerDefBase(const TMixerDefBase&) = delete;
  TMixerDefBase& operator=(const TMixerDefBase&) = delete;

  virtual void EditorClosed(void* editor) = 0;
  virtual void ForgetPlugIn(void* instance) = 0;

  TmxgrpList Groups;
  TMixBufList MixBuffers;
  TMainIOBusList MainInputs;
  TMainIOBusList MainOutputs;
};

}  // namespace quor
