// What audio parts play after their clips were cut: the song sampled every
// 10 ms gives, for each audio part, the wave and the wave time it plays.
// Every cut must leave those as they were, except where it removed audio.
// The clips play a real WAV file, with tempo changes inside a clip.
#include "files/RichSong.h"

#include "song/MarkStruc.h"
#include "song/NoteFlags.h"
#include "song/PassageLimits.h"
#include "song/Sequence_B.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

constexpr int64_t kStep = 100000;  // 10 ms of song time
constexpr int64_t kVoiceStart = 5000000;

struct TPlayed {
  int32_t Wave = -1;  // -1: silent
  int64_t Time = 0;
  bool operator==(const TPlayed&) const = default;
};

// What the part plays every 10 ms: the latest clip started before the time
// whose region is still playing, as the renderer plays it.
std::vector<TPlayed> Sample(const Museq_A& song, int32_t part) {
  struct TClip {
    int64_t Start;
    const TAudioRegion* Region;
  };
  std::vector<TClip> clips;
  for (barheadtyp* b = song.Head; b; b = b->Next)
    for (TNoteRec* n : ListOf(PartFirstNote(b, part))) {
      if (n->TiePrev) continue;
      const TAudioRegion* r = song.Regions->RegionById(n->RegionId);
      if (r && song.Waves->WaveByKey(r->WaveKey))
        clips.push_back({song.PositionToTime(b, NoteSoundStartTicks(b, *n)), r});
    }
  std::vector<TPlayed> played;
  for (int64_t t = 0; t < song.EndTime; t += kStep) {
    TPlayed p;
    int64_t latest = INT64_MIN;
    for (const TClip& c : clips)
      if (c.Start <= t && t < c.Start + c.Region->Length && c.Start > latest) {
        latest = c.Start;
        p = {c.Region->WaveKey, c.Region->Start + (t - c.Start)};
      }
    played.push_back(p);
  }
  return played;
}

// Row by row: each sample as before, or silent inside [From, To).
void ExpectPlaysAsBefore(const std::vector<TPlayed>& before, const std::vector<TPlayed>& after, int64_t From,
                         int64_t To, const std::string& what) {
  ASSERT_GE(after.size(), before.size()) << what;
  int32_t differing = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    const int64_t t = static_cast<int64_t>(i) * kStep;
    const TPlayed expected = t >= From && t < To ? TPlayed{} : before[i];
    if (after[i] != expected && ++differing <= 3)
      ADD_FAILURE() << what << ": at " << t << " plays wave " << after[i].Wave << " at " << after[i].Time
                    << ", expected wave " << expected.Wave << " at " << expected.Time;
  }
}

const TPartToRowFn kRowOfPart = [](int32_t p) { return p; };
const TRowToPartFn kPartOfRow = [](int32_t r) { return r; };

class AudioClipPlay : public SongFileTest {
 public:
  void SetUp() override {
    SongFileTest::SetUp();
    song = MakeSong<Museq_B>(8);
    AddTempoChange(song->BarByIndex(2), 1536, 140);
    AddTempoChange(song->BarByIndex(5), 1536, 70);
    song->BarsChanged.Mark();
    song->RecalcTiming();
    MakeWave(Dir / "take.wav", 44100 * 20, 2, 32);
    wave = ImportWaveFile(*song->Waves, 0, Dir / "take.wav");
    ASSERT_GT(wave, 0);
    voice = AddPart(*song->Parts, *song->Lines, kPartAudio, 1, "Voice")->Key;
    drums = AddPart(*song->Parts, *song->Lines, kPartAudio, 2, "Drums")->Key;
    voicePassage = song->Passages->AddPassage(0, "Voice", voice, 2, 0, 6, 3071);
    Clip(voice, 2, 6, kVoiceStart, voicePassage);
    Clip(drums, 0, 1, 0, song->Passages->AddPassage(0, "Drums", drums, 0, 0, 1, 3071));
    notes.NewDocument();
    services.Mixer = &mixer;
    services.Player = &maps;
    services.Notes = &notes;
  }
  // A clip of whole-bar pieces over bars first..last playing the wave from start.
  void Clip(int32_t part, int32_t first, int32_t last, int64_t start, int32_t passage) {
    TNoteRec *head = nullptr, *prev = nullptr;
    for (int32_t i = first; i <= last; ++i) {
      TNoteRec* n = AddNote(song->BarByIndex(i), part, 0, 1, 1);
      n->PassageId = passage;
      if (prev) {
        prev->TieNext = n;
        n->TiePrev = prev;
      }
      if (!head) head = n;
      prev = n;
    }
    const int64_t length = song->ToneDuration(song->BarByIndex(first), head);
    SetTieChainRegionFrom(head, song->Regions->AddRegion(wave, "Take", start, start, length));
  }
  int64_t T(int32_t bar, int32_t tick) const { return song->BarTickToTime(bar, tick); }
  void ExpectClean(const std::string& what) {
    for (barheadtyp* b = song->Head; b; b = b->Next) {
      EXPECT_EQ(PartFirstNote(b, -1), nullptr) << what;
      for (int32_t part : {voice, drums})
        for (TNoteRec* n : ListOf(PartFirstNote(b, part))) {
          EXPECT_FALSE(NoteMarked(*n)) << what;
          if (n->TieNext) EXPECT_EQ(n->TieNext->TiePrev, n) << what;
          if (n->TiePrev) EXPECT_EQ(n->TiePrev->TieNext, n) << what;
        }
    }
  }

