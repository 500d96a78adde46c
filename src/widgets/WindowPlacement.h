// A window's placement as the settings keep it: the binary value "Pos" of
// \WinPositions\<name>, 18 bytes: the normal (not maximised) frame
// rectangle as four int32 (left, top, right, bottom), the window state
// (0 normal, 1 minimised, 2 maximised) and a byte (1, or a window's visible
// flag). Longer records of some windows add their bytes after these.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/Utilities.h"

class QWidget;

namespace quor {

class TQuorRegistry;

struct TWindowPlacementRec {
  static constexpr size_t kSize = 18;
  static constexpr uint8_t kNormal = 0, kMinimised = 1, kMaximised = 2;

  TRect Normal;
  uint8_t WindowState = kNormal;
  uint8_t Flag = 1;
  std::vector<uint8_t> Tail;  // bytes after the first 18

  // The record's bytes (18 + the tail), little-endian.
  std::vector<uint8_t> ToBytes() const;
  // A record of wholeSize bytes (at least 18) from the start of bytes; none
  // when bytes is shorter or the rectangle is empty. A state outside 0-2
  // counts as normal.
  static std::optional<TWindowPlacementRec> FromBytes(std::span<const uint8_t> bytes, size_t wholeSize = kSize);

  bool operator==(const TWindowPlacementRec&) const = default;
};

// The placement of a top-level window now: its normal frame rectangle and
// state (IsMaximised counts), flag 1; none when it has no normal rectangle.
std::optional<TWindowPlacementRec> WindowPlacementOf(const QWidget* window);

// Stores the record as "Pos" of name.
void SaveWindowPlacement(TQuorRegistry& registry, std::string_view name, const TWindowPlacementRec& rec);
// Reads a whole record of wholeSize bytes; none (the window keeps its
// default placement) when there is none, it is shorter, or it cannot be
// read.
std::optional<TWindowPlacementRec> LoadWindowPlacement(TQuorRegistry& registry, std::string_view name,
                                                       size_t wholeSize = TWindowPlacementRec::kSize);

// Places window: the rectangle fitted into the work area by the window
// host (keepTop: as stored; otherwise below the main window), then the
// stored state. The window is not shown.
void ApplyWindowPlacement(QWidget* window, const TWindowPlacementRec& rec, bool keepTop);

}  // namespace quor
