#include "platform/Clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "support/GuiApplication.h"

namespace quor {
namespace {

const std::string kFormat = "Quorvelle Tarnu 1.0 Clip";

TEST(Clipboard, FormatNameBecomesOurMimeType) {
  EXPECT_EQ(ClipboardMimeType(kFormat), "application/x-quorvelle-tarnu-1.0-clip");
}

TEST(Clipboard, WithoutGuiApplicationPutDoesNothingAndGetFindsNothing) {
  // ctest runs every test in a process of its own; run alone, no
  // application exists yet.
  if (QCoreApplication::instance()) GTEST_SKIP() << "an application already exists in this process";
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_FALSE(PutClipboardBytes(kFormat, bytes, sizeof bytes));
  EXPECT_FALSE(GetClipboardBytes(kFormat).has_value());
}

TEST(Clipboard, BytesRoundTripUnderTheirFormatOnly) {
  test::EnsureGuiApplication();
  std::vector<uint8_t> bytes(70000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  bytes[5] = 0;  // binary data, zero bytes included
  ASSERT_TRUE(PutClipboardBytes(kFormat, bytes.data(), bytes.size()));
  auto back = GetClipboardBytes(kFormat);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, bytes);
  EXPECT_FALSE(GetClipboardBytes("Another Format").has_value());

  // Another program's text replaces our block: nothing of ours is found.
  QGuiApplication::clipboard()->setText("CLIP notes");
  EXPECT_FALSE(GetClipboardBytes(kFormat).has_value());
  // An empty block is still a block.
  ASSERT_TRUE(PutClipboardBytes(kFormat, nullptr, 0));
  ASSERT_TRUE(GetClipboardBytes(kFormat).has_value());
  EXPECT_TRUE(GetClipboardBytes(kFormat)->empty());
}

}  // namespace
}  // namespace quor
