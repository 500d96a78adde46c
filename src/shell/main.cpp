// Program entry point.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Prompts.h"
#include "platform/StartMarks.h"
#include "shell/MasterToolBarWin.h"
#include "shell/StartRoad.h"
#include "widgets/EventGuard.h"

namespace {

constexpr const char* kNoDisplay =
    "Quorvelle cannot start: no display found. Start it on a desktop, or set DISPLAY to the X display to use.";

// Says why the program cannot start, and answers its exit code: always on
// standard error, and in a box as well once the application can show one
// (a start from a desktop has no terminal to read).
int CannotStart(const std::string& reason) {
  std::fprintf(stderr, "%s\n", reason.c_str());
  std::fflush(stderr);
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    const QString platform = QGuiApplication::platformName();
    // Nobody could answer a box on a platform without a screen.
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
      QMessageBox box(QMessageBox::Critical, QStringLiteral("Quorvelle"), QString::fromStdString(reason),
                      QMessageBox::Ok);
      box.exec();
    }
  }
  return 1;
}

// Whether Qt will find a display: the platform the user chose, or an X or
// Wayland display named in the environment.
bool DisplayNamed() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

QtMessageHandler g_qtMessages = nullptr;

// While the application is made, a fatal message of Qt's is its platform
// failing to reach the display: Qt's own advice (to reinstall) does not
// help, and its abort would leave a core file.
void MessagesWhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    // No box: there is nothing to show it on.
    std::fprintf(stderr, "%s\n", kNoDisplay);
    std::_Exit(1);
  }
  if (g_qtMessages) g_qtMessages(type, context, text);
  else std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv) {
  quor::StartMark("main");
  if (!DisplayNamed()) return CannotStart(kNoDisplay);
  // Window placements need absolute positions and plug-in editors embed
  // by X11 window id: X11 when the session offers it, unless the user chose.
  if (!std::getenv("QT_QPA_PLATFORM") && std::getenv("DISPLAY") && *std::getenv("DISPLAY"))
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  g_qtMessages = qInstallMessageHandler(MessagesWhileStarting);
  // No handler's error reaches the event loop: it is shown and the program goes on.
  quor::TGuardedApplication app(argc, argv);
  qInstallMessageHandler(g_qtMessages);
  quor::StartMark("application");
  const std::unique_ptr<quor::TPrompts> prompts = quor::MakeQtPrompts();
  quor::SetPrompts(prompts.get());
  const int rc = quor::RunProgram(argc, argv, CannotStart);
  quor::SetPrompts(nullptr);
  return rc;
}
