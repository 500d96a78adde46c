// The sampler player panel: the quick editor of a sampler channel. Six
// sliders change the playing instrument's envelope and filter for the
// channel through parameter ramps (recorded as value events), "Reset" goes
// back to the instrument's own values, and "Sample bank editor" opens the
// full sampler editor.
#pragma once
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

namespace quor {
class TPlayingInstrument;
class TQuorPlayer;
}  // namespace quor

namespace quor::windows {

struct TSamplerPanelServices {
  // A ramp of parameter automation (type 6) at once, curve 1.
  std::function<void(int32_t channel, int32_t number, int32_t value)> SendRamp;
  // The same change as a value event of the channel for the capture.
  std::function<void(int32_t channel, int32_t number, float value)> CaptureValueEvent;
  // The channel's playing sampler instrument, none for another channel.
  std::function<TPlayingInstrument*(int32_t channel)> SamplerInstrumentOf;
  // Opens the sampler editor.
  std::function<void(int32_t channel, uint32_t instrumentKey)> OpenEditor;
};
TSamplerPanelServices PlayerPanelServices(std::function<TQuorPlayer*()> player);

class TSamplerInstrument : public QWidget {
 public:
  static constexpr int kMax = 100;

  explicit TSamplerInstrument(TSamplerPanelServices services, QWidget* parent = nullptr);

  void ShowForChannel(int32_t channel, uint32_t instrumentKey);
  // The sliders follow the playing instrument.
  void Refresh();
  void SliderChange(int tag);
  void ResetButtonClick();
  void EditorOpenClick();

  int32_t Channel() const { return channel_; }
  uint32_t InstrumentKey() const { return key_; }
  TSamplerPanelServices& Services() { return services_; }

  QPushButton* EditorOpen;
  QGroupBox* EnvelopeGroup;
  QGroupBox* FilterGroup;
  QGroupBox* ProgramGroup;
  QLabel* ProgramAndCollection;
  QPushButton* ResetButton;
  // Attack, decay, sustain, release, cutoff, resonance.
  std::array<QSlider*, 6> Sliders{};

 private:
  void FormCreate();
  TSamplerPanelServices services_;
  int32_t channel_ = -1;
  uint32_t key_ = 0;
};

}  // namespace quor::windows
