// The main window as the program runs it: start and quit, the driver
// check, the scratch files of a second instance, the save road with its
// extension rules and the close question, drops, the mode toggles and the
// program's messages, the action table, and pictures of its menus.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLockFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MainWindowRun.h"
#include "ShellShots.h"
#include "base/Folders.h"
#include "base/Mrulist.h"
#include "files/Sequence_D.h"
#include "song/PartDataUnit.h"
#include "layout/NotationGraphics.h"
#include "notation/ExportGraphic.h"
#include "notation/PrintJob.h"
#include "notation/PrintPrompts.h"
#include "platform/AppMessages.h"
#include "shell/QuorCEO.h"
#include "widgets/VirtualKeys.h"
#include "shell/AboutBox.h"
#include "shell/AsioConfig.h"
#include "shell/MetronomeForm.h"
#include "shell/ShellServices.h"
#include "shell/views/PrintViews.h"
#include "support/PumpUntil.h"
#include "support/RunCommand.h"
#include "widgets/MyEdits.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"
#include "support/TestFonts.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSong = fs::path(QUOR_SOURCE_DIR) / "tests/layout/data/songs/ok_keys.qvr";
const fs::path kMidi = fs::path(QUOR_SOURCE_DIR) / "tests/files/data/midi/corpus/good_tempo_map.mid";

fs::path DataFolder() {
  StartFoundation();
  fs::path d = DataDir();
  StopFoundation();
  return d;
}

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureWidgetsApplication();
    UseProgramFonts();
  }
  void SetUp() override {
    StoreNullAudio();
    data = DataFolder();
    work = install.Root / "work";
    fs::create_directories(work);
  }
  void TearDown() override { UseTestBackends(); }
  // A copy of the test song in the work folder.
  fs::path CopySong(const std::string& name) {
    const fs::path to = work / name;
    fs::copy_file(kSong, to, fs::copy_options::overwrite_existing);
    return to;
  }

  TPrivateInstallation install;
  TFakePrompts prompts;
  fs::path data, work;
};

TEST_F(MainWindowTest, FileExitEndsWithCodeZeroAndKeepsPlacementsAndRecentFiles) {
  const fs::path song = CopySong("start.qvr");
  std::string caption;
  bool notationShown = false;
  const int rc = RunMain({song.string()}, [&](TMasterToolbarForm& main) {
    caption = main.windowTitle().toStdString();
    notationShown = NotationOf(main) && NotationOf(main)->isVisible();
    EXPECT_EQ(main.RecentFiles(), std::vector<std::string>{song.string()});
    // The strip is as tall as its menu bar and toolbars.
    EXPECT_EQ(main.height(), main.ToolbarsBottom());
    ShellScreenshot(main, "main_window.png");
    main.Action("actExit")->trigger();
    EXPECT_FALSE(main.isVisible());
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(caption, song.string());
  EXPECT_TRUE(notationShown);
  StartFoundation();
  EXPECT_EQ(QuorRegistry().WindowPosSize("MasterToolbarForm"), 18);
  EXPECT_EQ(QuorRegistry().WindowPosSize("MasterToolBar"), 4 * 18);
  StopFoundation();
  std::ifstream mru(data / "mru.txt");
  std::string first;
  std::getline(mru, first);
  EXPECT_EQ(first, song.string());
}

// The transport buttons' pictures while the song plays and while it
// records, each back to the stopped ones after Stop (screenshots).
TEST_F(MainWindowTest, TheTransportButtonsShowPlayingAndRecording) {
  const fs::path song = CopySong("transport.qvr");
  const int rc = RunMain({song.string()}, [&](TMasterToolbarForm& main) {
    QToolBar* bar = nullptr;
    for (QToolBar* b : main.findChildren<QToolBar*>())
      if (b->actions().contains(main.Action("actPlay"))) bar = b;
    ASSERT_NE(bar, nullptr);
    const QImage stopped = bar->grab().toImage();
    auto looksStopped = [&] { return bar->grab().toImage() == stopped; };
    for (const char* action : {"actPlay", "actRecord"}) {
      SCOPED_TRACE(action);
      main.Action(action)->trigger();
      ASSERT_TRUE(PumpUntil([&] { return !looksStopped(); }));
      ShellScreenshot(*bar, action == std::string("actPlay") ? "transport-playing.png" : "transport-recording.png");
      main.Action("actPlayStop")->trigger();
      ASSERT_TRUE(PumpUntil(looksStopped));
    }
    main.Action("actExit")->trigger();
  });
  EXPECT_EQ(rc, 0);
}

// Help opens the program folder's help page through the desktop's opener;
// an opener that finds no browser, or no opener at all, is said in a box
// that names the page, so the user can open it by hand.
TEST_F(MainWindowTest, HelpOpensTheHelpPageAndABrowserThatCannotBeStartedIsSaid) {
  const fs::path bin = install.Root / "bin", asked = install.Root / "asked.txt";
  fs::create_directories(bin);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Only our opener is found.
  setenv("PATH", bin.c_str(), 1);
  struct Case {
    const char* what;
    std::optional<int> exit;  // the opener's; none: there is no opener
    bool said;
  };
  const Case cases[] = {{"a browser starts", 0, false}, {"no browser", 3, true}, {"no opener", std::nullopt, true}};
  const int rc = RunMain({}, [&](TMasterToolbarForm& main) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      prompts.Messages.clear();
      fs::remove(bin / "xdg-open");
      fs::remove(asked);
      if (c.exit) {
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << asked.string() << "'\nexit "
                                        << *c.exit << "\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
      }
      main.Action("actHelpFile")->trigger();
      // Until the opener has ended (or could not start) and is gone.
      EXPECT_TRUE(QTest::qWaitFor([&] { return main.findChildren<QProcess*>().isEmpty(); }, 60000));
      if (c.exit) {
        const fs::path page = ProgramDir() / "help" / "index.html";
        EXPECT_EQ(ReadText(asked), page.string());
        const std::string html = ReadText(page);
        EXPECT_NE(html.find("<title>Quorvelle Help</title>"), std::string::npos);
        EXPECT_EQ(html.find("<script"), std::string::npos);
      }
      ASSERT_EQ(prompts.Messages.size(), c.said ? 1u : 0u);
      if (c.said)
        EXPECT_TRUE(prompts.Messages[0].Text.starts_with("The help page " + (ProgramDir() / "help" / "index.html").string() +
                                                         " could not be shown: "))
            << prompts.Messages[0].Text;
    }
  });
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(rc, 0);
}

