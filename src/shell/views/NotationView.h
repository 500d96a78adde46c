// The controller's notation view over the real notation window: each
// operation goes to the window's operation of the same name, and the
// window's key and current-part hooks call the controller's.
#pragma once
#include <memory>

#include "shell/ControllerViews.h"

namespace quor {

class TNotationDeskTop;

class TNotationView : public INotationView {
 public:
  TNotationView();
  ~TNotationView() override;
  TNotationView(const TNotationView&) = delete;
  TNotationView& operator=(const TNotationView&) = delete;

  void SetGate(TCrossOverGate* gate) override;
  void SetStepEntryStruc(TNoteStepEntryStruc* struc) override;
  void SetSong(Museq_D* song) override;
  // A text open in the window's editor goes into the song.
  void CommitTextEntry() override;
  bool StaffConnectionToolActive() const override;
  void CursorChanged(const TBarPos& oldPos, const TGridState& oldGrid) override;
  // View bit 0 lays the page out again.
  void PartsChanged(const TBigSet& parts, uint8_t flags) override;
  void InvalidateParts(const TBigSet& parts) override;

  // The desk's printing: the job's pages, or the printer's paper.
  int32_t PrintPages(TPrintJobSettings* job, bool initialise) override;
  void SavePlacement() override;
  bool IsVisible() const override;
  // The window is the active document.
  bool IsActiveEditor() const override;
  void MakeActiveDocument() override;
  bool PointerInside() const override;
  void MoveCursorTo(const TBarPos& pos) override;
  int32_t CurrentPart() const override;
  int32_t StaffOfPart(int32_t part) const override;
  int32_t PartOfStaff(int32_t row) const override;
  bool TextEntryActive() const override;
  void TextEntryEdit(TTextEntryOp op) override;
  void RepaintRuler() override;
  void RescalePageWriter() override;
  bool SetCurrentStaff(int32_t index) override;
  // Step entry from MIDI: the cursor shows while the window does.
  bool StepCursorShown() const override;
  void StepCursorForward(bool withNote) override;
  void SuppressMouse(bool on) override;

  TNotationDeskTop& Window() { return *window_; }
  QWidget* MenuWindow() const override;

 private:
  std::unique_ptr<TNotationDeskTop> window_;
};

}  // namespace quor
