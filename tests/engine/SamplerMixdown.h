// A song from a MIDI file rendered to WAV through the real player, its graph
// of sampler channels and the build's General MIDI collection: shared by the
// render tests and the mixdown benchmark. The caller has started the sampler
// module (InitSampler, StartSamplerModule) and ends it after this is gone.
#pragma once
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "GraphDeviceFixture.h"
#include "base/Folders.h"
#include "base/Utilities.h"
#include "engine/AudioDumper.h"
#include "engine/AudioGraph.h"
#include "engine/MixerDefineStructs.h"
#include "engine/QuorAudioPath.h"
#include "engine/QuorPlayer.h"
#include "files/FileServices.h"
#include "files/MidiFiles.h"
#include "files/Sequence_D.h"
#include "song/PartDataUnit.h"
#include "instruments/LoadedCollections.h"

namespace quor::test {

// A channel message of a track, at its tick.
struct TTrackEvent {
  int64_t Tick;
  uint8_t Status, D1, D2;
};

// A format-0 Standard MIDI File at 120 bpm (480 ticks a quarter) of the
// events in the order given (their ticks never falling). Program changes and
// channel pressure carry one data byte.
inline std::vector<uint8_t> FormatZeroMidiFile(const std::vector<TTrackEvent>& events) {
  std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};  // 500,000 µs a quarter
  int64_t last = 0;
  for (const TTrackEvent& e : events) {
    uint32_t delta = uint32_t(e.Tick - last);
    last = e.Tick;
    uint8_t v[5];
    int n = 0;
    v[n++] = delta & 0x7F;
    while (delta >>= 7) v[n++] = uint8_t(0x80 | (delta & 0x7F));
    while (n) track.push_back(v[--n]);
    track.push_back(e.Status);
    track.push_back(e.D1);
    const uint8_t kind = e.Status & 0xF0;
    if (kind != 0xC0 && kind != 0xD0) track.push_back(e.D2);
  }
  for (uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) track.push_back(b);
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
  const uint32_t size = uint32_t(track.size());
  for (int s = 24; s >= 0; s -= 8) file.push_back(uint8_t(size >> s));
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

// A format-0 Standard MIDI File at 120 bpm (480 ticks a quarter): all 16
// channels busy for the given seconds, chords, single notes and drums on
// channel 10, each melodic channel with a program of its own. The same seed
// gives the same bytes.
inline std::vector<uint8_t> DenseMidiFile(int32_t seconds, uint32_t seed = 20261218) {
  struct TEv {
    int64_t Tick;
    int Order;  // note-offs before note-ons at one tick
    uint8_t Status, D1, D2;
  };
  std::vector<TEv> events;
  uint32_t state = seed;
  auto next = [&state](uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  const int64_t end = int64_t(seconds) * 2 * 480;
  static const uint8_t kDrums[] = {35, 36, 38, 40, 42, 44, 46, 49, 51};
  for (uint8_t c = 0; c < 16; ++c) {
    if (c != 9) events.push_back({0, 0, uint8_t(0xC0 | c), uint8_t((c * 8) % 128), 0});
    for (int64_t now = 0; now < end;) {
      const int64_t step = next(2) ? 240 : 120;
      std::vector<uint8_t> keys;
      if (c == 9) {
        keys.push_back(kDrums[next(9)]);
      } else {
        const uint8_t root = uint8_t(40 + next(40));
        keys = c % 3 == 0 ? std::vector<uint8_t>{root, uint8_t(root + 4), uint8_t(root + 7)} : std::vector<uint8_t>{root};
      }
      for (uint8_t k : keys) {
        events.push_back({now, 1, uint8_t(0x90 | c), k, uint8_t(60 + next(60))});
        events.push_back({now + step, 0, uint8_t(0x80 | c), k, 0});
      }
      now += step;
    }
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const TEv& a, const TEv& b) { return std::tie(a.Tick, a.Order) < std::tie(b.Tick, b.Order); });
  std::vector<TTrackEvent> track;
  track.reserve(events.size());
  for (const TEv& e : events) track.push_back({e.Tick, e.Status, e.D1, e.D2});
  return FormatZeroMidiFile(track);
}

// Every program word the import meets is activated in the collection under
// its own word as key.
class TCollectionActivation : public IProgramActivation {
 public:
  explicit TCollectionActivation(TDLSClass* collection) : collection_(collection) {}
  bool ActivateProgram(int32_t programWord, int32_t& instrumentKey) override {
    uint32_t key = uint32_t(programWord);
    if (!ActivateInstrument(collection_, uint32_t(programWord), key, true)) return false;
    instrumentKey = int32_t(key);
    return true;
  }

