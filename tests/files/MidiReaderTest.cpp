// Reading Standard MIDI Files: CSV fixtures compiled by csvmidi (with and
// without running status) checked against mido and against what the
// reader must keep, and byte-built files for what csvmidi cannot write.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "files/MidiTools.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Rounding.h"

using namespace quor;
using namespace quor::test;

namespace {

// Both readers of this list, the running-status test and the mido comparison, go through every
// name, so a fixture added here must also be readable by mido. The fixture tempo_late is read by
// its own test alone.
const char* const kCsvFixtures[] = {"tempo_map", "tempo_limits", "prefix16", "port", "no_channel_events"};

// With expand false the compiled image uses running status, with true it repeats every status
// byte. A refused image fails the test here but still returns null, so callers assert the pointer
// before they use it.
std::unique_ptr<TMidiFileContainer> ReadCsvFixture(const std::string& name, bool expand) {
  const std::vector<uint8_t> bytes = CompileCsv(MidiData() / (name + ".csv"), expand);
  auto c = ReadMidiImage(bytes);
  EXPECT_TRUE(c) << name;
  return c;
}

// The texts keep the list's order, so comparing them checks the sequence as well as the content.
// An entry such as 9@2304:6/8 gives the kind, the tick and the value.
std::vector<std::string> Texts(const TExtraList& list) {
  std::vector<std::string> out;
  for (const TExtraObject* x : list) out.push_back(ExtraText(*x));
  return out;
}

TEST(MidiReader, RunningStatusAndFullStatusGiveTheSameContainer) {
  for (const char* name : kCsvFixtures) {
    SCOPED_TRACE(name);
    auto packed = ReadCsvFixture(name, false);
    auto expanded = ReadCsvFixture(name, true);
    ASSERT_TRUE(packed && expanded);
    // Comparing text instead of fields lets a failure show where the two containers differ.
    EXPECT_EQ(ContainerText(*packed), ContainerText(*expanded));
  }
}

// Every channel event equals mido's (status, data, port x 16 + channel, and
// the tick at 768 per quarter), and the tick is both the exactly rounded
// tick and the one an extended-precision accumulator of the deltas gives.
TEST(MidiReader, ChannelEventsEqualMidosReading) {
  for (const char* name : kCsvFixtures) {
    SCOPED_TRACE(name);
    // The image goes through a real file because mido reads it by path; our reader then opens the
    // same file, so both see identical bytes.
    const std::filesystem::path mid = MakeTempDir("mido") / "f.mid";
    WriteBytes(mid, CompileCsv(MidiData() / (std::string(name) + ".csv"), false));
    int status = 0;
    std::istringstream dump(MidoDump(mid, status));
    // A failed mido run stops the test here, since an empty dump would leave the loop below with
    // nothing to compare.
    ASSERT_EQ(status, 0);
    auto c = ReadMidiFile(mid);
    ASSERT_TRUE(c);

    // The counter runs on across tracks and is not reset at a track word. The container joins the
    // events of all tracks on a channel, so the second track's events must follow the first's
    // there.
    std::map<int32_t, int32_t> next;  // channel key -> next event index
    std::string word;
    int64_t division = 0, raw = 0;
    long double accumulator = 0;
    size_t seen = 0;
    while (dump >> word) {
      if (word == "division") {
        dump >> division;
      } else if (word == "track") {
        int n;
        dump >> n;
        // Deltas count from the start of their own track, so both clocks restart with each one.
        raw = 0;
        accumulator = 0;
      } else {
        int64_t delta;
        dump >> delta;
        // The time of every dumped entry is added before those that are not channel events are
        // skipped; otherwise the events after a meta event would be expected too early.
        raw += delta;
        accumulator += static_cast<long double>(delta) * 768 / division;
        if (word != "c") continue;
        int port, st, d1, d2 = 0;
        dump >> port >> st >> d1;
        // The mask ignores the bit that separates 0xC from 0xD, so 0xC5 and 0xD5 both give 0xC0.
        // Program change and channel pressure carry one data byte, and for them d2 stays 0.
        if ((st & 0xE0) != 0xC0) dump >> d2;
        // Port 1 with channel 3 gives key 19, a container apart from key 3 on port 0.
        const int32_t key = port * 16 + (st & 0x0F);
        const TMidiChanContainer* ch = c->FindItem(key);
        ASSERT_TRUE(ch) << "key " << key;
        const int32_t index = next[key]++;
        ASSERT_LT(index, ch->Events.Count());
        const TChanEvent e = ch->Events.Event(index);
        EXPECT_EQ(e.Status, st);
        EXPECT_EQ(e.Data1, d1);
        EXPECT_EQ(e.Data2, d2);
        // Integer rounding with halves going to even. At division 1536, raw 1 gives q 0 and r 768,
        // exactly half, and stays 0 because q is even; raw 3 gives q 1 with the same remainder and
        // becomes 2.
        const int64_t q = raw * 768 / division, r = raw * 768 % division;
        const int64_t exact = q + (2 * r > division || (2 * r == division && (q & 1)));
        EXPECT_EQ(e.Tick, exact) << "raw " << raw;
        EXPECT_EQ(e.Tick, RoundEven64(accumulator)) << "raw " << raw;
        ++seen;
      }
    }
    // The loop proves that each event mido reports is in the container; the totals prove that the
    // container holds no others.
    int32_t total = 0;
    for (int i = 0; i < c->Count(); ++i) total += c->Channel(i)->Events.Count();
    EXPECT_EQ(static_cast<size_t>(total), seen);
  }
}

TEST(MidiReader, TempoMapInTheFirstTrackAndFirstTemposOfLaterTracks) {
  auto c = ReadCsvFixture("tempo_map", false);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->TrackNumber, 3);
  EXPECT_DOUBLE_EQ(c->InitialTempo, 80.0);  // the last track's first tempo wins
  // Extras stay in reading order and are not sorted by tick: the later track's tempo at 1152
  // stands after the marker at 4608. The tempo of 80 went into InitialTempo and has no entry here.
  EXPECT_EQ(Texts(c->Extras),
            (std::vector<std::string>{"3@0:\"Tempo map\"", "2@0:\"(c) The Band\"", "9@0:3/4", "10@0:2", "8@2304:150",
                                      "9@2304:6/8", "7@4608:\"Chorus\"", "8@1152:133.333"}));
  ASSERT_TRUE(c->FileKey());
  // The same value as the entry 10@0:2 in the list above.
  EXPECT_EQ(c->FileKey()->KeyValue(), 2);
  const TMidiChanContainer* piano = c->FindItem(0);
  ASSERT_TRUE(piano);
  EXPECT_EQ(Texts(piano->Extras), (std::vector<std::string>{"4@0:\"Piano\""}));
  int32_t high, low;
  EXPECT_EQ(piano->NoteRange(high, low), 2);
  EXPECT_EQ(high, 64);
  EXPECT_EQ(low, 60);
  ASSERT_EQ(piano->Tracks.size(), 1u);
  EXPECT_EQ(piano->Tracks[0].EndTick, 1600);  // its end of track at 1000 of 480
  const TMidiChanContainer* second = c->FindItem(1);
  ASSERT_TRUE(second);
  // Tracks are numbered from 1, so the last of three is 3.
  EXPECT_EQ(second->Tracks[0].Track, 3);
  // 500 ticks at 480 per quarter: 500 x 768 / 480 = 800.
  EXPECT_EQ(second->Tracks[0].EndTick, 800);
  EXPECT_EQ(c->FirstEventTick(), 0);
}

