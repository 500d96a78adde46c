// The frame a window manager puts around a top-level window, as the
// manager itself states it (X11: the window's _NET_FRAME_EXTENTS). A
// manager that supports it also states the frame before the window is
// mapped when asked, so a window can be placed by its frame before it
// first shows.
#pragma once
#include <QMargins>

#include <optional>

class QWindow;

namespace quor {

// The frame around the window (a created one). Zero margins where nothing
// frames windows (no X11 display, no window manager running); on other
// platforms what Qt knows. Under a window manager: what it stated; with
// ask, a window it has not framed yet is asked for and its answer waited
// for (within a second, for a manager that never answers). None while the
// frame is not known: the manager frames the window only when it maps it.
std::optional<QMargins> WindowFrameMargins(const QWindow* window, bool ask);

}  // namespace quor