TEST_F(MainWindowTest, AnEmptyDriverListShowsTheMessageAndNoWindow) {
  setenv("QUOR_AUDIO_DRIVERS", "", 1);
  bool looked = false;
  // Goes with the test: the run never reaches its event loop.
  QObject run;
  QTimer::singleShot(0, &run, [&] {
    looked = MasterToolbarForm() != nullptr;
    QApplication::exit(5);
  });
  std::string name = "quorvelle";
  char* argv[] = {name.data(), nullptr};
  EXPECT_EQ(RunProgram(1, argv), 1);
  EXPECT_FALSE(looked);
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Caption, "Quorvelle Quor6");
  EXPECT_EQ(prompts.Messages[0].Text, "Quorvelle Quor6 needs an audio driver to run.");
  // The box as the program's Qt prompts show it.
  QMessageBox box(QMessageBox::Information, QString::fromStdString(prompts.Messages[0].Caption),
                  QString::fromStdString(prompts.Messages[0].Text), QMessageBox::Ok);
  box.show();
  ShellScreenshot(box, "needs_audio_driver.png");
  // The pending exit of the timer is used up here.
  QApplication::processEvents();
}

TEST_F(MainWindowTest, OnlyTheFirstInstanceClearsTheScratchFiles) {
  for (const bool otherRuns : {true, false}) {
    SCOPED_TRACE(otherRuns ? "a first instance runs" : "alone");
    fs::create_directories(data / "tmp");
    const std::vector<std::string> names{"a.tmp", "b.AUD", "c.sgt", "d.fil", "e.zip", "keep.wav"};
    for (const std::string& n : names) std::ofstream(data / "tmp" / n) << "x";
    QLockFile first(QString::fromStdString((data / "tmp" / "quorvelle.lock").string()));
    if (otherRuns) ASSERT_TRUE(first.tryLock(0));
    EXPECT_EQ(RunMain({}, [](TMasterToolbarForm&) {}), 0);
    for (const std::string& n : names)
      EXPECT_EQ(fs::exists(data / "tmp" / n), otherRuns || n == "keep.wav") << n;
  }
}

TEST_F(MainWindowTest, SaveAsksForANameOnlyWhenTheSongHasNone) {
  RunMain({}, [&](TMasterToolbarForm& main) {
    ASSERT_EQ(main.windowTitle(), "Quorvelle");
    // The default song: the dialog; a name without extension gets ".qvr".
    prompts.FileAnswers.push_back((work / "first").string());
    main.Action("actSave")->trigger();
    ASSERT_EQ(prompts.FileDialogs.size(), 1u);
    EXPECT_TRUE(prompts.FileDialogs[0].Save);
    EXPECT_EQ(prompts.FileDialogs[0].Options.Filter, "Songs (*.qvr *.qvt *.mid);;All files (*)");
    EXPECT_TRUE(fs::is_regular_file(work / "first.qvr"));
    EXPECT_EQ(main.windowTitle().toStdString(), (work / "first.qvr").string());
    EXPECT_EQ(main.RecentFiles().front(), (work / "first.qvr").string());
    // A named song saves silently, without the overwrite question.
    fs::remove(work / "first.qvr");
    main.Action("actSave")->trigger();
    EXPECT_EQ(prompts.FileDialogs.size(), 1u);
    EXPECT_TRUE(prompts.Questions.empty());
    EXPECT_TRUE(fs::is_regular_file(work / "first.qvr"));
  });
}

