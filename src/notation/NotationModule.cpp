/*
 * Keeps the zoom step and tool texts in process-wide variables and pairs the screen page writer's
 * creation with its release; ToolModeText gives empty strings until StartNotation has filled them.
 */
#include "notation/NotationModule.h"
#include "notation/PrintPrompts.h"

#include <algorithm>

#include "base/LangTable.h"
#include "layout/NotationGraphics.h"
#include "layout/OutputWriter.h"

namespace quor {

namespace {

int32_t zoomStep = kDefaultZoomStep;
std::array<std::string, kToolCount> toolTexts;

}  // namespace

int32_t CurrentZoomStep() { return zoomStep; }

void SetCurrentZoomStep(int32_t step) { zoomStep = std::clamp(step, 0, kZoomSteps - 1); }

const std::string& ToolModeText(int32_t tool) {
  return toolTexts[static_cast<size_t>(std::clamp(tool, 0, kToolCount - 1))];
}

void StartNotation() {
  if (!ScreenPageWriter) CreateScreenPageWriter();
  CurrentPageWriter = ScreenPageWriter;
  constexpr std::array<int, kToolCount> texts{40, 41, 121, 122, 123, 124, 44};
  for (size_t i = 0; i < texts.size(); ++i) toolTexts[i] = LangText(texts[i]);
}

void StopNotation() {
  DropPrinterAhead();
  // The current pointer is cleared before the writer it points to is freed; another writer made
  // current meanwhile is left alone.
  if (CurrentPageWriter == ScreenPageWriter) CurrentPageWriter = nullptr;
  FreeScreenPageWriter();
}

}  // namespace quor