// A first tempo in the middle of the song is a change there: the bars
// before it play at 120.
TEST(MidiReader, AFirstTempoAfterTheStartIsAChangeThere) {
  auto c = ReadCsvFixture("tempo_late", false);
  ASSERT_TRUE(c);
  EXPECT_DOUBLE_EQ(c->InitialTempo, 120.0);
  // The last argument picks among the extras of this kind, counted from 0.
  const TExtraObject* change = FindExtraObject(c->Extras, kExtraTempo, 0);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->Tick, 3072);  // bar 2 of 4/4 at 768 a quarter
  EXPECT_DOUBLE_EQ(change->Tempo(), 60.0);
}

TEST(MidiReader, FirstTempoIsLimitedAndLaterTemposAreNot) {
  auto c = ReadCsvFixture("tempo_limits", false);
  ASSERT_TRUE(c);
  // The first tempo stops at 1000, while the later change to 2000 below is kept whole.
  EXPECT_DOUBLE_EQ(c->InitialTempo, 1000.0);
  const TExtraObject* fast = FindExtraObject(c->Extras, kExtraTempo, 0);
  const TExtraObject* slow = FindExtraObject(c->Extras, kExtraTempo, 1);
  ASSERT_TRUE(fast && slow);
  EXPECT_DOUBLE_EQ(fast->Tempo(), 2000.0);
  // The slowest tempo three bytes can hold: 60,000,000 / 16,777,215 microseconds per quarter is
  // about 3.5763.
  EXPECT_NEAR(slow->Tempo(), 3.5763, 1e-4);
  EXPECT_EQ(c->FindItem(9)->Events.Event(1).Tick, 56);
}

