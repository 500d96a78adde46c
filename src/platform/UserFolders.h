// The desktop's per-user folders (XDG base and user directories).
#pragma once
#include <filesystem>

namespace quor {

// $HOME when it is an absolute path, else the user's home folder from the
// password database; empty when neither is known.
std::filesystem::path HomeFolder();
// Why the program cannot start without one.
inline constexpr const char* kNoHomeFolderText =
    "The home folder is unknown: HOME is not an absolute path and the password database names no home folder "
    "for this user. Set HOME to start the program.";

// $XDG_DATA_HOME, else <home>/.local/share; empty when neither is known.
// Relative XDG paths are not valid and are ignored.
std::filesystem::path UserDataHome();
// $XDG_CONFIG_HOME, else <home>/.config; the same rules.
std::filesystem::path UserConfigHome();

// The desktop's music folder (XDG_MUSIC_DIR, default ~/Music); empty when the
// desktop names none. It need not exist.
std::filesystem::path UserMusicFolder();

}  // namespace quor
