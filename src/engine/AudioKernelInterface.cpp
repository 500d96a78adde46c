/*
 * Forwards flat procedures to the device layer. The MIDI calls go straight to the device functions
 * or to the device object passed in, while the audio calls go through the single manager returned
 * by AsioManager(), so whichever of them comes first also constructs and initialises it. Besides
 * forwarding, the code converts: selection sizes to counts, the sample rate to a whole number,
 * latencies in frames to 100-ns units, and a buffer index to a channel name.
 */
#include "engine/AudioKernelInterface.h"

#include <cmath>
#include <cstring>

#include "engine/AsioManager.h"

namespace quor {

namespace {

// Looks up in two steps: index picks an entry of the selection, and that entry is the position in
// infos. With a selection of {2, 5}, index 1 names infos[5]. Both steps are range-checked,
// negative entries included.
void ChannelName(const TActiveChannelArr& selection, const std::vector<TAudioChannelInfo>& infos,
                 int32_t index, std::string& name) {
  if (index < 0 || index >= static_cast<int32_t>(selection.size()) || selection[index] < 0 ||
      selection[index] >= static_cast<int32_t>(infos.size())) {
    name = "out of range";
    return;
  }
  const TAudioChannelInfo& info = infos[selection[index]];
  // The length is bounded by the array, so a name that fills it without a terminating zero is not
  // read past its end.
  name.assign(info.Name, strnlen(info.Name, sizeof info.Name));
}

}  // namespace

TAsioManager& AsioManager() {
  static TAsioManager manager;
  // A second static makes Init run once, after construction; the comma discards its result, so a
  // failure reported that way is not seen here.
  static const bool initialised = (manager.Init(), true);
  (void)initialised;
  return manager;
}

void GetMidiOutDeviceNames(TMidiDeviceLines& list) { GetMidiOutDeviceNamesInternal(list); }
bool FindMidiOutDevices(std::string_view prefix, std::vector<int32_t>& indices, int32_t maximum, int32_t& count) {
  return FindMidiOutDevicesByName(prefix, indices, maximum, count);
}
std::unique_ptr<TMidiOutDevice> OpenMidiOut(int32_t deviceId) { return OpenMidiOutDevice(deviceId); }
bool MidiOutSendEvents(TMidiOutDevice& device, const void* buffer, int32_t byteLength) {
  return device.SendEvents(buffer, byteLength);
}
int32_t MidiOutPrepareLong(TMidiOutDevice& device, TSysexBlock* block, int32_t count) {
  return device.PrepareLongMessage(block, count);
}
void GetMidiInDeviceNames(TMidiDeviceLines& list) { GetMidiInDeviceNamesInternal(list); }
int32_t MidiInDeviceCount() { return MidiInDeviceCountInternal(); }
void SetMidiThruHandler(TMidiThruProc routine, intptr_t user) { SetMidiThruHandlerInternal(routine, user); }
void ClearMidiThruHandler() { ClearMidiThruHandlerInternal(); }
void SetMidiInputHandler(TMidiInputProc routine) { SetMidiInHandlerInternal(routine); }
void StopMidiInput() { StopMidiReceiveInternal(); }

bool OpenAudioDevice() { return AsioManager().OpenFromSettings(); }
void CloseAudioDevice() { AsioManager().Close(); }
void StartAudioStream() { AsioManager().Start(); }
void StartAudio() { AsioManager().Start(); }
void StopAudio() { AsioManager().Stop(); }
void SetAudioProcessCallback(TAudioProcessRoutine routine, void* object) {
  AsioManager().SetProcessCallback(routine, object);
}
void GetAudioBufferPointers(TPtrArr& inputs, TPtrArr& outputs) {
  AsioManager().GetBufferPointers(inputs, outputs);
}
int64_t AudioSampleZeroTime() { return AsioManager().SampleZeroTime(); }
int32_t AudioInputCount() { return static_cast<int32_t>(AsioManager().SelectedInputs().size()); }
int32_t AudioOutputCount() { return static_cast<int32_t>(AsioManager().SelectedOutputs().size()); }
// Rounded, not cut off: a reported rate of 44099.99 gives 44100, where the cast alone would give
// 44099.
int32_t AudioSampleRate() { return static_cast<int32_t>(std::nearbyint(AsioManager().SampleRate())); }
int32_t AudioBufferBytes() { return AsioManager().BufferBytes(); }
int32_t AudioBufferFrames() { return AsioManager().Frames(); }

int64_t AudioFramesToTime(int32_t frames, double rate) {
  // 480 frames at 48000 give 0.01 s, hence 100000 units. The rate must not be zero.
  return static_cast<int64_t>(std::nearbyint(static_cast<double>(frames) / rate * 10000000.0));
}

int64_t AudioInputLatency() {
  return AudioFramesToTime(AsioManager().InputLatency(), AsioManager().SampleRate());
}
int64_t AudioOutputLatency() {
  return AudioFramesToTime(AsioManager().OutputLatency(), AsioManager().SampleRate());
}

void AudioInputChannelName(int32_t index, std::string& name) {
  ChannelName(AsioManager().SelectedInputs(), AsioManager().InputChannelInfos(), index, name);
}
void AudioOutputChannelName(int32_t index, std::string& name) {
  ChannelName(AsioManager().SelectedOutputs(), AsioManager().OutputChannelInfos(), index, name);
}

int32_t ShowAudioConfig() { return AsioManager().ShowConfigDialog(); }
TThreadPriority RecordThreadPriority() { return TThreadPriority::Higher; }

}  // namespace quor
