// Start and end of the song model's program-wide tables: the note-name
// memory and seventh-step setting, the key alterations and the controller
// types read from "cont.dta".
#pragma once

namespace quor {

// The previous note name becomes B5 without sign, the key table is built,
// the seventh-step format starts at 1 (until the settings are read) and the
// controller types are read from the program folder.
void StartSongModel();
// Frees the controller types.
void StopSongModel();

}  // namespace quor
