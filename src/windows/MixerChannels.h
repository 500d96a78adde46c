// The name label of a part on a mixer channel: it reports its clicks and
// hands drags over it and drops on it to the mixer window.
#pragma once
#include <functional>

#include "engine/QuorAudioPath.h"
#include "windows/MixElems.h"

class QDragMoveEvent;
class QDropEvent;

namespace quor::windows {

class TPartNameLabel : public namelabeltyp {
 public:
  explicit TPartNameLabel(QWidget* parent = nullptr);
  std::function<void(TPartNameLabel* sender, Qt::MouseButton button, int32_t x, int32_t y)> OnMouseDown;
  std::function<void(QWidget* sender, QDragMoveEvent* e)> OnDragOver;
  std::function<void(QWidget* sender, QDropEvent* e)> OnDragDrop;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
};

// A drag of the element starts once the mouse pressed at `at` on source
// moves far enough with the button held.
void StartElementDrag(QWidget* source, const TMixElemAddr& addr, const QPoint& at);

}  // namespace quor::windows