TEST(MidiReader, ChannelPrefixOf16DropsWhatFollows) {
  // The capture must exist before the file is read, or the check for the trace text below would
  // have nothing to look at.
  TTraceCapture trace;
  auto c = ReadCsvFixture("prefix16", false);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->CurrentChannel, nullptr);
  const TMidiChanContainer* flute = c->FindItem(2);
  ASSERT_TRUE(flute);
  EXPECT_EQ(Texts(flute->Extras), (std::vector<std::string>{"5@0:\"Flute\"", "10@0:-1"}));
  EXPECT_EQ(Texts(c->Extras), (std::vector<std::string>{"3@0:\"Song\""}));
  // The key signature behind the prefix of 16 is counted as dropped. It goes neither to the flute
  // nor to the file's own list.
  EXPECT_EQ(c->Warnings.DroppedKeySignatures, 1);
  EXPECT_FALSE(trace.Contains("chantext"));
  // Ticks of 1536 per quarter meet halves: rounded to even.
  std::vector<int32_t> ticks;
  // At 1536 per quarter two raw ticks make one of ours. Values of 1.5 and 2.5 both round to 2 and
  // 3.5 rounds to 4, where rounding halves up would give 2, 3 and 4.
  for (int32_t i = 0; i < flute->Events.Count(); ++i) ticks.push_back(flute->Events.Event(i).Tick);
  EXPECT_EQ(ticks, (std::vector<int32_t>{0, 2, 2, 4}));
}

TEST(MidiReader, PortSelectsTheContainerAndChannelPrefixDoesNot) {
  auto c = ReadCsvFixture("port", false);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Port, 1);
  // Key 3 is the prefix's channel without the port added; key 19 is port 1 x 16 + channel 3. The
  // name and key signature land in the first, the played events in the second.
  const TMidiChanContainer* prefixed = c->FindItem(3);
  const TMidiChanContainer* played = c->FindItem(19);
  ASSERT_TRUE(prefixed && played);
  EXPECT_EQ(prefixed->Events.Count(), 0);
  EXPECT_EQ(Texts(prefixed->Extras), (std::vector<std::string>{"4@0:\"Strings\"", "10@0:3"}));
  EXPECT_EQ(played->Events.Count(), 8);
  // The third argument says whether the data byte must match, the fourth is the index to start
  // from, and the last counts matches from 0. Asking for match 2 therefore wants a third note-on,
  // and -1 means not found.
  EXPECT_EQ(played->FindEvent(4, 0, false, 0, 0), 5);   // the program change
  EXPECT_EQ(played->FindEvent(1, 71, true, 0, 0), 1);   // note-on of 71
  EXPECT_EQ(played->FindEvent(1, 0, false, 0, 2), -1);  // only two note-ons
  EXPECT_EQ(played->FindEvent(6, 0, false, 9, 0), -1);  // past the end
}

