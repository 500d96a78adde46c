// The arrange desktop and the arrange window as the controller's views:
// each view operation goes to the window's operation of the same name, and
// the window's hooks call the view's hooks the controller fills.
#pragma once
#include <memory>

#include "shell/ControllerViews.h"

namespace quor {

namespace windows {
class TArrangeDeskTop;
class TArrPage;
}  // namespace windows

class TArrangeDeskAdapter : public IArrangeDeskView {
 public:
  TArrangeDeskAdapter();
  ~TArrangeDeskAdapter() override;
  windows::TArrangeDeskTop& Window() const { return *desk_; }
  QWidget* MenuWindow() const override;
  bool IsVisible() const override;
  std::optional<TDeskPlacementRec> Placement() const override;
  void RestorePlacement(const TDeskPlacementRec& rec) override;
  void Show() override;
  bool DockMixer(QWidget* mixer) override;

 private:
  std::unique_ptr<windows::TArrangeDeskTop> desk_;
};

class TArrangePageAdapter : public IArrangePageView {
 public:
  // The page fills the desktop's track dock when a desktop is given.
  TArrangePageAdapter(TCrossOverGate& gate, windows::TArrangeDeskTop* desk);
  ~TArrangePageAdapter() override;
  windows::TArrPage& Window() const { return *page_; }

  IArrangeState* SharedState() override;
  void ShowPositionDisplay(bool show) override;
  void ClearActiveTrack() override;
  int32_t ActivePart() const override;
  void SetSong(Museq_D* song) override;
  void CollectStripHeights(TChanPositions& positions, int32_t& firstTop, const QWidget* mixerArea) const override;
  void ApplyStripHeights(const TChanPositions& positions, const QWidget* mixerArea) override;
  void AttachToolWindow(QWidget* window, bool remove) override;
  void AddTrack(int32_t part, int32_t heightCode) override;
  void RemoveAllTracks() override;
  void RemoveTrack(int32_t part) override;
  void RepaintTrack(int32_t part) override;
  void InvalidateTrack(int32_t part) override;
  void TimingChanged(bool refit) override;
  void ShowTempo() override;
  void CursorChanged(const TBarPos& oldPos) override;
  void ActivateTopTrack() override;
  std::optional<TWindowPlacementRec> Placement() const override;
  void TakeFocus() override;
  void SetCompactHeaders(bool on) override;
  void SelectionCleared() override;
  void RepaintPositionDisplay() override;
  bool IsVisible() const override;
  // The page is the active document.
  bool IsActiveEditor() const override;
  void MakeActiveDocument() override;
  void RefreshRuler() override;
  int32_t TrackCount() const override;
  int32_t ActiveTrackIndex() const override;
  void ActivateTrackAt(int32_t index) override;
  void ActivateTrackOf(int32_t part) override;
  // Step entry from MIDI: the shown page steps its song position.
  bool StepCursorShown() const override;
  void StepPositionForward(bool withNote) override;
  // Following the play position: the pointer over the page, the song
  // position moved as a click would, the time axis' edges and centring,
  // and the ruler's play-position indicator.
  bool PointerInside() const override;
  void MoveSongPosition(int32_t tick) override;
  bool TimeAxisRange(int32_t& left, int32_t& right) const override;
  void CentreTimeAxis(int32_t tick) override;
  void MovePlayIndicator(int32_t from, int32_t to) override;

 private:
  std::unique_ptr<windows::TArrPage> page_;
};

}  // namespace quor
