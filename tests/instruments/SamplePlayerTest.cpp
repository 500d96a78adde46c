// Sampler channels: messages, notes, voices and the sound they make.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "DspMeasure.h"
#include "SF2Images.h"
#include "SamplePlayerFixture.h"
#include "instruments/DLSFiles.h"
#include "instruments/ParamModifiers.h"
#include "instruments/SF2FontReader.h"
#include "platform/Streams.h"
#include "platform/Sync.h"
#include "support/AllocationCounter.h"

namespace quor {
namespace {

using test::Conn;
using test::Msg;
using test::Rendered;
using test::TimeCents;

class SamplePlayer : public test::PlayerTest {
 protected:
  // Program 0: a looped sine; bank MSB 1 program 0: another wave; program 1:
  // key group 1; program 2: nine regions for every note; program 3: two
  // regions for every note.
  TDLSClass* LoadBank() {
    std::vector<test::WaveSpec> waves{test::SineWave(), {2000}};
    for (int i = 0; i < 9; ++i) waves.push_back({600 + 10 * i});
    test::RegionSpec sine{0, 0, 127, test::SineLoop()};
    test::RegionSpec group = sine;
    group.KeyGroup = 1;
    std::vector<test::RegionSpec> nine;
    for (uint32_t i = 0; i < 9; ++i) nine.push_back({2 + i, 0, 127, {TDLSLoop{16, 0, 100, 400}}});
    TDLSClass* c = Load(waves, {{0, 0, "Sine", {sine}},
                                {0x100, 0, "Other", {{1, 0, 127, {TDLSLoop{16, 0, 0, 2000}}}}},
                                {0, 1, "Group", {group}},
                                {0, 2, "Nine", nine},
                                {0, 3, "Two", {sine, sine}}});
    for (uint32_t w : {0u, 0x10000u, 1u, 2u, 3u}) Activate(c, w);
    return c;
  }
};

struct MessageCase {
  const char* Name;
  std::vector<uint32_t> Messages;
  std::function<void(const TPlayingInstrument&, TDLSClass&)> Check;
};

TEST_F(SamplePlayer, ChannelMessages) {
  TDLSClass* c = LoadBank();
  auto note = [](const TPlayingInstrument& ch, size_t i) { return ch.Notes().at(i); };
  const std::vector<MessageCase> cases = {
      {"velocity 0 is a note-off", {Msg(0x90, 60, 100), Msg(0x90, 60, 0)},
       [&](auto& ch, auto&) { EXPECT_TRUE(note(ch, 0)->Released); }},
      {"velocity 0 with the pedal down sustains", {Msg(0xB0, 64, 127), Msg(0x90, 60, 100), Msg(0x90, 60, 0)},
       [&](auto& ch, auto&) {
         EXPECT_TRUE(note(ch, 0)->Sustained);
         EXPECT_FALSE(note(ch, 0)->Released);
       }},
      {"pedal at 64 is down", {Msg(0xB0, 64, 64), Msg(0x90, 60, 100), Msg(0x80, 60, 0)},
       [&](auto& ch, auto&) { EXPECT_FALSE(note(ch, 0)->Released); }},
      {"pedal at 63 is up and releases", {Msg(0xB0, 64, 64), Msg(0x90, 60, 100), Msg(0x80, 60, 0), Msg(0xB0, 64, 63)},
       [&](auto& ch, auto&) { EXPECT_TRUE(note(ch, 0)->Released); }},
      {"a repeated pedal-down changes nothing",
       {Msg(0xB0, 64, 127), Msg(0x90, 60, 100), Msg(0x80, 60, 0), Msg(0xB0, 64, 100)},
       [&](auto& ch, auto&) {
         EXPECT_TRUE(ch.PedalDown);
         EXPECT_FALSE(note(ch, 0)->Released);
       }},
      {"one note-off releases one note of the key", {Msg(0x90, 60, 100), Msg(0x90, 60, 90), Msg(0x80, 60, 0)},
       [&](auto& ch, auto&) {
         EXPECT_TRUE(note(ch, 0)->Released);
         EXPECT_FALSE(note(ch, 1)->Released);
       }},
      {"a ninth matching region is not played", {Msg(0xC0, 2), Msg(0x90, 60, 100)},
       [&](auto& ch, TDLSClass& bank) {
         const TPlayingNote* n = note(ch, 0);
         ASSERT_EQ(n->VoiceCount, 8);
         const TMDLSInstrument* nine = bank.Instruments.Items(3);
         for (int i = 0; i < 8; ++i)
           EXPECT_EQ(n->Voices[static_cast<size_t>(i)]->Sample, FindRegionSampleData(*nine->Regions.Items(i))->Sample.load());
       }},
      {"101/100 then 6 sets the bend range", {Msg(0xB0, 101, 0), Msg(0xB0, 100, 0), Msg(0xB0, 6, 12)},
       [&](auto& ch, auto&) { EXPECT_EQ(ch.BendRange, 12); }},
      {"after 99/98, 6 does not",
       {Msg(0xB0, 101, 0), Msg(0xB0, 100, 0), Msg(0xB0, 99, 0), Msg(0xB0, 98, 0), Msg(0xB0, 6, 12)},
       [&](auto& ch, auto&) { EXPECT_EQ(ch.BendRange, 2); }},
      {"bend moves sounding notes and later ones start bent",
       {Msg(0x90, 60, 100), Msg(0xE0, 0, 0x60), Msg(0x90, 64, 100)},
       [&](auto& ch, auto&) {
         EXPECT_DOUBLE_EQ(note(ch, 0)->Pitch, 61.0);
         EXPECT_DOUBLE_EQ(note(ch, 1)->Pitch, 65.0);
       }},
      {"bank select alone changes nothing", {Msg(0xB0, 0, 1)},
       [&](auto& ch, TDLSClass& bank) { EXPECT_EQ(ch.CurrentInstrument(), bank.Instruments.Items(0)); }},
      {"the program change after it does", {Msg(0xB0, 0, 1), Msg(0xC0, 0)},
       [&](auto& ch, TDLSClass& bank) { EXPECT_EQ(ch.CurrentInstrument(), bank.Instruments.Items(1)); }},
      {"a program without an instrument plays nothing", {Msg(0xC0, 9), Msg(0x90, 60, 100)},
       [&](auto& ch, auto&) {
         EXPECT_EQ(ch.CurrentInstrument(), nullptr);
         EXPECT_TRUE(ch.Notes().empty());
       }},
      {"a key group cuts the sounding note", {Msg(0xC0, 1), Msg(0x90, 60, 100), Msg(0x90, 62, 100)},
       [&](auto& ch, auto&) {
         EXPECT_TRUE(note(ch, 0)->Released);
         EXPECT_DOUBLE_EQ(note(ch, 0)->Voices[0]->VolEnv.ReleaseSlope, SamplerSettings().KeyGroupCutSlope);
         EXPECT_FALSE(note(ch, 1)->Released);
       }},
      {"one note is cut per note-on (the first of the group)",
       {Msg(0xC0, 1), Msg(0x90, 60, 100), Msg(0x90, 62, 100), Msg(0x90, 64, 100)},
       [&](auto& ch, auto&) {
         EXPECT_TRUE(note(ch, 0)->Released);
         EXPECT_FALSE(note(ch, 1)->Released);
       }},
      {"all notes off releases every note, pedal or not",
       {Msg(0xB0, 64, 127), Msg(0x90, 60, 100), Msg(0x90, 62, 100), Msg(0xB0, 123, 0)},
       [&](auto& ch, auto&) {
         EXPECT_TRUE(note(ch, 0)->Released);
         EXPECT_TRUE(note(ch, 1)->Released);
       }},
  };
  for (const MessageCase& mc : cases) {
    SCOPED_TRACE(mc.Name);
    TPlayingInstrument ch(false);
    for (uint32_t m : mc.Messages) ch.ShortMessage(m);
    mc.Check(ch, *c);
    ch.StopAll();
  }
  EXPECT_EQ(FreeNoteCount(), kNotePoolSize);
  EXPECT_EQ(FreeVoiceCount(), kVoicePoolSize);
}

TEST_F(SamplePlayer, WithEveryVoiceInUseANoteOnStartsAndCutsNothing) {
  LoadBank();
  TPlayingInstrument& ch = Channel();
  ch.ShortMessage(Msg(0xC0, 3));
  for (int k = 0; k < 64; ++k) ch.ShortMessage(Msg(0x90, static_cast<uint32_t>(k), 100));
  ASSERT_EQ(FreeVoiceCount(), 0);
  TTraceCapture trace;
  ch.ShortMessage(Msg(0x90, 70, 100));
  DrainAudioTraces();
  const std::vector<std::string> lines = trace.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "missed note"), lines.end()) << testing::PrintToString(lines);
  ASSERT_EQ(ch.Notes().size(), 65u);
  EXPECT_EQ(ch.Notes().back()->VoiceCount, 0);
  for (size_t i = 0; i < 64; ++i) EXPECT_FALSE(ch.Notes()[i]->Released);
  RenderBlocks(ch, 1);
  EXPECT_EQ(ch.Notes().size(), 64u);  // the voiceless note is gone after a render
}

