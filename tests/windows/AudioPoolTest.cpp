// The audio pool window on real WAV files: the tree and the song's notices,
// the zoomed view's fit, the overview and zoomed-view mice, auditions,
// regions made, resized, renamed and deleted with their undo steps, dropped
// files, the recording folder, the drag data and the placement. Screenshots
// go to $QUOR_TEST_ARTIFACTS/windows/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/AudioFileNameManager.h"
#include "base/Folders.h"
#include "base/LangTable.h"
#include "base/QuorRegistry.h"
#include "files/Sequence_D.h"
#include "files/UndoStuff.h"
#include "song/RegionCollection.h"
#include "song/SongModel.h"
#include "song/SongText.h"
#include "song/WaveCollection.h"
#include "support/FakePrompts.h"
#include "support/PrivateInstallation.h"
#include "support/TestFonts.h"
#include "support/WaveFiles.h"
#include "support/WidgetsApplication.h"
#include "widgets/Resources.h"
#include "widgets/WindowHost.h"
#include "widgets/WindowPlacement.h"
#include "widgets/XorOverlay.h"
#include "windows/AudioPool.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

using windows::TAudioPoolForm;

// Drives the pool window with real wave files and a real song, while recording lambdas stand in
// for the player. Tests act through tree selection, mouse and key events, actions or direct calls
// to the form, then compare the form's fields, the song's waves and regions, the undo caption and
// the recorded calls. Song times are in units of 100 ns, file positions in bytes and audition
// lengths in frames. Player refreshes are posted, so Pump has to run before syncs is checked. The
// registry and language table are shared by the suite; song, form and undo stack are new for each
// test.
constexpr int32_t kRate = 48000;

// One recorded AuditionWaveFile call. Offset is a byte position in the file, header included,
// while Frames counts sample frames; the defaulted comparison lets whole lists be checked at once.
struct TAudition {
  std::string File;
  int64_t Offset;
  int32_t Frames;
  bool operator==(const TAudition&) const = default;
};

// Does nothing when the variable is unset or empty, so a plain test run writes no images. The
// result of the save is not checked.
void SavePoolShot(QWidget& w, const std::string& name) {
  const char* root = std::getenv("QUOR_TEST_ARTIFACTS");
  if (!root || !*root) return;
  const fs::path dir = fs::path(root) / "windows";
  fs::create_directories(dir);
  w.grab().save(QString::fromStdString((dir / (name + ".png")).string()));
}

// A sine of seconds at the rate in the channels and sample format.
fs::path WriteSine(const fs::path& file, double seconds, int channels = 2, int format = SF_FORMAT_PCM_16,
                   int rate = kRate) {
  const int64_t frames = static_cast<int64_t>(seconds * rate);
  // Samples are interleaved: 3 seconds of stereo at 48000 are 144000 frames and 288000 values.
  std::vector<int32_t> s(static_cast<size_t>(frames * channels));
  // Channel c advances by 0.01 * (c + 1) radians a frame, so the second channel has twice the
  // pitch of the first and the two can be told apart. The peak is half of full scale.
  for (int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s[static_cast<size_t>(i * channels + c)] = static_cast<int32_t>(std::sin(i * 0.01 * (c + 1)) * 0x3FFFFFFF);
  WriteSndfileWave(file, format, channels, rate, s);
  return file;
}

class AudioPool : public ::testing::Test {
 protected:
  // The private installation comes before InitFolders and the registry, so both are set up with it
  // in place. TearDownTestSuite undoes the steps in reverse and runs InitFolders again once the
  // installation is gone.
  static void SetUpTestSuite() {
    EnsureWidgetsApplication();
    UseProgramFonts();
    install_ = new TPrivateInstallation;
    InitFolders();
    CreateQuorRegistry();
    LoadLanguageFile();
    StartSongModel();
    StartWidgets();
  }
  static void TearDownTestSuite() {
    StopWidgets();
    StopSongModel();
    FreeQuorRegistry();
    delete install_;
    install_ = nullptr;
    InitFolders();
  }

  void SetUp() override {
    dir = MakeTempDir("pool");
    fs::create_directories(dir / "undo");
    // The undo files of each test go below its own temporary folder.
    undo.SetUndoDir(dir / "undo");
    SetUndoStack(&undo);
    song = SongFromText<Museq_D>("part 1 audio Voice\nbar 4/4\nbar\nbar\nbar\nbar\nbar\nbar\nbar\nbar\nbar\n");
    // At 120 beats a minute a 4/4 bar lasts 2 seconds, 20000000 units. The timing is recalculated
    // under the edit guard so that clips placed later meet the new tempo.
    song->InitialTempo->SetTempo(120);
    {
      Museq_A::TEditGuard edit(*song);
      song->RecalcTiming();
    }
    // The services only record what the form asks for. They capture the fixture, whose lists and
    // counters outlive the form because TearDown destroys the form first.
    windows::TAudioPoolServices s;
    s.AuditionWaveFile = [this](const std::string& f, int64_t offset, int32_t frames, const TPcmWaveFormat&) {
      auditions.push_back({f, offset, frames});
      // Counts up before returning, so the first audition of a test gets handle 101, the next 102.
      return ++lastHandle;
    };
    s.StopAudition = [this](int32_t h) { stops.push_back(h); };
    s.SyncAudioRegionStreams = [this] { ++syncs; };
    s.ReloadRecordingNames = [this] { names.Reload(); };
    s.Beep = [this] { ++beeps; };
    form = std::make_unique<TAudioPoolForm>(s);
    form->resize(760, 520);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // Passes the song's own notices on to the form, as edits and undo steps change waves and
    // regions. It can be set only now that the form exists.
    song->Callbacks.AudioPool = [this](int32_t id, int32_t flags) { form->UpdateWaveNode(id, flags); };
  }
  // The form goes first because it refers to the song. The global undo stack pointer is cleared
  // last, before the fixture member it points to is destroyed.
  void TearDown() override {
    form.reset();
    song.reset();
    SetUndoStack(nullptr);
  }

  // A failed import is reported but does not end the test, so the key returned may then be
  // unusable.
  int32_t Import(const fs::path& file) {
    const int32_t key = ImportWaveFile(*song->Waves, 0, file);
    EXPECT_GT(key, 0) << file;
    return key;
  }
  int32_t PartKey() const { return song->Parts->PartAt(0)->Key; }
  // A clip of the region in the audio part at the bar.
  void PlaceClip(int32_t region, int32_t bar) { ASSERT_NE(song->PlaceAudioRegion(region, PartKey(), bar, 0, true), 0); }
  // Delivers events already posted, such as the form's player refresh, without waiting for new
  // ones from the window system.
  void Pump() { QCoreApplication::sendPostedEvents(); }
  // The assertion returns from this helper only; a test goes on after a null item. Pump then
  // delivers the refresh that a selection may have posted, so it is not counted in a later step.
  void Select(QTreeWidgetItem* item) {
    ASSERT_TRUE(item);
    form->RegionTree->setCurrentItem(item);
    Pump();
  }
  // Follows Qt's rules for mouse events: a move has no causing button but the left one held, and a
  // release names the left button but no longer holds it. Moves therefore act as drags. The event
  // is sent synchronously, so the form's state can be read on return.
  void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, mods);
    QApplication::sendEvent(w, &e);
  }
  // Waves and regions as text, to compare a song before and after undo.
  std::string PoolText() const {
    // Clips are not in the text, so equal texts show that waves and regions are back but say
    // nothing about what plays them.
    std::string t;
    for (int i = 0; i < song->Waves->Count(); ++i) {
      const TAudioWave* w = song->Waves->WaveAt(i);
      t += "wave " + std::to_string(w->Key) + " " + fs::path(w->FileName).filename().string() + "\n";
    }
    song->Regions->ForEach([&](const TAudioRegion& r) {
      t += "region " + std::to_string(r.Id) + " " + std::to_string(r.WaveKey) + " " + r.Name + " " +
           std::to_string(r.Start) + " " + std::to_string(r.Inner) + " " + std::to_string(r.Length) + "\n";
    });
    return t;
  }
  std::vector<std::string> TopTexts() const {
    std::vector<std::string> t;
    for (int i = 0; i < form->RegionTree->topLevelItemCount(); ++i)
      t.push_back(form->RegionTree->topLevelItem(i)->text(0).toStdString());
    return t;
  }
  int32_t ZoomWidth() const { return form->RegionPaint->DrawWidth(); }

  static TPrivateInstallation* install_;
  fs::path dir;
  TUndoStack undo;
  TFakePrompts prompts;
  // Built with each fixture object, which happens after SetUpTestSuite has created the registry it
  // takes.
  TAudioFileNameManager names{QuorRegistry()};
  std::unique_ptr<Museq_D> song;
  std::unique_ptr<TAudioPoolForm> form;
  std::vector<TAudition> auditions;
  std::vector<int32_t> stops;
  // The tests reset syncs to 0 after their set-up steps, since SetSong itself asks for one
  // refresh.
  int32_t lastHandle = 100, syncs = 0, beeps = 0;
};

