// Work that waits for a window's first paint, so that it does not delay it.
#pragma once
#include <functional>

class QWidget;

namespace quor {

// Runs work once on the event loop's turn after the first paint of watched
// (what the window system queued with that paint is handled first), or
// after fallbackMs when watched has not painted by then. Nothing runs when
// watched goes first.
void RunAfterFirstPaint(QWidget* watched, std::function<void()> work, int fallbackMs = 1000);

}  // namespace quor
