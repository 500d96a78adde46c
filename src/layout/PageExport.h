// Writing the laid-out pages of a song in its current view: one image per
// page, or one PDF document. Each page is laid out at its first bar (the
// next at the previous page's last bar + 1) and painted with the display
// lock held around both, on an A4 page with the built-in page geometry.
#pragma once
#include <QImage>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace quor {

class Museq_C;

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
