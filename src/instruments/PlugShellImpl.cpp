/*
 * Loads VST 2 libraries, drives each plug-in through its effect record and keeps the host's list
 * of them. Open loads the library, checks the record, sets the plug-in up and reads its
 * properties; Close ends it, and the library goes later, with the next load or the instance. Most
 * calls pass through Dispatch, which answers 0 while no record is held. TVstHost owns the
 * instances and publishes a snapshot after each change to its list, so that callbacks can find an
 * instance by its record without a lock.
 */
#include "instruments/PlugShellImpl.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "instruments/VstHostState.h"
#include "platform/EQuor.h"

namespace quor {

using namespace vst2;

namespace {

constexpr const char* kNotValid = "Not a valid Vst Plugin.";
constexpr const char* kLoadingFailed = "Loading failed!";
constexpr const char* kNoMagic = "There is no magic in it... failed!";
// A shell that never stops naming sub-plug-ins would hang the open.
constexpr int kMaxShellNames = 1024;

// Texts answered by plug-ins: a cleared buffer, read up to its first zero.
struct TTextBuffer {
  std::array<char, 256> Bytes{};
  // Stops at 255 characters, so a plug-in that fills all 256 bytes without a zero still gives a
  // bounded text.
  std::string Text() const { return std::string(Bytes.data(), ::strnlen(Bytes.data(), 255)); }
};

// stat follows links, so a link to a regular file counts as one.
bool IsRegularFile(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// ---- module data ----

namespace vsthost {

std::atomic<TVstHost*> g_host{nullptr};
std::atomic<float> g_sampleRate{44100.0f};
std::atomic<int32_t> g_blockSize{2048};
std::atomic<int32_t> g_canDo{0};
TInsideSlot g_callbacksInside[kInsideSlots];

// A thread takes the next slot in turn on its first call and keeps it. With more threads than
// slots some share one, which works because a slot holds a count and not a flag.
TInsideSlot& InsideSlot() {
  static std::atomic<int> next{0};
  thread_local TInsideSlot& slot = g_callbacksInside[next.fetch_add(1, std::memory_order_relaxed) % kInsideSlots];
  return slot;
}

// The slots are read one after another, so a callback may enter behind the scan. Publish allows
// for that: it exchanges the snapshot first, and a late callback then loads the new one. The
// sequentially consistent order of exchange and loads is what this rests on.
bool NoCallbackInside() {
  for (const TInsideSlot& s : g_callbacksInside)
    if (s.Count.load(std::memory_order_seq_cst) != 0) return false;
  return true;
}
std::atomic<TVstHostUi*> g_ui{nullptr};

}  // namespace vsthost

using namespace vsthost;

// Release here pairs with the acquire in VstHostUi, so a thread that sees the pointer also sees
// the object as it was built.
void SetVstHostUi(TVstHostUi* ui) { g_ui.store(ui, std::memory_order_release); }
TVstHostUi* VstHostUi() { return g_ui.load(std::memory_order_acquire); }
TVstHost* VstHost() { return g_host.load(std::memory_order_acquire); }
float ReportedSampleRate() { return g_sampleRate.load(std::memory_order_relaxed); }
void SetReportedSampleRate(float rate) { g_sampleRate.store(rate, std::memory_order_relaxed); }
int32_t ReportedBlockSize() { return g_blockSize.load(std::memory_order_relaxed); }

// ---- TVstPlugIn ----

TVstPlugIn::~TVstPlugIn() {
  // An instance freed while open is closed first, so the plug-in never runs
  // on in a library that is gone.
  if (EditorForm) CloseEditor();
  if (opened_) Close();
  UnloadLibrary();
}

void TVstPlugIn::SetFileName(const std::string& file) {
  fileName_ = file;
  const size_t slash = file.rfind('/');
  // The folder keeps its closing slash: "/usr/lib/vst/a.so" gives "/usr/lib/vst/". A name without
  // a slash gives an empty folder.
  folder_ = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// Does nothing when the state already fits. Switching on can throw EQuor out of Open, and opened_
// is then still false.
void TVstPlugIn::SetActive(bool on) {
  if (on == opened_) return;
  if (on) {
    Open();
  } else {
    Close();
  }
}

// -1 stands for not known, as 0 is a valid count or delay.
void TVstPlugIn::ClearProperties() {
  NumInputs = NumOutputs = NumPrograms = PlugVersion = InitialDelay = -1;
  UniqueIdText.clear();
  Flags = 0;
}

bool TVstPlugIn::UnloadLibrary() {
  ClearProperties();
  // Cleared before the library goes, since the record belongs to the plug-in and its functions lie
  // in that library.
  effect_.store(nullptr, std::memory_order_release);
  return library_.Unload();
}

// Drops any earlier library first, then reports how far it got: NoEntry when the file or its entry
// point is missing, NoRecord when the entry returned null. Open turns the two into different
// messages. The magic number is not looked at here, so Loaded and the OnLoaded call do not yet
// mean that Open will accept the record.
TVstPlugIn::TLoad TVstPlugIn::Load(const std::string& file) {
  UnloadLibrary();
  if (!IsRegularFile(file) || !library_.Load(file)) return TLoad::NoEntry;
  EntryProc entry = library_.Entry();
  if (!entry) {
    library_.Unload();
    return TLoad::NoEntry;
  }
  AEffect* effect;
  {
    TFpuGuard fpu;
    // A plug-in may call back from within its entry. effect_ is still null at that point, so Find
    // cannot match the record to this instance yet.
    effect = entry(&VstHostCallback);
  }
  if (!effect) {
    library_.Unload();
    return TLoad::NoRecord;
  }
  effect_.store(effect, std::memory_order_release);
  if (OnLoaded) OnLoaded(*this);
  return TLoad::Loaded;
}

bool TVstPlugIn::LoadPlugin(const std::string& file) { return Load(file) == TLoad::Loaded; }

void TVstPlugIn::Open() {
  if (opened_) Close();  // never load over a plug-in that is still open
  const TLoad load = Load(fileName_);
  TFpuGuard fpu;
  editorOpen_ = false;
  needsIdle_.store(false, std::memory_order_relaxed);
  AEffect* e = Effect();
  if (!e) throw EQuor(load == TLoad::NoRecord ? kLoadingFailed : kNotValid);
  if (e->magic != kEffectMagic) {
    // The library stays loaded until the instance goes; nothing calls into
    // a record that is not a plug-in's.
    effect_.store(nullptr, std::memory_order_release);
    throw EQuor(kNoMagic);
  }
  // With an id of 0 the names are asked for until the answer is 0 or 1024 calls are made; they are
  // not kept.
  if (e->uniqueID == 0) {
    std::string name;
    for (int i = 0; i < kMaxShellNames && ShellGetNextPlugin(name) != 0; ++i) {
    }
  }
  Dispatch(effOpen);
  CanDo("bypass");
  // Rate and block size are set while processing is still off, since VST 2 plug-ins commonly size
  // their buffers when MainsChanged switches them on.
  SetSampleRate(ReportedSampleRate());
  SetBlockSize(ReportedBlockSize());
  SetBypass(false);
  // Must be set before the properties are read: GetVstVersion and GetPlugCategory answer -1 while
  // it is false.
  opened_ = true;

  const auto id = static_cast<uint32_t>(e->uniqueID);
  // Takes the id from its top byte down, whatever the machine's byte order: 0x41426364 reads
  // "ABcd".
  UniqueIdText = {static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
                  static_cast<char>(id)};
  const auto f = static_cast<uint32_t>(e->flags);
  // Bits 0 to 5 stay in place and bits 8 to 11 move down to 6 to 9, so 0x111 becomes 0x11 | 0x40 =
  // 0x51.
  Flags = static_cast<uint16_t>((f & 0x3F) | ((f >> 8) & 0x0F) << 6);
  PlugVersion = e->version;
  VstVersion = GetVstVersion();
  InitialDelay = e->initialDelay;
  Category = static_cast<uint8_t>(GetPlugCategory());
  NumInputs = e->numInputs;
  NumOutputs = e->numOutputs;
  NumPrograms = e->numPrograms;
  ParameterCount = e->numParams;
  MainsChanged(true);
}

// The editor is closed first, while the record still takes calls. A VST 2 plug-in frees its record
// on effClose, so the pointer is dropped right after; the library itself stays loaded.
void TVstPlugIn::Close() {
  if (editorOpen_) EditClose();
  if (opened_) {
    Dispatch(effClose);
    effect_.store(nullptr, std::memory_order_release);
  }
  opened_ = false;
}

// Without a record the answer is 0, which a caller cannot tell from a plug-in's own 0.
intptr_t TVstPlugIn::Dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  AEffect* e = Effect();
  if (!e) return 0;
  TFpuGuard fpu;
  return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// The name texts count only when the plug-in answers that it wrote one.
std::string TVstPlugIn::NameCall(int32_t opcode) {
  if (!opened_) return {};
  TTextBuffer b;
  return Dispatch(opcode, 0, 0, b.Bytes.data()) != 0 ? b.Text() : std::string();
}

void TVstPlugIn::SetProgram(int32_t program) {
  if (!opened_) return;
  Dispatch(effSetProgram, 0, program);
  CurrentProgram = program;
  SetChanged();
}

int32_t TVstPlugIn::GetProgram() {
  if (!opened_) return -1;
  CurrentProgram = static_cast<int32_t>(Dispatch(effGetProgram));
  return CurrentProgram;
}

void TVstPlugIn::SetProgramName(const std::string& name) {
  if (!opened_) return;
  TTextBuffer b;
  // At most 255 characters are copied, so the last byte of the cleared buffer stays zero and ends
  // the text.
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 255), b.Bytes.begin());
  Dispatch(effSetProgramName, 0, 0, b.Bytes.data());
}

// Plug-ins differ in what these answer after filling the buffer (0 or 1), so
// the text counts whatever the answer; the buffer is cleared before the call.
std::string TVstPlugIn::GetProgramName() {
  TTextBuffer b;
  Dispatch(effGetProgramName, 0, 0, b.Bytes.data());
  return b.Text();
}

std::string TVstPlugIn::ParamText(int32_t opcode, int32_t index) {
  if (!opened_) return {};
  TTextBuffer b;
  Dispatch(opcode, index, 0, b.Bytes.data());
  return b.Text();
}

std::string TVstPlugIn::GetParamLabel(int32_t index) { return ParamText(effGetParamLabel, index); }
std::string TVstPlugIn::GetParamDisplay(int32_t index) { return ParamText(effGetParamDisplay, index); }
std::string TVstPlugIn::GetParamName(int32_t index) { return ParamText(effGetParamName, index); }

void TVstPlugIn::SetSampleRate(float rate) { Dispatch(effSetSampleRate, 0, 0, nullptr, rate); }
void TVstPlugIn::SetBlockSize(int32_t frames) { Dispatch(effSetBlockSize, 0, frames); }
void TVstPlugIn::MainsChanged(bool on) { Dispatch(effMainsChanged, 0, on ? 1 : 0); }

TVstPlugIn::TRect TVstPlugIn::EditGetRect() {
  ERect* r = nullptr;
  Dispatch(effEditGetRect, 0, 0, &r);
  TRect out;
  // The rectangle is the plug-in's own, so its values are copied out; if none was given, the
  // default TRect is returned.
  if (r) out = {r->top, r->left, r->bottom, r->right};
  return out;
}

void TVstPlugIn::EditOpen(void* window) {
  EditorWindow = window;
  // An answer of 0 counts as open too; only a negative one does not.
  editorOpen_ = Dispatch(effEditOpen, 0, 0, window) >= 0;
}

void TVstPlugIn::EditClose() {
  Dispatch(effEditClose);
  editorOpen_ = false;
}

void TVstPlugIn::EditTop() {
  if (editorOpen_) Dispatch(effEditTop);
}

void TVstPlugIn::EditSleep() {
  if (editorOpen_) Dispatch(effEditSleep);
}

intptr_t TVstPlugIn::Identify() { return Dispatch(effIdentify); }

// Answers the chunk's size in bytes. The memory stays the plug-in's, and data is nulled first so
// that a plug-in which sets nothing leaves null there.
intptr_t TVstPlugIn::GetChunk(bool preset, void** data) {
  *data = nullptr;
  return Dispatch(effGetChunk, preset ? 1 : 0, 0, data);
}

intptr_t TVstPlugIn::SetChunk(const void* data, int32_t size, bool preset) {
  return Dispatch(effSetChunk, preset ? 1 : 0, size, const_cast<void*>(data));
}

intptr_t TVstPlugIn::ProcessEvents(VstEvents* events) { return Dispatch(effProcessEvents, 0, 0, events); }

intptr_t TVstPlugIn::GetProgramNameIndexed(int32_t category, int32_t index, std::string& name) {
  if (!opened_) return -1;
  TTextBuffer b;
  // The category travels in the value argument and the program in the index. The text is taken
  // over whatever the answer, so the caller has to look at it.
  const intptr_t answer = Dispatch(effGetProgramNameIndexed, index, category, b.Bytes.data());
  name = b.Text();
  return answer;
}

VstPinProperties TVstPlugIn::GetOutputProperties(int32_t index) {
  VstPinProperties p{};
  Dispatch(effGetOutputProperties, index, 0, &p);
  // Forces an end onto both labels, so they can be read as C strings even if the plug-in filled
  // them completely.
  p.label[sizeof p.label - 1] = 0;
  p.shortLabel[sizeof p.shortLabel - 1] = 0;
  return p;
}

int32_t TVstPlugIn::GetPlugCategory() {
  if (!opened_) return -1;
  return static_cast<int32_t>(Dispatch(effGetPlugCategory));
}

void TVstPlugIn::SetBypass(bool on) { Dispatch(effSetBypass, 0, on ? 1 : 0); }

std::string TVstPlugIn::GetEffectName() { return NameCall(effGetEffectName); }
std::string TVstPlugIn::GetVendorString() { return NameCall(effGetVendorString); }
std::string TVstPlugIn::GetProductString() { return NameCall(effGetProductString); }

intptr_t TVstPlugIn::CanDo(const std::string& text) {
  return Dispatch(effCanDo, 0, 0, const_cast<char*>(text.c_str()));
}

intptr_t TVstPlugIn::Idle() { return NeedsIdle() ? Dispatch(effIdle) : 0; }

int32_t TVstPlugIn::GetVstVersion() {
  if (!opened_) return -1;
  return static_cast<int32_t>(Dispatch(effGetVstVersion));
}

intptr_t TVstPlugIn::GetMidiProgramName(int32_t channel, void* record) {
  return opened_ ? Dispatch(effGetMidiProgramName, channel, 0, record) : 0;
}

intptr_t TVstPlugIn::GetMidiProgCategory(int32_t channel, void* record) {
  return opened_ ? Dispatch(effGetMidiProgramCategory, channel, 0, record) : 0;
}

// An answer of 0 ends the list and leaves name as it was.
intptr_t TVstPlugIn::ShellGetNextPlugin(std::string& name) {
  TTextBuffer b;
  const intptr_t answer = Dispatch(effShellGetNextPlugin, 0, 0, b.Bytes.data());
  if (answer != 0) name = b.Text();
  return answer;
}

intptr_t TVstPlugIn::BeginLoadBank(VstPatchChunkInfo* info) {
  return opened_ ? Dispatch(effBeginLoadBank, 0, 0, info) : 0;
}

intptr_t TVstPlugIn::BeginLoadProgram(VstPatchChunkInfo* info) {
  return opened_ ? Dispatch(effBeginLoadProgram, 0, 0, info) : 0;
}

void TVstPlugIn::SetParameter(int32_t index, float value) {
  if (AEffect* e = Effect()) e->setParameter(e, index, value);
}

float TVstPlugIn::GetParameter(int32_t index) {
  AEffect* e = Effect();
  return e ? e->getParameter(e, index) : 0.0f;
}

// In VST 2 this adds to the outputs, while ProcessReplacing overwrites them. Either function may
// be missing from a record; the outputs are then left as they are.
void TVstPlugIn::Process(float** inputs, float** outputs, int32_t frames) {
  AEffect* e = Effect();
  if (e && e->process) e->process(e, inputs, outputs, frames);
}

void TVstPlugIn::ProcessReplacing(float** inputs, float** outputs, int32_t frames) {
  AEffect* e = Effect();
  if (e && e->processReplacing) e->processReplacing(e, inputs, outputs, frames);
}

// ---- the host ----

int TVstPlugInList::IndexOf(const TVstPlugIn* p) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == p) return static_cast<int>(i);
  return -1;
}

