// The list of audio drivers the user can choose from, built in code: "JACK"
// when a server answers, "ALSA default", "ALSA " + each sound card's
// playback devices by card and device name, and "Null audio" last. QUOR_AUDIO_DRIVERS (a list of jack, alsa,
// null; unset means all) hides backends, for tests.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioDriver.h"

namespace quor {

enum class TAudioBackend { Jack, Alsa, Null };

struct TAsioDriverEntry {
  std::string Name;        // as shown and stored ("DeviceName")
  TAudioBackend Backend = TAudioBackend::Null;
  std::string Device;      // the ALSA PCM that opens it
};

using TAsioDriverList = std::vector<TAsioDriverEntry>;

void LoadAsioDriverList(TAsioDriverList& list);

// Whether the environment variable's list (words separated by spaces,
// commas, semicolons or colons) names the backend; whenUnset when the
// variable is not set. Tests choose the listed backends this way.
bool BackendNamedInEnv(const char* variable, const char* name, bool whenUnset);

// Makes the driver of a list entry (not yet initialised).
bool CreateAsioDriver(const TAsioDriverEntry& entry, std::unique_ptr<IAudioDriver>& driver);

}  // namespace quor
