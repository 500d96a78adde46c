// The live mixer definition shown as strips: the group panels with their
// channel strips, instrument labels and bus buffers, the aux buffers and
// the main buses are made from the definition, their effect lists filled,
// and everything placed either in free rows or in rows aligned with the
// arrange window's tracks. Sizes come from the loaded strip images.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "engine/QuorAudioPath.h"
#include "windows/MixElems.h"
#include "windows/MixerControls.h"

class QWidget;

namespace quor {
class TCrossOverGate;
}

namespace quor::windows {

// A mix group's panel; it deletes its instrument label with itself.
class TGroupPanel : public TBasePanelTyp {
 public:
  explicit TGroupPanel(QWidget* parent, int32_t groupIndex);
  ~TGroupPanel() override;
  int32_t GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int32_t index) { groupIndex_ = index; }

 private:
  int32_t groupIndex_;
};

// The group's instrument label (the name of the group's port).
class TInstrumentLabel : public TEffectdispTyp, public quor::TMixerControl {
 public:
  explicit TInstrumentLabel(QWidget* parent) : TEffectdispTyp(parent) {}
  void Hide() override { hide(); }
  void SetPanel(TMixerPanel* panel) override { ReparentToPanel(this, panel); }
};

// What building the strips asks of the player and the mixer window; empty
// slots answer nothing.
struct TMixerStripServices {
  // The window the strips belong to.
  QWidget* Mixer = nullptr;
  std::function<std::string(const TGuid& portGuid)> PortName;
  std::function<std::string(void* busNode)> SendSourceName;
  // A bus node's level as the player reads it.
  std::function<bool(void* busNode, double& level)> BusLevel;
  // The node kind of the channel's node (2: the sampler hosting a plug-in).
  std::function<int32_t(int32_t pchannel)> ChannelNodeKind;
  std::function<int32_t(const void* element)> PlugInPortIndex;
  std::function<void(void* element, const std::string& name)> SetPlugInPortName;
  std::function<std::string(const TGuid& classGuid)> PlugInName;
  // The window's handlers for a new control.
  std::function<void(TChanControl* strip)> WireChannelStrip;
  std::function<void(TBusBufControl* strip)> WireBufferStrip;
  std::function<void(TInstrumentLabel* label)> WireInstrumentLabel;
};

// The row records the docked layout shares with the arrange window, one
// per gate position: the part number as the key, Layout = {channel id or
// effect index, part item index, group index (-1 for aux buffers), row in
// the group, top}, Height the row's height and ExpandedHeight its leading
// space (both filled by the gate's geometry slot); Object the control the
// row places.
enum : int32_t { kRowChannel = 0, kRowPartItem = 1, kRowGroup = 2, kRowInGroup = 3, kRowTop = 4 };
inline constexpr int32_t kGroupHeaderHeight = 18;
inline constexpr int32_t kBufferColumnWidth = 72;

void BuildStrips(TMixerDef& def, const TMixerStripServices& services, bool tallStrips);
void FillEffectLists(TMixerDef& def, const TMixerStripServices& services);
// Free rows below top; answers the layout bottom.
int32_t LayoutHorizontal(TMixerDef& def, TCrossOverGate* gate, int32_t top);
// Rows along the arrange tracks from the scroll offset on.
int32_t LayoutByTracks(TMixerDef& def, TCrossOverGate& gate, int32_t trackScrollOffset);
void CollectChannelPositions(const TMixerDef& def, TCrossOverGate& gate);
void ScrollStrips(TMixerDef& def, int32_t dx, int32_t dy);

// The text of a send's line: "SndA <aux number>, <port index + 1>".
std::string SendLineText(int32_t auxIndex, int32_t portIndex);

// The widget behind a definition control, none when none.
QWidget* WidgetOf(const quor::TMixerControl* control);

}  // namespace quor::windows