TEST_F(SamplePlayer, AChannelAtVolume0FinishesAfterTheHold) {
  test::RegionSpec r{0, 0, 127, test::SineLoop()};
  r.Connections = {Conn(CONN_DST_EG1_HOLDTIME, TimeCents(0.05)), Conn(CONN_DST_EG1_DECAYTIME, TimeCents(2)),
                   Conn(CONN_DST_EG1_SUSTAINLEVEL, 0)};
  TDLSClass* c = Load({test::SineWave()}, {{0, 0, "Decaying", {r}}});
  Activate(c, 0);
  for (int volume : {0, 100}) {
    SCOPED_TRACE(volume);
    TPlayingInstrument& ch = Channel();
    ch.ShortMessage(Msg(0xB0, 7, static_cast<uint32_t>(volume)));
    ch.ShortMessage(Msg(0x90, 60, 100));
    RenderBlocks(ch, 8);  // 43 ms: inside the hold
    EXPECT_EQ(SoundingVoices(ch), 1);
    RenderBlocks(ch, 4);  // 64 ms
    EXPECT_EQ(SoundingVoices(ch), volume == 0 ? 0 : 1);
    ch.StopAll();
  }
}

TEST_F(SamplePlayer, ParamModifiersRoundTripAndRefuseBadIndexes) {
  TDLSClass* c = LoadBank();
  TPlayingInstrument& ch = Channel();
  TGuid guid;
  uint32_t word = 1, key = 1;
  EXPECT_FALSE(GetChannelInstrumentInfo(ch, guid, word, key));
  ch.SelectInstrument();
  ASSERT_TRUE(ch.CurrentInstrument());
  ASSERT_TRUE(GetChannelInstrumentInfo(ch, guid, word, key));
  EXPECT_EQ(guid, c->DLID);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(key, 0u);

  TMemoryStream empty;
  WriteParamModifiers(ch.Modifiers(), empty);
  EXPECT_EQ(empty.Size(), 0);  // none written while all are 0

  const std::vector<std::pair<int32_t, float>> pairs{{1, 0.25f}, {4, -0.5f}};
  ch.SetParamModifiers(pairs);
  TMemoryStream s;
  WriteParamModifiers(ch.Modifiers(), s);
  ASSERT_EQ(s.Size(), 8 + 4 + 16);
  std::vector<uint8_t> bytes(static_cast<size_t>(s.Size()));
  s.Seek(0, TSeekOrigin::soBeginning);
  s.ReadBuffer(bytes.data(), bytes.size());
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "pmdf");
  std::vector<std::pair<int32_t, float>> read;
  ASSERT_TRUE(ReadParamModifiers(std::span(bytes).subspan(8), read));
  EXPECT_EQ(read, pairs);
  TPlayingInstrument other(false);
  other.SetParamModifiers(read);
  EXPECT_EQ(other.Modifiers(), ch.Modifiers());

  // The reader's acceptance rule: longer than 4 bytes and tagged.
  EXPECT_FALSE(ReadParamModifiers(std::span(bytes).subspan(8, 4), read));
  std::vector<uint8_t> wrongTag(bytes.begin() + 8, bytes.end());
  wrongTag[0] = 'X';
  EXPECT_FALSE(ReadParamModifiers(wrongTag, read));

  const TParamModifiers before = ch.Modifiers();
  const std::vector<std::pair<int32_t, float>> bad{{-1, 0.5f}, {6, 0.5f}};
  ch.SetParamModifiers(bad);
  ch.SetParamModifier(-1, 0.9);
  ch.SetParamModifier(6, 0.9);
  EXPECT_EQ(ch.Modifiers(), before);
  EXPECT_EQ(ch.ParamModifierValue(-1), 0.0);
  EXPECT_EQ(ch.ParamModifierValue(6), 0.0);

  // The effective value reaches its target from either side of the baseline.
  const double d = static_cast<double>(c->Instruments.Items(0)->Baselines[3]);
  for (double target : {0.0, d, (d + 1) / 2, 1.0}) {
    ch.SetParamModifier(3, target);
    EXPECT_NEAR(ch.ParamModifierValue(3), target, 1e-6) << target;
  }
}