TEST(MidiReader, FileWithoutChannelEventsGivesOneEmptyChannel) {
  auto c = ReadCsvFixture("no_channel_events", false);
  ASSERT_TRUE(c);
  // Callers can rely on at least channel 0 being there, even when nothing was played.
  ASSERT_EQ(c->Count(), 1);
  EXPECT_EQ(c->Channel(0)->Key, 0);
  EXPECT_EQ(c->Channel(0)->Events.Count(), 0);
  // The largest int32_t stands for no event at all, so it compares as later than any real tick.
  EXPECT_EQ(c->FirstEventTick(), 2147483647);
  int32_t high, low;
  // Without notes the range comes back inverted, high 0 below low 127, so the return value of 0
  // must be looked at before the bounds are used.
  EXPECT_EQ(c->Channel(0)->NoteRange(high, low), 0);
  EXPECT_EQ(high, 0);
  EXPECT_EQ(low, 127);
  EXPECT_DOUBLE_EQ(c->InitialTempo, 120.0);
  EXPECT_FALSE(c->Warnings.Any());
}

// ---- Byte-built files ---------------------------------------------------------

using Bytes = std::vector<uint8_t>;
// A delta of 0 followed by the end-of-track meta event, which has no data.
const Bytes kEnd{0x00, 0xFF, 0x2F, 0x00};

// Lets a test write one event per brace group, delta time first, and join the groups into a track
// body.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// "tick status d1 d2" of every channel event of a key.
std::vector<std::string> EventsOf(const TMidiFileContainer& c, int32_t key) {
  // A missing channel gives an empty list, so a comparison fails with readable output instead of a
  // null dereference.
  std::vector<std::string> out;
  const TMidiChanContainer* ch = c.FindItem(key);
  if (!ch) return out;
  for (int32_t i = 0; i < ch->Events.Count(); ++i) {
    const TChanEvent e = ch->Events.Event(i);
    // A new stream for each event keeps the tick decimal, since hex stays set once used. The casts
    // to int print the bytes as numbers, not as characters.
    std::ostringstream s;
    s << e.Tick << " " << std::hex << int(e.Status) << " " << int(e.Data1) << " " << int(e.Data2);
    out.push_back(s.str());
  }
  return out;
}

TEST(MidiReader, RunningStatusAcrossMetaAndSysex) {
  // Across a meta event the running status goes on; a SysEx ends it, and the
  // data byte after it is skipped.
  const Bytes track = Cat({{0x00, 0x90, 0x3C, 0x40}, {0x00, 0xFF, 0x01, 0x02, 'h', 'i'}, {0x60, 0x3E, 0x40},
                           {0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7}, {0x00, 0x40}, {0x00, 0x90, 0x41, 0x40}, kEnd});
  // At 96 per quarter the delta 0x60 is one quarter, so the second note lies at 768. It has no
  // status byte of its own and shows that the 0x90 outlived the text event.
  auto c = ReadMidiImage(Smf(0, 96, {track}));
  ASSERT_TRUE(c);
  EXPECT_EQ(EventsOf(*c, 0), (std::vector<std::string>{"0 90 3c 40", "768 90 3e 40", "768 90 41 40"}));
  const TExtraObject* sysex = FindExtraObject(c->Extras, kExtraSysex, 0);
  ASSERT_TRUE(sysex);
  // The status byte 0xF0 is kept in front of the three data bytes; the length byte of the file is
  // not.
  EXPECT_EQ(sysex->Size, 4);
  EXPECT_EQ(sysex->Data, (Bytes{0xF0, 0x7E, 0x7F, 0xF7}));
  // The text had no channel to go to.
  EXPECT_TRUE(c->Channel(0)->Extras.Count() == 0);
}

