// The switchboard between the arrange, notation and mixer windows and the
// application controller: callback slots the controller fills, the notes a
// window has switched on for audition, the strip positions the docked mixer
// shares with the arrange window, and the automation items on the mixer.
// Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/BigSet.h"
#include "engine/MixerDefineStructs.h"
#include "platform/Guid.h"

namespace quor {

class TCrossOverGate;

// The notes switched on by clicking: member = channel x 65536 + pitch.
class TPitchSet : public TBigSet {
 public:
  TPitchSet(int32_t capacity, TCrossOverGate& gate) : TBigSet(capacity), gate_(gate) {}
  // A sounding note, or any switch-off, goes off first; switching on then
  // enters the note and sounds it (so a sounding note is retriggered).
  void SwitchNote(bool on, int32_t channel, int32_t velocity, int32_t pitch);
  // Every sounding note not among the (pitch, channel) pairs goes off.
  void SwitchOffOthers(const std::vector<std::pair<int32_t, int32_t>>& pairs);
  bool IsSounding(int32_t channel, int32_t pitch) const;
  static int32_t Member(int32_t channel, int32_t pitch) { return channel * 65536 + (pitch & 0xFFFF); }

 private:
  TCrossOverGate& gate_;
};

// One strip's place, shared by the docked mixer and the arrange window.
struct TChanPositionRec {
  int32_t PartKey = 0;
  int32_t Layout[5] = {};
  int32_t Height = 0;
  int32_t ExpandedHeight = 0;
  void* Object = nullptr;  // the strip it belongs to, none until linked
};

class TChanPositions {
 public:
  void Add(int32_t key, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t height);
  void AddWithRef(int32_t key, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t height,
                  void* object);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TChanPositionRec& Item(int32_t i) { return items_[static_cast<size_t>(i)]; }
  static bool IsLinked(const TChanPositionRec& rec) { return rec.Object != nullptr; }

 private:
  std::vector<TChanPositionRec> items_;
};

// The mixer's caption of an automation item.
class TMixerLabel : public TMixerControl {
 public:
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetVisible(bool visible) = 0;
};

struct TAutoMxItemRep {
  int32_t PChannel = -1;  // the automation pchannel, -1 none
  std::unique_ptr<TMixerLabel> Label;
  TGuid Key;
  int32_t A = 0, B = 0;
  bool Mark = false;
  bool HasPChannel() const { return PChannel >= 0; }
};

class TAutoMxItemRepList {
 public:
  // Makes the label of a new item; none while unset.
  std::function<std::unique_ptr<TMixerLabel>(const std::string& caption)> LabelFactory;

  TAutoMxItemRep* FindByKey(const TGuid& guid) const;
  // The item of the key with its two integers updated, or a new one.
  TAutoMxItemRep* FindOrAdd(const std::string& caption, const TGuid& guid, int32_t a, int32_t b);
  // Deletes the key's item (with its label), when there is one.
  void Remove(const TGuid& guid);
  void ClearMarks();
  void ShowLabels(bool visible);
  TAutoMxItemRep* GetItem(int32_t i) const;
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }

 private:
  std::vector<std::unique_ptr<TAutoMxItemRep>> items_;
};

class TCrossOverGate {
 public:
  TCrossOverGate() : PitchSet(100, *this) {}

  TPitchSet PitchSet;
  int32_t DisplayOffset = 0;
  int32_t LayoutValue = 0;  // kept for the mixer layout
  std::unique_ptr<TChanPositions> Positions;
  TAutoMxItemRepList AutomationItems;