// The name chosen in the dialog against what is written and said.
TEST_F(MainWindowTest, TheExtensionDecidesWhatIsSaved) {
  const std::string k192 = "A song can only be saved as a .qvr or .mid file.";
  const std::string k194 = "A packed song can only be saved as a .qvr file.";
  const struct {
    const char* Command;
    const char* Chosen;
    const char* Written;  // none: nothing is written
    std::string Message;
  } kCases[] = {
      {"actSaveAs", "plain", "plain.qvr", ""},
      {"actSaveAs", "template.qvt", "template.qvr", ""},
      {"actSaveAs", "notes.txt", nullptr, k192},
      {"actSaveAs", "export.mid", "export.mid", ""},
      {"actPackedCompressed", "packed", "packed.qvr", ""},
      {"actPackedUnCompressed", "loose.QVR", "loose.QVR", ""},
      {"actPackedCompressed", "packed.mid", nullptr, k194},
  };
  RunMain({}, [&](TMasterToolbarForm& main) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.Command) + " " + c.Chosen);
      prompts.Messages.clear();
      const std::string before = main.windowTitle().toStdString();
      prompts.FileAnswers.push_back((work / c.Chosen).string());
      main.Action(c.Command)->trigger();
      if (c.Written) {
        EXPECT_TRUE(fs::is_regular_file(work / c.Written));
        EXPECT_EQ(main.windowTitle().toStdString(), (work / c.Written).string());
        EXPECT_TRUE(prompts.Messages.empty());
      } else {
        EXPECT_EQ(main.windowTitle().toStdString(), before);
        ASSERT_EQ(prompts.Messages.size(), 1u);
        EXPECT_EQ(prompts.Messages[0].Text, c.Message);
      }
    }
    EXPECT_FALSE(fs::exists(work / "notes.txt"));
    EXPECT_FALSE(fs::exists(work / "packed.mid"));
  });
}

TEST_F(MainWindowTest, SaveAndSaveAsNeverWriteOverTheMidiFileByDefault) {
  const fs::path midi = work / "tune.mid";
  fs::copy_file(kMidi, midi);
  const std::vector<uint8_t> original = FileBytes(midi);
  RunMain({midi.string()}, [&](TMasterToolbarForm& main) {
    EXPECT_EQ(main.windowTitle().toStdString(), midi.string());
    prompts.FileAnswers.push_back(std::nullopt);
    main.Action("actSave")->trigger();
    ASSERT_EQ(prompts.FileDialogs.size(), 1u);
    EXPECT_EQ(prompts.FileDialogs[0].Options.InitialFolder, (work / "tune.qvr").string());
    EXPECT_EQ(main.windowTitle().toStdString(), midi.string());
    // Save as offers the song file's name too; the MIDI file chosen over
    // it is another file: the replace question comes, and No keeps it.
    prompts.FileAnswers.push_back(std::nullopt);
    main.Action("actSaveAs")->trigger();
    ASSERT_EQ(prompts.FileDialogs.size(), 2u);
    EXPECT_EQ(prompts.FileDialogs[1].Options.InitialFolder, (work / "tune.qvr").string());
    prompts.FileAnswers.push_back(midi.string());
    prompts.Answers.push_back(false);
    main.Action("actSaveAs")->trigger();
    ASSERT_EQ(prompts.Questions.size(), 1u);
    EXPECT_EQ(prompts.Questions[0].Text, "The file already exists. Do you want to replace it?");
    EXPECT_EQ(main.windowTitle().toStdString(), midi.string());
    // Once saved as a song, Save writes the song file silently.
    prompts.FileAnswers.push_back((work / "tune.qvr").string());
    main.Action("actSave")->trigger();
    EXPECT_EQ(main.windowTitle().toStdString(), (work / "tune.qvr").string());
    main.Action("actSave")->trigger();
    EXPECT_EQ(prompts.FileDialogs.size(), 4u);
    // Save as of the song over its own file asks nothing.
    prompts.FileAnswers.push_back((work / "tune.qvr").string());
    main.Action("actSaveAs")->trigger();
    EXPECT_EQ(prompts.Questions.size(), 1u);
  });
  EXPECT_EQ(FileBytes(midi), original);
}

// A 16-bar MIDI file whose last notes and tracks end on the closing bar
// line shows 16 bars however it comes in: from the command line, and
// through File > Open with the windows already showing a song.
TEST_F(MainWindowTest, AMidiFileEndingOnABarLineKeepsItsBars) {
  const fs::path midi = fs::path(QUOR_SOURCE_DIR) / "tests/e2e/data/two-tracks.mid";
  auto bars = [](TMasterToolbarForm& main) {
    QApplication::processEvents();
    int32_t n = 0;
    for (barheadtyp* b = main.Controller()->Song->Head; b; b = b->Next) ++n;
    return n;
  };
  constexpr int64_t kSixteenBars = 16 * 4 * 768;
  RunMain({midi.string()}, [&](TMasterToolbarForm& main) {
    EXPECT_EQ(bars(main), 16);
    EXPECT_EQ(main.Controller()->Song->EndTick, kSixteenBars);
    main.Action("actNew")->trigger();
    prompts.FileAnswers.push_back(midi.string());
    main.Action("actOpen")->trigger();
    EXPECT_EQ(main.windowTitle().toStdString(), midi.string());
    EXPECT_EQ(bars(main), 16);
    EXPECT_EQ(main.Controller()->Song->EndTick, kSixteenBars);
  });
}

TEST_F(MainWindowTest, SaveAsAsksBeforeReplacingAnotherFile) {
  const fs::path other = CopySong("other.qvr");
  const auto before = fs::file_size(other);
  RunMain({}, [&](TMasterToolbarForm& main) {
    for (const bool replace : {false, true}) {
      prompts.FileAnswers.push_back(other.string());
      prompts.Answers.push_back(replace);
      main.Action("actSaveAs")->trigger();
      EXPECT_EQ(main.windowTitle().toStdString() == other.string(), replace);
    }
    ASSERT_EQ(prompts.Questions.size(), 2u);
    EXPECT_EQ(prompts.Questions[0].Text, "The file already exists. Do you want to replace it?");
  });
  EXPECT_NE(fs::file_size(other), before);
}

