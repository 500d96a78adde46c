// The audio pool's services from the player: auditions, region streams and
// the recording folder.
#pragma once
#include <QApplication>

#include "engine/QuorPlayer.h"
#include "windows/AudioPool.h"

namespace quor::windows {

inline TAudioPoolServices PlayerAudioPoolServices(TQuorPlayer& player) {
  TAudioPoolServices s;
  s.AuditionWaveFile = [&player](const std::string& file, int64_t offset, int32_t frames,
                                 const TPcmWaveFormat& format) {
    return player.AuditionWaveFile(file, offset, frames, format);
  };
  s.StopAudition = [&player](int32_t handle) { player.StopAudition(handle); };
  s.SyncAudioRegionStreams = [&player] { player.SyncAudioRegionStreams(); };
  s.ReloadRecordingNames = [&player] { player.ReloadRecordingNames(); };
  s.Beep = [] { QApplication::beep(); };
  return s;
}

}  // namespace quor::windows
