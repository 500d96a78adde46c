/*
 * Turns a window's placement into stored bytes and back. On the way out, WindowPlacementOf reads
 * the live widget into a record, which SaveWindowPlacement serialises and hands to the registry.
 * On the way in, LoadWindowPlacement checks the stored size before reading, FromBytes validates
 * the content, and ApplyWindowPlacement puts the result on a widget. A placement that cannot be
 * had is an empty optional.
 */
#include "widgets/WindowPlacement.h"

#include <QWidget>

#include "base/QuorRegistry.h"
#include "platform/ByteCursor.h"
#include "platform/EQuor.h"
#include "widgets/WindowHost.h"
#include "widgets/WindowUtils.h"

namespace quor {

namespace {

// Longer stored values than this are no placement of ours.
constexpr int kMaxPlacementBytes = 4096;

// The cast brings back negative coordinates: stored 0xFFFFFFF8 reads as -8. The caller checks the
// length first.
int32_t I32At(std::span<const uint8_t> b, size_t at) { return static_cast<int32_t>(LoadU32Le(b.data() + at)); }

}  // namespace

std::vector<uint8_t> TWindowPlacementRec::ToBytes() const {
  std::vector<uint8_t> b(kSize);
  StoreU32Le(b.data() + 0, static_cast<uint32_t>(Normal.Left));
  StoreU32Le(b.data() + 4, static_cast<uint32_t>(Normal.Top));
  StoreU32Le(b.data() + 8, static_cast<uint32_t>(Normal.Right));
  StoreU32Le(b.data() + 12, static_cast<uint32_t>(Normal.Bottom));
  b[16] = WindowState;
  b[17] = Flag;
  b.insert(b.end(), Tail.begin(), Tail.end());
  return b;
}

std::optional<TWindowPlacementRec> TWindowPlacementRec::FromBytes(std::span<const uint8_t> bytes, size_t wholeSize) {
  // Covers every fixed offset read below, up to byte 17, and the tail copy.
  if (wholeSize < kSize || bytes.size() < wholeSize) return std::nullopt;
  TWindowPlacementRec r;
  r.Normal = {I32At(bytes, 0), I32At(bytes, 4), I32At(bytes, 8), I32At(bytes, 12)};
  // A rectangle without area would make a window nobody can see.
  if (int64_t(r.Normal.Right) - r.Normal.Left <= 0 || int64_t(r.Normal.Bottom) - r.Normal.Top <= 0) return std::nullopt;
  r.WindowState = bytes[16] <= kMaximised ? bytes[16] : kNormal;
  r.Flag = bytes[17];
  // Bytes past wholeSize are dropped: with wholeSize 26 and 30 bytes given, Tail gets 8 bytes.
  r.Tail.assign(bytes.begin() + kSize, bytes.begin() + static_cast<std::ptrdiff_t>(wholeSize));
  return r;
}

std::optional<TWindowPlacementRec> WindowPlacementOf(const QWidget* window) {
  TRect normal;
  if (!GetNormalWindowRect(window, normal)) return std::nullopt;
  TWindowPlacementRec r;
  r.Normal = normal;
  const QWidget* w = window->window();
  // Maximised is tested first, so a window that is both maximised and minimised is kept as
  // maximised.
  r.WindowState = IsMaximised(w) ? TWindowPlacementRec::kMaximised
                  : w->isMinimized() ? TWindowPlacementRec::kMinimised
                                     : TWindowPlacementRec::kNormal;
  return r;
}

void SaveWindowPlacement(TQuorRegistry& registry, std::string_view name, const TWindowPlacementRec& rec) {
  std::vector<uint8_t> b = rec.ToBytes();
  registry.SaveWindowPos(name, b);
}

std::optional<TWindowPlacementRec> LoadWindowPlacement(TQuorRegistry& registry, std::string_view name,
                                                       size_t wholeSize) {
  try {
    int size = registry.WindowPosSize(name);
    // wholeSize is cast to keep the comparison signed; as unsigned, a negative size would turn
    // huge and pass this test.
    if (size < static_cast<int>(wholeSize) || size > kMaxPlacementBytes) return std::nullopt;
    std::vector<uint8_t> b(static_cast<size_t>(size));
    if (!registry.LoadWindowPos(name, b)) return std::nullopt;
    return TWindowPlacementRec::FromBytes(b, wholeSize);
  } catch (const EQuor&) {
    return std::nullopt;  // an unreadable settings key leaves the default placement
  }
}

void ApplyWindowPlacement(QWidget* window, const TWindowPlacementRec& rec, bool keepTop) {
  if (!window) return;
  TRect r = WindowHost().FitRectToWorkArea(keepTop, rec.Normal);
  if (!keepTop) MarkBelowMainWindow(window);
  // The record holds the frame; the client area lies inside it.
  window->setWindowState(Qt::WindowNoState);
  // The rectangle is set while the window has no state, and the stored state follows, so that a
  // maximised window has this rectangle to return to. The minimum of 1 keeps a fitted rectangle
  // from becoming empty.
  SetFrameRect(window, QRect(r.Left, r.Top, std::max(r.Right - r.Left, 1), std::max(r.Bottom - r.Top, 1)));
  switch (rec.WindowState) {
    case TWindowPlacementRec::kMaximised:
      window->setWindowState(Qt::WindowMaximized);
      break;
    case TWindowPlacementRec::kMinimised:
      window->setWindowState(Qt::WindowMinimized);
      break;
    default:
      break;
  }
}

}  // namespace quor