// The close question against the saves its Yes can run into: the song goes
// only when it was saved or the user said No.
TEST_F(MainWindowTest, TheSaveQuestionKeepsTheSongUnlessItIsSavedOrGivenUp) {
  const fs::path named = CopySong("named.qvr");
  const struct {
    const char* Name;
    bool Named;  // the song has a file name
    TPromptAnswer Answer;
    std::optional<std::string> Dialog;  // the save dialog's answer
    bool Goes;
  } kCases[] = {
      {"cancel", true, TPromptAnswer::Cancel, std::nullopt, false},
      {"no", true, TPromptAnswer::No, std::nullopt, true},
      {"yes, saved silently", true, TPromptAnswer::Yes, std::nullopt, true},
      {"yes, dialog cancelled", false, TPromptAnswer::Yes, std::nullopt, false},
      {"yes, refused", false, TPromptAnswer::Yes, std::string("song.txt"), false},
      {"yes, save fails", false, TPromptAnswer::Yes, std::string("missing/folder/song.qvr"), false},
      {"yes, saved", false, TPromptAnswer::Yes, std::string("new.qvr"), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    prompts.Questions.clear();
    RunMain(c.Named ? std::vector<std::string>{named.string()} : std::vector<std::string>{},
            [&](TMasterToolbarForm& main) {
              const std::vector<std::string> recent = main.RecentFiles();
              const QString caption = main.windowTitle();
              main.Controller()->Song->Modified = 1;
              prompts.Choices.push_back(c.Answer);
              if (c.Dialog) prompts.FileAnswers.push_back((work / *c.Dialog).string());
              EXPECT_EQ(main.QuerySaveChanges(), c.Goes);
              ASSERT_EQ(prompts.Questions.size(), 1u);
              EXPECT_EQ(prompts.Questions[0].Text, "The song has been changed. Save the changes?");
              if (!c.Goes) {
                EXPECT_EQ(main.windowTitle(), caption);
                EXPECT_EQ(main.RecentFiles(), recent);
              }
              main.Controller()->Song->Modified = 0;
            });
  }
}

TEST_F(MainWindowTest, DropsOpenTheFirstSongFileOnly) {
  const fs::path a = CopySong("a.qvr");
  const fs::path b = CopySong("b.qvr");
  // A 300-character name opens whole.
  fs::path deep = work;
  while (deep.string().size() < 200) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  const fs::path longName = deep / (std::string(300 - deep.string().size() - 5, 'n') + ".qvr");
  fs::copy_file(kSong, longName);
  ASSERT_EQ(longName.string().size(), 300u);
  std::ofstream(work / "sound.wav") << "RIFF";
  RunMain({}, [&](TMasterToolbarForm& main) {
    const struct {
      std::vector<std::string> Files;
      std::string Caption;
    } kCases[] = {
        {{(work / "sound.wav").string()}, "Quorvelle"},
        {{""}, "Quorvelle"},  // not a local file
        {{}, "Quorvelle"},
        {{a.string(), b.string()}, a.string()},
        {{longName.string()}, longName.string()},
    };
    for (const auto& c : kCases) {
      main.DropFiles(c.Files);
      EXPECT_EQ(main.windowTitle().toStdString(), c.Caption);
    }
  });
}

TEST_F(MainWindowTest, TheReopenMenuListsTheRecentFilesAndAMissingOneIsSaid) {
  const fs::path a = CopySong("one.qvr");
  const fs::path b = CopySong("two.qvr");
  RunMain({a.string()}, [&](TMasterToolbarForm& main) {
    main.DropFiles({b.string()});
    QList<QAction*> items = main.ReopenMenu()->actions();
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items[0]->text().toStdString(), b.string());
    EXPECT_EQ(items[1]->text().toStdString(), a.string());
    EXPECT_EQ(items[1]->property("category").toString(), "mruitem");
    items[1]->trigger();
    EXPECT_EQ(main.windowTitle().toStdString(), a.string());
    fs::remove(b);
    main.ReopenItemExecute(b.string());
    ASSERT_EQ(prompts.Messages.size(), 1u);
    EXPECT_EQ(prompts.Messages[0].Text, "File not found");
    EXPECT_EQ(main.windowTitle().toStdString(), a.string());
  });
}

TEST_F(MainWindowTest, TheJumpListTogglesCoupleOneWayEach) {
  RunMain({}, [&](TMasterToolbarForm& main) {
    QAction* use = main.Action("actToggleJumplistEnabled");
    QAction* create = main.Action("actToggleJumplistAutoCreate");
    TShellServices& flags = main.Controller()->Services();
    auto state = [&] { return std::make_pair(use->isChecked(), create->isChecked()); };
    create->trigger();  // on: use follows
    EXPECT_EQ(state(), std::make_pair(true, true));
    EXPECT_TRUE(flags.ModeFlag(kModeUseJumpList));
    create->trigger();  // off: use stays
    EXPECT_EQ(state(), std::make_pair(true, false));
    create->trigger();
    use->trigger();  // off: create follows
    EXPECT_EQ(state(), std::make_pair(false, false));
    EXPECT_FALSE(flags.ModeFlag(kModeJumpListAutoCreate));
    use->trigger();  // on: create stays
    EXPECT_EQ(state(), std::make_pair(true, false));
    // The message of the metronome dialog sets the toggle to its state.
    for (const intptr_t on : {1, 1, 0}) {
      main.HandleMessage({TAppTarget::MainWindow, kMsgModeToggle, on, kModeMetronome});
      EXPECT_EQ(main.Action("actToggleMetronome")->isChecked(), on == 1);
      EXPECT_EQ(flags.IsMetronomeEnabled(), on == 1);
    }
  });
}

