// The mixer window with the player on a private JACK server (`jackd -d
// dummy`), the song's two MIDI parts on one sampler group playing the
// General MIDI piano: while it plays the bus meter lights, the song's
// controller 7 ramp moves the fader, and a click on a strip's mute or solo
// button silences the right channel in what our outputs give within a
// period or so. The test's own JACK client records our outputs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../engine/PlayerJackFixture.h"
#include "base/Folders.h"
#include "base/ScratchFiles.h"
#include "engine/CrossOverGate.h"
#include "instruments/LoadedCollections.h"
#include "platform/audio/JackClient.h"
#include "song/PartDataUnit.h"
#include "support/TestEnv.h"
#include "support/WidgetsApplication.h"
#include "windows/MixerControls.h"
#include "windows/MixerFeedback.h"
#include "windows/SoundMix.h"

namespace quor {
namespace {

using namespace windows;

constexpr int32_t kBarTicks = 3072;
constexpr int32_t kBars = 8;

// The sampler module with the General MIDI piano active under word 0.
struct TPiano {
  TPiano() {
    StartSamplerModule();
    gm = LoadCollection((GetProgramDir() / "gm.dls").string());
    uint32_t key = 0;
    active = gm && ActivateInstrument(gm, 0, key, true);
  }
  ~TPiano() { EndSamplerModule(); }
  TDLSClass* gm = nullptr;
  bool active = false;
};

class MixerJack : public test::PlayerJack {
 protected:
  MixerJack() {
    test::EnsureWidgetsApplication();
    StartMixerControls();
    ScratchFileManager().SetFolder(test::MakeTempDir("mixerjack"));
  }
  ~MixerJack() override { StopMixerControls(); }

  // The mixer's channels 0 and 1 in one group on the built-in sampler.
  void Realize(TSoundMixer& window) {
    window.AddChannelStrip(0, 0, "Low");
    window.AddChannelStrip(1, 1, "High");
    auto def = window.NewMixerDef({});
    def->PortMap.Clear();
    def->Groups.Clear();
    TPortRec port = InitDefaultPortRec();
    auto g = std::make_unique<Tmxgrp>(&port);
    g->SetBufferCount(1);
    g->Buffers[0]->Guid = NewGuid();
    for (int32_t id : {0, 1}) {
      Tpchanctrl* c = nullptr;
      window.Channels().TryGet(id, c);
      g->Channels.Add(c);
      c->Group = g.get();
    }
    def->PortMap.AddGroup(g.get(), true);
    def->Groups.Add(std::move(g));
    def->PortMap.SummarizeAll();
    window.RealizeMixer(std::move(def), false, nullptr, false, false);
    window.ApplySettings(*window.Settings);
  }
  // The main thread's work while the song plays, until done or 20 s.
  template <class F>
  bool PumpUntil(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      dispatcher.Pump();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }
  static void Click(TCommonMixControl* strip, QRect button) {
    QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, button.center());
  }
};

TEST_F(MixerJack, MetersFadersMuteAndSoloFollowThePlayingSong) {
  test::TAudioRecorder audio(40);
  ASSERT_TRUE(audio.Ok());
  TPiano piano;
  ASSERT_TRUE(piano.active);
  std::unique_ptr<TQuorPlayer> player = OpenPlayer();
  ASSERT_TRUE(player->Graph().Opened());
  jack_client_t* ours = TJackClient::Acquire()->Handle();
  ASSERT_TRUE(audio.ConnectFrom(jack_get_client_name(ours)));

  TCrossOverGate gate;
  auto window = std::make_unique<TSoundMixer>(player.get(), &gate);
  Realize(*window);
  player->AddTool(window->CreateMixTool());
  // Which JACK cycle each of the graph's buffers ran in.
  test::TCycleNode* clock = AddCycleNode(*player, ours);
  // A change queued now is made in the buffer after the one under way; what
  // that buffer gives is heard from its cycle on, with the slack the
  // player's onsets have (a period and 5 ms).
  auto heardFrom = [&](jack_nframes_t& frame) {
    const int64_t d = player->Graph().BufferDuration();
    const int64_t next = player->Graph().GetGraphRefTime() + d + d / 2;
    jack_nframes_t cycle = 0;
    if (!PumpUntil([&] { return clock->CycleOf(next, d, cycle); })) return false;
    frame = cycle + test::kJackPeriod + test::kJackRate * 5 / 1000;
    return true;
  };
  Tpchanctrl *lowChannel = nullptr, *highChannel = nullptr;
  ASSERT_TRUE(window->Channels().TryGet(0, lowChannel) && window->Channels().TryGet(1, highChannel));
  auto* low = dynamic_cast<windows::TChanControl*>(lowChannel->Strip.get());
  auto* high = dynamic_cast<windows::TChanControl*>(highChannel->Strip.get());
  auto* bus = dynamic_cast<TBusBufControl*>(window->Def()->Groups[0]->Buffers[0]->Strip.get());
  ASSERT_TRUE(low && high && bus);
  window->resize(400, 400);
  window->show();

  // "High" plays a quarter on every beat of bars 1-4, "Low" of bars 5-8;
  // "Low"'s volume ramps from 20 to 120 over bars 1-4.
  auto song = test::MakeSong<Museq_A>(kBars, 4, 4, 120);
  const int32_t lowPart = AddPart(*song->Parts, *song->Lines, kPartMidi, 0, "Low")->Key;
  const int32_t highPart = AddPart(*song->Parts, *song->Lines, kPartMidi, 1, "High")->Key;
  int bar = 0;
  for (barheadtyp* b = song->Head; b; b = b->Next, ++bar)
    for (uint8_t beat = 0; beat < 4; ++beat) {
      if (bar < 4) test::AddNote(b, highPart, beat, 1, 4, 72)->Velocity = 110;
      else test::AddNote(b, lowPart, beat, 1, 4, 60)->Velocity = 110;
    }
  TBarEventRec* cursor = nullptr;
  InsertBarEvent(song->Head, cursor, NewBarEvent(kEvController, 7, lowPart, 20, 1, 0, 0));
  barheadtyp* fifth = song->Head;
  for (int i = 0; i < 4; ++i) fifth = fifth->Next;
  cursor = nullptr;
  InsertBarEvent(fifth, cursor, NewBarEvent(kEvController, 7, lowPart, 120, 1, 0, 0));
  const int32_t starts[] = {0}, lengths[] = {kBars * kBarTicks};
  ASSERT_TRUE(PlaySong(*player, *song, {lowPart, highPart}, starts, lengths));

  // Bars 1-2: the bus meter lights and the ramp moves "Low"'s fader.
  const int32_t firstFader = low->FaderValue();
  auto tickAtLeast = [&](int32_t at) {
    int32_t tick = 0;
    return player->CurrentTick(tick) && tick >= at;
  };
  ASSERT_TRUE(PumpUntil([&] { return bus->LitLeft() > 0; })) << "the bus meter lights";
  if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS"); dir && *dir) {
    const auto folder = std::filesystem::path(dir) / "windows";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(window->grab().save(QString::fromStdString((folder / "mixer-jack-playing.png").string())));
  }
  ASSERT_TRUE(PumpUntil([&] { return low->FaderValue() != firstFader; })) << "the fader follows the song";

