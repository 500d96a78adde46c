// Program entry point.
#include <QApplication>

#include "platform/Prompts.h"
#include "shell/StartRoad.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::unique_ptr<quor::TPrompts> prompts = quor::MakeQtPrompts();
  quor::SetPrompts(prompts.get());
  const int rc = quor::RunProgram(argc, argv);
  quor::SetPrompts(nullptr);
  return rc;
}
