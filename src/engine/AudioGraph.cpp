/*
 * Turns time-stamped messages and audio input into output, one buffer at a time. BuildFromMixerDef
 * makes channel nodes, buses and effect elements; Process then sets the buffer's clock, requests
 * more events, dispatches what is due, renders the channels and mixes the buses into the outputs.
 * Message records come from a shared reservoir, wait in future queues until PromoteRenderedEvents
 * moves them to the active ones, and go back after use. Processing must be off before nodes are
 * freed; structureLock_ guards rebuilding and routeLock_ the pchannel table. Stops and new plays
 * reach the audio thread through atomic flags.
 */
#include "engine/AudioGraph.h"

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <xmmintrin.h>

#include "engine/AsioManager.h"
#include "engine/AudioKernelInterface.h"
#include "engine/AudioRecording.h"
#include "engine/InputMapper.h"
#include "engine/MidiDevices.h"
#include "engine/SamplerNodes.h"
#include "instruments/LoadedCollections.h"
#include "instruments/SamplePlayer.h"
#include "instruments/SynthArticulation.h"
#include "platform/DebugTrace.h"
#include "instruments/PlugNamesAndPaths.h"
#include "instruments/PlugShellImpl.h"
#include "platform/Prompts.h"
#include "platform/Streams.h"

