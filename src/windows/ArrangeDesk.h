// The arrange desktop: the top-level window the arrange window lives in,
// below the main window strip, with a dock panel at its left edge that
// takes the mixer window (and nothing else). While the mixer is not docked
// the panel is a 5-pixel strip; docking gives it back the width it had
// when the mixer last left it, or the width stored with the window; the
// first docking without either shows the mixer's strips whole.
#pragma once
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

class QSplitter;

namespace quor::windows {

class TArrangeDeskTop : public QWidget {
 public:
  static constexpr int32_t kUndockedWidth = 5;
  static constexpr int32_t kFirstDockWidth = 112;

  explicit TArrangeDeskTop(QWidget* parent = nullptr);
  ~TArrangeDeskTop() override;

  // The controller's notice that the mixer docked (true) or left (false).
  std::function<void(bool docked)> MixerDockChanged;

  // The one window that may dock; none refuses every window.
  void SetMixerWindow(QWidget* mixer);
  QWidget* MixerWindow() const { return mixer_; }
  // Whether window may dock into the panel.
  bool MixerDockPanelGetSiteInfo(const QWidget* window) const;
  // Docks window into the panel when it may; false when refused.
  bool MixerDockPanelDockDrop(QWidget* window);
  // Floats the docked mixer out as a window of its own.
  void MixerDockPanelUnDock();
  bool MixerDocked() const { return docked_; }

  // The arrange window, kept filling the track dock.
  void SetArrangePage(QWidget* page);
  QWidget* ArrangeTrackDock() const { return trackDock_; }
  QWidget* MixerDockPanel() const { return dockPanel_; }
  // What the placement record keeps: the panel's width while the mixer is
  // docked, else the width remembered from the last docking (the default
  // before any).
  int32_t MixerDockWidth() const;
  void SetMixerDockWidth(int32_t width);
  // The docked mixer's group panel with a column of bus buffers beside it,
  // and never less than kFirstDockWidth.
  static int32_t DefaultDockWidth();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetPanelWidth(int32_t width);

  QSplitter* splitter_ = nullptr;
  QWidget* dockPanel_ = nullptr;
  QWidget* trackDock_ = nullptr;
  QPointer<QWidget> page_;
  QPointer<QWidget> mixer_;
  bool docked_ = false;
  // A width remembered from a docking or stored with the window; until
  // then a docking takes DefaultDockWidth.
  int32_t rememberedDockWidth_ = 0;
};

}  // namespace quor::windows
