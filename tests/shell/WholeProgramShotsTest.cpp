// Pictures of every window of the running program in its main states, each
// opened as the musician opens it (its menu action or its command) on a
// song: the main window with the notation window on page 1, the properties
// window on a note, the tool windows and the modal dialogs. Each picture
// goes to $QUOR_TEST_ARTIFACTS/shell-whole/; the song saved and exported
// as a MIDI file goes beside them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "MainWindowRun.h"
#include "base/Folders.h"
#include "files/Sequence_D.h"
#include "notation/MusObjProp.h"
#include "notation/NotationDesk.h"
#include "notation/NotationSurface.h"
#include "platform/DebugTrace.h"
#include "shell/AboutBox.h"
#include "shell/AsioConfig.h"
#include "shell/DumpToDiskDialog.h"
#include "shell/MetronomeForm.h"
#include "shell/MidiInputForm.h"
#include "shell/MidiInputMapperEdit.h"
#include "shell/NotesEditor.h"
#include "shell/RemoteControlForm.h"
#include "shell/ShellServices.h"
#include "shell/views/MixerView.h"
#include "song/BarStructure.h"
#include "song/GeneralMusObjArr.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "support/PumpUntil.h"
#include "support/TestFiles.h"
#include "support/TestFonts.h"
#include "widgets/MyEdits.h"
#include "windows/MixElems.h"
#include "windows/MixerControls.h"
#include "windows/SoundMix.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// The picture of a shown window into $QUOR_TEST_ARTIFACTS/shell-whole/;
// it shows more than one colour, and no text of its labels and buttons is
// cut off.
void WindowShot(QWidget* window, const std::string& name) {
  ASSERT_NE(window, nullptr) << name;
  EXPECT_TRUE(window->isVisible()) << name;
  QApplication::processEvents();
  const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(image.isNull()) << name;
  bool varied = false;
  for (int y = 0; y < image.height() && !varied; ++y)
    for (int x = 0; x < image.width() && !varied; ++x) varied = image.pixel(x, y) != image.pixel(0, 0);
  EXPECT_TRUE(varied) << name << " is blank";
  for (auto* label : window->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(window) || label->wordWrap() || label->text().isEmpty() || !label->pixmap().isNull())
      continue;
    if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())) continue;
    const int wanted = label->fontMetrics().horizontalAdvance(label->text());
    EXPECT_LE(wanted, label->contentsRect().width() + 1)
        << name << ": label \"" << label->text().toStdString() << "\" is cut off";
  }
  for (auto* button : window->findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(window) || button->text().isEmpty() || !button->icon().isNull()) continue;
    QString text = button->text();
    text.remove('&');
    const int wanted = button->fontMetrics().horizontalAdvance(text);
    EXPECT_LE(wanted, button->width()) << name << ": button \"" << text.toStdString() << "\" is cut off";
  }
  const char* dir = std::getenv("QUOR_TEST_ARTIFACTS");
  if (!dir || !*dir) return;
  const fs::path folder = fs::path(dir) / "shell-whole";
  fs::create_directories(folder);
  EXPECT_TRUE(image.save(QString::fromStdString((folder / (name + ".png")).string()))) << name;
}

// The shown window of class T (tool windows included).
template <class T>
T* ShownWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = dynamic_cast<T*>(w); window && window->isVisible()) return window;
  return nullptr;
}

// Runs open, which shows a modal dialog of class T; look sees it while it
// is up, then it is dismissed. Returns how often the dialog came up.
template <class T>
int WhileModal(const std::function<void()>& open, const std::function<void(T&)>& look) {
  int shown = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    ++shown;
    timer.stop();
    look(*dialog);
    dialog->reject();
  });
  timer.start();
  open();
  timer.stop();
  return shown;
}

class WholeProgramShotsTest : public TProgramOnSongTest {
 protected:
  WholeProgramShotsTest() : TProgramOnSongTest("shots.qvr") {}
};