TEST_F(SamplePlayer, AnUnloadedInstrumentIsDroppedWhileItsNotesFinish) {
  TDLSClass* c = LoadBank();
  TPlayingInstrument& ch = Channel();
  ch.ShortMessage(Msg(0x90, 60, 100));
  RenderBlocks(ch, 2);
  TSoundSample* s = ch.Notes().at(0)->Voices[0]->Sample;
  UnloadCollection(c);
  EXPECT_EQ(PendingFreeCount(), 1);  // still played
  Rendered out = RenderBlocks(ch, 1);
  EXPECT_EQ(ch.CurrentInstrument(), nullptr);
  EXPECT_GT(test::PlayerTest::Rms(out.L, 0, out.L.size()), 0.01);
  EXPECT_EQ(s->PlayCount.load(), 1);
  ch.ShortMessage(Msg(0x80, 60, 0));
  ch.ShortMessage(Msg(0x90, 62, 100));  // no instrument: nothing starts
  RenderBlocks(ch, 4);
  EXPECT_TRUE(ch.Notes().empty());
  FreeFinishedSample();
  EXPECT_EQ(PendingFreeCount(), 0);
}

TEST_F(SamplePlayer, VelocityCountsOnceWithoutAVolumeEnvelope) {
  LoadBank();
  double level[2];
  int i = 0;
  for (uint32_t velocity : {127u, 64u}) {
    TPlayingInstrument& ch = Channel();
    ch.ShortMessage(Msg(0x90, 60, velocity));
    Rendered out = RenderBlocks(ch, 20);
    level[i++] = Rms(out.L, 2560, 2400);
    ch.StopAll();
  }
  EXPECT_NEAR(level[1] / level[0], (64.0 * 64.0) / (127.0 * 127.0), 1e-3);
}

// ---- sound ----

struct PitchCase {
  int32_t Rate;
  uint32_t BendLsb, BendMsb;
  double Semitones;
};

