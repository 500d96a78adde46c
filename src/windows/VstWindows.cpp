/*
 * Serves the plug-in host as its user interface: it registers itself when constructed and
 * withdraws when destroyed. It makes editor forms under the main window and keeps the windows
 * plug-ins ask for until its own end.
 */
#include "windows/VstWindows.h"

#include <QGuiApplication>
#include <QWindow>

#include <cstdlib>

#include "windows/PlugUIForm.h"

namespace quor::windows {

void PreferX11Platform() {
  const char* display = std::getenv("DISPLAY");
  // An explicit platform choice in the environment wins, and an empty DISPLAY counts as no
  // display.
  if (display && *display && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 0);
}

TVstWindows::TVstWindows(QWidget* mainForm) : mainForm_(mainForm) { SetVstHostUi(this); }

TVstWindows::~TVstWindows() {
  if (VstHostUi() == this) SetVstHostUi(nullptr);
  // The pointers turn null when a window is destroyed elsewhere, and deleting null does nothing.
  for (const QPointer<QWidget>& w : windows_) delete w.data();
}

void TVstWindows::OpenPlugInWindow(TVstPlugIn*, const TPlugInWindowRequest& r) {
  // Kept (never shown) until the program ends.
  auto* w = new QWidget(nullptr, r.Style == 1 ? Qt::FramelessWindowHint : Qt::Tool);
  w->setWindowTitle(QString::fromStdString(r.Title));
  // Sizes below 1 are raised to 1, so a request for 0 by 0 gives a 1 by 1 window.
  w->setGeometry(r.X, r.Y, std::max(r.Width, 1), std::max(r.Height, 1));
  // The handle can be read as a window id only under X11. Calling winId forces a native window,
  // without which windowHandle could be null.
  if (r.Parent && QGuiApplication::platformName() == "xcb") {
    // The parent is a window of the plug-in's.
    w->winId();
    if (QWindow* foreign = QWindow::fromWinId(reinterpret_cast<WId>(r.Parent)))
      w->windowHandle()->setParent(foreign);
  }
  windows_.emplace_back(w);
}

void TVstWindows::MixerChanged(int kind, TVstPlugIn* plugIn) {
  // Calls a copy, so a handler may replace or clear OnMixerChanged while it runs.
  if (auto f = OnMixerChanged) f(kind, plugIn);
}

TPlugUIFormPtr TVstWindows::CreateEditorForm(TVstPlugIn&, TPlugUIFormEvents events, const std::string& lastFolder) {
  return TPlugUIFormPtr(new TPlugUIForm(mainForm_.data(), std::move(events), lastFolder));
}

}  // namespace quor::windows