// The main window and the notation window on page 1 of the song named on
// the command line; the properties window on the first note, opened by
// "Selected objects properties...".
TEST_F(WholeProgramShotsTest, TheMainAndNotationWindowsAndThePropertiesOfANote) {
  RunMain({song.string()}, [&](TMasterToolbarForm& main) {
    TQuorMan* ceo = main.Controller();
    ASSERT_NE(ceo, nullptr);
    ASSERT_NE(ceo->Song, nullptr);
    EXPECT_EQ(main.windowTitle().toStdString(), song.string());
    TNotationDeskTop* notation = NotationOf(main);
    ASSERT_NE(notation, nullptr);
    EXPECT_EQ(notation->Song(), ceo->Song.get());
    EXPECT_EQ(ceo->Song->PageDescr.FirstBar(), 0);
    WindowShot(&main, "main-window");
    WindowShot(notation, "main-notation-page-1");

    Museq_D& s = *ceo->Song;
    TNoteRec* note = nullptr;
    for (barheadtyp* bar = s.Head; bar && !note; bar = bar->Next)
      note = PartFirstNote(bar, s.Parts->PartAt(0)->Key);
    ASSERT_NE(note, nullptr);
    SetNoteSelected(*note, true);
    s.RebuildSelection();
    main.Action("actSelectedObjectsProp")->trigger();
    QApplication::processEvents();
    auto* props = ShownWindow<TMusPropForm>();
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(props->Kind, 4);
    ASSERT_NE(props->VelocityItem, nullptr);
    EXPECT_EQ(props->VelocityItem->value(), note->Velocity);
    WindowShot(props, "properties-note");

    // The song saved and exported, kept for outside checks.
    for (const char* name : {"shots-saved.qvr", "shots-export.mid"}) {
      prompts.FileAnswers.push_back((work / name).string());
      main.Action("actSaveAs")->trigger();
      ASSERT_TRUE(fs::is_regular_file(work / name)) << name;
      KeepArtifact(work / name, std::string("shell-whole/") + name);
    }
  });
  EXPECT_TRUE(prompts.Messages.empty());
}

// Each item of the Properties menu opens the properties window on its
// kind; the part properties need a current part.
TEST_F(WholeProgramShotsTest, ThePropertiesMenuOpensTheWindowOnItsKind) {
  RunMain({song.string()}, [&](TMasterToolbarForm& main) {
    TQuorMan* ceo = main.Controller();
    ASSERT_NE(ceo, nullptr);
    const std::pair<const char*, int32_t> kCases[] = {
        {"actBarProp", 16}, {"actLayoutProp", 15}, {"actScoreProp", 17}, {"actPlaybackProp", 2}, {"actPartProp", 13}};
    for (const auto& [action, kind] : kCases) {
      SCOPED_TRACE(action);
      main.Action(action)->trigger();
      QApplication::processEvents();
      auto* props = ShownWindow<TMusPropForm>();
      ASSERT_NE(props, nullptr);
      EXPECT_EQ(props->Kind, kind);
      ASSERT_NE(ceo->Song->Selection, nullptr);
      ASSERT_EQ(ceo->Song->Selection->Count(), 1);
      EXPECT_EQ(ceo->Song->Selection->Item(0).Kind, kind);
      props->hide();
    }
    int32_t part = 0;
    ASSERT_TRUE(ceo->CurrentPart(part));
    EXPECT_EQ(ceo->Song->Selection->Item(0).Part, part);
  });
  EXPECT_TRUE(prompts.Messages.empty());
}

// The tool windows of the Window and Settings menus, each opened by its
// action, each showing the program's state.
TEST_F(WholeProgramShotsTest, TheToolWindowsOpenedFromTheirMenus) {
  RunMain({song.string()}, [&](TMasterToolbarForm& main) {
    main.Action("actToggleVis_TextDoc")->trigger();
    auto* notes = ShownWindow<TNotesEditor>();
    ASSERT_NE(notes, nullptr);
    ASSERT_NE(notes->findChild<QTextEdit*>(), nullptr);
    EXPECT_FALSE(notes->findChild<QTextEdit*>()->isReadOnly());
    WindowShot(notes, "notes");

    main.Action("actToggleVis_MidiIn")->trigger();
    auto* input = ShownWindow<TMidi_Input>();
    ASSERT_NE(input, nullptr);
    EXPECT_FALSE(input->windowTitle().isEmpty());
    WindowShot(input, "midi-input");

    main.Action("actToggleVis_MidiRemote")->trigger();
    auto* remote = ShownWindow<TMidi_remote_control>();
    ASSERT_NE(remote, nullptr);
    ASSERT_NE(remote->CommandList, nullptr);
    EXPECT_GT(remote->CommandList->count(), 0);
    WindowShot(remote, "remote-control");

    main.Action("actMetronomeSettings")->trigger();
    TMetronomeForm* metronome = main.MetronomeDialog();
    ASSERT_NE(metronome, nullptr);
    EXPECT_TRUE(metronome->isVisible());
    EXPECT_EQ(metronome->Activated->isChecked(), main.Controller()->Services().IsMetronomeEnabled());
    WindowShot(metronome, "metronome");
  });
  EXPECT_TRUE(prompts.Messages.empty());
}

