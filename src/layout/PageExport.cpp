/*
 * Turns a song's pages into images or a PDF through one shared loop. RenderPages and
 * WritePagesToPdf each open a painter and call PaintPages, which switches to the built-in
 * geometry, makes a page writer for the resolution and runs PaintPageRun. That loop lays out and
 * paints page after page and calls newPage only between two pages. The image route therefore uses
 * newPage to hand on the finished page and must deliver the last one itself, while the PDF route
 * uses it to begin the next sheet.
 */
#include "layout/PageExport.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <cmath>
#include <functional>

#include "layout/OutputWriter.h"
#include "layout/Sequence_C.h"
#include "platform/DeflateLevel.h"
#include "platform/Sync.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"

namespace quor {

namespace {

// The pages of the song's view on dc at dpi with the built-in geometry,
// unshifted (not printing).
// The page breaks depend on the page's height: a song laid out under other
// geometry is laid out again, and again after the export under its own.
class TDefaultGeometryScope {
 public:
  explicit TDefaultGeometryScope(Museq_C& song) : song_(song), saved_(PageGeometry) {
    SetDefaultPageGeometry();
    changed_ = !(PageGeometry == saved_);
    if (changed_) Invalidate();
  }
  ~TDefaultGeometryScope() {
    // The old geometry must be back before the layout is dropped, so that the next layout breaks
    // pages by the song's own height.
    PageGeometry = saved_;
    if (changed_) Invalidate();
  }
  TDefaultGeometryScope(const TDefaultGeometryScope&) = delete;
  TDefaultGeometryScope& operator=(const TDefaultGeometryScope&) = delete;

 private:
  void Invalidate() {
    const Museq_A::TDisplayGuard lock(song_);
    song_.InvalidateLayout(0);
  }
  Museq_C& song_;
  TPageGeometry saved_;
  bool changed_ = false;
};

int32_t PaintPages(Museq_C& song, int32_t firstBar, int32_t lastBar, TGdiDc& dc, int32_t dpi,
                   const std::function<void()>& newPage, int32_t maxPages = -1) {
  const TDefaultGeometryScope geometry(song);
  // PaintPage adds the printer's origin offset only while Printing is set.
  song.Printing = 0;
  const TSongFontInformation fonts = song.Fonts ? *song.Fonts : TSongFontInformation{};
  // PageFormat can be null, and then the score format supplies the scale. A scale of 1 at 600 dpi
  // gives a writer scale of 6.25.
  const TPageFormatRec* format = song.PageDescr.PageFormat ? song.PageDescr.PageFormat : &song.Attributes->ScorePageFormat;
  const TOutputWriterScope scope(dc, fonts, format->Scale, dpi);
  TPageRunOptions options;
  options.MaxPages = maxPages;
  int32_t pages = 0;
  return PaintPageRun(song, firstBar, lastBar, options, pages, [&] {
    newPage();
    return true;
  });
}

constexpr double kA4Width = 210.0 / 25.4, kA4Height = 297.0 / 25.4;

}  // namespace

int32_t PaintPageRun(Museq_C& song, int32_t firstBar, int32_t lastBar, const TPageRunOptions& options,
                     int32_t& pagesSoFar, const std::function<bool()>& newPage) {
  // A song without bars gives -1 here, so the loop is not entered and the answer is 0.
  const int32_t songLast = song.Tail ? song.BarIndex(song.Tail) : -1;
  if (lastBar < 0 || lastBar > songLast) lastBar = songLast;
  int32_t pages = 0;
  for (int32_t bar = std::max(firstBar, 0); bar <= lastBar && (options.MaxPages < 0 || pages < options.MaxPages);) {
    if (options.Stop && options.Stop()) break;
    // Taken anew for each page, so layout and painting see the same song while other threads can
    // get in between pages.
    const Museq_A::TDisplayGuard lock(song);
    song.LayoutPage(bar, 1, options.PageNumberOffset);
    if (song.PageDescr.Count() == 0) break;
    // Asked only after the layout has produced a system, so a run that ends here leaves no blank
    // page behind.
    if (pagesSoFar > 0 && !newPage()) break;
    song.PaintPage(options.BarNumberOffset);
    ++pages;
    ++pagesSoFar;
    const int32_t next = song.PageDescr.LastBar() + 1;
    // A page that does not advance past bar would repeat forever.
    if (next <= bar) break;
    bar = next;
  }
  return pages;
}

int32_t PaintPageRun(Museq_C& song, QPagedPaintDevice& device, int32_t firstBar, int32_t lastBar,
                     const TPageRunOptions& options, int32_t& pagesSoFar) {
  return PaintPageRun(song, firstBar, lastBar, options, pagesSoFar, [&] { return device.newPage(); });
}

int32_t RenderPages(Museq_C& song, int32_t firstBar, int32_t lastBar, int32_t dpi,
                    const std::function<void(const QImage&)>& page, int32_t maxPages) {
  dpi = std::clamp(dpi, 10, 2400);
  // At 96 dpi this gives 794 x 1123 pixels.
  const QSize size(static_cast<int>(std::lround(kA4Width * dpi)), static_cast<int>(std::lround(kA4Height * dpi)));
  // The pages are painted one after the other on one image, each handed
  // on when the next begins.
  QImage work(size, QImage::Format_RGB32);
  work.fill(Qt::white);
  const int dpm = static_cast<int>(std::lround(dpi / 0.0254));
  work.setDotsPerMeterX(dpm);
  work.setDotsPerMeterY(dpm);
  int32_t pages = 0;
  {
    QPainter painter(&work);
    TGdiDc dc(&painter);
    auto takePage = [&] {
      page(work);
      painter.save();
      // The fill must cover the whole image whatever transform and clipping the last page left;
      // restore brings both back for the next page.
      painter.resetTransform();
      painter.setClipping(false);
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
      painter.restore();
    };
    pages = PaintPages(song, firstBar, lastBar, dc, dpi, takePage, maxPages);
  }
  if (pages > 0) page(work);
  return pages;
}

std::vector<QImage> RenderPagesToImages(Museq_C& song, int32_t firstBar, int32_t lastBar, int32_t dpi,
                                        int32_t maxPages) {
  std::vector<QImage> images;
  // The copy is needed because the next page is painted over the same image.
  RenderPages(song, firstBar, lastBar, dpi, [&](const QImage& page) { images.push_back(page.copy()); }, maxPages);
  return images;
}

bool WritePagesToPdf(Museq_C& song, int32_t firstBar, int32_t lastBar, const QString& path, std::string& error) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
    return false;
  }
  {
    const TDeflateLevelScope deflate(kPdfDeflateLevel);
    QPdfWriter pdf(&file);
    pdf.setResolution(600);
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    pdf.setCreator("Quorvelle");
    QPainter painter(&pdf);
    if (!painter.isActive()) {
      error = "cannot start the PDF document";
      file.cancelWriting();
      return false;
    }
    TGdiDc dc(&painter);
    PaintPages(song, firstBar, lastBar, dc, 600, [&] { pdf.newPage(); });
    // Ending the document still writes to the file, so the painter and the PDF writer are finished
    // before the commit puts the file in place.
    painter.end();
  }
  if (!file.commit()) {
    error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
    return false;
  }
  return true;
}

}  // namespace quor