TEST_F(MainWindowTest, ChordSymbolsOnlySwitchesStepEntryOn) {
  RunMain({}, [&](TMasterToolbarForm& main) {
    QAction* step = main.Action("actToggleStepEntry");
    main.Action("actStepSymbAndSlash")->trigger();
    EXPECT_EQ(StepEntryKind(), 5);
    EXPECT_FALSE(step->isChecked());
    main.Action("actStepSymbOnly")->trigger();
    EXPECT_EQ(StepEntryKind(), 3);
    EXPECT_TRUE(step->isChecked());
    EXPECT_TRUE(main.Controller()->Services().ModeFlag(kModeStepEntry));
    EXPECT_FALSE(main.Action("actStepSymbAndSlash")->isChecked());
  });
}

TEST_F(MainWindowTest, ThePlayMessageSetsTheTransportImages) {
  RunMain({}, [&](TMasterToolbarForm& main) {
    using TImages = std::array<int32_t, 3>;
    EXPECT_EQ(main.TransportImages(), (TImages{1, 2, 5}));
    main.HandleMessage({TAppTarget::MainWindow, kMsgPlayRecordState, 1, 1});
    EXPECT_EQ(main.TransportImages(), (TImages{0, 3, 5}));
    main.HandleMessage({TAppTarget::MainWindow, kMsgPlayRecordState, 3, 1});
    EXPECT_EQ(main.TransportImages(), (TImages{0, 3, 4}));
    main.HandleMessage({TAppTarget::MainWindow, kMsgPlayRecordState, 3, 0});
    EXPECT_EQ(main.TransportImages(), (TImages{1, 2, 5}));
    // Posted from elsewhere, it comes through the queue.
    ASSERT_TRUE(PostAppMessage(TAppTarget::MainWindow, kMsgPlayRecordState, 2, 1));
    QApplication::processEvents();
    EXPECT_EQ(main.TransportImages(), (TImages{1, 2, 4}));
  });
}

// Play and Stop run the controller's commands on the real player: the
// transport images follow the play notices; the metronome dialog and the
// metronome toggle follow each other.
TEST_F(MainWindowTest, TheTransportActionsPlayAndStopAndTheMetronomeDialogFollowsItsToggle) {
  const fs::path song = CopySong("play.qvr");
  RunMain({song.string()}, [&](TMasterToolbarForm& main) {
    using TImages = std::array<int32_t, 3>;
    auto waitFor = [&](const TImages& images) { return PumpUntil([&] { return main.TransportImages() == images; }); };
    main.Action("actPlay")->trigger();
    EXPECT_TRUE(waitFor({0, 3, 5}));
    main.Action("actPlayStop")->trigger();
    EXPECT_TRUE(waitFor({1, 2, 5}));

    main.Action("actMetronomeSettings")->trigger();
    TMetronomeForm* dialog = main.MetronomeDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    QAction* toggle = main.Action("actToggleMetronome");
    toggle->trigger();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(dialog->Activated->isChecked());
    dialog->Activated->click();
    QApplication::processEvents();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(main.Controller()->Services().IsMetronomeEnabled());
    EXPECT_FALSE(dialog->Activated->isChecked());
  });
}

// The notation window's right-click menu reaches the main window's actions
// and its metronome dialog.
TEST_F(MainWindowTest, TheNotationWindowsHostIsTheMainWindow) {
  RunMain({}, [&](TMasterToolbarForm& main) {
    TNotationDeskTop* notation = NotationOf(main);
    ASSERT_NE(notation, nullptr);
    ASSERT_EQ(notation->Host, static_cast<INotationHost*>(&main));
    EXPECT_EQ(notation->Host->MainAction("actPartProp"), main.Action("actPartProp"));
    EXPECT_EQ(notation->Host->MainAction("actNoSuchAction"), nullptr);
    notation->Host->ShowMetronomeDialog();
    ASSERT_NE(main.MetronomeDialog(), nullptr);
    EXPECT_TRUE(main.MetronomeDialog()->isVisible());
  });
}

TEST_F(MainWindowTest, UnhideShowsEveryToolbarAndNeverHidesTheMenuBar) {
  RunMain({}, [&](TMasterToolbarForm& main) {
    main.Toolbar(0)->hide();
    main.Toolbar(2)->hide();
    main.Action("actUnHideMenuItems")->trigger();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(main.Toolbar(i)->isVisible()) << i;
    EXPECT_TRUE(main.menuBar()->isVisible());
  });
}

