// Writing format-0 MIDI files: the bytes of each record kind, the order of
// records at one tick, the limits on values, and saving over a file.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "files/MidiTools.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"

using namespace quor;
using namespace quor::test;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Written(TMidiFileOutMan& out) {
  TMemoryStream s;
  out.WriteTo(s);
  return s.TakeBytes();
}

// The track's events: what follows the 14-byte header and the 8-byte track head.
Bytes TrackBody(const Bytes& file) { return Bytes(file.begin() + 22, file.end()); }

Bytes Meter(uint8_t numerator, uint8_t denominator) {
  TMidiFileOutMan out;
  const uint8_t word[2] = {denominator, numerator};
  out.AddDataEvent(0, 0, kOutMeter, word);
  const Bytes body = TrackBody(Written(out));
  return Bytes(body.begin() + 1, body.begin() + 8);
}

TEST(MidiWriter, HeaderAndRecordKinds) {
  EXPECT_EQ(Meter(4, 1), (Bytes{0xFF, 0x58, 0x04, 0x04, 0x00, 0x18, 0x08}));
  EXPECT_EQ(Meter(6, 8), (Bytes{0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08}));
  EXPECT_EQ(Meter(3, 5), (Bytes{0xFF, 0x58, 0x04, 0x03, 0x03, 0x18, 0x08}));  // 2^3 is the power not below 5

  TMidiFileOutMan out;
  const double tempo = 120;
  const uint8_t key = static_cast<uint8_t>(-3);
  const Bytes sysex{0xF0, 0x43, 0x10, 0xF7};
  const std::string name = "Oboe";
  out.AddDataEvent(0, 0, kOutTempo, std::span(reinterpret_cast<const uint8_t*>(&tempo), sizeof tempo));
  out.AddDataEvent(0, 2, kOutInstrument, std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  out.AddDataEvent(0, 2, kOutKey, std::span(&key, 1));
  out.AddDataEvent(0, 5, kOutChannelPrefix, {});
  out.AddDataEvent(200, 0, kOutSysex, sysex);
  out.AddEvent(200, 0xC2, 7, 99);  // one data byte for a program change
  out.AddEvent(0x4000, 0x92, 60, 100);
  out.AddDataEvent(0x4000, 0, kOutEndOfTrack, {});
  out.AddEvent(0x5000, 0x92, 60, 0);  // after the end of track: not written
  const Bytes file = Written(out);
  const Bytes header{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0x00, 'M', 'T', 'r', 'k'};
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), header);
  const Bytes body{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,                       // 500000 us
                   0x00, 0xFF, 0x20, 0x01, 0x02, 0x00, 0xFF, 0x04, 0x04, 'O', 'b', 'o', 'e',
                   0x00, 0xFF, 0x20, 0x01, 0x02, 0x00, 0xFF, 0x59, 0x02, 0xFD, 0x00,
                   0x00, 0xFF, 0x20, 0x01, 0x05,
                   0x81, 0x48, 0xF0, 0x03, 0x43, 0x10, 0xF7,
                   0x00, 0xC2, 0x07,
                   0xFE, 0x38, 0x92, 0x3C, 0x64,  // 0x4000 - 200 as a variable-length time
                   0x00, 0xFF, 0x2F, 0x00};
  EXPECT_EQ(TrackBody(file), body);
  const uint32_t length = static_cast<uint32_t>(file[18] << 24 | file[19] << 16 | file[20] << 8 | file[21]);
  EXPECT_EQ(length, body.size());
}

TEST(MidiWriter, ValuesAreKeptInRange) {
  TMidiFileOutMan out;
  const double fast = 1e9, slow = 0.5;
  out.AddEvent(-50, 0x90, 200, 255);  // a negative tick is written at 0; data bytes at most 127
  out.AddDataEvent(0, 0, kOutTempo, std::span(reinterpret_cast<const uint8_t*>(&fast), sizeof fast));
  out.AddDataEvent(0, 0, kOutTempo, std::span(reinterpret_cast<const uint8_t*>(&slow), sizeof slow));
  out.AddEvent(0, 0x40, 1, 2);  // no status: would break the file
  const Bytes body = TrackBody(Written(out));
  const Bytes expected{0x00, 0x90, 0x7F, 0x7F,                    //
                       0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01,  // at least 1 us
                       0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF,  // at most FFFFFF
                       0x00, 0xFF, 0x2F, 0x00};                   // an end of track is always written
  EXPECT_EQ(body, expected);
}

