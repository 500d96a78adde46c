/*
 * Sets up the folders, the language table, the registry and the scratch folder in that order, and
 * frees the registry at shutdown.
 */
#include "song/base/Startup.h"

#include "song/base/Folders.h"
#include "song/base/LangTable.h"
#include "song/base/QuorRegistry.h"
#include "song/base/ScratchFiles.h"

namespace quor {

void StartFoundation() {
  InitFolders();
  LoadLanguageFile();
  CreateQuorRegistry();
  ScratchFileManager().SetFolder(DataDir() / "tmp");
}

void StopFoundation() { FreeQuorRegistry(); }

}  // namespace quor