// The modal dialogs: render to disk on the song's bars, the audio
// settings on the device in use, the about box, and the input mapping of a
// mixer strip (its strip's command).
TEST_F(WholeProgramShotsTest, TheModalDialogs) {
  RunMain({song.string()}, [&](TMasterToolbarForm& main) {
    TQuorMan* ceo = main.Controller();
    ASSERT_NE(ceo, nullptr);
    EXPECT_EQ(WhileModal<TDumpToDiskDialog>([&] { main.Action("actDumpToDisk")->trigger(); },
                                            [&](TDumpToDiskDialog& render) {
                                              EXPECT_TRUE(render.RangeAll->isChecked());
                                              WindowShot(&render, "render");
                                            }),
              1);
    EXPECT_FALSE(ceo->SongModified()) << "render";
    // Cancelled, the settings still restart the engine (a posted message):
    // the song is not changed by it, and the program ends with no question.
    // The check waits for a restart that ran (one asked too soon after
    // another runs later, from a timer).
    TTraceCapture trace;
    bool restarted = false;
    const std::function<void()> restart = main.RestartAudio;
    ASSERT_TRUE(restart);
    main.RestartAudio = [&] {
      restart();
      restarted = trace.Contains("restart accepted");
    };
    EXPECT_EQ(WhileModal<TAsioConfigForm>([&] { main.Action("actDeviceConfig")->trigger(); },
                                          [&](TAsioConfigForm& settings) {
                                            auto* driver = settings.findChild<QComboBox*>();
                                            ASSERT_NE(driver, nullptr);
                                            EXPECT_EQ(driver->currentText().toStdString(), "Null audio");
                                            WindowShot(&settings, "audio-settings");
                                          }),
              1);
    ASSERT_TRUE(PumpUntil([&] { return restarted; }, std::chrono::seconds(60))) << "the engine was not restarted";
    main.RestartAudio = restart;
    EXPECT_FALSE(ceo->SongModified()) << "settings";
    EXPECT_EQ(WhileModal<TAboutBox>([&] { main.Action("actAboutDialog")->trigger(); },
                                    [&](TAboutBox& about) {
                                      EXPECT_EQ(about.windowTitle(), "Quorvelle");
                                      WindowShot(&about, "about");
                                    }),
              1);
    EXPECT_FALSE(ceo->SongModified()) << "about";
    auto* view = dynamic_cast<TMixerWindowView*>(&ceo->Mixer());
    ASSERT_NE(view, nullptr);
    windows::TSoundMixer& mixer = view->Window();
    ASSERT_NE(mixer.Def(), nullptr);
    windows::TChanControl* strip = nullptr;
    for (const Tmxgrp* g : mixer.Def()->Groups)
      for (const Tpchanctrl* c : g->Channels)
        if (auto* s = dynamic_cast<windows::TChanControl*>(c->Strip.get()); s && !strip && !c->Parts.empty()) strip = s;
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(WhileModal<TMidiInputMapperForm>([&] { mixer.EditInputMap(strip); },
                                               [&](TMidiInputMapperForm& mapping) {
                                                 ASSERT_NE(mapping.ChanMapGrid, nullptr);
                                                 EXPECT_GT(mapping.ChanMapGrid->rowCount(), 0);
                                                 WindowShot(&mapping, "input-mapping");
                                               }),
              1);
  });
  EXPECT_TRUE(prompts.Messages.empty());
  EXPECT_TRUE(prompts.Questions.empty());
}

}  // namespace
}  // namespace quor::test
