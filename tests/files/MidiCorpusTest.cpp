// Replays the MIDI corpus (tests/files/data/midi/corpus: fixtures cut,
// bit-flipped and with forged lengths): every file is read whole, read up
// to a cut, or refused, as its row says. Files the fuzzer finds go into the
// folder with a row here.
#include <gtest/gtest.h>

#include <map>

#include "files/MidiTools.h"
#include "support/Corpus.h"

using namespace quor;
using namespace quor::test;

namespace {

enum class TOutcome { Refused, Whole, Cut };

const std::map<std::string, TOutcome>& Table() {
  static const std::map<std::string, TOutcome> table = {
      {"good_tempo_map.mid", TOutcome::Whole},
      {"good_port.mid", TOutcome::Whole},
      {"cut_in_header.mid", TOutcome::Refused},
      {"cut_in_chunk_head.mid", TOutcome::Cut},
      {"cut_in_event.mid", TOutcome::Cut},
      {"forged_track_length.mid", TOutcome::Whole},
      {"forged_track_count.mid", TOutcome::Whole},
      {"forged_sysex_length.mid", TOutcome::Cut},
      {"forged_meta_length.mid", TOutcome::Cut},
      {"huge_deltas.mid", TOutcome::Whole},
      {"smpte.mid", TOutcome::Refused},
      {"stray_bytes.mid", TOutcome::Cut},
      {"flipped_0.mid", TOutcome::Whole},
      {"flipped_1.mid", TOutcome::Cut},
      {"flipped_2.mid", TOutcome::Whole},
      {"flipped_3.mid", TOutcome::Cut},
      {"piled_at_one_tick.mid", TOutcome::Whole},
  };
  return table;
}

TEST(MidiCorpus, EveryFileIsReadOrRefused) {
  const std::vector<TCorpusFile> files = CorpusFiles(MidiData() / "corpus");
  for (const TCorpusFile& file : files) {
    SCOPED_TRACE(file.Name);
    const auto row = Table().find(file.Name);
    ASSERT_NE(row, Table().end()) << "corpus file without a row in the table";
    auto c = ReadMidiImage(file.Bytes);
    const TOutcome got = !c ? TOutcome::Refused : c->Warnings.CutOffset >= 0 ? TOutcome::Cut : TOutcome::Whole;
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(row->second));
    if (c) {
      EXPECT_GE(c->Count(), 1);
      EXPECT_LE(c->Warnings.CutOffset, static_cast<int64_t>(file.Bytes.size()));
      for (int i = 0; i < c->Count(); ++i) {
        const TMidiChanContainer& ch = *c->Channel(i);
        for (const TTrackSpan& t : ch.Tracks) EXPECT_LE(t.FirstEvent, ch.Events.Count());
      }
    }
  }
  EXPECT_EQ(files.size(), Table().size());
}

TEST(MidiCorpus, DeltasSaturateAtTheLastTick) {
  auto c = ReadMidiImage(FileBytes(MidiData() / "corpus" / "huge_deltas.mid"));
  ASSERT_TRUE(c);
  const TMidiChanContainer& ch = *c->FindItem(0);
  ASSERT_EQ(ch.Events.Count(), 20);
  EXPECT_EQ(ch.Events.Event(0).Tick, 0x1FFFFFF * 8);  // 8F FF FF 7F at 96 per quarter
  EXPECT_EQ(ch.Events.Event(19).Tick, INT32_MAX);
}

}  // namespace
