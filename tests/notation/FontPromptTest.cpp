// The font prompt: what it changes in a stored font, and what it keeps.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <cstdlib>
#include <filesystem>

#include "notation/FontPrompt.h"
#include "support/TestFonts.h"
#include "support/WidgetsApplication.h"

namespace quor::test {
namespace {

// Fills the fields with distinct non-default values, so a prompt that rebuilt the font from
// scratch instead of editing a copy would fail the checks. Height is negative, which marks an em
// height: -14 appears in the size box as 14.
TLogFontA StoredFont() {
  TLogFontA f;
  f.Height = -14;
  f.Width = 3;
  f.Escapement = 900;
  f.Weight = 400;
  f.CharSet = 238;
  f.Quality = 5;
  f.PitchAndFamily = 34;
  f.SetFace("Arial");
  return f;
}

class FontPromptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureWidgetsApplication();
    UseProgramFonts();
  }
};

TEST_F(FontPromptTest, TheDialogChangesFaceSizeBoldAndItalicAndKeepsTheRest) {
  const TLogFontA stored = StoredFont();
  TFontDia dia(nullptr, stored, true);
  EXPECT_EQ(dia.FaceBox->currentText().toStdString(), "Arial");
  EXPECT_EQ(dia.SizeEdit->value(), 14);
  // Read before any edit, so converting to the controls and back must not alter height, weight or
  // face.
  TLogFontA unchanged = dia.Font();
  EXPECT_EQ(unchanged.Height, stored.Height);
  EXPECT_EQ(unchanged.Weight, 400);
  EXPECT_EQ(unchanged.Face(), "Arial");

  std::vector<TLogFontA> applied;
  // Stores a copy of each font handed over, so the checks below see what Apply delivered, not the
  // dialog's later state.
  dia.OnApply = [&](const TLogFontA& f) { applied.push_back(f); };
  dia.FaceBox->setCurrentText("DejaVu Sans");
  dia.SizeEdit->setValue(20);
  dia.BoldBox->setChecked(true);
  dia.ItalicBox->setChecked(true);
  ASSERT_NE(dia.ApplyButton, nullptr);
  dia.ApplyButton->click();
  ASSERT_EQ(applied.size(), 1u);
  const TLogFontA f = applied[0];
  EXPECT_EQ(f.Face(), "DejaVu Sans");
  EXPECT_EQ(f.Height, -20);  // still an em height
  EXPECT_EQ(f.Weight, 700);
  EXPECT_EQ(f.Italic, 1);
  // None of the four edits above touches these fields, so they must still hold the values from
  // StoredFont.
  EXPECT_EQ(f.Width, 3);
  EXPECT_EQ(f.Escapement, 900);
  EXPECT_EQ(f.CharSet, 238);
  EXPECT_EQ(f.Quality, 5);
  EXPECT_EQ(f.PitchAndFamily, 34);
  if (const char* root = std::getenv("QUOR_TEST_ARTIFACTS"); root && *root) {
    const std::filesystem::path dir = std::filesystem::path(root) / "notation";
    std::filesystem::create_directories(dir);
    dia.grab().save(QString::fromStdString((dir / "font_prompt.png").string()));
  }
  // Without Apply asked for there is none.
  TFontDia plain(nullptr, stored, false);
  EXPECT_EQ(plain.ApplyButton, nullptr);
}

TEST_F(FontPromptTest, OkTakesTheChoiceAndCancelKeepsTheFont) {
  for (bool ok : {true, false}) {
    TLogFontA font = StoredFont();
    // Queued before Execute because that call blocks in the modal loop. The zero timer fires
    // inside the loop, when the prompt is already the active modal widget.
    QTimer::singleShot(0, [ok] {
      auto* dia = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dia, nullptr);
      auto* d = static_cast<TFontDia*>(dia);
      d->SizeEdit->setValue(30);
      (ok ? d->OKButton : d->CancelButton)->click();
    });
    EXPECT_EQ(FontPrompt().Execute(nullptr, font, nullptr), ok);
    // OK writes size 30 back as height -30, while Cancel leaves the caller's font at -14.
    EXPECT_EQ(font.Height, ok ? -30 : -14);
  }
}

}  // namespace
}  // namespace quor::test
