#include "platform/UserFolders.h"

#include <QStandardPaths>
#include <QString>
#include <cstdlib>

namespace quor {

std::filesystem::path UserDataHome() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return x;
  if (const char* h = std::getenv("HOME"); h && *h == '/') return std::filesystem::path(h) / ".local" / "share";
  return {};
}

std::filesystem::path UserMusicFolder() {
  QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  return std::filesystem::path(music.toStdString());
}

}  // namespace quor
