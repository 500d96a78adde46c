// Program entry point.
#include <QApplication>

#include <cstdlib>

#include "platform/Prompts.h"
#include "shell/MasterToolBarWin.h"
#include "shell/StartRoad.h"
#include "widgets/EventGuard.h"

int main(int argc, char** argv) {
  // Window placements need absolute positions and plug-in editors embed
  // by X11 window id: X11 when the session offers it, unless the user chose.
  if (!std::getenv("QT_QPA_PLATFORM") && std::getenv("DISPLAY") && *std::getenv("DISPLAY"))
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  // No handler's error reaches the event loop: it is shown and the program goes on.
  quor::TGuardedApplication app(argc, argv);
  const std::unique_ptr<quor::TPrompts> prompts = quor::MakeQtPrompts();
  quor::SetPrompts(prompts.get());
  const int rc = quor::RunProgram(argc, argv);
  quor::SetPrompts(nullptr);
  return rc;
}