TEST_F(SamplePlayer, PitchIsWithinACentOfTheKey) {
  const std::vector<PitchCase> cases = {
      {48000, 0, 0x40, 0}, {44100, 0, 0x40, 0}, {48000, 0x7F, 0x7F, 2.0 * 8191 / 8192}, {44100, 0, 0, -2}};
  for (const PitchCase& pc : cases) {
    SCOPED_TRACE(pc.Rate);
    SCOPED_TRACE(pc.Semitones);
    InitSampler(pc.Rate, 256);
    TDLSClass* c = Load({test::SineWave()}, {{0, 0, "Sine", {{0, 0, 127, test::SineLoop()}}}},
                        "bank" + std::to_string(pc.Rate) + ".dls");
    Activate(c, 0);
    TPlayingInstrument& ch = Channel();
    ch.ShortMessage(Msg(0xE0, pc.BendLsb, pc.BendMsb));
    ch.ShortMessage(Msg(0x90, 60, 127));
    Rendered out = RenderBlocks(ch, 80);
    std::vector<double> x(out.L.begin() + 4096, out.L.begin() + 4096 + 16384);
    const double f = 480.0 * std::pow(2.0, pc.Semitones / 12) / pc.Rate;
    test::SineCheck m = test::MeasureSine(x, f);
    EXPECT_LT(std::fabs(m.Cents), 1.0);
    EXPECT_NEAR(m.Amplitude, 32000.0 / 32768 * ch.ChannelGain * 0.5, 0.003);
    ch.StopAll();
    UnloadCollection(c);
  }
}

// A SoundFont bank of one looped sine (480 Hz at 48 kHz, unity note 60)
// made into a DLS file and loaded from it, as the collections window
// imports one: program 0 moves 50 cents a key, program 1 not at all,
// program 2 is 100 cB softer.
class ConvertedBank : public test::PlayerTest {
 protected:
TDLSClass* LoadConvertedSineBank(const std::filesystem::path& dir) {
  test::TSF2Bank b;
  for (int i = 0; i < 4800 + 46; ++i)
    b.SampleData.push_back(i < 4800 ? static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * i / 100))) : 0);
  b.Samples.push_back({"Sine", 0, 4800, 100, 4800, 48000, 60});
  const std::vector<std::vector<test::TSF2Gen>> extra = {{test::G(56, 50)}, {test::G(56, 0)}, {test::G(48, 100)}};
  for (uint16_t p = 0; p < extra.size(); ++p) {
    std::vector<test::TSF2Gen> gens = extra[p];
    for (test::TSF2Gen g : {test::R(43, 0, 127), test::G(54, 1), test::G(53, 0)}) gens.push_back(g);
    b.Insts.push_back({"Inst" + std::to_string(p), {{gens, {}}}});
    b.Presets.push_back({"Preset" + std::to_string(p), p, 0, {{{test::G(41, p)}, {}}}});
  }
  test::WriteBytes(dir / "sine.sf2", b.Build());
  std::unique_ptr<TSF2Struc> sf2 = ReadSF2File(dir / "sine.sf2");
  if (!sf2) return nullptr;
  std::unique_ptr<TDLSClass> dls = ConvertSF2ToDLS(*sf2);
  SaveDLSFile(*dls, dir / "sine.dls");
  return LoadCollection((dir / "sine.dls").string());
}

// Frequency error (cents) of a held note against f Hz, and its RMS.
static std::pair<double, double> HeldSine(TPlayingInstrument& ch, int32_t program, int32_t key, double hz) {
  ch.ShortMessage(Msg(0xC0, static_cast<uint32_t>(program)));
  ch.ShortMessage(Msg(0x90, static_cast<uint32_t>(key), 127));
  Rendered out = RenderBlocks(ch, 80);
  ch.StopAll();
  std::vector<double> x(out.L.begin() + 4096, out.L.begin() + 4096 + 16384);
  return {test::MeasureSine(x, hz / 48000).Cents, Rms(out.L, 4096, 16384)};
}
};

TEST_F(ConvertedBank, ScaleTuningMovesItsCentsAKeyFromTheUnityNote) {
  TDLSClass* c = LoadConvertedSineBank(Dir);
  ASSERT_TRUE(c);
  for (uint32_t w : {0u, 1u, 2u}) Activate(c, w);
  TPlayingInstrument& ch = Channel();
  const double semitone = std::pow(2.0, 1.0 / 12);
  struct TCase {
    int32_t Program, Key;
    double Hz;
  };
  // 50 cents a key: two keys up is a semitone; 0 cents a key: every key
  // sounds the unity note's pitch.
  for (const TCase& t : {TCase{0, 60, 480}, TCase{0, 62, 480 * semitone}, TCase{0, 56, 480 / semitone / semitone},
                         TCase{1, 70, 480}, TCase{1, 72, 480}, TCase{1, 40, 480}}) {
    SCOPED_TRACE("program " + std::to_string(t.Program) + " key " + std::to_string(t.Key));
    EXPECT_LT(std::fabs(HeldSine(ch, t.Program, t.Key, t.Hz).first), 1.0);
  }
  // The bank's 100 cB of attenuation sound 4 dB softer.
  const double loud = HeldSine(ch, 0, 60, 480).second, soft = HeldSine(ch, 2, 60, 480).second;
  EXPECT_NEAR(test::Db(soft / loud), -4.0, 0.05);
}