TPrivateInstallation* AudioPool::install_ = nullptr;

// ---- Tree, notices and selection

TEST_F(AudioPool, TheFormTakesItsTextsFromTheLanguageTable) {
  EXPECT_EQ(form->windowTitle(), "Audio pool");
  struct Row {
    QAction* Action;
    const char* Hint;
  } rows[] = {{form->PlayFile, "Play file"},     {form->PlayRegion, "Play region"},
              {form->PlaySelection, "Play selection"}, {form->AbortPlay, "Stop playing"},
              {form->CreateNewRegion, "Create a new region"},
              {form->PlayCursLink, "Ctrl+click in a wave view plays from that point"}};
  for (const Row& row : rows) EXPECT_EQ(row.Action->toolTip().toStdString(), row.Hint);
  EXPECT_EQ(form->CtrlKeyLabel->text(), "( Ctrl-key )");
  EXPECT_EQ(form->Recdir->text().toStdString(), QuorRegistry().GetWavDir());
  EXPECT_EQ(form->FullFilePanel->height(), 128);
  EXPECT_TRUE(form->acceptDrops());
}

TEST_F(AudioPool, SetSongBuildsTheTreeWithInUseMarks) {
  const int32_t a = Import(WriteSine(dir / "Take.WAV", 3));
  const int32_t b = Import(WriteSine(dir / "Loop.wav", 2, 1));
  // The three numbers are start, inner position and length: here from the file's beginning, half a
  // second long. This region is added before those of the first wave, which shows that the tree
  // follows the waves' order and not the regions'.
  const int32_t r1 = song->Regions->AddRegion(b, "Loop wave 1", 0, 0, 5000000);
  const int32_t r2 = song->Regions->AddRegion(a, "Take wave 1", 0, 0, 10000000);
  const int32_t r3 = song->Regions->AddRegion(a, "Take wave 2", 10000000, 10000000, 10000000);
  PlaceClip(r3, 1);
  form->SetSong(song.get());
  EXPECT_EQ(TopTexts(), (std::vector<std::string>{"Take.WAV", "Loop.wav"}));
  QTreeWidgetItem* take = form->WaveNode(a);
  ASSERT_EQ(take->childCount(), 2);
  EXPECT_EQ(take->child(0)->text(0), "Take wave 1");
  EXPECT_EQ(take->child(1)->text(0), "Take wave 2");
  EXPECT_EQ(form->WaveNode(b)->child(0)->data(0, TAudioPoolForm::kIdRole).toInt(), r1);
  EXPECT_TRUE(form->RegionNode(r2)->icon(0).isNull());
  EXPECT_FALSE(form->RegionNode(r3)->icon(0).isNull()) << "a clip plays it";
  // Flags are tested bit by bit, because a node carries others, such as being selectable, at the
  // same time.
  EXPECT_FALSE(take->flags() & Qt::ItemIsEditable) << "only region nodes are edited";
  EXPECT_TRUE(form->RegionNode(r2)->flags() & Qt::ItemIsEditable);
  Pump();
  // Building the whole tree costs a single refresh, however many nodes it has.
  EXPECT_EQ(syncs, 1);

  // A new song leaves nothing of the last one selected.
  Select(form->RegionNode(r3));
  EXPECT_EQ(form->SelectedRegion, r3);
  auto other = SongFromText<Museq_D>("part 1 audio Voice\nbar 4/4\n");
  form->SetSong(other.get());
  // -1 stands for no selection, both for the wave and for the region.
  EXPECT_EQ(form->SelectedWave, -1);
  EXPECT_EQ(form->SelectedRegion, -1);
  EXPECT_EQ(form->RegionTree->topLevelItemCount(), 0);
  // The second song is a local and dies before the form, so the form must not keep its pointer.
  form->SetSong(nullptr);
}

