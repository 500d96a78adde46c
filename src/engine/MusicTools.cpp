/*
 * Takes one message through the tool chain and the tick conversion to a graph entry point, or back
 * to the reservoir if a tool drops it.
 */
#include "engine/MusicTools.h"

#include "engine/MidiQueue.h"
#include "engine/TempoMap.h"

namespace quor {

void TMessageRouter::SendMessage(TMidiMessageRec* message, const TSegmentSequence& segments,
                                 const TTempoMap& tempo) {
  while (message->NextTool >= 0 && message->NextTool < tools_.Count()) {
    TMusicTool* tool = tools_.GetItem(message->NextTool);
    // Advanced before the call, so a tool that sends the message again resumes after itself.
    ++message->NextTool;
    if (!tool->ProcessEvent(player_, message)) {
      message->Next = nullptr;
      TMidiMessageRec* first = message;
      TMidiMessageRec* last = message;
      reservoir_.GiveBack(first, last);
      return;
    }
  }

  if (message->Time > 0) {
    // Looked up before Time is overwritten; a ramp's end is converted with the segment of its
    // start.
    int32_t segment = segments.SegmentOfPlayTick(message->Time);
    message->Time = segments.PlayTickToRefTime(tempo, segment, message->Time);
    if (message->Kind == kMsgRamp && message->Data)
      message->Data->Ramp.EndTime =
          segments.PlayTickToRefTime(tempo, segment, message->Data->Ramp.EndTime);
  }

  switch (message->Kind) {
    case kMsgAudioRegion:
      graph_.RouteAudition(message);
      break;
    case kMsgBarPosition:
    case kMsgCallback:
    case kMsgMetronome:
      graph_.PostGraphMessage(message);
      break;
    default:
      graph_.RouteChannelMessage(message);
      break;
  }
}

}  // namespace quor
