// The mixer's strip controls: channel strips (short and tall layout),
// bus-buffer strips and the main input/output elements, painted from the
// element images of "rtBitmaps/ChanCtrlsBmps/", with their level meters,
// faders, pan knobs, buttons, popup menus and effect lists. The controls
// know nothing of the engine: what a change does to the sound is up to the
// handlers of their events, which are raised only for changes the user
// makes with the mouse (MixerUserChange).
#pragma once
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/MixerDefineStructs.h"

class QMenu;
class QTimer;
class QDragMoveEvent;
class QDropEvent;

namespace quor::windows {

// ---- element layouts ----

// An element rectangle (left, top, right, bottom), right and bottom
// exclusive; all zero when the layout has no such element.
struct TStripRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  constexpr bool Empty() const { return Right <= Left || Bottom <= Top; }
  constexpr bool Contains(int32_t x, int32_t y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  QRect ToQRect() const { return Empty() ? QRect() : QRect(Left, Top, Right - Left, Bottom - Top); }
};

// Channel strip elements.
enum TChanElement : int32_t {
  ceCaption = 0,
  ceInstrumentText,
  ceFaderStepUp,
  ceFaderStepDown,
  ceLeftMeter,
  ceRightMeter,
  ceEffectList,
  cePanKnob,
  ceFader,
  ceInputMap,
  ceMonitor,
  ceAudioInput1,
  ceAudioInput2,
  ceMute,
  ceSolo,
  ceDeviceMark,
};
inline constexpr int32_t kChanElementCount = 16;

// Bus-buffer strip elements.
enum TBusElement : int32_t {
  beCaption = 0,
  beOutputPair,
  beLeftMeter,
  beRightMeter,
  beInputGain,
  beEffectList,
  beLevelTrack,
  beMute,
  beSolo,
};
inline constexpr int32_t kBusElementCount = 9;

// Main I/O element parts.
enum TIOElement : int32_t { ieCaption = 0, ieUpperText, ieLowerText, ieLeftMeter, ieRightMeter };

using TChanLayout = std::array<TStripRect, kChanElementCount>;

inline constexpr TChanLayout ShortStripLayout{{
    {4, 1, 64, 17},      {4, 19, 64, 29},     {},                  {},
    {},                  {},                  {70, 3, 116, 34},    {120, 4, 153, 20},
    {125, 27, 153, 44},  {3, 34, 15, 44},     {19, 35, 33, 44},    {36, 34, 48, 44},
    {52, 34, 64, 44},    {88, 36, 102, 45},   {103, 36, 117, 45},  {71, 35, 85, 44},
}};

inline constexpr TChanLayout TallStripLayout{{
    {2, 210, 58, 223},   {3, 193, 57, 203},   {35, 63, 43, 69},    {35, 178, 43, 185},
    {},                  {},                  {7, 4, 53, 36},      {23, 41, 56, 58},
    {37, 81, 41, 166},   {5, 166, 16, 176},   {4, 150, 18, 159},   {5, 120, 16, 130},
    {5, 136, 16, 146},   {4, 41, 18, 51},     {4, 52, 18, 62},     {4, 180, 18, 189},
}};

inline constexpr std::array<TStripRect, kBusElementCount> BusStripLayout{{
    {5, 66, 61, 78}, {50, 30, 63, 39}, {2, 5, 62, 9}, {2, 9, 62, 13}, {3, 20, 7, 24},
    {2, 29, 48, 61}, {12, 20, 60, 23}, {50, 41, 64, 50}, {50, 52, 64, 61},
}};

inline constexpr std::array<TStripRect, 5> IOElemLayout{{
    {16, 16, 49, 26}, {68, 5, 180, 15}, {68, 27, 180, 37}, {2, 8, 62, 11}, {2, 30, 62, 33},
}};

// ---- free helpers ----

// 10^(dB / 20) above -96 dB, else 0 (the program's one rule).
double DbToGain(double dB);
// 20 log10(g); -96 below 1.7783e-5.
double GainToDb(double gain);
// The number as decimal text, "-" when negative.
std::string FormatPortNumber(int32_t n);
// "A" for 0, "B" for 1, ...
std::string FormatIndexLetter(int32_t n);

// The drag states.
enum TMixerDrag : uint8_t {
  mdNone = 0,
  mdChanFader = 1,
  mdBusInputGain = 2,
  mdBusLevel = 3,
  mdPan = 4,
  mdFaderStepUp = 5,
  mdFaderStepDown = 6,
};

// The drag in progress as the mixer tool sees it (any thread): state 1 for
// a fader drag or step press, 3 for a bus level drag and 4 for a pan drag,
// each with the strip's id (its channel id or bus pchannel); any other
// state with id -1.
struct TDragInProgress {
  uint8_t State = 0;
  int32_t StripId = -1;
  bool operator==(const TDragInProgress&) const = default;
};
TDragInProgress ChanControlInDrag();
// The raw drag state (main thread).
uint8_t MixerDragState();

// True only while one setter call made for the user's mouse action runs.
bool MixerUserChange();
class TMixerUserChange {
 public:
  TMixerUserChange();
  ~TMixerUserChange();
  TMixerUserChange(const TMixerUserChange&) = delete;
  TMixerUserChange& operator=(const TMixerUserChange&) = delete;

