// Writing the laid-out pages of a song in its current view: one image per
// page, or one PDF document. Each page is laid out at its first bar (the
// next at the previous page's last bar + 1) and painted with the display
// lock held around both, on an A4 page with the built-in page geometry.
#pragma once
#include <QImage>
#include <QPagedPaintDevice>
#include <QString>

#include <cstdint>

#include <functional>
#include <string>
#include <vector>

namespace quor {

class Museq_C;

// What a run of pages shows besides its bars, and when it stops early.
struct TPageRunOptions {
  int32_t PageNumberOffset = 0;
  int32_t BarNumberOffset = 0;
  // Asked before every page; true ends the run there.
  std::function<bool()> Stop;
  // At most this many pages when not negative.
  int32_t MaxPages = -1;
};

// Lays out and paints, with the current page writer, the pages from the
// one holding firstBar (0-based), each next at the previous page's last
// bar + 1, until a page would start past lastBar (-1: the song's end), the
// song ends or Stop answers true. newPage starts every page after the
// document's first: pagesSoFar counts the document's pages over several
// runs, and a false from newPage ends the run. Answers this run's pages.
int32_t PaintPageRun(Museq_C& song, int32_t firstBar, int32_t lastBar, const TPageRunOptions& options,
                     int32_t& pagesSoFar, const std::function<bool()>& newPage);
// The same on a paged device (a printer or a PDF writer).
int32_t PaintPageRun(Museq_C& song, QPagedPaintDevice& device, int32_t firstBar, int32_t lastBar,
                     const TPageRunOptions& options, int32_t& pagesSoFar);

// The pages holding bars firstBar..lastBar (0-based; lastBar -1: to the
// song's end) as white A4 images at dpi; at most maxPages of them when it
// is not negative.
std::vector<QImage> RenderPagesToImages(Museq_C& song, int32_t firstBar, int32_t lastBar, int32_t dpi,
                                        int32_t maxPages = -1);
// The same pages handed to page one by one (the image is reused for the
// next page); answers how many there were.
int32_t RenderPages(Museq_C& song, int32_t firstBar, int32_t lastBar, int32_t dpi,
                    const std::function<void(const QImage&)>& page, int32_t maxPages = -1);

// The same pages as an A4 PDF without margins at 600 dpi. On failure the
// file at path is left as it was and error tells why.
bool WritePagesToPdf(Museq_C& song, int32_t firstBar, int32_t lastBar, const QString& path, std::string& error);

}  // namespace quor