TEST_F(AudioPool, UpdateWaveNodeFollowsEachFlag) {
  const int32_t a = Import(WriteSine(dir / "a.wav", 2));
  form->SetSong(song.get());
  Pump();
  // Drops the refresh that SetSong caused, so that only those of the notices below are counted.
  syncs = 0;
  const int32_t b = Import(WriteSine(dir / "b.wav", 1));
  const int32_t r = song->Regions->AddRegion(a, "r", 0, 0, 5000000);
  PlaceClip(r, 0);  // the region is in use before its notice
  // Paints of the panels, counted.
  struct TPaints : QObject {
    TPaints() = default;
    int Count = 0;
    // Returning false lets the event through to the panel, so counting does not change the
    // painting. Qt removes a filter object by itself when it is destroyed, so these locals may go
    // before the form does.
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++Count;
      return false;
    }
  } paints;
  form->RegionPaint->installEventFilter(&paints);

  // Each row sends one notice, checks its effect on the tree and gives the number of player
  // refreshes it should cause. The rows build on each other: the region node made by 0x10 is the
  // one that 0x08 renames, so their order matters.
  struct Row {
    const char* What;
    std::function<void()> Notice;
    std::function<bool()> Done;
    int Syncs;
  } rows[] = {
      {"0x20 adds a wave node", [&] { form->UpdateWaveNode(b, 0x20); },
       [&] { return TopTexts() == std::vector<std::string>{"a.wav", "b.wav"}; }, 0},
      {"0x10 adds a region node, its use mark and a refresh", [&] { form->UpdateWaveNode(r, 0x10); },
       [&] { return form->RegionNode(r) && !form->RegionNode(r)->icon(0).isNull(); }, 1},
      {"0x08 renames the node", [&] {
         song->Regions->RegionById(r)->Name = "renamed";
         form->UpdateWaveNode(r, 0x08);
       },
       [&] { return form->RegionNode(r)->text(0) == "renamed"; }, 0},
      {"0x04 refreshes the player", [&] { form->UpdateWaveNode(r, 0x04); }, [] { return true; }, 1},
      {"0x01 refreshes the player", [&] { form->UpdateWaveNode(r, 0x01); }, [] { return true; }, 1},
      {"0x02 does not", [&] { form->UpdateWaveNode(r, 0x02); }, [] { return true; }, 0},
  };
  for (const Row& row : rows) {
    syncs = 0;
    row.Notice();
    // Refreshes are posted and not made inside the notice, so without this every row would count
    // 0.
    Pump();
    EXPECT_TRUE(row.Done()) << row.What;
    EXPECT_EQ(syncs, row.Syncs) << row.What;
  }

  // The selected region's repaint flags repaint its views.
  Select(form->RegionNode(r));
  TPaints overviewPaints;
  form->FullFilePaint->installEventFilter(&overviewPaints);
  // The first round carries out the paints that the selection asked for; the count is then
  // cleared, and a second round must add none. A panel that asked for a new paint while painting
  // would fail here.
  QApplication::processEvents();
  overviewPaints.Count = 0;
  QApplication::processEvents();
  EXPECT_EQ(overviewPaints.Count, 0) << "a window left alone paints nothing more";
  paints.Count = 0;
  form->UpdateWaveNode(r, 0x02);
  QApplication::processEvents();
  // At least one, since Qt decides how update requests are merged into paint events.
  EXPECT_GE(paints.Count, 1);
  paints.Count = 0;
  form->UpdateWaveNode(r, 0x08);
  QApplication::processEvents();
  EXPECT_EQ(paints.Count, 0) << "a name is not drawn in the views";
}

TEST_F(AudioPool, SeveralNoticesInOneTurnRefreshThePlayerOnce) {
  const int32_t a = Import(WriteSine(dir / "a.wav", 2));
  form->SetSong(song.get());
  Pump();
  syncs = 0;
  // Each of these notices wants a refresh. The first posts it and sets RefreshPending, and the
  // later ones find the flag set and post nothing.
  for (int i = 0; i < 4; ++i) form->UpdateWaveNode(song->Regions->AddRegion(a, "r", i, i, 1000), 0x10);
  // 0x05 joins 0x04 and 0x01, each of which asks for a refresh by itself.
  form->UpdateWaveNode(1, 0x05);
  EXPECT_TRUE(form->RefreshPending);
  Pump();
  EXPECT_EQ(syncs, 1);
  // The flag has to fall when the refresh is delivered, or later changes would never reach the
  // player.
  EXPECT_FALSE(form->RefreshPending);
  form->PostPlayerRefresh();
  Pump();
  EXPECT_EQ(syncs, 2) << "a later turn refreshes again";
}

TEST_F(AudioPool, SelectingARegionFitsTheZoomedViewAroundIt) {
  const int32_t a = Import(WriteSine(dir / "long.wav", 30, 1));
  // The region covers 10 s to 12 s of a 30 s file. The view adds 50000 units, 5 ms, on each side,
  // which makes 20100000 units.
  const int32_t r = song->Regions->AddRegion(a, "two seconds", 100000000, 100000000, 20000000);
  const int32_t early = song->Regions->AddRegion(a, "at the start", 20000, 20000, 10000000);
  form->SetSong(song.get());
  Select(form->RegionNode(r));
  const int32_t w = ZoomWidth();
  // 9.995 s .. 12.005 s asked for.
  const int64_t upp = 20100000 / w;
  EXPECT_EQ(form->RegionPaint->UnitsPerPixel, upp);
  // The start is rounded down to a whole pixel. With 28714 units per pixel, 99950000 becomes 3480
  // * 28714 = 99924720, less than one pixel before the time asked for.
  EXPECT_EQ(form->ViewStart % upp, 0);
  EXPECT_LE(form->ViewStart, 99950000);
  EXPECT_GT(form->ViewStart + upp, 99950000);
  // The length is a whole number of pixels too: 700 * 28714 = 20099800, slightly under the
  // 20100000 asked for.
  EXPECT_EQ(form->ViewLength, w * upp);
  EXPECT_EQ(form->RegionScrollbar->value(), 99950000 / upp);
  // The bar counts zoomed pixels. At 28714 units each, the file has 10447 of them, so a view of
  // 700 can start at most at 10447 - 700 + 1 = 9748.
  EXPECT_EQ(form->RegionScrollbar->maximum(), 300000000 / upp - w + 1);
  EXPECT_TRUE(form->RegionScrollbar->isEnabled());
  EXPECT_EQ(form->SelectedWave, a);
  const TRect z = form->ZoomRect;
  // The rectangle on the overview is the zoomed span converted to the overview's own, coarser
  // pixels.
  EXPECT_EQ(z.Left, form->FullFilePaint->XOf(form->ViewStart));
  EXPECT_EQ(z.Right, form->FullFilePaint->XOf(form->ViewStart + form->ViewLength));
  EXPECT_TRUE(form->FullFilePaint->Overlay->ShapeCount() == 1);

  // The scroll bar moves the span by whole pixels.
  form->RegionScrollbar->setValue(form->RegionScrollbar->value() + 100);
  // A step of 100 on the bar moves the start by 100 zoomed pixels, and the start stays a multiple
  // of the units per pixel.
  EXPECT_EQ(form->ViewStart, (99950000 / upp + 100) * upp);
  EXPECT_GT(form->ZoomRect.Left, z.Left);

  // Clipped at the file start.
  Select(form->RegionNode(early));
  // The region starts at 20000, so the 50000 margin would begin at -30000, and the start is held
  // at 0. The scale below still comes from the full length with both margins, 10100000 units.
  EXPECT_EQ(form->ViewStart, 0);
  EXPECT_EQ(form->RegionPaint->UnitsPerPixel, (10000000 + 100000) / w);

  // A wave node shows no region and no scroll range.
  Select(form->WaveNode(a));
  EXPECT_EQ(form->SelectedRegion, -1);
  EXPECT_FALSE(form->RegionScrollbar->isEnabled());
  // Without a region the zoomed view has no span, so the bar has nowhere to go and the overview's
  // rectangle is empty.
  EXPECT_EQ(form->RegionScrollbar->maximum(), 0);
  EXPECT_EQ(form->ZoomRect, TRect{});
}