TVstHost::TVstHost(VstTimeInfo* timeInfo, float sampleRate) : timeInfo_(timeInfo) {
  SetReportedSampleRate(sampleRate);
  // sendVstEvents, sendVstMidiEvent, sendVstTimeInfo, sizeWindow, supplyIdle,
  // startStopProcess
  g_canDo.store(133383, std::memory_order_relaxed);
  // The first, empty snapshot is in place before g_host makes this host visible to other threads.
  Publish();
  g_host.store(this, std::memory_order_release);
}

TVstHost::~TVstHost() {
  // All plug-ins are closed while still in the snapshot, so callbacks made during effClose can
  // find their instance. After that, each one leaves the list and the snapshot before it is
  // destroyed.
  for (auto& p : list_.items_) p->SetActive(false);
  while (!list_.items_.empty()) {
    std::unique_ptr<TVstPlugIn> p = std::move(list_.items_.back());
    list_.items_.pop_back();
    Publish();
    p.reset();
  }
  TVstHost* self = this;
  // Clears the pointer only if it still names this host, so a host created later stays registered.
  g_host.compare_exchange_strong(self, nullptr);
  if (OnDestroyed) OnDestroyed(*this);
  delete snapshot_.exchange(nullptr);
}

TVstPlugIn* TVstHost::AddPlugIn(std::unique_ptr<TVstPlugIn> plugIn) {
  TVstPlugIn* p = plugIn.get();
  list_.items_.push_back(std::move(plugIn));
  Publish();
  return p;
}

