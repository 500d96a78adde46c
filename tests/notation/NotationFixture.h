// Shared set-up of the notation window tests: the widgets application
// (offscreen) with the program's fonts, a private installation with the
// language texts, the notation module, and a window with a song attached
// the way the controller attaches it (cursor and change notices routed to
// the window, a fake gate and fake properties window).
#pragma once
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/Folders.h"
#include "base/LangTable.h"
#include "engine/CrossOverGate.h"
#include "files/Sequence_D.h"
#include "layout/LayoutFixture.h"
#include "layout/ScoreBuilder.h"
#include "layout/SuperObject.h"
#include "layout/NotationGraphics.h"
#include "layout/OutputWriter.h"
#include "notation/InterfaceAdaptor.h"
#include "notation/NotationDesk.h"
#include "notation/NotationModule.h"
#include "notation/NotationSurface.h"
#include "song/SongModel.h"
#include "song/SongText.h"
#include "song/SystemsManager.h"
#include "support/FakePrompts.h"
#include "support/PrivateInstallation.h"
#include "support/TestFonts.h"
#include "support/WidgetsApplication.h"
#include "widgets/ObjectProperties.h"
#include "widgets/Resources.h"

namespace quor::test {

// The properties window as the notation window sees it: what it was given.
class TFakeProperties : public IObjectProperties {
 public:
  void LoadObjects(const TGeneralMusObjArr& objects) override {
    ++Loads;
    LoadedCount = objects.Count();
    LoadedKinds.clear();
    for (int32_t i = 0; i < objects.Count(); ++i) LoadedKinds.push_back(objects.Item(i).Kind);
  }
  void ShowForKind(int32_t kind, int32_t part) override {
    ShownKinds.push_back(kind);
    ShownPart = part;
  }
  bool IsVisible() const override { return !ShownKinds.empty(); }
  int32_t ShownKind() const override { return ShownKinds.empty() ? 0 : ShownKinds.back(); }
  void RefreshLayoutPage() override { ++Refreshes; }

