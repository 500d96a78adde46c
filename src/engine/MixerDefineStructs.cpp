/*
 * Builds and stores output-port records, and keeps ownership and back pointers consistent while
 * mixer channels, groups, buffers and sends are added, moved or deleted. A port's kind follows
 * from its GUID and in turn decides whether a new group gets a bus buffer. The application's list
 * owns the channels and a group only refers to them, so group code must take them out without
 * deleting them.
 */
#include "engine/MixerDefineStructs.h"

#include <algorithm>

#include "platform/ByteCursor.h"

namespace quor {

namespace {

TGuid GuidOfText(std::string_view text) { return StringToGuid(text).value_or(TGuid{}); }

}  // namespace

// The order is the stored layout, 16 + 4 + 4 = 24 bytes, and ReadPortRec must follow it.
void WritePortRec(TByteWriter& w, const TPortRec& rec) {
  w.Bytes(rec.PortGuid.Bytes.data(), rec.PortGuid.Bytes.size());
  w.I32(rec.ChannelGroups);
  w.I32(rec.Kind);
}

TPortRec ReadPortRec(TByteReader& r) {
  TPortRec rec;
  r.Bytes(rec.PortGuid.Bytes.data(), rec.PortGuid.Bytes.size());
  rec.ChannelGroups = r.I32();
  rec.Kind = r.I32();
  return rec;
}

const TGuid& DefaultPortGuid() {
  static const TGuid guid = GuidOfText("{26BB9432-45FE-48D3-A375-2472C5E3E786}");
  return guid;
}

const TGuid& SendEffectGuid() {
  static const TGuid guid = GuidOfText("{EF602176-BCBB-49E0-8CCA-E09A5A152B33}");
  return guid;
}

TPortRec InitDefaultPortRec() { return {DefaultPortGuid(), kSamplerChannelGroups, kPortKindSampler}; }

TGuid MakeMidiDevicePortGuid(std::string_view name, uint8_t duplicateIndex) {
  TGuid g;
  // Names alike in their first 14 bytes differ only by the duplicate index.
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 14), g.Bytes.begin());
  g.Bytes[14] = duplicateIndex;
  g.Bytes[15] = 2;
  return g;
}

TPortRec MakePortRec(const TGuid& guid) {
  // Tested first because the sampler's GUID lacks the plug-in kind byte and would otherwise get
  // kind 0.
  if (IsDefaultPortGuid(guid)) return InitDefaultPortRec();
  return {guid, 1, IsPlugInPortGuid(guid) ? kPortKindVstInstrument : kPortKindMidiDevice};
}

bool IsDefaultPortGuid(const TGuid& guid) { return guid == DefaultPortGuid(); }
bool IsPlugInPortGuid(const TGuid& guid) { return guid.Bytes[15] == 1; }
bool IsMidiDevicePortGuid(const TGuid& guid) { return guid.Bytes[15] == 2; }

TMixItemBase::TMixItemBase() : Guid(NewGuid()) {}

bool TEffect::SendsTo(const TMixBuf* target) const {
  // A send read from a map names its target by the buffer's GUID only.
  return IsSend() && target && (SendTarget == target || (!Header.ParamGuid.IsNull() && Header.ParamGuid == target->Guid));
}

bool TMixBuf::HasSendTo(const TMixBuf* target) const {
  return std::any_of(Effects.begin(), Effects.end(), [&](const TEffect* e) { return e->SendsTo(target); });
}

void TMixBuf::RemoveSendsTo(const TMixBuf* target) {
  // Runs backwards so that a deletion shifts only effects already checked.
  for (int i = Effects.Count() - 1; i >= 0; --i)
    if (Effects[i]->SendsTo(target)) Effects.DeleteAndFree(i);
}

Tpchanctrl::Tpchanctrl(int32_t id) { Index = id; }

Tpchanctrl::~Tpchanctrl() = default;

void Tpchanctrl::AttachToPanel(TMixerPanel* panel, Tmxgrp* group) {
  if (Strip) Strip->SetPanel(panel);
  for (auto& part : Parts)
    if (part->NameLabel) part->NameLabel->SetPanel(panel);
  Group = group;
}

