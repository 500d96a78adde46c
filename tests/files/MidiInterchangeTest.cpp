// MIDI files through the song and back: small files imported, the songs
// exported again and the exports read back by our own reader, channel
// event by channel event, beside the source file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Folders.h"
#include "base/LangTable.h"
#include "files/FileServices.h"
#include "files/MidiTools.h"
#include "files/Sequence_D.h"
#include "song/BarMath.h"
#include "song/PartDataUnit.h"
#include "song/SongModel.h"
#include "song/SysexList.h"
#include "support/PrivateInstallation.h"

using namespace quor;
using namespace quor::test;

namespace {

// Every program word plays as it is.
class TWordPlayer : public IProgramSources {
 public:
  int32_t ChannelNodeKind(int32_t) const override { return kNodeSampler; }
  bool ResolveProgramSource(int32_t, int32_t programWord, TGuid& identity, int32_t& resolvedWord) const override {
    identity = TGuid{};
    resolvedWord = programWord;
    return true;
  }
};

class TKeepWords : public IProgramActivation {
 public:
  bool ActivateProgram(int32_t, int32_t&) override { return false; }
};

// One channel event as text; a note-on of velocity 0 reads as the
// note-off it is.
std::string EventText(const TChanEvent& e) {
  const int kind = e.Status >> 4;
  const bool off = kind == 0x8 || (kind == 0x9 && e.Data2 == 0);
  if (off) return std::to_string(e.Tick) + " off " + std::to_string(e.Data1);
  if (kind == 0x9) return std::to_string(e.Tick) + " on " + std::to_string(e.Data1) + " " + std::to_string(e.Data2);
  if (kind == 0xB) return std::to_string(e.Tick) + " cc " + std::to_string(e.Data1) + " " + std::to_string(e.Data2);
  if (kind == 0xC) return std::to_string(e.Tick) + " program " + std::to_string(e.Data1);
  return std::to_string(e.Tick) + " " + std::to_string(kind) + " " + std::to_string(e.Data1) + " " +
         std::to_string(e.Data2);
}

bool IsNoteText(const std::string& t) { return t.find(" on ") != t.npos || t.find(" off ") != t.npos; }

// A read file's channel events by channel, as text.
std::map<int32_t, std::vector<std::string>> ChannelEvents(const TMidiFileContainer& file) {
  std::map<int32_t, std::vector<std::string>> out;
  for (int i = 0; i < file.Count(); ++i) {
    const TMidiChanContainer& ch = *file.Channel(i);
    for (int32_t k = 0; k < ch.Events.Count(); ++k) out[ch.Key].push_back(EventText(ch.Events.Event(k)));
  }
  return out;
}

std::vector<std::string> Only(const std::vector<std::string>& events, bool notes) {
  std::vector<std::string> out;
  for (const std::string& e : events)
    if (IsNoteText(e) == notes) out.push_back(e);
  return out;
}

int32_t TickOf(const std::string& e) { return std::stoi(e); }

// Notes by tick, the note-offs of a tick first; the order of a chord's
// notes is free.
std::vector<std::string> NotesInOrder(const std::vector<std::string>& events) {
  std::vector<std::string> notes = Only(events, true);
  std::stable_sort(notes.begin(), notes.end(), [](const std::string& a, const std::string& b) {
    const bool aOn = a.find(" on ") != a.npos, bOn = b.find(" on ") != b.npos;
    return TickOf(a) != TickOf(b) ? TickOf(a) < TickOf(b) : aOn != bOn ? !aOn : a < b;
  });
  return notes;
}

class MidiInterchange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    install_ = new TPrivateInstallation;
    InitFolders();
    LoadLanguageFile();
    StartSongModel();
  }
  static void TearDownTestSuite() {
    StopSongModel();
    delete install_;
    install_ = nullptr;
    InitFolders();
  }

  // Imports the fixture (kept as Source and Song) and exports the song;
  // gives the export as our reader reads it. Every export must write each
  // tick's set-up of a channel before its notes.
  std::unique_ptr<TMidiFileContainer> RoundTrip(const std::string& name) {
    const std::vector<uint8_t> bytes = CompileCsv(MidiData() / "interchange" / name, false);
    Source = ReadMidiImage(bytes);
    auto file = ReadMidiImage(bytes);
    EXPECT_TRUE(Source && file) << name;
    if (!file) return nullptr;
    std::unique_ptr<TSyxList> sysex;
    TMidiImportReport report;
    TKeepWords activation;
    Song = Museq_D::CreateFromMidiFile(*file, nullptr, {}, sysex, &activation, report);
    EXPECT_TRUE(Song);
    if (!Song) return nullptr;
    const std::filesystem::path out = MakeTempDir("interchange") / name;
    TWordPlayer player;
    Export = {};
    Song->ExportMidiFile(sysex.get(), &player, &Export)->WriteFile(out.string() + ".mid");
    KeepArtifact(out.string() + ".mid", "interchange/" + name + ".mid");
    auto back = ReadMidiFile(out.string() + ".mid");
    EXPECT_TRUE(back);
    if (!back) return nullptr;
    for (const auto& [channel, events] : ChannelEvents(*back)) {
      int32_t noteTick = -1;
      for (const std::string& e : events) {
        if (IsNoteText(e))
          noteTick = TickOf(e);
        else
          EXPECT_NE(TickOf(e), noteTick) << "channel " << channel << ": " << e << " after a note of its tick";
      }
    }
    return back;
  }

  // Each source channel's notes come back on its channel of the export,
  // in the same order at the same ticks, with its controllers.
  void ExpectNotesAndControllers(const TMidiFileContainer& back, const std::map<int32_t, int32_t>& channelOf) {
    const auto source = ChannelEvents(*Source);
    const auto exported = ChannelEvents(back);
    for (const auto& [channel, events] : source) {
      SCOPED_TRACE("channel " + std::to_string(channel));
      const auto to = channelOf.find(channel);
      const int32_t target = to == channelOf.end() ? channel : to->second;
      ASSERT_TRUE(exported.count(target)) << "not exported";
      const std::vector<std::string>& got = exported.at(target);
      EXPECT_EQ(NotesInOrder(got), NotesInOrder(events));
      for (const std::string& e : Only(events, false))
        if (e.find(" cc ") != e.npos) EXPECT_NE(std::find(got.begin(), got.end(), e), got.end()) << e;
    }
  }

  std::unique_ptr<TMidiFileContainer> Source;
  std::unique_ptr<Museq_D> Song;
  TMidiExportReport Export;
  static TPrivateInstallation* install_;
};
TPrivateInstallation* MidiInterchange::install_ = nullptr;