// The records come out in the order a walk from the head would put them:
// each after every record whose tick is not greater.
TEST(MidiWriter, OrderEqualsInsertionAfterEqualTicks) {
  std::mt19937 random(1234);
  for (int round = 0; round < 20; ++round) {
    struct Rec {
      int32_t Tick;
      uint8_t D1, D2;
    };
    std::vector<Rec> walk;  // kept sorted as the linked list would be
    TMidiFileOutMan out;
    const int n = 1 + static_cast<int>(random() % 300);
    for (int i = 0; i < n; ++i) {
      const Rec r{static_cast<int32_t>(random() % 40) - 2, static_cast<uint8_t>(i % 128),
                  static_cast<uint8_t>(i / 128)};
      auto at = walk.begin();
      while (at != walk.end() && at->Tick <= r.Tick) ++at;
      walk.insert(at, r);
      out.AddEvent(r.Tick, 0xB0, r.D1, r.D2);
    }
    TMidiFileOutMan sorted;
    for (const Rec& r : walk) sorted.AddEvent(r.Tick, 0xB0, r.D1, r.D2);
    ASSERT_EQ(Written(out), Written(sorted));
  }
}

// A long song's records (more than one block) in the same order as a
// stable sort by tick, negative ticks first.
TEST(MidiWriter, LongListsKeepTheOrderOfEqualTicks) {
  std::mt19937 random(99);
  struct Rec {
    int32_t Tick;
    uint8_t D1, D2;
  };
  std::vector<Rec> recs;
  TMidiFileOutMan out;
  for (int i = 0; i < 100000; ++i) {
    const int32_t tick = static_cast<int32_t>(random() % 200000) - 1000;
    recs.push_back({tick, static_cast<uint8_t>(i % 128), static_cast<uint8_t>((i / 128) % 128)});
    out.AddEvent(tick, 0xB0 | (i % 16), recs.back().D1, recs.back().D2);
  }
  std::vector<size_t> order(recs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return recs[a].Tick < recs[b].Tick; });
  TMidiFileOutMan sorted;
  for (size_t i : order) sorted.AddEvent(recs[i].Tick, 0xB0 | (i % 16), recs[i].D1, recs[i].D2);
  EXPECT_EQ(Written(out), Written(sorted));
}

// Records added bar by bar as an export adds them: each bar's out of
// order, some reaching back into the bar before (a note sounding early)
// or on to the next bar's first tick, equal ticks on both sides of a bar
// line, a few far back: the same order as one stable sort of the whole.
TEST(MidiWriter, BarsOutOfOrderKeepTheOrderOfEqualTicks) {
  std::mt19937 random(7);
  struct Rec {
    int32_t Tick;
    uint8_t D1, D2;
  };
  for (const int bars : {3, 400}) {
    std::vector<Rec> recs;
    TMidiFileOutMan out;
    for (int bar = 0; bar < bars; ++bar) {
      const int32_t start = bar * 3072;
      for (int k = 0; k < 300; ++k) {
        int32_t tick = start + static_cast<int32_t>(random() % 3072);
        const uint32_t pick = random() % 100;
        if (pick < 5) tick = start - 1 - static_cast<int32_t>(random() % 40);  // into the bar before
        else if (pick < 10) tick = start;                                     // on the bar line
        else if (pick < 12) tick = start + 3072;                              // the next bar's start
        else if (pick == 12 && bar % 97 == 50) tick = start - 100000;         // far back
        const auto i = recs.size();
        recs.push_back({tick, static_cast<uint8_t>(i % 128), static_cast<uint8_t>((i / 128) % 128)});
        out.AddEvent(tick, 0xB0 | (i % 16), recs.back().D1, recs.back().D2);
      }
    }
    std::vector<size_t> order(recs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return recs[a].Tick < recs[b].Tick; });
    TMidiFileOutMan sorted;
    for (size_t i : order) sorted.AddEvent(recs[i].Tick, 0xB0 | (i % 16), recs[i].D1, recs[i].D2);
    EXPECT_EQ(Written(out), Written(sorted)) << bars << " bars";
  }
}