// The Window menu shows the windows there are by their numbers; a number
// without a window does nothing.
TEST_F(MainWindowTest, TheWindowMenuShowsTheWindowsByNumber) {
  RunMain({}, [&](TMasterToolbarForm& main) {
    for (const int32_t index : {0, 2, 4}) {
      SCOPED_TRACE(index);
      QWidget* w = main.WindowOfIndex(index);
      ASSERT_NE(w, nullptr);
      EXPECT_TRUE(w->isWindow());
      w->hide();
      main.ShowWindowByIndex(index);
      EXPECT_TRUE(w->isVisible());
    }
    EXPECT_EQ(main.WindowOfIndex(1), NotationOf(main));
    // Number 3 is the program selector on the current part's channel:
    // without a current part it stays hidden.
    QWidget* selector = main.WindowOfIndex(3);
    ASSERT_NE(selector, nullptr);
    main.Controller()->ArrangePage()->ClearActiveTrack();
    main.ShowWindowByIndex(3);
    EXPECT_FALSE(selector->isVisible());
    main.Controller()->ArrangePage()->ActivateTopTrack();
    main.ShowWindowByIndex(3);
    EXPECT_TRUE(selector->isVisible());
    selector->hide();
    // Number 10, learn chords, is shown modally.
    QWidget* learn = main.WindowOfIndex(10);
    ASSERT_NE(learn, nullptr);
    bool modal = false;
    QTimer::singleShot(0, learn, [&] {
      modal = learn->isVisible() && QApplication::activeModalWidget() == learn;
      learn->close();
    });
    main.ShowWindowByIndex(10);
    EXPECT_TRUE(modal);
    EXPECT_FALSE(learn->isVisible());
    // The MIDI input and remote control windows.
    for (const int32_t index : {8, 9}) {
      QWidget* w = main.WindowOfIndex(index);
      ASSERT_NE(w, nullptr) << index;
      main.ShowWindowByIndex(index);
      EXPECT_TRUE(w->isVisible()) << index;
      w->hide();
    }
    // The windows still to come.
    for (const int32_t index : {6, 11, -1}) {
      EXPECT_EQ(main.WindowOfIndex(index), nullptr) << index;
      main.ShowWindowByIndex(index);
    }
  });
}

// Every action: its caption, its key, and whether it runs now (with and
// without a song); the commands of later work stay disabled.
TEST_F(MainWindowTest, TheActionTable) {
  const struct {
    const char* Name;
    const char* Text;
    const char* Shortcut;
    bool Enabled;
  } kActions[] = {
      {"actNew", "New", "", true},
      {"actOpen", "Open...", "", true},
      {"actSave", "Save", "F2", true},
      {"actSaveAs", "Save as...", "", true},
      {"actPackedSaveAs", "Save packed", "", true},
      {"actPrint", "Print...", "Ctrl+P", false},
      {"actPrintSetup", "Print setup...", "", true},
      {"actGraphicsExportDiaOpen", "Export graphics...", "", false},
      {"actDumpToDisk", "Render to disk...", "", true},
      {"actExit", "Exit", "", true},
      {"actCut", "Cut\tCtrl+X", "Shift+Del", false},
      {"actCopy", "Copy\tCtrl+C", "Ctrl+Ins", false},
      {"actPaste", "Paste\tCtrl+V", "Shift+Ins", false},
      {"actPasteSpecial", "Paste special", "", false},
      {"actPasteInsert", "Paste insert", "Ctrl+Alt+V", false},
      // The key the caption names replaces (the application keys).
      {"actPasteReplace", "Paste replace\tShift+Ctrl+V", "", false},
      {"actDelete", "Delete", "", false},
      {"actSelectAll", "Select all", "Ctrl+A", true},
      {"actSelectAllInTrack", "Select all in part", "Ctrl+Shift+A", true},  // the notation window is shown
      {"actNewMidiPart", "New MIDI part", "Ctrl+N", true},
      {"actNewAudioPart", "New audio part", "Ctrl+Shift+N", true},
      {"actDeletePart", "Delete part", "", true},
      {"actGotoBar", "Go to bar...", "Ctrl+G", true},
      {"acEdittNoteTransform", "Note transform\tCtrl+T", "", true},
      {"actHelpFile", "Help", "F1", true},
      {"actAboutDialog", "About Quorvelle...", "", true},
      {"actToggleStepEntry", "Step entry", "F9", true},
      {"actStepRegular", "Regular notes", "Ctrl+F9", true},
      {"actStepSymbOnly", "Chord symbols only", "Ctrl+Shift+F9", true},
      {"actMetronomeSettings", "Metronome settings...", "", true},
      {"actPlay", "Play", "", true},
      {"actPlayStop", "Stop", "", true},
      {"actRecord", "Record", "", true},
      {"actPlayGoStart", "Go to start", "", true},
      {"actToggleVis_Notation", "Notation", "", true},
      {"actToggleVis_Arrange", "Arrange", "", true},
      {"actToggleVis_Mixer", "Mixer", "", true},
      {"actToggleVis_Instr", "Instrument collections", "", true},
      {"actToggleVis_WavePool", "Audio pool", "", true},
      {"actToggleVis_MidiIn", "MIDI input", "", true},
      {"actToggleVis_MidiRemote", "MIDI remote control", "", true},
      {"actLearnChords", "Learn chords...", "", true},
      {"actSetPlugDirs", "Plug-in folders...", "", true},
      {"actDeviceConfig", "Device configuration...", "", true},
      {"actUnHideMenuItems", "Unhide menu items", "", true},
      {"actSelectedObjectsProp", "Selected objects properties...", "F12", true},
      {"actPartProp", "Parts properties...", "", true},
      {"actPlaybackProp", "Playback properties...", "", true},
  };
  RunMain({}, [&](TMasterToolbarForm& main) {
    for (const bool withSong : {true, false}) {
      if (!withSong) main.Controller()->CloseSong(false);
      for (const auto& a : kActions) {
        SCOPED_TRACE(std::string(a.Name) + (withSong ? " with a song" : " without one"));
        QAction* action = main.Action(a.Name);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text().toStdString(), a.Text);
        EXPECT_EQ(action->shortcut().toString().toStdString(), a.Shortcut);
        EXPECT_EQ(action->isEnabled(), a.Enabled);
      }
    }
    // Commands run on no song without harm.
    for (const char* n : {"actSave", "actSaveAs", "actPackedCompressed", "actGotoBar", "actMinimizeRest"})
      main.Action(n)->trigger();
    EXPECT_TRUE(prompts.FileDialogs.empty());
    EXPECT_EQ(main.Action("nothing"), nullptr);
    // A later command joins by its name.
    int recorded = 0;
    main.ConnectAction("actRecord", [&] { ++recorded; });
    EXPECT_TRUE(main.Action("actRecord")->isEnabled());
    main.Action("actRecord")->trigger();
    EXPECT_EQ(recorded, 1);
  });
}

