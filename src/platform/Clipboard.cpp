#include "platform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cctype>
#include <memory>

namespace quor {

std::string ClipboardMimeType(const std::string& formatName) {
  std::string type = "application/x-";
  for (char c : formatName) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '.' || c == '-')
      type += static_cast<char>(std::tolower(u));
    else
      type += '-';
  }
  return type;
}

namespace {

QClipboard* OpenClipboard() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
  return QGuiApplication::clipboard();
}

}  // namespace

bool PutClipboardBytes(const std::string& formatName, const void* data, size_t count) {
  QClipboard* clipboard = OpenClipboard();
  if (!clipboard || count > kMaxClipboardBytes) return false;
  auto mime = std::make_unique<QMimeData>();
  mime->setData(QString::fromStdString(ClipboardMimeType(formatName)),
                QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(count)));
  clipboard->clear();
  clipboard->setMimeData(mime.release());  // the clipboard owns it
  return true;
}

bool PutClipboardPayload(const std::vector<std::string>& mimeTypes, const void* data, size_t count) {
  QClipboard* clipboard = OpenClipboard();
  if (!clipboard || count > kMaxClipboardBytes || mimeTypes.empty()) return false;
  auto mime = std::make_unique<QMimeData>();
  const QByteArray bytes(static_cast<const char*>(data), static_cast<qsizetype>(count));
  for (const std::string& type : mimeTypes) mime->setData(QString::fromStdString(type), bytes);
  clipboard->clear();
  clipboard->setMimeData(mime.release());
  return true;
}

std::optional<std::vector<uint8_t>> GetClipboardBytes(const std::string& formatName) {
  QClipboard* clipboard = OpenClipboard();
  if (!clipboard) return std::nullopt;
  const QMimeData* mime = clipboard->mimeData();
  const QString type = QString::fromStdString(ClipboardMimeType(formatName));
  if (!mime || !mime->hasFormat(type)) return std::nullopt;
  const QByteArray bytes = mime->data(type);
  if (static_cast<size_t>(bytes.size()) > kMaxClipboardBytes) return std::nullopt;
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace quor