TEST(MidiReader, ChunkLayoutsOfOtherWriters) {
  const Bytes note{0x00, 0x90, 0x3C, 0x40};
  // Four bytes of note and four of end of track, so the true chunk length is 8. The second track
  // plays on channel 1, which shows whether the reader found the chunk after a wrong length.
  const Bytes t1 = Cat({note, kEnd});
  const Bytes t2 = Cat({{0x00, 0x91, 0x3C, 0x40}, kEnd});
  // The length is passed apart from the body so that a case can declare a wrong one. It is written
  // high byte first, as the format demands.
  auto chunk = [](const char* id, const Bytes& body, uint32_t length) {
    Bytes b(id, id + 4);
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(length >> (8 * i)));
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  // A header that announces two tracks but carries none; the cases append their own chunks.
  const Bytes header = Smf(1, 96, {}, 2);
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"foreign chunk", Cat({header, chunk("XFIH", {1, 2, 3, 4}, 4), chunk("MTrk", t1, 8), chunk("MTrk", t2, 8)})},
      {"bytes after end of track",
       Cat({header, chunk("MTrk", Cat({t1, {0x00, 0x90, 0x01}}), 11), chunk("MTrk", t2, 8)})},
      {"length too long", Cat({header, chunk("MTrk", t1, 5000), chunk("MTrk", t2, 8)})},
      {"length too short", Cat({header, chunk("MTrk", t1, 3), chunk("MTrk", t2, 8)})},
      {"length zero", Cat({header, chunk("MTrk", t1, 0), chunk("MTrk", t2, 8)})},
      {"trailing bytes", Cat({header, chunk("MTrk", t1, 8), chunk("MTrk", t2, 8), {0, 0, 0x0D, 0x0A}})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = ReadMidiImage(k.file);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->TrackNumber, 2);
    EXPECT_EQ(EventsOf(*c, 0), (std::vector<std::string>{"0 90 3c 40"}));
    EXPECT_EQ(EventsOf(*c, 1), (std::vector<std::string>{"0 91 3c 40"}));
    // None of these layouts is worth a warning. With 5000 declared for an eight-byte track, the
    // second is still found, so the end-of-track event outranks the declared length.
    EXPECT_FALSE(c->Warnings.Any()) << ContainerText(*c);
  }
}

// Damage that leaves every track read but is worth a word: the header
// counts tracks that are not there, or bytes follow the last track. A few
// stray bytes, zero padding and foreign chunks stay silent.
TEST(MidiReader, MissingTracksAndBytesAfterTheLastAreReported) {
  const Bytes t1 = Cat({{0x00, 0x90, 0x3C, 0x40}, kEnd});
  const Bytes two = Smf(1, 96, {t1, t1});
  // Nonzero on purpose, because zero padding is not reported. An uncounted third track is reported
  // by its size too: 8 bytes of chunk head and 8 of body make 16.
  const Bytes junk(20, 0xAB);
  struct Case {
    const char* name;
    Bytes file;
    int32_t declared, found;
    int64_t trailing;
  } cases[] = {
      {"header counts five", Smf(1, 96, {t1, t1}, 5), 5, 2, 0},
      {"garbage after the last", Cat({two, junk}), 0, 0, 20},
      {"a track the header does not count", Smf(1, 96, {t1, t1, t1}, 2), 0, 0, 16},
      {"zero padding", Cat({two, Bytes(64, 0)}), 0, 0, 0},
      {"foreign chunk after the last", Cat({two, {'X', 'F', 'I', 'H', 0, 0, 0, 2, 1, 2}}), 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = ReadMidiImage(k.file);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->TrackNumber, 2);
    // Both track counts stay 0 unless the header promised more tracks than were found, so nonzero
    // values already mean a warning.
    EXPECT_EQ(c->Warnings.DeclaredTracks, k.declared);
    EXPECT_EQ(c->Warnings.TracksFound, k.found);
    EXPECT_EQ(c->Warnings.TrailingBytes, k.trailing);
    EXPECT_EQ(c->Warnings.Lines().size(), k.declared || k.trailing ? 1u : 0u);
  }
}

TEST(MidiReader, OverlongTimeEndsItsTrack) {
  // Four bytes with the high bit set and then a fifth: a variable-length number may take four at
  // most. The note behind it is lost with the rest of its track, but the next track is read as
  // usual.
  const Bytes t1 = Cat({{0x00, 0x90, 0x3C, 0x40}, {0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 0x3E, 0x40}, kEnd});
  const Bytes t2 = Cat({{0x00, 0x91, 0x3C, 0x40}, kEnd});
  auto c = ReadMidiImage(Smf(1, 96, {t1, t2}));
  ASSERT_TRUE(c);
  EXPECT_EQ(EventsOf(*c, 0), (std::vector<std::string>{"0 90 3c 40"}));
  EXPECT_EQ(EventsOf(*c, 1), (std::vector<std::string>{"0 91 3c 40"}));
}

