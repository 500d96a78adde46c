// The zlib level of what the platform's libraries deflate in this thread:
// Qt's PDF writer deflates its streams at zlib's default level and offers
// no setting of its own. While a scope lives, the zlib calls of this
// thread start their streams at its level instead; the decompressed
// streams are the same bytes.
#pragma once

namespace quor {

class TDeflateLevelScope {
 public:
  // level: 0 (stored) to 9 (smallest).
  explicit TDeflateLevelScope(int level);
  ~TDeflateLevelScope();
  TDeflateLevelScope(const TDeflateLevelScope&) = delete;
  TDeflateLevelScope& operator=(const TDeflateLevelScope&) = delete;

 private:
  int saved_;
};

// The level a PDF's page streams are written at: level 1 writes a page of
// notation in about a fifth of the time of the default level, the file a
// sixth larger.
constexpr int kPdfDeflateLevel = 1;

}  // namespace quor
