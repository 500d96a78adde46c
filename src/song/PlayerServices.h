// What the song needs from the layers above it while it plays: the
// player's message senders, the mixer window's initial SysEx messages and
// muted channels, and the main window's mode flags and metronome settings.
// The engine, the mixer window and the shell implement these; tests use
// recording fakes. Everything here may be called on the player thread:
// implementations keep their state in atomics or behind their own short
// locks and never wait for the main thread.
#pragma once
#include <cstdint>

#include "base/QuorRegistry.h"

namespace quor {

struct TNoteRec;

// The player's senders. tick is a play-line tick (the song's tick plus the
// segment offset) or 0 for at once; origin is copied into every message.
class IPlayerServices {
 public:
  virtual ~IPlayerServices() = default;
  // type 0 note off, 1 note on, 2 poly pressure, 3 controller,
  // 4 program change, 5 channel pressure, 6 pitch bend.
  virtual void SendChannelMessage(int32_t pchannel, int32_t origin, int32_t tick, uint8_t type, uint8_t data1,
                                  uint8_t data2) = 0;
  // Controllers 101, 100, 38, 6 (RPN) or 99, 98, 38, 6 (NRPN); number and
  // value are 14-bit.
  virtual void SendRpn(int32_t pchannel, int32_t origin, int32_t tick, int32_t number, int32_t value) = 0;
  virtual void SendNrpn(int32_t pchannel, int32_t origin, int32_t tick, int32_t number, int32_t value) = 0;
  // With key >= 0 the sampler instrument first; bank MSB unless bit 23,
  // bank LSB unless bit 15, program unless bit 7.
  virtual void SendProgram(int32_t pchannel, int32_t origin, int32_t tick, int32_t programWord, int32_t key) = 0;
  virtual void SendMixerVolume(int32_t pchannel, int32_t origin, int32_t tick, uint8_t volume) = 0;
  virtual void SendTranspose(int32_t pchannel, int32_t origin, int32_t tick, int16_t semitones) = 0;
  // The bytes stay owned by the song until sent.
  virtual void SendSysex(int32_t pchannel, int32_t origin, int32_t tick, const uint8_t* bytes, int32_t length) = 0;
  // rampType 0 pitch bend, 1 controller, 2 channel pressure, 3 poly
  // pressure, 5 NRPN parameter, 6 automation.
  virtual void SendRamp(int32_t pchannel, int32_t origin, int32_t startTick, int32_t endTick, int32_t startValue,
                        int32_t endValue, uint8_t curve, int32_t number, uint8_t rampType) = 0;
  // Starts an audio region at startFrame; crossfadeRegion 0 for none.
  virtual void SendAudioRegion(int32_t pchannel, int32_t origin, int32_t tick, int32_t regionId,
                               const TNoteRec* clip, int32_t startFrame, int32_t crossfadeRegion,
                               const TNoteRec* nextClip) = 0;
  virtual void SendTimeSignature(int32_t barStartTick, int64_t offset, uint8_t numerator, uint8_t denominator) = 0;
  virtual void SendMetronomeClick(uint8_t accent, uint8_t velocity, int64_t time, int32_t origin) = 0;
};

// The mixer window, while one exists.
class IMixerServices {
 public:
  virtual ~IMixerServices() = default;
  // The index-th initial SysEx message over all mix groups, with the
  // pchannel of its group's first channel; false past the last one.
  virtual bool InitialSysexAt(int32_t index, const uint8_t*& data, int32_t& length, int32_t& pchannel) = 0;
  // The next muted pchannel above pchannel (start with -1); false when
  // there is none.
  virtual bool NextMutedChannel(int32_t& pchannel) = 0;
};

// The main window's mode flags and the shell's settings.
class IShellServices {
 public:
  virtual ~IShellServices() = default;
  virtual bool IsMetronomeEnabled() = 0;
  virtual bool JumpListEnabled() = 0;
  virtual bool JumpListAutoCreate() = 0;
  // A copy taken under the shell's own lock.
  virtual TMetronomeSettings MetronomeSettings() = 0;
  // Lengths are shown in centimetres (else inches).
  virtual bool DistanceInCentimetres() = 0;
  // The editors follow the play position page by page while playing.
  virtual bool IsPagingDuringPlay() { return false; }
  // The main window's mode toggles (0 step entry, 1 metronome, 2 punch in,
  // 3 loop, 4 paging during play, 5 use jump list, 6 create it).
  virtual bool ModeFlag(int32_t index) { return false; }
};

// Module-wide slots, empty until the mixer window or the shell installs
// itself. The owner installs null (and stops the player) before it goes.
IMixerServices* MixerServices();
void SetMixerServices(IMixerServices* mixer);
IShellServices* ShellServices();
void SetShellServices(IShellServices* shell);

// The shell's flags; all false without a shell.
bool IsMetronomeEnabled();
bool JumpListEnabled();
bool JumpListAutoCreate();
bool ModeFlag(int32_t index);
// The indexes of ModeFlag: the main window's mode toggles.
inline constexpr int32_t kModeStepEntry = 0;
inline constexpr int32_t kModeMetronome = 1;
inline constexpr int32_t kModePunchIn = 2;
inline constexpr int32_t kModeLoop = 3;
inline constexpr int32_t kModePagingDuringPlay = 4;
inline constexpr int32_t kModeUseJumpList = 5;
inline constexpr int32_t kModeJumpListAutoCreate = 6;
inline constexpr int32_t kModeFlagCount = 7;
bool IsPagingDuringPlay();

}  // namespace quor