  // The controller's operations; an empty slot does nothing and answers
  // false or 0.
  std::function<void()> CollectStripHeights;
  std::function<void()> ApplyStripHeights;
  std::function<void()> RefreshMixer;
  std::function<void(int32_t distance)> ScrollMixer;
  std::function<bool()> MixerDocked;
  // 0 MIDI, 1 audio; a plug-in part from the mixer names its plug-in.
  std::function<void(int32_t kind, const std::string& name, const TGuid& plugInKey)> AddPart;
  std::function<void(int32_t part)> DeletePart;
  std::function<bool(int32_t part)> IsAudioPart;
  std::function<void(bool on, int32_t channel, int32_t velocity, int32_t pitch)> SwitchNote;
  std::function<void(int32_t tick)> SetSongPosition;
  std::function<void(int32_t tick)> LocateTo;
  std::function<void(bool countIn)> Play;
  std::function<void()> Stop;
  std::function<bool()> IsPlaying;
  std::function<void(int32_t source)> PlayToEnd;
  std::function<void(int32_t line, int32_t category, int32_t value, int32_t controller)> StoreInitialValue;
  // Shows the object (of the kind, on the page, of the part) in the
  // properties window, bringing it up when show is set.
  std::function<void(int32_t part, int32_t kind, int32_t page, bool show, void* object)> SelectForProperties;
  std::function<bool(int32_t part)> IsPartVisible;
  std::function<void(int32_t part, bool show)> ShowPart;
  std::function<void(int32_t channel, int32_t page)> SetChannelInputMap;
  // The docked mixer's strip area height; a note through a mixer channel.
  std::function<int32_t()> MixerHeight;
  std::function<void(bool on, int32_t channel, int32_t key, int32_t velocity)> ChannelControllerOut;
  // The mixer query, with the controller as its context.
  std::function<int32_t(int32_t what)> MixerQuery;
  // A lane value sent to a line at once (heard while it is dragged), and
  // the display text of a plug-in parameter's value on a line.
  std::function<void(int32_t line, int32_t type, int32_t number, int32_t value)> SendLaneValue;
  std::function<std::string(int32_t line, int32_t number, int32_t value)> ParameterText;

  // Calls of the slots for the windows.
  void DoCollectStripHeights() const { Call(CollectStripHeights); }
  void DoApplyStripHeights() const { Call(ApplyStripHeights); }
  void DoRefreshMixer() const { Call(RefreshMixer); }
  void DoScrollMixer(int32_t distance) const { Call(ScrollMixer, distance); }
  bool DoMixerDocked() const { return Ask(MixerDocked); }
  void DoAddPart(int32_t kind, const std::string& name = {}, const TGuid& plugInKey = {}) const {
    if (AddPart) AddPart(kind, name, plugInKey);
  }
  void DoDeletePart(int32_t part) const { Call(DeletePart, part); }
  bool DoIsAudioPart(int32_t part) const { return Ask(IsAudioPart, part); }
  void DoSwitchNote(bool on, int32_t channel, int32_t velocity, int32_t pitch) const {
    Call(SwitchNote, on, channel, velocity, pitch);
  }
  void DoSetSongPosition(int32_t tick) const { Call(SetSongPosition, tick); }
  void DoLocateTo(int32_t tick) const { Call(LocateTo, tick); }
  void DoPlay(bool countIn = false) const { Call(Play, countIn); }
  void DoStop() const { Call(Stop); }
  bool DoIsPlaying() const { return Ask(IsPlaying); }
  void DoPlayToEnd(int32_t source) const { Call(PlayToEnd, source); }
  void DoStoreInitialValue(int32_t line, int32_t category, int32_t value, int32_t controller) const {
    Call(StoreInitialValue, line, category, value, controller);
  }
  void DoSelectForProperties(int32_t part, int32_t kind, int32_t page, bool show, void* object) const {
    Call(SelectForProperties, part, kind, page, show, object);
  }
  bool DoIsPartVisible(int32_t part) const { return Ask(IsPartVisible, part); }
  void DoShowPart(int32_t part, bool show) const { Call(ShowPart, part, show); }
  void DoSetChannelInputMap(int32_t channel, int32_t page) const { Call(SetChannelInputMap, channel, page); }
  int32_t DoMixerHeight() const { return MixerHeight ? MixerHeight() : 0; }
  void DoChannelControllerOut(bool on, int32_t channel, int32_t key, int32_t velocity) const {
    Call(ChannelControllerOut, on, channel, key, velocity);
  }
  int32_t DoMixerQuery(int32_t what) const { return MixerQuery ? MixerQuery(what) : 0; }
  void DoSendLaneValue(int32_t line, int32_t type, int32_t number, int32_t value) const {
    Call(SendLaneValue, line, type, number, value);
  }
  std::string DoParameterText(int32_t line, int32_t number, int32_t value) const {
    return ParameterText ? ParameterText(line, number, value) : std::to_string(value);
  }

 private:
  template <class F, class... A>
  static void Call(const F& f, A... args) {
    if (f) f(args...);
  }
  template <class F, class... A>
  static bool Ask(const F& f, A... args) {
    return f ? f(args...) : false;
  }
};

}  // namespace quor
