// The window host: every window but the main window is a top-level window
// opened below the main window, which is a strip across the top of the
// screen. The host answers where that is, places rectangles into the work
// area, keeps the tool windows of the editors and is told before a context
// menu opens. The main window installs itself as the host; until then (and
// in tests) a host of the screen alone answers.
#pragma once
#include <QPointer>
#include <QWidget>

#include <cstdint>

#include "base/Utilities.h"

namespace quor {

// Place rect into work: Left = max(work.Left, rect.Left), Top = max(work.Top,
// rect.Top), Right = min(work.Right, Left + width), Bottom = min(work.Bottom,
// Top + height); unless keepTop, Top then becomes mainBottom (other windows
// open below the main window).
TRect FitRectToWorkArea(const TRect& work, int32_t mainBottom, bool keepTop, const TRect& rect);
// (0, mainBottom - 1, work width, work height) when the main window's bottom
// edge lies above a third of the screen's height, else (0, 0, work width,
// work height).
TRect AreaBelowMainWindow(const TRect& work, int32_t screenHeight, int32_t mainBottom);

class IWindowHost {
 public:
  virtual ~IWindowHost() = default;

  // The main window; none before it exists.
  virtual QWidget* MainWindow() const = 0;
  // The screen area the desktop leaves free.
  virtual TRect WorkArea() const = 0;
  // The height of the main window's screen.
  virtual int32_t ScreenHeight() const = 0;
  // The main window's bottom edge in screen pixels (exclusive).
  virtual int32_t MainWindowBottom() const = 0;
  // Adds a tool window to the tool-window lists of the editors (which hide
  // and show it with themselves), or with remove takes it out.
  virtual void AttachToolWindow(QWidget* window, bool remove) = 0;
  // Called before a context menu opens.
  virtual void BeforeContextMenu() = 0;

  TRect FitRectToWorkArea(bool keepTop, const TRect& rect) const {
    return quor::FitRectToWorkArea(WorkArea(), MainWindowBottom(), keepTop, rect);
  }
  TRect AreaBelowMainWindow() const;
};

// A host of the screen alone: the work area of the main window's screen,
// a main window when one is set, and no tool-window lists. The main window
// builds on it.
class TScreenWindowHost : public IWindowHost {
 public:
  QWidget* MainWindow() const override;
  TRect WorkArea() const override;
  int32_t ScreenHeight() const override;
  // The main window's frame bottom; the work area's top without one.
  int32_t MainWindowBottom() const override;
  void AttachToolWindow(QWidget* window, bool remove) override {}
  void BeforeContextMenu() override {}

  void SetMainWindow(QWidget* window);

 private:
  QPointer<QWidget> mainWindow_;
};

// The installed host, else a screen-only host.
IWindowHost& WindowHost();
// Installs host (not owned; null goes back to the screen-only host).
void InstallWindowHost(IWindowHost* host);

// Makes window a tool window of editor: a Qt::Tool window with the editor
// as its transient parent (it stays above the editor and goes with it).
void MakeToolWindow(QWidget* window, QWidget* editor);

// ---- Frames and the work area
//
// Windows are placed by their frames, as the window manager states them.
// A frame not yet known is asked of the manager before the window first
// maps; while a window shows for the first time it is placed again until
// its frame is known and it stands where it goes, so no window ends above
// or left of the work area, whenever the manager's frame arrives.

// The frame the window manager puts around a top-level window: its own
// once known, else the main window's (a manager frames its windows alike),
// else none.
QMargins FrameMarginsOf(const QWidget* window);
// The window's frame rectangle, its frame counted as FrameMarginsOf says.
QRect FrameRectOf(const QWidget* window);
// Places window so that its frame covers frame (screen pixels); its frame
// is asked of the window manager first when not known.
void SetFrameRect(QWidget* window, const QRect& frame);
// Where a frame goes to lie inside work: moved in; one larger than work
// keeps its size with its top-left corner inside (its title bar in sight).
QRect FitFrameInto(const QRect& work, const QRect& frame);
// Marks window as one that opens below the main window: as it shows, and
// again when the main window's frame becomes known, a frame that starts
// above the main window's frame bottom is moved down there (and cut at the
// work area's bottom).
void MarkBelowMainWindow(QWidget* window);
// Moves every shown window marked so below the main window's frame.
void PlaceMarkedWindowsBelowMainWindow();

// Lets window, when maximised, take AreaBelowMainWindow() instead of the
// whole screen. When the window manager refuses to keep a window maximised
// at that size the window still counts as maximised (IsMaximised), so its
// placement is stored as maximised.
void KeepMaximisedBelowMainWindow(QWidget* window);
// Maximised by the platform or kept maximised below the main window.
bool IsMaximised(const QWidget* window);

}  // namespace quor
