// A song's road through the whole program on a private JACK server: a
// MIDI file imported starts its strips at the song's volume and pan (or the
// MIDI defaults) and renders with sound; saved as a song file, closed and
// opened again it sounds as it did, with its instruments, levels and
// effects; mixer edits make the song count as changed; a mixer map naming
// channels the song does not have says which ones it left out.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDomElement>

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "WholeProgram.h"
#include "base/QuorRegistry.h"
#include "engine/AsioManager.h"
#include "engine/AudioKernelInterface.h"
#include "engine/AudioDumper.h"
#include "engine/AudioGraph.h"
#include "engine/QuorPlayer.h"
#include "files/Sequence_D.h"
#include "instruments/PlugInIds.h"
#include "instruments/PlugNamesAndPaths.h"
#include "instruments/PlugShellImpl.h"
#include "shell/views/MixerView.h"
#include "song/PartDataUnit.h"
#include "support/JackServer.h"
#include "support/TestEnv.h"
#include "windows/MixElems.h"
#include "windows/MixerControls.h"
#include "windows/SoundMix.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// A format-1 MIDI file of parts tracks on channels 1, 2, ..., eight quarter
// notes each at 120 BPM; volume (controller 7) and pan (controller 10) at
// the start of every track when not negative.
void WriteMidi(const fs::path& file, int parts, int volume, int pan) {
  auto be32 = [](std::string& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b += char(v >> s);
  };
  std::string out = "MThd";
  be32(out, 6);
  out += std::string{0, 1, 0, char(parts), 0x01, char(0xE0)};
  for (int p = 0; p < parts; ++p) {
    std::string body;
    const char ch = char(p);
    if (volume >= 0) body += std::string{0, char(0xB0 | ch), 7, char(volume)};
    if (pan >= 0) body += std::string{0, char(0xB0 | ch), 10, char(pan)};
    for (int q = 0; q < 8; ++q) {
      const char pitch = char(60 + p * 7 + q % 4);
      body += std::string{0, char(0x90 | ch), pitch, 100};
      body += std::string{char(0x83), 0x60, char(0x80 | ch), pitch, 0};
    }
    body += std::string{0, char(0xFF), 0x2F, 0};
    out += "MTrk";
    be32(out, uint32_t(body.size()));
    out += body;
  }
  std::ofstream(file, std::ios::binary) << out;
}

float PeakOf(const fs::path& wav) {
  SF_INFO info{};
  SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
  if (!f) return -1;
  std::vector<float> s(static_cast<size_t>(info.frames * info.channels));
  sf_read_float(f, s.data(), static_cast<sf_count_t>(s.size()));
  sf_close(f);
  float peak = 0;
  for (float v : s) peak = std::max(peak, std::fabs(v));
  return peak;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// Where each chunk of the id starts (at its id).
std::vector<size_t> ChunksOf(const std::vector<uint8_t>& b, const char* id) {
  std::vector<size_t> at;
  for (auto it = b.begin(); (it = std::search(it, b.end(), id, id + 4)) != b.end(); ++it)
    at.push_back(size_t(it - b.begin()));
  return at;
}

// The program on the null audio device of the settings.
class WholeProgramSongRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("songroad");
    NewController();
  }
  void TearDown() override {
    controller.reset();
    FreePluginCatalogue();
  }
  void NewController() {
    controller.reset();
    controller = std::make_unique<TQuorMan>(factory);
    auto* view = dynamic_cast<TMixerWindowView*>(&controller->Mixer());
    ASSERT_NE(view, nullptr);
    window = &view->Window();
  }

  windows::TChanControl* Strip(int32_t channel) const {
    Tpchanctrl* c = nullptr;
    return window->Channels().TryGet(channel, c) ? dynamic_cast<windows::TChanControl*>(c->Strip.get()) : nullptr;
  }
  // The catalogue of a folder holding the Debian plug-in: its class GUID.
  TGuid CataloguedPlugIn(const std::string& name) {
    std::error_code ec;
    fs::copy_file("/usr/lib/vst/" + name + ".so", dir / (name + ".so"), fs::copy_options::skip_existing, ec);
    UpdatePluginFolders({dir.string()}, dir / "catalogue.xml");
    QDomElement folder = PluginCatalogue()->documentElement().firstChildElement();
    for (QDomElement dll = folder.firstChildElement("dll"); !dll.isNull(); dll = dll.nextSiblingElement("dll"))
      if (dll.attribute("name").toStdString() == name) return PluginNodeGuid(dll);
    return {};
  }
  void AddEffect(int32_t channel, const TGuid& plugIn) {
    Tpchanctrl* c = nullptr;
    ASSERT_TRUE(window->Channels().TryGet(channel, c));
    TMixElemAddr chain;
    ASSERT_TRUE(window->Def()->AddrOfLabel(c->Strip->EffectList(), chain));
    chain.Effect = -1;
    window->EffectMenuAddr = chain;
    window->AddEffectMenuClick(plugIn);
  }
  TVstPlugIn* EffectPlugIn(int32_t channel, int index) const {
    Tpchanctrl* c = nullptr;
    if (!window->Channels().TryGet(channel, c) || c->Effects.Count() <= index) return nullptr;
    TEffect* e = c->Effects[index];
    return e->LiveNode ? static_cast<TPlugElem*>(e->LiveNode)->PlugIn : nullptr;
  }
  // The first bar rendered offline through the program's player.
  float RenderFirstBar(const std::string& name) {
    // What the open queued for the main thread runs first, as the event
    // loop would run it before the render dialog could be opened.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::unique_ptr<IMixdownPlayer> mixdown = MixdownPlayerOf(*controller->Player());
    TAudioDumper dumper(*mixdown);
    dumper.InitForAction(controller->Song.get());
    EXPECT_TRUE(dumper.Dump(dir / name, 0, 0, 0));
    return PeakOf(dir / name);
  }

  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  std::unique_ptr<TQuorMan> controller;
  windows::TSoundMixer* window = nullptr;
  fs::path dir;
};

