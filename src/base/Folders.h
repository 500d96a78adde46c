// The two folders of the installation: the program folder with the data
// files the program ships, and the data folder with the user's files. Both
// are set once at start-up by InitFolders.
#pragma once
#include <filesystem>
#include <string>

namespace quor {

// Names the program folder in place of the one found from the executable
// (tests give each run a private copy).
inline constexpr const char* kProgramDirVariable = "QUOR_PROGRAM_DIR";

// The folder of the running installation's data files: $QUOR_PROGRAM_DIR when
// set, else <folder of the executable>/../share/quorvelle (the build tree's
// or the install prefix's share/quorvelle).
std::filesystem::path GetProgramDir();

// $XDG_DATA_HOME/Quorvelle/Quorvelle6, given what it lacks of the program
// folder's common tree (never replacing a file the user has). Shows "Could
// not create user application data" when that fails (followed by what
// could not be made and why) or leaves the folder without its marker file
// "test.man". When the folder cannot be made at
// all nothing could start from it: throws EQuor naming the folder that
// could not be created and why.
std::filesystem::path GetUserDataDir();

// Copies into target whatever of source's tree target lacks; existing files
// and folders of target stay as they are. True when nothing failed; why
// (when given) then gets the first failure: what could not be made and the
// system's reason.
bool CopyCommonDataTree(const std::filesystem::path& source, const std::filesystem::path& target,
                        std::string* why = nullptr);

// Sets ProgramDir and DataDir: the program folder's "DynamicAppData" when it
// exists (a portable installation), else GetUserDataDir.
void InitFolders();

const std::filesystem::path& ProgramDir();
const std::filesystem::path& DataDir();
// The program folder's seed of the data folder: ProgramDir()/common/Quorvelle/Quorvelle6.
std::filesystem::path CommonDataDir();

}  // namespace quor