  // Bar 3: muting "High", the only one sounding, silences the output.
  ASSERT_TRUE(PumpUntil([&] { return tickAtLeast(2 * kBarTicks + 384); }));
  ASSERT_GT(audio.Peak(audio.Start(), audio.Now()), 0.02f) << "the piano is heard before the mute";
  Click(high, high->GetMuteRect());
  jack_nframes_t silentFrom = 0;
  ASSERT_TRUE(heardFrom(silentFrom));
  ASSERT_TRUE(high->Muted());
  ASSERT_TRUE(PumpUntil([&] { return audio.Now() > silentFrom + test::kJackRate / 2; }));
  ASSERT_TRUE(audio.WaitRecorded(silentFrom + test::kJackRate / 2));
  EXPECT_LT(audio.Peak(silentFrom, silentFrom + test::kJackRate / 2), 1e-4f) << "the muted channel's share is silent";
  Click(high, high->GetMuteRect());
  ASSERT_FALSE(high->Muted());
  ASSERT_TRUE(PumpUntil([&] { return tickAtLeast(4 * kBarTicks); }));
  EXPECT_EQ(low->FaderValue(), 120) << "the fader reached the song's last volume";

  // Bar 6: soloing "High" silences "Low", the only one sounding then.
  ASSERT_TRUE(PumpUntil([&] { return tickAtLeast(5 * kBarTicks + 384); }));
  // Now, as the cycles stamp the recorded audio (the server's estimate of
  // the time can be far from them on a loaded machine).
  jack_nframes_t sixth = 0;
  ASSERT_TRUE(heardFrom(sixth));
  ASSERT_TRUE(audio.WaitRecorded(sixth));
  EXPECT_GT(audio.Peak(sixth - test::kJackRate / 2, sixth), 0.02f) << "\"Low\" sounds in bars 5-6";
  Click(high, high->GetSoloRect());
  jack_nframes_t quietFrom = 0;
  ASSERT_TRUE(heardFrom(quietFrom));
  ASSERT_TRUE(high->Soloed());
  ASSERT_TRUE(PumpUntil([&] { return audio.Now() > quietFrom + test::kJackRate / 2; }));
  ASSERT_TRUE(audio.WaitRecorded(quietFrom + test::kJackRate / 2));
  EXPECT_LT(audio.Peak(quietFrom, quietFrom + test::kJackRate / 2), 1e-4f) << "the others are silent";

  player->Stop();
  PumpUntil([&] { return !player->IsPlaying(); });
  window.reset();
}

}  // namespace
}  // namespace quor
