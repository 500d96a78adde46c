// Printing the score and its parts on a PDF printer, and exporting a
// rectangle of the page as an enhanced metafile.
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QRadioButton>
#include <QListWidget>
#include <QCheckBox>

#include <fstream>
#include <sstream>

#include "layout/PageExport.h"
#include "notation/ExportGraphic.h"
#include "notation/PrintCancel.h"
#include "notation/PrintJob.h"
#include "notation/PrintPrompts.h"
#include "platform/Clipboard.h"
#include "platform/EmfDevice.h"
#include "platform/GdiFonts.h"
#include "song/PlayerServices.h"
#include "support/EmfReader.h"
#include "support/RunCommand.h"
#include "support/ScratchFolder.h"
#include "widgets/MyEdits.h"
#include "NotationFixture.h"

namespace quor::test {
namespace {

// A PDF printer on A4 with even margins, or none.
class TFakePrintPrompts : public TPrintPrompts {
 public:
  // Registers itself on construction and withdraws with null on destruction, so the registered
  // pointer does not outlive the object. As a fixture member it is in place before SetUp runs and
  // stays until after TearDown.
  TFakePrintPrompts() { SetPrintPrompts(this); }
  ~TFakePrintPrompts() override { SetPrintPrompts(nullptr); }
  // Reads Output and MarginMm at the moment of the prompt, so a test can change either field
  // between two prompts and the next printer gets the new value.
  void Make(QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(Output.string()));
    // MetafileFilePlaysBackAsThePage draws its reference page at the same 150 dots per inch and
    // has crop pixels worked out from it, so the two must change together.
    printer.setResolution(150);
    printer.setFullPage(false);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(MarginMm, MarginMm, MarginMm, MarginMm), QPageLayout::Millimeter));
  }
  // Depends on HasPrinter alone. Print has no say here, and on false the printer is left
  // untouched.
  bool DefaultPrinter(QPrinter& printer) override {
    if (!HasPrinter) return false;
    Make(printer);
    return true;
  }
  bool PrintDialog(QPrinter& printer, QWidget*) override {
    // Counted before the answer is looked at, so a cancelled dialog counts too.
    ++Dialogs;
    if (!Print) return false;
    Make(printer);
    return true;
  }
  // Unlike PrintDialog this sets the printer up even when it then answers false, and it does not
  // add to Dialogs.
  bool PageSetupDialog(QPrinter& printer, QWidget*) override {
    Make(printer);
    return Print;
  }
  bool HasPrinter = true, Print = true;
  double MarginMm = 15;
  int Dialogs = 0;
  // One path serves each job, so a test that prints twice has to look at the first result before
  // it starts the second job.
  std::filesystem::path Output = ScratchFolder() / "printed.pdf";
};

// The answer that matters here is DistanceInCentimetres, which turns the export dialog's edits
// from inches to centimetres. The others switch their features off.
class TCentimetres : public IShellServices {
 public:
  bool IsMetronomeEnabled() override { return false; }
  bool JumpListEnabled() override { return false; }
  bool JumpListAutoCreate() override { return false; }
  TMetronomeSettings MetronomeSettings() override { return {}; }
  bool DistanceInCentimetres() override { return true; }
};

// The closing dash sends the text to standard output, where RunCommand picks it up. The single
// quotes let the path hold spaces, but not a quote of its own.
std::string Pdf(const std::string& tool, const std::filesystem::path& file, const std::string& args = "") {
  return RunCommand(tool + " " + args + " '" + file.string() + "' -").Output;
}

