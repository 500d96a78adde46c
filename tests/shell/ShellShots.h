// Screenshots of the shell's windows into $QUOR_TEST_ARTIFACTS/shell/.
#pragma once
#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <filesystem>

namespace quor::test {

// Keeps a picture of the window; checks that it shows more than one colour.
inline void ShellScreenshot(QWidget& window, const char* name) {
  QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(image.isNull()) << name;
  bool varied = false;
  for (int y = 0; y < image.height() && !varied; ++y)
    for (int x = 0; x < image.width() && !varied; ++x) varied = image.pixel(x, y) != image.pixel(0, 0);
  EXPECT_TRUE(varied) << name << " is blank";
  const char* dir = std::getenv("QUOR_TEST_ARTIFACTS");
  if (!dir || !*dir) return;
  const std::filesystem::path folder = std::filesystem::path(dir) / "shell";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(image.save(QString::fromStdString((folder / name).string()))) << name;
}

}  // namespace quor::test
