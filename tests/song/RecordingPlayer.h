// Recording fakes of the player, the mixer window and the shell for the
// song's rendering tests: every call is stored as one line of text with its
// arguments, so a test compares whole call lists with a table.
#pragma once
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "song/BarStructure.h"
#include "song/PlayerServices.h"

namespace quor::test {

// Turns the senders' calls into two parallel records: Add writes a text such as
// Channel(0,5,96,0,60,90) to Calls and the same numbers to Args at the same index. Tests compare
// the text, while Notes reads the numbers to pick calls by message type. The mixer and shell fakes
// work the other way round: a test fills their public fields and the song's code reads them
// through the interface. Both register themselves in the constructor and reset the slot to null in
// the destructor, so two of one kind must not live at once.
class TRecordingPlayer : public IPlayerServices {
 public:
  void SendChannelMessage(int32_t pch, int32_t origin, int32_t tick, uint8_t type, uint8_t d1, uint8_t d2) override {
    Add("Channel", {pch, origin, tick, type, d1, d2});
  }
  void SendRpn(int32_t pch, int32_t origin, int32_t tick, int32_t number, int32_t value) override {
    Add("Rpn", {pch, origin, tick, number, value});
  }
  void SendNrpn(int32_t pch, int32_t origin, int32_t tick, int32_t number, int32_t value) override {
    Add("Nrpn", {pch, origin, tick, number, value});
  }
  void SendProgram(int32_t pch, int32_t origin, int32_t tick, int32_t word, int32_t key) override {
    Add("Program", {pch, origin, tick, word, key});
  }
  void SendMixerVolume(int32_t pch, int32_t origin, int32_t tick, uint8_t volume) override {
    Add("MixerVolume", {pch, origin, tick, volume});
  }
  void SendTranspose(int32_t pch, int32_t origin, int32_t tick, int16_t semitones) override {
    Add("Transpose", {pch, origin, tick, semitones});
  }
  void SendSysex(int32_t pch, int32_t origin, int32_t tick, const uint8_t* bytes, int32_t length) override {
    // Only the length and the second byte are kept, not the pointer. Below two bytes the array is
    // not read and -1 stands in.
    Add("Sysex", {pch, origin, tick, length, length > 1 ? bytes[1] : -1});
  }
  void SendRamp(int32_t pch, int32_t origin, int32_t startTick, int32_t endTick, int32_t startValue,
                int32_t endValue, uint8_t curve, int32_t number, uint8_t rampType) override {
    Add("Ramp", {pch, origin, startTick, endTick, startValue, endValue, curve, number, rampType});
  }
  void SendAudioRegion(int32_t pch, int32_t origin, int32_t tick, int32_t regionId, const TNoteRec* clip,
                       int32_t startFrame, int32_t crossfade, const TNoteRec* next) override {
    // Notes are written by pitch, since addresses differ from run to run and could not stand in a
    // table; -1 means a null pointer.
    Add("Audio", {pch, origin, tick, regionId, clip ? clip->Pitch : -1, startFrame, crossfade, next ? next->Pitch : -1});
  }
  void SendTimeSignature(int32_t barStartTick, int64_t offset, uint8_t num, uint8_t den) override {
    Add("Meter", {barStartTick, offset, num, den});
  }
  void SendMetronomeClick(uint8_t accent, uint8_t velocity, int64_t time, int32_t origin) override {
    Add("Click", {accent, velocity, time, origin});
  }

  // The calls of one sender, by its name in the call text.
  std::vector<std::string> Only(const std::string& name) const {
    std::vector<std::string> r;
    // The opening bracket is part of the comparison, so a name that merely begins another one does
    // not match: "Mixer" finds no "MixerVolume(" call.
    for (const auto& c : Calls)
      if (c.compare(0, name.size() + 1, name + "(") == 0) r.push_back(c);
    return r;
  }
  // Note ons and offs (channel messages of type 0 and 1).
  std::vector<std::string> Notes() const {
    std::vector<std::string> r;
    // Index 3 holds the type only in a "Channel(" call; in a "Ramp(" call it is the end tick. The
    // name must therefore be tested first.
    for (size_t i = 0; i < Calls.size(); ++i)
      if (Calls[i].compare(0, 8, "Channel(") == 0 && Args[i][3] <= 1) r.push_back(Calls[i]);
    return r;
  }
  // Both lists are emptied together, because Notes pairs them by index.
  void Clear() {
    Calls.clear();
    Args.clear();
  }

  std::vector<std::string> Calls;
  std::vector<std::vector<int64_t>> Args;

 private:
  void Add(const char* name, std::initializer_list<int64_t> args) {
    std::string s = name;
    s += '(';
    bool first = true;
    for (int64_t a : args) {
      if (!first) s += ',';
      s += std::to_string(a);
      first = false;
    }
    Calls.push_back(s + ')');
    Args.emplace_back(args);
  }
};

// Installs itself in the mixer slot for its lifetime.
class TFakeMixer : public IMixerServices {
 public:
  struct TMessage {
    std::vector<uint8_t> Bytes;
    int32_t PChannel;
  };
  TFakeMixer() { SetMixerServices(this); }
  ~TFakeMixer() override { SetMixerServices(nullptr); }
  // The pointer handed out leads into the stored message, so it holds only while Sysex is left
  // unchanged. An index out of range leaves the outputs as they were.
  bool InitialSysexAt(int32_t index, const uint8_t*& data, int32_t& length, int32_t& pchannel) override {
    if (index < 0 || index >= static_cast<int32_t>(Sysex.size())) return false;
    const TMessage& m = Sysex[static_cast<size_t>(index)];
    data = m.Bytes.data();
    length = static_cast<int32_t>(m.Bytes.size());
    pchannel = m.PChannel;
    return true;
  }
  // The argument is both cursor and result. With channels 2 and 5 muted, -1 gives 2, 2 gives 5,
  // and 5 gives false and stays 5.
  bool NextMutedChannel(int32_t& pchannel) override {
    auto it = Muted.upper_bound(pchannel);
    if (it == Muted.end()) return false;
    pchannel = *it;
    return true;
  }
  std::vector<TMessage> Sysex;
  std::set<int32_t> Muted;
};

// Installs itself in the shell slot for its lifetime.
class TFakeShell : public IShellServices {
 public:
  TFakeShell() { SetShellServices(this); }
  ~TFakeShell() override { SetShellServices(nullptr); }
  bool IsMetronomeEnabled() override { return Metronome; }
  bool JumpListEnabled() override { return UseJumps; }
  bool JumpListAutoCreate() override { return AutoJumps; }
  TMetronomeSettings MetronomeSettings() override { return Settings; }
  bool DistanceInCentimetres() override { return Centimetres; }
  // Read on the player thread: atomics, as the shell's own flags are.
  std::atomic<bool> Metronome = false, UseJumps = false, AutoJumps = false, Centimetres = false;
  // Not atomic, unlike the flags above: set it before another thread can read it.
  TMetronomeSettings Settings = DefaultMetronomeSettings;
};

}  // namespace quor::test