TEST_F(AudioPool, SpansShorterThanTheDrawingWidthPaintAtOneUnitPerPixel) {
  // 4 frames: about 833 units of song time, fewer than the pixels.
  const fs::path f = dir / "tiny.wav";
  // Shifting by 16 puts a 16-bit value in the upper half of the 32-bit samples the writer takes.
  WriteSndfileWave(f, SF_FORMAT_PCM_16, 1, kRate, {0, 20000 << 16, -20000 << 16, 0});
  const int32_t a = Import(f);
  const int32_t r = song->Regions->AddRegion(a, "tiny", 0, 0, 400);
  form->SetSong(song.get());
  Select(form->RegionNode(r));
  // The scale must not reach 0, since times are divided by it to get pixels.
  EXPECT_EQ(form->RegionPaint->UnitsPerPixel, 1);
  EXPECT_EQ(form->ViewStart, 0);
  EXPECT_EQ(form->ViewLength, ZoomWidth());
  // grab paints the form at once, so both panels must get through drawing at this scale.
  EXPECT_FALSE(form->grab().isNull());
  EXPECT_EQ(form->FullFilePaint->UnitsPerPixel, 1);
  // Edge 2 is the end: the region starts at 0 and is 400 units long.
  EXPECT_EQ(form->RegionPaint->RegionEdgeAtPoint(form->RegionPaint->XOf(400), false), 2);
}

TEST_F(AudioPool, GetSelectedWaveDescribesTheWaveOrTheRegion) {
  struct Row {
    const char* File;
    int Channels, Format, Bits;
  } rows[] = {{"stereo16.wav", 2, SF_FORMAT_PCM_16, 16}, {"mono24.wav", 1, SF_FORMAT_PCM_24, 24}};
  for (const Row& row : rows) {
    const fs::path f = WriteSine(dir / row.File, 1, row.Channels, row.Format);
    const TWaveLayout layout = WalkWave(FileBytes(f));
    const int32_t key = Import(f);
    const int32_t region = song->Regions->AddRegion(key, "part of it", 2500000, 2500000, 5000000);
    // Setting the song again adds the new wave's nodes and clears the selection of the row before,
    // so the next check finds nothing selected in each row.
    form->SetSong(song.get());
    TPcmWaveFormat format;
    int64_t start = 0, frames = 0;
    std::string file, name;
    // With no selection the call returns false, and the output arguments are not looked at.
    EXPECT_FALSE(form->GetSelectedWave(format, start, frames, file, name)) << "nothing selected";

    Select(form->WaveNode(key));
    ASSERT_TRUE(form->GetSelectedWave(format, start, frames, file, name)) << row.File;
    EXPECT_EQ(format.nChannels, row.Channels);
    EXPECT_EQ(format.wBitsPerSample, row.Bits);
    // Bytes per frame: 2 * 16 / 8 = 4 for the stereo file and 1 * 24 / 8 = 3 for the mono one.
    EXPECT_EQ(format.nBlockAlign, row.Channels * row.Bits / 8);
    EXPECT_EQ(start, layout.DataOffset);
    EXPECT_EQ(frames, kRate);
    EXPECT_EQ(file, f.string());
    EXPECT_EQ(name, row.File);

    Select(form->RegionNode(region));
    ASSERT_TRUE(form->GetSelectedWave(format, start, frames, file, name));
    // A start of 2500000 units is 0.25 s or 12000 frames. That is 48000 bytes past the data offset
    // in the stereo file and 36000 in the mono one. The length of 0.5 s gives the 24000 frames.
    EXPECT_EQ(start, layout.DataOffset + 12000 * format.nBlockAlign) << row.File;
    EXPECT_EQ(frames, 24000);
    EXPECT_EQ(file, f.string());
    EXPECT_EQ(name, "part of it");

    // The caller owns the returned object.
    std::unique_ptr<QMimeData> drag(form->SelectionMimeData());
    ASSERT_TRUE(drag);
    // The drag carries the region's id as text, so a receiver looks it up in the song.
    EXPECT_EQ(drag->data(windows::kAudioPoolMimeType).toStdString(), "region " + std::to_string(region));
    EXPECT_TRUE(form->RegionTree->mimeTypes().contains(windows::kAudioPoolMimeType));
  }
}

// ---- Playback

TEST_F(AudioPool, PlayButtonsAuditionTheFileTheRegionAndTheSpan) {
  const fs::path f = WriteSine(dir / "play.wav", 4);
  const int64_t data = WalkWave(FileBytes(f)).DataOffset;
  const int32_t a = Import(f);
  const int32_t r = song->Regions->AddRegion(a, "r", 10000000, 10000000, 5000000);
  form->SetSong(song.get());
  // With nothing selected the action must not reach the player, nor use up a handle.
  form->PlayFile->trigger();
  EXPECT_TRUE(auditions.empty()) << "nothing selected";
  Select(form->WaveNode(a));
  form->PlayFile->trigger();
  form->PlaySelection->trigger();  // no region: no span
  Select(form->RegionNode(r));
  form->PlayRegion->trigger();
  form->PlaySelection->trigger();
  form->AbortPlay->trigger();
  form->AbortPlay->trigger();
  // The span's start and length are rounded to frames separately, each to the nearest one, at
  // 0.0048 frames per unit.
  const int64_t spanFrames = std::llround(form->ViewLength * 48000.0 / 1e7);
  const int64_t spanStart = std::llround(form->ViewStart * 48000.0 / 1e7);
  // Stereo 16-bit frames take 4 bytes, so the region's start at 1 s lies 48000 * 4 bytes into the
  // data. The span played by PlaySelection is wider than the region because of its margins.
  EXPECT_EQ(auditions, (std::vector<TAudition>{{f.string(), data, 4 * kRate},
                                               {f.string(), data + 48000 * 4, 24000},
                                               {f.string(), data + spanStart * 4, static_cast<int32_t>(spanFrames)}}));
  // Starting the second audition stops 101, starting the third stops 102, and the first AbortPlay
  // stops 103.
  EXPECT_EQ(stops, (std::vector<int32_t>{101, 102, 103})) << "one audition at a time; a second stop does nothing";
}