TEST(MidiReader, FileCutShortKeepsWhatCameBefore) {
  const Bytes t1 = Cat({{0x00, 0x90, 0x3C, 0x40}, {0x10, 0x90, 0x3E, 0x40}, kEnd});
  const Bytes whole = Smf(1, 96, {t1, t1});
  // Header 14, chunk head 8 and body 12 put the second chunk at 34. Its events begin at 42, so
  // keeping 48 bytes cuts the second event, which starts at 46; that start is the offset reported,
  // and three notes remain.
  const size_t secondTrack = 14 + 8 + t1.size();
  struct Case {
    const char* name;
    size_t keep;
    int64_t cutAt;
    size_t notes;
  } cases[] = {
      {"inside an event", secondTrack + 8 + 6, static_cast<int64_t>(secondTrack + 8 + 4), 3},
      {"inside a chunk head", secondTrack + 3, static_cast<int64_t>(secondTrack), 2},
      {"before the end of track", secondTrack + 8 + 8, static_cast<int64_t>(secondTrack + 16), 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = ReadMidiImage(std::span(whole).first(k.keep));
    ASSERT_TRUE(c);
    // Both tracks play on channel 0, so this counts the notes of the whole first track and of what
    // is left of the second.
    EXPECT_EQ(EventsOf(*c, 0).size(), k.notes);
    EXPECT_EQ(c->Warnings.CutOffset, k.cutAt);
    ASSERT_EQ(c->Warnings.Lines().size(), 1u);
    EXPECT_NE(c->Warnings.Lines()[0].find(std::to_string(k.cutAt)), std::string::npos);
  }
}

TEST(MidiReader, RefusedHeaders) {
  const Bytes track = Cat({{0x00, 0x90, 0x3C, 0x40}, kEnd});
  // The high bit of the division marks SMPTE time: 0xE7 is -25 as a signed byte, for 25 frames a
  // second, with 0x28 = 40 ticks in each.
  Bytes smpte = Smf(0, 0xE728, {track});
  Bytes format2 = Smf(2, 96, {track});
  Bytes zero = Smf(0, 0, {track});
  Bytes shortLength = Smf(0, 96, {track});
  // The lowest byte of the header length, which is normally 6.
  shortLength[7] = 5;
  Bytes notMidi = Smf(0, 96, {track});
  notMidi[0] = 'R';
  // The shortened header stops after 12 of its 14 bytes, just before the division, so it is
  // refused for its size and not for SMPTE time.
  for (const auto& [name, bytes] : std::vector<std::pair<const char*, Bytes>>{
           {"SMPTE", smpte},
           {"format 2", format2},
           {"division 0", zero},
           {"header length 5", shortLength},
           {"no MThd", notMidi},
           {"header cut short", Bytes(smpte.begin(), smpte.begin() + 12)},
           {"empty", {}}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ReadMidiImage(bytes));
  }
  EXPECT_FALSE(ReadMidiFile(MakeTempDir("nofile") / "missing.mid"));
  // A folder in place of a file must also give null.
  EXPECT_FALSE(ReadMidiFile(MakeTempDir("folder")));
}

TEST(MidiReader, LongerHeaderAndManyTracks) {
  const Bytes track = Cat({{0x00, 0x90, 0x3C, 0x40}, kEnd});
  Bytes longer = Smf(0, 96, {track});
  // The header declares 8 bytes, and the two extra ones go in right behind the usual 14. They must
  // be skipped by the declared length, or they would be taken for the start of the track chunk.
  longer[7] = 8;
  longer.insert(longer.begin() + 14, {0xAA, 0xBB});
  auto c = ReadMidiImage(longer);
  ASSERT_TRUE(c);
  EXPECT_EQ(EventsOf(*c, 0), (std::vector<std::string>{"0 90 3c 40"}));

  // 256 is the first track count that needs the high byte of the header field.
  std::vector<Bytes> tracks(256, track);
  c = ReadMidiImage(Smf(1, 96, tracks));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->TrackNumber, 256);
  EXPECT_EQ(c->Channel(0)->Events.Count(), 256);
  EXPECT_EQ(c->Channel(0)->Tracks.size(), 256u);
  // Each track adds one event to the channel, so the last begins at index 255.
  EXPECT_EQ(c->Channel(0)->Tracks[255].FirstEvent, 255);
}

