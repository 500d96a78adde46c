// The engine's one door to the audio device: flat procedures over the
// single device manager. The graph, the player and the recording code use
// these and nothing else of the device layer.
#pragma once
#include <cstdint>
#include <string>

#include <memory>
#include <string_view>
#include <vector>

#include "engine/AudioKernelInterfaceTypes.h"
#include "engine/MidiDevices.h"
#include "platform/Sync.h"

namespace quor {

class TAsioManager;

// ---- MIDI ----

void GetMidiOutDeviceNames(TMidiDeviceLines& list);
// Output devices whose names begin with the prefix (any case), at most maximum.
bool FindMidiOutDevices(std::string_view prefix, std::vector<int32_t>& indices, int32_t maximum, int32_t& count);
std::unique_ptr<TMidiOutDevice> OpenMidiOut(int32_t deviceId);
// Audio thread.
bool MidiOutSendEvents(TMidiOutDevice& device, const void* buffer, int32_t byteLength);
int32_t MidiOutPrepareLong(TMidiOutDevice& device, TSysexBlock* block, int32_t count);
void GetMidiInDeviceNames(TMidiDeviceLines& list);
int32_t MidiInDeviceCount();
void SetMidiThruHandler(TMidiThruProc routine, intptr_t user);
void ClearMidiThruHandler();
void SetMidiInputHandler(TMidiInputProc routine);
void StopMidiInput();

// ---- audio ----

// The program's one manager, made and initialised on first use.
TAsioManager& AsioManager();

bool OpenAudioDevice();
void CloseAudioDevice();
void StartAudioStream();
void StartAudio();
void StopAudio();
void SetAudioProcessCallback(TAudioProcessRoutine routine, void* object);
void GetAudioBufferPointers(TPtrArr& inputs, TPtrArr& outputs);
int64_t AudioSampleZeroTime();
int32_t AudioInputCount();
int32_t AudioOutputCount();
int32_t AudioSampleRate();
int32_t AudioBufferBytes();
int32_t AudioBufferFrames();
// In 100-ns units.
int64_t AudioInputLatency();
int64_t AudioOutputLatency();
// The driver's name of the channel behind buffer index; "out of range"
// when index is not below the number of selected channels.
void AudioInputChannelName(int32_t index, std::string& name);
void AudioOutputChannelName(int32_t index, std::string& name);
int32_t ShowAudioConfig();
TThreadPriority RecordThreadPriority();

// Frames at a rate in 100-ns units, rounded (halves to even).
int64_t AudioFramesToTime(int32_t frames, double rate);

}  // namespace quor
