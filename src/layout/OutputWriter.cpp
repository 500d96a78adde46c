/*
 * Switches the global CurrentPageWriter between one screen writer, made at the first request, and
 * a temporary writer that lives as long as its scope object.
 */
#include "layout/OutputWriter.h"

#include "song/SongFonts.h"

namespace quor {

TPageWriter* CreateScreenPageWriter() {
  if (!ScreenPageWriter) ScreenPageWriter = new TPageWriter;
  return ScreenPageWriter;
}

void FreeScreenPageWriter() {
  if (CurrentPageWriter == ScreenPageWriter) CurrentPageWriter = nullptr;
  delete ScreenPageWriter;
  ScreenPageWriter = nullptr;
}

TOutputWriterScope::TOutputWriterScope(TGdiDc& dc, const TSongFontInformation& fonts, double layoutScale,
                                       int32_t devicePpi)
    : writer_(std::make_unique<TPageWriter>()) {
  writer_->DC = &dc;
  dc.SetBkMode(TRANSPARENT);
  writer_->FreeGdiObjects();
  writer_->SetScale(fonts, devicePpi > 0 ? layoutScale * devicePpi / 96.0 : layoutScale);
  CurrentPageWriter = writer_.get();
}

TOutputWriterScope::~TOutputWriterScope() {
  // The current pointer moves back before the run's writer is freed, so it is not left on a
  // deleted writer.
  CurrentPageWriter = ScreenPageWriter;
  writer_.reset();
}

}  // namespace quor
