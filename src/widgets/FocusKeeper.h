// The focus keeper: a small child that holds the key focus for its window
// and hands every key, as a virtual key with shift bits, to the window's
// key handler. It sits at x -100 (out of sight), visible and a tab stop,
// and takes the arrow keys itself.
#pragma once
#include <QWidget>

#include <cstdint>
#include <functional>

namespace quor {

class TFocusKeeper : public QWidget {
 public:
  // Answers true when it consumed the key (Key, Shift bits of VirtualKeys.h).
  using TOnKey = std::function<bool(uint16_t key, uint8_t shift)>;

  TFocusKeeper(QWidget* owner, TOnKey onKey);

  TOnKey OnKey;

 protected:
  // Stores LastKeyData, then offers the key to OnKey; a consumed key is
  // accepted, any other goes on to the window's own key handling.
  // The arrow keys reach it (a plain widget never moves the focus with
  // them); Tab and Backtab still move the focus.
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace quor
