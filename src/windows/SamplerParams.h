// The sampler editor's 41 articulation parameters: where each lives in a
// region's parameter blocks, its conversion between the stored DLS units,
// the shown value and the slider position, and its stored range. Free of
// widgets.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace quor {
class TMDLSRegion;
}

namespace quor::windows {

inline constexpr int kSamplerParamCount = 41;

// The seven conversions (the three time kinds differ only in their range).
enum class TParamConv { Time, Percent, Cents, Frequency, Level, Cutoff, Pan };

struct TSamplerParamInfo {
  const char* Name;  // the control's name; slider = Name + "slider", field = Name + "field"
  TParamConv Conv;
  int32_t StoredMin, StoredMax;
  bool Vertical;    // drawn as a vertical slider (up is more)
  bool StaticText;  // shown in a static text, not an editable field
  int EnvelopeFlag; // the region's envelope flag a slider move sets, or -1
};

const TSamplerParamInfo& SamplerParam(int index);

// The stored value clamped into the parameter's range (a damaged file may
// hold anything).
int32_t ClampStored(int index, int64_t stored);
// Stored from shown (clamped; NaN gives the lower end).
int32_t StoredFromShown(int index, double shown);
// The shown value of a stored one (clamped first).
double ShownFromStored(int index, int32_t stored);
// The field's text: "%3.3f" seconds, "%2.1f" percent, "%d" cents, ...
std::string ShownText(int index, int32_t stored);
// A static text's: "1->" before a positive value, "->1" after any other.
std::string StaticShownText(int index, int32_t stored);
// The field's limits as shown values.
double ShownMin(int index);
double ShownMax(int index);
// Slider positions (not negated for vertical sliders).
int32_t SliderFromStored(int index, int32_t stored);
int32_t StoredFromSlider(int index, int32_t position);
int32_t SliderMin(int index);
int32_t SliderMax(int index);

// The parameter's value in a region's blocks.
int32_t& RegionParam(TMDLSRegion& region, int index);
int32_t RegionParamValue(const TMDLSRegion& region, int index);  // read as the audio thread may write-share it
void SetRegionParam(TMDLSRegion& region, int index, int32_t stored);

}  // namespace quor::windows
