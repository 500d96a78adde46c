// The sample editor window driven as a musician would: typing values,
// choosing loop options, ticking crossfades, dragging ranges and the zoom
// bar; screenshots of its main states.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "InstrumentWindowsSupport.h"
#include "instruments/SamplerInstrumentsFixture.h"
#include "support/FakePrompts.h"
#include "windows/SamplerEditSampleForm.h"

namespace quor {
namespace {

using windows::TSamplerEditSample;

// Fixture that opens the real window on a region with two loops. Tests act through key and mouse
// events or clicks, then compare three things: the widgets' text, the values in the form's core
// and the region itself.
class SamplerEditSampleForm : public test::SamplerModuleTest {
 protected:
  static void SetUpTestSuite() {
    // Qt needs its application object before a widget is built or a font is set up, so this comes
    // first.
    test::EnsureWidgetsApplication();
    test::UseProgramFonts();
  }
  void SetUp() override {
    test::SamplerModuleTest::SetUp();
    test::WaveSpec w{30000, 2};
    w.SinePeriod = 60;
    // The first loop covers frames 600 to 1799 and the second, of type 1, frames 2200 to 2499.
    // Having both is what makes the window open with option 3.
    model = test::MakeModel(Dir, {w}, {{0, 0, "Inst", {{0, 0, 127, {{16, 0, 600, 1200}, {16, 1, 2200, 300}}}}}});
    form = std::make_unique<TSamplerEditSample>();
    ASSERT_TRUE(form->LoadRegion(Region(), *model->Instruments.Items(0), *model));
    // show() returns at once even for a modal window; exec() would hold the test here.
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  // The form was loaded with references to the model's region, instrument and collection, so it
  // goes before the model, and both go before the base fixture is torn down.
  void TearDown() override {
    form.reset();
    model.reset();
    test::SamplerModuleTest::TearDown();
  }
  TMDLSRegion& Region() { return *model->Instruments.Items(0)->Regions.Items(0); }
  QLineEdit* Field(int n) { return form->Fields[size_t(n)]; }
  // Selecting the old text makes the typed keys replace it, and Return ends the entry as a user
  // would.
  void Type(int n, const QString& text) {
    Field(n)->setFocus();
    Field(n)->selectAll();
    QTest::keyClicks(Field(n), text);
    QTest::keyClick(Field(n), Qt::Key_Return);
  }

  test::TFakePrompts prompts;
  std::unique_ptr<TDLSClass> model;
  std::unique_ptr<TSamplerEditSample> form;
};

TEST_F(SamplerEditSampleForm, OpensWithTheRegionsLoopsAndTitles) {
  EXPECT_EQ(form->windowTitle(), "Sampler edit sample");
  EXPECT_TRUE(form->isModal());
  EXPECT_EQ(form->BaseWaveTitle->text(), "Source wave - 30000 samples at 48000 Hz");
  EXPECT_EQ(form->FullSampleTitle->text(), QString("Full sample wave - %1 samples").arg(form->Core().RenderedFrames));
  EXPECT_TRUE(form->LoopOptions->button(3)->isChecked());
  EXPECT_EQ(Field(kSeAttackGain)->text(), "0.00");
  // The loop region starts 12 frames ahead of the loop itself: 600 - 12 = 588.
  EXPECT_EQ(Field(kSeLoopRegStart)->text(), "588");
  EXPECT_EQ(form->findChild<QLineEdit*>("SampleReleaseRegStart_ed"), Field(kSeReleaseRegPos));
  EXPECT_FALSE(form->LoopRegHasLoopCF->isChecked());
  EXPECT_FALSE(Field(kSeLoopCFStart)->isEnabled());
  EXPECT_EQ(Field(kSeLoopCFStart)->text(), "");
  // Unity note 60: 261.63 Hz at 48 kHz.
  EXPECT_EQ(form->GivenPitch->text(), "60.00");
  // One cycle at 48000 Hz is 48000 / 261.63 = 183.468 frames; the result below shows the same
  // figure, as for one cycle.
  EXPECT_EQ(form->SamplesInCycle->text(), "183.468");
  EXPECT_EQ(form->LoopLengthResult->text(), "183.468");
  // Loading and showing the region must not count as an edit.
  EXPECT_FALSE(form->Modified());
}

TEST_F(SamplerEditSampleForm, TypedValuesRenderAndCommit) {
  // A comma is taken as the decimal separator; the field then shows the value with a point and two
  // decimals.
  Type(kSeAttackGain, "-6,5");
  EXPECT_EQ(Field(kSeAttackGain)->text(), "-6.50");
  EXPECT_TRUE(form->Modified());
  // The wave is read again through the region, because the typed value is committed there without
  // closing the window.
  EXPECT_TRUE(Region().Wave->MadeByEditor);
  Type(kSeAttackLength, "abc");
  EXPECT_EQ(prompts.Messages.back().Text, "Format error");
  // The up-down of a length.
  const int32_t before = form->Core().V(kSeAttackLength);
  QTest::mouseClick(form->UpButtons[kSeAttackLength], Qt::LeftButton);
  EXPECT_EQ(form->Core().V(kSeAttackLength), before + 1);
  EXPECT_EQ(Field(kSeAttackLength)->text(), QString::number(before + 1));
  // The calculator.
  form->NumCycles->setText("4");
  QTest::keyClick(form->NumCycles, Qt::Key_Return);
  // The product is taken before rounding: four cycles give 733.873, while four times the displayed
  // 183.468 would give 733.872.
  EXPECT_EQ(form->LoopLengthResult->text(), QString::asprintf("%4.3f", form->Core().SamplesInCycle() * 4));
  QTest::mouseClick(form->findChild<QToolButton*>("NumCyclesDown"), Qt::LeftButton);
  EXPECT_EQ(form->NumCycles->text(), "3");
}

TEST_F(SamplerEditSampleForm, LoopOptionsAndCrossfades) {
  form->LoopOptions->button(2)->click();
  // An option reaches the region as soon as it is clicked: option 2 leaves one loop, option 3
  // brings back the second and option 0 removes both.
  EXPECT_EQ(Region().LoopCount, 1u);
  EXPECT_FALSE(Field(kSeReleaseLoopOffs)->isEnabled());
  EXPECT_FALSE(form->ReleaseHasLoopCF->isEnabled());
  form->LoopOptions->button(3)->click();
  EXPECT_EQ(Region().LoopCount, 2u);
  form->LoopRegHasLoopCF->click();
  prompts.Messages.clear();  // the first crossfade frame reaches before the source
  EXPECT_TRUE(form->LoopRegHasLoopCF->isChecked());
  EXPECT_TRUE(Field(kSeLoopCFStart)->isEnabled());
  // 600 is the smallest start that fits here: 588 + 12 + 600 - 1200 = 0, the source's first frame.
  Type(kSeLoopCFStart, "600");
  Type(kSeLoopCFLength, "200");
  form->ReleaseHasLoopCF->click();
  Type(kSeReleaseCFStart, "150");
  Type(kSeReleaseCFLength, "100");
  // The list was cleared after the first tick, so this covers the second tick and all four typed
  // values: none of them raised a message.
  EXPECT_TRUE(prompts.Messages.empty());
  test::SaveWindowShot(*form, "sampleedit-option3-crossfades");
  form->LoopOptions->button(0)->click();
  EXPECT_EQ(Region().LoopCount, 0u);
  EXPECT_FALSE(Field(kSeLoopRegStart)->isEnabled());
  test::SaveWindowShot(*form, "sampleedit-option0");
}

TEST_F(SamplerEditSampleForm, ARepairedCrossfadeSaysSo) {
  form->LoopRegHasLoopCF->click();
  Type(kSeLoopCFStart, "1");  // 588 + 12 + 1 - 1200 < 0
  ASSERT_FALSE(prompts.Messages.empty());
  EXPECT_EQ(prompts.Messages.back().Text, "Loop crossfade range outside sample");
  // The start is raised just far enough for the crossfade to begin at source frame 0, since 588 +
  // 12 + 600 - 1200 = 0.
  EXPECT_EQ(Field(kSeLoopCFStart)->text(), "600");
  test::SaveWindowShot(*form, "sampleedit-repaired-crossfade");
}

TEST_F(SamplerEditSampleForm, DraggingRangesAndTheZoomBar) {
  TSampleEditCore& c = form->Core();
  // The loop piece's left edge in the source view, dragged left.
  windows::TSampleEditView* view = form->BaseWavePb;
  // The pixel comes from the view's own mapping, so the press lands on the edge whatever the
  // window's width.
  const int x = view->XOf(c.V(kSeLoopRegStart));
  const int y = view->height() / 2;
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(x, y));
  EXPECT_EQ(view->TakenPiece, 2);
  QTest::mouseMove(view, QPoint(x - 40, y));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(x - 40, y));
  EXPECT_LT(c.V(kSeLoopRegStart), 588);
  // Dragging the left edge keeps the right one in place: start plus length stays 588 + 1224 =
  // 1812, which is 12 frames past the loop's end at 1800.
  EXPECT_EQ(int64_t{c.V(kSeLoopRegStart)} + c.V(kSeLoopRegLength), 588 + 1224);
  EXPECT_EQ(Field(kSeLoopRegStart)->text(), QString::number(c.V(kSeLoopRegStart)));
  EXPECT_TRUE(form->Modified());
  // The zoom bar's body moves the window; its ends keep at least 3 pixels.
  windows::TSampleZoomBar* bar = form->zoombar;
  const int32_t span = c.ZoomLast - c.ZoomFirst;
  const int mid = (bar->XOf(c.ZoomFirst) + bar->XOf(c.ZoomLast)) / 2;
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(mid, 5));
  QTest::mouseMove(bar, QPoint(mid + 30, 5));
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(mid + 30, 5));
  EXPECT_EQ(c.ZoomLast - c.ZoomFirst, span);
  // Worked out again after the body drag, which has moved the window's end.
  const int right = bar->XOf(c.ZoomLast);
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(right, 5));
  QTest::mouseMove(bar, QPoint(0, 5));
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(0, 5));
  // One less than the 3 pixels kept, because both ends are rounded to whole pixels.
  EXPECT_GE(bar->XOf(c.ZoomLast) - bar->XOf(c.ZoomFirst), 2);
  // The same minimum in frames, less one for rounding: with 30000 frames on a bar 600 pixels wide,
  // 3 pixels are 150 frames, so at least 149 must remain.
  EXPECT_GE(c.ZoomLast - c.ZoomFirst, std::llround(3.0 * c.RenderedFrames / bar->width()) - 1);
}

TEST_F(SamplerEditSampleForm, ViewsDrawFromTheSummaryWhenZoomedOut) {
  // The whole sample: a few cells per pixel, not every frame.
  form->FullSamplePb->repaint();
  // Without this, a view that painted nothing would pass the upper limit below.
  EXPECT_GT(form->FullSamplePb->SamplesRead, 0);
  // The limit is 15000, a quarter of the source's 60000 values (30000 frames in two channels).
  EXPECT_LT(form->FullSamplePb->SamplesRead, 30000 * 2 / 4);
  // A few frames in the zoom view: the frames themselves.
  TSampleEditCore& c = form->Core();
  // The range is set straight in the core, so the view is repainted by hand; repaint() draws
  // before it returns, which makes the count current.
  c.ZoomFirst = 100;
  c.ZoomLast = 140;
  form->ZoomSamplePb->repaint();
  // Frames 100 to 139 in two channels make 80 values, so the end of the zoom range is exclusive.
  EXPECT_EQ(form->ZoomSamplePb->SamplesRead, 40 * 2);
}

}  // namespace
}  // namespace quor
