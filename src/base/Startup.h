// Start-up of the foundation services, in the order the rest relies on:
// folders, the language table, the settings object, the scratch files.
#pragma once

namespace quor {

// Throws EQuor when the language file cannot be loaded (the program must not
// start) and RegistryException when the settings cannot be opened.
void StartFoundation();
void StopFoundation();

}  // namespace quor
