// The test host of the arrange window's pieces: the widgets application
// with the program's fonts and texts, songs of plain bars at a known tempo,
// a gate that records what the panels ask of the controller, a shell whose
// mode flags the test sets, and a host widget with a ruler strip and part
// strips stacked over one shared arrange state.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/Folders.h"
#include "base/LangTable.h"
#include "engine/CrossOverGate.h"
#include "files/Sequence_D.h"
#include "song/PlayerServices.h"
#include "song/SongModel.h"
#include "song/SongFixture.h"
#include "song/SongText.h"
#include "support/PrivateInstallation.h"
#include "support/TestFonts.h"
#include "support/WidgetsApplication.h"
#include "widgets/ObjectProperties.h"
#include "widgets/Resources.h"
#include "windows/ArrPageCommon.h"
#include "windows/ArrPageRuler.h"
#include "windows/MusicPaint.h"

namespace quor::test {

// A song of bars of one meter at a tempo, with a piano part (a note in
// the first bar), a drum part and an audio part.
inline std::unique_ptr<Museq_D> ArrangeSong(int32_t bars, const std::string& meter = "4/4", double tempo = 120) {
  std::string text = "part 1 treble Piano\npart 2 drum Drums\npart 3 audio Voice\n";
  text += "bar " + meter + "\n1: C5/4\n";
  for (int32_t b = 1; b < bars; ++b) text += "bar\n";
  auto song = SongFromText<Museq_D>(text);
  song->InitialTempo->SetTempo(tempo);
  {
    Museq_A::TEditGuard edit(*song);
    song->RecalcTiming();
  }
  TBarPos start;
  song->SetPosition(start, 0, 0, nullptr);
  song->SetCurrentPosition(start);
  return song;
}

// A quarter note of the piano part at the start of a bar.
inline void AddNoteAt(Museq_D* song, int32_t barIndex) { AddNote(song->BarByIndex(barIndex), 0, 0, 1, 4, 60); }

// Records the controller's slots the panels call.
struct TRecordingGate {
  TRecordingGate() {
    Gate.SetSongPosition = [this](int32_t tick) { Positions.push_back(tick); };
    Gate.Play = [this](bool) { ++Plays; };
    Gate.IsPlaying = [this] { return Playing; };
    Gate.RefreshMixer = [this] { ++MixerRefreshes; };
  }
  TCrossOverGate Gate;
  std::vector<int32_t> Positions;
  int32_t Plays = 0;
  int32_t MixerRefreshes = 0;
  bool Playing = false;
};

// A shell with mode flags the test sets.
class TModeShell : public IShellServices {
 public:
  TModeShell() { SetShellServices(this); }
  ~TModeShell() override { SetShellServices(nullptr); }
  bool IsMetronomeEnabled() override { return false; }
  bool JumpListEnabled() override { return false; }
  bool JumpListAutoCreate() override { return false; }
  TMetronomeSettings MetronomeSettings() override { return {}; }
  bool DistanceInCentimetres() override { return true; }
  bool ModeFlag(int32_t index) override { return Flags.count(index) != 0; }
  std::set<int32_t> Flags;
};

class TFakeProperties : public IObjectProperties {
 public:
  void LoadObjects(const TGeneralMusObjArr& objects) override {
    Kinds.clear();
    for (int32_t i = 0; i < objects.Count(); ++i) Kinds.push_back(objects.Item(i).Kind);
    ++Loads;
  }
  void ShowForKind(int32_t, int32_t) override {}
  bool IsVisible() const override { return false; }
  int32_t ShownKind() const override { return 0; }
  void RefreshLayoutPage() override {}
  int32_t Loads = 0;
  std::vector<uint8_t> Kinds;
};

inline void SaveArrangeShot(const QImage& image, const std::string& name) {
  const char* root = std::getenv("QUOR_TEST_ARTIFACTS");
  if (!root || !*root) return;
  const std::filesystem::path dir = std::filesystem::path(root) / "windows";
  std::filesystem::create_directories(dir);
  image.save(QString::fromStdString((dir / (name + ".png")).string()));
}

// Sends a mouse event with the buttons held.
inline void SendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

class ArrangeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureWidgetsApplication();
    UseProgramFonts();
    install_ = new TPrivateInstallation;
    InitFolders();
    LoadLanguageFile();
    StartSongModel();
    StartWidgets();
  }
  static void TearDownTestSuite() {
    StopWidgets();
    StopSongModel();
    delete install_;
    install_ = nullptr;
    InitFolders();
  }

  // A host 800 pixels wide: the ruler strip (56 high) on top, then one
  // strip per part key given, 100 pixels each.
  void Build(std::unique_ptr<Museq_D> s, const std::vector<int32_t>& parts, int32_t width = 800) {
    song = std::move(s);
    host = std::make_unique<QWidget>();
    host->resize(width, 56 + 100 * static_cast<int32_t>(parts.size()));
    scroll = new QScrollBar(Qt::Horizontal, host.get());
    scroll->hide();
    common = std::make_unique<windows::TArrCommon>(scroll);
    common->SetGate(&gate.Gate);
    common->Properties = &properties;
    common->SetSong(song.get());
    QObject::connect(scroll, &QScrollBar::valueChanged, [this](int v) { common->TimePos->SetScrollPosition(v); });
    ruler = new windows::TPositionDisplay(host.get(), *common, QRect(0, 0, width, 56));
    int32_t y = 56;
    for (int32_t key : parts) {
      const bool audio = song->Parts->PartKindOf(key) == kPartAudio;
      windows::TChandisplay* strip =
          audio ? static_cast<windows::TChandisplay*>(new windows::TWaveChanDisplay(host.get(), key, *common,
                                                                                     QRect(0, y, width, 100)))
                : new windows::TMidiChanDisplay(host.get(), key, *common, QRect(0, y, width, 100));
      strip->Relayout(windows::HeaderWidth() == windows::kCompactHeaderWidth);
      strips.push_back(strip);
      y += 100;
    }
    common->StripCount = static_cast<int32_t>(strips.size());
    common->Callbacks.StripAtIndex = [this](int32_t i) {
      return i >= 0 && i < static_cast<int32_t>(strips.size()) ? strips[static_cast<size_t>(i)] : nullptr;
    };
    common->Callbacks.PartAtStripIndex = [this](int32_t i) {
      return i >= 0 && i < static_cast<int32_t>(strips.size()) ? strips[static_cast<size_t>(i)]->PartKey : -1;
    };
    common->Callbacks.StripIndexOfPart = [this](int32_t part) {
      for (size_t i = 0; i < strips.size(); ++i)
        if (strips[i]->PartKey == part) return static_cast<int32_t>(i);
      return 0;
    };
    const QRect r = ruler->Ruler()->geometry();
    common->TimePos->SetPanelRect({0, 0, r.width(), r.height()});
    scroll->setRange(0, 1000000);
  }

  void TearDown() override {
    strips.clear();
    host.reset();
    common.reset();
    song.reset();
    windows::SetHeaderWidth(windows::kNormalHeaderWidth);
  }

  windows::TPositionPaintPanel* Ruler() const { return ruler->Ruler(); }

  static TPrivateInstallation* install_;
  std::unique_ptr<Museq_D> song;
  TRecordingGate gate;
  TFakeProperties properties;
  std::unique_ptr<QWidget> host;
  QScrollBar* scroll = nullptr;
  std::unique_ptr<windows::TArrCommon> common;
  windows::TPositionDisplay* ruler = nullptr;
  std::vector<windows::TChandisplay*> strips;
};

inline TPrivateInstallation* ArrangeTest::install_ = nullptr;

}  // namespace quor::test