TEST_F(AudioPool, CtrlClickPlaysFromThePointerToTheEndUntilReleased) {
  const fs::path f = WriteSine(dir / "ctrl.wav", 10, 1);
  const int64_t data = WalkWave(FileBytes(f)).DataOffset;
  const int32_t a = Import(f);
  const int32_t r = song->Regions->AddRegion(a, "r", 10000000, 10000000, 20000000);
  form->SetSong(song.get());
  Select(form->RegionNode(r));
  windows::TFullFilePaintPanel* overview = form->FullFilePaint;
  // The whole 10 s file is spread over the width without its two 5 pixel margins. A width of 710
  // gives 100000000 / 700 = 142857 units per pixel.
  const int64_t upp = 100000000 / (overview->width() - 10);
  Mouse(overview, QEvent::MouseButtonPress, {105, 60}, Qt::ControlModifier);
  // State 1 is an audition held by the mouse; it lasts until the button goes up.
  EXPECT_EQ(form->DragState, 1);
  ASSERT_EQ(auditions.size(), 1u);
  // Pixel 105 is 100 pixels into the drawing area. At 142857 units per pixel that is 14285700
  // units, or frame 68571, which leaves 480000 - 68571 = 411429 frames to play.
  const int64_t from = std::llround(100 * upp * 48000.0 / 1e7);
  EXPECT_EQ(auditions[0], (TAudition{f.string(), data + from * 2, static_cast<int32_t>(10 * kRate - from)}));
  // The release comes without Ctrl and still stops the sound, so letting go of the key first does
  // no harm.
  Mouse(overview, QEvent::MouseButtonRelease, {105, 60});
  EXPECT_EQ(stops, std::vector<int32_t>{101});
  EXPECT_EQ(form->DragState, 0);

  // The same in the zoomed view, from its span's start.
  windows::TRegionPaintPanel* zoomed = form->RegionPaint;
  // Pixel 5 is the left end of the drawing area, which stands for ViewStart itself.
  Mouse(zoomed, QEvent::MouseButtonPress, {5, 40}, Qt::ControlModifier);
  ASSERT_EQ(auditions.size(), 2u);
  EXPECT_EQ(auditions[1].Offset, data + std::llround(form->ViewStart * 48000.0 / 1e7) * 2);
  Mouse(zoomed, QEvent::MouseButtonRelease, {5, 40});
  EXPECT_EQ(stops, (std::vector<int32_t>{101, 102}));
}

// ---- The overview's span

TEST_F(AudioPool, DraggingOnTheOverviewSetsANewSpan) {
  const int32_t a = Import(WriteSine(dir / "span.wav", 10, 1));
  const int32_t r = song->Regions->AddRegion(a, "r", 10000000, 10000000, 10000000);
  form->SetSong(song.get());
  Select(form->RegionNode(r));
  windows::TFullFilePaintPanel* overview = form->FullFilePaint;
  const int64_t upp = overview->UnitsPerPixel;
  // Right to left: the edges are ordered.
  Mouse(overview, QEvent::MouseButtonPress, {300, 60});
  // State 2 is a span being dragged on the overview.
  EXPECT_EQ(form->DragState, 2);
  Mouse(overview, QEvent::MouseMove, {200, 60});
  Mouse(overview, QEvent::MouseButtonRelease, {200, 60});
  const int32_t w = ZoomWidth();
  // The 100 overview pixels dragged are spread over the zoomed view. At 142857 units per overview
  // pixel and a zoomed width of 700 that makes 20408 units per zoomed pixel.
  const int64_t zupp = (100 * upp) / w;
  EXPECT_EQ(form->RegionPaint->UnitsPerPixel, zupp);
  // Pixel 200 is 195 pixels past the margin. With the scales above, 195 * 142857 = 27857115 is
  // rounded down to 1365 * 20408 = 27856920, a whole number of zoomed pixels.
  EXPECT_EQ(form->ViewStart, (195 * upp / zupp) * zupp);
  EXPECT_EQ(form->ViewLength, w * zupp);
  // The rectangle keeps the dragged pixels themselves, although the span in song time has been
  // rounded.
  EXPECT_EQ(form->ZoomRect.Left, 200);
  EXPECT_EQ(form->ZoomRect.Right, 300);
  EXPECT_EQ(form->RegionScrollbar->value(), 195 * upp / zupp);
  SavePoolShot(*form, "audiopool-span");

  // Its left edge, within 2 pixels, is taken with the right edge fixed.
  Mouse(overview, QEvent::MouseButtonPress, {201, 60});
  Mouse(overview, QEvent::MouseMove, {100, 60});
  Mouse(overview, QEvent::MouseButtonRelease, {100, 60});
  EXPECT_EQ(form->ZoomRect.Left, 100);
  EXPECT_EQ(form->ZoomRect.Right, 300);

  // Under 2 pixels wide: the span stays.
  const int64_t start = form->ViewStart, length = form->ViewLength;
  // This press is far from both edges, 100 and 300, so it begins a new span, which is only 1 pixel
  // wide on release and is dropped.
  Mouse(overview, QEvent::MouseButtonPress, {400, 60});
  Mouse(overview, QEvent::MouseMove, {401, 60});
  Mouse(overview, QEvent::MouseButtonRelease, {401, 60});
  EXPECT_EQ(form->ViewStart, start);
  EXPECT_EQ(form->ViewLength, length);
  EXPECT_EQ(form->ZoomRect.Left, 100);

  // The moving edge stays inside the panel.
  Mouse(overview, QEvent::MouseButtonPress, {50, 60});
  Mouse(overview, QEvent::MouseMove, {-40, 60});
  // -40 is held at 5, the first pixel of the drawing area, so the span can't begin before the file
  // does.
  EXPECT_EQ(overview->DragRect.Left, 5);
  Mouse(overview, QEvent::MouseButtonRelease, {-40, 60});
  EXPECT_EQ(form->ViewStart, 0);
}

// ---- Cursors

TEST_F(AudioPool, CursorsFollowThePlaceAndTheCtrlKey) {
  const int32_t a = Import(WriteSine(dir / "cur.wav", 10, 1));
  const int32_t r = song->Regions->AddRegion(a, "r", 40000000, 40000000, 20000000);
  form->SetSong(song.get());
  Select(form->RegionNode(r));
  windows::TFullFilePaintPanel* overview = form->FullFilePaint;
  windows::TRegionPaintPanel* zoomed = form->RegionPaint;
  const TRect z = form->ZoomRect;
  // The region runs from 4 s to 6 s; these are the pixels of its two lines in the zoomed view.
  const int32_t sx = zoomed->XOf(40000000), ex = zoomed->XOf(60000000);
  const int32_t y = 40;
  // Got is worked out while the table is built, with one layout for every row. In the zoomed view
  // a point near a line takes that line, with or without Shift. Elsewhere the nearer half decides,
  // and Shift picks the opposite edge.
  struct Row {
    const char* What;
    int32_t Got, Want;
  } rows[] = {
      {"Ctrl over the overview", overview->CursorAt({20, 60}, true), crSoundInspect},
      {"a ZoomRect edge", overview->CursorAt({z.Left + 1, 60}, false), windows::kPoolCursorSizeHor},
      {"the other edge", overview->CursorAt({z.Right - 1, 60}, false), windows::kPoolCursorSizeHor},
      {"an edge outside the drawing area", overview->CursorAt({z.Left, 10}, false), windows::kPoolCursorDefault},
      {"elsewhere", overview->CursorAt({z.Left + 10, 60}, false), windows::kPoolCursorDefault},
      {"the start line", zoomed->CursorAt({sx + 1, y}, false, false), crFrontMove},
      {"the end line", zoomed->CursorAt({ex - 1, y}, false, false), crEndMove},
      {"left of the middle", zoomed->CursorAt({(sx + ex) / 2 - 5, y}, false, false), crFrontMove},
      {"right of the middle", zoomed->CursorAt({(sx + ex) / 2 + 5, y}, false, false), crEndMove},
      {"left of the middle with Shift", zoomed->CursorAt({(sx + ex) / 2 - 5, y}, false, true), crEndMove},
      {"the start line with Shift", zoomed->CursorAt({sx, y}, false, true), crFrontMove},
      {"under the drawing area", zoomed->CursorAt({sx, zoomed->height() - 20}, false, false),
       windows::kPoolCursorDefault},
  };
  for (const Row& row : rows) EXPECT_EQ(row.Got, row.Want) << row.What;

  // Pressing and releasing Ctrl changes the shown cursor at once.
  QCursor::setPos(overview->mapToGlobal(QPoint(20, 60)));
  QTest::keyPress(form->RegionTree, Qt::Key_Control);
  EXPECT_EQ(overview->ShownCursor, crSoundInspect);
  QTest::keyRelease(form->RegionTree, Qt::Key_Control);
  EXPECT_EQ(overview->ShownCursor, windows::kPoolCursorDefault);
}