  int32_t Loads = 0, LoadedCount = 0, Refreshes = 0, ShownPart = 0;
  std::vector<uint8_t> LoadedKinds;
  std::vector<int32_t> ShownKinds;
};

// A piano part (two staves) and a bass part over bars of quarters.
inline std::string PianoText(int32_t bars) {
  std::string text = "part 1 grand Piano\npart 2 bass Bass\n";
  for (int32_t b = 0; b < bars; ++b) {
    text += b == 0 ? "bar 4/4\n" : "bar\n";
    text += "1: C5/4 E5/4 G5/4 C6/4\n1s2: C3/2 G3/2\n2: C3/4 r/4 G2/4 r/4\n";
  }
  return text;
}

inline std::unique_ptr<Museq_D> PianoSong(int32_t bars) {
  auto song = SongFromText<Museq_D>(PianoText(bars));
  *song->Fonts = DefaultFontTable();
  SetScorePageFormat(*song);
  return song;
}

inline std::filesystem::path ArtifactDir(const std::string& suite) {
  const char* root = std::getenv("QUOR_TEST_ARTIFACTS");
  if (!root || !*root) return {};
  std::filesystem::path dir = std::filesystem::path(root) / suite;
  std::filesystem::create_directories(dir);
  return dir;
}

inline void SaveScreenshot(const QImage& image, const std::string& name) {
  const std::filesystem::path dir = ArtifactDir("notation");
  if (!dir.empty()) image.save(QString::fromStdString((dir / (name + ".png")).string()));
}

class NotationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureWidgetsApplication();
    UseProgramFonts();
    install_ = new TPrivateInstallation;
    InitFolders();
    LoadLanguageFile();
    StartSongModel();
    if (!FontRefs) NotationGraphicsInit();
    StartWidgets();
    StartNotation();
  }
  static void TearDownTestSuite() {
    // Fonts must not outlive the application.
    FreeGlobalFonts();
    StopNotation();
    StopWidgets();
    StopSongModel();
    delete install_;
    install_ = nullptr;
    InitFolders();
  }

  void SetUp() override {
    SetCurrentZoomStep(kDefaultZoomStep);
    window = std::make_unique<TNotationDeskTop>();
    window->Gate = &gate;
    window->Properties = &properties;
    window->resize(900, 700);
  }
  void TearDown() override {
    window->SetSong(nullptr);
    if (song) song->Callbacks = {};
    window.reset();
    song.reset();
  }

  // Shows the window with the song attached as the controller does it.
  void Show(std::unique_ptr<Museq_D> s) {
    song = std::move(s);
    TBarPos start;
    song->SetPosition(start, 0, 0, nullptr);
    song->SetCurrentPosition(start);
    song->Callbacks.Cursor = [this](const TBarPos& oldPos, const TGridState& oldGrid) {
      window->CursorChanged(oldPos, oldGrid);
    };
    song->Callbacks.Changed = [this](const TBigSet&, uint8_t, int32_t flags32) {
      if (flags32 & 1) window->RelayoutPart(-1);
    };
    gate.LocateTo = [this](int32_t tick) {
      Located.push_back(tick);
      TBarPos pos;
      if (song->TickToPosition(pos, false, tick)) song->SetCurrentPosition(pos);
    };
    window->show();
    window->SetSong(song.get());
    QCoreApplication::processEvents();
  }

  // Mouse events on the surface at a page point (buttons held as given).
  void Mouse(QEvent::Type type, TPoint page, Qt::MouseButton button = Qt::LeftButton,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::MouseButtons held = Qt::NoButton) {
    const QPointF local = Surface().ToDevice(page);
    QMouseEvent e(type, local, Surface().mapToGlobal(local), button, held, modifiers);
    QApplication::sendEvent(&Surface(), &e);
  }
  void Press(TPoint page, Qt::KeyboardModifiers m = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton) {
    Mouse(QEvent::MouseButtonPress, page, b, m, b);
  }
  void MoveTo(TPoint page, Qt::KeyboardModifiers m = Qt::NoModifier, Qt::MouseButtons held = Qt::LeftButton) {
    Mouse(QEvent::MouseMove, page, Qt::NoButton, m, held);
  }
  void Release(TPoint page, Qt::KeyboardModifiers m = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton) {
    Mouse(QEvent::MouseButtonRelease, page, b, m, Qt::NoButton);
  }
  // A band from a to b (page units).
  void Band(TPoint a, TPoint b, Qt::KeyboardModifiers m = Qt::NoModifier) {
    Press(a, m);
    MoveTo({(a.X + b.X) / 2, (a.Y + b.Y) / 2}, m);
    MoveTo(b, m);
    Release(b, m);
  }
  // The page point of the first graphic of a song note.
  TPoint NotePoint(const TNoteRec* note) {
    TGroupStaff* system = nullptr;
    TPartStaff* staff = nullptr;
    TGraphNote* graphic = nullptr;
    if (!song->PageDescr.FindNoteGraphic(note, system, staff, graphic)) {
      ADD_FAILURE() << "the note is not on the page";
      return {};
    }
    return {system->Rect.Left + graphic->X, system->Rect.Top + graphic->Y};
  }
  // The part key of part n (1-based, in the song text's order).
  int32_t PartKey(int32_t n) { return song->Parts->PartAt(n - 1)->Key; }
  TNoteRec* FirstNote(int32_t bar, int32_t part) { return PartFirstNote(song->BarByIndex(bar), PartKey(part)); }

  TNotationPrintSurface& Surface() { return window->Surface(); }
  TInterfaceAdaptor& Adaptor() { return window->Surface().Adaptor(); }
  // The page point of a device point of the surface, and back.
  QPoint DevicePoint(TPoint page) { return Surface().ToDevice(page); }

  static inline TPrivateInstallation* install_ = nullptr;
  TFakePrompts prompts;
  TCrossOverGate gate;
  TFakeProperties properties;
  std::unique_ptr<TNotationDeskTop> window;
  std::unique_ptr<Museq_D> song;
  std::vector<int32_t> Located;
};

}  // namespace quor::test
