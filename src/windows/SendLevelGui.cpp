/*
 * Opens a small slider window for an effect send and carries slider moves to the audio graph
 * through the installed poster. OpenWindows lists the live windows; the constructor and destructor
 * keep it current, and it lets an untyped form pointer from the graph be recognised. Window and
 * send point at each other, so whichever goes first must be unlinked: Detach clears the window's
 * side, and CloseSendLevelWindows clears the send's side too.
 */
#include "windows/SendLevelGui.h"

#include <QCloseEvent>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "engine/AudioGraph.h"

namespace quor::windows {

namespace {

TSendLevelPoster& Poster() {
  static TSendLevelPoster poster;
  return poster;
}

std::vector<TSendlevelGUI*>& OpenWindows() {
  static std::vector<TSendlevelGUI*> windows;
  return windows;
}


constexpr int16_t kSendLevelSubKind = 7;

}  // namespace

// Only compares addresses and never dereferences form, so it may belong to some other kind of
// editor.
TSendlevelGUI* SendLevelWindowOf(void* form) {
  if (!form) return nullptr;
  for (TSendlevelGUI* w : OpenWindows())
    if (static_cast<void*>(w) == form) return w;
  return nullptr;
}

TSendlevelGUI::TSendlevelGUI(TSendItem& send) : QWidget(nullptr, Qt::Tool), send_(&send) {
  setObjectName("SendlevelGUI");
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(QString::fromStdString(send.GetName()));
  setFont(QFont("Tahoma", 8));
  LevelSlider = new QSlider(Qt::Horizontal, this);
  LevelSlider->setObjectName("LevelSlider");
  LevelSlider->setRange(0, 127);
  LevelSlider->setTickInterval(8);
  LevelSlider->setTickPosition(QSlider::TicksBelow);
  LevelSlider->setPageStep(8);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(LevelSlider);
  resize(260, 48);
  // The position of the level as it stands, without sending it back.
  LevelSlider->blockSignals(true);
  LevelSlider->setValue(SendLevelToPosition(send.Level.load(std::memory_order_relaxed)));
  LevelSlider->blockSignals(false);
  connect(LevelSlider, &QSlider::valueChanged, this, [this](int v) { LevelSliderChange(v); });
  OpenWindows().push_back(this);
}

TSendlevelGUI::~TSendlevelGUI() {
  auto& open = OpenWindows();
  open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

void TSendlevelGUI::Detach() { send_ = nullptr; }

// On a detached window or with an empty poster the move does nothing.
void TSendlevelGUI::LevelSliderChange(int position) {
  // The graph's dispatch sets the send's level on the audio thread.
  if (send_ && Poster()) Poster()(send_->Element, kSendLevelSubKind, SendPositionToLevel(position));
}

void TSendlevelGUI::closeEvent(QCloseEvent* e) {
  e->accept();
  hide();
  // The send forgets the window and tells its owner; the window goes.
  if (TSendItem* send = send_) send->CloseEditor();
  else deleteLater();
}

void InstallSendLevelWindows(TSendLevelPoster poster) {
  Poster() = std::move(poster);
  SetSendLevelWindowFactory([](TSendItem& send) -> void* {
    if (TSendlevelGUI* open = SendLevelWindowOf(send.Form); open && open->Send() == &send) {
      open->show();
      open->raise();
      open->activateWindow();
      return open;
    }
    auto* w = new TSendlevelGUI(send);
    w->show();
    w->raise();
    // Turned from TSendlevelGUI* into void*, the same conversion SendLevelWindowOf compares with.
    return w;
  });
  SetSendLevelWindowCloser([](void* form) {
    if (TSendlevelGUI* w = SendLevelWindowOf(form)) {
      // Detached first so that the window no longer reaches the send; deleteLater keeps it alive
      // for any of its handlers still running.
      w->Detach();
      w->hide();
      w->deleteLater();
    }
  });
}

void CloseSendLevelWindows() {
  // Walks a copy because each delete erases the window from OpenWindows.
  for (TSendlevelGUI* w : std::vector<TSendlevelGUI*>(OpenWindows())) {
    if (TSendItem* send = w->Send()) send->Form = nullptr;
    w->Detach();
    delete w;
  }
}

}  // namespace quor::windows