TEST_F(MainWindowTest, PicturesOfTheMenusAFloatingToolbarAndTheAboutBox) {
  RunMain({}, [&](TMasterToolbarForm& main) {
    for (QAction* top : main.menuBar()->actions()) {
      QMenu* menu = top->menu();
      ASSERT_NE(menu, nullptr);
      menu->popup(main.mapToGlobal(QPoint(0, main.height())));
      QApplication::processEvents();
      ShellScreenshot(*menu, ("menu_" + menu->objectName().toStdString() + ".png").c_str());
      menu->hide();
    }
    TAboutBox about(&main);
    about.show();
    EXPECT_EQ(about.height(), 221);
    EXPECT_EQ(about.OkButton->y(), 144);
    EXPECT_EQ(about.OkButton->text(), "OK");
    EXPECT_EQ(about.windowTitle(), "Quorvelle");
    ShellScreenshot(about, "about_box.png");
    about.hide();
    // A floating toolbar comes back floating from the stored layout.
    std::vector<TToolbarLayoutRec> layout(4);
    layout[1] = {{300, 200, 420, 230}, true, false};
    const std::vector<uint8_t> bytes = ToolbarLayoutBytes(layout);
    QuorRegistry().SaveWindowPos("MasterToolBar", bytes);
    main.LoadToolbarLayout();
    EXPECT_TRUE(main.Toolbar(1)->isWindow());
    EXPECT_EQ(main.Toolbar(1)->pos(), QPoint(300, 200));
    EXPECT_EQ(main.height(), main.ToolbarsBottom());
    ShellScreenshot(*main.Toolbar(1), "floating_toolbar.png");
  });
}

// Window > Device configuration (and the driver dialog's own message)
// shows the audio driver dialog modally.
TEST_F(MainWindowTest, DeviceConfigurationShowsTheDriverDialog) {
  RunMain({}, [&](TMasterToolbarForm& main) {
    int shown = 0;
    // Answered once the dialog is up (the modal loop runs the timer).
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (auto* form = qobject_cast<TAsioConfigForm*>(QApplication::activeModalWidget())) {
        ++shown;
        form->reject();
      }
    });
    timer.start();
    main.Action("actDeviceConfig")->trigger();
    timer.stop();
    EXPECT_EQ(shown, 1);
  });
}

// A PDF printer chosen in every print prompt; the dialogs are counted.
class TPdfPrinterPrompts : public TPrintPrompts {
 public:
  explicit TPdfPrinterPrompts(fs::path output) : Output(std::move(output)) { SetPrintPrompts(this); }
  ~TPdfPrinterPrompts() override { SetPrintPrompts(nullptr); }
  void Make(QPrinter& printer) const {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(Output.string()));
    printer.setResolution(150);
    printer.setFullPage(false);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(MarginMm, MarginMm, MarginMm, MarginMm), QPageLayout::Millimeter));
  }
  bool DefaultPrinter(QPrinter& printer) override {
    Make(printer);
    return true;
  }
  bool PrintDialog(QPrinter& printer, QWidget*) override {
    ++PrintDialogs;
    Make(printer);
    return true;
  }
  bool PageSetupDialog(QPrinter& printer, QWidget*) override {
    ++SetupDialogs;
    Make(printer);
    return true;
  }
  fs::path Output;
  double MarginMm = 10;
  int PrintDialogs = 0, SetupDialogs = 0;
};

