// libFuzzer harness: any bytes as each stored placement (the main window's
// and the other windows' records, the mixer's, the desktop's) and as the
// toolbar layout, each rectangle placed on a fake screen: the result lies
// on it and is at least 1 x 1. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "shell/Placements.h"

namespace {

void Check(const quor::TRect& work, const quor::TRect& stored) {
  const quor::TRect r = quor::PlaceRectOnWorkArea(work, stored);
  if (r.Right - r.Left < 1 || r.Bottom - r.Top < 1 || r.Left < work.Left || r.Top < work.Top ||
      r.Right > work.Right || r.Bottom > work.Bottom)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  // Two screens: a desktop with a panel on top, and a tiny one.
  for (const quor::TRect work : {quor::TRect{0, 24, 1920, 1080}, quor::TRect{-5, -5, 3, 2}}) {
    // An 18-byte window record begins with its rectangle, as a toolbar's.
    if (bytes.size() >= 18)
      for (const quor::TToolbarLayoutRec& r : quor::ParseToolbarLayout(bytes.first(18))) Check(work, r.Bounds);
    if (auto rec = quor::TMixerPlacementRec::FromBytes(bytes)) Check(work, rec->Undocked);
    if (auto rec = quor::TDeskPlacementRec::FromBytes(bytes)) Check(work, rec->Normal);
    for (const quor::TToolbarLayoutRec& bar : quor::ParseToolbarLayout(bytes)) Check(work, bar.Bounds);
  }
  return 0;
}