 private:
  bool previous_;
};

// The one hint window of all strips: hidden for an empty text; placed at
// control's point (dx, -(hint height div 2) + dy), at most 300 wide.
void ShowMixerHint(QWidget* control, int32_t dx, int32_t dy, const std::string& text);
void HideMixerHint();
// The hint window (none before the first hint).
QWidget* MixerHintWindow();
std::string MixerHintText();

class TChanControl;

// What the strips ask of the player and the mixer window; empty slots
// answer 0 and do nothing.
struct TMixerStripHooks {
  std::function<int32_t()> AudioInputCount;
  std::function<int32_t()> AudioOutputCount;
  std::function<int32_t()> InputMapperCount;
  std::function<void(TChanControl* strip)> EditInputMap;
};
TMixerStripHooks& MixerStripHooks();

// The element images, loaded once (StartMixerControls, before any strip;
// a strip made earlier loads them itself). Answers the missing files and
// names them in one message; the program goes on with blanks.
std::vector<std::string> StartMixerControls();
void StopMixerControls();
struct TMixerImages {
  QPixmap VerticChan, HorizChan, BusBuffer, BusBufferElems, IOElem, CommonElems, HorizElems, VerticElems;
  QPixmap MixNameLabel;  // the name labels' background
};
const TMixerImages& MixerImages();

// The three popup menus (none before first use) and the step timer.
QMenu* AudioInputPopup();
QMenu* InputMapPopup();
QMenu* OutputPairPopup();
QTimer* StripRepeatTimer();
// One tick of the step timer: the pressed step button moves the fader.
void StripRepeatTick();

// ---- controls ----

class TCommonMixControl;

// The effect list of a strip: one line per effect, the chain's last effect
// on top, at most one line selected.
class TStripEffectList : public QWidget, public quor::TMixerControl {
 public:
  explicit TStripEffectList(TCommonMixControl* strip);
  void Hide() override { hide(); }
  void SetPanel(TMixerPanel*) override {}
  // Fills the lines from the chain's effect names (first effect first).
  void ShowEffectChain(const std::vector<std::string>& names);
  int32_t Count() const { return static_cast<int32_t>(lines_.size()); }
  std::string LineText(int32_t line) const;
  QRect LineRect(int32_t line) const;
  // The line under a point, -1 for empty list space.
  int32_t LineAt(const QPoint& p) const;
  int32_t SelectedLine() const { return selected_; }
  void SetSelectedLine(int32_t line);
  // The chain index of the selected line (line count - 1 - line), -1 when
  // none is selected.
  int32_t SelectedEffectIndex() const;
  // Black when enabled, $C0C0C0 when not.
  void SetInputEnabled(bool on);
  QColor Background() const { return background_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  int32_t LineHeight() const;

  TCommonMixControl* strip_;
  std::vector<QString> lines_;
  int32_t selected_ = -1;
  QColor background_ = Qt::black;
};

// An element with a two-channel segment meter and a caption.
class TMeteredControl : public QWidget {
 public:
  explicit TMeteredControl(QWidget* parent);

  int32_t SegmentCount() const { return segmentCount_; }
  int32_t LitLeft() const { return litLeft_; }
  int32_t LitRight() const { return litRight_; }
  const std::string& CaptionText() const { return caption_; }
  std::function<void(TMeteredControl* sender)> OnCaptionChange;

  void SetCaption(const std::string& text);
  virtual void SetPeakLeft(float level) = 0;
  virtual void SetPeakRight(float level) = 0;
  virtual QRect GetCaptionRect() const = 0;

  bool IsShowing() const;
  // Repaints the rectangle at once (when showing), without erasing.
  void RepaintRect(const QRect& rect);

  // The segments a level lights out of count.
  static int32_t LitSegments(float level, int32_t count);