  std::unique_ptr<Museq_B> song;
  int32_t wave = 0, voice = 0, drums = 0, voicePassage = 0;
  TWordPadForm notes;
  TFakeMixer mixer;
  TFakeInputMaps maps;
  TFakeResolver resolver;
  TSongFileServices services;
};

TEST_F(AudioClipPlay, EveryCutKeepsWhatIsLeftPlaying) {
  struct TRow {
    const char* Name;
    std::function<void(AudioClipPlay&)> Cut;
    int32_t FromBar, FromTick, ToBar, ToTick;  // the audio removed (none when equal)
  };
  const TRow rows[] = {
      {"bar line", [](AudioClipPlay& f) { f.song->CutTiesAtBar(f.song->BarByIndex(4), nullptr); }, 0, 0, 0, 0},
      {"marked run",
       [](AudioClipPlay& f) {
         uint32_t kinds = 0;
         f.song->DeleteMarkedInRect(TMarkRect{3, f.voice, 4, f.voice}, kinds, kRowOfPart, kPartOfRow);
       },
       3, 0, 5, 0},
      {"range inside a bar",
       [](AudioClipPlay& f) { f.song->ClearPartRange(f.voice, 3, 1000, 3, 2000, true, 0xFFFF); }, 3, 1000, 3,
       2000},
      {"range over a bar line",
       [](AudioClipPlay& f) {
         TBigSet parts(64);
         parts.Include(f.voice);
         f.song->DeleteRange(&parts, 3, 768, 4, 1535, false);
       },
       3, 768, 4, 1536},
      {"range over the clip's head",
       [](AudioClipPlay& f) { f.song->DeletePartRange(f.voice, 1, 0, 2, 767); }, 1, 0, 2, 768},
      {"song time",
       [](AudioClipPlay& f) {
         TBigSet set(64);
         set.Include(f.voicePassage);
         std::unique_ptr<TBigSet> added;
         f.song->SplitAtTime(set, true, f.T(4, 1000), &added);
       },
       0, 0, 0, 0},
      {"cut of marked bars",
       [](AudioClipPlay& f) {
         TMarkStruc struc;
         uint32_t kinds = 0;
         const TMarkRect rect{3, f.voice, 4, f.voice};
         f.song->MarkRegion(&rect, 0x7F8, struc, kRowOfPart, kPartOfRow, kinds);
         TBarChainPtr chain;
         std::unique_ptr<TPassagLimes> limits;
         f.song->CopyMarkedBars(chain, limits, struc, true, true);
       },
       3, 0, 5, 0},
  };
  for (const TRow& r : rows) {
    SetUp();
    const auto voiceBefore = Sample(*song, voice), drumsBefore = Sample(*song, drums);
    ASSERT_NE(voiceBefore[static_cast<size_t>(T(4, 0) / kStep)].Wave, -1);
    const int64_t from = T(r.FromBar, r.FromTick), to = T(r.ToBar, r.ToTick);
    r.Cut(*this);
    ExpectPlaysAsBefore(voiceBefore, Sample(*song, voice), from, to, r.Name);
    ExpectPlaysAsBefore(drumsBefore, Sample(*song, drums), 0, 0, std::string(r.Name) + ", other part");
    ExpectClean(r.Name);
  }
}

// The song before and after cuts, kept as files; the one after plays the
// same when opened again.
TEST_F(AudioClipPlay, CutSongSavesAndOpensPlayingTheSame) {
  const fs::path before = Dir / "clips-before.qvr", after = Dir / "clips-after.qvr";
  SaveSong(before, SongPieces(*song), kPackNone, services);
  KeepArtifact(before, "clips-before.qvr");
  const auto voiceBefore = Sample(*song, voice);
  song->DeletePartRange(voice, 3, 768, 4, 1535);
  TBigSet set(64);
  set.Include(voicePassage);
  song->SplitAtTime(set, true, T(5, 1000), nullptr);
  const auto voiceAfter = Sample(*song, voice);
  ExpectPlaysAsBefore(voiceBefore, voiceAfter, T(3, 768), T(4, 1536), "both cuts");
  SaveSong(after, SongPieces(*song), kPackNone, services);
  KeepArtifact(after, "clips-after.qvr");

  std::unique_ptr<TQuorReader> reader;
  ASSERT_TRUE(OpenSongReader(after, reader));
  Museq_A opened;
  TFakeMixerLoader loader;
  TWordPadForm openedNotes;
  TSongOpenServices open{&resolver, &openedNotes, &loader, nullptr};
  EXPECT_TRUE(MoveReaderIntoSong(*reader, opened, after, open).empty());
  EXPECT_EQ(Sample(opened, voice), voiceAfter);
  EXPECT_EQ(Sample(opened, drums), Sample(*song, drums));
}

}  // namespace
}  // namespace quor::test
