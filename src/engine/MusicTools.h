// Music tools and message routing: every message the player's senders make
// passes SendMessage: the chain of music tools (which may look at it, change
// it or drop it), then the conversion of its play-line tick to a play-line
// reference time, then the graph's queue for its kind.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/MidiMessage.h"

namespace quor {

class TQuorPlayer;
class TQuorPlayTrack;
class TMidiMessageReservoir;
class TTempoMap;
class TSegmentSequence;

// A tool in the player's chain. It is called from the player thread and the
// main thread alike.
class TMusicTool {
 public:
  virtual ~TMusicTool() = default;
  virtual void Init() = 0;
  virtual int32_t GetFlags() = 0;
  virtual int32_t GetMediaTypeCount() = 0;
  virtual int32_t GetMediaTypes(int32_t* types, int32_t count) = 0;
  // Sees every message, whatever kinds it names; False drops the message.
  virtual bool ProcessEvent(TQuorPlayer* player, TMidiMessageRec* message) = 0;
  virtual int32_t Flush() = 0;
};

// The player's tools, owned, in call order.
class TToolsList {
 public:
  void Add(std::unique_ptr<TMusicTool> tool) { tools_.push_back(std::move(tool)); }
  int32_t Count() const { return static_cast<int32_t>(tools_.size()); }
  TMusicTool* GetItem(int32_t i) const { return tools_[static_cast<size_t>(i)].get(); }

 private:
  std::vector<std::unique_ptr<TMusicTool>> tools_;
};

// The playable tracks of the player; the songs own themselves.
class TTrackList {
 public:
  void Add(TQuorPlayTrack* track) { tracks_.push_back(track); }
  int32_t Count() const { return static_cast<int32_t>(tracks_.size()); }
  TQuorPlayTrack* GetItem(int32_t i) const { return tracks_[static_cast<size_t>(i)]; }

 private:
  std::vector<TQuorPlayTrack*> tracks_;
};

// Where routed messages go: the audio graph's entry points. Each takes the
// message over.
class IGraphRouting {
 public:
  virtual ~IGraphRouting() = default;
  virtual void RouteAudition(TMidiMessageRec* message) = 0;       // kind 3
  virtual void PostGraphMessage(TMidiMessageRec* message) = 0;    // kinds 5, 7, 8
  virtual void RouteChannelMessage(TMidiMessageRec* message) = 0; // every other kind
};

// The player's SendMessage. Tools are added at start-up, before messages flow.
class TMessageRouter {
 public:
  TMessageRouter(TMidiMessageReservoir& reservoir, IGraphRouting& graph,
                 TQuorPlayer* player = nullptr)
      : reservoir_(reservoir), graph_(graph), player_(player) {}

  void AddTool(std::unique_ptr<TMusicTool> tool) { tools_.Add(std::move(tool)); }
  const TToolsList& Tools() const { return tools_; }

  // Runs the tools from the message's NextTool on, converts a play-line tick
  // (Time > 0) through the segments and tempo map, and routes by kind. A
  // dropped message goes back to the reservoir.
  void SendMessage(TMidiMessageRec* message, const TSegmentSequence& segments,
                   const TTempoMap& tempo);

 private:
  TMidiMessageReservoir& reservoir_;
  IGraphRouting& graph_;
  TQuorPlayer* player_;
  TToolsList tools_;
};

}  // namespace quor
