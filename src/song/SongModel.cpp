#include "song/SongModel.h"

#include "song/IniValManager.h"
#include "song/NoteNames.h"

namespace quor {

void StartSongModel() {
  PreviousPitchName() = TPreviousPitchName{};
  BuildKeyScaleTable();
  SetSeventhStepFormat(kSeventhGermanic);
  CreateControlTypes();
}

void StopSongModel() { FreeControlTypes(); }

}  // namespace quor
