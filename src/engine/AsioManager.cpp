/*
 * Takes a driver from selection to running sound. Init fills the driver list, OpenDriver or
 * SelectDriver makes one driver current, and CreateBuffers builds the driver halves, float buffers
 * and converters, which stay matched by position. SetProcessCallback then starts the driver, whose
 * thread enters through the two buffer switch callbacks and ends up in ProcessBuffers: input
 * halves to floats, the routine, floats to output halves. That thread reads the buffer vectors
 * without a lock, so they are rebuilt only while the driver is stopped. Notices travel the other
 * way, from Notify on the driver's thread to HandleNotices on the main thread.
 */
#include "engine/AsioManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/QuorRegistry.h"
#include "engine/MidiDevices.h"
#include "platform/AppMessages.h"
#include "platform/DebugTrace.h"
#include "platform/Prompts.h"

namespace quor {

namespace {

// Each notice is one bit, so several can wait together in notices_: a reset and a rate change give
// 1 | 4 = 5, and a repeated notice adds nothing.
constexpr uint32_t kNoticeReset = 1;
constexpr uint32_t kNoticeLatencies = 2;
constexpr uint32_t kNoticeRate = 4;

// Keeps the channels the driver has, each once, in their order.
void DropInvalidChannels(TActiveChannelArr& channels, int32_t count) {
  // With count 2, the list 1, 5, 1, 0 becomes 1, 0: the 5 is out of range and the second 1 is a
  // duplicate.
  TActiveChannelArr kept;
  for (int32_t c : channels)
    if (c >= 0 && c < count && std::find(kept.begin(), kept.end(), c) == kept.end())
      kept.push_back(c);
  channels = std::move(kept);
}

// The run time's general float format: shortest exact text, no trailing zeros.
std::string GeneralFloat(double v) {
  // 44100.0 gives "44100". The longest finite texts, such as -1.23456789012345e-308, take 22
  // characters, so the buffer has room.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

}  // namespace

TAsioManager::TAsioManager() = default;

// The driver holds this object as its callback target, so it must be stopped and released before
// the members go.
TAsioManager::~TAsioManager() { Close(); }

// Must run before a driver can be opened, as the list is empty until then. It also forgets the
// selected channels, which Close keeps.
void TAsioManager::Init() {
  Close();
  driverList_.clear();
  LoadAsioDriverList(driverList_);
  driver_.reset();
  driverIndex_ = -1;
  buffersCreated_ = false;
  started_ = false;
  selectedInputs_.clear();
  selectedOutputs_.clear();
  inInfos_.clear();
  outInfos_.clear();
}

// The current driver is closed before the index is checked, so a bad index also leaves no driver
// open. Close drops the process routine too, so it has to be set again after a change of driver.
bool TAsioManager::OpenDriver(int32_t index) {
  if (driver_) Close();
  if (index < 0 || index >= static_cast<int32_t>(driverList_.size())) return false;
  std::unique_ptr<IAudioDriver> d;
  if (CreateAsioDriver(driverList_[index], d)) {
    if (d->Init(form_ ? form_->WindowHandle() : nullptr) < 0) d.reset();
  }
  // Null here when creation or Init failed; driverIndex_ is -1 exactly then.
  driver_ = std::move(d);
  driverIndex_ = driver_ ? index : -1;
  return driver_ != nullptr;
}

// The settings are saved only after CreateBuffers succeeded, so the channels written are those
// ClampActiveChannels left. When the buffers fail, the driver may stay open and the saved settings
// stay as they were.
bool TAsioManager::SelectDriver(int32_t index) {
  if (OpenDriver(index)) CreateBuffers();
  if (buffersCreated_)
    QuorRegistry().SaveAsioConfig(driverList_[index].Name, selectedInputs_, selectedOutputs_);
  return buffersCreated_;
}

// The saved channels go straight into the selection, where they survive the Close inside
// OpenDriver and are checked by CreateBuffers. A saved name that is not in the list leaves index
// at -1, which brings up the dialog.
bool TAsioManager::OpenFromSettings() {
  std::string name;
  QuorRegistry().LoadAsioConfig(name, selectedInputs_, selectedOutputs_);
  int32_t index = -1;
  for (size_t i = 0; i < driverList_.size(); ++i)
    if (driverList_[i].Name == name) {
      index = static_cast<int32_t>(i);
      break;
    }
  if (form_) {
    if (index < 0) form_->ShowModal();
    else form_->ChooseDriver(index);
  } else if (index >= 0) {
    // Without the dialog nobody can choose another driver: a failure stays one.
    SelectDriver(index);
  }
  return buffersCreated_;
}

void TAsioManager::ClampActiveChannels() {
  int32_t ins = 0, outs = 0;
  if (!driver_ || driver_->GetChannels(ins, outs) != kAudioOK) return;
  // Numbers saved for another driver name channels this one lacks.
  DropInvalidChannels(selectedInputs_, ins);
  DropInvalidChannels(selectedOutputs_, outs);
  // With no valid channel left on either side, the first output is chosen so that there is
  // something to create buffers for.
  if (selectedInputs_.empty() && selectedOutputs_.empty()) {
    selectedOutputs_ = {0};
    return;
  }
  if (static_cast<int32_t>(selectedInputs_.size()) > ins) selectedInputs_.resize(ins);
  if (static_cast<int32_t>(selectedOutputs_.size()) > outs) selectedOutputs_.resize(outs);
}

// Success shows in buffersCreated_ alone; a refusal by the driver returns quietly, while an
// unsupported sample format throws. The driver is not started here.
void TAsioManager::CreateBuffers() {
  if (!driver_) return;
  if (buffersCreated_) DisposeBuffers();
  int32_t mn = 0, mx = 0, pref = 0, gran = 0;
  int32_t sizes;
  try {
    sizes = driver_->GetBufferSize(mn, mx, pref, gran);
  } catch (...) {
    // A driver that throws on this query is given up altogether, unlike one that merely answers
    // with an error, which stays open.
    driver_.reset();
    driverIndex_ = -1;
    return;
  }
  if (sizes != kAudioOK) return;
  ClampActiveChannels();
  bufferInfos_.clear();
  for (int32_t c : selectedOutputs_) bufferInfos_.push_back({0, c, {nullptr, nullptr}});
  for (int32_t c : selectedInputs_) bufferInfos_.push_back({1, c, {nullptr, nullptr}});
  frames_ = pref;
  buffersCreated_ = driver_->CreateBuffers(bufferInfos_.data(), static_cast<int32_t>(bufferInfos_.size()),
                                           frames_, this) == kAudioOK;
  if (!buffersCreated_) {
    bufferInfos_.clear();
    return;
  }
  const size_t outs = selectedOutputs_.size();
  inHalf0_.clear(), inHalf1_.clear(), outHalf0_.clear(), outHalf1_.clear();
  // Inputs follow the outputs in bufferInfos_: with outputs 0, 1 and input 3 selected, outs is 2
  // and input 3 is entry 2.
  for (size_t j = 0; j < selectedInputs_.size(); ++j) {
    inHalf0_.push_back(bufferInfos_[outs + j].Buffers[0]);
    inHalf1_.push_back(bufferInfos_[outs + j].Buffers[1]);
  }
  for (size_t j = 0; j < outs; ++j) {
    outHalf0_.push_back(bufferInfos_[j].Buffers[0]);
    outHalf1_.push_back(bufferInfos_[j].Buffers[1]);
  }
  // Counts bytes of the float buffers, whatever the driver's sample size: 512 frames give 2048. It
  // must be set before SetupConverters, which divides it by 4 again.
  bufferBytes_ = frames_ * 4;
  ReadChannelInfo();
  try {
    SetupConverters();
  } catch (...) {
    // A format we cannot convert: leave no half-made buffers behind.
    DisposeBuffers();
    throw;
  }
}

void TAsioManager::ReadChannelInfo() {
  if (!driver_) return;
  driver_->GetChannels(inputCount_, outputCount_);
  // ProcessBuffers divides by the rate, so 1.0 stands in when the driver reports none.
  if (driver_->GetSampleRate(sampleRate_) != kAudioOK) sampleRate_ = 1.0;
  if (!buffersCreated_) return;
  driver_->GetLatencies(inputLatency_, outputLatency_);
  // The lists cover all channels of the driver, not just the selected ones, so a channel number is
  // the index into them.
  outInfos_.assign(std::max(outputCount_, 0), TAudioChannelInfo{});
  inInfos_.assign(std::max(inputCount_, 0), TAudioChannelInfo{});
  for (int32_t c = 0; c < outputCount_; ++c) {
    outInfos_[c].Channel = c;
    outInfos_[c].IsInput = 0;
    driver_->GetChannelInfo(outInfos_[c]);
  }
  for (int32_t c = 0; c < inputCount_; ++c) {
    inInfos_[c].Channel = c;
    inInfos_[c].IsInput = 1;
    driver_->GetChannelInfo(inInfos_[c]);
  }
}

void TAsioManager::SetupConverters() {
  FreeConverters();
  const size_t floats = static_cast<size_t>(bufferBytes_ / 4);
  // Gathered in locals first: when a format has no converter the exception leaves the members as
  // FreeConverters emptied them.
  std::vector<TAsioConverter> inConv, outConv;
  for (int32_t c : selectedInputs_) inConv.push_back(GetAsioConverter(true, inInfos_.at(c).Type));
  for (int32_t c : selectedOutputs_) outConv.push_back(GetAsioConverter(false, outInfos_.at(c).Type));
  // Inputs come first here, the reverse of bufferInfos_. The store is not resized after this, so
  // the pointers taken below hold until FreeConverters.
  floatStore_.assign(selectedInputs_.size() + selectedOutputs_.size(), std::vector<float>(floats, 0.0f));
  for (size_t j = 0; j < selectedInputs_.size(); ++j) inFloats_.push_back(floatStore_[j].data());
  for (size_t j = 0; j < selectedOutputs_.size(); ++j)
    outFloats_.push_back(floatStore_[selectedInputs_.size() + j].data());
  inConverters_ = std::move(inConv);
  outConverters_ = std::move(outConv);
}

void TAsioManager::FreeConverters() {
  floatStore_.clear();
  inFloats_.clear();
  outFloats_.clear();
  inConverters_.clear();
  outConverters_.clear();
}

// The driver is stopped before anything is freed, since its thread uses the buffers and
// converters.
void TAsioManager::DisposeBuffers() {
  if (!driver_ || !buffersCreated_) return;
  if (started_) Stop();
  bufferInfos_.clear();
  driver_->DisposeBuffers();
  buffersCreated_ = false;
  FreeConverters();
}

void TAsioManager::Start() {
  if (!driver_) return;
  // Set before the driver starts, because its first buffer may arrive before Start returns.
  handshake_.store(4, std::memory_order_seq_cst);
  started_ = driver_->Start() == kAudioOK;
  if (!started_) return;
  // Up to 2.5 s, looked at every millisecond (four buffers take a few).
  for (int i = 0; i < 2500 && handshake_.load(std::memory_order_seq_cst) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TAsioManager::Stop() {
  if (!driver_ || !started_) return;
  driver_->Stop();
  started_ = false;
}

// The order matters: stop, dispose, then release the driver, as each step needs the one before it
// done. The routine is forgotten even when no driver is open.
void TAsioManager::Close() {
  if (!driver_) {
    routine_ = nullptr;
    object_ = nullptr;
    return;
  }
  if (started_) Stop();
  if (buffersCreated_) DisposeBuffers();
  driver_.reset();
  driverIndex_ = -1;
  inHalf0_.clear(), inHalf1_.clear(), outHalf0_.clear(), outHalf1_.clear();
  inInfos_.clear();
  outInfos_.clear();
  routine_ = nullptr;
  object_ = nullptr;
}

void TAsioManager::SetProcessCallback(TAudioProcessRoutine routine, void* object) {
  if (routine == routine_) return;
  // Stop returns only once no buffer is being processed, so the routine can
  // change at once.
  Stop();
  routine_ = routine;
  object_ = object;
  // A null routine therefore leaves the driver stopped.
  if (!routine_) return;
  const size_t floats = static_cast<size_t>(bufferBytes_ / 4);
  for (float* p : inFloats_) std::fill(p, p + floats, 0.0f);
  for (float* p : outFloats_) std::fill(p, p + floats, 0.0f);
  timeInfo_.SystemTime = 0;
  timeInfo_.SamplePosition = 0;
  timeInfo_.SampleRate = static_cast<int32_t>(std::nearbyint(sampleRate_));
  // One call on the caller's thread with silent input at position 0, before the driver runs. Its
  // output is not heard: ProcessBuffers zeroes the output floats before each call.
  routine_(object_, timeInfo_, inFloats_, outFloats_);
  Start();
}

// The pointers become invalid when the buffers are disposed or created again.
void TAsioManager::GetBufferPointers(TPtrArr& inputs, TPtrArr& outputs) const {
  inputs = inFloats_;
  outputs = outFloats_;
}

void TAsioManager::BufferSwitch(int32_t half) {
  savedTime_ = TAudioTime{};
  if (driver_->GetSamplePosition(savedTime_.SamplePosition, savedTime_.SystemTime) == kAudioOK)
    savedTime_.Flags = kTimeSystemTimeValid | kTimeSamplePositionValid;
  ProcessBuffers(half, savedTime_);
}

void TAsioManager::ProcessBuffers(int32_t half, TAudioTime& asioTime) {
  const int64_t systemNs = AsioSamplesToInt64(asioTime.SystemTime);
  const int64_t position = AsioSamplesToInt64(asioTime.SamplePosition);
  // The start handshake: the fourth buffer after Start measures the time of
  // sample 0 and releases the waiting Start.
  if (handshake_.load(std::memory_order_seq_cst) >= 0) {
    // The result is in units of 100 ns. At 48000 Hz, a system time of 2000000000 ns and position
    // 48000 give 20000000 - 10000000 = 10000000, the moment of sample 0.
    if (handshake_.load(std::memory_order_seq_cst) == 1)
      sampleZeroTime_.store(static_cast<int64_t>(std::nearbyint(
                                systemNs / 100.0 - static_cast<double>(position) * 10000000.0 / sampleRate_)),
                            std::memory_order_release);
    // Start is released at 0; the next buffer takes the count to -1, and from then on this block
    // is skipped until another Start.
    handshake_.fetch_sub(1, std::memory_order_seq_cst);
  }
  if (routine_) {
    // The floating-point state belongs to the thread, and this one is the driver's, so it is set
    // for each buffer. The converters rely on its rounding mode.
    SetAudioFpuControlWord();
    const auto& inHalf = half == 0 ? inHalf0_ : inHalf1_;
    const auto& outHalf = half == 0 ? outHalf0_ : outHalf1_;
    const size_t bytes = static_cast<size_t>(bufferBytes_);
    // A channel the routine leaves unwritten is thus silent instead of repeating the last buffer.
    for (float* p : outFloats_) std::memset(p, 0, bytes);
    for (size_t j = 0; j < inConverters_.size(); ++j) inConverters_[j](inHalf[j], inFloats_[j], frames_);
    timeInfo_.SystemTime = static_cast<int64_t>(std::nearbyint(systemNs / 100.0));
    timeInfo_.SamplePosition = position;
    timeInfo_.SampleRate = static_cast<int32_t>(std::nearbyint(sampleRate_));
    routine_(object_, timeInfo_, inFloats_, outFloats_);
    for (size_t j = 0; j < outConverters_.size(); ++j) outConverters_[j](outFloats_[j], outHalf[j], frames_);
  }
  driver_->OutputReady();
  // Input that came in during this buffer gets its time, plus its frame in
  // the buffer where the backend knows it (in song time units).
  StampMidiInput(timeInfo_.BufferTime, 10000000.0 / sampleRate_);
}

// ---- driver callbacks (driver's thread) ----

void TAsioManager::BufferSwitch(int32_t half, int32_t directProcess) {
  // Our drivers always ask for direct processing; nothing is deferred.
  if (directProcess == 1) BufferSwitch(half);
}

// The driver supplies the time itself, so its sample position is not queried as in BufferSwitch.
int32_t TAsioManager::BufferSwitchTimeInfo(TAudioTime& time, int32_t half, int32_t directProcess) {
  if (directProcess == 1) ProcessBuffers(half, time);
  return 0;
}

void TAsioManager::SampleRateDidChange(double rate) {
  // Stored before the notice is raised, so HandleNotices finds the new rate.
  changedRate_.store(rate, std::memory_order_release);
  Notify(kNoticeRate);
}

int32_t TAsioManager::Message(int32_t selector, int32_t value) {
  switch (selector) {
    // A 1 means that the selector is known, not that its answer is yes: time code gets 1 here but
    // 0 when asked directly.
    case kAudioSelectorSupported:
      switch (value) {
        case kAudioEngineVersion:
        case kAudioResetRequest:
        case kAudioResyncRequest:
        case kAudioLatenciesChanged:
        case kAudioSupportsTimeInfo:
        case kAudioSupportsTimeCode: return 1;
        default: return 0;  // a buffer-size change is handled all the same
      }
    case kAudioEngineVersion: return 2;
    case kAudioResetRequest:
    case kAudioBufferSizeChange: Notify(kNoticeReset); return 1;
    case kAudioResyncRequest: return 0;
    case kAudioLatenciesChanged: Notify(kNoticeLatencies); return 1;
    case kAudioSupportsTimeInfo: return 1;
    case kAudioSupportsTimeCode: return 0;
    default: return 0;
  }
}

void TAsioManager::Notify(uint32_t notice) {
  // The bit goes in before the wake-up is set, and HandleNotices clears the wake-up before taking
  // the bits. A notice arriving in between sets the wake-up again, so the worst case is one run
  // with nothing to do; the reverse order could leave a notice waiting unseen.
  notices_.fetch_or(notice, std::memory_order_acq_rel);
  wakeup_.Set();
}

// ---- main thread ----

void TAsioManager::HandleNotices() {
  wakeup_.Clear();
  const uint32_t n = notices_.exchange(0, std::memory_order_acq_rel);
  if (n & kNoticeReset) {
    PostAppMessage(TAppTarget::MainWindow, kMsgAudioRestart, 0, 1);
    DebugTrace("resetrequest from driver");
    if (form_) form_->EndModal(kModalAbort);
  }
  if (n & kNoticeLatencies) ShowLatencies();
  if (n & kNoticeRate)
    Prompts().Message("The sample rate has been changed to " +
                          GeneralFloat(changedRate_.load(std::memory_order_acquire)),
                      "");
}

void TAsioManager::ShowLatencies() {
  if (!driver_) return;
  driver_->GetLatencies(inputLatency_, outputLatency_);
  if (form_) form_->ShowLatencies(inputLatency_, outputLatency_);
}

int32_t TAsioManager::ShowConfigDialog() {
  if (!form_) return kModalNone;
  if (form_->Visible()) {
    form_->Refresh();
    return 0;
  }
  // The restart is posted whatever the dialog answers, cancelling included.
  const int32_t result = form_->ShowModal();
  PostAppMessage(TAppTarget::MainWindow, kMsgAudioRestart, 0, 0);
  return result;
}

std::string TAsioManager::DriverName() const {
  std::string name;
  if (driver_) driver_->GetDriverName(name);
  return name;
}

int32_t TAsioManager::DriverVersion() const { return driver_ ? driver_->GetDriverVersion() : 0; }

int32_t TAsioManager::BufferSizes(int32_t& minSize, int32_t& maxSize, int32_t& preferred,
                                  int32_t& granularity) const {
  if (!driver_) return kAudioNotPresent;
  return driver_->GetBufferSize(minSize, maxSize, preferred, granularity);
}

bool TAsioManager::CanSampleRate(double rate) const {
  return driver_ && driver_->CanSampleRate(rate) == kAudioOK;
}

bool TAsioManager::SetSampleRate(double rate) {
  // Also false without a driver, which makes the call below valid.
  if (!CanSampleRate(rate)) return false;
  const bool ok = driver_->SetSampleRate(rate) == kAudioOK;
  // Read again even after a refusal, so sampleRate_ follows what the driver reports rather than
  // what was asked for.
  ReadChannelInfo();
  return ok;
}

}  // namespace quor