// Takes the number after "Pages:", which is 6 characters long; stoi skips the padding, so "Pages:
// 3" gives 3. Without that line, as when there is no readable PDF, the result is -1, which no real
// page count can equal.
int32_t PdfPages(const std::filesystem::path& file) {
  const std::string info = RunCommand("pdfinfo '" + file.string() + "'").Output;
  const size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// Splits at white space so that Has compares whole words: looking for "50" does not match a
// printed "501".
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool Has(const std::vector<std::string>& words, const std::string& w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

class PrintExport : public NotationTest {
 protected:
  void SetUp() override {
    NotationTest::SetUp();
    // A PDF left from an earlier test would otherwise pass for the output of this one.
    std::filesystem::remove(printer.Output);
    // The tests count on these 48 bars, numbered 1 to 48 in the dialog and 0 to 47 in the song, on
    // the two parts, and on a score of at least three pages.
    Show(PianoSong(48));
    // The crop rectangle outlives the dialog that set it, so it is emptied here.
    // FullPageInCentimetres needs to start without one.
    ExportCropRect = {};
  }
  void TearDown() override {
    // Withdraws the services object a test may have registered, since that object is a local of
    // the test body.
    SetShellServices(nullptr);
    NotationTest::TearDown();
  }
  // The first bar of every page of the current view, laid out as printed.
  std::vector<int32_t> PageStarts() {
    std::vector<int32_t> starts;
    const int32_t last = song->BarIndex(song->LastUsedBar(true));
    // Each round lays out the page that starts at bar and goes on after that page's last bar. The
    // loop ends because a page holds at least one bar; a page without bars would keep it from
    // moving on.
    for (int32_t bar = 0; bar <= last;) {
      song->LayoutPage(bar, 1, 0);
      starts.push_back(song->PageDescr.System(0)->FirstBar);
      bar = song->PageDescr.LastBar() + 1;
    }
    // LayoutPage overwrites song->PageDescr, so the first page is laid out again at the end. A
    // caller that needs another page must lay it out after this call.
    song->LayoutPage(0, 1, 0);
    return starts;
  }
  // Sets just the score flag. Parts and bar range keep their defaults, which
  // PagesOverTheBarsChosen shows to be the whole song.
  TPrintJobSettings Job(bool score = true) {
    TPrintJobSettings job;
    job.IncludeScore = score ? 1 : 0;
    return job;
  }

  TFakePrintPrompts printer;
  TFakePrompts prompts;
};

TEST_F(PrintExport, JobDialogTakesPartsOffsetsAndBars) {
  TPrintJobForm form(window.get());
  TPrintJobSettings settings;
  form.Load(*song, settings);
  ASSERT_EQ(form.PartSelection().count(), 2);
  EXPECT_EQ(form.PartSelection().item(0)->text(), "Piano");
  EXPECT_EQ(form.ToBar().value(), 48);
  // One handler serves both buttons and tells them apart by the button passed in, which is why the
  // sender is handed over by hand.
  form.SelectAllMidiClick(&form.SelectAllMidi());
  // With part 1 off and part 2 on, the checks after Store can tell a real choice from a set that
  // is simply full or empty.
  form.PartSelection().item(0)->setCheckState(Qt::Unchecked);
  form.IncludeScore().setChecked(false);
  form.PageNumberOffset().setValue(-3);
  form.BarNumberOffset().setValue(7);
  form.BarRange().setChecked(true);
  form.FromBar().setValue(5);
  form.ToBar().setValue(9);
  SaveScreenshot(form.grab().toImage(), "print_job_dialog");
  form.Store(true, settings);
  EXPECT_FALSE(settings.Parts->Contains(PartKey(1)));
  EXPECT_TRUE(settings.Parts->Contains(PartKey(2)));
  EXPECT_EQ(settings.IncludeScore, 0);
  EXPECT_EQ(settings.PageNumberOffset, -3);
  EXPECT_EQ(settings.BarNumberOffset, 7);
  EXPECT_FALSE(settings.AllBars);
  EXPECT_EQ(settings.FromBar, 5);
  EXPECT_EQ(settings.ToBar, 9);
  // Cancelled: only the offsets and the score flag are taken.
  form.Load(*song, settings);
  form.SelectAllMidiClick(&form.SelectAllMidi());
  form.SelectAllMidiClick(&form.DeselectAll());
  EXPECT_EQ(form.PartSelection().item(1)->checkState(), Qt::Unchecked);
  form.SelectAllMidiClick(&form.SelectAllMidi());
  form.Store(false, settings);
  // Both rows are checked at this point and the accepted Store had included part 2. Its absence
  // shows that the earlier choice does not survive a reload followed by a cancelled Store.
  EXPECT_FALSE(settings.Parts->Contains(PartKey(2)));
}

TEST_F(PrintExport, PagesOverTheBarsChosen) {
  // All: every page up to the one holding the last used bar.
  TPrintJobSettings all = Job();
  window->PrintPages(&all, false);
  const std::vector<int32_t> starts = PageStarts();
  ASSERT_GE(starts.size(), 3u);
  EXPECT_EQ(PdfPages(printer.Output), static_cast<int32_t>(starts.size()));
  // PrintPages writes the range it used back into the job, counted from 0, so 48 bars give 0 to
  // 47.
  EXPECT_EQ(all.FirstBar, 0);
  EXPECT_EQ(all.LastBar, 47);
  const std::filesystem::path artifacts = ArtifactDir("notation");
  if (!artifacts.empty()) std::filesystem::copy_file(printer.Output, artifacts / "printed.pdf",
                                                     std::filesystem::copy_options::overwrite_existing);
  // Bars 5 to 5: the one page that holds bar 5.
  TPrintJobSettings one = Job();
  one.AllBars = false;
  // FromBar and ToBar count from 1 as the user sees them, while FirstBar counts from 0: bar 5
  // comes back below as 4.
  one.FromBar = one.ToBar = 5;
  window->PrintPages(&one, false);
  EXPECT_EQ(PdfPages(printer.Output), 1);
  EXPECT_EQ(one.FirstBar, 4);
  // Neither the score nor a part: the document holds no ink at all.
  TPrintJobSettings none = Job(false);
  window->PrintPages(&none, false);
  // Accepts a single blank page as well as a document without pages. The empty word list is what
  // shows that nothing was drawn.
  EXPECT_LE(PdfPages(printer.Output), 1);
  EXPECT_TRUE(Words(Pdf("pdftotext", printer.Output)).empty());
  // A cancelled print dialog prints nothing.
  std::filesystem::remove(printer.Output);
  printer.Print = false;
  // The file was removed just above, so its absence afterwards proves that this call created none.
  EXPECT_EQ(window->PrintPages(&all, false), 0);
  EXPECT_FALSE(std::filesystem::exists(printer.Output));
}

TEST_F(PrintExport, PageAndBarNumbersFollowTheOffsets) {
  song->Attributes->BarNumberMode = 1;
  struct TCase {
    int32_t PageOffset, BarOffset, Page;
  };
  // Page counts from 0. The first case looks at the second page, whose number is 1 + 1 + 40 = 42,
  // and a system starting at bar index 20 would show 521. The second case looks at the third page,
  // numbered 2 + 1 - 1 = 2, where the same system would show 20.
  for (const TCase c : {TCase{40, 500, 1}, TCase{-1, -1, 2}}) {
    SCOPED_TRACE(std::to_string(c.PageOffset) + " / " + std::to_string(c.BarOffset));
    TPrintJobSettings job = Job();
    job.PageNumberOffset = c.PageOffset;
    job.BarNumberOffset = c.BarOffset;
    window->PrintPages(&job, false);
    // pdftotext counts pages from 1, so the index is raised by one for both ends of the range.
    const std::string page = std::to_string(c.Page + 1);
    const std::vector<std::string> words = Words(Pdf("pdftotext", printer.Output, "-f " + page + " -l " + page));
    EXPECT_TRUE(Has(words, std::to_string(c.Page + 1 + c.PageOffset))) << ::testing::PrintToString(words);
    const std::vector<int32_t> starts = PageStarts();
    // Has to follow PageStarts, which leaves the first page laid out. The loop below reads the
    // systems of the page under test from PageDescr.
    song->LayoutPage(starts[static_cast<size_t>(c.Page)], 1, 0);
    for (int32_t s = 0; s < song->PageDescr.Count(); ++s) {
      const int32_t n = song->PageDescr.System(s)->FirstBar + c.BarOffset + 1;
      EXPECT_TRUE(Has(words, std::to_string(n))) << n << " " << ::testing::PrintToString(words);
    }
  }
}

// Offsets at the job dialog's limits: the numbers printed are the sums.
TEST_F(PrintExport, OffsetsAtTheirLimitsPrintTheSums) {
  song->Attributes->BarNumberMode = 1;
  TPrintJobSettings job = Job();
  // The largest int32_t. Page 1 and the first bar, index 0 plus 1, both add up to 2147483648, one
  // more than the type holds, so a sum kept in 32 bits could not print it.
  job.PageNumberOffset = 2147483647;
  job.BarNumberOffset = 2147483647;
  window->PrintPages(&job, false);
  const std::vector<std::string> words = Words(Pdf("pdftotext", printer.Output, "-f 1 -l 1"));
  EXPECT_TRUE(Has(words, "2147483648")) << ::testing::PrintToString(words);
}

TEST_F(PrintExport, PartRunsRestoreTheViewShown) {
  // Shows a view that differs from the score the job prints first, so the checks after the job can
  // tell a restored view from one the job left behind.
  window->ShowLayout(false, PartKey(2));
  TPrintJobSettings job = Job();
  job.Parts->Include(PartKey(1));
  job.Parts->Include(PartKey(2));
  window->PrintPages(&job, false);
  EXPECT_EQ(song->PageDescr.ViewMode, kPartView);
  EXPECT_EQ(song->PageDescr.ShownPart, PartKey(2));
  EXPECT_EQ(song->Printing, 0);
  EXPECT_EQ(CurrentPageWriter, ScreenPageWriter);
  EXPECT_TRUE(window->isEnabled());
  // The score, then the piano part and the bass part, each its pages.
  window->ShowLayout(true, 0);
  // PageStarts follows the view shown, hence the switch to the score just before. The two part
  // runs add pages of their own, so the document must be longer than the score.
  const size_t scorePages = PageStarts().size();
  EXPECT_GT(PdfPages(printer.Output), static_cast<int32_t>(scorePages));
}

TEST_F(PrintExport, CancelStopsAfterThePagePrintingAndBlocksOtherWindows) {
  QWidget other;
  other.show();
  int32_t polls = 0;
  bool modal = false, disabled = false;
  TPrnCancel& cancel = window->CancelBox();
  // The callback runs once before each page. It captures locals of this test by reference, so it
  // is cleared as soon as printing is over.
  cancel.Polled = [&] {
    if (++polls == 1) {
      // Sampled while the job runs, because the box is hidden and the window enabled again by the
      // time PrintPages returns. An application modal box is what keeps input from other windows.
      modal = QApplication::activeModalWidget() == &cancel && cancel.isVisible();
      disabled = !window->isEnabled();
      SaveScreenshot(cancel.grab().toImage(), "print_cancel_box");
      EXPECT_EQ(cancel.InfoTxt().text(), "score");
    }
    // Two pages printed: the user cancels before the third.
    if (polls == 3) QTest::mouseClick(&cancel.CancelButton(), Qt::LeftButton);
  };
  TPrintJobSettings job = Job();
  window->PrintPages(&job, false);
  cancel.Polled = nullptr;
  EXPECT_TRUE(modal);
  EXPECT_TRUE(disabled);
  EXPECT_TRUE(cancel.Cancelled());
  EXPECT_FALSE(cancel.isVisible());
  EXPECT_TRUE(window->isEnabled());
  // A closed document of the two pages.
  EXPECT_EQ(PdfPages(printer.Output), 2);
  std::ifstream in(printer.Output, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // A PDF ends with this marker, so finding it shows that the cancelled job still finished its
  // document and did not leave a torn file.
  EXPECT_NE(bytes.rfind("%%EOF"), std::string::npos);
}

TEST_F(PrintExport, PrintAndPrinterSetUpCommands) {
  // Printer set-up: the paper of the printer chosen.
  printer.MarginMm = 25;
  PrintSetup(*window);
  // PageGeometry is in inches while the printer's margins are in millimetres: A4 is 210 mm wide,
  // less 25 mm on each side leaves 160 mm, or about 6.30 inches.
  EXPECT_NEAR(PageGeometry.PrintableWidth, (210 - 50) / 25.4, 0.01);
  EXPECT_NEAR(PageGeometry.OffsetX, 25 / 25.4, 0.01);
  printer.Print = false;
  // A null job asks for the printer set-up only. It does not go through PrintDialog, since Dialogs
  // is still expected to be 1 after PrintScore below, and its result follows the Print answer.
  EXPECT_EQ(window->PrintPages(nullptr, false), 0);
  printer.Print = true;
  EXPECT_EQ(window->PrintPages(nullptr, false), 1);
  // Print: the job dialog, then the print dialog; bars 1 to 1 give one page.
  TPrintJobForm form(window.get());
  // PrintScore blocks while the dialog is open, so the clicks are queued beforehand and run from
  // the dialog's own event loop. Queued after the call, they would come too late and the dialog
  // would wait for good.
  QTimer::singleShot(0, &form, [&form] {
    form.BarRange().setChecked(true);
    form.FromBar().setValue(1);
    form.ToBar().setValue(1);
    form.StartPrint().click();
  });
  PrintScore(form, *window);
  EXPECT_EQ(printer.Dialogs, 1);
  EXPECT_EQ(PdfPages(printer.Output), 1);
  // Cancelled, the job dialog leads to no print dialog.
  QTimer::singleShot(0, &form, [&form] { form.reject(); });
  PrintScore(form, *window);
  EXPECT_EQ(printer.Dialogs, 1);
}

// Where the first ink lies in an image.
QPoint FirstInk(const QImage& image) {
  // Starts past the far corner so that the first dark pixel replaces both values. An image without
  // ink returns its width and height.
  QPoint ink(image.width(), image.height());
  // Smallest x and smallest y are found separately, so the result is the corner of the ink's
  // bounding box and need not be a dark pixel itself. Greys of 128 and above, such as pale
  // antialiased edges, do not count.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 128) ink = QPoint(std::min(ink.x(), x), std::min(ink.y(), y));
  return ink;
}

TEST_F(PrintExport, PrintedPageLandsWhereTheWindowShowsIt) {
  TPrintJobSettings job = Job();
  job.AllBars = false;
  job.FromBar = job.ToBar = 1;
  window->PrintPages(&job, false);
  // Given without a suffix because pdftoppm appends ".png" itself when it writes a single file.
  const std::filesystem::path png = ScratchFolder() / "printed-page";
  RunCommand("pdftoppm -r 96 -f 1 -l 1 -png -singlefile '" + printer.Output.string() + "' '" + png.string() + "'");
  const QImage printed(QString::fromStdString(png.string() + ".png"));
  ASSERT_FALSE(printed.isNull());
  // The window's sheet: the page at the paper's offsets (at 96 pixels per inch).
  const std::vector<QImage> pages = RenderPagesToImages(*song, 0, 0, 96, 1);
  window->SetPaperFromPrinter(&window->Printer());
  ASSERT_EQ(pages.size(), 1u);
  // The rendered image starts at the printable area, the PDF page at the paper's edge, so the
  // paper offset is added: 15 mm / 25.4 x 96 is about 57 pixels.
  const QPoint expected = FirstInk(pages[0]) + QPoint(static_cast<int>(std::lround(PageGeometry.OffsetX * 96)),
                                                      static_cast<int>(std::lround(PageGeometry.OffsetY * 96)));
  const QPoint got = FirstInk(printed);
  // Two pixels of play cover rounding and the differences between two rasterizers.
  EXPECT_NEAR(got.x(), expected.x(), 2);
  EXPECT_NEAR(got.y(), expected.y(), 2);
}

// ---- Export ----

TEST_F(PrintExport, BandFillsTheCropEditsAndSelectsNothing) {
  TExportGraphics dialog(*window);
  dialog.show();
  QCoreApplication::processEvents();
  const double u = 96;  // layout units per inch at layout scale 1
  Band({96, 48}, {288, 240});
  // While the export dialog is open a dragged band sets the crop; it must not select notes as
  // well.
  EXPECT_EQ(song->Selection->Count(), 0);
  EXPECT_NEAR(static_cast<double>(dialog.CropLeft().value()), 96 / u, 0.01);
  EXPECT_NEAR(static_cast<double>(dialog.CropTop().value()), 48 / u, 0.01);
  EXPECT_NEAR(static_cast<double>(dialog.CropWidth().value()), 192 / u, 0.01);
  EXPECT_NEAR(static_cast<double>(dialog.CropHeight().value()), 192 / u, 0.01);
  // ExportRect is in 0.01 mm, 2540 to the inch: 96 / 96 = 1 inch gives 2540, 48 / 96 gives 1270,
  // 288 / 96 gives 7620 and 240 / 96 gives 6350. Built from two corners, a QRect includes both, so
  // right() is exactly 7620 while width() is one more than the difference.
  EXPECT_EQ(window->ExportRect(), QRect(QPoint(2540, 1270), QPoint(7620, 6350)));
  SaveScreenshot(dialog.grab().toImage(), "export_dialog");
  SaveScreenshot(window->grab().toImage(), "export_frame_on_page");
  // Typing a width moves only the right edge.
  dialog.CropWidth().setText("3");
  EXPECT_EQ(window->ExportRect(), QRect(QPoint(2540, 1270), QPoint(2540 + 7620, 6350)));
  // The frame at zoom x 96 / 2540 pixels per 0.01 mm.
  const double f = window->Zoom() * 96 / 2540;
  EXPECT_EQ(Surface().ExportFrame(), QRect(QPoint(std::lround(2540 * f), std::lround(1270 * f)),
                                           QPoint(std::lround(10160 * f), std::lround(6350 * f))));
  dialog.close();
  // Closing takes the frame off the page, yet the crop itself is kept and comes back with the next
  // show.
  EXPECT_TRUE(window->ExportRect().isEmpty());
  // Esc closes, and the rectangle outlives the dialog.
  dialog.show();
  EXPECT_EQ(window->ExportRect(), QRect(QPoint(2540, 1270), QPoint(10160, 6350)));
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(PrintExport, FullPageInCentimetres) {
  // Declared ahead of the dialog, so that it is destroyed after it.
  TCentimetres cm;
  SetShellServices(&cm);
  TExportGraphics dialog(*window);
  dialog.show();
  EXPECT_NEAR(static_cast<double>(dialog.CropWidth().value()), PageGeometry.PrintableWidth * 2.54, 0.01);
  EXPECT_NEAR(static_cast<double>(dialog.CropHeight().value()), PageGeometry.PrintableHeight * 2.54, 0.01);
  EXPECT_EQ(dialog.CropLeft().value(), 0);
  const QRect r = window->ExportRect();
  EXPECT_EQ(r.topLeft(), QPoint(0, 0));
  // The edits show centimetres, but the rectangle stays in 0.01 mm, hence 2540 per inch here
  // against 2.54 above.
  EXPECT_NEAR(r.right(), PageGeometry.PrintableWidth * 2540, 2);
  EXPECT_NEAR(r.bottom(), PageGeometry.PrintableHeight * 2540, 2);
}

TEST_F(PrintExport, MetafileFilePlaysBackAsThePage) {
  TExportGraphics dialog(*window);
  dialog.show();
  // Left, top, right and bottom in inches, not a width and a height: the crop is 7 by 4 inches.
  dialog.SetCropRect(0.5, 0.25, 7.5, 4.25);
  dialog.SetDestination(1);
  dialog.SetResolution(1);
  const std::filesystem::path file = ScratchFolder() / "page.emf";
  // The answer must be queued before OkButtonClick, which opens the save dialog and takes it from
  // there.
  prompts.FileAnswers.push_back(file.string());
  dialog.OkButtonClick();
  ASSERT_EQ(prompts.FileDialogs.size(), 1u);
  EXPECT_EQ(prompts.FileDialogs[0].Options.Filter, "Enhanced meta files (*.emf)");
  EXPECT_EQ(prompts.FileDialogs[0].Options.DefaultSuffix, "emf");
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  const TEmfFile f = ReadEmf(bytes);
  ASSERT_TRUE(f.Valid) << f.Error;
  EXPECT_EQ(f.Signature, kEmfSignature);
  EXPECT_EQ(f.Frame, TExportGraphics::CropRectMM());
  EXPECT_EQ(f.Bytes, bytes.size());
  for (uint32_t t : f.Types()) EXPECT_TRUE(DeviceRecordTypes().count(t)) << "record type " << t;
  EXPECT_TRUE(f.Faces.count("Quorvelle B"));
  EXPECT_GE(f.Faces.size(), 2u);
  const std::filesystem::path artifacts = ArtifactDir("notation");
  if (!artifacts.empty())
    std::filesystem::copy_file(file, artifacts / "page.emf", std::filesystem::copy_options::overwrite_existing);
  // Played back at the printer's resolution, the crop looks like the page.
  const int dpi = 150;
  // The crop at 150 pixels per inch: 0.5 x 150 = 75 and 0.25 x 150 = 37.5, rounded to 38. Both
  // corners are included, so 75 to 1124 is 1050 pixels, or 7 inches, and 38 to 637 is 600, or 4
  // inches.
  const QRect crop(QPoint(75, 38), QPoint(1124, 637));
  QImage played(crop.size(), QImage::Format_RGB32);
  played.fill(Qt::white);
  PlayEmf(f, played, crop.topLeft(), [](const std::string& face) { return SubstituteFace(face); });
  const QImage page = RenderPagesToImages(*song, 0, 0, dpi, 1).at(0).copy(crop);
  played.save(QString::fromStdString((ScratchFolder() / "played.png").string()));
  int total = 0;
  std::vector<int> a(12, 0), b(12, 0);
  for (int y = 0; y < crop.height(); ++y)
    for (int x = 0; x < crop.width(); ++x) {
      // Cuts the crop into 12 horizontal bands of 50 rows: row 49 falls in band 0, row 50 in band
      // 1 and row 599 in band 11.
      const size_t band = static_cast<size_t>(y * 12 / crop.height());
      if (qGray(page.pixel(x, y)) < 128) ++a[band], ++total;
      if (qGray(played.pixel(x, y)) < 128) ++b[band];
    }
  // Two blank images would agree in each band, so the page must hold real ink before the
  // comparison means anything.
  ASSERT_GT(total, 1000);
  // Compares the amount of ink per band, not single pixels, as the two drawings differ at the
  // edges. With 20000 dark pixels in total and 2000 in a band, the play is 160 + 200 = 360; the
  // share of the total keeps nearly empty bands from failing over a few pixels.
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(b[i], a[i], a[i] * 0.08 + total * 0.01) << "band " << i;
}

TEST_F(PrintExport, ClipboardGetsTheMetafileOrKeepsItsContent) {
  TExportGraphics dialog(*window);
  dialog.show();
  dialog.SetCropRect(0, 0, 4, 3);
  dialog.OkButtonClick();
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  for (const std::string& type : kEmfMimeTypes) {
    const QByteArray got = mime->data(QString::fromStdString(type));
    const TEmfFile f = ReadEmf(std::vector<uint8_t>(got.begin(), got.end()));
    EXPECT_TRUE(f.Valid) << type << " " << f.Error;
  }
  // At screen resolution the frame follows the screen's physical pixels.
  {
    const QByteArray got = mime->data("image/emf");
    const TEmfFile f = ReadEmf(std::vector<uint8_t>(got.begin(), got.end()));
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Pixels per inch from the screen's width in whole millimetres. At 1600 pixels over 508 mm,
    // which is 20 inches, p is 80 and a 4 inch crop gets a frame of 4 x 2540 x 96 / 80 = 12192.
    const double p = screen->size().width() / (std::lround(screen->physicalSize().width()) / 25.4);
    EXPECT_EQ(f.Frame.right(), std::lround(4 * 2540 * 96 / p));
    EXPECT_EQ(f.Frame.bottom(), std::lround(3 * 2540 * 96 / p));
  }
  // Without a printer, "print" leaves the clipboard as it was and says so.
  QGuiApplication::clipboard()->setText("kept");
  printer.HasPrinter = false;
  dialog.SetResolution(1);
  dialog.OkButtonClick();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, "No printer was found.");
}

// A crop typed far larger than any page still gives a metafile whose frame
// runs from its top-left to its bottom-right, at both resolutions.
TEST_F(PrintExport, AHugeTypedCropStillExportsAnOrderedFrame) {
  TExportGraphics dialog(*window);
  dialog.show();
  // At 2540 units per inch the first size still fits an int, about 254 million. The second,
  // 2.54e15, does not, so the frame's order depends on how the conversion handles values out of
  // range.
  for (const double size : {99999.0, 1e12}) {
    dialog.SetCropRect(0, 0, size, size);
    for (const int resolution : {0, 1}) {
      const std::optional<std::vector<uint8_t>> bytes =
          window->ExportMetafile("", TExportGraphics::CropRectMM(), resolution);
      ASSERT_TRUE(bytes.has_value()) << size << " " << resolution;
      const TEmfFile f = ReadEmf(*bytes);
      ASSERT_TRUE(f.Valid) << f.Error;
      EXPECT_GT(f.Frame.right(), f.Frame.left()) << size << " " << resolution;
      EXPECT_GT(f.Frame.bottom(), f.Frame.top()) << size << " " << resolution;
    }
  }
  EXPECT_TRUE(prompts.Messages.empty());
}

TEST_F(PrintExport, FailedMetafileWriteIsToldAndKeepsTheOlderFile) {
  // At 249 characters the name fits the usual limit of 255, so the older file can be created, but
  // a temporary name beside it with more than 6 characters added would not fit.
  const std::filesystem::path old = ScratchFolder() / (std::string(245, 'p') + ".emf");
  {
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // export starts.
    std::ofstream(old) << "older";
  }
  EXPECT_FALSE(window->ExportMetafile(old.string(), QRect(QPoint(0, 0), QPoint(2540, 2540)), 0).has_value());
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_NE(prompts.Messages[0].Text.find("cannot write"), std::string::npos);
  std::ifstream in(old);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "older");
  // A cancelled save dialog exports nothing.
  TExportGraphics dialog(*window);
  dialog.SetDestination(1);
  // No file answer is queued, so the save dialog counts as cancelled. The message count stays at
  // the one from the failed write above.
  dialog.OkButtonClick();
  EXPECT_EQ(prompts.Messages.size(), 1u);
}

}  // namespace
}  // namespace quor::test
