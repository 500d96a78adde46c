// The level window of an effect send: one slider, 0-127, whose position is
// the square root of the send's level.
#pragma once
#include <QWidget>

#include <cstdint>
#include <functional>

class QSlider;

namespace quor {
class TSendItem;
}

namespace quor::windows {

class TSendlevelGUI : public QWidget {
 public:
  explicit TSendlevelGUI(TSendItem& send);
  ~TSendlevelGUI() override;

  QSlider* LevelSlider = nullptr;
  TSendItem* Send() const { return send_; }
  // The send went (its graph was rebuilt): the window closes without
  // telling it.
  void Detach();

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void LevelSliderChange(int position);

  TSendItem* send_;
};

// What a slider move sends: (element, sub-kind, value) as a parameter
// change to the graph that runs the send.
using TSendLevelPoster = std::function<void(void* element, int16_t subKind, double value)>;
// Installs the factory through which the audio graph opens send-level
// windows (a second open of a send brings its window to the front).
void InstallSendLevelWindows(TSendLevelPoster poster);
// The level window behind an editor the graph handed out, none when form
// is no level window.
TSendlevelGUI* SendLevelWindowOf(void* form);
// Closes every open send-level window (the graph that ran them goes).
void CloseSendLevelWindows();

}  // namespace quor::windows
