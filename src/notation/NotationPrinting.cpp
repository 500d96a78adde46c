// The notation window's printing and metafile export: the paper from a
// printer, the print runs on a printer, and the page recorded as an
// enhanced metafile.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPrinter>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <future>

#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "layout/OutputWriter.h"
#include "layout/PageExport.h"
#include "notation/InterfaceAdaptor.h"
#include "notation/NotationDesk.h"
#include "notation/NotationSurface.h"
#include "notation/PrintCancel.h"
#include "notation/PrintJob.h"
#include "notation/PrintPrompts.h"
#include "notation/PrintRun.h"
#include "platform/DeflateLevel.h"
#include "platform/EmfDevice.h"
#include "platform/Prompts.h"
#include "song/PartDataUnit.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"

namespace quor {

namespace {

// The page's own format wins over the song's score format. A missing, zero, negative or non-finite
// scale becomes 1.0, so callers can multiply by the result without checking it.
double ViewLayoutScale(const Museq_D& song) {
  const TPageFormatRec* f = song.PageDescr.PageFormat;
  if (!f && song.Attributes) f = &song.Attributes->ScorePageFormat;
  return f && f->Scale > 0 && std::isfinite(f->Scale) ? f->Scale : 1.0;
}

TSongFontInformation FontsOf(const Museq_D& song) { return song.Fonts ? *song.Fonts : TSongFontInformation{}; }

// A printer counts only if its printable area in pixels is not empty, since the page geometry is
// read from it.
bool HasPaper(QPrinter* printer) {
  return printer && printer->isValid() && printer->resolution() > 0 &&
         !printer->pageLayout().paintRectPixels(printer->resolution()).isEmpty();
}

}  // namespace

void SetSongPaper(Museq_D& song, QPrinter* printer) {
  if (HasPaper(printer)) ReadPageGeometry(*printer);
  else SetDefaultPageGeometry();
  song.InvalidateLayout(0);
}

// False means only that the painter could not start on the printer; a cancelled run still returns
// true.
bool PrintSongPages(Museq_D& song, QPrinter& printer, const TPrintJobSettings& job, const TPrintRunHooks& hooks) {
  printer.setDocName(QString::fromStdString(song.Attributes ? song.Attributes->SongName : std::string()));
  const bool wasScore = song.PageDescr.ViewMode == kScoreView;
  // Holds a system index in score view and a part key in part view, so it must go back to
  // SetViewMode together with wasScore.
  const int32_t shown = wasScore ? song.Systems->Current : song.PageDescr.ShownPart;
  // The printer's document is a PDF (a file, or what the print system takes).
  const TDeflateLevelScope deflate(kPdfDeflateLevel);
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // Whatever happens, the screen writer is current again, the flag cleared
  // and the view restored.
  struct TRestore {
    Museq_D& song;
    bool score;
    int32_t shown;
    ~TRestore() {
      song.Printing = 0;
      CurrentPageWriter = ScreenPageWriter;
      song.SetViewMode(score, shown, true);
    }
  } restore{song, wasScore, shown};
  {
    // This block ends the writer scope and the device context before painter.end(), because both
    // draw through the painter.
    TGdiDc dc(&painter);
    const TSongFontInformation fonts = FontsOf(song);
    song.Printing = 1;
    TOutputWriterScope scope(dc, fonts, ViewLayoutScale(song), PageGeometry.DpiX);
    // Handed by reference to the score run and each part run, so the count is not reset between
    // them here.
    int32_t pages = 0;
    TPageRunOptions options;
    options.PageNumberOffset = job.PageNumberOffset;
    options.BarNumberOffset = job.BarNumberOffset;
    options.Stop = hooks.Stop;
    const auto cancelled = [&] { return hooks.Cancelled && hooks.Cancelled(); };
    auto run = [&](bool score, int32_t n, const std::string& info) {
      song.SetViewMode(score, n, false);
      // Read after the view switch, as the page format in force may differ from the one before. At
      // 600 dpi a layout scale of 1.0 gives 6.25, and 0.8 gives 5.0; the writer is rescaled only
      // when the value really changes.
      const double scale = PageGeometry.DpiX / 96.0 * ViewLayoutScale(song);
      if (std::abs(scale - scope.Writer().Scale) > 1e-12) {
        scope.Writer().FreeGdiObjects();
        scope.Writer().SetScale(fonts, scale);
        if (hooks.Rescaled) hooks.Rescaled();
      }
      if (hooks.Info) hooks.Info(info);
      PaintPageRun(song, printer, job.FirstBar, job.LastBar, options, pages);
    };
    if (job.IncludeScore && !cancelled()) run(true, song.Systems->Current, "score");
    if (job.Parts) {
      // Next moves key on to the following chosen part and returns a negative value at the end. A
      // key without a part in the song is skipped, and cancelling is looked at before each part.
      for (int32_t key = job.Parts->First(); key >= 0 && !cancelled();) {
        const TSinglePartData* part = song.Parts ? song.Parts->FindPart(key) : nullptr;
        if (part) run(false, key, part->Name);
        if (job.Parts->Next(key) < 0) break;
      }
    }
  }
  painter.end();
  return true;
}

namespace {

struct TPrinterAhead {
  std::unique_ptr<QPrinter> Printer;
  bool Found = false;
};

// Valid from the start of the lookup until one caller takes the result with get(), so valid()
// doubles as the mark that a lookup is still to be collected.
std::future<TPrinterAhead> g_printerAhead;

}  // namespace

void LookUpDefaultPrinterAhead() {
  if (g_printerAhead.valid()) return;
  // Fetched on the calling thread, so the worker gets just the pointer; the prompts object must
  // live until the lookup has ended.
  TPrintPrompts* prompts = &PrintPrompts();
  g_printerAhead = std::async(std::launch::async, [prompts] {
    TPrinterAhead ahead;
    ahead.Printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    ahead.Found = prompts->DefaultPrinter(*ahead.Printer);
    return ahead;
  });
}

void WaitForPrinterAhead() {
  // wait() leaves the result in place, so Printer() or PrintPages can still take it afterwards.
  if (g_printerAhead.valid()) g_printerAhead.wait();
}

void DropPrinterAhead() {
  // Blocks until the worker is done, then destroys the printer it made.
  if (g_printerAhead.valid()) g_printerAhead.get();
}

QPrinter& TNotationDeskTop::Printer() {
  if (!printer_) {
    if (g_printerAhead.valid()) printer_ = g_printerAhead.get().Printer;
    else printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  }
  return *printer_;
}

TPrnCancel& TNotationDeskTop::CancelBox() {
  if (!cancelBox_) cancelBox_ = std::make_unique<TPrnCancel>();
  return *cancelBox_;
}

// A null or unusable printer gives the default geometry. The geometry is set first because the
// surface placing and the song's new layout follow it.
void TNotationDeskTop::SetPaperFromPrinter(QPrinter* printer) {
  if (HasPaper(printer)) ReadPageGeometry(*printer);
  else SetDefaultPageGeometry();
  PlaceSurface();
  FitToWorkArea();
  if (song_) {
    song_->InvalidateLayout(0);
    SetZoom(-1, true);
  }
}

// With a job it prints and returns 0, whether or not pages came out. Otherwise it returns 1 once
// the paper is set, from the default printer when initialising or from the page setup dialog, and
// 0 if that dialog is declined.
int32_t TNotationDeskTop::PrintPages(TPrintJobSettings* job, bool initialise) {
  if (initialise && !printer_ && g_printerAhead.valid()) {
    // The default printer the start looked up meanwhile.
    TPrinterAhead ahead = g_printerAhead.get();
    printer_ = std::move(ahead.Printer);
    SetPaperFromPrinter(ahead.Found ? printer_.get() : nullptr);
    return 1;
  }
  QPrinter& printer = Printer();
  if (job) {
    if (!song_ || !PrintPrompts().PrintDialog(printer, this)) return 0;
    SetPaperFromPrinter(&printer);
    TPrnCancel& cancel = CancelBox();
    cancel.Start(&printer);
    // Lets the cancel box appear and take input before the window is disabled and the print run
    // occupies this thread.
    QCoreApplication::processEvents();
    setEnabled(false);
    struct TEnd {
      TNotationDeskTop& w;
      TPrnCancel& c;
      ~TEnd() {
        w.setEnabled(true);
        c.hide();
      }
    } end{*this, cancel};
    if (!cancel.Cancelled()) {
      const barheadtyp* last = song_->LastUsedBar(true);
      if (job->AllBars) {
        job->FirstBar = 0;
        job->LastBar = last ? song_->BarIndex(last) : 0;
      } else {
        // Bars from 1, both ends included, become indexes from 0: 3 to 5 gives 2 to 4. An end
        // before the start prints the start bar alone: 5 to 2 gives 4 to 4.
        job->FirstBar = std::max(job->FromBar, 1) - 1;
        job->LastBar = std::max(job->ToBar, job->FromBar) - 1;
      }
      PrintDocument(printer, *job);
    }
    return 0;
  }
  if (initialise) {
    SetPaperFromPrinter(PrintPrompts().DefaultPrinter(printer) ? &printer : nullptr);
    return 1;
  }
  if (!PrintPrompts().PageSetupDialog(printer, this)) return 0;
  SetPaperFromPrinter(&printer);
  return 1;
}

void TNotationDeskTop::PrintDocument(QPrinter& printer, const TPrintJobSettings& job) {
  if (!song_) return;
  TPrnCancel& cancel = CancelBox();
  TPrintRunHooks hooks;
  // Poll gives false once the run should end, hence the negation. The hooks hold references to the
  // box and this window, which both outlast the call below.
  hooks.Stop = [&cancel] { return !cancel.Poll(); };
  hooks.Cancelled = [&cancel] { return cancel.Cancelled(); };
  hooks.Info = [&cancel](const std::string& info) { cancel.SetInfo(info); };
  hooks.Rescaled = [this] { surface_->Adaptor().LastRulerBar = -1; };
  if (!PrintSongPages(*song_, printer, job, hooks)) Prompts().Message("The printer could not be started.", "");
}

// Resolution 1 measures against the default printer, other values against the primary screen. The
// bytes are returned even when no file name is given; nothing is returned without a song or
// device, or when writing fails.
std::optional<std::vector<uint8_t>> TNotationDeskTop::ExportMetafile(const std::string& file, const QRect& rect,
                                                                     int32_t resolution) {
  if (!song_) return std::nullopt;
  // The reference device: the default printer, or the screen.
  QSize refPixels, refMm;
  QRect frame = rect;
  int32_t dpi = 96;
  if (resolution == 1) {
    // Lets a lookup still running in the background finish before this one asks for the default
    // printer on its own QPrinter.
    WaitForPrinterAhead();
    QPrinter reference(QPrinter::HighResolution);
    if (!PrintPrompts().DefaultPrinter(reference)) {
      Prompts().Message("No printer was found.", "");
      return std::nullopt;
    }
    dpi = reference.resolution();
    const QPageLayout layout = reference.pageLayout();
    refPixels = layout.fullRectPixels(dpi).size();
    const QRectF mm = layout.fullRect(QPageLayout::Millimeter);
    refMm = QSize(static_cast<int>(std::lround(mm.width())), static_cast<int>(std::lround(mm.height())));
  } else {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    refPixels = screen->size();
    const QSizeF mm = screen->physicalSize();
    // At least 1 mm each way, as a screen may report no physical size and the width is a divisor
    // below.
    refMm = QSize(std::max(1, static_cast<int>(std::lround(mm.width()))),
                  std::max(1, static_cast<int>(std::lround(mm.height()))));
    // What is drawn at 96 units per inch shows at the screen's physical
    // pixels per inch: the frame follows.
    const double p = refPixels.width() / (refMm.width() / 25.4);
    // A screen 3840 pixels and 508 mm wide has 192 pixels per inch, so an edge at 400 moves to
    // 200; at 96 it stays. The clamp keeps the value within int.
    auto f = [p](int v) { return static_cast<int>(std::clamp(std::nearbyint(v * 96.0 / p), -2e9, 2e9)); };
    frame = QRect(QPoint(f(rect.left()), f(rect.top())), QPoint(f(rect.right()), f(rect.bottom())));
  }
  const QSize canvas(static_cast<int>(std::lround(PageGeometry.PrintableWidth * dpi)),
                     static_cast<int>(std::lround(PageGeometry.PrintableHeight * dpi)));
  TEmfDevice device(refPixels, refMm, frame, canvas, dpi);
  {
    // The painter must be closed before Finish() collects the record, which the end of this block
    // ensures.
    QPainter painter(&device);
    TGdiDc dc(&painter);
    const TOutputWriterScope scope(dc, FontsOf(*song_), ViewLayoutScale(*song_), resolution == 1 ? dpi : 0);
    surface_->Adaptor().LastRulerBar = -1;
    const Museq_A::TDisplayGuard lock(*song_);
    // Starts at the first bar of the page now laid out, so that page is exported; without systems
    // it starts at bar 0.
    const int32_t first = song_->PageDescr.Count() > 0 ? song_->PageDescr.System(0)->FirstBar : 0;
    song_->LayoutPage(first, 1, 0);
    song_->PaintPage(0);
  }
  std::vector<uint8_t> bytes = device.Finish();
  if (!file.empty()) {
    std::string error;
    if (!WriteEmfFile(file, bytes, error)) {
      Prompts().Message(error, "");
      return std::nullopt;
    }
  }
  return bytes;
}

}  // namespace quor
