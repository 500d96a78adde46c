/*
 * Builds the list of drivers offered to the user and makes the driver of a chosen entry. Each
 * backend is listed only if the environment filter lets it through, and JACK only if a server
 * answers as well. An entry carries all that CreateAsioDriver needs later, so nothing is opened
 * for keeps while listing.
 */
#include "platform/audio/AudioDriverList.h"

#include <cstdlib>
#include <sstream>

#include "platform/DebugTrace.h"
#include "platform/audio/AlsaAudio.h"
#include "platform/audio/JackAudio.h"
#include "platform/audio/JackClient.h"
#include "platform/audio/NullAudio.h"

namespace quor {

namespace {

bool BackendShown(const char* name) { return BackendNamedInEnv("QUOR_AUDIO_DRIVERS", name, true); }

}  // namespace

bool BackendNamedInEnv(const char* variable, const char* name, bool whenUnset) {
  const char* env = std::getenv(variable);
  if (!env) return whenUnset;
  std::string text(env);
  // Works on a copy, turning each separator into a space: "alsa;null" becomes "alsa null". Words
  // must then match whole and in the same case.
  for (char& c : text)
    if (c == ',' || c == ';' || c == ':') c = ' ';
  std::istringstream words(text);
  std::string w;
  while (words >> w)
    if (w == name) return true;
  return false;
}

void LoadAsioDriverList(TAsioDriverList& list) {
  list.clear();
  // The filter is asked first, so a hidden JACK is not probed at all.
  if (BackendShown("jack") && TJackClient::ServerAnswers())
    list.push_back({"JACK", TAudioBackend::Jack, {}});
  if (BackendShown("alsa"))
    for (const TAlsaDevice& device : AlsaPlaybackDevices())
      list.push_back({"ALSA " + device.Name, TAudioBackend::Alsa, device.Pcm});
  if (BackendShown("null")) list.push_back({"Null audio", TAudioBackend::Null, {}});
  // What the user was offered, for a report of a device that did not work.
  std::string names = "audio drivers:";
  for (const TAsioDriverEntry& e : list) names += " [" + e.Name + "]";
  DebugTrace(names);
}

bool CreateAsioDriver(const TAsioDriverEntry& entry, std::unique_ptr<IAudioDriver>& driver) {
  switch (entry.Backend) {
    case TAudioBackend::Jack: driver = std::make_unique<TJackAudioDriver>(); return true;
    // The list name goes along, so GetDriverName answers with the name the user chose.
    case TAudioBackend::Alsa: driver = std::make_unique<TAlsaAudioDriver>(entry.Device, true, entry.Name); return true;
    case TAudioBackend::Null: driver = std::make_unique<TNullAudioDriver>(); return true;
  }
  return false;
}

}  // namespace quor
