#include "platform/SettingsStore.h"

#include "platform/Streams.h"
#include "platform/UserFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QSettings>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <QString>
#include <QVariant>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace quor {

namespace {

QString FullName(std::string_view key, std::string_view name) {
  QString k = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
  QString n = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  return k.isEmpty() ? n : k + u'/' + n;
}

// Only decimal digits with an optional sign, nothing around them.
std::optional<int32_t> ParseInt32(const QString& text) {
  bool ok = false;
  qlonglong v = text.toLongLong(&ok, 10);
  if (!ok || text.isEmpty() || text.front().isSpace() || text.back().isSpace()) return std::nullopt;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

bool IsTextVariant(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct TSettingsStore::Impl {
  explicit Impl(const std::filesystem::path& file)
      : s(QString::fromStdString(file.string()), QSettings::IniFormat) {}
  QSettings s;
};

TSettingsStore::TSettingsStore(const std::filesystem::path& file)
    : file_(file), impl_(std::make_unique<Impl>(file)) {}

TSettingsStore::~TSettingsStore() = default;

std::filesystem::path TSettingsStore::DefaultFile() {
  const std::filesystem::path base = UserConfigHome();
  return base.empty() ? base : base / "Quorvelle" / "Quorvelle6.conf";
}

bool TSettingsStore::Open(bool create) {
  impl_->s.sync();
  if (impl_->s.status() != QSettings::NoError) return false;
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec || !std::filesystem::is_directory(file_.parent_path(), ec)) return false;
  }
  return true;
}

bool TSettingsStore::Close() {
  impl_->s.sync();
  return impl_->s.status() == QSettings::NoError;
}

namespace {

// A scratch folder in memory where the system has one, else in the
// temporary folder.
std::unique_ptr<QTemporaryDir> ScratchDir() {
  if (::access("/dev/shm", W_OK | X_OK) == 0) {
    auto dir = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/quorvelle-XXXXXX"));
    if (dir->isValid()) return dir;
  }
  return std::make_unique<QTemporaryDir>();
}

}  // namespace

bool TSettingsStore::FileIsUsable(const std::filesystem::path& file, std::string& why) {
  // Opened without waiting and checked on the open descriptor, so nothing
  // but a regular file is ever read, even when the name changes meanwhile.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    why = std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> bytes;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    why = "it is larger than " + std::to_string(kMaxFileBytes >> 20) + " MB";
  } else {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  if (!why.empty()) return false;
  // The trial runs on a scratch copy, in memory where the system has a
  // folder there: its writes are synced, which on a busy disk costs more
  // than the rest of the start together.
  const std::unique_ptr<QTemporaryDir> scratch = ScratchDir();
  const QTemporaryDir& dir = *scratch;
  const std::filesystem::path copy = std::filesystem::path(dir.path().toStdString()) / "copy.conf";
  if (!dir.isValid()) return true;  // nowhere to try: take the file as it is
  try {
    WriteFileAtomically(copy, bytes);
  } catch (const std::exception&) {
    return true;
  }
  QSettings s(QString::fromStdString(copy.string()), QSettings::IniFormat);
  s.sync();
  if (s.status() == QSettings::NoError) {
    s.setValue(QStringLiteral("SettingsCheck"), 1);
    s.sync();
  }
  if (s.status() == QSettings::NoError) return true;
  why = "its contents are damaged";
  return false;
}

std::string TSettingsStore::FailureCause() const {
  if (impl_->s.status() == QSettings::FormatError) return "its contents are damaged";
  std::error_code ec;
  const std::filesystem::path dir = file_.parent_path();
  if (!std::filesystem::is_directory(dir, ec)) return "its folder " + dir.string() + " cannot be made";
  if (!std::filesystem::exists(file_, ec)) {
    return ::access(dir.c_str(), W_OK) != 0 ? std::string(std::strerror(errno)) : "it cannot be written";
  }
  const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return "it cannot be written";
}

bool TSettingsStore::KeyExists(std::string_view key) const {
  if (key.empty()) return !impl_->s.allKeys().isEmpty();
  impl_->s.beginGroup(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
  bool any = !impl_->s.childKeys().isEmpty() || !impl_->s.childGroups().isEmpty();
  impl_->s.endGroup();
  return any;
}

bool TSettingsStore::ValueExists(std::string_view key, std::string_view name) const {
  return impl_->s.contains(FullName(key, name));
}

std::optional<int32_t> TSettingsStore::ReadInt(std::string_view key, std::string_view name) const {
  QVariant v = impl_->s.value(FullName(key, name));
  if (!IsTextVariant(v)) return std::nullopt;
  if (v.typeId() == QMetaType::Int) return v.toInt();
  return ParseInt32(v.toString());
}

std::optional<std::string> TSettingsStore::ReadString(std::string_view key, std::string_view name) const {
  QVariant v = impl_->s.value(FullName(key, name));
  if (!IsTextVariant(v)) return std::nullopt;
  return v.toString().toStdString();
}

std::optional<std::vector<uint8_t>> TSettingsStore::ReadBytes(std::string_view key,
                                                               std::string_view name) const {
  QVariant v = impl_->s.value(FullName(key, name));
  if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
  QByteArray b = v.toByteArray();
  return std::vector<uint8_t>(b.begin(), b.end());
}

namespace {

// A value written as it is stored already leaves the file alone: writing
// it out again (locked and flushed to the disk) is what the start would
// otherwise wait for each time it stores the device it opened. An int read
// back from the file is its text.
void Store(QSettings& s, const QString& fullName, const QVariant& value) {
  const QVariant old = s.value(fullName);
  bool same = false;
  if (old.typeId() == value.typeId())
    same = old == value;
  else if (old.typeId() == QMetaType::QString && value.typeId() == QMetaType::Int)
    same = old.toString() == QString::number(value.toInt());
  if (!same) s.setValue(fullName, value);
}

}  // namespace

void TSettingsStore::WriteInt(std::string_view key, std::string_view name, int32_t value) {
  Store(impl_->s, FullName(key, name), static_cast<int>(value));
}

void TSettingsStore::WriteString(std::string_view key, std::string_view name, std::string_view value) {
  Store(impl_->s, FullName(key, name), QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

void TSettingsStore::WriteBytes(std::string_view key, std::string_view name,
                                std::span<const uint8_t> value) {
  Store(impl_->s, FullName(key, name),
        QByteArray(reinterpret_cast<const char*>(value.data()), static_cast<qsizetype>(value.size())));
}

}  // namespace quor
