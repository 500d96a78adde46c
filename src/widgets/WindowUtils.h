// Window helpers every window uses: the active document window, the work
// area of the screen, point and rectangle conversions between controls,
// the value label of drags, menu items, dropped files.
// Rectangles are (left, top, right, bottom), right and bottom exclusive.
#pragma once
#include <QLabel>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Utilities.h"

class QAction;
class QMimeData;
class QObject;
class QWidget;

namespace quor {

// ---- The active document window (notation window or arrange page).

// Stores form as the active document window; when it differs from the one
// before, posts 0x5FFB wParam 1 to the main window.
void SetActiveDocForm(QWidget* form);
// The same, answering its second argument (for event handlers that pass
// their result on).
template <class T>
T SetActiveDocForm(QWidget* form, T result) {
  SetActiveDocForm(form);
  return result;
}
// The window last activated; none at start and once it is gone.
QWidget* GetActiveDocForm();

// ---- Screen areas.

// The available area of the main window's screen (the primary screen
// before there is a main window).
TRect GetWorkArea();
// The strip the desktop reserves on that screen (a panel or task bar);
// when there is none, the 1-pixel strip just below the screen.
TRect GetTaskbarRect();
// A top-level window's frame rectangle in its normal (not maximised or
// minimised) state; false for none.
bool GetNormalWindowRect(const QWidget* window, TRect& rect);

// ---- Points.

struct TSinglePoint {
  float X = 0;
  float Y = 0;
};

inline void OffsetPoint(const TPoint& src, int32_t dx, int32_t dy, TPoint& dst) { dst = {src.X + dx, src.Y + dy}; }
inline int32_t SetPoint(int32_t x, int32_t y, TPoint& p) {
  p = {x, y};
  return x;
}
inline void SetSinglePoint(TSinglePoint& p, float x, float y) { p = {x, y}; }
constexpr int32_t MakeLParam(int32_t x, int32_t y) {
  return static_cast<int32_t>((static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFFu));
}

// Client coordinates of a into client coordinates of b, through the
// screen; a none a (b) means the input (output) is in screen coordinates.
void MapControlPoint(const QWidget* a, const QWidget* b, const TPoint& p, TPoint& q);
void MapControlRect(const QWidget* a, const QWidget* b, const TRect& r, TRect& s);
// y of control in form's client area (x taken as 0).
int32_t MapYToForm(const QWidget* control, const QWidget* form, int32_t y);
// x of a in b's client area (y taken as 0).
int32_t MapXToControl(const QWidget* a, const QWidget* b, int32_t x);
// Client coordinates of control into screen coordinates, in place.
void ClientToScreenXY(const QWidget* control, int32_t& x, int32_t& y);

// ---- The value label of drags.

// A small label on a top-level window that shows a value beside the mouse
// while the user drags: tool-tip background, a single border, the text
// centred; its size is set once, when it is made.
class TInfoWin : public QLabel {
 public:
  explicit TInfoWin(QWidget* parent);
  void SetTxt(const std::string& text);
};

// A label showing text at (x, y) of control, on control's top-level window
// (which owns it). Shown at once.
TInfoWin* CreateInfoWin(QWidget* control, int32_t x, int32_t y, const std::string& text);

// ---- Menus and drops.

// A menu action owned by owner, carrying tag (MenuItemTag); handler runs
// with the action when it is chosen.
QAction* NewMenuItem(QObject* owner, const std::string& caption, bool enabled,
                     std::function<void(QAction*)> handler, intptr_t tag);
intptr_t MenuItemTag(const QAction* action);

// The local file names of a drop (whole, whatever their length), added to
// list; answers list.
std::vector<std::string>& DroppedFileList(const QMimeData* drop, std::vector<std::string>& list);

}  // namespace quor
