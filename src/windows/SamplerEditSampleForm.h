// The sample editor window: a modal dialog over one region of a sampler
// instrument, with the nineteen values of its attack, loop and release
// pieces, the loop options, the source, new-sample and zoom views with
// draggable ranges, the zoom bar and a loop-length calculator. The model it
// edits is TSampleEditCore; every accepted change is committed to the
// region at once.
#pragma once
#include <QDialog>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>

#include "windows/SampleEditCore.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace quor::windows {

class TSamplerEditSample;

// One of the three wave views: 0 the source, 1 the whole new sample, 2 the
// zoom window of the new sample.
class TSampleEditView : public QWidget {
 public:
  TSampleEditView(TSamplerEditSample& form, int kind, QWidget* parent);
  int Kind() const { return kind_; }
  double FramesPerPixel() const;
  int64_t FirstFrame() const;
  // Frames at the pointer (limited to the view's frames) and back.
  int32_t FrameAt(int x) const;
  int XOf(int64_t frame) const;
  // The range shapes (piece 1-3) as pixel spans; empty when the piece is off.
  bool ShapeSpan(int piece, int& left, int& right) const;
  // Samples read by the last paint (summary cells or frames).
  int64_t SamplesRead = 0;
  int TakenPiece = 0;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  void HitTest(int x, int& piece, int& edge) const;
  TSamplerEditSample& form_;
  int kind_;
  int pressX_ = 0;
  int pressPiece_ = 0, pressEdge_ = 0;
  bool pressed_ = false, dragging_ = false;
};

// The bar under the full view that selects the zoom window.
class TSampleZoomBar : public QWidget {
 public:
  TSampleZoomBar(TSamplerEditSample& form, QWidget* parent);
  int XOf(int64_t frame) const;
  int64_t FrameAt(int x) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  TSamplerEditSample& form_;
  int mode_ = 0;  // 0 none, 1 body, 2 left end, 3 right end
  int pressX_ = 0;
  int32_t pressFirst_ = 0, pressLast_ = 0;
};

class TSamplerEditSample : public QDialog {
 public:
  explicit TSamplerEditSample(QWidget* parent = nullptr);
  ~TSamplerEditSample() override;

  // Opens the editor on the region: false (after the message) when its wave
  // cannot be edited.
  bool LoadRegion(TMDLSRegion& region, TMDLSInstrument& instrument, TDLSClass& collection);
  // Set by every commit; the instrument editor reads it after the window closes.
  bool Modified() const { return core_.Modified; }
  TSampleEditCore& Core() { return core_; }

  // Handlers.
  void LoopOptionSelectorClick(int option);
  void CFCheckClickClick(bool release);
  void FieldApply(int field);  // Enter or leaving the box
  void FieldUpDownClick(int field, int delta);
  void NumCyclesApply();
  void NumCyclesUpDownClick(int delta);
  // Refreshes fields, enabling, titles and views after a change.
  void Refresh();
  void ZoomChanged();

  std::array<QLineEdit*, kSeFieldCount> Fields{};
  std::array<QToolButton*, kSeFieldCount> UpButtons{}, DownButtons{};
  QCheckBox* LoopRegHasLoopCF = nullptr;
  QCheckBox* ReleaseHasLoopCF = nullptr;
  QButtonGroup* LoopOptions = nullptr;
  QLabel* BaseWaveTitle = nullptr;
  QLabel* FullSampleTitle = nullptr;
  TSampleEditView* BaseWavePb = nullptr;
  TSampleEditView* FullSamplePb = nullptr;
  TSampleEditView* ZoomSamplePb = nullptr;
  TSampleZoomBar* zoombar = nullptr;
  QLabel* GivenPitch = nullptr;
  QLabel* SamplesInCycle = nullptr;
  QLineEdit* NumCycles = nullptr;
  QLabel* LoopLengthResult = nullptr;

 private:
  void ShowFields();
  TSampleEditCore core_;
  bool filling_ = false;
};

// The entry point of the sampler instrument editor's "Edit sample": opens
// the editor on the region, shows it modally and answers whether it changed
// the region (false too when the region's wave cannot be edited).
bool EditRegionSample(TDLSClass& collection, TMDLSInstrument& instrument, TMDLSRegion& region,
                      QWidget* parent = nullptr);

}  // namespace quor::windows
