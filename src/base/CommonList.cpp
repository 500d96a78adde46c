/*
 * Keeps one record per GUID and key; a repeated pair keeps its first Data.
 */
#include "base/CommonList.h"

namespace quor {

void TLoadedSoundsList::AddUnique(const TGuid& Guid, void* Data, int32_t Key) {
  for (const TLoadedSound* s : *this)
    if (s->SoundGuid == Guid && s->Key == Key) return;
  Add(std::make_unique<TLoadedSound>(TLoadedSound{Guid, Key, Data}));
}

}  // namespace quor