 private:
  TDLSClass* collection_;
};

// The song imported from the MIDI bytes, the player on a device-less graph
// with one group of sampler channels, one on each line the song plays on
// (line 9 the drum channel), and a dumper over the player.
class TSamplerMixdown {
 public:
  TSamplerMixdown(std::span<const uint8_t> midi, int32_t rate = 48000, int32_t frames = 256) {
    collection_ = LoadCollection((GetProgramDir() / "gm.dls").string());
    if (!collection_) throw std::runtime_error("gm.dls cannot be loaded");
    std::unique_ptr<TMidiFileContainer> file = ReadMidiImage(midi);
    if (!file) throw std::runtime_error("the MIDI file cannot be read");
    TCollectionActivation activation(collection_);
    std::unique_ptr<TSyxList> sysex;
    Song = Museq_D::CreateFromMidiFile(*file, nullptr, {}, sysex, &activation, Report);
    if (!Song) throw std::runtime_error("the MIDI file cannot be imported");
    // The import activates the programs changed within the song; the lines'
    // initial programs are activated as the program does when it opens a
    // song, each under its own word.
    const TInitialBand& band = Song->Lines->InitialBand;
    for (int i = 0; i < band.Count(); ++i) {
      int32_t key = 0;
      activation.ActivateProgram(band.InstrumentAt(i)->ProgramWord, key);
    }

    TPlayerSetup setup;
    setup.Device = StereoDevice(rate, frames);
    setup.InstallMidiInput = false;
    Player = std::make_unique<TQuorPlayer>(setup);
    // A sampler channel for each line the song plays on.
    std::vector<int32_t> ids;
    for (int i = 0; i < Song->Parts->Count(); ++i) ids.push_back(Song->Parts->PartAt(i)->Line);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const TPortRec port = InitDefaultPortRec();
    Tmxgrp* group = def_.Groups.GetItem(def_.Groups.Add(std::make_unique<Tmxgrp>(&port)));
    for (int32_t id : ids) {
      channels_.push_back(std::make_unique<Tpchanctrl>(id));
      group->Channels.Add(channels_.back().get());
      channels_.back()->Group = group;
    }
    Player->Graph().BuildFromMixerDef(def_, false);
    Song->ComputeTiming(Player.get());
    Player->AddTrack(Song.get());
    mixdown_ = MixdownPlayerOf(*Player);
    Dumper = std::make_unique<TAudioDumper>(*mixdown_);
    Dumper->InitForAction(Song.get());
  }
  ~TSamplerMixdown() {
    Dumper.reset();
    Player.reset();
  }
  // The bars of the imported song.
  int32_t Bars() const {
    int32_t n = 0;
    for (barheadtyp* b = Song->Head; b; b = b->Next) ++n;
    return n;
  }

  std::unique_ptr<TQuorPlayer> Player;
  std::unique_ptr<Museq_D> Song;
  std::unique_ptr<TAudioDumper> Dumper;
  TMidiImportReport Report;

 private:
  TDLSClass* collection_ = nullptr;
  class TDef : public TMixerDefBase {
   public:
    void EditorClosed(void*) override {}
    void ForgetPlugIn(void*) override {}
  };
  std::vector<std::unique_ptr<Tpchanctrl>> channels_;  // outlives the group holding them
  TDef def_;
  std::unique_ptr<IMixdownPlayer> mixdown_;
};

}  // namespace quor::test
