/*
 * Moves byte blocks between the program and the Qt clipboard as MIME data. Both writers check the
 * application and the size before they clear anything, so a refused block leaves the old contents
 * in place. Reading goes through one function that lends out the bytes, and the copying getter is
 * built on it.
 */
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
    // The character tests are undefined for negative values, which a plain char above 127 can
    // have.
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
  // The cast yields null both without an application object and with a console-only one.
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
  // The types are used as given, not passed through ClipboardMimeType; they all share one copy of
  // the bytes.
  for (const std::string& type : mimeTypes) mime->setData(QString::fromStdString(type), bytes);
  clipboard->clear();
  clipboard->setMimeData(mime.release());
  return true;
}

bool ReadClipboardBytes(const std::string& formatName, const std::function<void(std::span<const uint8_t>)>& Read) {
  QClipboard* clipboard = OpenClipboard();
  if (!clipboard) return false;
  const QMimeData* mime = clipboard->mimeData();
  const QString type = QString::fromStdString(ClipboardMimeType(formatName));
  if (!mime || !mime->hasFormat(type)) return false;
  const QByteArray bytes = mime->data(type);  // shares the clipboard's block
  if (static_cast<size_t>(bytes.size()) > kMaxClipboardBytes) return false;
  // The span is valid only during the call, so Read must copy what it keeps. An empty block still
  // reaches Read.
  Read(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())));
  return true;
}

std::optional<std::vector<uint8_t>> GetClipboardBytes(const std::string& formatName) {
  std::optional<std::vector<uint8_t>> result;
  // The result is set only if the callback runs, so an empty block gives an empty vector, not
  // none.
  ReadClipboardBytes(formatName, [&](std::span<const uint8_t> bytes) { result.emplace(bytes.begin(), bytes.end()); });
  return result;
}

}  // namespace quor
