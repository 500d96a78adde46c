// The editing half of the strips' paint panels: the steps of the Point
// select drags and of the other tools that the panel's mouse handlers
// call, and the helpers both share.
#pragma once
#include <cstdint>

#include <Qt>

#include "song/MarkStruc.h"

namespace quor::windows {

class TArrCommon;
class TChanPaintPanel;
struct THitResult;

// The selection entry for a whole part.
inline constexpr uint8_t kWholePartEntry = 13;

// The song position follows the pointer at x of the panel.
void FollowPointer(TChanPaintPanel& panel, int32_t x);
void RepaintAllStrips(TArrCommon& common);
void LoadProperties(TArrCommon& common);
// A tick distance snapped by the snap mode, never taking a start at
// originTick before the song's start.
int32_t SnapDistance(const TArrCommon& common, int32_t d, int32_t originTick);
// The value of the object pressed on a lane.
int32_t DraggedObjectValue(const TChanPaintPanel& panel);

// Point select drags.
void ShowDragFeedback(TChanPaintPanel& panel, int32_t tickOffset, int32_t dy, bool endsOnly);
void HideDragFeedback(TChanPaintPanel& panel);
void ShowVelocityFeedback(TChanPaintPanel& panel, int32_t dy);
void FinishBand(TChanPaintPanel& panel, uint8_t mode, int32_t x);
void ShowBlockFeedback(TChanPaintPanel& panel, int32_t x, int32_t y);
void MoveBlockFeedback(TChanPaintPanel& panel, int32_t x, int32_t y);
void FinishBlockDrag(TChanPaintPanel& panel, bool copy, int32_t x, int32_t y);
void CommitLaneValueDrag(TChanPaintPanel& panel, int32_t y);
void StartClipEdgeDrag(TChanPaintPanel& panel, const THitResult& hit, int32_t x);
void MoveClipEdge(TChanPaintPanel& panel, int32_t x);
void FinishClipEdgeDrag(TChanPaintPanel& panel);

// Draw Insert, Divide and Inspect sound.
void ToolMouseDown(TChanPaintPanel& panel, Qt::KeyboardModifiers mods, int32_t x, int32_t y);
void ToolMouseMove(TChanPaintPanel& panel, Qt::KeyboardModifiers mods, int32_t x, int32_t y);
void ToolMouseUp(TChanPaintPanel& panel, Qt::KeyboardModifiers mods, int32_t x, int32_t y);

}  // namespace quor::windows