// The program on a private JACK server.
class WholeProgramSongRoadJack : public WholeProgramSongRoad {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Up()) << server.Log();
    setenv("QUOR_AUDIO_DRIVERS", "jack", 1);
    const std::vector<int32_t> chans{0, 1};
    QuorRegistry().SaveAsioConfig("JACK", chans, chans);
    AsioManager().Init();
    WholeProgramSongRoad::SetUp();
    ASSERT_TRUE(controller->Player()->Graph().Opened()) << "the JACK device";
  }
  void TearDown() override {
    WholeProgramSongRoad::TearDown();
    UseTestBackends();
    AsioManager().Init();
  }

  TJackServer server{48000, 256};
};

// Imported, the strips stand at the file's volume and pan before any play,
// or at 100 and 64 without them, and the render sounds. With an effect
// whose parameter was changed the song is saved, closed and opened again:
// the strips, the channels' instruments and the effect with its parameter
// are back, and the render sounds as before the save.
TEST_F(WholeProgramSongRoadJack, ASavedSongOpensAgainWithItsInstrumentsLevelsAndEffectsAndSounds) {
  struct TCase {
    int Volume, Pan, ShownVolume, ShownPan;
  };
  for (const TCase& k : {TCase{-1, -1, 100, 64}, TCase{90, 30, 90, 30}}) {
    SCOPED_TRACE(k.Volume);
    NewController();
    const fs::path mid = dir / ("two" + std::to_string(k.Volume) + ".mid");
    WriteMidi(mid, 2, k.Volume, k.Pan);
    ASSERT_TRUE(controller->OpenSong(mid));
    std::vector<std::string> instruments;
    for (int32_t channel : {0, 1}) {
      ASSERT_NE(Strip(channel), nullptr);
      EXPECT_EQ(Strip(channel)->Volume(), k.ShownVolume) << channel;
      EXPECT_EQ(Strip(channel)->Pan(), k.ShownPan) << channel;
      instruments.push_back(Strip(channel)->InstrumentText());
      EXPECT_NE(instruments.back().find("Piano"), std::string::npos) << instruments.back();
    }
    EXPECT_GT(RenderFirstBar("imported.wav"), 0.02f);

    const TGuid eq = CataloguedPlugIn("3BandEQ-vst");
    ASSERT_FALSE(eq.IsNull());
    AddEffect(0, eq);
    ASSERT_NE(EffectPlugIn(0, 0), nullptr);
    EffectPlugIn(0, 0)->SetParameter(0, 0.25f);
    const float withEffect = RenderFirstBar("effect.wav");
    EXPECT_GT(withEffect, 0.02f);

    const fs::path song = dir / "saved.qvr";
    ASSERT_TRUE(controller->SaveSong(song, -1));
    controller->CloseSong(false);
    ASSERT_TRUE(controller->OpenSong(song));
    for (int32_t channel : {0, 1}) {
      ASSERT_NE(Strip(channel), nullptr);
      EXPECT_EQ(Strip(channel)->Volume(), k.ShownVolume) << channel;
      EXPECT_EQ(Strip(channel)->Pan(), k.ShownPan) << channel;
      EXPECT_EQ(Strip(channel)->InstrumentText(), instruments[size_t(channel)]) << channel;
    }
    ASSERT_NE(EffectPlugIn(0, 0), nullptr) << "the effect in its slot";
    EXPECT_NEAR(EffectPlugIn(0, 0)->GetParameter(0), 0.25f, 1e-4);
    EXPECT_EQ(EffectPlugIn(1, 0), nullptr);
    const float reopened = RenderFirstBar("reopened.wav");
    EXPECT_GT(reopened, 0.02f);
    EXPECT_NEAR(20 * std::log10(reopened / withEffect), 0.0, 0.5) << "as loud as before the save";
    EXPECT_TRUE(prompts.Messages.empty());
  }
}