// ---- Regions

TEST_F(AudioPool, NewRegionsAreNamedAfterTheirFile) {
  // The folder is cut off after either kind of slash and a .wav ending goes in any letter case,
  // while other endings stay in the name. The number is the lowest free one: with "Voice wave 2"
  // taken, the result is still 1.
  struct Row {
    const char* File;
    std::vector<std::string> Taken;
    const char* Want;
  } rows[] = {
      {"Take.WAV", {"Take wave 1", "Take wave 2"}, "Take wave 3"},
      {"Loop.aif", {}, "Loop.aif wave 1"},
      {"/songs/Voice.wav", {"Voice wave 2"}, "Voice wave 1"},
      {"C:\\audio\\Drums.Wav", {}, "Drums wave 1"},
  };
  for (const Row& row : rows) {
    // The naming function asks this for each candidate, so it needs no song to be tested.
    auto taken = [&](const std::string& n) {
      return std::find(row.Taken.begin(), row.Taken.end(), n) != row.Taken.end();
    };
    EXPECT_EQ(windows::NewRegionName(row.File, taken), row.Want) << row.File;
  }
}

TEST_F(AudioPool, ANewRegionCoversTheFileOrTheView) {
  const int32_t a = Import(WriteSine(dir / "Take.WAV", 10, 1));
  song->Regions->AddRegion(a, "Take wave 1", 20000000, 20000000, 10000000);
  song->Regions->AddRegion(a, "Take wave 2", 40000000, 40000000, 10000000);
  form->SetSong(song.get());
  // With no wave selected there is no file to cover, so the click leaves the two regions as they
  // are.
  form->CreateNewRegionClick();
  EXPECT_EQ(song->Regions->Count(), 2) << "no wave selected";
  Select(form->WaveNode(a));
  Pump();
  syncs = 0;
  form->CreateNewRegionClick();
  // The regions added above have ids 1 and 2, so the new one gets 3.
  TAudioRegion* whole = song->Regions->RegionById(3);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->Name, "Take wave 3");
  // Start and inner position are 0, and the length is the whole 10 s.
  EXPECT_EQ(std::make_tuple(whole->Start, whole->Inner, whole->Length), std::make_tuple(0, 0, 100000000));
  EXPECT_EQ(form->RegionTree->currentItem(), form->RegionNode(3)) << "the new node is selected";
  EXPECT_EQ(form->SelectedRegion, 3);
  Pump();
  EXPECT_EQ(syncs, 1);

  // With a region selected: the view span.
  Select(form->RegionNode(1));
  // Taken before the click, because the new region becomes the selection and the view is then
  // fitted around it with margins.
  const int64_t start = form->ViewStart, length = form->ViewLength;
  form->CreateNewRegionClick();
  const TAudioRegion* view = song->Regions->RegionById(4);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->Name, "Take wave 4");
  EXPECT_EQ(std::make_tuple(view->Start, view->Inner, view->Length), std::make_tuple(start, start, length));
  EXPECT_EQ(undo.GetUndoCaption(), "") << "making a region is no undo step";

  // Renaming in place renames the region.
  form->RegionNode(4)->setText(0, "Chorus");
  EXPECT_EQ(song->Regions->RegionById(4)->Name, "Chorus");
}

TEST_F(AudioPool, DraggingARegionEdgeChangesTheRegionWithUndo) {
  const int32_t a = Import(WriteSine(dir / "edge.wav", 10, 1));
  // Starts at 2 s, with its inner position at 2.5 s and its end at 4 s.
  const int32_t r = song->Regions->AddRegion(a, "r", 20000000, 25000000, 20000000);
  PlaceClip(r, 2);
  form->SetSong(song.get());
  Select(form->RegionNode(r));
  const std::string before = PoolText();
  windows::TRegionPaintPanel* zoomed = form->RegionPaint;
  const int32_t sx = zoomed->XOf(20000000), ex = zoomed->XOf(40000000);

  // The end edge dragged left of the start: a beep and nothing changes.
  Mouse(zoomed, QEvent::MouseButtonPress, {ex, 40});
  // State 4 drags the end line, state 3 the start line.
  EXPECT_EQ(form->DragState, 4);
  // The start line is only a few pixels from the left margin, since the view adds just 5 ms there.
  // Going 20 pixels further left therefore also tries the panel's limit.
  Mouse(zoomed, QEvent::MouseMove, {sx - 20, 40});
  EXPECT_EQ(zoomed->LineX, 5) << "the line stays in the panel";
  EXPECT_EQ(zoomed->Overlay->ShapeCount(), 1);
  Mouse(zoomed, QEvent::MouseButtonRelease, {sx - 20, 40});
  // A region can't have a length below zero, so the release is refused as a whole: no change, no
  // undo step, and the drag line is removed.
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(PoolText(), before);
  EXPECT_EQ(undo.GetUndoCaption(), "");
  EXPECT_EQ(zoomed->Overlay->ShapeCount(), 0);
  EXPECT_EQ(form->DragState, 0);

  // The start edge moved right, past the inner position: the inner
  // position is clamped, the clip follows.
  const int32_t to = zoomed->XOf(30000000);
  // One pixel beside the line still takes hold of it.
  Mouse(zoomed, QEvent::MouseButtonPress, {sx + 1, 40});
  EXPECT_EQ(form->DragState, 3);
  Mouse(zoomed, QEvent::MouseMove, {to, 40});
  SavePoolShot(*form, "audiopool-edge-drag");
  Mouse(zoomed, QEvent::MouseButtonRelease, {to, 40});
  const TAudioRegion* changed = song->Regions->RegionById(r);
  // The line lands on a whole pixel, so the expected time is read back from that pixel and need
  // not be exactly 30000000.
  const int64_t t = zoomed->TimeAt(to);
  EXPECT_EQ(changed->Start, t);
  // The end stays at 4 s and the length gives way. The old inner position, 25000000, would now lie
  // before the start, so it moves up to the start.
  EXPECT_EQ(changed->Length, 40000000 - t);
  EXPECT_EQ(changed->Inner, t);
  EXPECT_EQ(undo.GetUndoCaption(), "change region");
  std::unique_ptr<TBarElemPairArr> clips;
  TBigSet parts(8);
  // The clip must still refer to the region after the change.
  ASSERT_TRUE(song->FindRegionUses(r, clips, parts));

  // One undo step has to bring back start, inner position and length together.
  ASSERT_TRUE(undo.RestoreNewestStep(*song));
  EXPECT_EQ(PoolText(), before);
}

