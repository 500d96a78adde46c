/*
 * Checks the messages that TPlayerSenders makes from its calls, and two pure helpers that format a
 * program suffix and let a meter fall. A sender test builds a record pool, a sink and the senders
 * on top of both, calls the Send methods and compares what reached the sink. Where the recording
 * sink's text is compared, the order of the messages counts as much as their content; payloads
 * held in a record's data buffer are checked field by field in a sink of the test's own.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/MidiQueue.h"
#include "engine/PlayerSenders.h"
#include "instruments/SamplerAudition.h"
#include "platform/DebugTrace.h"
#include "RecordingSink.h"

namespace quor {
namespace {

// Makes each request for a record with a data buffer fail at once, so the skip paths run without a
// pool having to be used up first.
class TNoBufferSenders : public TPlayerSenders {
 public:
  using TPlayerSenders::TPlayerSenders;

 protected:
  TMidiMessageRec* GetNodeWithBuffer() override { return nullptr; }
};

using Seen = std::vector<std::string>;

// The word holds the bank MSB from bit 16, the LSB from bit 8 and the program in the low bits; a
// flag drops its part. So (1 << 16) | (2 << 8) | 5 gives controller 0 = 1, controller 32 = 2, then
// program 5. A key of -1 sends no key message; another key goes out ahead of the rest.
TEST(PlayerSenders, ProgramSendsOnlyWhatTheWordAsksFor) {
  struct Case {
    int32_t word, key;
    Seen expected;
  };
  // Bank select acts on the program change that follows it, so the order is part of the
  // expectation. In the last case the LSB bits are zero but not flagged off: controller 32 is
  // still sent, with value 0.
  const Case cases[] = {
      {(1 << 16) | (2 << 8) | 5, -1, {"0@10 ch3 B0 0 1", "0@10 ch3 B0 32 2", "0@10 ch3 C0 5 0"}},
      {kProgramWordNoMsb | kProgramWordNoLsb | 5, -1, {"0@10 ch3 C0 5 0"}},
      {kProgramWordNoMsb | kProgramWordNoLsb | kProgramWordNoProgram, -1, {}},
      {kProgramWordNoMsb | kProgramWordNoLsb | kProgramWordNoProgram, 77, {"4@10 ch3 77"}},
      {kProgramWordNoMsb | 9, 0x12345, {"4@10 ch3 74565", "0@10 ch3 B0 32 0", "0@10 ch3 C0 9 0"}},
  };
  TMidiMessageReservoir pool(16, 4);
  for (const Case& c : cases) {
    // A new sink for each case starts with an empty list, while the pool is shared by them all.
    TRecordingSink sink;
    TPlayerSenders senders(pool, sink);
    senders.SendProgram(3, 0, 10, c.word, c.key);
    EXPECT_EQ(sink.seen, c.expected) << std::hex << c.word;
  }
}

// The parameter number is selected first, then the value goes out with its low seven bits on
// controller 38 before the high ones on controller 6. For 2 * 128 = 256 that is 0, then 2.
TEST(PlayerSenders, ParameterNumbersAndChannelMessages) {
  TMidiMessageReservoir pool(16, 4);
  TRecordingSink sink;
  TPlayerSenders senders(pool, sink);
  senders.SendRpn(1, 0, 96, 0, 2 * 128);  // pitch-bend range of 2 semitones
  senders.SendNrpn(1, 1, 0, (3 << 7) | 4, (5 << 7) | 6);
  // The fourth argument picks the status as 0x80 + 16 * type: 1 gives 90, 6 gives E0.
  senders.SendChannelMessage(2, 0, 7, 1, 60, 100);
  senders.SendChannelMessage(2, 0, 8, 6, 0, 64);
  senders.SendMixerVolume(4, 1, 0, 90);
  // -12 moved to the high word is -12 * 65536 = -786432.
  senders.SendTranspose(4, 0, 0, -12);
  EXPECT_EQ(sink.seen, (Seen{"0@96 ch1 B0 101 0", "0@96 ch1 B0 100 0", "0@96 ch1 B0 38 0", "0@96 ch1 B0 6 2",
                             "0@0 ch1 B0 99 3", "0@0 ch1 B0 98 4", "0@0 ch1 B0 38 6", "0@0 ch1 B0 6 5",
                             "0@7 ch2 90 60 100", "0@8 ch2 E0 0 64",
                             // the key offset goes in the high word
                             "255@0 ch4 B0 7 90", "9@0 ch4 -786432"}));
}

TEST(PlayerSenders, SysexBytesAreCopiedWhenSent) {
  TMidiMessageReservoir pool(16, 4);
  TRecordingSink sink;
  TPlayerSenders senders(pool, sink);
  // On the heap, so that the bytes can be freed before the sink's copy is compared.
  auto* bytes = new uint8_t[4]{0xF0, 0x7E, 0x01, 0xF7};
  senders.SendSysex(5, 0, 12, bytes, 4);
  delete[] bytes;  // an edit frees the song's copy while the message waits
  // A null pointer sends nothing even with a length of 4, so the count below stays at one.
  senders.SendSysex(5, 0, 12, nullptr, 4);
  ASSERT_EQ(sink.sysex.size(), 1u);
  EXPECT_EQ(sink.sysex[0], (std::vector<uint8_t>{0xF0, 0x7E, 0x01, 0xF7}));
}

TEST(PlayerSenders, SendersWithoutDataBufferSkip) {
  TMidiMessageReservoir pool(16, 4);
  TRecordingSink sink;
  TNoBufferSenders senders(pool, sink);
  TTraceCapture trace;
  const uint8_t bytes[] = {0xF0, 0xF7};
  senders.SendSysex(1, 0, 0, bytes, 2);
  senders.SendRamp(1, 0, 0, 100, 0, 127, kCurveLinear, 7, kRampController);
  senders.SendTimeSignature(0, 0, 4, 4);
  senders.SendAudioRegion(1, 0, 0, 7, nullptr, 0, 0, nullptr);
  senders.SendChannelMessage(1, 0, 0, 1, 60, 1);  // needs no buffer
  // Comparing the whole list shows that none of the four senders above let a record out without
  // its data.
  EXPECT_EQ(sink.seen, (Seen{"0@0 ch1 90 60 1"}));
  EXPECT_TRUE(trace.Contains("SendSysex: no message buffer"));
  EXPECT_TRUE(trace.Contains("SendTimeSignature: no message buffer"));
  EXPECT_FALSE(trace.Contains("SendAudioRegion")) << "regions skip silently";
}

TEST(PlayerSenders, RampsBarsAndClicksCarryTheirData) {
  TMidiMessageReservoir pool(16, 4);
  struct TDataSink : IMessageSink {
    void SendMessage(TMidiMessageRec* m) override {
      if (m->Kind == kMsgRamp) {
        const TRampData& r = m->Data->Ramp;
        EXPECT_EQ(m->Time, 100);
        EXPECT_EQ(r.EndTime, 400);
        EXPECT_EQ(r.StartValue, 10);
        EXPECT_EQ(r.EndValue, 90);
        EXPECT_EQ(r.Curve, kCurveSine);
        EXPECT_EQ(r.RampType, kRampController);
        EXPECT_EQ(m->HighWord(), 11);
      } else if (m->Kind == kMsgBarPosition) {
        EXPECT_EQ(m->Time, 3072 + 500);
        EXPECT_EQ(m->Data->Bar.BarStartTick, 3072);
        EXPECT_EQ(m->Data->Bar.PlayOffset, 500);
        EXPECT_EQ(m->Data->Bar.Numerator, 3);
        EXPECT_EQ(m->Data->Bar.Denominator, 4);
      } else if (m->Kind == kMsgAudioRegion) {
        // A start of region 7 from frame 480, crossfading into region 8.
        const TAudioRegionData& r = m->Data->Region;
        EXPECT_EQ(m->Time, 960);
        EXPECT_EQ(m->PChannel, 4);
        EXPECT_EQ(m->Status, 0);
        EXPECT_EQ(r.StreamId, 7);
        EXPECT_EQ(r.StartValue, 480);
        EXPECT_EQ(r.Value, 8);
        EXPECT_EQ(r.ValueIsZero, 0);
        // A failed ASSERT returns from SendMessage at once, before the null Audition is read and
        // before the count goes up.
        ASSERT_TRUE(r.Audition);
        EXPECT_EQ(r.Audition->RegionId, 7);
        EXPECT_EQ(r.Audition->StartFrame, 480);
        EXPECT_EQ(r.Audition->NextRegionId, 8);
        EXPECT_FALSE(r.Audition->FirstBuffer) << "buffers come when the channel prepares it";
      } else {
        EXPECT_EQ(m->Kind, kMsgMetronome);
        EXPECT_EQ(m->Time, -20000000);
        EXPECT_EQ(m->Status, 1);
        EXPECT_EQ(m->Data1, 100);
      }
      ++count;
      // The sink owns the record it is given and has to give it back.
      FreeMessageRecord(m);
    }
    int count = 0;
  } sink;
  TPlayerSenders senders(pool, sink);
  senders.SendRamp(2, 0, 100, 400, 10, 90, kCurveSine, 11, kRampController);
  senders.SendTimeSignature(3072, 500, 3, 4);
  senders.SendMetronomeClick(1, 100, -20000000, 0);
  senders.SendAudioRegion(4, 0, 960, 7, nullptr, 480, 8, nullptr);
  // The expectations in the sink run only when a message arrives; without this count a sender that
  // sent nothing would pass.
  EXPECT_EQ(sink.count, 4);
}

// With both bank parts present the bank is MSB * 128 + LSB, here 1 * 128 + 2 = 130. Without the
// MSB the LSB stands alone; without the LSB the bank shows as a dash, whatever the MSB.
TEST(PlayerServices, ProgramBankSuffix) {
  const std::pair<int32_t, const char*> cases[] = {
      {(1 << 16) | (2 << 8) | 5, " (130, 5)"},
      {kProgramWordNoMsb | (2 << 8) | 5, " (2, 5)"},
      {kProgramWordNoLsb | (1 << 16) | 5, " (-, 5)"},
      {kProgramWordNoProgram | (3 << 8), " (3, -)"},
  };
  for (const auto& [word, suffix] : cases) EXPECT_EQ(ProgramBankSuffix(word), suffix) << std::hex << word;
}

// The shown level drops by 0.03 a read, 0.5 to 0.47 to 0.44, while a higher new level is taken
// over at once.
TEST(PlayerServices, MeterFallsByThreeHundredthsPerSilentRead) {
  float shown = MeterShownLevel(0.5f, 0.0f);
  EXPECT_FLOAT_EQ(shown, 0.5f);
  shown = MeterShownLevel(0.0f, shown);
  EXPECT_FLOAT_EQ(shown, 0.47f);
  shown = MeterShownLevel(0.0f, shown);
  EXPECT_FLOAT_EQ(shown, 0.44f);
  EXPECT_FLOAT_EQ(MeterShownLevel(0.9f, shown), 0.9f);
}

}  // namespace
}  // namespace quor