// Edits of the mixer are the song's: each makes the song count as changed,
// so closing it asks whether to save.
TEST_F(WholeProgramSongRoad, MixerEditsMarkTheSongChanged) {
  const fs::path mid = dir / "two.mid";
  WriteMidi(mid, 2, -1, -1);
  ASSERT_TRUE(controller->OpenSong(mid));
  AddEffect(0, CataloguedPlugIn("3BandEQ-vst"));
  const fs::path song = dir / "edited.qvr";
  const TGuid synth = MakePlugInPortGuid("Kars");
  struct TEdit {
    const char* Name;
    std::function<void()> Make;
  };
  const std::vector<TEdit> edits{
      {"remove an effect",
       [&] {
         Tpchanctrl* c = nullptr;
         ASSERT_TRUE(window->Channels().TryGet(0, c));
         ASSERT_EQ(c->Effects.Count(), 1);
         ASSERT_TRUE(window->Def()->AddrOfLabel(c->Strip->EffectList(), window->EffectMenuAddr));
         window->EffectMenuAddr.Effect = 0;
         window->EffectRemove1Click();
         ASSERT_TRUE(window->Channels().TryGet(0, c));
         EXPECT_EQ(c->Effects.Count(), 0);
       }},
      {"switch the channel's instrument", [&] { controller->Mixer().ExecuteProgramCommand(1, synth); }},
      {"mute a channel",
       [&] {
         windows::TMixerUserChange user;
         Strip(1)->SetMute(true);
       }},
  };
  for (const TEdit& edit : edits) {
    SCOPED_TRACE(edit.Name);
    ASSERT_TRUE(controller->SaveSong(song, -1));
    ASSERT_FALSE(controller->SongModified());
    edit.Make();
    EXPECT_TRUE(controller->SongModified());
  }
}

// A stored channel the song has no part for (an id far outside the list,
// a negative one) loses its strip and effects, its part and track stay, and
// one message names the channels; a stored gain that is not a number reads
// as the default gain.
TEST_F(WholeProgramSongRoad, AnOddMixerMapNamesTheChannelsItLeavesOutAndTamesItsGains) {
  const fs::path mid = dir / "three.mid";
  WriteMidi(mid, 3, -1, -1);
  ASSERT_TRUE(controller->OpenSong(mid));
  const fs::path song = dir / "odd.qvr";
  ASSERT_TRUE(controller->SaveSong(song, -1));
  std::vector<uint8_t> bytes = ReadBytes(song);
  const std::vector<size_t> ids = ChunksOf(bytes, "pfch");
  ASSERT_EQ(ids.size(), 3u);
  ASSERT_EQ(Le32(bytes, ids[1] + 8), 1u);
  PutLe32(bytes, ids[1] + 8, 2000000000u);
  PutLe32(bytes, ids[2] + 8, uint32_t(-5));
  const std::vector<size_t> tmpm = ChunksOf(bytes, "tmpm");
  ASSERT_EQ(tmpm.size(), 1u);
  const size_t records = tmpm[0] + 8 + 24;
  const uint32_t channelRecords = Le32(bytes, tmpm[0] + 8), groupRecords = Le32(bytes, tmpm[0] + 12);
  ASSERT_GE(groupRecords, 1u);
  const size_t gain = records + 20 * channelRecords + 8;
  PutLe32(bytes, gain, std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN()));
  WriteBytes(song, bytes);

  ASSERT_TRUE(controller->OpenSong(song));
  ASSERT_EQ(prompts.Messages.size(), 1u);
  const std::string& message = prompts.Messages[0].Text;
  EXPECT_NE(message.find("2000000000"), std::string::npos) << message;
  EXPECT_NE(message.find("-5"), std::string::npos) << message;
  EXPECT_EQ(controller->Song->Parts->Count(), 3);
  ASSERT_NE(Strip(0), nullptr);
  EXPECT_TRUE(window->isAncestorOf(Strip(0)));
  const Tmxgrp* group = window->Def()->Groups[0];
  EXPECT_EQ(group->Channels.Count(), 1);
  ASSERT_GT(group->Buffers.Count(), 0);
  const auto* bus = dynamic_cast<const windows::TBusBufControl*>(group->Buffers[0]->Strip.get());
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(bus->FaderValue(), 127) << "unity gain";
}

}  // namespace
}  // namespace quor::test
