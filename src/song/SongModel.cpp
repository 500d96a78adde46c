/*
 * Puts the song model's program-wide state into its starting condition; stopping releases only the
 * controller types.
 */
#include "song/SongModel.h"

#include "song/IniValManager.h"
#include "song/NoteNames.h"

namespace quor {

void StartSongModel() {
  PreviousPitchName() = TPreviousPitchName{};
  BuildKeyScaleTable();
  SeventhStepFormat = kSeventhGermanic;
  CreateControlTypes();
}

void StopSongModel() { FreeControlTypes(); }

}  // namespace quor
