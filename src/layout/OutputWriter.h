// The screen's page writer, and the writer of one printing or export run:
// made for the output device, current while the run lasts, and the screen
// writer current again when the run ends, also by an exception.
#pragma once

#include "layout/NotationGraphics.h"

namespace quor {

class TSongFontInformation;

inline TPageWriter* ScreenPageWriter = nullptr;

// Makes the screen writer (scale 1, no pens or fonts yet); the notation
// window's start-up calls it, and its end FreeScreenPageWriter.
TPageWriter* CreateScreenPageWriter();
void FreeScreenPageWriter();

class TOutputWriterScope {
 public:
  // Scale: layout scale x device pixels per inch / 96 when the output is
  // sized to the device (devicePpi > 0), else the layout scale.
  TOutputWriterScope(TGdiDc& dc, const TSongFontInformation& fonts, double layoutScale, int32_t devicePpi);
  ~TOutputWriterScope();
  TOutputWriterScope(const TOutputWriterScope&) = delete;
  TOutputWriterScope& operator=(const TOutputWriterScope&) = delete;

  TPageWriter& Writer() { return *writer_; }

 private:
  std::unique_ptr<TPageWriter> writer_;
};

}  // namespace quor