 protected:
  // Stores the new count and redraws only the segments that changed.
  void UpdateMeter(const TStripRect& meter, int32_t& lit, float level);
  // Draws the lit and unlit segments of a meter as counted now.
  void PaintMeter(QPainter& p, const TStripRect& meter, int32_t lit) const;
  void PaintText(QPainter& p, const TStripRect& rect, const std::string& text) const;
  void PaintCaption(QPainter& p) const;

  // The rectangle the paint under way covers: parts outside it are skipped.
  QRect paintRect_;
  int32_t segmentCount_ = 12;
  int32_t litLeft_ = 0;
  int32_t litRight_ = 0;
  std::string caption_;
};

// A strip with an effect list, a fader, mute and solo.
class TCommonMixControl : public TMeteredControl {
 public:
  explicit TCommonMixControl(QWidget* parent, const QRect& listRect);

  TStripEffectList* List() const { return list_; }
  bool Muted() const { return muted_; }
  bool Soloed() const { return soloed_; }
  int32_t FaderValue() const { return faderValue_; }
  QRect KnobRect() const { return knobRect_; }
  // The id the mixer tool knows the strip by (channel id or pchannel).
  int32_t StripId() const { return stripId_; }
  void SetStripId(int32_t id) { stripId_ = id; }

  std::function<void(TCommonMixControl* sender, Qt::MouseButton button)> OnListMouseDown;
  std::function<void(TCommonMixControl* sender)> OnMuteChange, OnSoloChange, OnFaderChange;
  std::function<void(TCommonMixControl* sender, Qt::MouseButton button, int32_t x, int32_t y,
                     Qt::KeyboardModifiers shift)>
      OnStripMouseDown;
  std::function<void(TCommonMixControl* sender, uint8_t dragState)> OnDragEnd;

  virtual QRect GetMuteRect() const = 0;
  virtual QRect GetSoloRect() const = 0;
  virtual QRect GetFaderKnobRect() const = 0;
  virtual int32_t FaderValueAtPoint(int32_t x, int32_t y) const = 0;
  virtual void FaderMoved() {}

  void SetFaderValue(int32_t v);
  void SetFaderValueQuiet(int32_t v);
  float FaderGain() const;
  void SetFaderGain(float gain);
  void SetMute(bool on);
  void SetSolo(bool on);
  using TDragOverHandler = std::function<void(QWidget* sender, QDragMoveEvent* e)>;
  using TDropHandler = std::function<void(QWidget* sender, QDropEvent* e)>;
  void SetDragDropHandlers(TDragOverHandler over, TDropHandler drop);

  // Ends a drag or step press: OnDragEnd when one was set, then clears it.
  void EndDrag();

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  // A drag over or a drop on the strip or its effect list, handed to the
  // handlers set; false when none takes it.
  bool HandleDragDrop(QWidget* sender, QEvent* e);
  void BeginDrag(uint8_t state, int32_t coord, int32_t value);
  void RaiseStripMouseDown(QMouseEvent* e);
  bool SetFaderNoEvent(int32_t v);
  void ToggleMute();
  void ToggleSolo();

  TStripEffectList* list_ = nullptr;
  bool muted_ = false;
  bool soloed_ = false;
  int32_t faderValue_ = 0;
  QRect knobRect_;
  int32_t stripId_ = -1;
  TDragOverHandler dragOver_;
  TDropHandler drop_;
};

// A channel's strip.
class TChanControl : public TCommonMixControl, public quor::TChanControl {
 public:
  explicit TChanControl(QWidget* parent = nullptr);

  uint8_t Layout() const { return layout_; }
  uint8_t Pan() const { return pan_; }
  int32_t InputMapPage() const { return inputMapPage_; }
  uint8_t HitElement() const { return hitElement_; }
  uint8_t DeviceMark() const { return deviceMark_; }
  const std::string& InstrumentText() const { return instrumentText_; }
  const TChanLayout& Elements() const { return layout_ == 0 ? ShortStripLayout : TallStripLayout; }

  std::function<void(TChanControl* sender)> OnPanChange, OnMonitorChange, OnAudioInput1Change,
      OnAudioInput2Change, OnInputMapChange, OnDeviceMarkClick, OnInstrumentClick;

  // The engine's view.
  bool Monitor() const override { return monitor_; }
  int32_t AudioInput1() const override { return audioInput1_; }
  int32_t AudioInput2() const override { return audioInput2_; }
  bool Mute() const override { return muted_; }
  bool Solo() const override { return soloed_; }
  int32_t Volume() const override { return faderValue_; }
  const quor::TMixerControl* EffectList() const override { return list_; }
  void Hide() override { hide(); }
  void SetPanel(TMixerPanel* panel) override;