namespace quor {

namespace {

constexpr float kSilentGain = 1.7783e-5f;  // about -95 dB
// ProcessBuffer asks for one more kRenderChunk when less than kRenderAhead is left before the
// horizon, so a granted request leaves under 300 ms of events ahead.
constexpr int64_t kRenderAhead = 1000000;  // 100 ms
constexpr int64_t kRenderChunk = 2000000;  // 200 ms

// The function-local static is built at first use, so a factory can be registered before this
// unit's own globals are initialised.
TSendLevelWindowFactory& SendWindowFactory() {
  static TSendLevelWindowFactory factory;
  return factory;
}

TSendLevelWindowCloser& SendWindowCloser() {
  static TSendLevelWindowCloser closer;
  return closer;
}

// BuildVstGroup tests this bit to decide whether an odd-numbered output is the right side of the
// bus made just before it.
constexpr int32_t kPinIsStereo = 1 << 1;

// What the records first..last (linked through Next) hold goes back now.
void ReleasePayloads(TMidiMessageRec* first, TMidiMessageRec* last) {
  // The walk ends at last by address, whatever its Next link holds, so a chain cut out of a longer
  // list is handled correctly.
  for (TMidiMessageRec* r = first; r; r = r == last ? nullptr : r->Next) ReleaseMessagePayload(*r);
}

// Covers note-off (0x80), note-on (0x90) and poly pressure (0xA0), the channel messages whose
// first data byte is a key and so has to be transposed.
bool IsNoteStatus(uint8_t status) { return status >= 0x80 && status < 0xB0; }

}  // namespace

void InitVstTimeInfo(TPlugTimeInfo& info, double sampleRate) {
  std::memset(&info, 0, sizeof info);
  info.Vst.sampleRate = sampleRate;
  info.Vst.tempo = 100.0;
  // A starting value: DispatchGraphMessages replaces the time signature when a bar position
  // message falls due.
  info.Vst.timeSigNumerator = 4;
  info.Vst.timeSigDenominator = 4;
  info.Vst.flags = 0x3F00;
}

// ---- buffer arithmetic ----

void BufClear(float* dst, int32_t frames) {
  // These helpers work on four floats at a time with aligned access, so buffers must start on a
  // 16-byte boundary. A frame count that is no multiple of 4 runs on to the next one: 441 frames
  // touch 444 floats, which is why NewBuffer rounds its size up.
  const __m128 z = _mm_setzero_ps();
  for (int32_t i = 0; i < frames; i += 4) _mm_store_ps(dst + i, z);
}
void BufCopyGain(float* dst, const float* src, float gain, int32_t frames) {
  const __m128 g = _mm_set1_ps(gain);
  for (int32_t i = 0; i < frames; i += 4) _mm_store_ps(dst + i, _mm_mul_ps(_mm_load_ps(src + i), g));
}
void BufAddGain(float* dst, const float* src, float gain, int32_t frames) {
  const __m128 g = _mm_set1_ps(gain);
  for (int32_t i = 0; i < frames; i += 4)
    _mm_store_ps(dst + i, _mm_add_ps(_mm_load_ps(dst + i), _mm_mul_ps(_mm_load_ps(src + i), g)));
}
float BufPeak(const float* src, int32_t frames) {
  // The mask clears the sign bit of the floats, which gives their absolute value, so a negative
  // peak counts like a positive one.
  const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 m = _mm_setzero_ps();
  for (int32_t i = 0; i < frames; i += 4) m = _mm_max_ps(m, _mm_and_ps(_mm_load_ps(src + i), mask));
  alignas(16) float v[4];
  _mm_store_ps(v, m);
  return std::max(std::max(v[0], v[1]), std::max(v[2], v[3]));
}

// ---- ramps and the node handler ----

int32_t RampValue(const TMidiMessageRec& ramp, int64_t t) {
  const TRampData& r = ramp.Data->Ramp;
  const int64_t start = ramp.Time, end = r.EndTime;
  // A ramp without length would divide by zero below; it gives its end value straight away.
  if (end <= start) return r.EndValue;
  t = std::clamp(t, start, end);
  const double x = double(t - start) / double(end - start);
  const double d = double(r.EndValue) - double(r.StartValue);
  // Halfway through a ramp from 0 to 100, linear gives 50, the rising square 25, the falling
  // square 75 and the sine 50. Because t was clamped, a time before the start gives the start
  // value, and these four curves give the end value at the end and after it.
  switch (r.Curve) {
    case kCurveLinear: return r.StartValue + int32_t(std::lround(d * x));
    case kCurveRisingSquare: return r.StartValue + int32_t(std::lround(x * x * d));
    case kCurveFallingSquare: return r.EndValue - int32_t(std::lround((1 - x) * (1 - x) * d));
    case kCurveSine: {
      const double h = d / 2;
      return r.StartValue + int32_t(std::lround(h + std::sin(M_PI * x - M_PI / 2) * h));
    }
    default: return r.StartValue;  // curve 1 computes nothing: the start value stands
  }
}

TNodeMsgHandler::~TNodeMsgHandler() {
  // DispatchDue and FlushNode give ramp records back to the reservoir; what is still listed here
  // is freed along with the handler.
  while (ramps_) {
    TMidiMessageRec* next = ramps_->Next;
    FreeMessageRecord(ramps_);
    ramps_ = next;
  }
}

TMidiMessageRec* TNodeMsgHandler::TakeRamps() {
  TMidiMessageRec* r = ramps_;
  ramps_ = nullptr;
  return r;
}

void TNodeMsgHandler::AddRamp(TMidiMessageRec* ramp) {
  // A count of 0 makes DispatchDue send at least one value, even when the ramp's end already lies
  // before the buffer.
  ramp->Data->Ramp.ValueCount = 0;
  // The list is kept with the latest end first, which DispatchDue relies on when it retires
  // everything behind a finished ramp. Among equal ends the new ramp goes last.
  TMidiMessageRec** link = &ramps_;
  while (*link && (*link)->Data->Ramp.EndTime >= ramp->Data->Ramp.EndTime) link = &(*link)->Next;
  ramp->Next = *link;
  ramp->Prev = nullptr;
  *link = ramp;
}

void TNodeMsgHandler::EmitRamp(TMidiMessageRec& ramp, int32_t value) {
  const TRampData& r = ramp.Data->Ramp;
  const uint8_t ch = ramp.Status & 0x0F;
  // What the high word means depends on the ramp type: a plug-in parameter, a controller, a key or
  // an RPN/NRPN number.
  const int32_t number = ramp.HighWord();
  auto send = [&](uint8_t s, int32_t a, int32_t b) {
    const uint8_t bytes[4] = {s, uint8_t(a & 0x7F), uint8_t(b & 0x7F), 0};
    handlers_->HandleMidi(bytes);
  };
  switch (r.RampType) {
    // Parameter values are scaled so that 16777215, the largest 24-bit number, becomes 1.0.
    case kRampParameter: handlers_->HandleParam(number, float(value / 16777215.0)); break;
    // The 14-bit value goes out low seven bits first: 8192, the centre, is sent as 0 and 64.
    case kRampPitchBend: send(0xE0 | ch, value, value >> 7); break;
    case kRampController: send(0xB0 | ch, number, value); break;
    case kRampChannelPressure: send(0xD0 | ch, value, 0); break;
    case kRampPolyPressure: send(0xA0 | ch, number, value); break;
    case kRampRpn:
    case kRampNrpn: {
      const int32_t param = number & 0x3FFF;
      const bool rpn = r.RampType == kRampRpn;
      // The parameter must be selected before its value arrives, because data entry applies to
      // whatever is selected. RPN 1 with value 8192 sends controller 101 = 0, 100 = 1, 38 = 0 and
      // 6 = 64.
      send(0xB0 | ch, rpn ? 101 : 99, param >> 7);
      send(0xB0 | ch, rpn ? 100 : 98, param);
      send(0xB0 | ch, 38, value);
      send(0xB0 | ch, 6, value >> 7);
      break;
    }
    default: break;
  }
}

void TNodeMsgHandler::DispatchDue(int64_t bufferTime, int64_t bufferEnd, THandBack& handBack) {
  TMidiMessageRec *first = nullptr, *last = nullptr;
  // A message stamped exactly bufferEnd belongs to the next buffer, hence the - 1.
  if (PopDue(bufferEnd - 1, first, last)) {
    // From the earliest (last) toward the latest (first).
    for (TMidiMessageRec* rec = last; rec;) {
      // The neighbour is read before the record is handled, since AddRamp and Push both relink the
      // record.
      TMidiMessageRec* later = rec == first ? nullptr : rec->Prev;
      switch (rec->Kind) {
        // A ramp stays with the handler beyond this buffer, so it skips the hand-back that the
        // other kinds get.
        case kMsgRamp: AddRamp(rec); rec = later; continue;
        case kMsgShort:
          if (rec->Status != 0xF0) {
            const uint8_t bytes[4] = {rec->Status, rec->Data1, rec->Data2, rec->Spare};
            handlers_->HandleMidi(bytes);
          }
          break;
        case kMsgSysex: handlers_->HandleSysex(*rec); break;
        case kMsgAudioRegion: handlers_->HandleRegion(*rec, bufferTime); break;
        case kMsgInstrumentKey: handlers_->HandleInstrumentKey(rec->AsInt32()); break;
        case kMsgTranspose: handlers_->HandleTranspose(rec->LowWord(), rec->HighWord()); break;
        default: break;
      }
      handBack.Push(rec);
      rec = later;
    }
  }
  // Ramps, latest end first; the first finished one retires the rest.
  TMidiMessageRec** link = &ramps_;
  while (TMidiMessageRec* ramp = *link) {
    TRampData& r = ramp->Data->Ramp;
    // Both conditions are needed: a ramp that began and ended between two buffers has sent nothing
    // yet, and must still deliver its end value before it is retired.
    if (r.EndTime < bufferTime && r.ValueCount > 0) {
      *link = nullptr;
      while (ramp) {
        TMidiMessageRec* next = ramp->Next;
        handBack.Push(ramp);
        ramp = next;
      }
      break;
    }
    // Values are taken at the buffer's start, so a ramp moves in steps of one buffer. Where two
    // ramps drive the same target, the one that ends sooner is sent later and its value stands.
    EmitRamp(*ramp, RampValue(*ramp, bufferTime));
    ++r.ValueCount;
    link = &ramp->Next;
  }
}

// ---- meters and buses ----

void TMeteredNode::Meter(const float* left, const float* right, int32_t frames) {
  const float l = BufPeak(left, frames);
  // The stored peak is only raised here, so a short peak is not lost to a quieter buffer that
  // follows it before the meter is read.
  if (l > PeakLeft.load(std::memory_order_relaxed)) PeakLeft.exchange(l);
  if (Stereo && right) {
    const float r = BufPeak(right, frames);
    if (r > PeakRight.load(std::memory_order_relaxed)) PeakRight.exchange(r);
  }
}

TBusNode::TBusNode(TQuorAudioGraph& graph, int32_t outputIndex, bool isGlobal)
    : IsGlobal(isGlobal), graph_(graph) {
  BufferLeft = graph.NewBuffer();
  // A mono bus has both pointers on one buffer, so code that reads the right side gets the left
  // signal. MakeStereo gives the right side a buffer of its own.
  BufferRight = BufferLeft;
  SetOutputIndex(outputIndex);
}

void TBusNode::MakeStereo() {
  if (Stereo) return;
  Stereo = true;
  ++ChannelCount;
  BufferRight = graph_.NewBuffer();
}

void TBusNode::SetOutputIndex(int32_t index) {
  OutputIndex = index;
}

void TBusNode::AddInput(const float* left, const float* right, float gain, int32_t frames) {
  // The first input of a block overwrites what the last block left and later ones are added to it.
  // HasInput, cleared at the end of Process, tells the two cases apart.
  if (!HasInput) {
    BufCopyGain(BufferLeft, left, gain, frames);
    if (Stereo) BufCopyGain(BufferRight, right, gain, frames);
  } else {
    BufAddGain(BufferLeft, left, gain, frames);
    if (Stereo) BufAddGain(BufferRight, right, gain, frames);
  }
  HasInput = true;
}

void TBusNode::Process(const TPtrArr& outputs) {
  // A bus that nothing fed is skipped whole, with its effects, outputs and meter; its buffers may
  // still hold an older block.
  if (!HasInput) return;
  const int32_t frames = graph_.Frames();
  int32_t channels = ChannelCount, pair = 0;
  float *left = BufferLeft, *right = Stereo ? BufferRight : BufferLeft;
  graph_.RunEffects(Chain, channels, pair, left, right, left, right);
  // The chain may have ended in a mono plug-in, whose single channel then plays on both sides.
  if (channels == 1) right = left;
  const int32_t outs = static_cast<int32_t>(outputs.size());
  // The two sides are checked separately. With four outputs, index 2 feeds 2 and 3, index 3 feeds
  // 3 alone on the left, and index -1 puts just the right side on output 0.
  const bool hasLeft = OutputIndex >= 0 && OutputIndex < outs;
  const bool hasRight = OutputIndex >= -1 && OutputIndex + 1 < outs;
  if (!Silenced.load(std::memory_order_relaxed)) {
    float gain = Gain.load(std::memory_order_relaxed);
    bool play = true;
    if (Fading) {
      play = FadeGain > kSilentGain;
      gain = FadeGain;
      // The gain is constant within a block and falls between blocks. At 48000 Hz the fade covers
      // 864 frames, so with buffers of 256 a gain of 1.0 plays as 1.0, 0.70, 0.41 and 0.11, then
      // drops below zero and the bus is silent.
      if (play) FadeGain -= float(frames) * FadeStep;
    }
    if (play) {
      if (hasLeft) BufAddGain(outputs[size_t(OutputIndex)], left, gain, frames);
      if (hasRight) BufAddGain(outputs[size_t(OutputIndex + 1)], right, gain, frames);
    }
  }
  if (graph_.MeteringOn.load(std::memory_order_relaxed)) Meter(left, right, frames);
  HasInput = false;
}

void TBusNode::Reset() {
  // Fading stays set after the bus has gone quiet, which keeps it silent until a new play or an
  // offline render clears the flag.
  Fading = true;
  FadeGain = Gain.load(std::memory_order_relaxed);
  FadeStep = FadeGain / float(std::lround(graph_.SampleRate() * 18.0 / 1000.0));
}

// ---- effect elements and sends ----

TPlugElem::TPlugElem(TQuorAudioGraph& graph, TVstPlugIn* plugIn, const TGuid& instanceGuid)
    : PlugIn(plugIn), InstanceGuid(instanceGuid), graph_(graph) {
  if (plugIn) Channels = plugIn->NumOutputs;
}

TPlugElem::TPlugElem(TQuorAudioGraph& graph, int32_t channels, const TGuid& instanceGuid, TBusNode* target)
    : InstanceGuid(instanceGuid), Channels(channels), graph_(graph) {
  PlugInGuid = SendEffectGuid();
  SendItem = std::make_unique<TSendItem>();
  SendItem->Target = target;
  SendItem->Channels = channels;
  SendItem->Element = this;
}

TPlugElem::~TPlugElem() {
  // Taken out of the graph's lists first, so that no automation node or lookup keeps a pointer to
  // a dying element.
  graph_.ForgetElement(this);
  // Closed here and not left to ~TSendItem, which closes the window without calling
  // OnEditorClosed.
  if (SendItem) SendItem->CloseEditor();
  if (PlugIn) graph_.ReleasePlugIn(PlugIn);
}

TVstPlugIn* TPlugElem::Detach() {
  // The caller takes over the plug-in; with PlugIn null the destructor no longer releases it.
  TVstPlugIn* p = PlugIn;
  PlugIn = nullptr;
  return p;
}

std::string TSendItem::GetParamDisplay(int32_t index) const {
  if (index != 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%g", double(Level.load(std::memory_order_relaxed)));
  return text;
}

TSendItem::~TSendItem() {
  // Form is cleared before the closer runs, so that a closer which comes back into CloseEditor
  // finds no window left to close.
  void* form = Form;
  Form = nullptr;
  if (form && SendWindowCloser()) SendWindowCloser()(form);
}

void TSendItem::OpenEditor() {
  if (SendWindowFactory()) Form = SendWindowFactory()(*this);
}

void TSendItem::CloseEditor() {
  void* form = Form;
  if (!form) return;
  // Cleared before both callbacks, so a nested call returns at the test above. The notice set by
  // OpenPlugInEditor therefore carries its own copy of the form pointer.
  Form = nullptr;
  if (SendWindowCloser()) SendWindowCloser()(form);
  if (OnEditorClosed) OnEditorClosed(*this);
}

// Halves to even: a level read back from its own position gives the same
// position again.
int32_t SendLevelToPosition(float level) {
  // The position follows the square root of the level, which gives quiet levels more of the
  // travel. Level 0.25 gives 63.5 and so position 64, which reads back as about 0.254; negative
  // levels count as 0.
  return int32_t(std::nearbyint(std::sqrt(std::max(0.0f, level)) * 127.0));
}
float SendPositionToLevel(int32_t position) {
  const double p = std::clamp(position, 0, 127) / 127.0;
  return float(p * p);
}
void SetSendLevelWindowFactory(TSendLevelWindowFactory factory) { SendWindowFactory() = std::move(factory); }
void SetSendLevelWindowCloser(TSendLevelWindowCloser closer) { SendWindowCloser() = std::move(closer); }

// ---- channel nodes ----

TChannelNode::TChannelNode(TQuorAudioGraph& graph, int32_t keyOffsetCount)
    : KeyOffsets(size_t(keyOffsetCount), 0), graph_(graph) {
  // 0xFF marks a key with no note sounding. MapKey stores at most 127, so the mark cannot be
  // mistaken for a key.
  std::memset(sounding_, 0xFF, sizeof sounding_);
}

std::string TChannelNode::GetName() {
  // An index of -1 stands for the node as a whole: it passes the owner's upper bound test, so a
  // node with a plug-in answers with that plug-in.
  TVstPlugIn* owner = GetParamOwner(-1);
  return owner ? owner->GetName() : "";
}
std::string TChannelNode::GetParamName(int32_t index) {
  TVstPlugIn* owner = index >= 0 ? GetParamOwner(index) : nullptr;
  return owner ? owner->GetParamName(index) : "";
}
std::string TChannelNode::GetParamDisplay(int32_t index) {
  TVstPlugIn* owner = index >= 0 ? GetParamOwner(index) : nullptr;
  return owner ? owner->GetParamDisplay(index) : "";
}

void TChannelNode::DispatchMessages() {
  Handler.DispatchDue(graph_.BufferTime(), graph_.BufferEnd(), graph_.HandBack());
}

void TChannelNode::HandleTranspose(int32_t channelWord, int32_t offset) {
  // RouteLocked has put the entry's channel into the low word. A channel without an offset slot of
  // its own is ignored.
  if (channelWord >= 0 && channelWord < int32_t(KeyOffsets.size())) KeyOffsets[size_t(channelWord)] = offset;
}

int32_t TChannelNode::KeyOffset(int ch) const {
  if (KeyOffsets.empty()) return 0;
  // A node with a single offset applies it on all channels; otherwise the channel picks its slot,
  // wrapped to the count.
  return KeyOffsets.size() == 1 ? KeyOffsets[0] : KeyOffsets[size_t(ch) % KeyOffsets.size()];
}

int32_t TChannelNode::OnKey(const uint8_t (&bytes)[4]) const {
  // Gives the key a note-on would sound without recording it, so PrepareAside can look ahead and
  // leave sounding_ alone. The result wraps within 0 to 127: key 120 with offset 12 gives 4.
  return (KeyOffset(bytes[0] & 0x0F) + (bytes[1] & 0x7F)) & 0x7F;
}

// Transposes a note message in place, and remembers per channel and untransposed key what was
// sounded. Other messages are left as they are.
void TChannelNode::MapKey(uint8_t (&bytes)[4]) {
  if (!IsNoteStatus(bytes[0])) return;
  const int ch = bytes[0] & 0x0F;
  const int key = bytes[1] & 0x7F;
  const int32_t offset = KeyOffset(ch);
  // A note-on with velocity 0 is a note-off in MIDI, so it takes the release path below.
  const bool on = (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0;
  // The transposition may change while a note sounds. Its note-off (and its
  // poly pressure) keep the key the note-on sounded, so the note that plays
  // is the one released; the offset now in force would release another key
  // and leave this one hanging.
  uint8_t& sounding = sounding_[ch][key];
  if (on) {
    // With offset 2, a note-on for key 60 sounds and stores 62. If the offset then changes to 5,
    // the note-off for 60 still goes out as 62.
    sounding = uint8_t((offset + key) & 0x7F);
    bytes[1] = sounding;
    return;
  }
  // A release without a recorded note-on falls back to the offset now in force.
  bytes[1] = sounding != 0xFF ? sounding : uint8_t((offset + key) & 0x7F);
  // Poly pressure leaves the note sounding, so its entry has to stay for the note-off still to
  // come.
  if ((bytes[0] & 0xF0) != 0xA0) sounding = 0xFF;
}

// Reads out and clears one channel's sounding keys in a single pass, so the same notes are not
// released twice. The array holds one slot for each key the channel can have.
int32_t TChannelNode::TakeSoundingKeys(int ch, uint8_t (&keys)[128]) {
  int32_t n = 0;
  for (uint8_t& sounding : sounding_[ch & 0x0F]) {
    if (sounding == 0xFF) continue;
    keys[n++] = sounding;
    sounding = 0xFF;
  }
  return n;
}

// TVSTiNode

TVstEventSlots::TVstEventSlots() {
  // Type, size and the pointer to each slot are the same for all blocks and are set once; Add
  // fills in just the MIDI bytes and the frame offset.
  for (int32_t i = 0; i < kMaxEvents; ++i) {
    events_[i].type = vst2::kVstMidiType;
    events_[i].byteSize = sizeof(vst2::VstMidiEvent);
    block_.events[i] = reinterpret_cast<vst2::VstEvent*>(&events_[i]);
  }
}

void TVstEventSlots::Add(const uint8_t* bytes) {
  // Events beyond the fixed slots are dropped for this block, which keeps the audio thread from
  // allocating.
  if (count_ >= kMaxEvents) return;
  vst2::VstMidiEvent& e = events_[count_++];
  std::memcpy(e.midiData, bytes, 4);
  // Events land on the block's first frame, so their timing is as fine as one buffer.
  e.deltaFrames = 0;
}

void TVstEventSlots::Deliver(TVstPlugIn* plugIn) {
  // The count is saved before the slots are cleared. Clearing comes ahead of the test, so events
  // meant for a plug-in that is gone do not reach a later one.
  const int32_t count = count_;
  Clear();
  if (!plugIn || count == 0) return;
  block_.numEvents = count;
  plugIn->ProcessEvents(reinterpret_cast<vst2::VstEvents*>(&block_));
}

TVSTiNode::TVSTiNode(TQuorAudioGraph& graph, TVstPlugIn* plugIn) : TSoftSynthNode(graph, 16), PlugIn(plugIn) {}

TVSTiNode::~TVSTiNode() {
  if (PlugIn) graph_.ReleasePlugIn(PlugIn);
}

TVstPlugIn* TVSTiNode::Detach() {
  TVstPlugIn* p = PlugIn;
  PlugIn = nullptr;
  return p;
}

std::string TVSTiNode::GetName() { return PlugIn ? PlugIn->GetName() : ""; }
TVstPlugIn* TVSTiNode::GetParamOwner(int32_t index) {
  return PlugIn && index < PlugIn->ParameterCount ? PlugIn : nullptr;
}

void TVSTiNode::HandleMidi(const uint8_t (&bytes)[4]) {
  if (bytes[0] == 0xF0) return;
  // A copy, because MapKey rewrites the key and the caller's bytes are const.
  uint8_t b[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
  MapKey(b);
  events_.Add(b);
}
void TVSTiNode::HandleParam(int32_t index, float value) {
  if (PlugIn) PlugIn->SetParameter(index, value);
}
void TVSTiNode::HandleInstrumentKey(int32_t key) {
  if (PlugIn) PlugIn->SetProgram(key);
}

void TVSTiNode::AcceptMidi(const uint8_t* bytes, int32_t length) {
  // A full list is caught before MapKey runs, which would otherwise record a note-on the plug-in
  // never gets.
  if (length < 1 || events_.Full()) return;
  uint8_t b[4] = {bytes[0], length > 1 ? bytes[1] : uint8_t(0), length > 2 ? bytes[2] : uint8_t(0), 0};
  MapKey(b);
  events_.Add(b);
  events_.MarkThru();
}

void TVSTiNode::Render(TAudioTimeInfo&, const TPtrArr&) {
  // Dispatching fills events_ through HandleMidi, and the plug-in must have the events before it
  // renders the block they belong to.
  DispatchMessages();
  events_.Deliver(PlugIn);
  if (!PlugIn) return;
  float** inputs = const_cast<float**>(graph_.SilentInputs());
  PlugIn->ProcessReplacing(inputs, OutputBuffers.data(), graph_.Frames());
  // The plug-in wrote straight into the bus buffers, so the buses just have to be told. Without
  // the flag Process would skip them, and AddInput would overwrite them.
  for (TBusNode* bus : Outputs) bus->HasInput = true;
}

void TVSTiNode::Reset() { events_.Clear(); }

// THardOutNode

THardOutNode::THardOutNode(TQuorAudioGraph& graph, std::unique_ptr<TMidiOutDevice> device)
    : TChannelNode(graph, 16), device_(std::move(device)) {}

THardOutNode::~THardOutNode() = default;

void THardOutNode::Append(int32_t word) {
  // The first 8 bytes are a header that Render fills in, so the data starts at block_[2]. A word
  // that no longer fits is dropped.
  if (8 + blockFill_ + 4 > kBlockBytes) return;
  block_[2 + blockFill_ / 4] = word;
  blockFill_ += 4;
}

void THardOutNode::HandleMidi(const uint8_t (&bytes)[4]) {
  if (bytes[0] == 0xF0) return;
  uint8_t b[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
  if ((b[0] & 0xF0) == 0xB0 && b[1] == 123) {
    // An all-notes-off (a stop sends one on every channel) first ends each
    // note still sounding on the channel with its own note-off: not every
    // device obeys the controller, and a note must not hang after a stop.
    uint8_t keys[128];
    const int ch = b[0] & 0x0F;
    const int32_t n = TakeSoundingKeys(ch, keys);
    // The status sits in the low byte and the key above it, with velocity 0: key 60 on channel
    // index 2 gives 0x3C82. The keys are the transposed ones as they were sounded, so they skip
    // MapKey.
    for (int32_t i = 0; i < n; ++i) Append(int32_t(uint32_t(0x80 | ch) | uint32_t(keys[i]) << 8));
  }
  MapKey(b);
  Append(int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16));
}

void THardOutNode::HandleSysex(TMidiMessageRec& message) {
  if (!message.Data || !message.Data->Sysex.Block) return;
  // Prepared only now that it is due, so SysEx routed ahead holds no header.
  const int32_t word = device_->PrepareLongMessage(message.Data->Sysex.Block, message.Data->Sysex.Count);
  if (word != -1) Append(word);
}

void THardOutNode::AcceptMidi(const uint8_t* bytes, int32_t length) {
  // Rounded up to whole 32-bit words, as the block is made of them: 3 bytes take 4 and 5 take 8.
  // The bytes added are zeroed below.
  const int32_t padded = (length + 3) & ~3;
  if (length < 1 || thruFill_ + padded >= kThruBytes) return;
  uint8_t* dst = thru_ + thruFill_;
  std::memset(dst, 0, size_t(padded));
  std::memcpy(dst, bytes, size_t(length));
  // Note messages played through are transposed like those of the song, and share the record of
  // sounding keys with them.
  if (length >= 2 && IsNoteStatus(dst[0])) {
    uint8_t b[4] = {dst[0], dst[1], length > 2 ? dst[2] : uint8_t(0), 0};
    MapKey(b);
    dst[1] = b[1];
  }
  thruFill_ += padded;
}

void THardOutNode::Render(TAudioTimeInfo&, const TPtrArr&) {
  blockFill_ = 0;
  // Input played through since the last buffer opens the block, ahead of the song's messages. The
  // thru store is then empty and collects for the next buffer.
  std::memcpy(&block_[2], thru_, size_t(thruFill_));
  blockFill_ = thruFill_;
  thruFill_ = 0;
  // This runs HandleMidi and HandleSysex, which append to the block behind the thru data.
  DispatchMessages();
  if (blockFill_ > 0) {
    block_[0] = 0;
    block_[1] = blockFill_;
    MidiOutSendEvents(*device_, block_, 8 + blockFill_);
  }
}

// TAutoBusNode

TAutoBusNode::TAutoBusNode(TQuorAudioGraph& graph, TBusNode* bus) : TChannelNode(graph, 1), Bus(bus) {
  ParamCount = 1;
}
void TAutoBusNode::HandleParam(int32_t index, float value) {
  if (index == 0) Bus->Gain.store(value, std::memory_order_relaxed);
}
std::string BusSendSourceName(const TQuorAudioGraph& graph, const TBusNode* bus) {
  if (!bus) return "Unknown";
  for (auto& node : graph.ChannelNodes()) {
    // The bus is looked up among the outputs of the channel nodes, because its SendSource number
    // means something different for a sampler than for a plug-in.
    if (auto* samp = dynamic_cast<TDefSampNode*>(node.get())) {
      if (std::find(samp->Outputs.begin(), samp->Outputs.end(), bus) == samp->Outputs.end()) continue;
      switch (bus->SendSource) {
        case 0: return "L+R";
        case 64: return "cc91 Rev";
        case 65: return "cc93 Chor";
        default: return "Source " + std::to_string(bus->SendSource);
      }
    }
    if (auto* vst = dynamic_cast<TVSTiNode*>(node.get())) {
      if (std::find(vst->Outputs.begin(), vst->Outputs.end(), bus) == vst->Outputs.end()) continue;
      // A plug-in's bus carries the index of the output feeding its left side.
      const size_t i = size_t(bus->SendSource);
      if (bus->SendSource < 0 || i >= vst->Pins.size()) return "";
      const char* label = vst->Pins[i].shortLabel;
      // A label may fill its array without a closing zero, so the length is bounded by the array
      // size.
      return std::string(label, strnlen(label, sizeof vst->Pins[i].shortLabel));
    }
  }
  return "Unknown";
}

std::string TAutoBusNode::GetName() { return BusSendSourceName(graph_, Bus); }
std::string TAutoBusNode::GetParamDisplay(int32_t index) {
  if (index != 0) return "";
  const float gain = Bus->Gain.load(std::memory_order_relaxed);
  // The logarithm of 0 is minus infinity, so gains under about -95 dB are shown as -96.00. A gain
  // of 0.5 is shown as -6.02.
  const double db = gain < kSilentGain ? -96.0 : 20.0 * std::log10(gain);
  char text[32];
  std::snprintf(text, sizeof text, "%2.2f", db);
  return text;
}

// TAutoEffectNode

TAutoEffectNode::TAutoEffectNode(TQuorAudioGraph& graph, TPlugElem* element)
    : TChannelNode(graph, 1), Element(element) {
  // An element without a plug-in is a send, whose level is its one parameter.
  ParamCount = element && element->PlugIn ? element->PlugIn->ParameterCount : 1;
}

TVstPlugIn* TAutoEffectNode::GetParamOwner(int32_t index) {
  if (!Element || !Element->PlugIn) return nullptr;
  return index < Element->PlugIn->ParameterCount ? Element->PlugIn : nullptr;
}
std::string TAutoEffectNode::GetName() {
  if (Element && Element->SendItem) return Element->SendItem->GetName();
  return TChannelNode::GetName();
}
std::string TAutoEffectNode::GetParamName(int32_t index) {
  if (Element && Element->SendItem) return Element->SendItem->GetParamName(index);
  return TChannelNode::GetParamName(index);
}
std::string TAutoEffectNode::GetParamDisplay(int32_t index) {
  if (Element && Element->SendItem) return Element->SendItem->GetParamDisplay(index);
  return TChannelNode::GetParamDisplay(index);
}
void TAutoEffectNode::HandleMidi(const uint8_t (&bytes)[4]) {
  if (bytes[0] != 0xF0) events_.Add(bytes);
}
void TAutoEffectNode::HandleParam(int32_t index, float value) {
  if (!Element) return;
  // The index comes from a song: only the element's own parameters.
  if (TVstPlugIn* p = Element->PlugIn) {
    if (index >= 0 && index < p->ParameterCount) p->SetParameter(index, std::clamp(value, 0.0f, 1.0f));
  } else if (Element->SendItem && index == 0) {
    // A send level may go above 1.0, unlike a plug-in parameter; just the negative side is cut
    // off.
    Element->SendItem->Level.store(std::max(value, 0.0f), std::memory_order_relaxed);
  }
}
void TAutoEffectNode::HandleInstrumentKey(int32_t key) {
  if (Element && Element->PlugIn && key >= 0 && key < Element->PlugIn->NumPrograms) Element->PlugIn->SetProgram(key);
}
void TAutoEffectNode::DispatchMessages() {
  // RunEffects calls this right before the effect's block, so parameters and MIDI that are due
  // apply to that block. Element is null once its element has been destroyed, and the events are
  // then discarded.
  TChannelNode::DispatchMessages();
  events_.Deliver(Element ? Element->PlugIn : nullptr);
}

// ---- the graph ----

void TQuorAudioGraph::TBufferFree::operator()(float* p) const { std::free(p); }

float* TQuorAudioGraph::NewBuffer() {
  // aligned_alloc wants a size that is a multiple of the alignment, and the SSE helpers may run up
  // to three floats past the frame count. Both are met by rounding: 441 frames take 1776 bytes,
  // not 1764.
  const size_t bytes = (size_t(std::max(device_.Frames, 4)) * sizeof(float) + 15) & ~size_t(15);
  auto* p = static_cast<float*>(std::aligned_alloc(16, bytes));
  if (!p) throw std::bad_alloc();
  std::memset(p, 0, bytes);
  // buffers_ owns the memory until Shutdown clears it. Nodes and buses hold plain pointers and
  // must not free them.
  buffers_.emplace_back(p);
  return p;
}

TQuorAudioGraph::TQuorAudioGraph(TTimeCallback timeCallback)
    : timeCallback_(std::move(timeCallback)), inputMappers_(std::make_unique<TInputMappers>(*this)) {
  ownsDevice_ = true;
  opened_ = Init();
  // Without a device the graph is still built (the player and the mixer
  // work on it); nothing processes it until a restart opens one.
  if (!opened_) SetupFixed();
}

TQuorAudioGraph::TQuorAudioGraph(TTimeCallback timeCallback, const TGraphDevice& device)
    : timeCallback_(std::move(timeCallback)), device_(device), inputMappers_(std::make_unique<TInputMappers>(*this)) {
  // Works from the description passed in and opens no hardware, so the graph counts as opened as
  // soon as its fixed parts stand.
  SetupFixed();
  opened_ = true;
}

TQuorAudioGraph::~TQuorAudioGraph() { Shutdown(); }

bool TQuorAudioGraph::Init() {
  if (!OpenAudioDevice()) return false;
  // Emptied first, because a restart comes through here again and the channel names below are
  // appended.
  device_ = {};
  device_.SampleRate = AudioSampleRate();
  device_.Frames = AudioBufferFrames();
  device_.InputLatency = AudioInputLatency();
  device_.OutputLatency = AudioOutputLatency();
  for (int32_t i = 0; i < AudioInputCount(); ++i) AudioInputChannelName(i, device_.InputNames.emplace_back());
  for (int32_t i = 0; i < AudioOutputCount(); ++i) AudioOutputChannelName(i, device_.OutputNames.emplace_back());
  SetupFixed();
  SetSamplerStallHandler([this] { DeviceDoesNotAnswer(); });
  // The device starts when the process callback is installed (SetProcessing):
  // a start waits for four buffers, and installing the callback starts it
  // anew, so a start here would only double the wait.
  return true;
}

void TQuorAudioGraph::SetupFixed() {
  InitVstTimeInfo(timeInfo_, device_.SampleRate);
  host_ = std::make_unique<TVstHost>(&timeInfo_.Vst, float(device_.SampleRate));
  // Latencies arrive in 100 ns units and the host wants frames: 100000 (10 ms) at 48000 Hz gives
  // 480.
  host_->InputLatency = int32_t(device_.InputLatency * device_.SampleRate / 10000000);
  host_->OutputLatency = int32_t(device_.OutputLatency * device_.SampleRate / 10000000);
  host_->SetBlockSize(device_.Frames);
  // A restart shuts down with keepReservoir set, so the pool from before is found here and used
  // on.
  if (!reservoir_) reservoir_ = std::make_unique<TMidiMessageReservoir>();
  auto pairUp = [](const std::vector<std::string>& names, std::vector<std::unique_ptr<TMainIONode>>& nodes) {
    // Channels are paired by position. Five names give the pairs 0-1 and 2-3 and a mono node for
    // channel 4.
    for (size_t i = 0; i < names.size(); i += 2) {
      auto node = std::make_unique<TMainIONode>();
      node->Left = int32_t(i);
      node->LeftName = names[i];
      if (i + 1 < names.size()) {
        node->Right = int32_t(i + 1);
        node->RightName = names[i + 1];
        node->Stereo = true;
      }
      nodes.push_back(std::move(node));
    }
  };
  pairUp(device_.InputNames, mainInputs_);
  pairUp(device_.OutputNames, mainOutputs_);
  // These two form the second buffer pair that RunEffects alternates with the bus's own. All buses
  // share them.
  scratch_[0] = NewBuffer();
  scratch_[1] = NewBuffer();
  silent_ = NewBuffer();
  discard_ = NewBuffer();
  for (auto& p : silentInputs_) p = silent_;
  for (int i = 0; i < 13; ++i) discardOutputs_[i] = discard_;
  discardOutputs_[13] = silent_;
  discardOutputs_[14] = discard_;
  timeScale_ = 1e7 / device_.SampleRate;
  // At 48000 Hz a buffer of 480 frames lasts 100000 units of 100 ns, that is 10 ms.
  bufferDuration_ = std::llround(device_.Frames * 1e7 / device_.SampleRate);
  clockStart_ = 0;
  sampleBase_ = 0;
  InitSampler(device_.SampleRate, device_.Frames);
  try {
    metro_ = std::make_unique<TInternMetro>();
  } catch (const std::exception& e) {
    // The program plays on without clicks.
    DebugTrace(std::string("metronome: ") + e.what());
  }
  auditioner_ = std::make_unique<TWaveAuditioner>();
}

void TQuorAudioGraph::Shutdown(bool keepReservoir) {
  // The reservoir goes last in a full shutdown, so its absence means there is nothing left to do
  // when the destructor follows an explicit call.
  if (!reservoir_) return;
  // ReleaseNodes takes this lock again on the same thread, so it has to be a recursive one.
  std::lock_guard structure(structureLock_);
  SetProcessing(false);
  if (ownsDevice_) {
    if (callbackInstalled_) SetAudioProcessCallback(nullptr, nullptr);
    callbackInstalled_ = false;
    StopDevice();
    SetSamplerStallHandler(nullptr);
  }
  auditioner_.reset();
  metro_.reset();
  // Nodes go before host_, because their destructors hand their plug-ins back to it, and before
  // buffers_, which they point into.
  ReleaseNodes();
  for (TCachedVsti& c : cachedVsti_) ReleasePlugIn(c.PlugIn);
  cachedVsti_.clear();
  cachedPlugs_.clear();
  mainInputs_.clear();
  mainOutputs_.clear();
  // Queued records go back before the pool goes.
  stopFlush_.store(false);
  // Note-offs of a stop that the audio thread has not fetched; the exchange makes sure that just
  // one side holds the chain.
  if (TMidiMessageRec* offs = stopNotesOff_.exchange(nullptr)) {
    TMidiMessageRec* last = offs;
    while (last->Next) last = last->Next;
    reservoir_->GiveBack(offs, last);
  }
  FlushQueues();
  if (handBack_.First) reservoir_->GiveBack(handBack_.First, handBack_.Last);
  if (ownsDevice_) CloseAudioDevice();
  host_.reset();
  buffers_.clear();
  if (!keepReservoir) reservoir_.reset();
}

bool TQuorAudioGraph::Restart() {
  std::lock_guard structure(structureLock_);
  // A running play fades out here while the device still runs. The nodes are gone afterwards, so
  // the graph stays without channels until BuildFromMixerDef is called again.
  StopAndFlush();
  Shutdown(true);
  opened_ = ownsDevice_ ? Init() : (SetupFixed(), true);
  if (!opened_) SetupFixed();
  if (opened_) SetProcessing(true);
  return opened_;
}

void TQuorAudioGraph::ForgetElement(TPlugElem* element) {
  // Effect elements are owned by their chains, and this list holds plain pointers to them. An
  // automation node may outlive its element, so its pointer is set to null and its methods test
  // for that.
  effectElements_.erase(std::remove(effectElements_.begin(), effectElements_.end(), element), effectElements_.end());
  for (auto& node : autoEffects_)
    if (node->Element == element) node->Element = nullptr;
}

void TQuorAudioGraph::ReleasePlugIn(TVstPlugIn* plugIn) {
  // Null and a plug-in the host no longer lists are passed over, so releasing one twice does
  // nothing.
  if (plugIn && host_ && host_->Contains(plugIn)) host_->RemovePlugIn(plugIn);
}

template <class F>
void TQuorAudioGraph::ForEachBus(F&& f) const {
  for (auto& b : groupBuses_) f(b.get());
  for (auto& b : globalBuses_) f(b.get());
}

std::vector<TBusNode*> TQuorAudioGraph::AllBuses() const {
  std::vector<TBusNode*> all;
  for (auto& b : groupBuses_) all.push_back(b.get());
  for (auto& b : globalBuses_) all.push_back(b.get());
  return all;
}

TChannelNode* TQuorAudioGraph::NodeOf(int32_t pchannel) const {
  // A number outside the table gives null, and so does an entry that no node was assigned to. The
  // method takes no lock of its own.
  if (pchannel < 0 || pchannel >= int32_t(pchannels_.size())) return nullptr;
  return pchannels_[size_t(pchannel)].Node;
}

TNodeKind TQuorAudioGraph::ChannelNodeKind(int32_t pchannel) const {
  std::shared_lock lock(routeLock_);
  TChannelNode* node = NodeOf(pchannel);
  return node ? node->Kind() : TNodeKind::None;
}

// The result points to a TSendItem when the guid belongs to a send and to a TVstPlugIn otherwise,
// so the caller has to know which it asked for. Channel nodes are searched before effects.
void* TQuorAudioGraph::FindPlugInByGuid(const TGuid& guid) const {
  for (const TPChannelEntry& e : pchannels_)
    if (e.Node && e.Node->InstanceGuid == guid && e.Node->Kind() == TNodeKind::Vst)
      return static_cast<TVSTiNode*>(e.Node)->PlugIn;
    else if (e.Node && e.Node->InstanceGuid == guid && e.Node->Kind() == TNodeKind::SamplerHostingVst)
      return static_cast<TDefSampNode*>(e.Node)->Hosted->PlugIn;
  for (TPlugElem* el : effectElements_)
    if (el->InstanceGuid == guid) return el->SendItem ? static_cast<void*>(el->SendItem.get()) : el->PlugIn;
  return nullptr;
}

void* TQuorAudioGraph::OpenPlugInEditor(void* owner, TEditorClosed onClosed, TMixerDefBase& def) {
  // owner may be a channel node, an effect element or a plug-in. It is compared by address with
  // the live lists before anything is read through it.
  if (!owner) return nullptr;
  // The default notice holds a reference to def; RebindEditorNotices moves it to the new
  // definition at a rebuild.
  if (!onClosed) onClosed = [&def](void* editor) { def.EditorClosed(editor); };
  TVstPlugIn* plugIn = nullptr;
  for (const auto& node : channels_)
    if (node.get() == owner) {
      auto* sampler = dynamic_cast<TDefSampNode*>(node.get());
      if (!sampler || !sampler->Hosted) return nullptr;
      plugIn = sampler->Hosted->PlugIn;
    }
  for (TPlugElem* el : effectElements_)
    if (el == owner) {
      if (TSendItem* send = el->SendItem.get()) {
        send->OpenEditor();
        // The form is captured by value because CloseEditor sets Form to null before it calls the
        // notice.
        send->OnEditorClosed = [onClosed, form = send->Form](TSendItem&) { onClosed(form); };
        return send->Form;
      }
      plugIn = el->PlugIn;
    }
  // No node or element matched, so the address is taken to be a plug-in's own and is checked
  // against the host's list before use.
  if (!plugIn) plugIn = static_cast<TVstPlugIn*>(owner);
  // Only a plug-in the host still lists: anything else is not ours to call.
  if (!host_->Contains(plugIn)) return nullptr;
  plugIn->OnEditorClosed = [onClosed](TPlugUIForm* form) { onClosed(form); };
  plugIn->OpenEditor();
  return plugIn->EditorForm.get();
}

void TQuorAudioGraph::ClosePlugInEditor(void* form) {
  if (!form) return;
  const TVstPlugInList& plugIns = host_->PlugIns();
  std::vector<TVstPlugIn*> open;
  for (int i = 0; i < plugIns.Count(); ++i)
    if (TVstPlugIn* p = plugIns.PlugIn(i); p->EditorForm.get() == form) open.push_back(p);
  // Closing tells the definition, which may change the list: collect first.
  for (TVstPlugIn* p : open) p->CloseEditor();
  for (TPlugElem* el : effectElements_)
    if (el->SendItem && el->SendItem->Form == form) el->SendItem->CloseEditor();
}

// ---- building ----

void TQuorAudioGraph::EnsureSamplerStreamBuffers() const {
  if (!SamplerModuleStarted()) return;
  int32_t samplers = 0;
  for (auto& node : channels_) samplers += dynamic_cast<TDefSampNode*>(node.get()) != nullptr;
  EnsureAuditionBuffers(samplers + 1);
}

void TQuorAudioGraph::ReleaseNodes() {
  std::lock_guard structure(structureLock_);
  // No block may be under way once nodes are freed, so processing ends before the queues are
  // emptied.
  SetProcessing(false);
  // The thru handler reads the pchannel table: it is out of service until
  // the mappers are bound to the next one.
  inputMappers_->Suspend();
  std::unique_lock lock(routeLock_);
  // FlushNode gives back everything except note-offs, which it leaves in the handler. The loops
  // further down pop those, so that no record is lost with its node.
  for (auto& node : channels_) FlushNode(*node);
  for (auto& node : autoBuses_) FlushNode(*node);
  for (auto& node : autoEffects_) FlushNode(*node);
  // Everything still queued in a node goes back before the node goes.
  for (auto& node : channels_) {
    TMidiMessageRec *f = nullptr, *l = nullptr;
    if (node->Handler.PopDue(INT64_MAX, f, l)) {
      ReleasePayloads(f, l);
      reservoir_->GiveBack(f, l);
    }
  }
  for (auto& node : autoBuses_) {
    TMidiMessageRec *f = nullptr, *l = nullptr;
    if (node->Handler.PopDue(INT64_MAX, f, l)) reservoir_->GiveBack(f, l);
  }
  for (auto& node : autoEffects_) {
    TMidiMessageRec *f = nullptr, *l = nullptr;
    if (node->Handler.PopDue(INT64_MAX, f, l)) reservoir_->GiveBack(f, l);
    // The element may live on in the plug-in cache.
    if (node->Element) node->Element->Messager = nullptr;
  }
  // The table holds plain pointers into the node lists cleared after it.
  pchannels_.clear();
  autoEffects_.clear();
  channels_.clear();
  autoBuses_.clear();
  groupBuses_.clear();
  globalBuses_.clear();
  sampGroups_.clear();
  // Elements destroyed with their chains have removed themselves through ForgetElement. What is
  // still listed belongs to elements that BuildFromMixerDef moved to the cache; BuildEffectChain
  // lists them again if they are reused.
  effectElements_.clear();
}

TChannelNode* TQuorAudioGraph::AdoptChannelNode(std::unique_ptr<TChannelNode> node,
                                                const std::vector<int32_t>& pchannels) {
  std::lock_guard structure(structureLock_);
  // Remembered so that a graph which was not processing before is not started by adding a node.
  const bool was = processing_.load();
  SetProcessing(false);
  std::unique_lock lock(routeLock_);
  for (int32_t p : pchannels) {
    if (p < 0) continue;
    if (p >= int32_t(pchannels_.size())) pchannels_.resize(size_t(p) + 1);
    // The channel word is the place within a group of 16: pchannel 18 gets channel 2. An entry
    // already in use is redirected to the new node.
    pchannels_[size_t(p)] = {node.get(), p % 16};
  }
  channels_.push_back(std::move(node));
  // Released before processing resumes, so the audio thread does not meet an exclusive lock in its
  // first block.
  lock.unlock();
  SetProcessing(was);
  return channels_.back().get();
}

TVstPlugIn* TQuorAudioGraph::LoadPlugInByGuid(const TGuid& guid) {
  const std::string path = PluginPathFromGuid(guid);
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return nullptr;
  auto owned = std::make_unique<TVstPlugIn>();
  // Set before the plug-in joins the host, which may call it from then on.
  owned->OnParameterChanged = [this, target = owned.get()](int32_t, int32_t index, float value) {
    paramMoves_.Push({target, index, value, GetGraphRefTime()});
  };
  // The host owns the plug-in from here on, so the failure path removes it through the host, and
  // callers get a borrowed pointer.
  TVstPlugIn* plugIn = host_->AddPlugIn(std::move(owned));
  // Any exception from loading or opening ends the same way as a refused load: a message, removal
  // from the host and null for the caller.
  try {
    plugIn->SetFileName(path);
    if (!plugIn->LoadPlugin(path)) throw std::runtime_error("load");
    plugIn->Open();
  } catch (...) {
    Prompts().Message(path + " is not a valid VST plugin!", "");
    host_->RemovePlugIn(plugIn);
    return nullptr;
  }
  // The display name is the file name without its directory and extension, so Organ.so is shown as
  // Organ.
  plugIn->DisplayName = std::filesystem::path(path).stem().string();
  return plugIn;
}

TVstPlugIn* TQuorAudioGraph::LoadPlugInWithState(const TGuid& guid, const std::vector<uint8_t>& state) {
  TVstPlugIn* plugIn = LoadPlugInByGuid(guid);
  if (plugIn && !state.empty()) {
    // The stored state applies to a plug-in loaded just now; an instance taken from the cache does
    // not come through here and keeps the state it has.
    TMemoryStream stream(state);
    try {
      plugIn->LoadPresetFromStream(stream);
    } catch (...) {
      // a state the plug-in does not take leaves it as it loaded
    }
  }
  return plugIn;
}

void TQuorAudioGraph::BuildEffectChain(TPlugList& chain, int32_t channels, TEffectList& entries, TMixerDefBase& def) {
  // The index advances only when an entry got its element. Deleting an entry moves the next one to
  // the same index.
  for (int i = 0; i < entries.Count();) {
    TEffect& entry = *entries.GetItem(i);
    std::unique_ptr<TPlugElem> element;
    if (entry.IsSend()) {
      entry.DisplayName = "Send";
      // A send carries as many channels as the nearest plug-in before it puts out, or as many as
      // the bus when no plug-in comes first.
      int32_t ch = channels;
      for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if ((*it)->PlugIn) {
          ch = (*it)->Channels;
          break;
        }
      TBusNode* target = nullptr;
      // Sends reach global buses and nothing else. If the guid matches none, no element is made
      // and the entry is deleted from the definition below.
      for (auto& bus : globalBuses_)
        if (bus->Guid == entry.Header.ParamGuid) target = bus.get();
      if (target) {
        element = std::make_unique<TPlugElem>(*this, ch, entry.Guid, target);
        if (entry.State.size() >= 4) {
          int32_t stored;  // the level x 10000, as the map keeps it
          // Copied byte by byte because the state is a plain byte vector; a stored 5000 gives a
          // level of 0.5.
          std::memcpy(&stored, entry.State.data(), 4);
          element->SendItem->Level.store(float(stored / 10000.0), std::memory_order_relaxed);
        }
      }
    } else {
      // An element kept from the last build is found by its instance guid and moves over as it
      // runs, so it is neither loaded again nor given the stored state.
      for (auto it = cachedPlugs_.begin(); it != cachedPlugs_.end(); ++it)
        if ((*it)->InstanceGuid == entry.Guid) {
          element = std::move(*it);
          cachedPlugs_.erase(it);
          break;
        }
      if (!element) {
        if (TVstPlugIn* p = LoadPlugInWithState(entry.Header.ClassGuid, entry.State)) {
          element = std::make_unique<TPlugElem>(*this, p, entry.Guid);
          element->PlugInGuid = entry.Header.ClassGuid;
        }
      }
      if (element) {
        // From here on the live plug-in holds the state, and the copy in the definition would go
        // stale.
        entry.State.clear();
        if (element->PlugIn->EditorWindow) entry.Editor = element->PlugIn->EditorWindow;
        element->PlugIn->OnEditorClosed = [&def](TPlugUIForm* form) { def.EditorClosed(form); };
      }
    }
    if (!element) {
      entries.DeleteAndFree(i);
      continue;
    }
    entry.LiveNode = element.get();
    effectElements_.push_back(element.get());
    chain.push_back(std::move(element));
    ++i;
  }
}

void TQuorAudioGraph::DeviceDoesNotAnswer() {
  // StopDevice clears audioRunning_, so further reports about the same stall end here and show no
  // second message.
  if (!ownsDevice_ || !audioRunning_.load()) return;
  // Stopped, it runs no block the sampler could wait for: the song goes on
  // without sound until the device is set up again.
  StopDevice();
  const std::string text = "The audio device " + AsioManager().DriverName() +
                           " does not answer; the song plays without sound until the device is set up again.";
  DebugTrace(text);
  if (ShowMessage) ShowMessage(text);
  else Prompts().Message(text, "");
}

void TQuorAudioGraph::MissingPlugIn(const TGuid& guid) {
  const std::string text = "VST missing " + PortGuidName(guid);
  if (ShowMessage) ShowMessage(text);
  else Prompts().Message(text, "");
}

bool TQuorAudioGraph::BuildVstGroup(Tmxgrp& group, TMixerDefBase& def) {
  TVstPlugIn* plugIn = nullptr;
  // The instance is named after the group's first channel; a group without channels gets a default
  // guid.
  TGuid instance = group.Channels.Count() > 0 ? group.Channels.GetItem(0)->Guid : TGuid{};
  for (auto it = cachedVsti_.begin(); it != cachedVsti_.end(); ++it)
    if (it->PlugInGuid == group.Port.PortGuid && it->InstanceGuid == instance) {
      plugIn = it->PlugIn;
      cachedVsti_.erase(it);
      break;
    }
  if (!plugIn) plugIn = LoadPlugInWithState(group.Port.PortGuid, group.PlugInState);
  if (!plugIn) {
    MissingPlugIn(group.Port.PortGuid);
    group.PlugInState.clear();
    return false;
  }
  auto node = std::make_unique<TVSTiNode>(*this, plugIn);
  node->PortRec = group.Port;
  node->InstanceGuid = instance;
  node->PlugInGuid = group.Port.PortGuid;
  plugIn->OnEditorClosed = [&def](TPlugUIForm* form) { def.EditorClosed(form); };
  group.PlugIn = plugIn;
  const int32_t outs = std::max(0, plugIn->NumOutputs);
  TBusNode* last = nullptr;
  int busCount = 0;
  for (int32_t i = 0; i < outs; ++i) {
    vst2::VstPinProperties pin = plugIn->GetOutputProperties(i);
    node->Pins.push_back(pin);
    // Even outputs start a new bus, so for an odd one last is the bus of the output just before
    // it. Four outputs with the stereo flag give two stereo buses; without the flag they give four
    // mono ones.
    const bool pairedRight = (i % 2 == 1) && (pin.flags & kPinIsStereo) && last;
    if (pairedRight) {
      last->MakeStereo();
      node->OutputBuffers.push_back(last->BufferRight);
      continue;
    }
    // Buses the definition already knows keep their destination; new ones go to output 0.
    const int32_t outIndex = busCount < group.Buffers.Count() ? group.Buffers.GetItem(busCount)->DestBus : 0;
    auto bus = std::make_unique<TBusNode>(*this, outIndex, false);
    bus->SendSource = i;
    last = bus.get();
    node->Outputs.push_back(last);
    // Entries follow the plug-in's output numbers. The list is then filled up to 15 with the
    // discard buffer, so that a plug-in writing to further outputs has somewhere to put them.
    node->OutputBuffers.push_back(last->BufferLeft);
    groupBuses_.push_back(std::move(bus));
    ++busCount;
  }
  while (node->OutputBuffers.size() < 15) node->OutputBuffers.push_back(discard_);
  // The definition is fitted to the plug-in, which makes GetItem(b) valid for all buses in the
  // next loop.
  if (group.Buffers.Count() != busCount) group.SetBufferCount(busCount);
  // Chains are built after all outputs have been seen, because a later output may still turn a bus
  // stereo and the chain needs the final channel count.
  for (int b = 0; b < busCount; ++b) {
    TBusNode* bus = node->Outputs[size_t(b)];
    TMixBuf& buf = *group.Buffers.GetItem(b);
    buf.LiveNode = bus;
    bus->Guid = buf.Guid;
    BuildEffectChain(bus->Chain, bus->ChannelCount, buf.Effects, def);
  }
  // Names are read by selecting the programs one after another, at most 128, the range of a MIDI
  // program change. Program 0 is selected afterwards.
  for (int32_t p = 0; p < plugIn->NumPrograms && p < 128; ++p) {
    plugIn->SetProgram(p);
    node->ProgramNames.push_back(plugIn->GetProgramName());
  }
  plugIn->SetProgram(0);
  for (int c = 0; c < group.Channels.Count(); ++c) {
    const int32_t id = group.Channels.GetItem(c)->Index;
    if (id >= 0 && id < int32_t(pchannels_.size())) pchannels_[size_t(id)] = {node.get(), id % 16};
    group.Channels.GetItem(c)->LiveNode = node.get();
  }
  channels_.push_back(std::move(node));
  return true;
}

bool TQuorAudioGraph::BuildMidiGroup(Tmxgrp& group) {
  // The guid of a MIDI port holds the device itself: bytes 0 to 13 are its name, ended early by a
  // zero, and byte 14 tells devices of the same name apart.
  const auto& bytes = group.Port.PortGuid.Bytes;
  std::string name;
  for (int i = 0; i < 14 && bytes[size_t(i)] != 0; ++i) name.push_back(char(bytes[size_t(i)]));
  std::vector<int32_t> found;
  int32_t count = 0;
  if (!FindMidiOutDevices(name, found, 32, count) || count == 0) return false;
  // When fewer devices of that name are present than the stored number asks for, the last one is
  // used: number 2 with two devices found gives 1.
  const int32_t which = std::min<int32_t>(bytes[14], count - 1);
  std::unique_ptr<TMidiOutDevice> device = OpenMidiOut(found[size_t(which)]);
  if (!device) return false;
  auto node = std::make_unique<THardOutNode>(*this, std::move(device));
  node->PortRec = group.Port;
  for (int c = 0; c < group.Channels.Count(); ++c) {
    const int32_t id = group.Channels.GetItem(c)->Index;
    if (id >= 0 && id < int32_t(pchannels_.size())) pchannels_[size_t(id)] = {node.get(), id % 16};
    group.Channels.GetItem(c)->LiveNode = node.get();
  }
  channels_.push_back(std::move(node));
  return true;
}

void TQuorAudioGraph::BuildFromMixerDef(TMixerDefBase& def, bool keepPlugIns) {
  std::lock_guard structure(structureLock_);
  SetProcessing(false);
  // The definition an editor was opened for may be gone (a rebuild frees
  // it first): editors of plug-ins that go below close telling this one.
  RebindEditorNotices(def);
  // Plug-ins are moved aside so that they survive the release of the nodes with their sound and
  // state. Sends stay behind and are made anew, since the buses they point to go.
  if (keepPlugIns) {
    for (auto& bus : groupBuses_)
      for (auto& el : bus->Chain)
        if (el->PlugIn) cachedPlugs_.push_back(std::move(el));
    for (auto& bus : globalBuses_)
      for (auto& el : bus->Chain)
        if (el->PlugIn) cachedPlugs_.push_back(std::move(el));
    for (auto& node : channels_)
      if (node->Kind() == TNodeKind::Vst) {
        auto& v = static_cast<TVSTiNode&>(*node);
        // Detach takes the plug-in out of the node, whose destructor would otherwise remove it
        // from the host.
        cachedVsti_.push_back({v.Detach(), v.InstanceGuid, v.PlugInGuid});
      } else if (auto* sampler = dynamic_cast<TDefSampNode*>(node.get())) {
        for (auto& el : sampler->Chain)
          if (el->PlugIn) cachedPlugs_.push_back(std::move(el));
        if (sampler->Hosted && sampler->Hosted->PlugIn)
          cachedVsti_.push_back({sampler->Hosted->Detach(), sampler->Hosted->InstanceGuid, sampler->Hosted->PlugInGuid});
      }
  }
  ReleaseNodes();
  std::unique_lock lock(routeLock_);
  int32_t highest = -1;
  for (int g = 0; g < def.Groups.Count(); ++g)
    for (int c = 0; c < def.Groups.GetItem(g)->Channels.Count(); ++c)
      highest = std::max(highest, def.Groups.GetItem(g)->Channels.GetItem(c)->Index);
  // The table covers the highest channel index in the definition: index 17 gives 18 entries. A
  // definition without channels gives an empty table, as highest stays -1.
  pchannels_.assign(size_t(highest + 1), {});
  for (int g = 0; g < def.Groups.Count(); ++g) def.Groups.GetItem(g)->PlugIn = nullptr;
  // What an earlier build left in the definition is gone with its nodes.
  auto forget = [](TMixBuf& b) {
    b.LiveNode = nullptr;
    for (int i = 0; i < b.Effects.Count(); ++i) b.Effects.GetItem(i)->LiveNode = nullptr;
  };
  for (int g = 0; g < def.Groups.Count(); ++g) {
    Tmxgrp& group = *def.Groups.GetItem(g);
    for (int c = 0; c < group.Channels.Count(); ++c)
      for (int i = 0; i < group.Channels.GetItem(c)->Effects.Count(); ++i)
        group.Channels.GetItem(c)->Effects.GetItem(i)->LiveNode = nullptr;
    for (int b = 0; b < group.Buffers.Count(); ++b) forget(*group.Buffers.GetItem(b));
  }
  for (int b = 0; b < def.MixBuffers.Count(); ++b) forget(*def.MixBuffers.GetItem(b));
  // Global buses are made before the groups, because sends in the groups' chains look up their
  // target here by guid.
  for (int b = 0; b < def.MixBuffers.Count(); ++b) {
    TMixBuf& buf = *def.MixBuffers.GetItem(b);
    auto bus = std::make_unique<TBusNode>(*this, buf.DestBus, true);
    bus->MakeStereo();
    bus->Guid = buf.Guid;
    buf.LiveNode = bus.get();
    globalBuses_.push_back(std::move(bus));
  }
  for (int g = 0; g < def.Groups.Count(); ++g) {
    Tmxgrp& group = *def.Groups.GetItem(g);
    // A missing plug-in or MIDI device plays through the sampler instead.
    bool built = false;
    if (IsPlugInPortGuid(group.Port.PortGuid)) built = BuildVstGroup(group, def);
    else if (IsMidiDevicePortGuid(group.Port.PortGuid)) built = BuildMidiGroup(group);
    if (!built) BuildSamplerGroup(group, def);
  }
  def.MainInputs.Clear();
  def.MainOutputs.Clear();
  auto publish = [](const std::vector<std::unique_ptr<TMainIONode>>& nodes, TMainIOBusList& list) {
    for (auto& n : nodes) {
      auto bus = std::make_unique<TMainIOBus>();
      bus->LiveNode = n.get();
      bus->UpperText = n->LeftName;
      bus->LowerText = n->RightName;
      list.Add(std::move(bus));
    }
  };
  publish(mainInputs_, def.MainInputs);
  publish(mainOutputs_, def.MainOutputs);
  // The global buses' own chains come last, when all possible send targets exist.
  for (int b = 0; b < def.MixBuffers.Count(); ++b)
    BuildEffectChain(globalBuses_[size_t(b)]->Chain, 2, def.MixBuffers.GetItem(b)->Effects, def);
  BuildAutomationNodes(def);
  // What the new definition did not claim from the cache is released now, after all chains had
  // their chance.
  cachedPlugs_.clear();
  for (TCachedVsti& c : cachedVsti_) ReleasePlugIn(c.PlugIn);
  cachedVsti_.clear();
  EnsureSamplerStreamBuffers();
  lock.unlock();
  // The input mappers, suspended in ReleaseNodes, are bound to the new table before processing
  // starts again.
  inputMappers_->RebindAll();
  SetProcessing(true);
}

void TQuorAudioGraph::RebindEditorNotices(TMixerDefBase& def) {
  if (host_) {
    const TVstPlugInList& plugIns = host_->PlugIns();
    for (int i = 0; i < plugIns.Count(); ++i)
      if (TVstPlugIn* p = plugIns.PlugIn(i); p->OnEditorClosed)
        p->OnEditorClosed = [&def](TPlugUIForm* form) { def.EditorClosed(form); };
  }
  for (TPlugElem* el : effectElements_)
    if (TSendItem* send = el->SendItem.get(); send && send->OnEditorClosed)
      send->OnEditorClosed = [&def, form = send->Form](TSendItem&) { def.EditorClosed(form); };
}

void TQuorAudioGraph::BuildAutomationNodes(TMixerDefBase& def) {
  // In the definition's order, so a rebuild of the same definition gives
  // every element the pchannel it had.
  std::vector<TEffect*> effects;
  std::vector<TMixBuf*> buses;
  // An effect or bus takes part when its Index is 0 or more and this build gave it a live node.
  auto collect = [&](TEffectList& list) {
    for (int i = 0; i < list.Count(); ++i)
      if (TEffect* e = list.GetItem(i); e->Index >= 0 && e->LiveNode) effects.push_back(e);
  };
  auto bus = [&](TMixBuf& b) {
    if (b.Index >= 0 && b.LiveNode) buses.push_back(&b);
    collect(b.Effects);
  };
  for (int g = 0; g < def.Groups.Count(); ++g) {
    Tmxgrp& group = *def.Groups.GetItem(g);
    for (int c = 0; c < group.Channels.Count(); ++c) collect(group.Channels.GetItem(c)->Effects);
    for (int b = 0; b < group.Buffers.Count(); ++b) bus(*group.Buffers.GetItem(b));
  }
  for (int b = 0; b < def.MixBuffers.Count(); ++b) bus(*def.MixBuffers.GetItem(b));
  for (TEffect* e : effects) {
    auto* element = static_cast<TPlugElem*>(e->LiveNode);
    // Automation entries are added behind the mixer channels, effects first and then buses, and
    // the number is written back to the definition. With channels up to 15, two effects and one
    // bus get 16, 17 and 18.
    const int32_t pchannel = int32_t(pchannels_.size());
    auto node = std::make_unique<TAutoEffectNode>(*this, element);
    node->InstanceGuid = e->Guid;
    element->Messager = node.get();
    if (element->PlugIn) element->PlugIn->Id = pchannel;
    e->Index = pchannel;
    pchannels_.push_back({node.get(), 0});
    autoEffects_.push_back(std::move(node));
  }
  for (TMixBuf* b : buses) {
    const int32_t pchannel = int32_t(pchannels_.size());
    auto node = std::make_unique<TAutoBusNode>(*this, static_cast<TBusNode*>(b->LiveNode));
    node->InstanceGuid = b->Guid;
    b->Index = pchannel;
    pchannels_.push_back({node.get(), 0});
    autoBuses_.push_back(std::move(node));
  }
}

void TQuorAudioGraph::WritePlugInStates(std::vector<std::vector<uint8_t>>& dest, const TPlugList& chain) {
  TMemoryStream stream;
  for (const auto& el : chain) {
    stream.Clear();
    // A send adds an empty entry, so dest stays in step with the chain.
    if (el->PlugIn) el->PlugIn->SavePresetToStream(stream);
    dest.push_back(stream.Bytes());
  }
}

bool TQuorAudioGraph::GetNodeParam(void* element, int32_t subKind, double& value) const {
  if (subKind == 7) {
    // The handle is compared by address with the live elements, so one from an earlier build gives
    // false and is not followed.
    for (TPlugElem* el : effectElements_)
      if (el == element && el->SendItem) {
        value = el->SendItem->Level.load(std::memory_order_relaxed);
        return true;
      }
    return false;
  }
  for (TBusNode* bus : AllBuses()) {
    if (bus != element) continue;
    switch (subKind) {
      case 1: value = bus->Gain.load(std::memory_order_relaxed); return true;
      // SoloState holds 1 for mute and 2 for solo in one field, so setting either replaces the
      // other.
      case 2: value = bus->SoloState.load(std::memory_order_relaxed) == 1 ? 1.0 : 0.0; return true;
      case 3: value = bus->SoloState.load(std::memory_order_relaxed) == 2 ? 1.0 : 0.0; return true;
      case 4: value = bus->InputGain.load(std::memory_order_relaxed); return true;
      default: return false;
    }
  }
  return false;
}

// ---- live states ----

std::vector<uint8_t> TQuorAudioGraph::GroupBank(const Tmxgrp& group) {
  if (group.Channels.Count() == 0) return {};
  TChannelNode* node = NodeOf(group.Channels.GetItem(0)->Index);
  // A group whose plug-in could not be loaded plays through a sampler node, and the kind test
  // turns that away before the cast.
  if (!node || node->Kind() != TNodeKind::Vst || !(node->PortRec.PortGuid == group.Port.PortGuid)) return {};
  auto* vst = static_cast<TVSTiNode*>(node);
  if (!vst->PlugIn) return {};
  TMemoryStream stream;
  vst->PlugIn->SaveBankToStream(stream);
  return stream.TakeBytes();
}

bool TQuorAudioGraph::SamplerModifiers(const Tpchanctrl& channel, TParamModifiers& modifiers) {
  TDefSampNode* node = SamplerOf(channel.Index);
  // A sampler channel that hosts a plug-in has no modifiers to give; false leaves the caller's
  // value untouched.
  if (!node || node->Hosted) return false;
  modifiers = node->Instrument.Modifiers();
  return true;
}

std::vector<uint8_t> TQuorAudioGraph::HostedPreset(const Tpchanctrl& channel) {
  TDefSampNode* node = SamplerOf(channel.Index);
  if (!node || !node->Hosted || !node->Hosted->PlugIn) return {};
  TMemoryStream stream;
  node->Hosted->PlugIn->SavePresetToStream(stream);
  return stream.TakeBytes();
}

TLiveEffectState TQuorAudioGraph::EffectState(const TEffect& effect) {
  TLiveEffectState state;
  // The definition's pointer is looked up among the live elements before it is followed; if it is
  // not there, the state stays empty.
  auto it = std::find(effectElements_.begin(), effectElements_.end(), static_cast<TPlugElem*>(effect.LiveNode));
  if (it == effectElements_.end()) return state;
  TPlugElem& el = **it;
  if (el.SendItem) {
    state.Kind = TLiveEffectState::kSend;
    if (el.SendItem->Target) state.TargetGuid = el.SendItem->Target->Guid;
    state.SendLevel = el.SendItem->Level.load(std::memory_order_relaxed);
  } else if (el.PlugIn) {
    state.Kind = TLiveEffectState::kVstEffect;
    state.PlugInGuid = el.PlugInGuid;
    TMemoryStream stream;
    el.PlugIn->SavePresetToStream(stream);
    state.Preset = stream.TakeBytes();
  }
  return state;
}

void TGraphMixerMapWriter::WriteMixerMap(TStream& stream) { quor::WriteMixerMap(stream, def_, settings_, &graph_); }

// ---- processing ----

void TQuorAudioGraph::SetProcessing(bool on) {
  if (!on) {
    // Process sets inProcess_ and then reads processing_, while this clears processing_ and then
    // reads inProcess_. In the sequentially consistent order one of the two sees the other, so no
    // block slips past the wait. Calling this from inside a block would wait for itself.
    if (!processing_.exchange(false, std::memory_order_seq_cst)) return;
    // A rebuild does not stop the device (its restart waits for four
    // buffers and starts its clock again): the buffer under way ends, the
    // next ones pass the graph by.
    for (int spins = 0; inProcess_.load(std::memory_order_seq_cst); ++spins) {
      if (spins < 64) std::this_thread::yield();
      else std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return;
  }
  if (processing_.load()) return;
  processing_.store(true, std::memory_order_seq_cst);
  // The callback is installed at the first start and left in place until Shutdown; later calls
  // just flip the flag.
  if (!ownsDevice_ || callbackInstalled_) return;
  callbackInstalled_ = true;
  if (opened_) {
    // Installing the callback starts the device: the sampler waits for
    // blocks from now on, until the device is stopped.
    audioRunning_.store(true);
    SetSamplerAudioRunning(true);
  }
  SetAudioProcessCallback(
      [](void* self, TAudioTimeInfo& time, const TPtrArr& in, const TPtrArr& out) {
        static_cast<TQuorAudioGraph*>(self)->Process(time, in, out);
      },
      this);
}

void TQuorAudioGraph::RunEffects(TPlugList& chain, int32_t& channels, int32_t& pairIndex, float* left, float* right,
                                 float*& outLeft, float*& outRight) {
  // Plug-ins read one pair and write the other, in turn. After one plug-in the result lies in
  // scratch_, after two it is back in the bus's buffers. As scratch_ is shared, the caller has to
  // use the result before another chain runs.
  float* pairs[2][2] = {{left, right}, {scratch_[0], scratch_[1]}};
  const int32_t frames = device_.Frames;
  for (auto& el : chain) {
    float** cur = pairs[pairIndex % 2];
    float** other = pairs[(pairIndex + 1) % 2];
    if (el->Messager) el->Messager->DispatchMessages();
    if (el->SendItem) {
      TSendItem& s = *el->SendItem;
      if (s.Target)
        s.Target->AddInput(cur[0], channels == 1 ? cur[0] : cur[1], s.Level.load(std::memory_order_relaxed), frames);
      // A send taps the signal at its place in the chain and changes nothing, so the pairs are not
      // swapped.
      continue;
    }
    float* in[2] = {cur[0], channels == 1 ? cur[0] : cur[1]};
    float* ins[15];
    // The plug-in gets 15 pointers each way whatever it uses: inputs past the stereo pair read
    // silence and outputs past it are thrown away.
    for (int i = 0; i < 15; ++i) ins[i] = i < 2 ? in[i] : silent_;
    float* outs[15];
    for (int i = 0; i < 15; ++i) outs[i] = i < 2 ? other[i] : discard_;
    el->PlugIn->ProcessReplacing(ins, outs, frames);
    // The rest of the chain sees this plug-in's channel count, limited to the two that are carried
    // on.
    channels = std::min(el->Channels, 2);
    ++pairIndex;
  }
  outLeft = pairs[pairIndex % 2][0];
  outRight = pairs[pairIndex % 2][1];
}

void TQuorAudioGraph::RecomputeSilencing() {
  bool anySolo = false;
  ForEachBus([&](TBusNode* b) { anySolo |= b->SoloState.load(std::memory_order_relaxed) == 2; });
  ForEachBus([&](TBusNode* b) {
    const uint8_t solo = b->SoloState.load(std::memory_order_relaxed);
    // With any bus soloed, all others are silent, global ones included; otherwise just the muted
    // ones are. A silenced bus still runs its effects and sends, as Process tests the flag after
    // them.
    b->Silenced.store(anySolo ? solo != 2 : solo == 1, std::memory_order_relaxed);
  });
}

void TQuorAudioGraph::ApplyParam(const TMixerParamData& p) {
  // Kind 6 addresses no element: it starts the fade-out on all buses, as StopAndFlush asks.
  if (p.SubKind == 6) {
    for (auto& b : groupBuses_) b->Reset();
    for (auto& b : globalBuses_) b->Reset();
    return;
  }
  if (p.SubKind == 7) {
    for (TPlugElem* el : effectElements_)
      if (el == p.Element && el->SendItem) el->SendItem->Level.store(float(p.Value), std::memory_order_relaxed);
    return;
  }
  // The element is matched by address, so a change still queued for a bus that is gone does
  // nothing.
  TBusNode* bus = nullptr;
  for (auto& b : groupBuses_)
    if (b.get() == p.Element) bus = b.get();
  for (auto& b : globalBuses_)
    if (b.get() == p.Element) bus = b.get();
  if (!bus) return;
  switch (p.SubKind) {
    case 1: bus->Gain.store(float(p.Value), std::memory_order_relaxed); break;
    case 4: bus->InputGain.store(float(p.Value), std::memory_order_relaxed); break;
    case 2: bus->SoloState.store(p.Value == 1 ? 1 : 0, std::memory_order_relaxed); RecomputeSilencing(); break;
    case 3: bus->SoloState.store(p.Value == 1 ? 2 : 0, std::memory_order_relaxed); RecomputeSilencing(); break;
    // The value counts stereo pairs: pair 1 starts at output 2.
    case 5: bus->SetOutputIndex(int32_t(std::lround(p.Value)) * 2); break;
    default: break;
  }
}

void TQuorAudioGraph::DispatchGraphMessages() {
  TMidiMessageRec *first = nullptr, *last = nullptr;
  // These messages are handled before the channels render, so a new meter, bus gain or click holds
  // for the same buffer.
  if (!dueQueue_.PopDue(bufferEnd_ - 1, first, last)) return;
  for (TMidiMessageRec* rec = last; rec;) {
    TMidiMessageRec* later = rec == first ? nullptr : rec->Prev;
    switch (rec->Kind) {
      case kMsgBarPosition:
        if (rec->Data) {
          timeInfo_.Vst.timeSigNumerator = rec->Data->Bar.Numerator;
          timeInfo_.Vst.timeSigDenominator = rec->Data->Bar.Denominator;
          BarPosition.BarStartTick.store(rec->Data->Bar.BarStartTick, std::memory_order_relaxed);
          BarPosition.BarOffset.store(rec->Data->Bar.PlayOffset, std::memory_order_relaxed);
          BarPosition.Numerator.store(rec->Data->Bar.Numerator, std::memory_order_relaxed);
          BarPosition.Denominator.store(rec->Data->Bar.Denominator, std::memory_order_relaxed);
        }
        break;
      case kMsgMixerParam:
        if (rec->Data) ApplyParam(rec->Data->Param);
        break;
      case kMsgCallback:
        if (rec->Data && rec->Data->Callback.Proc) {
          const TCallbackData& c = rec->Data->Callback;
          // This runs on the audio thread in the middle of a buffer, so the callee has to be brief
          // and must not wait.
          c.Proc(c.Object, c.Code, bufferTime_, c.Value1, c.Value2);
        }
        break;
      case kMsgMetronome:
        if (metro_) metro_->Click(rec->Status, rec->Data1);
        break;
      case kMsgAudioRegion:
        if (auditioner_) PlayRegionMessage(*auditioner_, *rec, bufferTime_);
        break;
      default: break;
    }
    handBack_.Push(rec);
    rec = later;
  }
}

void TQuorAudioGraph::Process(TAudioTimeInfo& time, const TPtrArr& inputs, const TPtrArr& outputs) {
  inProcess_.store(true, std::memory_order_seq_cst);
  // The flag is tested after inProcess_ was set, which SetProcessing relies on. A graph that does
  // not own its device processes whenever it is called, as there is no device callback to hold
  // back.
  if (ownsDevice_ && !processing_.load(std::memory_order_seq_cst)) {
    // Being rebuilt (or going): silence, with the buffer's time for the
    // MIDI input; what is asked of the audio thread waits for processing.
    time.BufferTime =
        std::llround(double(time.SamplePosition - sampleBase_.load(std::memory_order_relaxed)) * timeScale_) +
        clockStart_.load(std::memory_order_acquire);
    inProcess_.store(false, std::memory_order_release);
    // No sampler voice is played here: what waits for a new block need not.
    AdvanceRenderEpoch();
    return;
  }
  ProcessBuffer(time, inputs, outputs);
  inProcess_.store(false, std::memory_order_release);
}

void TQuorAudioGraph::ProcessBuffer(TAudioTimeInfo& time, const TPtrArr& inputs, const TPtrArr& outputs) {
  int asked = 1;
  // In flushRequest_, 1 is a request, 2 a flush in progress and 0 none. The exchange to 2 keeps
  // WaitForFlush from taking back a request that is already being served.
  if (flushRequest_.compare_exchange_strong(asked, 2, std::memory_order_acq_rel)) {
    // With false the payloads are not released here; they travel back with their records.
    FlushQueues(false);
    flushRequest_.store(0, std::memory_order_release);
  }
  if (clearFading_.exchange(false, std::memory_order_acq_rel))
    ForEachBus([](TBusNode* b) { b->Fading = false; });
  if (stopFlush_.exchange(false, std::memory_order_acq_rel)) StopOnAudioThread();
  asked = 1;
  if (handOver_.compare_exchange_strong(asked, 2, std::memory_order_acq_rel)) {
    // A play handed over: what the last play queued goes (its note-offs
    // sound now) and fades out, and the clock jumps so that the start falls
    // due on a buffer boundary a lead later.
    const int64_t start = handOverTime_.load(std::memory_order_relaxed);
    if (handOverFlush_.load(std::memory_order_relaxed)) {
      FlushQueues(false);
      ForEachBus([](TBusNode* b) { b->Reset(); });
    }
    // The buffer at this position gets the time of the start less the lead. With a lead of 1024
    // frames, the start falls due 1024 frames from now.
    const int64_t leadFrames = HandOverLeadFrames();
    // Counted from the start's frame, the buffers' times round as on a
    // restarted device.
    sampleBase_.store(time.SamplePosition + leadFrames, std::memory_order_relaxed);
    clockStart_.store(start, std::memory_order_release);
    horizon_.store(0, std::memory_order_release);
    // Takes started from here on are timed on the new clock.
    RestartRecorders();
    // Input stamped from this buffer on is too.
    if (PlaybackSwitched) PlaybackSwitched();
    handOverStart_ = start;
    startDue_.store(true, std::memory_order_relaxed);
    // Raised once the new clock stands; it now equals the number HandOverPlayback returned, which
    // tells that caller the switch is done.
    playGeneration_.fetch_add(1, std::memory_order_acq_rel);
    handOver_.store(0, std::memory_order_release);
  }
  // Before any sampler channel, the metronome or the auditioner plays.
  SamplerBlockStart();
  // Worked out from the sample position each time, not by adding up buffer lengths, so rounding
  // errors do not build up over a long play.
  bufferTime_ = std::llround(double(time.SamplePosition - sampleBase_.load(std::memory_order_relaxed)) * timeScale_) +
                clockStart_.load(std::memory_order_acquire);
  bufferEnd_ = bufferTime_ + bufferDuration_;
  // A play stopped before its start has no start to come.
  if (!Playing.load(std::memory_order_acquire)) startDue_.store(false, std::memory_order_relaxed);
  if (startDue_.load(std::memory_order_relaxed) && bufferTime_ >= handOverStart_) {
    // The handed-over play starts with this buffer, as a play on a
    // restarted device would.
    startDue_.store(false, std::memory_order_relaxed);
    for (auto& n : channels_) {
      if (n->Kind() == TNodeKind::Sampler) {
        // Recorder and capture settings of sampler nodes are changed from other threads under this
        // lock; the other node kinds have none.
        std::lock_guard guard(static_cast<TDefSampNode*>(n.get())->Lock);
        n->Reset();
      } else {
        n->Reset();
      }
    }
    ForEachBus([](TBusNode* b) { b->Fading = false; });
  }
  publishedTime_.store(bufferTime_, std::memory_order_release);
  time.BufferTime = bufferTime_;
  timeInfo_.BufferTime = bufferTime_;
  timeInfo_.BufferDuration = bufferDuration_;
  // SystemTime counts in 100 ns steps, hence the factor to nanoseconds.
  timeInfo_.Vst.nanoSeconds = double(time.SystemTime) * 100.0;
  const int64_t horizon = horizon_.load(std::memory_order_acquire);
  // At most one chunk is asked for per buffer. Right after a start the horizon is 0, so the first
  // chunk is requested once less than 100 ms is left before time 0.
  if (Playing.load(std::memory_order_acquire) && horizon - bufferTime_ < kRenderAhead) {
    if (Offline && DirectRender) {
      horizon_.store(horizon + kRenderChunk, std::memory_order_release);
      DirectRender(kRenderChunk, horizon);
    } else if (RenderRequest) {
      // The new horizon first: the player may render and promote the window
      // before the request returns here.
      horizon_.store(horizon + kRenderChunk, std::memory_order_release);
      // When the request is refused the old horizon comes back, so the next buffer asks again for
      // the same stretch.
      if (!RenderRequest(kRenderChunk, horizon)) horizon_.store(horizon, std::memory_order_release);
    }
  }
  for (auto& b : globalBuses_) {
    BufClear(b->BufferLeft, device_.Frames);
    if (b->Stereo) BufClear(b->BufferRight, device_.Frames);
  }
  DispatchGraphMessages();
  if (timeCallback_) timeCallback_(timeInfo_);
  // Bus automation nodes are not among channels_ and are dispatched here, ahead of the buses that
  // use the gain. Those of effects wait for RunEffects.
  for (auto& n : autoBuses_) n->DispatchMessages();
  RenderChannels(time, inputs);
  // Group buses come first because their sends add to the global buses, which are mixed after
  // them.
  for (auto& b : groupBuses_) b->Process(outputs);
  for (auto& b : globalBuses_) b->Process(outputs);
  // The metronome and the auditioner are added behind the buses, so bus gains, effects, mutes and
  // fades do not touch them.
  if (!outputs.empty()) {
    float* left = outputs[0];
    float* right = outputs.size() > 1 ? outputs[1] : discard_;
    if (metro_ && !metro_->Notes().empty()) metro_->Render(left, right, device_.Frames);
    if (auditioner_ && !auditioner_->Notes().empty()) auditioner_->Render(left, right, device_.Frames);
  }
  if (MeteringOn.load(std::memory_order_relaxed)) {
    auto meter = [&](std::vector<std::unique_ptr<TMainIONode>>& nodes, const TPtrArr& bufs) {
      for (auto& n : nodes) {
        if (n->Left >= int32_t(bufs.size())) continue;
        n->Meter(bufs[size_t(n->Left)], n->Right >= 0 && n->Right < int32_t(bufs.size()) ? bufs[size_t(n->Right)] : nullptr,
                 device_.Frames);
      }
    };
    meter(mainInputs_, inputs);
    meter(mainOutputs_, outputs);
  }
  if (handBack_.First) reservoir_->GiveBack(handBack_.First, handBack_.Last);
  // StopAndFlush watches this count to learn when the fade has been played.
  framesProcessed_.fetch_add(device_.Frames, std::memory_order_release);
}

void TQuorAudioGraph::StartDevice() {
  audioRunning_.store(true);
  // Without an open device no audio thread runs blocks: the sampler must not
  // wait for one before it frees.
  if (!ownsDevice_ || !opened_) return;
  // The sampler hears of the running device before it starts, and in StopDevice after it has
  // stopped, so it does not take the device for idle while blocks are running.
  SetSamplerAudioRunning(true);
  StartAudio();
}

void TQuorAudioGraph::StopDevice() {
  if (ownsDevice_) {
    StopAudio();
    // Only now does no block run: the sampler may free without waiting.
    SetSamplerAudioRunning(false);
  }
  audioRunning_.store(false);
}

void TQuorAudioGraph::StartPlayback(const TRenderRequest& firstRender, int64_t startTime) {
  // While the device runs (idle, for thru and auditions) the audio thread
  // owns the buses and the node queues.
  const bool running = audioRunning_.load() && processing_.load();
  // The audio thread clears the flags itself at its next buffer, since it is using the buses at
  // the moment.
  if (running) clearFading_.store(true, std::memory_order_release);
  else
    ForEachBus([](TBusNode* b) { b->Fading = false; });
  startDue_.store(false, std::memory_order_relaxed);
  // The new play counts before the clock and the horizon change: the
  // player serves no render request of the last one after it.
  playGeneration_.fetch_add(1, std::memory_order_acq_rel);
  sampleBase_.store(0, std::memory_order_relaxed);
  clockStart_.store(startTime, std::memory_order_release);
  horizon_.store(0, std::memory_order_release);
  ResetBuffers();
  Playing.store(true);
  // A play from time 0 has its first chunk made here, without waiting for a buffer to ask for it.
  // The horizon follows once the events exist.
  if (startTime == 0 && firstRender) {
    firstRender(kRenderChunk, 0);
    horizon_.store(kRenderChunk, std::memory_order_release);
    // With no audio thread at work, the first buffer's events can be promoted and dispatched from
    // here. bufferTime_ and bufferEnd_ must be set first, as dispatching reads them.
    if (!running) {
      bufferTime_ = startTime;
      bufferEnd_ = bufferTime_ + bufferDuration_;
      PromoteRenderedEvents();
      for (auto& n : channels_) n->DispatchMessages();
      if (handBack_.First) reservoir_->GiveBack(handBack_.First, handBack_.Last);
    }
  }
  StartDevice();
}

bool TQuorAudioGraph::CanHandOverPlayback() const {
  // A hand-over is carried out by the audio thread, so it needs a device that is running blocks.
  return ownsDevice_ && opened_ && !Offline && audioRunning_.load() && processing_.load();
}

int64_t TQuorAudioGraph::LeadFramesFor(bool fading) const {
  // At least two buffers: the player queues the count-in and the first
  // events once the clock has switched; and 20 ms when a play is running,
  // which fades out first.
  const int64_t frames = std::max(device_.Frames, 1);
  const int64_t wanted = fading ? std::max<int64_t>(2 * frames, std::llround(device_.SampleRate * 0.02)) : 2 * frames;
  // Rounded up to whole buffers, so that the start falls on a buffer boundary. At 48000 Hz with
  // 128 frames, 20 ms is 960 frames and becomes 1024, or eight buffers.
  return (wanted + frames - 1) / frames * frames;
}

int64_t TQuorAudioGraph::HandOverLeadFrames() const {
  const int64_t asked = handOverLeadFrames_.load(std::memory_order_relaxed);
  // Until a hand-over has stored its own lead, the longer one for a running play is assumed.
  return asked > 0 ? asked : LeadFramesFor(true);
}

int64_t TQuorAudioGraph::HandOverLead() const { return std::llround(double(HandOverLeadFrames()) * timeScale_); }

uint32_t TQuorAudioGraph::HandOverPlayback(int64_t startTime, bool flush) {
  // A hand-over still waiting is replaced; one being done is waited for.
  for (int state = handOver_.load(std::memory_order_acquire);;) {
    // State 3 marks a request that is being written. The audio thread takes nothing but 1, so it
    // cannot read the fields below half changed.
    if (state == 2) {
      std::this_thread::yield();
      state = handOver_.load(std::memory_order_acquire);
    } else if (handOver_.compare_exchange_weak(state, 3, std::memory_order_acq_rel)) {
      break;
    }
  }
  handOverTime_.store(startTime, std::memory_order_relaxed);
  handOverFlush_.store(flush, std::memory_order_relaxed);
  // From a stop nothing fades: the play starts two buffers after the switch.
  handOverLeadFrames_.store(LeadFramesFor(Playing.load()), std::memory_order_relaxed);
  // The number playGeneration_ will have after the switch; the caller can compare the two to see
  // whether its play has begun.
  const uint32_t generation = playGeneration_.load(std::memory_order_acquire) + 1;
  // Readers of the position see the pre-roll until the switch is done.
  publishedTime_.store(startTime - HandOverLead(), std::memory_order_release);
  // The release makes the fields stored above visible to the audio thread when it takes the
  // request.
  handOver_.store(1, std::memory_order_release);
  Playing.store(true);
  return generation;
}

bool TQuorAudioGraph::TakeBackHandOver() {
  int asked = 1;
  // True means the request was withdrawn before the audio thread took it. Otherwise there was
  // none, or the switch has happened, and a switch in progress is waited out so that the caller
  // sees it finished.
  if (handOver_.compare_exchange_strong(asked, 0, std::memory_order_acq_rel)) return true;
  while (handOver_.load(std::memory_order_acquire) == 2) std::this_thread::yield();
  return false;
}

void TQuorAudioGraph::RestartRecorders() {
  // Called on the audio thread during a hand-over. ResetBuffers does the same for other threads,
  // with the route lock held.
  for (auto& node : channels_) {
    if (node->Kind() != TNodeKind::Sampler) continue;
    auto* n = static_cast<TDefSampNode*>(node.get());
    std::lock_guard guard(n->Lock);
    if (n->Recorder && !n->Capture) n->Recorder->Restart();
  }
}

void TQuorAudioGraph::FlushNode(TChannelNode& node, bool releaseNow) {
  TMidiMessageRec *first = nullptr, *last = nullptr;
  // Everything the node holds, in one chain.
  THandBack all;
  auto take = [&](TMidiQueue& q) {
    // The largest possible time as the limit empties the queue, whatever the messages' own times
    // are.
    if (q.PopDue(INT64_MAX, first, last)) {
      for (TMidiMessageRec* r = last; r;) {
        TMidiMessageRec* later = r == first ? nullptr : r->Prev;
        all.Push(r);
        r = later;
      }
    }
  };
  take(node.FutureQueue);
  take(node.Handler);
  for (TMidiMessageRec* r = node.Handler.TakeRamps(); r;) {
    TMidiMessageRec* next = r->Next;
    all.Push(r);
    r = next;
  }
  THandBack drop;
  for (TMidiMessageRec* r = all.First; r;) {
    TMidiMessageRec* next = r->Next;
    // Note-offs stay in the handler, moved to time 0 so that they do not wait for their old time;
    // without them the notes they belong to would go on sounding. Everything else is dropped.
    if (r->Kind == kMsgShort && (r->Status & 0xF0) == 0x80) {
      r->Time = 0;
      node.Handler.Insert(r);
    } else {
      drop.Push(r);
    }
    r = next;
  }
  if (drop.First && releaseNow) ReleasePayloads(drop.First, drop.Last);
  if (drop.First) reservoir_->GiveBack(drop.First, drop.Last);
}

void TQuorAudioGraph::FlushQueues(bool releaseNow) {
  TMidiMessageRec *first = nullptr, *last = nullptr;
  // The graph's own queues hold no channel notes, so nothing in them has to be kept.
  for (TMidiQueue* q : {&futureQueue_, &dueQueue_})
    if (q->PopDue(INT64_MAX, first, last)) {
      if (releaseNow) ReleasePayloads(first, last);
      reservoir_->GiveBack(first, last);
    }
  for (auto& n : channels_) FlushNode(*n, releaseNow);
  for (auto& n : autoBuses_) FlushNode(*n, releaseNow);
  for (auto& n : autoEffects_) FlushNode(*n, releaseNow);
}

// Returns once the queues have been flushed, by the audio thread or, after the time-out, by this
// one. FlushAllQueues calls it with the route lock held shared, so the nodes stay in place
// meanwhile.
void TQuorAudioGraph::WaitForFlush() {
  flushRequest_.store(1, std::memory_order_release);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (flushRequest_.load(std::memory_order_acquire) == 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  // The audio thread did not come round in time: take the request back and
  // flush here. Once it has taken it, wait for it to finish.
  int asked = 1;
  if (flushRequest_.compare_exchange_strong(asked, 0, std::memory_order_acq_rel)) {
    FlushQueues();
    return;
  }
  while (flushRequest_.load(std::memory_order_acquire) != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void TQuorAudioGraph::FlushAllQueues() {
  std::shared_lock lock(routeLock_);
  // While blocks are running the audio thread has to do the flush, as it is working on the same
  // queues.
  if (audioRunning_.load() && processing_.load()) WaitForFlush();
  else FlushQueues();
}

void TQuorAudioGraph::StopPlayback() {
  // The time information's transport flag is the audio thread's: the time
  // callback clears it in the next buffer.
  Playing.store(false);
  startDue_.store(false, std::memory_order_relaxed);
  // A play that has not started yet does not start after its stop.
  TakeBackHandOver();
  if (CanHandOverPlayback()) {
    // The audio thread flushes at its next buffer and sends the notes-off
    // made here; the stop does not wait for it.
    TMidiMessageRec* offs = NotesOffChain(1);
    // If an earlier stop's chain was not fetched yet, the new one replaces it and the old records
    // go back to the pool.
    if (TMidiMessageRec* old = stopNotesOff_.exchange(offs, std::memory_order_acq_rel)) {
      TMidiMessageRec* last = old;
      while (last->Next) last = last->Next;
      reservoir_->GiveBack(old, last);
    }
    // Set after the chain is in place, so an audio thread that sees the flag finds the chain as
    // well.
    stopFlush_.store(true, std::memory_order_release);
    return;
  }
  FlushAllQueues();
  AllNotesOff(1);
}

TMidiMessageRec* TQuorAudioGraph::NotesOffChain(int64_t time) {
  std::shared_lock lock(routeLock_);
  TMidiMessageRec* chain = nullptr;
  // Walked from the last entry to the first and linked in front, so the chain comes out in channel
  // order. The test before the decrement also covers an empty table.
  for (size_t p = pchannels_.size(); p-- > 0;) {
    if (!pchannels_[p].Node) continue;
    TMidiMessageRec* rec = reservoir_->GetNode();
    rec->Kind = kMsgShort;
    rec->PChannel = int32_t(p);
    rec->Time = time;
    rec->Status = uint8_t(0xB0 | (pchannels_[p].ChannelWord & 0x0F));
    // Controller 123 is MIDI's all notes off.
    rec->Data1 = 123;
    rec->Data2 = 0;
    rec->Next = chain;
    chain = rec;
  }
  return chain;
}

void TQuorAudioGraph::StopOnAudioThread() {
  // The flush has to come first: it keeps note-offs of status 0x80 and nothing else, so it would
  // drop the controller messages inserted below.
  FlushQueues(false);
  for (TMidiMessageRec* rec = stopNotesOff_.exchange(nullptr, std::memory_order_acq_rel); rec;) {
    TMidiMessageRec* next = rec->Next;
    rec->Next = nullptr;
    // The table may have been rebuilt since the stop made these records; one without a node goes
    // straight back.
    TChannelNode* node = NodeOf(rec->PChannel);
    if (node) {
      node->Handler.Insert(rec);
    } else {
      TMidiMessageRec* last = rec;
      reservoir_->GiveBack(rec, last);
    }
    rec = next;
  }
}

void TQuorAudioGraph::StopAndFlush() {
  PostParamChange(nullptr, 6, 0);
  // Only a play has sound to fade out; an idle device stops at once.
  if (Playing.load() && audioRunning_.load() && processing_.load()) {
    // Until the audio thread has played the fade's frames (with a time-out).
    const int64_t fade = std::lround(device_.SampleRate * 18.0 / 1000.0) + device_.Frames;
    // The wait covers the 18 ms fade plus one buffer, because the fade message is picked up at the
    // start of a buffer. At 48000 Hz with 480 frames that is 864 + 480 = 1344 frames.
    const int64_t start = FramesProcessed();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (FramesProcessed() - start < fade && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // With the device stopped no block uses the queues, so they can be flushed from this thread.
  StopDevice();
  {
    std::shared_lock lock(routeLock_);
    FlushQueues();
  }
  for (auto& n : channels_) n->Reset();
}

// Sends the same messages as NotesOffChain, but inserts them straight into the nodes' handlers,
// where they need no promotion.
void TQuorAudioGraph::AllNotesOff(int64_t time) {
  std::shared_lock lock(routeLock_);
  for (size_t p = 0; p < pchannels_.size(); ++p) {
    TChannelNode* node = pchannels_[p].Node;
    if (!node) continue;
    TMidiMessageRec* rec = reservoir_->GetNode();
    rec->Kind = kMsgShort;
    rec->PChannel = int32_t(p);
    rec->Time = time;
    rec->Status = uint8_t(0xB0 | (pchannels_[p].ChannelWord & 0x0F));
    rec->Data1 = 123;
    rec->Data2 = 0;
    node->Handler.Insert(rec);
  }
}

void TQuorAudioGraph::PromoteRenderedEvents() {
  std::shared_lock lock(routeLock_);
  TMidiMessageRec *first = nullptr, *last = nullptr;
  // Dispatching does not look into the future queues, so events become audible only after they
  // have been moved here. Events later than the horizon stay behind for the next chunk.
  const int64_t horizon = horizon_.load(std::memory_order_acquire);
  if (futureQueue_.PopDue(horizon, first, last)) dueQueue_.PushChain(first, last);
  for (auto& n : channels_)
    if (n->FutureQueue.PopDue(horizon, first, last)) n->Handler.PushChain(first, last);
  for (auto& n : autoBuses_)
    if (n->FutureQueue.PopDue(horizon, first, last)) n->Handler.PushChain(first, last);
  for (auto& n : autoEffects_)
    if (n->FutureQueue.PopDue(horizon, first, last)) n->Handler.PushChain(first, last);
}

void TQuorAudioGraph::RouteLocked(TMidiMessageRec* msg) {
  // Takes over the record: it ends up in one of the node's queues or back in the reservoir, so the
  // caller must not use it afterwards. The caller holds the route lock.
  TChannelNode* node = NodeOf(msg->PChannel);
  auto drop = [&] {
    msg->Next = nullptr;
    TMidiMessageRec* f = msg;
    TMidiMessageRec* l = msg;
    reservoir_->GiveBack(f, l);
  };
  if (!node) return drop();
  const TPChannelEntry& entry = pchannels_[size_t(msg->PChannel)];
  // The channel in the status byte gives way to the entry's own: 0x95 sent to an entry with
  // channel word 2 becomes 0x92.
  if ((msg->Kind == kMsgShort || msg->Kind == kMsgRamp) && msg->Status != 0xF0)
    msg->Status = uint8_t((msg->Status & 0xF0) | (entry.ChannelWord & 0x0F));
  if (msg->Kind == kMsgSysex && !node->TakesSysex()) return drop();
  if (msg->Kind == kMsgTranspose) msg->SetLowWord(int16_t(entry.ChannelWord));
  // Timed messages wait for promotion along with their chunk; those at time 0 or below go directly
  // to the queue that the next dispatch reads.
  if (msg->Time > 0) node->FutureQueue.Insert(msg);
  else node->Handler.Insert(msg);
}

void TQuorAudioGraph::RouteChannelMessage(TMidiMessageRec* message) {
  std::shared_lock lock(routeLock_);
  RouteLocked(message);
}

void TQuorAudioGraph::DropNow(TMidiMessageRec* message) {
  // The payload is released on the calling thread before the record returns to the pool.
  ReleaseMessagePayload(*message);
  message->Next = nullptr;
  TMidiMessageRec* f = message;
  TMidiMessageRec* l = message;
  reservoir_->GiveBack(f, l);
}

void TQuorAudioGraph::RouteAudition(TMidiMessageRec* message) {
  std::shared_lock lock(routeLock_);
  // Only sampler channels audition; a start they cannot prepare is dropped.
  if (!SamplerOf(message->PChannel) ||
      (message->Status == 0 && !TWaveAuditioner::PrepareRegion(AuditionRecordOf(*message))))
    return DropNow(message);
  RouteLocked(message);
}

void TQuorAudioGraph::PostAudition(TMidiMessageRec* message) {
  // Status 0 is a start, whose region has to be prepared before the audio thread sees it; other
  // messages pass unprepared.
  if (message->Status == 0 && (!auditioner_ || !TWaveAuditioner::PrepareRegion(AuditionRecordOf(*message))))
    return DropNow(message);
  dueQueue_.Insert(message);
}

void TQuorAudioGraph::PostGraphMessage(TMidiMessageRec* message) {
  // As in RouteLocked, a time above 0 means waiting for promotion and anything else goes to the
  // queue read by the next buffer.
  if (message->Time > 0) futureQueue_.Insert(message);
  else dueQueue_.Insert(message);
}

void TQuorAudioGraph::PostParamChange(void* element, int16_t subKind, double value) {
  TMidiMessageRec* rec = reservoir_->GetNodeWithBuffer();
  // When no record with a buffer is to be had, the change is lost without notice.
  if (!rec) return;
  rec->Kind = kMsgMixerParam;
  rec->Time = 0;
  rec->Data->Param = {element, subKind, value};
  dueQueue_.Insert(rec);
}

// MIDI thru: called only by the stamping of MIDI input, on the audio thread
// once its buffer is processed, so no node renders meanwhile and the nodes
// take the message without their locks.
void TQuorAudioGraph::SendToChannelNode(int32_t pchannel, int32_t shortMessage) {
  TChannelNode* node = NodeOf(pchannel);
  if (!node) return;
  // The message is packed with the status lowest: 0x403C90 unpacks to 0x90, 0x3C and 0x40, a
  // note-on for key 60 with velocity 64.
  uint8_t b[4] = {uint8_t(shortMessage), uint8_t(shortMessage >> 8), uint8_t(shortMessage >> 16), 0};
  b[0] = uint8_t((b[0] & 0xF0) | (pchannels_[size_t(pchannel)].ChannelWord & 0x0F));
  node->AcceptMidi(b, 3);
}

// ---- sampler channels: inputs, monitoring, recording ----

void TQuorAudioGraph::SetChannelInputRouting(int32_t left, int32_t right, int32_t pchannel) {
  std::shared_lock route(routeLock_);
  if (TDefSampNode* n = SamplerOf(pchannel)) {
    // A negative right channel makes the input mono, as ChannelInputIsStereo and the recorders
    // read it.
    n->InputLeft.exchange(left);
    n->InputRight.exchange(right);
  }
}

void TQuorAudioGraph::SetChannelMonitor(bool on, int32_t pchannel) {
  std::shared_lock route(routeLock_);
  if (TDefSampNode* n = SamplerOf(pchannel))
    if (n->Monitor.load() != on) n->Monitor.exchange(on);
}

bool TQuorAudioGraph::ChannelInputIsStereo(int32_t pchannel) const {
  std::shared_lock route(routeLock_);
  TDefSampNode* n = SamplerOf(pchannel);
  return n && n->InputRight.load() >= 0;
}

void TQuorAudioGraph::AttachRecorder(int32_t pchannel, IRecordWriter* writer) {
  std::shared_lock route(routeLock_);
  TDefSampNode* n = SamplerOf(pchannel);
  if (!n) return;
  std::unique_ptr<TRecordThread> recorder;
  // Without a writer the new recorder stays empty, and the swap below then just detaches the old
  // one and ends its capture.
  if (writer) {
    // The halves exist before the channel can capture into them.
    recorder = std::make_unique<TRecordThread>(n->InputRight.load() >= 0, device_.SampleRate, device_.Frames,
                                               device_.InputLatency + device_.OutputLatency);
    recorder->WaitStarted(1000);  // used anyway when it has not started by then
    recorder->SetWriter(writer);
  }
  {
    std::lock_guard guard(n->Lock);
    std::swap(n->Recorder, recorder);
    if (!n->Recorder) n->Capture = false;
  }
  // The old recorder stops outside the channel's lock.
  recorder.reset();
}

void TQuorAudioGraph::MoveRecorder(int32_t fromPChannel, int32_t toPChannel) {
  std::shared_lock route(routeLock_);
  TDefSampNode* from = SamplerOf(fromPChannel);
  TDefSampNode* to = SamplerOf(toPChannel);
  if (!from || !to || from == to) return;
  std::unique_ptr<TRecordThread> recorder;
  {
    // The two channels' locks are taken one after the other and not together, so two opposite
    // moves cannot block each other.
    std::lock_guard guard(from->Lock);
    recorder = std::move(from->Recorder);
    from->Capture = false;
  }
  if (!recorder) return;
  // Fitted to the new channel's input while it belongs to neither channel, so no block can be
  // writing into it.
  recorder->Reshape(to->InputRight.load() >= 0);
  {
    std::lock_guard guard(to->Lock);
    std::swap(to->Recorder, recorder);
    to->Capture = false;
  }
  // A recorder that the target channel had before is in this pointer now and ends outside the
  // lock.
  recorder.reset();
}

void TQuorAudioGraph::EnableChannelCapture(bool on, int32_t pchannel) {
  std::shared_lock route(routeLock_);
  if (TDefSampNode* n = SamplerOf(pchannel)) {
    std::lock_guard guard(n->Lock);
    // Restarted before capture is switched on, and under the same lock, so the take begins on a
    // fresh recorder.
    if (on && n->Recorder) n->Recorder->Restart();
    n->Capture = on;
  }
}

int64_t TQuorAudioGraph::EndChannelCapture(int32_t pchannel) {
  std::shared_lock route(routeLock_);
  TDefSampNode* n = SamplerOf(pchannel);
  if (!n) return 0;
  TRecordThread* recorder = nullptr;
  {
    std::lock_guard guard(n->Lock);
    // Capture ends before the flush, so no further buffers are added while the rest is being
    // written.
    n->Capture = false;
    recorder = n->Recorder.get();
  }
  if (!recorder) return 0;
  // No time-out: what the thread writes after we stop waiting would be lost.
  recorder->Flush();
  return recorder->TakeLostBuffers();
}

void TQuorAudioGraph::ResetBuffers() {
  std::shared_lock route(routeLock_);
  for (auto& node : channels_) {
    if (node->Kind() != TNodeKind::Sampler) continue;
    auto* n = static_cast<TDefSampNode*>(node.get());
    std::lock_guard guard(n->Lock);
    // A take being captured goes on whole: it is placed against the play
    // it began in.
    if (n->Recorder && !n->Capture) n->Recorder->Restart();
  }
}

// ---- the offline render's threads ----

namespace {
// 0 leaves the number to kDefaultRenderThreads; SetOfflineThreads stores negative values as 0.
std::atomic<int32_t> g_offlineThreads{0};
std::atomic<int32_t> g_lastOfflineThreads{1};
std::atomic<int64_t> g_offlineBlocks{0}, g_offlineBlocksAside{0};
// The busiest channel of a dense song takes about a third of a block's
// voices: past four threads the render gains little and burns more.
constexpr int32_t kDefaultRenderThreads = 4;
// An upper bound that also holds for a larger number set through SetOfflineThreads.
constexpr int32_t kMostRenderThreads = 8;
}  // namespace

void TQuorAudioGraph::SetOfflineThreads(int32_t most) { g_offlineThreads.store(std::max(most, 0)); }
TQuorAudioGraph::TOfflineStats TQuorAudioGraph::LastOfflineRender() {
  return {g_lastOfflineThreads.load(), g_offlineBlocks.load(), g_offlineBlocksAside.load()};
}

// Threads beside the calling one that take the jobs of a run one at a time,
// by index; the caller takes its share too and returns once every job is
// done. Nobody waits for a thread that comes late (a busy machine may not
// run it for a while): the jobs go to whoever asks first. Made for one
// render; a thread that cannot be started leaves fewer.
class TRenderWorkers {
 public:
  using TJob = void (*)(void* context, int32_t index);

  // The calling thread counts as one, so threads = 4 starts three. Each started thread gets a
  // scratch of its own, kept in scratch_ for as long as it runs.
  TRenderWorkers(int32_t threads, TJob job, void* context) : job_(job), context_(context) {
    threads_.reserve(size_t(std::max(threads - 1, 0)));
    for (int32_t i = 1; i < threads; ++i) {
      try {
        auto scratch = std::make_unique<TRenderScratch>();
        threads_.emplace_back([this, s = scratch.get()] { Work(s); });
        scratch_.push_back(std::move(scratch));
      } catch (const std::exception&) {
        break;
      }
    }
  }
  ~TRenderWorkers() {
    // Set before the generation changes, so a worker woken by the new generation also sees the
    // stop. Notifying without a look at sleeping_ reaches all that wait.
    stop_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_seq_cst);
    generation_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  TRenderWorkers(const TRenderWorkers&) = delete;
  TRenderWorkers& operator=(const TRenderWorkers&) = delete;

  int32_t Threads() const { return int32_t(threads_.size()) + 1; }

  void Run(int32_t count) {
    // Cleared before the ticket is published, since a worker may finish a job right after that.
    finished_.store(0, std::memory_order_relaxed);
    const uint32_t g = generation_.load(std::memory_order_relaxed) + 1;
    // One word holds generation, job count and next index, so they can be claimed together.
    // Generation 5 with 3 jobs is 5 in the upper half, 3 in bits 16 to 31 and 0 below. Count and
    // index must fit in 16 bits.
    ticket_.store(uint64_t(g) << 32 | uint64_t(uint32_t(count)) << 16, std::memory_order_release);
    generation_.store(g, std::memory_order_seq_cst);
    // The wake-up call is skipped while all workers are still spinning.
    if (sleeping_.load(std::memory_order_seq_cst) > 0) generation_.notify_all();
    Take(g);
    Await(finished_, [count](int32_t f) { return f == count; });
  }

 private:
  // Claims and runs jobs of generation g while there are any.
  void Take(uint32_t g) {
    uint64_t t = ticket_.load(std::memory_order_acquire);
    for (;;) {
      const uint32_t index = uint32_t(t & 0xFFFF), count = uint32_t(t >> 16 & 0xFFFF);
      // A worker that arrives late finds another generation or no index left, and takes nothing.
      if (uint32_t(t >> 32) != g || index >= count) return;
      // Adding 1 raises the index alone. The compare covers the whole word, so it fails if another
      // thread took the job or a new run began; t then holds the current ticket and is checked
      // again.
      if (!ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
      job_(context_, int32_t(index));
      // Whoever completes the last job wakes the caller, in case it has gone to sleep in Run.
      if (finished_.fetch_add(1, std::memory_order_seq_cst) + 1 == int32_t(count) &&
          sleeping_.load(std::memory_order_seq_cst) > 0)
        finished_.notify_all();
      t = ticket_.load(std::memory_order_acquire);
    }
  }
  // Waits until ready(value): a while awake (the serial part of a block
  // takes a few dozen microseconds), then asleep.
  template <class T, class F>
  void Await(std::atomic<T>& value, F ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(30);
    for (int spins = 0;; ++spins) {
      if (ready(value.load(std::memory_order_acquire))) return;
      _mm_pause();
      // The clock is read on every 64th turn only, as the read costs more than the check itself.
      if ((spins & 63) == 63 && std::chrono::steady_clock::now() > until) break;
    }
    for (T v; !ready(v = value.load(std::memory_order_acquire));) {
      // The waiter registers and then looks at the value again, while the other side changes the
      // value and then reads sleeping_. One of them sees the other, so no wake-up is missed.
      sleeping_.fetch_add(1, std::memory_order_seq_cst);
      if (value.load(std::memory_order_seq_cst) == v) value.wait(v, std::memory_order_acquire);
      sleeping_.fetch_sub(1, std::memory_order_seq_cst);
    }
  }
  void Work(TRenderScratch* scratch) {
    SetThreadRenderScratch(scratch);
    // Matches the initial generation, so a thread that starts after the first Run began still sees
    // a change and joins in.
    uint32_t seen = 0;
    for (;;) {
      Await(generation_, [&](uint32_t g) { return g != seen; });
      seen = generation_.load(std::memory_order_acquire);
      if (stop_.load(std::memory_order_relaxed)) break;
      // The rounding and denormal modes of the thread that renders the rest.
      SetAudioFpuControlWord();
      Take(seen);
    }
    SetThreadRenderScratch(nullptr);
  }

  const TJob job_;
  void* const context_;
  std::vector<std::thread> threads_;
  std::vector<std::unique_ptr<TRenderScratch>> scratch_;
  // The run's generation, its job count and the next job to take.
  std::atomic<uint64_t> ticket_{0};
  std::atomic<uint32_t> generation_{0};
  std::atomic<int32_t> finished_{0};
  // Counts threads asleep in Await on either value; 0 lets the other side skip the notification.
  std::atomic<int32_t> sleeping_{0};
  std::atomic<bool> stop_{false};
};

// A block may render its sampler channels' voices side by side only where
// that gives what rendering them in turn gives: no channel's voices wait on
// another's. Notes and voices come from pools all channels share, and which
// note a full pool misses depends on the order of takes; so the block goes
// side by side only when the pools' free notes and voices cover the most its
// note-ons could take. A channel that plays streamed samples or regions, or
// whose instrument may change within the block, renders in its turn (the
// streaming requests and buffers keep their order), as do plug-ins and
// every other node.
bool TQuorAudioGraph::PrepareAside() {
  asideNodes_.clear();
  asideVoices_.clear();
  int32_t notes = 0, voices = 0;
  const int64_t horizon = bufferEnd_ - 1;
  for (auto& node : channels_) {
    if (node->Kind() != TNodeKind::Sampler) continue;
    auto* n = static_cast<TDefSampNode*>(node.get());
    bool aside, streamed = false, changing = false;
    {
      std::lock_guard guard(n->Lock);
      // Evaluated under the channel's lock. A running capture, a sounding region or streamed
      // voices each keep the channel in its turn.
      aside = !(n->Capture && n->Recorder) && n->Regions.Notes().empty() && !n->Instrument.HasStreamedVoices();
    }
    TNodeMsgHandler& queue = n->Handler;
    queue.Lock();
    // Looks at the messages due in this buffer from the earliest on, without removing them; the
    // queue stays locked because other threads insert into it.
    for (TMidiMessageRec* rec = queue.Tail(); rec && rec->Time <= horizon; rec = rec->Prev) {
      if (rec->Kind == kMsgAudioRegion) {
        queue.Unlock();
        return false;
      }
      if (rec->Kind == kMsgTranspose) changing = true;
      if (rec->Kind != kMsgShort) continue;
      const uint8_t status = rec->Status & 0xF0;
      if (status == 0xC0) changing = true;
      if (status != 0x90 || rec->Data2 == 0) continue;
      ++notes;
      if (changing) {
        // After a program change or a transposition the voices of later notes cannot be predicted
        // from the present instrument, so the most a note can take is assumed.
        voices += kMaxNoteVoices;
        continue;
      }
      const uint8_t bytes[4] = {rec->Status, rec->Data1, rec->Data2, 0};
      voices += n->Instrument.MostVoicesForNote(n->OnKey(bytes), rec->Data2 & 0x7F, streamed);
    }
    queue.Unlock();
    if (aside && !changing && !streamed) {
      int32_t sounding = 0;
      for (const TPlayingNote* note : n->Instrument.Notes()) sounding += note->VoiceCount;
      asideNodes_.push_back(n);
      asideVoices_.push_back(sounding);
    }
  }
  // Notes and voices were added up over all sampler channels, including those that will render in
  // turn, since they draw on the same pools. With fewer than two channels there is nothing to
  // share out.
  if (asideNodes_.size() < 2 || notes > FreeNoteCount() || voices > FreeVoiceCount()) return false;
  // The busiest channels first, so that none of them starts last.
  asideOrder_.clear();
  for (size_t i = 0; i < asideNodes_.size(); ++i) asideOrder_.push_back(int32_t(i));
  // Voice counts of 4, 20 and 9 give the order 1, 2, 0. Being stable, the sort leaves channels
  // with equal counts in channel order.
  std::stable_sort(asideOrder_.begin(), asideOrder_.end(),
                   [this](int32_t a, int32_t b) { return asideVoices_[size_t(a)] > asideVoices_[size_t(b)]; });
  return true;
}

void TQuorAudioGraph::RenderChannels(TAudioTimeInfo& time, const TPtrArr& inputs) {
  if (Offline) g_offlineBlocks.fetch_add(1, std::memory_order_relaxed);
  // PrepareAside comes last in the test because it does real work: it fills the lists that the
  // code below uses.
  if (!workers_ || !Offline || !PrepareAside()) {
    for (auto& n : channels_) n->Render(time, inputs);
    return;
  }
  g_offlineBlocksAside.fetch_add(1, std::memory_order_relaxed);
  // Each channel collects its finished messages in a list of its own, as several threads cannot
  // push to handBack_ at once.
  for (TDefSampNode* n : asideNodes_) n->HandBackTo = &n->AsideHandBack;
  asideTime_ = &time;
  asideInputs_ = &inputs;
  SetPlayerPoolsShared(true);
  // Returns when all jobs are done, so the pointers to time and inputs set above are not used
  // beyond this call.
  workers_->Run(int32_t(asideNodes_.size()));
  SetPlayerPoolsShared(false);
  // The rest in channel order, each channel's finished messages where its
  // turn would have put them.
  size_t next = 0;
  for (auto& node : channels_) {
    // asideNodes_ was filled in channel order, so one index running along is enough to find its
    // members again.
    if (next < asideNodes_.size() && node.get() == asideNodes_[next]) {
      TDefSampNode* n = asideNodes_[next++];
      THandBack& mine = n->AsideHandBack;
      if (mine.First) {
        mine.Last->Next = handBack_.First;
        // With nothing collected before, the channel's last record also becomes the end of the
        // joined list.
        if (!handBack_.First) handBack_.Last = mine.Last;
        handBack_.First = mine.First;
        mine = {};
      }
      n->HandBackTo = nullptr;
      // The second half of a channel rendered aside: its output step runs here on the calling
      // thread, one channel after another.
      n->RenderOutputs();
    } else {
      node->Render(time, inputs);
    }
  }
}

void TQuorAudioGraph::RenderOffline(const TBlockCallback& block, int64_t startTime) {
  // The device must not be running meanwhile, since this thread calls Process itself and uses the
  // same nodes and queues.
  const int32_t frames = device_.Frames;
  ForEachBus([](TBusNode* b) { b->Fading = false; });
  sampleBase_.store(0, std::memory_order_relaxed);
  clockStart_.store(startTime, std::memory_order_release);
  horizon_.store(0, std::memory_order_release);
  struct TSaved {
    TDefSampNode* Node;
    bool Monitor, Capture;
  };
  std::vector<TSaved> saved;
  for (auto& node : channels_) {
    if (node->Kind() != TNodeKind::Sampler) continue;
    auto* n = static_cast<TDefSampNode*>(node.get());
    std::lock_guard guard(n->Lock);
    // Live input must not get into the render, so monitoring and capture are switched off and
    // their settings restored at the end.
    saved.push_back({n, n->Monitor.exchange(false), n->Capture});
    n->Capture = false;
  }
  if (offlineInputs_.empty()) {
    // At least two buffers each way, because the loop below reads outputs 0 and 1 whatever the
    // device has. They are made at the first render and kept.
    for (size_t i = 0; i < std::max<size_t>(device_.InputNames.size(), 2); ++i) offlineInputs_.push_back(NewBuffer());
    for (size_t i = 0; i < std::max<size_t>(device_.OutputNames.size(), 2); ++i)
      offlineOutputs_.push_back(NewBuffer());
  }
  for (float* in : offlineInputs_) BufClear(in, frames);
  // The render threads: as many as the machine has, the sampler channels
  // use and the switch allows.
  const int32_t asked = g_offlineThreads.load();
  int32_t threads = std::min<int32_t>(int32_t(std::thread::hardware_concurrency()), kMostRenderThreads);
  // With 12 hardware threads, three sampler channels and no number set, this gives min(8, 3, 4) =
  // 3. An unknown thread count is reported as 0, and the render then uses no helpers.
  threads = std::min({threads, int32_t(saved.size()), asked > 0 ? asked : kDefaultRenderThreads});
  std::unique_ptr<TRenderWorkers> workers;
  if (threads > 1) {
    try {
      workers = std::make_unique<TRenderWorkers>(
          threads,
          [](void* context, int32_t index) {
            auto* g = static_cast<TQuorAudioGraph*>(context);
            g->asideNodes_[size_t(g->asideOrder_[size_t(index)])]->RenderVoices(*g->asideTime_, *g->asideInputs_);
          },
          this);
      // Reserved up front for all sampler channels, so PrepareAside does not allocate during the
      // blocks.
      asideNodes_.reserve(saved.size());
      asideOrder_.reserve(saved.size());
      asideVoices_.reserve(saved.size());
    } catch (const std::exception&) {
      workers.reset();
    }
    if (workers && workers->Threads() < 2) workers.reset();
  }
  workers_ = workers.get();
  // Declared after workers and therefore destroyed before it: workers_ is null by the time the
  // threads are joined, also when an exception leaves the function.
  struct TForget {
    TRenderWorkers*& Workers;
    ~TForget() { Workers = nullptr; }
  } forget{workers_};
  g_lastOfflineThreads.store(workers ? workers->Threads() : 1);
  g_offlineBlocks.store(0);
  g_offlineBlocksAside.store(0);
  Offline = true;
  Playing.store(true);
  // Faster than real time the disk may fall behind: streamed voices wait for their blocks.
  if (SamplerModuleStarted()) SetStreamWaitForReads(&StreamingThread());
  std::vector<float> interleaved(size_t(frames) * 2);
  // The render changes the floating-point mode of the calling thread, so the caller's setting is
  // saved here and put back at the end.
  const unsigned callerCsr = _mm_getcsr();
  TAudioTimeInfo time;
  // Milliseconds times 10000 give the 100 ns units of SystemTime; from then on it advances by one
  // buffer length per block.
  time.SystemTime = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count() *
                    10000;
  time.SamplePosition = 0;
  time.SampleRate = device_.SampleRate;
  for (;;) {
    // Set again for each block, because the caller's callback runs on this thread in between.
    SetAudioFpuControlWord();
    // The buses add to the outputs, so these have to start from silence.
    for (float* out : offlineOutputs_) BufClear(out, frames);
    Process(time, offlineInputs_, offlineOutputs_);
    const float* left = offlineOutputs_[0];
    const float* right = offlineOutputs_[1];
    for (int32_t i = 0; i < frames; ++i) {
      interleaved[size_t(2 * i)] = left[i];
      interleaved[size_t(2 * i + 1)] = right[i];
    }
    // The size is in bytes, two channels of 4-byte floats: 512 frames make 4096. The time passed
    // along is the one Process wrote for this block.
    const bool go = block(interleaved.data(), frames * 2 * 4, time.BufferTime);
    std::this_thread::yield();
    time.SystemTime += bufferDuration_;
    time.SamplePosition += frames;
    if (!go) break;
  }
  // One more buffer runs with Playing off, so that the time callback sees the stop; its sound goes
  // nowhere.
  Playing.store(false);
  Process(time, offlineInputs_, offlineOutputs_);
  SetStreamWaitForReads(nullptr);
  Offline = false;
  _mm_setcsr(callerCsr);
  for (const TSaved& s : saved) {
    std::lock_guard guard(s.Node->Lock);
    s.Node->Monitor.store(s.Monitor);
    s.Node->Capture = s.Capture;
  }
}

}  // namespace quor
