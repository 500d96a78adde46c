// The editor form of a plug-in on the offscreen platform, where it shows the
// generic editor: the parameter list and slider, the program strip, renaming,
// the bank and preset menu through scripted prompts, and the plug-in asking
// for a new size.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSlider>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "WindowsTestSupport.h"
#include "instruments/PlugShellImpl.h"
#include "instruments/VstTestSupport.h"
#include "instruments/VstPresets.h"
#include "platform/vst2/Vst2.h"
#include "support/FakePrompts.h"
#include "support/TestEnv.h"
#include "windows/PlugUIForm.h"
#include "windows/VstWindows.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

using test::TestPlugIn;

struct PlugUIForm : ::testing::Test {
  PlugUIForm() { test::EnsureWidgetsApplication(); }
  ~PlugUIForm() override {
    // Windows is declared after Host and so is destroyed before it. Removing the plug-ins here, in
    // the destructor's body, lets their editors go while Windows still exists.
    for (TVstPlugIn* p : opened) Host.RemovePlugIn(p);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  TVstPlugIn* Open(const std::string& file) {
    auto p = std::make_unique<TVstPlugIn>();
    p->SetFileName(file);
    TVstPlugIn* raw = Host.AddPlugIn(std::move(p));
    raw->SetActive(true);
    opened.push_back(raw);
    return raw;
  }
  // Gives null when the form is not of the windows class, so callers assert on the result before
  // they use it.
  windows::TPlugUIForm* EditorOf(TVstPlugIn& p) {
    p.OpenEditor();
    return dynamic_cast<windows::TPlugUIForm*>(p.EditorForm.get());
  }
  // The event goes straight to the widget, so the key arrives whether or not the widget has the
  // focus.
  static void Key(QWidget* w, int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  }
  // Finds entries by object name, not by caption. An unknown name gives null, and the callers
  // trigger the result unchecked, so the names used below must match those in the form.
  static QAction* Item(QMenu* menu, const char* name) { return menu->findChild<QAction*>(name); }

  vst2::VstTimeInfo Time{};
  TVstHost Host{&Time, 44100.0f};
  windows::TVstWindows Windows;
  test::TFakePrompts Prompts;
  std::vector<TVstPlugIn*> opened;
};

TEST_F(PlugUIForm, KarsGetsTheGenericEditor) {
  TVstPlugIn* p = Open("/usr/lib/vst/Kars-vst.so");
  windows::TPlugUIForm* form = EditorOf(*p);
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(p->GenericEditor());
  EXPECT_EQ(form->windowTitle().toStdString(), p->GetVendorString() + " - " + p->GetProductString());
  // The generic editor's area: 80 high, 10 past the file field.
  EXPECT_EQ(form->EffUIPanel->size(), QSize(185, 80));
  EXPECT_EQ(form->size(), QSize(185, 100));
  EXPECT_EQ(form->font().family(), "Tahoma");
  EXPECT_EQ(form->font().pixelSize(), 10);

  ASSERT_GT(p->ParameterCount, 1);
  QComboBox* box = form->findChild<QComboBox*>("ParamBox");
  QSlider* bar = form->findChild<QSlider*>("ParamBar");
  QLabel* label = form->findChild<QLabel*>("LbL");
  ASSERT_TRUE(box && bar && label);
  ASSERT_EQ(box->count(), p->ParameterCount);
  // The entries are in parameter order, so an index in the box is also the parameter's index.
  for (int i = 0; i < box->count(); ++i) EXPECT_EQ(box->itemText(i).toStdString(), p->GetParamName(i));
  EXPECT_EQ(box->currentIndex(), 0);
  EXPECT_EQ(bar->value(), std::lround(p->GetParameter(0) * 100));

  box->setCurrentIndex(1);
  const float before = p->GetParameter(1);
  EXPECT_EQ(bar->value(), std::lround(before * 100));
  EXPECT_EQ(p->GetParameter(1), before);  // showing a parameter leaves it as it was
  // The slider works in whole percent: 37 sets the parameter to 0.37. The tolerance covers the
  // rounding of that fraction to a float.
  bar->setValue(37);
  EXPECT_NEAR(p->GetParameter(1), 0.37f, 1e-6);
  EXPECT_EQ(label->text().toStdString(), "Value: " + p->GetParamDisplay(1) + p->GetParamLabel(1));
  EXPECT_EQ(label->text().left(7), "Value: ");
}

TEST_F(PlugUIForm, TheStripListsRenamesAndShowsPrograms) {
  TVstPlugIn* p = Open(TestPlugIn("effect"));
  windows::TPlugUIForm* form = EditorOf(*p);
  ASSERT_NE(form, nullptr);
  // The program field is brought up to date by EditIdle, so each check of its text comes after
  // such a call.
  p->EditIdle();
  EXPECT_EQ(form->ProgField->text(), "Warm");

  form->ProgButtonClick();
  QList<QAction*> items = form->PopupMenu1->actions();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[2]->text(), "Dark");
  // The popup is closed first, and the entry is then triggered directly; its action outlives the
  // hiding.
  form->PopupMenu1->hide();
  items[2]->trigger();
  EXPECT_EQ(p->GetProgram(), 2);
  p->EditIdle();
  EXPECT_EQ(form->ProgField->text(), "Dark");

