// Start and end of the notation module: the screen page writer every score
// drawing on screen goes through, the zoom steps shared by every use of
// the notation window, and the tool-mode texts of its right-click menu.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace quor {

// The eleven zoom factors, step 0 to 10; step 4 is 1.0.
inline constexpr std::array<double, 11> kZoomTable{0.33, 0.5, 0.67, 0.75, 1.0, 1.33, 1.5, 1.7, 2.0, 3.0, 4.0};
inline constexpr int32_t kZoomSteps = static_cast<int32_t>(kZoomTable.size());
inline constexpr int32_t kDefaultZoomStep = 4;

// The current zoom step (process-wide, never stored).
int32_t CurrentZoomStep();
void SetCurrentZoomStep(int32_t step);

// Tool numbers of the notation window.
inline constexpr uint8_t kToolSelect = 0, kToolNotes = 1, kToolSymbol = 2, kToolStaffConnection = 3,
                         kToolPositioning = 4, kToolRests = 5, kToolInspect = 6;
inline constexpr int32_t kToolCount = 7;

// The text of tool 0..6 for the tool switch (language table 1).
const std::string& ToolModeText(int32_t tool);

// Makes the screen page writer and makes it current; reads the tool texts.
// StopNotation frees the writer. Both may be called again after a stop.
void StartNotation();
void StopNotation();

}  // namespace quor
