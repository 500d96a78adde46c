// Input maps: incoming MIDI remapped to another message on a chosen channel,
// turned into a parameter change of a mixer item, or routed by device and
// channel. The selected mapper is the MIDI thru handler on the audio thread;
// the same mapping serves recorded input events.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "base/MySortedObjectList.h"
#include "files/EngineChunks.h"
#include "platform/Guid.h"

namespace quor {

class TQuorAudioGraph;
class TChannelNode;
class TPlugElem;
class TStream;

// The key of a short message from a device: channel = status and 15, value =
// type x 256 + first data byte (types 4 and above keep only the type).
int32_t InputMapKeyOf(int32_t device, int32_t message);

// Where an automation entry's value goes: a channel node's parameter, or an
// effect element's (a plug-in parameter, or a send's level).
struct TParamSetter {
  TChannelNode* Node = nullptr;
  TPlugElem* Element = nullptr;
  bool Bound() const { return Node || Element; }
  void Set(int32_t index, float value) const;
};

struct TInputMapItem {
  int32_t Key = 0;
  uint8_t Action = 0;  // 0 remap, 1 parameter automation
  TGuid Target;
  // remap
  int32_t PChannel = -1;
  uint8_t Type = 0;
  uint8_t Number = 0;
  // automation
  int32_t ParamIndex = 0;
  TParamSetter Setter;
};

struct TInputFixedRoute {
  int32_t Route = 0;  // device x 256 + MIDI channel
  TGuid Target;
  int32_t PChannel = -1;
};

// What one input event maps to.
struct TMappedEvent {
  double Value = 0.0;
  int32_t ParamIndex = 0;
  TGuid Target;
  int32_t Message = 0;
  int32_t PChannel = 0;
  bool IsAutomation = false;
};

class TInputMapper : public TMySortedObjectList<TInputMapItem> {
 public:
  // The route table gets 16 entries per MIDI input device, all 0.
  TInputMapper(TQuorAudioGraph& graph, int32_t deviceCount);

  int Compare(const int32_t& a, const int32_t& b) const override { return a < b ? -1 : (a > b ? 1 : 0); }
  int32_t KeyOf(const TInputMapItem& item) const override { return item.Key; }

  // Clears the entries and fixed routes, then takes the page's records (none
  // when the page is null). Records no mapping can play are left out.
  void Fill(const TInputMapPage* page);
  // Resolves the targets against the graph's current nodes.
  void Bind();
  void SetDefaultRoute(int32_t pchannel);
  std::unique_ptr<TInputMapPage> Page() const;

  // Audio thread: the thru path for one short message.
  void Thru(int32_t device, int32_t message);
  // The same mapping for a recorded event (no thru filter); a remap entry
  // without a target gives pchannel -1.
  void MapEvent(int32_t device, int32_t message, TMappedEvent& out) const;

  std::vector<TInputFixedRoute> FixedRoutes;
  int32_t DefaultPChannel = 0;
  std::vector<int32_t> RouteTable;

 private:
  // The entry of a message, null when none.
  const TInputMapItem* Lookup(int32_t device, int32_t message) const;
  TQuorAudioGraph& graph_;
};

// The thru handler: user is the mapper.
void InputMapperThruHandler(intptr_t mapper, int32_t device, int32_t message);

// The graph's mappers (a slot may be empty) and the selected one. Filled,
// bound and deleted from the player or main thread; a mapper that is the
// installed thru handler is taken out of service before it changes.
class TInputMappers {
 public:
  explicit TInputMappers(TQuorAudioGraph& graph) : graph_(graph) {}
  ~TInputMappers();
  TInputMappers(const TInputMappers&) = delete;
  TInputMappers& operator=(const TInputMappers&) = delete;

  void SetInputMapper(int32_t i, const TInputMapPage* page, bool bind);
  void BindInputMapper(int32_t i);
  // After a rebuild of the graph: re-binds every mapper, or creates one
  // empty one when there is none.
  void RebindAll();
  std::unique_ptr<TInputMapPage> GetInputMapPage(int32_t i) const;
  int32_t InputMapperCount() const { return static_cast<int32_t>(mappers_.size()); }
  TInputMapper* Mapper(int32_t i) const;
  // Negative: all of them; the others move up.
  void DeleteInputMapper(int32_t i);
  // While thru is on, installs mapper i as the thru handler with its default
  // route; negative removes the handler.
  void SelectInputMapper(int32_t i, int32_t defaultPChannel);
  int32_t Selected() const { return selected_; }
  void SetThruOn(bool on);
  // Takes the installed mapper out of service (the graph is rebuilt); the
  // next RebindAll or SelectInputMapper installs it again.
  void Suspend();
  bool ThruOn() const { return thruOn_; }
  // Through the selected mapper; an event goes unchanged to pchannel 0 when
  // none is selected.
  void MapInputEvent(int32_t device, int32_t message, TMappedEvent& out) const;
  // One LIST "INMA" per slot; an empty slot holds only its index.
  void WriteInputMaps(TStream& stream) const;

 private:
  // Removes the handler when mapper i is installed and waits until the audio
  // thread is out of it.
  void Unplug(int32_t i);
  void Install();

  TQuorAudioGraph& graph_;
  std::vector<std::unique_ptr<TInputMapper>> mappers_;
  int32_t selected_ = -1;
  int32_t defaultPChannel_ = 0;
  bool thruOn_ = true;
  TInputMapper* installed_ = nullptr;
};

}  // namespace quor
