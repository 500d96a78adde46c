// Module data the VST host and its callback share (not for other modules).
#pragma once
#include <atomic>
#include <cstdint>

namespace quor {

class TVstHost;
class TVstHostUi;

namespace vsthost {

extern std::atomic<TVstHost*> g_host;
extern std::atomic<float> g_sampleRate;
extern std::atomic<int32_t> g_blockSize;
extern std::atomic<int32_t> g_canDo;
// Callbacks running now, counted per thread slot so that plug-ins calling
// from several threads do not share one counter; the host frees retired
// instance lists only when every slot reads 0.
struct alignas(64) TInsideSlot {
  std::atomic<int32_t> Count{0};
};
constexpr int kInsideSlots = 16;
extern TInsideSlot g_callbacksInside[kInsideSlots];
// This thread's slot.
TInsideSlot& InsideSlot();
bool NoCallbackInside();
extern std::atomic<TVstHostUi*> g_ui;

}  // namespace vsthost
}  // namespace quor