  std::vector<int> kinds;
  Windows.OnMixerChanged = [&](int kind, TVstPlugIn* q) {
    EXPECT_EQ(q, p);
    kinds.push_back(kind);
  };
  struct TCase {
    const char* Typed;
    int Key;
    const char* Name;  // the program's name afterwards
  };
  // The rows build on each other: Return and Enter store what was typed, Escape drops it, and an
  // empty name is ignored even with Enter. Night therefore survives the two middle rows until Dawn
  // replaces it.
  for (const TCase& c : {TCase{"Night", Qt::Key_Return, "Night"}, TCase{"Dusk", Qt::Key_Escape, "Night"},
                         TCase{"", Qt::Key_Enter, "Night"}, TCase{"Dawn", Qt::Key_Enter, "Dawn"}}) {
    SCOPED_TRACE(c.Typed);
    form->ProgFieldDblClick();
    EXPECT_FALSE(form->PresetNaming->isHidden());
    EXPECT_EQ(form->PresetNaming->geometry(), form->ProgField->geometry());
    form->PresetNaming->setText(c.Typed);
    Key(form->PresetNaming, c.Key);
    EXPECT_TRUE(form->PresetNaming->isHidden());
    EXPECT_EQ(p->GetProgramName(), c.Name);
  }
  // Two of the four rows stored a name, so the mixer is told twice; dropped and empty names send
  // nothing.
  EXPECT_EQ(kinds, (std::vector<int>{4, 4}));
  p->EditIdle();
  EXPECT_EQ(form->ProgField->text(), "Dawn");
}

TEST_F(PlugUIForm, TheProgramListStopsAt128) {
  test::TPlugInHold hold("effect");
  // Set before the plug-in is opened and put back to 0 at the end, so that the larger list does
  // not reach other cases.
  hold.State().Steering.ListedPrograms = 200;
  TVstPlugIn* p = Open(TestPlugIn("effect"));
  windows::TPlugUIForm* form = EditorOf(*p);
  ASSERT_NE(form, nullptr);
  form->ProgButtonClick();
  const QList<QAction*> items = form->PopupMenu1->actions();
  ASSERT_EQ(items.size(), 128);
  // Programs are counted from 0, so the last of the 128 entries carries the number 127.
  EXPECT_EQ(items[127]->text(), "Program 127");
  form->PopupMenu1->hide();
  hold.State().Steering.ListedPrograms = 0;
}

TEST_F(PlugUIForm, BanksAndPresetsThroughTheFileMenu) {
  TVstPlugIn* p = Open(TestPlugIn("effect"));
  windows::TPlugUIForm* form = EditorOf(*p);
  ASSERT_NE(form, nullptr);
  const fs::path dir = test::MakeTempDir("fxmenu");
  const std::string bank = (dir / "mine.fxb").string();

  // 0.25 and 0.75 have exact float values, so the check after loading can ask for equality.
  p->SetParameter(0, 0.25f);
  // Answers are used up one per dialog, while FileDialogs keeps growing. That is why later checks
  // use the indexes 1 and 2, and why the first preset dialog, with no answer left, counts as
  // cancelled.
  Prompts.FileAnswers = {bank};
  Item(form->LoadSaveMenu, "Savebank1")->trigger();
  ASSERT_EQ(Prompts.FileDialogs.size(), 1u);
  EXPECT_TRUE(Prompts.FileDialogs[0].Save);
  EXPECT_EQ(Prompts.FileDialogs[0].Options.Filter, "Vst bank (*.fxb)");
  EXPECT_EQ(Prompts.FileDialogs[0].Options.DefaultSuffix, "fxb");
  EXPECT_EQ(Prompts.FileDialogs[0].Options.InitialFolder, p->Folder());
  EXPECT_TRUE(fs::exists(bank));

  p->SetParameter(0, 0.75f);
  Prompts.FileAnswers = {bank};
  Item(form->LoadSaveMenu, "Loadbank1")->trigger();
  EXPECT_EQ(p->GetParameter(0), 0.25f);
  EXPECT_FALSE(Prompts.FileDialogs[1].Save);
  // The first dialog began in the plug-in's folder; after a bank was saved, the next one begins
  // where that file went.
  EXPECT_EQ(Prompts.FileDialogs[1].Options.InitialFolder, dir.string());

  // A cancelled dialog does nothing; a missing file is told.
  Item(form->LoadSaveMenu, "Loadpreset1")->trigger();
  EXPECT_EQ(Prompts.FileDialogs[2].Options.Filter, "Vst preset (*.fxp)");
  EXPECT_TRUE(Prompts.Messages.empty());
  Prompts.FileAnswers = {(dir / "none.fxp").string()};
  Item(form->LoadSaveMenu, "Loadpreset1")->trigger();
  ASSERT_EQ(Prompts.Messages.size(), 1u);
  EXPECT_EQ(Prompts.Messages[0].Text, kPresetMissing);
  Prompts.FileAnswers = {(dir / "one.fxp").string()};
  Item(form->LoadSaveMenu, "Savepreset1")->trigger();
  EXPECT_EQ(Prompts.FileDialogs.back().Options.DefaultSuffix, "fxp");
  EXPECT_EQ(fs::file_size(dir / "one.fxp"), 64u);
}

