// What the driver dialog's tests share: the dialog over a manager of the
// test's own (drivers chosen by QUOR_AUDIO_DRIVERS), scripted prompts, the
// main window's messages recorded, a script that acts inside the dialog's
// modal loop and screenshots into $QUOR_TEST_ARTIFACTS/shell/.
#pragma once
#include <gtest/gtest.h>

#include <QComboBox>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/QuorRegistry.h"
#include "engine/AsioManager.h"
#include "platform/AppMessages.h"
#include "platform/audio/NullAudio.h"
#include "shell/AsioConfig.h"
#include "support/FakePrompts.h"
#include "support/TestEnv.h"
#include "widgets/WidgetsTestSupport.h"

namespace quor::test {

// Runs one step each time the dialog comes up in a modal loop. A dialog
// still up after the time-out is rejected and the test fails, so a fault
// never leaves the test waiting in the loop.
class TModalScript : public QObject {
 public:
  using TStep = std::function<void()>;
  explicit TModalScript(QDialog& dialog, std::chrono::milliseconds timeout = std::chrono::seconds(20))
      : dialog_(dialog), timeout_(timeout) {
    dialog_.installEventFilter(this);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  ~TModalScript() override { dialog_.removeEventFilter(this); }
  // The next show runs step (a show without a step is left to the user's
  // time-out).
  TModalScript& Then(TStep step) {
    steps_.push_back(std::move(step));
    return *this;
  }
  int Shows() const { return shows_; }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show) {
      ++shows_;
      acted_ = false;
      since_ = std::chrono::steady_clock::now();
    }
    return false;
  }

 private:
  void Poll() {
    if (!dialog_.isVisible()) return;
    if (!acted_ && !steps_.empty()) {
      acted_ = true;
      TStep step = std::move(steps_.front());
      steps_.pop_front();
      step();
      return;
    }
    if (std::chrono::steady_clock::now() - since_ > timeout_) {
      ADD_FAILURE() << "the dialog stayed up";
      dialog_.done(-1);
    }
  }
  QDialog& dialog_;
  std::chrono::milliseconds timeout_;
  QTimer timer_;
  std::deque<TStep> steps_;
  bool acted_ = false;
  int shows_ = 0;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

class AsioConfigFixture : public ::testing::Test {
 protected:
  explicit AsioConfigFixture(const char* drivers) : drivers_(drivers) {}
  void SetUp() override {
    StartWidgetsTests();
    setenv("QUOR_AUDIO_DRIVERS", drivers_, 1);
    TNullAudioDriver::SetDefaultMode(TNullAudioMode::Stepped);
    CreateQuorRegistry();
    QuorRegistry().SaveAsioConfig("", {}, {});
    manager = std::make_unique<TAsioManager>();
    manager->Init();
    MakeForm();
  }
  void TearDown() override {
    script.reset();
    form.reset();
    manager.reset();
    FreeQuorRegistry();
    TNullAudioDriver::SetDefaultMode(TNullAudioMode::Paced);
    UseTestBackends();
  }
  // A new dialog over the manager's list, installed on it (as at start).
  void MakeForm() {
    script.reset();
    form.reset();
    form = std::make_unique<TAsioConfigForm>(*manager);
    form->Install();
    script = std::make_unique<TModalScript>(*form);
  }
  // A new manager and dialog: the next start of the program.
  void NextStart() {
    script.reset();
    form.reset();
    manager = std::make_unique<TAsioManager>();
    manager->Init();
    MakeForm();
  }

  template <typename T>
  T* Find(const char* name) const {
    T* w = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  std::string LabelText(const char* name) const { return Find<QLabel>(name)->text().toStdString(); }
  std::string RateText() const { return Find<QPushButton>("RateButton")->text().toStdString(); }
  QComboBox* Combo() const { return Find<QComboBox>("DriverCombo"); }
  QListWidget* Inputs() const { return Find<QListWidget>("InChanListBox"); }
  QListWidget* Outputs() const { return Find<QListWidget>("OutChanListBox"); }
  QPushButton* OK() const { return Find<QPushButton>("OKButton"); }

  static std::vector<std::string> Lines(QListWidget* list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
    return lines;
  }
  static std::vector<int> Checked(QListWidget* list) {
    std::vector<int> rows;
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->checkState() == Qt::Checked) rows.push_back(i);
    return rows;
  }
  // Toggles a line's check box as the user does, with the space bar.
  static void Toggle(QListWidget* list, int row) {
    list->setFocus();
    list->setCurrentRow(row);
    QTest::keyClick(list->viewport(), Qt::Key_Space);
  }
  // Picks a driver in the list as the user does.
  void PickDriver(int index) {
    Combo()->hidePopup();
    Combo()->setCurrentIndex(index);
    emit Combo()->activated(index);
  }
  // The rate menu as the rate button opens it: rate -> enabled.
  std::vector<std::pair<int, bool>> RateMenu() {
    QTest::mouseClick(Find<QPushButton>("RateButton"), Qt::LeftButton);
    QMenu* menu = Find<QMenu>("Sampleratemenu");
    std::vector<std::pair<int, bool>> items;
    for (QAction* a : menu->actions()) items.push_back({a->data().toInt(), a->isEnabled()});
    menu->hide();
    return items;
  }
  QAction* RateItem(int rate) {
    for (QAction* a : Find<QMenu>("Sampleratemenu")->actions())
      if (a->data().toInt() == rate) return a;
    return nullptr;
  }
  void StoredConfig(std::string& name, TActiveChannelArr& ins, TActiveChannelArr& outs) {
    ins.clear();
    outs.clear();
    QuorRegistry().LoadAsioConfig(name, ins, outs);
  }

  // Keeps a picture of the dialog; checks that it shows more than one colour.
  void Screenshot(const char* name) {
    QImage image = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(image.isNull());
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; ++y)
      for (int x = 0; x < image.width() && !varied; ++x) varied = image.pixel(x, y) != image.pixel(0, 0);
    EXPECT_TRUE(varied) << name << " is blank";
    const char* dir = std::getenv("QUOR_TEST_ARTIFACTS");
    if (!dir || !*dir) return;
    const std::filesystem::path folder = std::filesystem::path(dir) / "shell";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(image.save(QString::fromStdString((folder / name).string()))) << name;
  }

  const char* drivers_;
  TFakePrompts prompts;
  TRecordingMessageReceiver mainWindow{TAppTarget::MainWindow};
  std::unique_ptr<TAsioManager> manager;
  std::unique_ptr<TAsioConfigForm> form;
  std::unique_ptr<TModalScript> script;
};

}  // namespace quor::test