int32_t PdfPages(const fs::path& file) {
  const std::string info = RunCommand("pdfinfo '" + file.string() + "'").Output;
  const size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// File > Print runs the job dialog, then prints through the notation
// window on the printer chosen; printer set-up takes the paper of the
// printer chosen; the graphics export dialog opens over the notation
// window. Without a song none of them asks anything.
TEST_F(MainWindowTest, PrintPrinterSetUpAndGraphicsExportRunThroughTheNotationWindow) {
  const fs::path song = CopySong("print.qvr");
  TPdfPrinterPrompts printer(work / "printed.pdf");
  RunMain({song.string()}, [&](TMasterToolbarForm& main) {
    // The start made no job dialog: it is made when first asked for.
    auto jobForms = [] {
      int n = 0;
      for (QWidget* w : QApplication::allWidgets()) n += dynamic_cast<TPrintJobForm*>(w) != nullptr;
      return n;
    };
    EXPECT_EQ(jobForms(), 0);
    // The paper of the default printer, looked up while the start went on.
    EXPECT_NEAR(PageGeometry.PrintableWidth, (210 - 2 * printer.MarginMm) / 25.4, 0.01);
    auto* job = dynamic_cast<TPrintJobView*>(main.Controller()->Tool(TToolWindow::PrintJob));
    EXPECT_EQ(jobForms(), 1);
    ASSERT_NE(job, nullptr);
    TPrintJobForm& form = job->Dialog();
    // Printer set-up: the paper of the printer the set-up dialog chose.
    printer.MarginMm = 25;
    main.Action("actPrintSetup")->trigger();
    EXPECT_EQ(printer.SetupDialogs, 1);
    EXPECT_NEAR(PageGeometry.PrintableWidth, (210 - 50) / 25.4, 0.01);
    // Print (Ctrl+P's command): bars 1 to 1 give one page.
    printer.MarginMm = 10;
    bool shown = false;
    QTimer::singleShot(0, &form, [&] {
      shown = form.isVisible();
      form.BarRange().setChecked(true);
      form.FromBar().setValue(1);
      form.ToBar().setValue(1);
      form.StartPrint().click();
    });
    main.Controller()->PrintScore();
    EXPECT_TRUE(shown);
    EXPECT_EQ(printer.PrintDialogs, 1);
    EXPECT_EQ(PdfPages(printer.Output), 1);
    // A job dialog given up leads to no print dialog.
    QTimer::singleShot(0, &form, [&form] { form.reject(); });
    main.Controller()->PrintScore();
    EXPECT_EQ(printer.PrintDialogs, 1);
    // The graphics export dialog, a tool window of the notation window.
    main.Controller()->ShowGraphicsExport();
    auto* exporter = dynamic_cast<TGraphicsExportView*>(main.Controller()->Tool(TToolWindow::GraphicsExport));
    ASSERT_NE(exporter, nullptr);
    ASSERT_NE(exporter->Dialog(), nullptr);
    EXPECT_TRUE(exporter->Dialog()->isVisible());
    EXPECT_EQ(exporter->Dialog()->parentWidget(), NotationOf(main));
    const auto& tools = NotationOf(main)->ToolWindows();
    EXPECT_NE(std::find(tools.begin(), tools.end(), exporter->Dialog()), tools.end());
    exporter->Dialog()->close();
    // Without a song: no job dialog, no set-up dialog.
    main.Controller()->CloseSong(false);
    QTimer::singleShot(0, &form, [&] {
      if (form.isVisible()) {
        ADD_FAILURE() << "the job dialog showed without a song";
        form.reject();
      }
    });
    main.Controller()->PrintScore();
    main.Action("actPrintSetup")->trigger();
    EXPECT_EQ(printer.SetupDialogs, 1);
    QApplication::processEvents();
  });
}

// The Edit menu's part actions act on the current part: a new MIDI part
// and a new audio part, then the current part deleted; without a current
// part they do nothing.
TEST_F(MainWindowTest, ThePartActionsAddAndDeleteBesideTheCurrentPart) {
  RunMain({}, [&](TMasterToolbarForm& main) {
    TQuorMan& ceo = *main.Controller();
    ASSERT_TRUE(ceo.HasSong());
    QApplication::processEvents();
    int32_t current = -1;
    ASSERT_TRUE(ceo.CurrentPart(current));
    const int32_t count = ceo.Song->Parts->Count();
    main.Action("actNewMidiPart")->trigger();
    main.Action("actNewAudioPart")->trigger();
    ASSERT_EQ(ceo.Song->Parts->Count(), count + 2);
    EXPECT_EQ(ceo.Song->Parts->PartAt(count)->Kind, kPartMidi);
    EXPECT_EQ(ceo.Song->Parts->PartAt(count + 1)->Kind, kPartAudio);
    ASSERT_TRUE(ceo.CurrentPart(current));
    main.Action("actDeletePart")->trigger();
    EXPECT_EQ(ceo.Song->Parts->Count(), count + 1);
    EXPECT_EQ(ceo.Song->Parts->FindPart(current), nullptr);
    EXPECT_EQ(ceo.UndoStack().GetUndoCaption(), "Delete part");
    ceo.Song->Modified = 0;  // closes without the save question
  });
}

TEST_F(MainWindowTest, TheEditMenuShowsWhatUndoWillUndoAndUndoTakesItBack) {
  RunMain({}, [&](TMasterToolbarForm& main) {
    TQuorMan& ceo = *main.Controller();
    ASSERT_TRUE(ceo.HasSong());
    ceo.UndoStack().PushUndo("Paste replace", ceo.Song.get(), 0, 0, 0);
    QApplication::processEvents();
    QAction* undo = main.Action("actUndo");
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text().toStdString(), "Undo Paste replace\tCtrl+Z");
    QMenu* edit = main.menuBar()->findChild<QMenu*>("EditMenu");
    ASSERT_NE(edit, nullptr);
    edit->popup(main.mapToGlobal(QPoint(0, main.height())));
    QApplication::processEvents();
    ShellScreenshot(*edit, "edit_menu_undo.png");
    edit->hide();
    undo->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(ceo.UndoStack().Empty());
    EXPECT_FALSE(undo->isEnabled());
    // The main window's keys reach the controller: Ctrl+Z with nothing to undo is used up.
    EXPECT_TRUE(main.KeyHandler && main.KeyHandler('Z', kCtrlBit));
    ceo.Song->Modified = 0;  // closes without the save question
  });
}

}  // namespace
}  // namespace quor::test