TEST_F(PlugUIForm, SizesAsThePlugInAsksAndClosesForGood) {
  TVstPlugIn* p = Open(TestPlugIn("effect"));
  windows::TPlugUIForm* form = EditorOf(*p);
  ASSERT_NE(form, nullptr);
  // The plug-in passes width and height as the callback's index and value, and 1 tells it that the
  // request was met. The size is that of the editor area, so the form becomes 20 higher for its
  // strip: 150 gives 170.
  EXPECT_EQ(VstHostCallback(p->Effect(), vst2::audioMasterSizeWindow, 300, 150, nullptr, 0), 1);
  EXPECT_EQ(form->size(), QSize(300, 170));
  EXPECT_EQ(form->EffUIPanel->size(), QSize(300, 150));

  // Opening again only raises the form.
  p->OpenEditor();
  EXPECT_EQ(p->EditorForm.get(), static_cast<TPlugUIForm*>(form));

  int closed = 0;
  p->OnEditorClosed = [&](TPlugUIForm* f) {
    EXPECT_EQ(f, static_cast<TPlugUIForm*>(form));
    ++closed;
  };
  // Becomes null when the widget is destroyed, which tells a form that was deleted from one that
  // was merely closed.
  QPointer<QWidget> gone(form);
  form->close();
  EXPECT_EQ(closed, 1);
  // The handler refers to locals of this case. The form opened again below is still open when the
  // fixture's destructor removes the plug-in, and by then those locals are gone.
  p->OnEditorClosed = nullptr;
  EXPECT_EQ(p->EditorForm, nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(gone.isNull());
  // Without an open form the same request is answered with 0.
  EXPECT_EQ(VstHostCallback(p->Effect(), vst2::audioMasterSizeWindow, 300, 150, nullptr, 0), 0);

  windows::TPlugUIForm* again = EditorOf(*p);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->isVisible());
}

TEST_F(PlugUIForm, WindowsPlugInsAskForAreKeptHidden) {
  TVstPlugIn* p = Open(TestPlugIn("effect"));
  vst2::VstWindow w{};
  std::strcpy(w.title, "Scope");
  w.xPos = 10;
  w.yPos = 20;
  w.width = 200;
  w.height = 100;
  // The plug-in gets 0 back although a window was made; the window is kept in the list and stays
  // hidden.
  EXPECT_EQ(VstHostCallback(p->Effect(), vst2::audioMasterOpenWindow, 0, 0, &w, 0), 0);
  ASSERT_EQ(Windows.PlugInWindows().size(), 1u);
  QWidget* made = Windows.PlugInWindows()[0];
  EXPECT_EQ(made->windowTitle(), "Scope");
  EXPECT_EQ(made->size(), QSize(200, 100));
  EXPECT_FALSE(made->isVisible());
}

TEST(QtPlatform, X11IsAskedForOnlyWithADisplayAndNoChoice) {
  const char* display = std::getenv("DISPLAY");
  // Copied at once, because setenv and unsetenv may invalidate the text getenv returned. At the
  // end the pointer display serves only to tell whether the variable was set.
  const std::string keptDisplay = display ? display : "";
  const std::string keptPlatform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
  struct TCase {
    const char* Display;
    const char* Platform;
    const char* After;
  };
  // xcb is chosen only when DISPLAY has text and no platform was asked for. An existing choice
  // wins over a display, and an empty DISPLAY counts as none.
  for (const TCase& c : {TCase{":5", nullptr, "xcb"}, TCase{":5", "offscreen", "offscreen"}, TCase{nullptr, nullptr, nullptr},
                         TCase{"", nullptr, nullptr}}) {
    c.Display ? setenv("DISPLAY", c.Display, 1) : unsetenv("DISPLAY");
    c.Platform ? setenv("QT_QPA_PLATFORM", c.Platform, 1) : unsetenv("QT_QPA_PLATFORM");
    windows::PreferX11Platform();
    const char* after = std::getenv("QT_QPA_PLATFORM");
    // A dash stands for an unset variable, since a null pointer cannot be made into a string.
    EXPECT_EQ(after ? std::string(after) : "-", c.After ? c.After : "-") << (c.Display ? c.Display : "none");
  }
  display ? setenv("DISPLAY", keptDisplay.c_str(), 1) : unsetenv("DISPLAY");
  keptPlatform.empty() ? unsetenv("QT_QPA_PLATFORM") : setenv("QT_QPA_PLATFORM", keptPlatform.c_str(), 1);
}

}  // namespace
}  // namespace quor
