// The deflate level scope: zlib's streams of this thread, and the page
// streams of Qt's PDF writer, start at the scope's level while it lives.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QPainter>
#include <QPdfWriter>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/DeflateLevel.h"
#include "support/RunCommand.h"
#include "support/ScratchFolder.h"

namespace quor {
namespace {

// Lines as a page of notation writes them: many, alike, not equal.
std::string PageLikeText() {
  std::string text;
  // Even rows end in m and odd ones in l, so the text begins "100 200 m", "137 211 l".
  for (int i = 0; i < 20000; ++i)
    text += std::to_string(100 + i * 37 % 3000) + " " + std::to_string(200 + i * 11 % 4000) + (i % 2 ? " l\n" : " m\n");
  return text;
}

std::vector<uint8_t> Compressed(const std::string& text, int level) {
  uLongf size = compressBound(text.size());
  std::vector<uint8_t> out(size);
  const auto* src = reinterpret_cast<const Bytef*>(text.data());
  // A negative level calls compress(), which takes no level and so leaves the choice to the
  // default that the scope changes. Z_DEFAULT_COMPRESSION is -1 and goes this way too.
  const int rc = level < 0 ? compress(out.data(), &size, src, text.size()) : compress2(out.data(), &size, src, text.size(), level);
  EXPECT_EQ(rc, Z_OK);
  // The buffer was sized for the worst case; cutting it to the written size lets results be
  // compared as whole vectors.
  out.resize(size);
  return out;
}

std::vector<uint8_t> Deflated(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
  // With room for the worst case, a single deflate call with Z_FINISH can take all the input and
  // reach the end of the stream.
  std::vector<uint8_t> out(deflateBound(&z, text.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(DeflateLevel, StreamsStartAtTheScopesLevelWhileItLives) {
  const std::string text = PageLikeText();
  const std::vector<uint8_t> fast = Compressed(text, 1), usual = Compressed(text, Z_DEFAULT_COMPRESSION);
  // If both levels gave the same bytes, the comparisons below could not tell whether the scope had
  // any effect.
  ASSERT_NE(fast, usual);
  EXPECT_EQ(Compressed(text, -1), usual);
  EXPECT_EQ(Deflated(text), usual);
  {
    // The calls inside still ask for the default level, yet must give the bytes of level 1. The
    // block ends the scope before the last two checks, which expect the usual bytes again.
    const TDeflateLevelScope scope(1);
    EXPECT_EQ(Compressed(text, -1), fast);
    EXPECT_EQ(Deflated(text), fast);
  }
  EXPECT_EQ(Compressed(text, -1), usual);
  EXPECT_EQ(Deflated(text), usual);
}

TEST(DeflateLevel, ThePdfWritersPagesFollowTheScope) {
  auto write = [](const std::filesystem::path& path) {
    QPdfWriter pdf(QString::fromStdString(path.string()));
    pdf.setResolution(600);
    // Declared after pdf, the painter is destroyed first and ends the painting while the writer
    // still exists, so the file is complete when write returns.
    QPainter painter(&pdf);
    for (int i = 0; i < 4000; ++i) painter.drawLine(100 + i * 37 % 3000, 200 + i * 11 % 4000, 160 + i * 37 % 3000, 200 + i * 11 % 4000);
  };
  const std::filesystem::path usual = test::ScratchFolder() / "usual.pdf", fast = test::ScratchFolder() / "fast.pdf";
  write(usual);
  {
    const TDeflateLevelScope scope(kPdfDeflateLevel);
    write(fast);
  }
  // Both files hold the same drawing, so the larger size shows the scope's level reaching Qt's
  // page streams.
  EXPECT_GT(std::filesystem::file_size(fast), std::filesystem::file_size(usual));
  for (const auto& path : {usual, fast}) {
    const test::TRun run = test::RunCommand("pdfinfo '" + path.string() + "'");
    EXPECT_EQ(run.Exit, 0) << run.Output;
    const size_t at = run.Output.find("Pages:");
    ASSERT_NE(at, std::string::npos) << run.Output;
    // Skips the six characters of "Pages:"; atoi passes over the blanks and stops after the
    // number.
    EXPECT_EQ(std::atoi(run.Output.c_str() + at + 6), 1) << run.Output;
  }
}

}  // namespace
}  // namespace quor