// Keys of every exported channel, bar by bar (the export writes one per bar).
std::map<int32_t, std::vector<int32_t>> ExportedKeys(const TMidiFileContainer& back) {
  std::map<int32_t, std::vector<int32_t>> out;
  for (int i = 0; i < back.Count(); ++i)
    for (const TExtraObject* x : back.Channel(i)->Extras)
      if (x->Kind == kExtraKey) out[back.Channel(i)->Key].push_back(x->KeyValue());
  return out;
}

TEST_F(MidiInterchange, KeysWithoutAPrefixHoldForTheChannelsOfTheirTrack) {
  struct Case {
    const char* File;
    std::vector<std::vector<int32_t>> Keys;  // of each part, bar by bar
  } cases[] = {
      // A B-flat trumpet among E-flat horns.
      {"keys_per_track.csv", {{-2}, {-4}, {-4}}},
      // A conductor track's keys hold for the parts without keys of their
      // own tracks.
      {"keys_conductor.csv", {{3, -1}, {-2, -2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    auto back = RoundTrip(c.File);
    ASSERT_TRUE(back);
    std::map<int32_t, std::vector<int32_t>> expected;
    for (size_t part = 0; part < c.Keys.size(); ++part) {
      std::vector<int32_t> keys;
      for (barheadtyp* bar = Song->Head; bar; bar = bar->Next)
        keys.push_back(KeyOfPart(*bar->Keys, static_cast<int32_t>(part)));
      EXPECT_EQ(keys, c.Keys[part]) << "part " << part;
      expected[Song->Parts->Items(static_cast<int>(part))->Line] = c.Keys[part];
    }
    EXPECT_EQ(ExportedKeys(*back), expected);
    ExpectNotesAndControllers(*back, {});
  }
}

TEST_F(MidiInterchange, TheFirstChordSoundsAfterItsSetUp) {
  auto back = RoundTrip("setup_chord.csv");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Count(), 1);
  EXPECT_EQ(back->Channel(0)->Key, 0);
  // Bank and program together, the file's reset and volume, then the bend
  // range whole after the reset, all before the chord.
  const std::vector<std::string> events = ChannelEvents(*back).at(0);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 8),
            (std::vector<std::string>{"0 cc 0 1", "0 cc 32 2", "0 program 5", "0 cc 121 0", "0 cc 7 90", "0 cc 101 0",
                                      "0 cc 100 0", "0 cc 6 12"}));
  EXPECT_EQ(Only(events, false).size(), 8u);
  ExpectNotesAndControllers(*back, {});
}

TEST_F(MidiInterchange, SixteenChannelsWithDrumsOnNineKeepEveryChannel) {
  auto back = RoundTrip("sixteen_channels.csv");
  ASSERT_TRUE(back);
  EXPECT_EQ(Export.LinesLeftOut, 0);
  EXPECT_TRUE(Export.Warnings.empty());
  // Channels 10-14 import as lines 11-15 and keep those channels; channel
  // 15, line 16, takes the free channel 10.
  std::map<int32_t, int32_t> channelOf;
  for (int32_t c = 10; c <= 14; ++c) channelOf[c] = c + 1;
  channelOf[15] = 10;
  EXPECT_EQ(back->Count(), 16);
  ExpectNotesAndControllers(*back, channelOf);
}

TEST_F(MidiInterchange, ALastBarOfOnlyAPedalReleaseIsExported) {
  auto back = RoundTrip("pedal_release.csv");
  ASSERT_TRUE(back);
  ExpectNotesAndControllers(*back, {});
  const std::vector<std::string> events = ChannelEvents(*back).at(0);
  EXPECT_EQ(events.back(), "3456 cc 64 0");
  ASSERT_EQ(back->Channel(0)->Tracks.size(), 1u);
  EXPECT_EQ(back->Channel(0)->Tracks[0].EndTick, 6144) << "the track ends with the pedal's bar";
}

}  // namespace