TEST_F(AudioPool, DeletingRegionsAndWavesAsksWhenClipsPlayThem) {
  const int32_t a = Import(WriteSine(dir / "a.wav", 4, 1));
  const int32_t b = Import(WriteSine(dir / "b.wav", 4, 1));
  const int32_t c = Import(WriteSine(dir / "c.wav", 4, 1));
  const int32_t ra = song->Regions->AddRegion(a, "a wave 1", 0, 0, 10000000);
  const int32_t rb = song->Regions->AddRegion(b, "b wave 1", 0, 0, 10000000);
  song->Regions->AddRegion(b, "b wave 2", 10000000, 10000000, 10000000);
  PlaceClip(ra, 1);
  PlaceClip(rb, 3);
  form->SetSong(song.get());
  const std::string whole = PoolText();

  // A used region: No keeps it, Yes deletes it with its clip.
  Select(form->RegionNode(ra));
  // The fake prompt gives these answers in turn; false is No.
  prompts.Answers = {false};
  // Sent as a key to the tree, so the way from the Delete key to the question is covered too.
  QTest::keyClick(form->RegionTree, Qt::Key_Delete);
  EXPECT_EQ(prompts.Questions, (std::vector<TFakePrompts::Box>{
                                   {"Region is used. Do you still want to delete?", "Delete Region"}}));
  EXPECT_EQ(PoolText(), whole);
  prompts.Answers = {true};
  QTest::keyClick(form->RegionTree, Qt::Key_Delete);
  EXPECT_FALSE(song->Regions->RegionById(ra));
  EXPECT_FALSE(form->RegionNode(ra));
  EXPECT_EQ(undo.GetUndoCaption(), "delete region");
  std::unique_ptr<TBigSet> used;
  // Two regions had clips, and only the one of b.wav is left in use.
  EXPECT_EQ(song->UsedRegions(used), 1) << "its clip went with it";
  // Deleting leaves nothing selected, though the region's wave is still there.
  EXPECT_EQ(form->SelectedWave, -1);
  ASSERT_TRUE(undo.RestoreNewestStep(*song));
  EXPECT_EQ(PoolText(), whole);
  // Sets the tree up again from the restored song. Nodes are looked up afresh by key or id
  // afterwards, because the old items are gone.
  form->SetSong(song.get());

  // A wave without regions goes without a question.
  prompts.Questions.clear();
  Select(form->WaveNode(c));
  form->DeleteSelected();
  EXPECT_TRUE(prompts.Questions.empty());
  EXPECT_FALSE(song->Waves->WaveByKey(c));
  EXPECT_FALSE(form->WaveNode(c));
  // The caption depends on what was removed: a bare wave gives "delete wave", but a wave that
  // takes regions with it is filed as "delete region".
  EXPECT_EQ(undo.GetUndoCaption(), "delete wave");
  ASSERT_TRUE(undo.RestoreNewestStep(*song));
  EXPECT_EQ(PoolText(), whole);
  form->SetSong(song.get());

  // A wave one of whose regions is played: asked, then every region and
  // the wave go under "delete region".
  Select(form->WaveNode(b));
  prompts.Answers = {true};
  form->DeleteSelected();
  EXPECT_EQ(prompts.Questions.back(), (TFakePrompts::Box{"Wave is used. Do you still want to delete?", "Delete Wave"}));
  EXPECT_FALSE(song->Waves->WaveByKey(b));
  // Both regions of b.wav are gone, the unplayed one as well, which leaves the one of a.wav.
  EXPECT_EQ(song->Regions->Count(), 1);
  EXPECT_EQ(TopTexts(), (std::vector<std::string>{"a.wav", "c.wav"}));
  EXPECT_EQ(undo.GetUndoCaption(), "delete region");
  ASSERT_TRUE(undo.RestoreNewestStep(*song));
  EXPECT_EQ(PoolText(), whole);
  form->SetSong(song.get());

  // Not while a node is edited.
  Select(form->RegionNode(rb));
  // While the name is open for editing, Delete belongs to the text, and a region must not vanish
  // because of it.
  form->RegionTree->editItem(form->RegionNode(rb));
  ASSERT_TRUE(form->RegionTree->Editing());
  prompts.Questions.clear();
  // The key is sent to the tree itself and not to the open editor, so the tree's own check is what
  // is tested.
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(form->RegionTree, &del);
  EXPECT_TRUE(prompts.Questions.empty());
  EXPECT_EQ(PoolText(), whole);
}

TEST_F(AudioPool, AWaveWhoseRegionsNoClipPlaysIsDeletedWithoutAQuestion) {
  const int32_t a = Import(WriteSine(dir / "a.wav", 2, 1));
  song->Regions->AddRegion(a, "a wave 1", 0, 0, 5000000);
  song->Regions->AddRegion(a, "a wave 2", 5000000, 5000000, 5000000);
  form->SetSong(song.get());
  const std::string whole = PoolText();
  Select(form->WaveNode(a));
  // Having regions is not enough for a question; only a clip that plays one of them is.
  form->DeleteSelected();
  EXPECT_TRUE(prompts.Questions.empty());
  EXPECT_EQ(song->Waves->Count(), 0);
  EXPECT_EQ(song->Regions->Count(), 0);
  EXPECT_EQ(form->RegionTree->topLevelItemCount(), 0);
  EXPECT_EQ(undo.GetUndoCaption(), "delete region");
  // A single step brings back the wave and both regions.
  ASSERT_TRUE(undo.RestoreNewestStep(*song));
  EXPECT_EQ(PoolText(), whole);
}

// ---- Dropped files

TEST_F(AudioPool, DroppedFilesAreImportedUnderOneUndoStep) {
  form->SetSong(song.get());
  const std::string empty = PoolText();
  std::vector<fs::path> files = {WriteSine(dir / "one.wav", 1), WriteSine(dir / "two.wav", 1, 1),
                                 WriteSine(dir / "three.wav", 1)};
  QMimeData mime;
  QList<QUrl> urls;
  for (const fs::path& f : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f.string())));
  mime.setUrls(urls);
  // The form is sent the two events a real drag would bring: it first has to accept the file URLs,
  // then takes the drop.
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.get(), &drop);
  EXPECT_EQ(TopTexts(), (std::vector<std::string>{"one.wav", "two.wav", "three.wav"}));
  // Importing also writes each wave's overview file, which is found from the wave's own name.
  for (const fs::path& f : files) EXPECT_TRUE(fs::exists(OverviewFileName(f))) << f;
  EXPECT_TRUE(prompts.Messages.empty());
  EXPECT_EQ(undo.GetUndoCaption(), "drop wave");
  // Restoring once must remove all three waves, and the empty caption below shows that no further
  // step was stored.
  ASSERT_TRUE(undo.RestoreNewestStep(*song));
  EXPECT_EQ(PoolText(), empty);
  EXPECT_EQ(undo.GetUndoCaption(), "") << "one step for the three";
}

