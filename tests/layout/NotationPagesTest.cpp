// Whole pages of notation: songs for piano, guitar tablature and drums
// laid out and painted (page images for a person to look at), and layout
// and painting on the main thread while the player renders the same song.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "LayoutFixture.h"
#include "ScoreBuilder.h"
#include "layout/PageExport.h"
#include "layout/Sequence_C2.h"
#include "song/RecordingPlayer.h"
#include "song/SongFixture.h"

namespace quor {
namespace {

std::unique_ptr<Museq_C2> StyledSong(std::initializer_list<test::TPartStyle> styles, int32_t bars) {
  SetDefaultPageGeometry();
  auto song = test::MakeSong<Museq_C2>(bars);
  *song->Fonts = test::DefaultFontTable();
  int32_t index = 0;
  for (test::TPartStyle style : styles) {
    TSinglePartData* p = test::AddStyledPart(*song, style, index++);
    test::ShapeBars(*song, p->Key);
    test::FillPart(*song, p->Key, style);
  }
  test::SetScorePageFormat(*song);
  song->SetViewMode(true, 0, false);
  return song;
}

int64_t Ink(const QImage& image) {
  int64_t n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 128) ++n;
  return n;
}

class NotationPages : public test::LayoutTest {};

TEST_F(NotationPages, PianoGuitarAndDrumPages) {
  const char* dir = std::getenv("QUOR_TEST_ARTIFACTS");
  struct TCase {
    const char* name;
    test::TPartStyle style;
  };
  for (const TCase& k : {TCase{"piano", test::TPartStyle::Piano}, TCase{"guitar-tab", test::TPartStyle::Guitar},
                         TCase{"drums", test::TPartStyle::Drums}}) {
    auto song = StyledSong({k.style}, 12);
    const auto pages = RenderPagesToImages(*song, 0, -1, 150);
    ASSERT_FALSE(pages.empty()) << k.name;
    EXPECT_GT(Ink(pages[0]), 2000) << k.name;
    if (dir && *dir) {
      const std::filesystem::path out = std::filesystem::path(dir) / "notation";
      std::filesystem::create_directories(out);
      const auto hi = RenderPagesToImages(*song, 0, -1, 300);
      for (size_t i = 0; i < hi.size(); ++i)
        EXPECT_TRUE(hi[i].save(QString::fromStdString(
            (out / (std::string(k.name) + "-" + std::to_string(i + 1) + ".png")).string())));
    }
  }
}

TEST_F(NotationPages, FormattingWritesOnlyWhatThePlayerNeverReads) {
  auto song = StyledSong({test::TPartStyle::Piano, test::TPartStyle::Guitar}, 12);
  const int32_t piano = song->Parts->PartAt(0)->Key, guitar = song->Parts->PartAt(1)->Key;
  // Every grace note of the song is alone in its slot; each becomes normal.
  int32_t graces = 0;
  for (barheadtyp* b = song->Head; b; b = b->Next)
    for (TNoteRec* n : ListOf(PartFirstNote(b, piano))) graces += NoteIsGrace(*n);
  ASSERT_GT(graces, 0);
  RenderPagesToImages(*song, 0, -1, 50);
  for (barheadtyp* b = song->Head; b; b = b->Next) {
    for (TNoteRec* n : ListOf(PartFirstNote(b, piano))) EXPECT_FALSE(NoteIsGrace(*n));
    for (TNoteRec* n : ListOf(PartFirstNote(b, guitar))) {
      const int s = NoteTabString(*n);
      ASSERT_LT(s, 6);
      EXPECT_GE(n->Pitch, song->Parts->FindPart(guitar)->Tuning[static_cast<size_t>(s)]);
    }
    EXPECT_EQ(b->OwnSlot.FirstNote, nullptr);
  }
}

// The player renders through the song under its playback lock while the
// main thread lays out and paints every page, again and again; layout
// restrings tablature notes (also the lower note of a chord whose notes
// would share a string), turns lone graces into normal notes (an edit once
// the display lock is free), adds the text lines of second voices on the
// digit staff and writes digit-staff and drum pages.
class NotationThreads : public test::LayoutTest {};

TEST_F(NotationThreads, LayoutAndPaintWhileRendering) {
  auto song = StyledSong({test::TPartStyle::Piano, test::TPartStyle::Guitar, test::TPartStyle::Drums,
                          test::TPartStyle::Numbers},
                         16);
  const int32_t piano = song->Parts->PartAt(0)->Key, guitar = song->Parts->PartAt(1)->Key;
  const int32_t numbers = song->Parts->PartAt(3)->Key;
  // Each bar: a guitar C gets the B below it (both would go on one
  // string), and the melody a second voice holding a half note.
  for (barheadtyp* b = song->Head; b; b = b->Next) {
    TNoteRec* n = PartFirstNote(b, guitar);
    while (n && !(n->StartNum == 1 && n->Den == 4)) n = n->Next;
    if (n) {
      n->Pitch = 60;
      auto lower = NewNoteRec();
      *lower = *n;
      lower->Pitch = 59;
      lower->Next = n->Next;
      n->Next = lower.release();
    }
    if (TNoteRec* melody = PartFirstNote(b, numbers)) {
      auto half = NewNoteRec();
      *half = *melody;
      half->LenNum = 2;
      half->NoteValue = 2;
      half->Pitch = static_cast<uint8_t>(melody->Pitch - 5);
      SetNoteVoice(*half, 2);
      half->Next = melody->Next;
      melody->Next = half.release();
    }
  }
  test::TFakeShell shell;
  test::TRecordingPlayer player;
  std::atomic<bool> done{false};
  std::thread renderer([&] {
    for (int i = 0; !done.load(); ++i) {
      const int64_t start = (i % 64) * 512;
      song->RenderRange(i % 64 == 0 ? 2 : 0, &player, start, start + 512, 0, 1);
    }
  });
  for (int round = 0; round < 6; ++round) {
    {
      // The editor brings the graces and unset strings back.
      Museq_A::TEditGuard edit(*song);
      for (barheadtyp* b = song->Head; b; b = b->Next) {
        for (TNoteRec* n : ListOf(PartFirstNote(b, piano)))
          if (n->StartNum == 15 && n->Den == 16) SetNoteGraceBit(*n, true);
        for (TNoteRec* n : ListOf(PartFirstNote(b, guitar))) SetNoteTabString(*n, 15);
      }
    }
    EXPECT_FALSE(RenderPagesToImages(*song, 0, -1, 40).empty());
  }
  done = true;
  renderer.join();
  EXPECT_FALSE(player.Notes().empty());
  for (barheadtyp* b = song->Head; b; b = b->Next) {
    // No two notes of a guitar chord share a string.
    std::vector<int> strings;
    for (TNoteRec* n : ListOf(PartFirstNote(b, guitar)))
      if (n->StartNum == 1 && n->Den == 4) strings.push_back(NoteTabString(*n));
    ASSERT_EQ(strings.size(), 2u);
    EXPECT_NE(strings[0], strings[1]);
    // The second voice's text line is stored with the melody.
    int32_t lines = 0;
    for (TSymbolNode* n : ListOf(PartFirstSymbol(b, numbers))) lines += n->Kind == 120 && n->SubKind == 0;
    EXPECT_EQ(lines, 1);
  }
}

}  // namespace
}  // namespace quor