bool TVstHost::Contains(const TVstPlugIn* plugIn) const { return list_.IndexOf(plugIn) >= 0; }

void TVstHost::RemovePlugIn(TVstPlugIn* plugIn) {
  const int i = list_.IndexOf(plugIn);
  if (i < 0) return;
  // Closed while still listed, for the callbacks it may make. The instance itself goes at the end
  // of the function, when the new snapshot no longer names it.
  plugIn->SetActive(false);
  std::unique_ptr<TVstPlugIn> p = std::move(list_.items_[static_cast<size_t>(i)]);
  list_.items_.erase(list_.items_.begin() + i);
  Publish();
}

void TVstHost::SetBlockSize(int32_t frames) {
  // Stored before the plug-ins are told, so one that asks back during the call gets the new size,
  // as does a plug-in opened later.
  g_blockSize.store(frames, std::memory_order_relaxed);
  for (auto& p : list_.items_) p->SetBlockSize(frames);
}

void TVstHost::Publish() {
  auto next = std::make_unique<TSnapshot>();
  for (auto& p : list_.items_) next->PlugIns.push_back(p.get());
  const TSnapshot* old = snapshot_.exchange(next.release(), std::memory_order_seq_cst);
  // The old list cannot be freed at once, as a callback may be walking it. If one is inside, the
  // list waits for a later Publish that finds none.
  if (old) retired_.emplace_back(old);
  // A callback that could still read a retired list has counted itself in
  // before loading it; with none inside, no one holds one.
  if (NoCallbackInside()) retired_.clear();
}

// Walks the published snapshot and not the list itself. A callback must have counted itself in
// beforehand, or Publish could free the snapshot during the loop.
TVstPlugIn* TVstHost::Find(const AEffect* effect) const {
  if (!effect) return nullptr;
  const TSnapshot* s = Snapshot();
  if (!s) return nullptr;
  for (TVstPlugIn* p : s->PlugIns)
    if (p->Effect() == effect) return p;
  return nullptr;
}

}  // namespace quor
