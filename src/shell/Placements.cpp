/*
 * Turns window layouts into fixed-size byte records and back, field by field, so that the layout
 * in memory does not matter. Short input and odd state bytes are handled on reading, while
 * rectangles are taken as they are and need PlaceRectOnWorkArea before use.
 */
#include "shell/Placements.h"

#include <algorithm>

namespace quor {

namespace {

// Lowest byte first: 258 becomes 2, 1, 0, 0.
void PutInt(std::vector<uint8_t>& out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// Needs four bytes from at on; the callers check the size beforehand.
int32_t GetInt(std::span<const uint8_t> b, size_t at) {
  uint32_t u = 0;
  for (size_t i = 0; i < 4; ++i) u |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return static_cast<int32_t>(u);
}

void PutRect(std::vector<uint8_t>& out, const TRect& r) {
  PutInt(out, r.Left);
  PutInt(out, r.Top);
  PutInt(out, r.Right);
  PutInt(out, r.Bottom);
}

TRect GetRect(std::span<const uint8_t> b) { return {GetInt(b, 0), GetInt(b, 4), GetInt(b, 8), GetInt(b, 12)}; }

}  // namespace

std::vector<TToolbarLayoutRec> ParseToolbarLayout(std::span<const uint8_t> bytes) {
  std::vector<TToolbarLayoutRec> bars;
  // 40 bytes give two records of 18; the 4 left over are ignored.
  for (size_t at = 0; at + TToolbarLayoutRec::kSize <= bytes.size(); at += TToolbarLayoutRec::kSize) {
    const std::span<const uint8_t> rec = bytes.subspan(at, TToolbarLayoutRec::kSize);
    bars.push_back({GetRect(rec), rec[16] != 0, rec[17] != 0});
  }
  return bars;
}

std::vector<uint8_t> ToolbarLayoutBytes(const std::vector<TToolbarLayoutRec>& bars) {
  std::vector<uint8_t> out;
  for (const TToolbarLayoutRec& r : bars) {
    PutRect(out, r.Bounds);
    out.push_back(r.Visible ? 1 : 0);
    out.push_back(r.Docked ? 1 : 0);
  }
  return out;
}

std::vector<uint8_t> TMixerPlacementRec::ToBytes() const {
  std::vector<uint8_t> out;
  PutRect(out, Undocked);
  out.push_back(WindowState);
  out.push_back(Visible ? 1 : 0);
  out.push_back(Docked ? 1 : 0);
  return out;
}

std::optional<TMixerPlacementRec> TMixerPlacementRec::FromBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  TMixerPlacementRec r;
  r.Undocked = GetRect(bytes);
  // States above 2 are read as 0.
  r.WindowState = bytes[16] <= 2 ? bytes[16] : 0;
  r.Visible = bytes[17] != 0;
  r.Docked = bytes[18] != 0;
  return r;
}

std::vector<uint8_t> TDeskPlacementRec::ToBytes() const {
  std::vector<uint8_t> out;
  PutRect(out, Normal);
  out.push_back(WindowState);
  out.push_back(Visible ? 1 : 0);
  // Filler for bytes 18 to 21, so that the width lands at 22, where FromBytes reads it.
  out.insert(out.end(), 4, 0);
  PutInt(out, DockWidth);
  return out;
}

std::optional<TDeskPlacementRec> TDeskPlacementRec::FromBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  TDeskPlacementRec r;
  r.Normal = GetRect(bytes);
  r.WindowState = bytes[16] <= 2 ? bytes[16] : 0;
  r.Visible = bytes[17] != 0;
  r.DockWidth = GetInt(bytes, 22);
  return r;
}

// For a work area of 0, 0, 1920, 1040, the rectangle 1800, -50, 2600, 550 keeps its 800 x 600 and
// moves to 1120, 0, 1920, 600.
TRect PlaceRectOnWorkArea(const TRect& work, const TRect& rect) {
  // In 64 bits: stored corners may be anything.
  const int64_t workW = std::max<int64_t>(1, int64_t{work.Right} - work.Left);
  const int64_t workH = std::max<int64_t>(1, int64_t{work.Bottom} - work.Top);
  // A rectangle with swapped corners gets size 1. The size is cut before the position, which keeps
  // the upper limits below from falling under the lower ones, as clamp requires.
  const int64_t w = std::clamp<int64_t>(int64_t{rect.Right} - rect.Left, 1, workW);
  const int64_t h = std::clamp<int64_t>(int64_t{rect.Bottom} - rect.Top, 1, workH);
  const int64_t left = std::clamp<int64_t>(rect.Left, work.Left, work.Left + workW - w);
  const int64_t top = std::clamp<int64_t>(rect.Top, work.Top, work.Top + workH - h);
  return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(left + w),
          static_cast<int32_t>(top + h)};
}

}  // namespace quor
