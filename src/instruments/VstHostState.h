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
// Callbacks running now; the host frees retired instance lists only when
// none is inside.
extern std::atomic<int32_t> g_callbacksInside;
extern std::atomic<TVstHostUi*> g_ui;

}  // namespace vsthost
}  // namespace quor
