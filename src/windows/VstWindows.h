// The windows of VST plug-ins: their editor forms and the hidden windows
// plug-ins ask for, made for the host once this is installed.
#pragma once
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

#include "instruments/PlugShellImpl.h"

namespace quor::windows {

class TVstWindows : public TVstHostUi {
 public:
  // Installs itself as the host's windows; mainForm owns the forms.
  explicit TVstWindows(QWidget* mainForm = nullptr);
  ~TVstWindows() override;
  TVstWindows(const TVstWindows&) = delete;
  TVstWindows& operator=(const TVstWindows&) = delete;

  void OpenPlugInWindow(TVstPlugIn* plugIn, const TPlugInWindowRequest& request) override;
  void MixerChanged(int kind, TVstPlugIn* plugIn) override;
  TPlugUIFormPtr CreateEditorForm(TVstPlugIn& plugIn, TPlugUIFormEvents events,
                                  const std::string& lastFolder) override;

  // The mixer window's change notification, once a mixer listens.
  std::function<void(int kind, TVstPlugIn* plugIn)> OnMixerChanged;
  const std::vector<QPointer<QWidget>>& PlugInWindows() const { return windows_; }

 private:
  QPointer<QWidget> mainForm_;
  std::vector<QPointer<QWidget>> windows_;
};

// Asks Qt for its X11 platform when an X display is there and no platform is
// named, so plug-ins' own editors have a window to live in (under Wayland
// that is XWayland). Call before the application object is made.
void PreferX11Platform();

}  // namespace quor::windows
