/*
 * Resolves per-user folders: absolute XDG variables win, then subfolders of HomeFolder, which
 * itself turns from HOME to the password database, while the music folder is Qt's answer.
 */
#include "platform/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <QStandardPaths>
#include <QString>
#include <cstdlib>
#include <vector>

namespace quor {

namespace {

std::filesystem::path XdgHome(const char* variable, const char* below) {
  if (const char* x = std::getenv(variable); x && *x == '/') return x;
  // An empty home is passed on as empty, since joining below to it would give a relative path.
  std::filesystem::path home = HomeFolder();
  return home.empty() ? home : home / below;
}

}  // namespace

std::filesystem::path HomeFolder() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit. The strings of entry live in buf, so the path is
  // built before buf goes.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

std::filesystem::path UserDataHome() { return XdgHome("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path UserConfigHome() { return XdgHome("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path UserMusicFolder() {
  QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  return std::filesystem::path(music.toStdString());
}

}  // namespace quor
