// The mixer's music tool: on the player thread it copies the song's own
// channel volume and pan and the bus level automation into the window's
// ring, swallows the song's volume for muted channels and turns the
// window's own mute volumes into plain controller messages.
#pragma once
#include <cstdint>

#include "engine/MusicTools.h"

namespace quor::windows {

class TSoundMixer;

class TMixAsTool : public TMusicTool {
 public:
  static constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);
  static constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
  // Ring codes.
  static constexpr int16_t kCodeVolume = 0x0307;
  static constexpr int16_t kCodePan = 0x030A;
  static constexpr int16_t kCodeBusParam = static_cast<int16_t>(0x8000);

  explicit TMixAsTool(TSoundMixer& mixer) : mixer_(mixer) {}
  void Init() override {}
  int32_t GetFlags() override { return 0; }
  int32_t GetMediaTypeCount() override { return 3; }
  int32_t GetMediaTypes(int32_t* types, int32_t count) override;
  bool ProcessEvent(TQuorPlayer* player, TMidiMessageRec* message) override;
  int32_t Flush() override { return kNotImplemented; }

 private:
  TSoundMixer& mixer_;
};

}  // namespace quor::windows