// A file's key-to-pitch scale of 256 cents a key (either way) would put
// key 0 some 13 octaves from a sample whose unity note is 60; the scale
// moves a note no farther than the keys themselves can (127 semitones).
TEST_F(SamplePlayer, AHugeKeyScaleFromAFileStaysWithinTheKeysReach) {
  for (int32_t scale : {INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(scale);
    test::RegionSpec r{0, 0, 127, test::SineLoop()};
    r.Connections = {TMDLSArticulation(CONN_SRC_KEYNUMBER, scale, CONN_TRN_NONE, CONN_DST_PITCH, CONN_SRC_NONE)};
    TDLSClass* c = Load({test::SineWave()}, {{0, 0, "Scale", {r}}}, "scale" + std::to_string(scale > 0) + ".dls");
    Activate(c, 0);
    TPlayingInstrument& ch = Channel();
    ch.ShortMessage(Msg(0x90, 0, 127));
    ASSERT_EQ(ch.Notes().size(), 1u);
    ASSERT_EQ(ch.Notes()[0]->VoiceCount, 1);
    const TLayerVoice& v = *ch.Notes()[0]->Voices[0];
    const double levels = v.Sample->LevelCount();
    // Down 127 semitones; up only as far as the sample's levels reach.
    EXPECT_NEAR(v.Pitch() / 65536.0 * 12, scale > 0 ? -127.0 : 12 * levels, 0.01);
    RenderBlocks(ch, 4);
    ch.StopAll();
    UnloadCollection(c);
  }
}

// A bend range of 127 semitones bent fully up asks for ten octaves more
// than the note; the voice holds at the top of its sample's levels.
TEST_F(SamplePlayer, ABendBeyondTheSamplesLevelsHoldsAtTheTop) {
  TDLSClass* c = Load({test::SineWave()}, {{0, 0, "Sine", {{0, 0, 127, test::SineLoop()}}}});
  Activate(c, 0);
  TPlayingInstrument& ch = Channel();
  for (uint32_t m : {Msg(0xB0, 101, 0), Msg(0xB0, 100, 0), Msg(0xB0, 6, 127), Msg(0xE0, 0x7F, 0x7F), Msg(0x90, 90, 127)})
    ch.ShortMessage(m);
  ASSERT_EQ(ch.Notes().size(), 1u);
  Rendered out = RenderBlocks(ch, 4);
  const TLayerVoice& v = *ch.Notes()[0]->Voices[0];
  EXPECT_EQ(v.Pitch(), v.Sample->LevelCount() * 65536 - 1);
  for (float x : out.L) ASSERT_TRUE(std::isfinite(x));
}

TEST_F(SamplePlayer, OnsetIsAtTheBlockStart) {
  TDLSClass* c = Load({{3000}}, {{0, 0, "Pattern", {{0, 0, 127, {TDLSLoop{16, 0, 0, 3000}}}}}});
  Activate(c, 0);
  TPlayingInstrument& ch = Channel();
  RenderBlocks(ch, 1);
  ch.ShortMessage(Msg(0x90, 60, 127));
  Rendered out = RenderBlocks(ch, 1);
  // Sound from the first frame on; past the interpolator's short delay, the
  // wave's level (half of it to each side).
  EXPECT_NE(out.L[0], 0.0f);
  for (int i = 32; i < 64; ++i)
    EXPECT_NEAR(out.L[static_cast<size_t>(i)], test::SampleFloat(i) * ch.ChannelGain * 0.5, 0.01) << i;
}

// A volume envelope whose attack is shorter than a block: no attack is at
// full level from the first frame, 2 ms (96 frames) rises over its own
// length, not the block's.
TEST_F(SamplePlayer, AnAttackShorterThanABlockKeepsItsLength) {
  ASSERT_GE(SamplerSettings().BlockSize, 192);
  struct TCase {
    const char* Name;
    int32_t Attack;  // time cents
    int HalfFrame;   // where the ramp is half way, or -1 for none
  };
  for (const TCase& t : {TCase{"no attack", INT32_MIN, -1}, TCase{"2 ms", TimeCents(0.002), 48}}) {
    SCOPED_TRACE(t.Name);
    test::RegionSpec r{0, 0, 127, {TDLSLoop{16, 0, 0, 3000}}};
    r.Connections = {Conn(CONN_DST_EG1_ATTACKTIME, t.Attack), Conn(CONN_DST_EG1_RELEASETIME, TimeCents(0.5))};
    TDLSClass* c = Load({{3000}}, {{0, 0, "Attack", {r}}}, std::string("attack") + (t.HalfFrame < 0 ? "0" : "1") + ".dls");
    Activate(c, 0);
    TPlayingInstrument& ch = Channel();
    ch.ShortMessage(Msg(0x90, 60, 127));
    Rendered out = RenderBlocks(ch, 1);
    auto level = [&](int i) { return out.L[static_cast<size_t>(i)] / (test::SampleFloat(i) * ch.ChannelGain * 0.5); };
    if (t.HalfFrame > 0) EXPECT_NEAR(level(t.HalfFrame), 0.5, 0.05);
    for (int i = t.HalfFrame < 0 ? 32 : 100; i < 192; ++i) EXPECT_NEAR(level(i), 1.0, 0.02) << i;
    ch.StopAll();
    UnloadCollection(c);
  }
}

TEST_F(SamplePlayer, TheReleaseFalls96DecibelsOverItsTime) {
  test::RegionSpec r{0, 0, 127, test::SineLoop()};
  r.Connections = {Conn(CONN_DST_EG1_RELEASETIME, TimeCents(0.5))};
  TDLSClass* c = Load({test::SineWave()}, {{0, 0, "Release", {r}}});
  Activate(c, 0);
  TPlayingInstrument& ch = Channel();
  ch.ShortMessage(Msg(0x90, 60, 127));
  Rendered out = RenderBlocks(ch, 40);
  const double held = Rms(out.L, 4800, 4800);
  ch.ShortMessage(Msg(0x80, 60, 0));
  const size_t off = out.L.size();
  RenderInto(ch, 120, out);
  // -48 dB half-way (a block of ramp later), gone after the release time.
  EXPECT_NEAR(test::Db(Rms(out.L, off + 12000 - 600, 1200) / held), -48, 2);
  EXPECT_LT(test::Db(Rms(out.L, off + 24000 - 1200, 1200) / held), -85);
  EXPECT_TRUE(ch.Notes().empty());
}

TEST_F(SamplePlayer, PanHardLeftAndRight) {
  for (int side : {-1, 1}) {
    SCOPED_TRACE(side);
    test::RegionSpec r{0, 0, 127, test::SineLoop()};
    r.Connections = {Conn(CONN_DST_PAN, side * 500 * 65536)};
    TDLSClass* c = Load({test::SineWave()}, {{0, 0, "Panned", {r}}}, side < 0 ? "left.dls" : "right.dls");
    Activate(c, 0);
    TPlayingInstrument& ch = Channel();
    ch.ShortMessage(Msg(0xB0, 10, side < 0 ? 0 : 127));
    ch.ShortMessage(Msg(0x90, 60, 127));
    Rendered out = RenderBlocks(ch, 10);
    const std::vector<float>& silent = side < 0 ? out.R : out.L;
    const std::vector<float>& loud = side < 0 ? out.L : out.R;
    EXPECT_EQ(Rms(silent, 0, silent.size()), 0.0);
    EXPECT_GT(Rms(loud, 0, loud.size()), 0.1);
    ch.StopAll();
    UnloadCollection(c);
  }
}

TEST_F(SamplePlayer, StereoWavesInMemoryWriteBothChannels) {
  test::WaveSpec w{3000};
  w.Channels = 2;
  TDLSClass* c = Load({w}, {{0, 0, "Stereo", {{0, 0, 127, {TDLSLoop{16, 0, 0, 3000}}}}}});
  Activate(c, 0);
  TPlayingInstrument& ch = Channel();
  ch.ShortMessage(Msg(0x90, 60, 127));
  Rendered out = RenderBlocks(ch, 1);
  // Center pan: each side gets half of its own channel.
  for (int i : {40, 100, 200}) {
    EXPECT_NEAR(out.L[static_cast<size_t>(i)], test::SampleFloat(i, 0) * ch.ChannelGain * 0.5, 0.01) << i;
    EXPECT_NEAR(out.R[static_cast<size_t>(i)], test::SampleFloat(i, 1) * ch.ChannelGain * 0.5, 0.01) << i;
  }
}

// Voices whose decimators and filters run side by side sound exactly as each
// voice rendered on its own: more voices than one run of lanes takes, mono and
// stereo, filtered and not, below and above the sample's pitch, bends across
// an octave (level fades), loops, one-shots that end inside a block, releases.
TEST_F(SamplePlayer, VoicesSideBySideSoundAsVoicesAlone) {
  if (!CpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2 and FMA";
  test::WaveSpec stereo{3000};
  stereo.Channels = 2;
  const std::vector<TMDLSArticulation> filter = {
      Conn(CONN_DST_FILTER_CUTOFF, static_cast<int32_t>(HzToPitchUnits(1500)))};
  TDLSClass* c = Load({test::SineWave(), stereo, {700}},
                      {{0, 0, "Mixed",
                        {{0, 0, 55, test::SineLoop(), 0, 127, 0, filter},
                         {1, 56, 89, {TDLSLoop{16, 0, 0, 3000}}, 0, 127, 0, filter},
                         {2, 90, 127}}}});
  Activate(c, 0);
  auto play = [&](bool sideBySide) {
    SetVoicesSideBySide(sideBySide);
    TPlayingInstrument& ch = Channel();
    Rendered out;
    for (int key = 30; key < 120; key += 4) ch.ShortMessage(Msg(0x90, key, 40 + key));
    RenderInto(ch, 5, out);
    ch.ShortMessage(Msg(0xE0, 0, 0x7F));  // two semitones up: some voices change level
    RenderInto(ch, 3, out);
    for (int key = 30; key < 120; key += 8) ch.ShortMessage(Msg(0x80, key, 0));
    ch.ShortMessage(Msg(0xE0, 0, 0x20));
    RenderInto(ch, 6, out);
    ch.Silence();
    return out;
  };
  const Rendered alone = play(false), side = play(true);
  SetVoicesSideBySide(true);
  ASSERT_EQ(alone.L.size(), side.L.size());
  double energy = 0;
  for (size_t i = 0; i < alone.L.size(); ++i) {
    ASSERT_EQ(alone.L[i], side.L[i]) << i;
    ASSERT_EQ(alone.R[i], side.R[i]) << i;
    energy += alone.L[i] * alone.L[i];
  }
  EXPECT_GT(energy, 1.0);
}

// A long one-shot streams; the same frames played to every key stay in memory.
class StreamedVoices : public test::PlayerTest {
 protected:
  static constexpr int32_t kFrames = 30000;
  TDLSClass* LoadStreamedAndMemory() {
    // Two waves of the same frames: one streams (keys up to an octave above
    // its pitch), the other plays to all keys and stays in memory.
    TDLSClass* c = Load({{kFrames}, {kFrames}}, {{0, 0, "Streamed", {{0, 0, 60}}}, {0, 1, "Memory", {{1, 0, 127}}}});
    Activate(c, 0);
    Activate(c, 1);
    EXPECT_TRUE(FindRegionSampleData(*c->Instruments.Items(0)->Regions.Items(0))->Sample.load()->Streamed);
    EXPECT_FALSE(FindRegionSampleData(*c->Instruments.Items(1)->Regions.Items(0))->Sample.load()->Streamed);
    return c;
  }
  // Renders a block and then waits until the reads it asked for are served,
  // as a reader far ahead of the player would be.
  static void RenderServed(TPlayingInstrument& ch, int blocks, test::Rendered& out) {
    for (int b = 0; b < blocks; ++b) {
      RenderInto(ch, 1, out);
      StreamingThread().WaitServed(StreamingThread().PushedCount());
    }
  }
};

TEST_F(StreamedVoices, AStreamedOneShotEqualsItsRenderingInMemory) {
  LoadStreamedAndMemory();
  test::Rendered streamed, memory;
  for (uint32_t program : {0u, 1u}) {
    TPlayingInstrument& ch = Channel();
    ch.ShortMessage(Msg(0xC0, program));
    TTraceCapture trace;
    ch.ShortMessage(Msg(0x90, 60, 127));
    RenderServed(ch, 130, program == 0 ? streamed : memory);
    DrainAudioTraces();
    for (const std::string& l : trace.Lines()) EXPECT_EQ(l.find("audio glitch"), std::string::npos) << l;
    if (program == 0) EXPECT_TRUE(ch.Notes().empty());
    ch.StopAll();
  }
  const int32_t fade = SamplerSettings().FadeLength;
  const size_t compared = static_cast<size_t>(kFrames - fade - 256);
  float worst = 0;
  for (size_t i = 0; i < compared; ++i) worst = std::max(worst, std::fabs(streamed.L[i] - memory.L[i]));
  EXPECT_LT(worst, 1e-5f);
  // Faded out by the end, silent after it.
  EXPECT_LT(test::PlayerTest::Rms(streamed.L, kFrames - 48, 40), 0.01 * test::PlayerTest::Rms(memory.L, kFrames - 48, 40));
  EXPECT_EQ(test::PlayerTest::Rms(streamed.L, kFrames + 16, 2000), 0.0);
  EXPECT_EQ(FreeVoiceCount(), kVoicePoolSize);
}

// A stream plays to its last frame, also when its last block is short:
// frame for frame what the same wave plays from memory until the stream's
// end fade; through the fade, down to the last frame, the same frames under
// a falling gain; silence after it.
TEST_F(StreamedVoices, AStreamPlaysToItsLastFrame) {
  const int32_t lengths[] = {12289, 20000};
  TDLSClass* c = Load({{lengths[0]}, {lengths[0]}, {lengths[1]}, {lengths[1]}},
                      {{0, 0, "Streamed short", {{0, 0, 60}}},
                       {0, 1, "Memory short", {{1, 0, 127}}},
                       {0, 2, "Streamed long", {{2, 0, 60}}},
                       {0, 3, "Memory long", {{3, 0, 127}}}},
                      "lengths.dls");
  for (uint32_t program = 0; program < 4; ++program) Activate(c, program);
  const int32_t fade = SamplerSettings().FadeLength;
  const int32_t block = SamplerSettings().BlockSize;
  for (int w = 0; w < 2; ++w) {
    const int32_t frames = lengths[w];
    SCOPED_TRACE(frames);
    ASSERT_TRUE(FindRegionSampleData(*c->Instruments.Items(2 * w)->Regions.Items(0))->Sample.load()->Streamed);
    test::Rendered streamed, memory;
    for (const uint32_t program : {uint32_t(2 * w), uint32_t(2 * w + 1)}) {
      TPlayingInstrument& ch = Channel();
      ch.ShortMessage(Msg(0xC0, program));
      TTraceCapture trace;
      ch.ShortMessage(Msg(0x90, 60, 127));
      RenderServed(ch, frames / block + 4, program % 2 == 0 ? streamed : memory);
      DrainAudioTraces();
      for (const std::string& l : trace.Lines()) EXPECT_EQ(l.find("audio glitch"), std::string::npos) << l;
      EXPECT_TRUE(ch.Notes().empty()) << "played out";
      ch.StopAll();
    }
    // The fade starts with a block in which fewer than its frames remain.
    const int32_t unfaded = (frames - fade) / block * block;
    for (int32_t i = 0; i < unfaded; ++i) ASSERT_EQ(streamed.L[size_t(i)], memory.L[size_t(i)]) << i;
    // Through the fade the stream plays the same frames under a gain that
    // falls by a straight line in each block, down to the last frame.
    std::vector<double> gain(size_t(frames), 1.0);
    for (int32_t i = unfaded; i < frames; ++i) {
      ASSERT_NE(memory.L[size_t(i)], 0.0f) << i;
      gain[size_t(i)] = streamed.L[size_t(i)] / double(memory.L[size_t(i)]);
      ASSERT_GT(gain[size_t(i)], 0.0) << i;
      ASSERT_LE(gain[size_t(i)], gain[size_t(i - 1)] + 1e-6) << i;
      if (i % block >= 2)
        ASSERT_NEAR(gain[size_t(i)], 2 * gain[size_t(i - 1)] - gain[size_t(i - 2)], 1e-6) << i;
    }
    EXPECT_LT(gain.back(), 1e-3) << "faded at the last frame";
    // After it only the interpolator's ringing, to the end of that block.
    const size_t silent = size_t((frames + block - 1) / block * block);
    for (size_t i = size_t(frames); i < silent; ++i) ASSERT_LT(std::fabs(streamed.L[i]), 1e-4f) << i;
    for (size_t i = silent; i < streamed.L.size(); ++i) ASSERT_EQ(streamed.L[i], 0.0f) << i;
  }
  EXPECT_EQ(FreeVoiceCount(), kVoicePoolSize);
}

TEST_F(StreamedVoices, AnUnfilledBlockIsSilenceAndTraced) {
  LoadStreamedAndMemory();
  TPlayingInstrument& ch = Channel();
  ch.ShortMessage(Msg(0x90, 60, 127));
  StreamingThread().WaitServed(StreamingThread().PushedCount());
  // The first block after the head is late.
  ch.Notes().at(0)->Voices[0]->Buffers[0]->ResetFill();
  TTraceCapture trace;
  test::Rendered out;
  RenderInto(ch, 20, out);
  DrainAudioTraces();
  // Where the gap is met depends on when the streaming thread handed the
  // head's buffer back: within a render span (glitch 2 or 3) or at its
  // start (glitch 1). Each says a block was not there.
  bool glitch = false;
  for (const std::string& l : trace.Lines())
    glitch = glitch || l == "audio glitch 1" || l == "audio glitch 2" || l == "audio glitch 3";
  EXPECT_TRUE(glitch);
  EXPECT_GT(test::PlayerTest::Rms(out.L, 0, 4000), 0.05);
  EXPECT_EQ(test::PlayerTest::Rms(out.L, 4200, 20 * 256 - 4200), 0.0);
  ch.StopAll();
}

// ---- the audio path ----

TEST_F(StreamedVoices, TheAudioPathNeitherAllocatesNorLocks) {
  TDLSClass* c = LoadStreamedAndMemory();
  (void)c;
  AddStreamBuffers(16, nullptr);
  TPlayingInstrument& ch = Channel();
  std::vector<float> l(256), r(256);
  auto block = [&] {
    SamplerBlockStart();
    ch.Render(l.data(), r.data(), 256);
  };
  block();  // the first block selects and warms up
  const uint64_t locks = AudioThreadLocksTaken();
  {
    MarkAudioThread(true);
    test::TAllocationCount count;
    for (int round = 0; round < 3; ++round) {
      ch.ShortMessage(Msg(0xC0, round % 2));
      ch.ShortMessage(Msg(0xB0, 64, 127));
      for (uint32_t k : {60u, 64u, 67u}) ch.ShortMessage(Msg(0x90, k, 100));
      for (int b = 0; b < 30; ++b) block();
      for (uint32_t k : {60u, 64u, 67u}) ch.ShortMessage(Msg(0x80, k, 0));
      ch.ShortMessage(Msg(0xE0, 0, 0x50));
      ch.ShortMessage(Msg(0xB0, 64, 0));
      for (int b = 0; b < 10; ++b) block();
    }
    ch.ShortMessage(Msg(0x90, 72, 100));
    block();
    ch.StopAll();
    EXPECT_EQ(count.Allocations(), 0u);
    MarkAudioThread(false);
  }
  EXPECT_EQ(AudioThreadLocksTaken(), locks);
}

}  // namespace
}  // namespace quor
