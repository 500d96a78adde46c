// The desktop's per-user folders (XDG base and user directories).
#pragma once
#include <filesystem>

namespace quor {

// $XDG_DATA_HOME, else $HOME/.local/share; empty when neither is known.
std::filesystem::path UserDataHome();

// The desktop's music folder (XDG_MUSIC_DIR, default ~/Music); empty when the
// desktop names none. It need not exist.
std::filesystem::path UserMusicFolder();

}  // namespace quor