// Shapes of lists the writer cuts into stretches as they are added: a long
// sorted run reaching back at its end (a part of it joins the late
// record), runs each reaching back into the one before, falling ticks,
// equal ticks throughout, a record far back after many runs. Each is
// written as one stable sort of the whole, the same on a second write.
TEST(MidiWriter, StretchesKeepTheOrderOfAStableSort) {
  struct Shape {
    const char* Name;
    std::vector<int32_t> Ticks;
  };
  std::vector<Shape> shapes;
  {
    std::vector<int32_t> t;
    for (int i = 0; i < 50000; ++i) t.push_back(i / 3);
    t.push_back(12000);
    t.push_back(12000);
    t.push_back(-5);
    shapes.push_back({"sorted, then back", t});
  }
  {
    std::vector<int32_t> t;
    for (int run = 0; run < 300; ++run)
      for (int k = 0; k < 40; ++k) t.push_back(run * 100 - 30 + k * 3);
    shapes.push_back({"runs reaching back", t});
  }
  {
    std::vector<int32_t> t;
    for (int i = 0; i < 6000; ++i) t.push_back(6000 - i);
    shapes.push_back({"falling", t});
  }
  shapes.push_back({"equal", std::vector<int32_t>(9000, 7)});
  {
    std::vector<int32_t> t;  // bars of 17 lines, each line's notes on the same ticks
    for (int bar = 0; bar < 50; ++bar)
      for (int line = 0; line < 17; ++line)
        for (int k = 0; k <= 16; ++k) t.push_back(bar * 3072 + k * 192);
    shapes.push_back({"lines of a bar", t});
  }
  {
    std::vector<int32_t> t;
    for (int run = 0; run < 200; ++run) {
      for (int k = 0; k < 30; ++k) t.push_back(run * 50 + (k * 7) % 50);
      if (run % 50 == 49) t.push_back(run * 10);
    }
    shapes.push_back({"bars, some far back", t});
  }
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.Name);
    TMidiFileOutMan out;
    for (size_t i = 0; i < shape.Ticks.size(); ++i)
      out.AddEvent(shape.Ticks[i], 0x90, static_cast<uint8_t>(i % 128), static_cast<uint8_t>((i / 128) % 128));
    std::vector<size_t> order(shape.Ticks.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return shape.Ticks[a] < shape.Ticks[b]; });
    TMidiFileOutMan sorted;
    for (size_t i : order)
      sorted.AddEvent(shape.Ticks[i], 0x90, static_cast<uint8_t>(i % 128), static_cast<uint8_t>((i / 128) % 128));
    const Bytes first = Written(out);
    EXPECT_EQ(first, Written(sorted));
    EXPECT_EQ(first, Written(out));
  }
}