  void SetLayout(uint8_t n);
  void SetPan(int32_t v);
  void SetPanQuiet(int32_t v);
  void SetMonitor(bool on);
  void SetInputMap(int32_t n);
  void SetAudioInput1(int32_t n);
  void SetAudioInput2(int32_t n);
  void SetDeviceMark(int32_t n);
  void SetInstrumentText(const std::string& text);
  void SetInputEnabled(bool on);

  // The pan dot's left-top corner for the current pan.
  QPoint PanKnobDotPos() const;
  // The pan the pointer at (x, y) points to.
  int32_t PanAtPoint(int32_t x, int32_t y) const;
  void RepaintElement(int32_t n);

  void SetPeakLeft(float level) override;
  void SetPeakRight(float level) override;
  QRect GetCaptionRect() const override { return Elements()[ceCaption].ToQRect(); }
  QRect GetMuteRect() const override { return Elements()[ceMute].ToQRect(); }
  QRect GetSoloRect() const override { return Elements()[ceSolo].ToQRect(); }
  QRect GetFaderKnobRect() const override;
  int32_t FaderValueAtPoint(int32_t x, int32_t y) const override;
  void FaderMoved() override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void OpenAudioInputPopup(int32_t input, const QPoint& at);
  void OpenInputMapPopup(const QPoint& at);

  uint8_t layout_ = 0;
  uint8_t pan_ = 64;
  bool monitor_ = false;
  int32_t audioInput1_ = -1;
  int32_t audioInput2_ = -1;
  int32_t inputMapPage_ = 0;
  uint8_t hitElement_ = 0;
  uint8_t deviceMark_ = 0;
  std::string instrumentText_;
};

// A bus buffer's strip, 70 wide.
class TBusBufControl : public TCommonMixControl, public quor::TBufStripControl {
 public:
  explicit TBusBufControl(QWidget* parent = nullptr);

  int32_t OutputPair() const { return outputPair_; }
  int32_t InputGainSteps() const { return inputGainSteps_; }
  uint8_t HitElement() const { return hitElement_; }
  std::function<void(TBusBufControl* sender)> OnOutputChange, OnInputGainChange;

  float FaderGain() const override { return TCommonMixControl::FaderGain(); }
  float InputGain() const override;
  bool Mute() const override { return muted_; }
  bool Solo() const override { return soloed_; }
  const quor::TMixerControl* EffectList() const override { return list_; }
  void Hide() override { hide(); }
  void SetPanel(TMixerPanel* panel) override;

  void SetOutputPair(int32_t n);
  void SetInputGain(float gain);
  // Attenuation in half-dB steps, 0..120.
  void SetInputGainSteps(int32_t steps);
  std::string InputGainText() const;
  // 9: the whole strip, else element n.
  void RepaintElement(int32_t n);

  void SetPeakLeft(float level) override;
  void SetPeakRight(float level) override;
  QRect GetCaptionRect() const override { return BusStripLayout[beCaption].ToQRect(); }
  QRect GetMuteRect() const override { return BusStripLayout[beMute].ToQRect(); }
  QRect GetSoloRect() const override { return BusStripLayout[beSolo].ToQRect(); }
  QRect GetFaderKnobRect() const override;
  int32_t FaderValueAtPoint(int32_t x, int32_t y) const override;
  void FaderMoved() override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void OpenOutputPairPopup(const QPoint& at);

  int32_t outputPair_ = 0;
  int32_t inputGainSteps_ = 0;
  uint8_t hitElement_ = 0;
};

// A main output or input pair with its two meters.
class TMainIOBusControl : public TMeteredControl, public quor::TMixerControl {
 public:
  explicit TMainIOBusControl(QWidget* parent = nullptr);

  const std::string& UpperText() const { return upperText_; }
  const std::string& LowerText() const { return lowerText_; }
  void SetUpperText(const std::string& text);
  void SetLowerText(const std::string& text);

  void Hide() override { hide(); }
  void SetPanel(TMixerPanel* panel) override;

  void SetPeakLeft(float level) override;
  void SetPeakRight(float level) override;
  QRect GetCaptionRect() const override { return IOElemLayout[ieCaption].ToQRect(); }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  std::string upperText_;
  std::string lowerText_;
};

// Re-parents a control to a panel (a QWidget), keeping its visibility.
void ReparentToPanel(QWidget* control, TMixerPanel* panel);

}  // namespace quor::windows