int32_t Tpchanctrl::FaderVolume() const { return Strip ? Strip->Volume() : 0; }

int TMixGrpChanCtrlList::IndexOf(const Tpchanctrl* channel) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i) == channel) return i;
  return -1;
}

void TMixGrpChanCtrlList::Move(int from, int to) {
  if (from == to) return;
  Tpchanctrl* c = Extract(from).release();
  // The target index counts after the removal: moving 0 to 2 in A, B, C gives B, C, A.
  Insert(to, std::unique_ptr<Tpchanctrl>(c));
}

bool TAppChanCtrlListPChanAccess::TryGet(int32_t id, Tpchanctrl*& channel) const {
  channel = nullptr;
  if (id < 0 || id >= Count()) return false;
  channel = Items(id);
  return channel != nullptr;
}

void TAppChanCtrlListPChanAccess::Put(int32_t id, std::unique_ptr<Tpchanctrl> channel) {
  if (id < 0) return;
  while (Count() < id) Add(static_cast<Tpchanctrl*>(nullptr));
  // With 2 entries and id 5, the loop adds gaps at 2 to 4 and the channel is appended at 5.
  if (Count() == id) {
    Add(std::move(channel));
    return;
  }
  // The list already owns this very object, so the second owner lets go to avoid deleting it
  // twice.
  if (Items(id) == channel.get()) {
    channel.release();
    return;
  }
  // Taking out and inserting at the same index leaves the other channels at their ids.
  Extract(id).reset();
  Insert(id, std::move(channel));
}

std::vector<std::unique_ptr<Tpchanctrl>> TAppChanCtrlListPChanAccess::TakeAll() {
  std::vector<std::unique_ptr<Tpchanctrl>> out;
  // From the end: each step is then constant time.
  for (int i = Count() - 1; i >= 0; --i) {
    auto c = Extract(i);
    if (c) out.push_back(std::move(c));
  }
  // Restores id order. Gaps were dropped, so positions no longer equal ids: channels 0 and 3 come
  // out at 0 and 1.
  std::reverse(out.begin(), out.end());
  return out;
}

Tmxgrp::Tmxgrp(TEmpty) : GroupGuid(NewGuid()) {}

Tmxgrp::Tmxgrp(const TPortRec* port) : Tmxgrp(TEmpty{}) {
  Port = port ? *port : InitDefaultPortRec();
  // Tests bit 4 of the kind: the sampler's 7 (4 + 2 + 1) gets a buffer, while 2 and 0 do not.
  if (PortKindHasGroupBuffer(Port.Kind)) Buffers.Add(std::make_unique<TMixBuf>());
}

std::unique_ptr<Tmxgrp> Tmxgrp::CreateEmpty() { return std::unique_ptr<Tmxgrp>(new Tmxgrp(TEmpty{})); }

// The channels outlive the group, so their Group pointer is cleared and their controls leave the
// panel before the members are destroyed.
Tmxgrp::~Tmxgrp() {
  for (Tpchanctrl* c : Channels)
    if (c) c->AttachToPanel(nullptr, nullptr);
}

// A negative count acts as 0. Buffers below the new count stay untouched.
int Tmxgrp::SetBufferCount(int n) {
  const int old = Buffers.Count();
  n = std::max(n, 0);
  while (Buffers.Count() > n) Buffers.DeleteAndFree(Buffers.Count() - 1);
  while (Buffers.Count() < n) Buffers.Add(std::make_unique<TMixBuf>());
  return old;
}

int TmxgrpList::IndexOf(const Tmxgrp* group) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i) == group) return i;
  return -1;
}

std::string PortGuidName(const TGuid& guid) {
  std::string name;
  // Starts after the first four bytes, stops at a zero byte and never reaches the kind byte at 15.
  for (int i = 4; i < 15 && guid.Bytes[static_cast<size_t>(i)] != 0; ++i)
    name.push_back(static_cast<char>(guid.Bytes[static_cast<size_t>(i)]));
  return name;
}

}  // namespace quor