// Bars of records of every kind, a record now and then reaching back over
// many bars, some at a negative tick, an end of track in the middle of the
// order and one more record after it: the bytes of one stable sort of the
// whole, and the same again on a second write.
TEST(MidiWriter, RecordsFarBackAmongEveryKindKeepTheOrderOfAStableSort) {
  struct Rec {
    int32_t Tick;
    uint8_t Kind, Status, D1, D2;
    Bytes Data;
  };
  std::mt19937 random(31);
  const double tempo = 96.5;
  const uint8_t meter[2] = {4, 3};
  const Bytes sysex{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  const Bytes bad{0x43, 0x10};  // not a SysEx message: left out
  const Bytes text{'F', 'l', 0xFC, 't', 'e'};
  std::vector<Rec> recs;
  for (int bar = 0; bar < 120; ++bar) {
    const int32_t start = bar * 3072;
    recs.push_back({start, kOutMeter, 0, 0, 0, Bytes(meter, meter + 2)});
    recs.push_back({start, kOutKey, static_cast<uint8_t>(bar % 16), 0, 0, Bytes{static_cast<uint8_t>(bar % 15 - 7)}});
    for (int k = 0; k < 40; ++k) {
      const int32_t tick = start + static_cast<int32_t>(random() % 3072);
      const auto status = static_cast<uint8_t>(0x80 + (random() % 7) * 16 + random() % 16);
      recs.push_back(
          {tick, kOutChannel, status, static_cast<uint8_t>(random() % 200), static_cast<uint8_t>(random() % 128), {}});
    }
    const uint32_t pick = random() % 12;
    const int32_t back = start - static_cast<int32_t>(random() % (3072 * 30));
    const auto* tempoBytes = reinterpret_cast<const uint8_t*>(&tempo);
    if (pick == 0) recs.push_back({back, kOutTempo, 0, 0, 0, Bytes(tempoBytes, tempoBytes + sizeof tempo)});
    if (pick == 1) recs.push_back({back, kOutSysex, 0, 0, 0, sysex});
    if (pick == 2) recs.push_back({back, kOutInstrument, 3, 0, 0, text});
    if (pick == 3) recs.push_back({back, kOutChannel, 0x93, 61, 70, {}});
    if (pick == 4) recs.push_back({back, kOutSysex, 0, 0, 0, bad});
    if (pick == 5) recs.push_back({back, kOutLyric, 1, 0, 0, text});
    if (pick == 6) recs.push_back({back, kOutChannelPrefix, 4, 0, 0, {}});
    if (pick == 7) recs.push_back({-static_cast<int32_t>(random() % 50), kOutMarker, 0, 0, 0, text});
    if (bar == 100) recs.push_back({start - 3072 * 40, kOutCopyright, 0, 0, 0, text});
  }
  recs.push_back({3072 * 90, kOutEndOfTrack, 0, 0, 0, {}});
  recs.push_back({3072 * 20, kOutChannel, 0x94, 1, 2, {}});  // before the end: written
  auto add = [](TMidiFileOutMan& out, const Rec& r) {
    if (r.Kind == kOutChannel)
      out.AddEvent(r.Tick, r.Status, r.D1, r.D2);
    else
      out.AddDataEvent(r.Tick, r.Status, r.Kind, r.Data);
  };
  TMidiFileOutMan out;
  for (const Rec& r : recs) add(out, r);
  std::vector<size_t> order(recs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return recs[a].Tick < recs[b].Tick; });
  // The reference adds the records in the order of the file: it never
  // takes a written one back.
  TMidiFileOutMan sorted;
  for (size_t i : order) add(sorted, recs[i]);
  const Bytes first = Written(out);
  EXPECT_EQ(first, Written(sorted));
  EXPECT_EQ(first, Written(out));
  EXPECT_EQ(out.Count(), static_cast<int32_t>(recs.size()));
}

TEST(MidiWriter, TextBytesAreWindows1252WhenTheyFit) {
  EXPECT_EQ(MidiTextBytes("Caf\xC3\xA9 \xE2\x82\xAC"), (Bytes{'C', 'a', 'f', 0xE9, ' ', 0x80}));
  EXPECT_EQ(MidiTextBytes("\xE6\x98\xA5"), (Bytes{0xE6, 0x98, 0xA5}));  // a CJK character stays UTF-8
}

TEST(MidiWriter, WrittenTextsReadBack) {
  for (const std::string text : {"Caf\xC3\xA9", "\xE6\x98\xA5 \xC3\xA9"}) {
    TMidiFileOutMan out;
    out.AddDataEvent(0, 0, kOutTrackName, MidiTextBytes(text));
    auto c = ReadMidiImage(Written(out));
    ASSERT_TRUE(c);
    ASSERT_TRUE(FindExtraObject(c->Extras, kExtraSongTitle, 0));
    EXPECT_EQ(FindExtraObject(c->Extras, kExtraSongTitle, 0)->Text(), text);
  }
}

TEST(MidiWriter, FailedWriteLeavesTheOldFileWhole) {
  const std::filesystem::path dir = MakeTempDir("midiwrite");
  TMidiFileOutMan out;
  out.AddEvent(0, 0x90, 60, 100);
  EXPECT_THROW(out.WriteFile(dir), EQuor);  // a folder cannot be written as a file
  EXPECT_THROW(out.WriteFile(dir / "missing" / "x.mid"), EQuor);

  const std::filesystem::path file = dir / "song.mid";
  WriteBytes(file, Bytes{'o', 'l', 'd'});
  out.WriteFile(file);
  EXPECT_EQ(FileBytes(file), Written(out));
}

}  // namespace
