/*
 * Brings up the foundation services in sequence; DataDir() is asked for the scratch folder after
 * InitFolders() has run.
 */
#include "base/Startup.h"

#include "base/Folders.h"
#include "base/LangTable.h"
#include "base/QuorRegistry.h"
#include "base/ScratchFiles.h"

namespace quor {

void StartFoundation() {
  InitFolders();
  LoadLanguageFile();
  CreateQuorRegistry();
  ScratchFileManager().SetFolder(DataDir() / "tmp");
}

void StopFoundation() { FreeQuorRegistry(); }

}  // namespace quor