TEST_F(AudioPool, ADroppedFileThatCannotBeImportedIsNamedInAMessage) {
  form->SetSong(song.get());
  const fs::path damaged = dir / "damaged.wav";
  std::ofstream(damaged) << "RIFF\x10\0\0\0WAVEjunkjunk";
  const fs::path text = dir / "notes.txt";
  std::ofstream(text) << "not audio";
  // The damaged file stands between two good ones, so the check covers both: waves already
  // imported are kept, and the import goes on after the failure.
  form->DropFiles({WriteSine(dir / "first.wav", 1).string(), damaged.string(), WriteSine(dir / "last.wav", 1).string()});
  EXPECT_EQ(TopTexts(), (std::vector<std::string>{"first.wav", "last.wav"}));
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_NE(prompts.Messages[0].Text.find("damaged.wav"), std::string::npos) << prompts.Messages[0].Text;
  EXPECT_EQ(song->Waves->Count(), 2);

  prompts.Messages.clear();
  // This file is refused for its ending, with a message that names the accepted types.
  form->DropFiles({text.string()});
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, "Cannot import notes.txt: Must be wave file (*.wav or *.mp3)");
}

// ---- Recording folder

TEST_F(AudioPool, TheRecordingFolderIsKeptOnlyWhenThePlayerCanUseIt) {
  const fs::path good = dir / "recordings", old = dir / "old";
  fs::create_directories(good);
  fs::create_directories(old);
  // The form was built before this folder was set, so the registry, the name manager and the edit
  // field are brought into line by hand.
  QuorRegistry().SetWavDir(old.string());
  names.Reload();
  form->Recdir->setText(QString::fromStdString(old.string()));

  prompts.FolderAnswers = {good.string()};
  form->RecDirButton->click();
  EXPECT_EQ(prompts.FolderCaptions, std::vector<std::string>{"Select recording directory"});
  EXPECT_EQ(QuorRegistry().GetWavDir(), good.string());
  EXPECT_EQ(form->Recdir->text().toStdString(), good.string());
  // The manager follows because the form calls ReloadRecordingNames after storing the folder.
  EXPECT_EQ(names.WavDir, good);

  // An unusable choice is reported, and then the registry, the field and the manager must all be
  // back on the last good folder.
  prompts.FolderAnswers = {(dir / "missing").string()};
  form->RecDirButtonClick();
  EXPECT_EQ(prompts.Messages, (std::vector<TFakePrompts::Box>{{"Set valid wave recording directory", ""}}));
  EXPECT_EQ(QuorRegistry().GetWavDir(), good.string());
  EXPECT_EQ(form->Recdir->text().toStdString(), good.string());
  EXPECT_TRUE(names.FolderValid);
  EXPECT_EQ(names.WavDir, good);

  // An empty optional stands for a closed dialog and changes nothing.
  prompts.FolderAnswers = {std::nullopt};  // cancelled
  form->RecDirButtonClick();
  EXPECT_EQ(QuorRegistry().GetWavDir(), good.string());
}

// ---- Placement

class TBelowHost : public TScreenWindowHost {
 public:
  int32_t MainWindowBottom() const override { return 90; }
};

TEST_F(AudioPool, ThePlacementRoundTripsAndOpensBelowTheMainWindow) {
  TBelowHost host;
  InstallWindowHost(&host);
  TWindowPlacementRec rec;
  // Left, top, right and bottom: 600 wide and 400 high, with its top 80 pixels above the main
  // window's lower edge.
  rec.Normal = {40, 10, 640, 410};
  SaveWindowPlacement(QuorRegistry(), "AudioPool", rec);
  // Reads the stored placement while it is constructed, so the host and the record have to be in
  // place before this line.
  TAudioPoolForm placed;
  EXPECT_TRUE(placed.isVisible());
  const QRect f = placed.frameGeometry();
  EXPECT_EQ(f.left(), 40);
  EXPECT_EQ(f.top(), 90) << "below the main window";
  EXPECT_EQ(f.width(), 600);
  // QRect::bottom() is the last row inside, one less than the edge. Only the top moves, from 10 to
  // 90, so the height shrinks from 400 to 320.
  EXPECT_EQ(f.bottom() + 1, 410) << "the bottom stays where it was";
  placed.SavePlacement();
  auto stored = LoadWindowPlacement(QuorRegistry(), "AudioPool");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Normal, (TRect{40, 90, 640, 410}));
  // Flag 1 records that the window was open; saved while hidden, the next form starts hidden.
  EXPECT_EQ(stored->Flag, 1);

  placed.hide();
  placed.SavePlacement();
  TAudioPoolForm hidden;
  EXPECT_FALSE(hidden.isVisible());
  // The host is a local, so it is uninstalled before it goes out of scope.
  InstallWindowHost(nullptr);
  // The registry is shared by the whole suite, so the stored placement is emptied, or forms of
  // later tests would open with it.
  QuorRegistry().SaveWindowPos("AudioPool", {});
}

// ---- Screenshots

TEST_F(AudioPool, ScreenshotsOfThePool) {
  const int32_t a = Import(WriteSine(dir / "Vocals.wav", 6));
  const int32_t b = Import(WriteSine(dir / "Bass.wav", 6, 1));
  const int32_t c = Import(WriteSine(dir / "Pad.wav", 6));
  const int32_t used = song->Regions->AddRegion(a, "Vocals wave 1", 10000000, 10000000, 20000000);
  song->Regions->AddRegion(a, "Vocals wave 2", 35000000, 35000000, 10000000);
  const int32_t bass = song->Regions->AddRegion(b, "Bass wave 1", 5000000, 5000000, 30000000);
  song->Regions->AddRegion(c, "Pad wave 1", 0, 0, 60000000);
  PlaceClip(used, 1);
  form->SetSong(song.get());
  form->RegionTree->expandAll();
  EXPECT_FALSE(form->RegionNode(used)->icon(0).isNull());
  SavePoolShot(*form, "audiopool-tree");
  Select(form->RegionNode(bass));
  // Taken after the selection, so the zoomed view already shows the bass region with its two
  // lines.
  const QImage shot = form->grab().toImage();
  SavePoolShot(*form, "audiopool-region");
  // The start line is red, the end line green.
  const QPoint origin = form->RegionPaint->mapTo(form.get(), QPoint(0, 0));
  // The region starts at 0.5 s and lasts 3 s, so its end line is at 35000000.
  const int32_t sx = form->RegionPaint->XOf(5000000), ex = form->RegionPaint->XOf(35000000);
  // The panel's points are shifted by its origin within the form. pixelColor counts image pixels,
  // so this relies on a device pixel ratio of 1.
  EXPECT_EQ(shot.pixelColor(origin + QPoint(sx, 20)), QColor(255, 0, 0));
  EXPECT_EQ(shot.pixelColor(origin + QPoint(ex, 20)), QColor(0, 255, 0));
}

}  // namespace
}  // namespace quor::test