TEST(MidiReader, BrokenEventsAndMetaEventsAreLeftOut) {
  const Bytes track = Cat({
      {0x00, 0x90, 0x3C, 0x80},                    // data byte with bit 7: dropped
      {0x00, 0x90, 0x3E, 0x40},
      {0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1},        // tempo too short
      {0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00},  // tempo of 0 microseconds
      {0x00, 0xFF, 0x58, 0x04, 0x00, 0x02, 24, 8}, // numerator 0
      {0x00, 0xFF, 0x58, 0x04, 0x04, 0x08, 24, 8}, // denominator 2^8
      {0x00, 0xFF, 0x58, 0x01, 0x04},              // meter too short
      {0x00, 0xFF, 0x20, 0x00},                    // empty channel prefix
      {0x00, 0xFF, 0x21, 0x00},                    // empty port
      {0x00, 0xFF, 0x59, 0x00},                    // empty key
      {0x00, 0xFF, 0x58, 0x04, 0x05, 0x03, 24, 8}, // 5/8 kept
      {0x00, 0xF4},                                // system byte ignored
      {0x00, 0x3F, 0x40},                          // running status continues after it
      kEnd});
  auto c = ReadMidiImage(Smf(0, 96, {track}));
  ASSERT_TRUE(c);
  EXPECT_EQ(EventsOf(*c, 0), (std::vector<std::string>{"0 90 3e 40", "0 90 3f 40"}));
  // Two tempos, three meters, and the empty prefix, port and key make 8. The dropped note and the
  // system byte are not meta events and do not count.
  EXPECT_EQ(c->Warnings.IgnoredMetaEvents, 8);
  EXPECT_EQ(Texts(c->Extras), (std::vector<std::string>{"9@0:5/8"}));
  // Neither bad tempo replaces the default of 120.
  EXPECT_DOUBLE_EQ(c->InitialTempo, 120.0);
}

TEST(MidiReader, ForgedLengthsAreCutsNotAllocations) {
  for (uint8_t status : {uint8_t{0xF0}, uint8_t{0xFF}}) {
    Bytes track{0x00, 0x90, 0x3C, 0x40, 0x00, status};
    if (status == 0xFF) track.push_back(0x01);
    // The length bytes decode to 1 << 21 = 2,097,152, but a single byte follows. A meta event has
    // its type byte before the length, which is why only 0xFF gets the extra 0x01 above.
    track.insert(track.end(), {0x81, 0x80, 0x80, 0x00, 'x'});  // 2 MB claimed
    auto c = ReadMidiImage(Smf(0, 96, {track}));
    ASSERT_TRUE(c);
    EXPECT_EQ(EventsOf(*c, 0).size(), 1u);
    // The cut is reported where the event with the false length begins, at its delta time, and
    // nothing of that event is kept.
    EXPECT_EQ(c->Warnings.CutOffset, 14 + 8 + 4);
    EXPECT_EQ(c->Extras.Count(), 0);
  }
}

// Sends one text through the reader behind a channel prefix of 0, in the second track, and looks
// for it in channel 0. The words refused and none keep a rejected file apart from a text that was
// left out.
std::string TextOfMeta(uint8_t type, const Bytes& text) {
  Bytes track{0x00, 0xFF, 0x20, 0x01, 0x00};
  track.insert(track.end(), {0x00, 0xFF, type});
  // The length always takes two bytes, which holds up to 16383: 300 becomes 0x82 0x2C, and 5
  // becomes 0x80 0x05, longer than needed but valid.
  track.push_back(static_cast<uint8_t>(0x80 | (text.size() >> 7)));
  track.push_back(static_cast<uint8_t>(text.size() & 0x7F));
  track.insert(track.end(), text.begin(), text.end());
  track.insert(track.end(), kEnd.begin(), kEnd.end());
  auto c = ReadMidiImage(Smf(1, 96, {{0x00, 0xFF, 0x2F, 0x00}, track}));
  if (!c) return "refused";
  const TMidiChanContainer* ch = c->FindItem(0);
  if (!ch || ch->Extras.Count() == 0) return "none";
  return ch->Extras.Items(0)->Text();
}

