/*
 * Runs audio on the process cycle of a shared JACK client, one cycle being one buffer. Init
 * registers the ports, joins the client's users and connects to the physical ports; from then on
 * JackProcess is called every cycle, whether started or not. Start and Stop only open and close
 * the base class's gate, which decides between delivering a buffer and writing silence. Changes on
 * the server reach the engine as messages, and only while buffers exist, since the callbacks are
 * set only then.
 */
#include "platform/audio/JackAudio.h"

#include <algorithm>
#include <cstring>

namespace quor {

namespace {

// The physical ports with the given flags, in the server's order.
std::vector<std::string> PhysicalPorts(jack_client_t* c, unsigned long flags) {
  std::vector<std::string> names;
  const char** ports = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
  if (ports) {
    // The array ends with a null pointer and belongs to libjack, so the names are copied before it
    // is freed.
    for (const char** p = ports; *p; ++p) names.emplace_back(*p);
    jack_free(ports);
  }
  return names;
}

}  // namespace

TJackAudioDriver::TJackAudioDriver() = default;

TJackAudioDriver::~TJackAudioDriver() {
  // Done here and not left to the base class, whose destructor neither stops nor disposes, and
  // while this class's overrides still apply.
  Stop();
  if (BuffersCreated()) DisposeBuffers();
  Release();
}

void TJackAudioDriver::Release() {
  if (!client_) return;
  // Leaves the client's users before the ports go, because a running cycle still reads them
  // through JackProcess.
  if (registered_) client_->RemoveUser(this);
  registered_ = false;
  if (!client_->IsShutDown()) {
    for (jack_port_t* p : inPorts_) jack_port_unregister(client_->Handle(), p);
    for (jack_port_t* p : outPorts_) jack_port_unregister(client_->Handle(), p);
  }
  inPorts_.clear();
  outPorts_.clear();
  // Gives up this driver's share; the client itself closes when its last owner lets go.
  client_.reset();
}

int32_t TJackAudioDriver::Init(void*) {
  // Makes a second Init start afresh instead of registering the same port names twice.
  Release();
  client_ = TJackClient::Acquire();
  if (!client_) return -1;
  jack_client_t* c = client_->Handle();
  // Our inputs take the physical capture ports (outputs of the server).
  const auto capture = PhysicalPorts(c, JackPortIsOutput);
  const auto playback = PhysicalPorts(c, JackPortIsInput);
  // At least two ports each way, even without hardware: no capture ports and 8 playback ports give
  // in_1, in_2 and out_1 to out_8, with the inputs left unconnected.
  const size_t nIn = std::max<size_t>(2, capture.size());
  const size_t nOut = std::max<size_t>(2, playback.size());
  for (size_t i = 0; i < nIn; ++i) {
    jack_port_t* p = jack_port_register(c, ("in_" + std::to_string(i + 1)).c_str(),
                                        JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!p) {
      // Also unregisters the ports made so far.
      Release();
      return -1;
    }
    inPorts_.push_back(p);
  }
  for (size_t i = 0; i < nOut; ++i) {
    jack_port_t* p = jack_port_register(c, ("out_" + std::to_string(i + 1)).c_str(),
                                        JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!p) {
      Release();
      return -1;
    }
    outPorts_.push_back(p);
  }
  rate_ = client_->SampleRate();
  SetLayout(static_cast<int32_t>(nIn), static_cast<int32_t>(nOut), kSampleFloat32LSB);
  // The client is already active, so JackProcess may run before this call returns. The ports, the
  // rate and the layout must therefore be complete by now.
  if (!client_->AddUser(this)) {
    Release();
    return -1;
  }
  registered_ = true;
  // Bounded by the physical ports, of which there are never more than our own, so the index stays
  // in range. A failed connection does not fail Init.
  for (size_t i = 0; i < capture.size(); ++i)
    jack_connect(c, capture[i].c_str(), jack_port_name(inPorts_[i]));
  for (size_t i = 0; i < playback.size(); ++i)
    jack_connect(c, jack_port_name(outPorts_[i]), playback[i].c_str());
  // Success is any value that is not negative.
  return 1;
}

int32_t TJackAudioDriver::GetDriverVersion() { return TJackClient::LibraryVersion(); }

std::string TJackAudioDriver::ChannelName(bool isInput, int32_t channel) const {
  return (isInput ? "in_" : "out_") + std::to_string(channel + 1);
}

std::string TJackAudioDriver::PortName(bool isInput, int32_t channel) const {
  const auto& ports = isInput ? inPorts_ : outPorts_;
  if (channel < 0 || channel >= static_cast<int32_t>(ports.size())) return {};
  return jack_port_name(ports[channel]);
}

int32_t TJackAudioDriver::Start() {
  if (!client_) return kAudioNotPresent;
  if (!BuffersCreated()) return kAudioInvalidMode;
  if (client_->IsShutDown()) return kAudioHardwareFailure;
  // A second Start during a run keeps the position and the half as they are.
  if (Running()) return kAudioOK;
  // Reset while the gate is still closed, when JackProcess does not touch it.
  half_ = 0;
  OpenGate();
  return kAudioOK;
}

int32_t TJackAudioDriver::Stop() {
  CloseGate();
  return kAudioOK;
}

int32_t TJackAudioDriver::GetLatencies(int32_t& input, int32_t& output) {
  if (!client_ || client_->IsShutDown()) return kAudioNotPresent;
  jack_latency_range_t in{0, 0}, out{0, 0};
  if (!inPorts_.empty()) jack_port_get_latency_range(inPorts_[0], JackCaptureLatency, &in);
  if (!outPorts_.empty()) jack_port_get_latency_range(outPorts_[0], JackPlaybackLatency, &out);
  // The first port of each direction speaks for all of them, with the longest latency of its
  // range.
  input = static_cast<int32_t>(in.max);
  output = static_cast<int32_t>(out.max);
  return kAudioOK;
}

int32_t TJackAudioDriver::GetBufferSize(int32_t& minSize, int32_t& maxSize, int32_t& preferred,
                                        int32_t& granularity) {
  if (!client_ || client_->IsShutDown()) return kAudioNotPresent;
  // The server fixes the period, so the range is a single size.
  minSize = maxSize = preferred = static_cast<int32_t>(client_->BufferSize());
  granularity = 0;
  return kAudioOK;
}

bool TJackAudioDriver::AcceptsFrames(int32_t frames) {
  return client_ && !client_->IsShutDown() &&
         frames == static_cast<int32_t>(client_->BufferSize());
}

int32_t TJackAudioDriver::CanSampleRate(double rate) {
  if (!client_) return kAudioNotPresent;
  return rate == rate_ ? kAudioOK : kAudioInvalidParameter;
}

int32_t TJackAudioDriver::GetSampleRate(double& rate) {
  if (!client_) return kAudioNotPresent;
  rate = rate_;
  return kAudioOK;
}

int32_t TJackAudioDriver::SetSampleRate(double rate) {
  // The server owns the rate.
  return CanSampleRate(rate);
}

void TJackAudioDriver::JackProcess(jack_nframes_t frames) {
  const bool running = EnterBuffer();
  // A period that differs from the buffers, say 512 frames against 256, would overrun the halves,
  // so it is answered with silence and the position stands still.
  const bool deliver = running && static_cast<int32_t>(frames) == Frames();
  const size_t bytes = static_cast<size_t>(frames) * sizeof(float);
  if (deliver) {
    for (int32_t c = 0; c < Inputs(); ++c)
      if (void* half = InputHalf(c, half_))
        std::memcpy(half, jack_port_get_buffer(inPorts_[c], frames), bytes);
    // Inputs are copied in before this call and outputs copied out after it, so the engine's
    // output leaves in the same cycle.
    DeliverBuffer(half_, MonotonicNs(), rate_);
  }
  // Every output is written in every cycle, with zeros where there is nothing to play, because
  // JACK does not promise a cleared buffer.
  for (int32_t c = 0; c < Outputs(); ++c) {
    void* port = jack_port_get_buffer(outPorts_[c], frames);
    void* half = deliver ? OutputHalf(c, half_) : nullptr;
    if (half) std::memcpy(port, half, bytes);
    else std::memset(port, 0, bytes);
  }
  if (deliver) half_ ^= 1;
  // Left only after the last copy, so Stop, and the freeing that follows it in DisposeBuffers,
  // waits for the whole cycle.
  if (running) LeaveBuffer();
}

void TJackAudioDriver::JackBufferSizeChanged(jack_nframes_t frames) {
  // Until the buffers are made again for the new period the callback stays
  // silent (JackProcess checks the size).
  if (!BuffersCreated() || static_cast<int32_t>(frames) == Frames()) return;
  // The message carries the new size; the engine has to make its buffers again to be heard.
  if (IAudioCallbacks* cb = Callbacks()) cb->Message(kAudioBufferSizeChange, static_cast<int32_t>(frames));
}

void TJackAudioDriver::JackSampleRateChanged(jack_nframes_t rate) {
  if (static_cast<double>(rate) == rate_) return;
  if (IAudioCallbacks* cb = Callbacks()) cb->SampleRateDidChange(rate);
}

void TJackAudioDriver::JackShutdown() {
  if (IAudioCallbacks* cb = Callbacks()) cb->Message(kAudioResetRequest, 0);
}

}  // namespace quor
