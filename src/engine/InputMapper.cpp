/*
 * Turns incoming MIDI short messages into other messages, parameter changes or plain channel
 * routing, looked up by device, channel, type and first data byte. A mapper is filled from a page
 * of records, then bound, which resolves target guids to the graph's current nodes, and given a
 * default route. Thru plays live input from that state, while MapEvent reports the decision for a
 * recorded event. The mapper list keeps at most one mapper installed as the handler; that one is
 * taken out of service before a change and installed again afterwards, since the audio thread may
 * be reading it.
 */
#include "engine/InputMapper.h"

#include <cmath>
#include <string>

#include "engine/AudioGraph.h"
#include "engine/AudioKernelInterface.h"
#include "engine/MidiMessage.h"
#include "instruments/PlugShellImpl.h"
#include "platform/DebugTrace.h"

namespace quor {

namespace {

// Round half to even (the default floating-point rounding mode).
int32_t RoundScaled(double value, double scale) { return static_cast<int32_t>(std::nearbyint(value * scale)); }

}  // namespace

// Example: a note on for key 60 on channel 0 has status 0x90, so the type is 1 and the packed
// value is 1 x 256 + 60 = 316.
int32_t InputMapKeyOf(int32_t device, int32_t message) {
  const int32_t status = message & 0xFF;
  const int32_t type = (status >> 4) & 7;
  const int32_t data1 = (message >> 8) & 0x7F;
  return PackInputMapKey(device, status & 15, type * 256 + data1);
}

// A channel node wins over an effect element. A send has just its level, so an index other than 0
// is ignored there.
void TParamSetter::Set(int32_t index, float value) const {
  if (Node) {
    Node->HandleParam(index, value);
  } else if (Element) {
    if (Element->PlugIn)
      Element->PlugIn->SetParameter(index, value);
    else if (Element->SendItem && index == 0)
      Element->SendItem->Level.store(value, std::memory_order_relaxed);
  }
}

TInputMapper::TInputMapper(TQuorAudioGraph& graph, int32_t deviceCount)
    : RouteTable(static_cast<size_t>(16 * std::max(deviceCount, 0)), 0), graph_(graph) {}

// RouteTable is not touched here, and new items start unbound with pchannel -1, so Bind has to
// follow before the entries reach a target.
void TInputMapper::Fill(const TInputMapPage* page) {
  Clear();
  FixedRoutes.clear();
  if (!page) return;
  for (const auto& rec : page->Entries) {
    // A remap type becomes the status byte as 0x80 + type x 16: type 7 gives 0xF0, while 8 would
    // give 0x100 and spill into the first data byte.
    if (rec.Action > 1 || (rec.Action == 0 && rec.Type > 7)) {
      DebugTrace("input map: entry with action " + std::to_string(rec.Action) + " and type " +
                 std::to_string(rec.Type) + " skipped");
      continue;
    }
    auto item = std::make_unique<TInputMapItem>();
    item->Key = rec.Key;
    item->Action = rec.Action;
    item->Target = rec.Target;
    if (rec.Action == 0) {
      item->Type = rec.Type;
      item->Number = rec.Number;
    } else {
      item->ParamIndex = rec.ParamIndex();
    }
    // A second record of one key could never be reached; the first stays.
    if (!Add(item)) DebugTrace("input map: second entry of key " + std::to_string(rec.Key) + " skipped");
  }
  for (const auto& fix : page->Fixed) FixedRoutes.push_back({fix.Route, fix.Target, -1});
}

// Keeps raw node and element pointers in the setters, so it has to run again whenever the graph's
// nodes are replaced. A target no longer found ends up unbound.
void TInputMapper::Bind() {
  auto pchannelOf = [this](const TGuid& guid) {
    for (int32_t p = 0; p < graph_.PChannelCount(); ++p) {
      TChannelNode* node = graph_.PChannel(p).Node;
      if (node && node->InstanceGuid == guid) return p;
    }
    return -1;
  };
  for (int i = 0; i < Count(); ++i) {
    TInputMapItem& item = *Items(i);
    item.PChannel = -1;
    item.Setter = {};
    const int32_t p = pchannelOf(item.Target);
    if (p >= 0) {
      TChannelNode* node = graph_.PChannel(p).Node;
      if (item.Action == 0)
        item.PChannel = p;
      else if (node->Kind() != TNodeKind::MidiOut)
        item.Setter.Node = node;
      continue;
    }
    if (item.Action != 1) continue;
    for (TPlugElem* el : graph_.EffectElements()) {
      if (el->InstanceGuid == item.Target) {
        item.Setter.Element = el;
        break;
      }
    }
  }
  for (auto& route : FixedRoutes) route.PChannel = pchannelOf(route.Target);
  SetDefaultRoute(DefaultPChannel);
}

// The default goes everywhere first and the fixed routes are laid over it. Route 0x0203 is device
// 2, channel 3, and lands at 2 x 16 + 3 = 35. A fixed route whose target was not found puts its -1
// there in place of the default.
void TInputMapper::SetDefaultRoute(int32_t pchannel) {
  DefaultPChannel = pchannel;
  std::fill(RouteTable.begin(), RouteTable.end(), pchannel);
  for (const auto& route : FixedRoutes) {
    const int64_t index = int64_t(route.Route >> 8) * 16 + (route.Route & 15);
    if (route.Route < 0 || index >= int64_t(RouteTable.size())) continue;  // a device no longer present
    RouteTable[size_t(index)] = route.PChannel;
  }
}

// Reverse of Fill, without the records it skipped. Targets go out as guids; the resolved pchannels
// and setters are left behind for Bind to find again.
std::unique_ptr<TInputMapPage> TInputMapper::Page() const {
  auto page = std::make_unique<TInputMapPage>();
  for (int i = 0; i < Count(); ++i) {
    const TInputMapItem& item = *Items(i);
    TInputMapEntryRec rec;
    rec.Key = item.Key;
    rec.Target = item.Target;
    rec.Action = item.Action;
    if (item.Action == 0) {
      rec.Number = item.Number;
      rec.Type = item.Type;
    } else {
      rec.SetParamIndex(static_cast<uint16_t>(item.ParamIndex));
    }
    page->Entries.push_back(rec);
  }
  for (const auto& route : FixedRoutes) page->Fixed.push_back({route.Route, route.Target});
  return page;
}

const TInputMapItem* TInputMapper::Lookup(int32_t device, int32_t message) const {
  // The key holds 8 bits of device: a higher one would find another's entries.
  if (device < 0 || device > 255) return nullptr;
  int index;
  return Find(InputMapKeyOf(device, message), index) ? Items(index) : nullptr;
}

namespace {

// Scales to 0..1 from the second data byte below status 0xC0, from 14 bits for pitch bend, else
// from the first data byte. Pitch bend bytes 0 and 64 give 8192 / 16383, just above 0.5.
double ValueOf(int32_t message) {
  const int32_t status = message & 0xFF;
  const int32_t data1 = (message >> 8) & 0x7F;
  const int32_t data2 = (message >> 16) & 0x7F;
  if (status < 0xC0) return data2 / 127.0;
  if ((status & 0xF0) == 0xE0) return (data2 * 128 + data1) / 16383.0;
  return data1 / 127.0;
}

// The remapped message over base (whose second data byte the one-data-byte
// types keep).
int32_t Remapped(const TInputMapItem& item, double value, int32_t base) {
  // The channel nibble stays 0, since the destination is carried by the entry's pchannel.
  const int32_t status = 0x80 + item.Type * 16;
  if (item.Type <= 3) return status | item.Number << 8 | RoundScaled(value, 127.0) << 16;
  if (item.Type == 6) {
    // The 14-bit value is split low part first: 0.5 x 16383 = 8191.5 rounds to 8192, giving data
    // bytes 0 and 64.
    const int32_t v = RoundScaled(value, 16383.0);
    return status | (v & 127) << 8 | (v >> 7) << 16;
  }
  return status | RoundScaled(value, 127.0) << 8 | (base & 0xFF0000);
}

}  // namespace

// A message with an entry is used up by it, even when that entry is unbound; the route table
// serves messages without one. Filtered messages change no parameters either.
void TInputMapper::Thru(int32_t device, int32_t message) {
  const uint8_t bytes[4] = {uint8_t(message), uint8_t(message >> 8), uint8_t(message >> 16), uint8_t(message >> 24)};
  if (graph_.ThruFilter.IsFilteredByThru(bytes, MidiShortLength(bytes[0]))) return;
  if (const TInputMapItem* item = Lookup(device, message)) {
    const double value = ValueOf(message);
    if (item->Action == 1) {
      if (item->Setter.Bound()) item->Setter.Set(item->ParamIndex, static_cast<float>(value));
      return;
    }
    if (item->PChannel >= 0) graph_.SendToChannelNode(item->PChannel, Remapped(*item, value, message));
    return;
  }
  const int64_t route = int64_t(device) * 16 + (message & 15);
  if (device < 0 || route >= int64_t(RouteTable.size())) return;
  graph_.SendToChannelNode(RouteTable[size_t(route)], message);
}

void TInputMapper::MapEvent(int32_t device, int32_t message, TMappedEvent& out) const {
  out = {};
  if (const TInputMapItem* item = Lookup(device, message)) {
    out.Value = ValueOf(message);
    out.Target = item->Target;
    if (item->Action == 1) {
      out.IsAutomation = true;
      out.ParamIndex = item->ParamIndex;
    } else {
      // With a base of 0, types 4, 5 and 7 get a zero second data byte, where Thru keeps that of
      // the message.
      out.Message = Remapped(*item, out.Value, 0);
      out.PChannel = item->PChannel;
    }
    return;
  }
  out.Message = message;
  const int64_t route = int64_t(device) * 16 + (message & 15);
  // An event from a device outside the table still gets a pchannel, that of the first entry, where
  // Thru drops the message.
  if (device >= 0 && route < int64_t(RouteTable.size()))
    out.PChannel = RouteTable[size_t(route)];
  else
    out.PChannel = RouteTable.empty() ? DefaultPChannel : RouteTable[0];
}

void TQuorAudioGraph::SetInputMapper(int32_t i, const TInputMapPage* page, bool bind) {
  inputMappers_->SetInputMapper(i, page, bind);
}
void TQuorAudioGraph::BindInputMapper(int32_t i) { inputMappers_->BindInputMapper(i); }
std::unique_ptr<TInputMapPage> TQuorAudioGraph::GetInputMapPage(int32_t i) const {
  return inputMappers_->GetInputMapPage(i);
}
int32_t TQuorAudioGraph::InputMapperCount() const { return inputMappers_->InputMapperCount(); }
void TQuorAudioGraph::DeleteInputMapper(int32_t i) { inputMappers_->DeleteInputMapper(i); }
void TQuorAudioGraph::SelectInputMapper(int32_t i, int32_t defaultPChannel) {
  inputMappers_->SelectInputMapper(i, defaultPChannel);
}
void TQuorAudioGraph::MapInputEvent(int32_t device, int32_t message, TMappedEvent& out) const {
  inputMappers_->MapInputEvent(device, message, out);
}
void TQuorAudioGraph::WriteInputMaps(TStream& stream) const { inputMappers_->WriteInputMaps(stream); }

void InputMapperThruHandler(intptr_t mapper, int32_t device, int32_t message) {
  reinterpret_cast<TInputMapper*>(mapper)->Thru(device, message);
}

// ---- the graph's mappers ----

TInputMappers::~TInputMappers() {
  // The members are destroyed after this body, so the audio thread has to be out of the installed
  // mapper before then.
  if (installed_) {
    ClearMidiThruHandler();
    WaitMidiStampingDone();
  }
}

TInputMapper* TInputMappers::Mapper(int32_t i) const {
  return i >= 0 && i < InputMapperCount() ? mappers_[size_t(i)].get() : nullptr;
}

// The order matters: the handler is cleared so that no new call starts, then calls under way are
// waited for, and after that the mapper may be changed or freed.
void TInputMappers::Unplug(int32_t i) {
  TInputMapper* m = Mapper(i);
  if (!m || m != installed_) return;
  ClearMidiThruHandler();
  WaitMidiStampingDone();
  installed_ = nullptr;
}

// Brings the handler in line with thruOn_ and selected_. A mapper already installed returns early,
// which is why callers that change one unplug it first.
void TInputMappers::Install() {
  TInputMapper* m = thruOn_ ? Mapper(selected_) : nullptr;
  if (m == installed_) return;
  if (m) {
    m->SetDefaultRoute(defaultPChannel_);
    SetMidiThruHandler(&InputMapperThruHandler, reinterpret_cast<intptr_t>(m));
  } else {
    ClearMidiThruHandler();
  }
  // The old mapper stays in its slot; nothing frees it here.
  WaitMidiStampingDone();
  installed_ = m;
}

void TInputMappers::SetInputMapper(int32_t i, const TInputMapPage* page, bool bind) {
  if (i < 0) return;
  if (i >= InputMapperCount()) mappers_.resize(size_t(i) + 1);
  // Has to be read before Unplug, which sets installed_ to null.
  const bool wasInstalled = Mapper(i) && Mapper(i) == installed_;
  Unplug(i);
  auto& slot = mappers_[size_t(i)];
  if (!slot) slot = std::make_unique<TInputMapper>(graph_, MidiInDeviceCount());
  slot->Fill(page);
  if (bind) slot->Bind();
  if (wasInstalled) Install();
}

void TInputMappers::BindInputMapper(int32_t i) {
  TInputMapper* m = Mapper(i);
  if (!m) return;
  const bool wasInstalled = m == installed_;
  Unplug(i);
  m->Bind();
  if (wasInstalled) Install();
}

// Binds without unplugging, so it relies on Suspend having run before the graph was rebuilt. With
// nothing selected, the new empty mapper is not installed.
void TInputMappers::RebindAll() {
  if (mappers_.empty()) mappers_.push_back(std::make_unique<TInputMapper>(graph_, MidiInDeviceCount()));
  for (int32_t i = 0; i < InputMapperCount(); ++i)
    if (TInputMapper* m = Mapper(i)) m->Bind();
  Install();
}

std::unique_ptr<TInputMapPage> TInputMappers::GetInputMapPage(int32_t i) const {
  if (i < 0 || i >= InputMapperCount()) return nullptr;
  const TInputMapper* m = Mapper(i);
  return m ? m->Page() : std::make_unique<TInputMapPage>();
}

void TInputMappers::DeleteInputMapper(int32_t i) {
  if (i >= InputMapperCount()) return;
  TInputMapper* selected = Mapper(selected_);
  if (i < 0) {
    Suspend();
    mappers_.clear();
    selected_ = -1;
    return;
  }
  Unplug(i);
  mappers_.erase(mappers_.begin() + i);
  if (i == selected_) {
    selected_ = -1;
  } else {
    for (int32_t k = 0; k < InputMapperCount(); ++k)
      if (mappers_[size_t(k)].get() == selected) selected_ = k;
  }
}

// Without the Unplug, Install would find the mapper already in place and return before applying
// the new default route.
void TInputMappers::SelectInputMapper(int32_t i, int32_t defaultPChannel) {
  defaultPChannel_ = defaultPChannel;
  selected_ = i < 0 ? -1 : i;
  if (TInputMapper* m = Mapper(selected_); m && m == installed_) {
    // Already the handler: only the default route changes; take it out of
    // service while its table is rewritten.
    Unplug(selected_);
  }
  Install();
}

void TInputMappers::Suspend() {
  if (!installed_) return;
  ClearMidiThruHandler();
  WaitMidiStampingDone();
  installed_ = nullptr;
}

void TInputMappers::SetThruOn(bool on) {
  thruOn_ = on;
  Install();
}

// Goes by selected_ and not installed_, so recorded events are mapped with thru off as well.
void TInputMappers::MapInputEvent(int32_t device, int32_t message, TMappedEvent& out) const {
  if (const TInputMapper* m = Mapper(selected_)) {
    m->MapEvent(device, message, out);
    return;
  }
  out = {};
  out.Message = message;
}

void TInputMappers::WriteInputMaps(TStream& stream) const {
  for (int32_t i = 0; i < InputMapperCount(); ++i) {
    const TInputMapper* m = Mapper(i);
    if (m)
      WriteInputMapPage(stream, i, *m->Page());
    else
      WriteInputMapPage(stream, i, TInputMapPage{});
  }
}

}  // namespace quor