TEST(MidiReader, TextsAreUtf8OrWindows1252) {
  // With the two bytes of the last letter this makes 256. A plain cut at 255 would leave half a
  // character, so the whole letter goes and 254 remain.
  Bytes longUtf8(254, 'a');
  longUtf8.push_back(0xC3);  // an é in UTF-8 straddling byte 255
  longUtf8.push_back(0xA9);
  struct Case {
    const char* name;
    uint8_t type;
    Bytes text;
    std::string expected;
  } cases[] = {
      {"UTF-8", 0x03, {'C', 'a', 'f', 0xC3, 0xA9}, "Caf\xC3\xA9"},
      {"Windows-1252", 0x03, {'C', 'a', 'f', 0xE9}, "Caf\xC3\xA9"},
      {"1252 euro", 0x04, {0x80, '5'}, "\xE2\x82\xAC" "5"},
      {"trimmed, up to the zero", 0x04, {' ', 'O', 'b', 'o', 'e', 0x09, 0x00, 'x'}, "Oboe"},
      {"cut at 255", 0x03, Bytes(300, 'b'), std::string(255, 'b')},
      {"UTF-8 cut whole", 0x03, longUtf8, std::string(254, 'a')},
      {"lyric without controls", 0x05, {'l', 0x0D, 'a', 0x0A, ' ', 'l', 'a', ' '}, "la la"},
      {"lyric of controls only", 0x05, {0x0D, 0x0A}, "none"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(TextOfMeta(k.type, k.text), k.expected);
  }
}

TEST(MidiReader, TrackEndsAndParameterNumbers) {
  // Two tracks on one channel: where each begins and ends.
  const Bytes t1 = Cat({{0x00, 0xB0, 101, 0}, {0x00, 100, 0}, {0x00, 99, 1}, {0x00, 6, 2}, {0x60, 0xFF, 0x2F, 0x00}});
  // No end of track here, so the end tick must come from the last event: 0x30 is 48 of 96, which
  // gives 384.
  const Bytes t2 = Cat({{0x00, 0xB0, 99, 1}, {0x00, 98, 8}, {0x00, 7, 100}, {0x00, 6, 64}, {0x30, 0x90, 60, 1}});
  auto c = ReadMidiImage(Smf(1, 96, {t1, t2}));
  ASSERT_TRUE(c);
  const TMidiChanContainer& ch = *c->FindItem(0);
  ASSERT_EQ(ch.Tracks.size(), 2u);
  EXPECT_EQ(ch.Tracks[0].FirstEvent, 0);
  EXPECT_EQ(ch.Tracks[0].EndTick, 768);  // its end of track
  // The first track put four controllers into the channel, at indexes 0 to 3.
  EXPECT_EQ(ch.Tracks[1].FirstEvent, 4);
  EXPECT_EQ(ch.Tracks[1].EndTick, 384);  // its last event
  bool registered;
  int32_t high, low;
  // Data entry 6 of the first track: 99 is nearest, so the pair is 99/98,
  // and there is no 98 before it.
  EXPECT_FALSE(ch.FindParameterNumber(registered, high, low, 3));
  EXPECT_FALSE(registered);
  // The results are event indexes, not controller values: 2 is where the 99 stands and -1 says
  // that its partner is missing. The complete 101/100 pair further back is not used instead.
  EXPECT_EQ(high, 2);
  EXPECT_EQ(low, -1);
  // The search looks at events before the given index, so the 99 at index 2 itself does not count
  // and the pair at 0 and 1 is found.
  EXPECT_TRUE(ch.FindParameterNumber(registered, high, low, 2));
  EXPECT_TRUE(registered);
  EXPECT_EQ(high, 0);
  EXPECT_EQ(low, 1);
  // The volume at index 6 lies between the pair and the data entry and is passed over.
  EXPECT_TRUE(ch.FindParameterNumber(registered, high, low, 7));
  EXPECT_FALSE(registered);
  EXPECT_EQ(high, 4);
  EXPECT_EQ(low, 5);
  // Index 0 has nothing before it and index 9 is one past the channel's nine events; both give -1
  // for the two halves.
  for (int32_t at : {0, 9}) {
    EXPECT_FALSE(ch.FindParameterNumber(registered, high, low, at));
    EXPECT_EQ(high, -1);
    EXPECT_EQ(low, -1);
  }
}

}  // namespace
