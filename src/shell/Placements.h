// The stored layouts of the program's windows as bytes, and what makes any
// stored rectangle fit for the screen. No window is touched here.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/Utilities.h"

namespace quor {

// One toolbar's stored layout ("MasterToolBar", one record per bar): the
// bar's rectangle as four int32 (left, top, right, bottom; a floating bar's
// own window in screen pixels), visible and docked bytes.
struct TToolbarLayoutRec {
  static constexpr size_t kSize = 18;
  TRect Bounds;
  bool Visible = true;
  bool Docked = true;
  bool operator==(const TToolbarLayoutRec&) const = default;
};
// The records of a stored layout: none when shorter than one record; a
// truncated record ends the list.
std::vector<TToolbarLayoutRec> ParseToolbarLayout(std::span<const uint8_t> bytes);
std::vector<uint8_t> ToolbarLayoutBytes(const std::vector<TToolbarLayoutRec>& bars);

// The mixer's placement ("SoundMixForm", 19 bytes): left, top, left + the
// undocked width, top + the undocked height, window state, visible, docked.
struct TMixerPlacementRec {
  static constexpr size_t kSize = 19;
  TRect Undocked;
  uint8_t WindowState = 0;
  bool Visible = false;
  bool Docked = false;
  std::vector<uint8_t> ToBytes() const;
  static std::optional<TMixerPlacementRec> FromBytes(std::span<const uint8_t> bytes);
  bool operator==(const TMixerPlacementRec&) const = default;
};

// The arrange desktop's placement ("ArrDeskForm", 26 bytes): rectangle,
// window state, visible, four unused bytes, the mixer dock's width (int32
// at 22).
struct TDeskPlacementRec {
  static constexpr size_t kSize = 26;
  TRect Normal;
  uint8_t WindowState = 0;
  bool Visible = false;
  int32_t DockWidth = 0;
  std::vector<uint8_t> ToBytes() const;
  static std::optional<TDeskPlacementRec> FromBytes(std::span<const uint8_t> bytes);
  bool operator==(const TDeskPlacementRec&) const = default;
};

// A stored rectangle made fit for the screen: left and top no less than the
// work area's, the size cut to it (as the window host fits rectangles),
// then kept inside the work area at a size of at least 1 x 1, so any
// stored bytes give a window that can be seen. Computed without overflow.
TRect PlaceRectOnWorkArea(const TRect& work, const TRect& rect);

}  // namespace quor
