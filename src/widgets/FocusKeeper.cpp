/*
 * Keeps an off-screen child widget focusable and offers its key presses to the owner's callback.
 */
#include "widgets/FocusKeeper.h"

#include <QKeyEvent>

#include "widgets/VirtualKeys.h"

namespace quor {

TFocusKeeper::TFocusKeeper(QWidget* owner, TOnKey onKey) : QWidget(owner), OnKey(std::move(onKey)) {
  setObjectName(QStringLiteral("FocusKeeper"));
  setGeometry(-100, 0, 10, 10);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  InstallKeyStateFilter();
  show();
}

void TFocusKeeper::keyPressEvent(QKeyEvent* event) {
  LastKeyData = KeyDataOf(*event);
  TVirtualKey k = VirtualKeyOf(*event);
  if (k.Key != 0 && OnKey && OnKey(k.Key, k.Shift)) {
    event->accept();
    return;
  }
  // An ignored key event goes on to the parent widget, which is how the window sees keys that
  // OnKey did not take.
  event->ignore();
}

}  // namespace quor
