// The VST 2 host: one loaded plug-in instance (TVstPlugIn) with its open and
// close sequence and the dispatcher operations the program uses, the one host
// object (TVstHost) that keeps every instance and the values reported to
// plug-ins, and the callback that answers plug-ins (VstHostCallback).
//
// Threads: loading, opening, closing, editors and dispatcher calls happen on
// the main thread; Process, ProcessReplacing, SetParameter and ProcessEvents
// on the audio thread. Events are set before an instance joins the host.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vst2/Vst2.h"
#include "platform/vst2/Vst2Library.h"

namespace quor {

class TVstPlugIn;
class TVstHost;

// A plug-in's editor window, made by the windows layer. The host only sizes it
// when the plug-in asks.
class TPlugUIForm {
 public:
  virtual ~TPlugUIForm() = default;
  virtual void SetClientSize(int width, int height) = 0;
};

// A window a plug-in asks for (audioMasterOpenWindow).
struct TPlugInWindowRequest {
  std::string Title;
  int X = 0, Y = 0, Width = 0, Height = 0;
  int32_t Style = 0;  // 0 a sizeable tool window, 1 no border
  void* Parent = nullptr;
};

// What the host needs of the windows layer. Until one is installed, window
// requests are ignored and the notifications go nowhere.
class TVstHostUi {
 public:
  virtual ~TVstHostUi() = default;
  // A form kept for the plug-in (never shown) until the program ends.
  virtual void OpenPlugInWindow(TVstPlugIn* plugIn, const TPlugInWindowRequest& request) = 0;
  // The mixer window's change notification: kind 1 with a plug-in that asked
  // for idle time, kind 4 when a program got a new name.
  virtual void MixerChanged(int kind, TVstPlugIn* plugIn) = 0;
  // The plug-in's editor window (opened and closed by the windows layer).
  virtual void OpenEditor(TVstPlugIn& plugIn) = 0;
  virtual void CloseEditor(TVstPlugIn& plugIn) = 0;
};

// Installs the windows layer (null removes it). The caller keeps ownership.
void SetVstHostUi(TVstHostUi* ui);
TVstHostUi* VstHostUi();

class TParameterized {
 public:
  virtual ~TParameterized() = default;
  std::function<void(int32_t id, int32_t index, float value)> OnParameterChanged;
  int32_t ParameterCount = 0;

  virtual std::string GetParamName(int32_t index) = 0;
  virtual std::string GetParamDisplay(int32_t index) = 0;
  virtual std::string GetName() = 0;
};

class TPlugInBase : public TParameterized {
 public:
  std::function<void(TPlugUIForm* form)> OnEditorClosed;
  int32_t Id = -1;
  std::unique_ptr<TPlugUIForm> EditorForm;

  virtual void OpenEditor() = 0;
  virtual void CloseEditor() = 0;
};

// One plug-in instance: created empty, given a file, opened (loaded, opened and
// resumed), processed, closed and freed. Closing keeps the library loaded.
class TVstPlugIn : public TPlugInBase {
 public:
  // Flags word: bits 0-5 are the effect's flag bits 0-5, bits 6-9 its bits 8-11.
  enum : uint16_t {
    kHasEditor = 1 << 0,
    kCanReplacing = 1 << 4,
    kProgramChunks = 1 << 5,
    kIsInstrument = 1 << 6,
  };
  struct TRect {
    int16_t Top = 0, Left = 0, Bottom = 0, Right = 0;
  };

  TVstPlugIn() = default;
  ~TVstPlugIn() override;
  TVstPlugIn(const TVstPlugIn&) = delete;
  TVstPlugIn& operator=(const TVstPlugIn&) = delete;

  std::string GetParamName(int32_t index) override;
  std::string GetParamDisplay(int32_t index) override;
  std::string GetName() override { return DisplayName; }
  void OpenEditor() override;
  void CloseEditor() override;
  virtual void SetParameter(int32_t index, float value);
  virtual float GetParameter(int32_t index);
  virtual void Process(float** inputs, float** outputs, int32_t frames);
  virtual void ProcessReplacing(float** inputs, float** outputs, int32_t frames);

  // Keeps the file and its folder (with a trailing separator).
  void SetFileName(const std::string& file);
  // Opens or closes; nothing when already in that state.
  void SetActive(bool on);
  // Loads the library and calls its entry point. False when the file, the
  // library or the entry is missing or the entry answers no record.
  bool LoadPlugin(const std::string& file);
  // Forgets the record and the copied properties and frees the library.
  // False when the library would not unload.
  bool UnloadLibrary();
  // Raises EQuor "Not a valid Vst Plugin.", "Loading failed!" or "There is no
  // magic in it... failed!".
  void Open();
  void Close();

  // The dispatcher under the floating-point guard; 0 without a record.
  intptr_t Dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0);

  void SetProgram(int32_t program);
  int32_t GetProgram();
  void SetProgramName(const std::string& name);
  std::string GetProgramName();
  std::string GetParamLabel(int32_t index);
  void SetSampleRate(float rate);
  void SetBlockSize(int32_t frames);
  void MainsChanged(bool on);
  TRect EditGetRect();
  void EditOpen(void* window);
  void EditClose();
  void EditIdle();
  void EditTop();
  void EditSleep();
  intptr_t Identify();
  // The chunk's size; data points to the plug-in's memory.
  intptr_t GetChunk(bool preset, void** data);
  intptr_t SetChunk(const void* data, int32_t size, bool preset);
  intptr_t ProcessEvents(vst2::VstEvents* events);
  intptr_t GetProgramNameIndexed(int32_t category, int32_t index, std::string& name);
  vst2::VstPinProperties GetOutputProperties(int32_t index);
  int32_t GetPlugCategory();
  void SetBypass(bool on);
  std::string GetEffectName();
  std::string GetVendorString();
  std::string GetProductString();
  intptr_t CanDo(const std::string& text);
  intptr_t Idle();
  int32_t GetVstVersion();
  intptr_t GetMidiProgramName(int32_t channel, void* record);
  intptr_t GetMidiProgCategory(int32_t channel, void* record);
  intptr_t ShellGetNextPlugin(std::string& name);
  intptr_t BeginLoadBank(vst2::VstPatchChunkInfo* info);
  intptr_t BeginLoadProgram(vst2::VstPatchChunkInfo* info);

  vst2::AEffect* Effect() const { return effect_.load(std::memory_order_acquire); }
  bool Opened() const { return opened_; }
  bool EditorOpen() const { return editorOpen_; }
  bool NeedsIdle() const { return needsIdle_.load(std::memory_order_relaxed); }
  void SetNeedsIdle(bool on) { needsIdle_.store(on, std::memory_order_relaxed); }
  const std::string& FileName() const { return fileName_; }
  const std::string& Folder() const { return folder_; }

  // Set and cleared by exchange: the program or its name changed and the
  // editor must show it.
  bool TakeChanged() { return Changed.exchange(0) != 0; }
  void SetChanged() { Changed.exchange(1); }

  std::string DisplayName;
  void* EditorWindow = nullptr;
  int32_t NumInputs = -1, NumOutputs = -1, NumPrograms = -1, PlugVersion = -1, InitialDelay = -1;
  int32_t CurrentProgram = -1;
  std::string UniqueIdText;  // the unique id as 4 characters, most significant first
  int32_t VstVersion = -1;
  std::atomic<int32_t> Changed{0};
  uint8_t Category = 0;
  // Answers to audioMasterWillReplaceOrAccumulate, audioMasterGetCurrentProcessLevel
  // and audioMasterGetAutomationState, kept by the engine.
  std::atomic<uint8_t> ReplaceOrAccumulate{0}, ProcessLevel{0}, AutomationState{0};
  uint16_t Flags = 0;

  std::function<void(TVstPlugIn&)> OnLoaded;
  std::function<void(TVstPlugIn&, TPlugUIForm*)> OnEditorBuilt;
  std::function<void(TVstPlugIn&, vst2::VstEvents*)> OnProcessEvents;
  std::function<void(TVstPlugIn&)> OnIdle;
  std::function<void(TVstPlugIn&)> OnNeedsIdle;
  std::function<void(TVstPlugIn&)> OnWantsMidi;
  std::function<void(TVstPlugIn&)> OnIOChanged;
  std::function<void(TVstPlugIn&)> OnOfflineStart;
  std::function<void(TVstPlugIn&, void* record)> OnOfflineRead;
  std::function<void(TVstPlugIn&, void* record)> OnOfflineWrite;
  std::function<void(TVstPlugIn&)> OnOfflineCurrentPass;
  std::function<void(TVstPlugIn&)> OnOfflineCurrentMetaPass;
  std::function<void(TVstPlugIn&, float rate)> OnSetOutputSampleRate;
  std::function<void(TVstPlugIn&)> OnUpdateDisplay;
  std::function<void(TVstPlugIn&, int32_t index)> OnBeginEdit;
  std::function<void(TVstPlugIn&, int32_t index)> OnEndEdit;
  std::function<bool(TVstPlugIn&, int32_t pin, bool isInput)> OnPinConnected;

 private:
  enum class TLoad { Loaded, NoEntry, NoRecord };
  TLoad Load(const std::string& file);
  void ClearProperties();
  std::string NameCall(int32_t opcode);
  std::string ParamText(int32_t opcode, int32_t index);

  std::atomic<vst2::AEffect*> effect_{nullptr};
  vst2::TVstLibrary library_;
  std::string fileName_, folder_;
  bool editorOpen_ = false;
  std::atomic<bool> needsIdle_{false};
  bool opened_ = false;
};

// The host's instances, owned.
class TVstPlugInList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TVstPlugIn* PlugIn(int i) const { return items_[static_cast<size_t>(i)].get(); }
  int IndexOf(const TVstPlugIn* p) const;

 private:
  friend class TVstHost;
  std::vector<std::unique_ptr<TVstPlugIn>> items_;
};

// The one host: the instances the engine made and what plug-ins are told.
class TVstHost {
 public:
  static constexpr int32_t kHostVersion = 2300;

  // Becomes the one host; timeInfo is kept current by the engine.
  TVstHost(vst2::VstTimeInfo* timeInfo, float sampleRate);
  // Switches every instance off and frees it, then fires OnDestroyed.
  ~TVstHost();
  TVstHost(const TVstHost&) = delete;
  TVstHost& operator=(const TVstHost&) = delete;

  // Takes an instance into the list (set its events first).
  TVstPlugIn* AddPlugIn(std::unique_ptr<TVstPlugIn> plugIn);
  bool Contains(const TVstPlugIn* plugIn) const;
  // Switches the instance off, takes it out and frees it.
  void RemovePlugIn(TVstPlugIn* plugIn);
  // The reported block size becomes frames; every instance is told.
  void SetBlockSize(int32_t frames);
  const TVstPlugInList& PlugIns() const { return list_; }

  vst2::VstTimeInfo* TimeInfo() const { return timeInfo_; }

  std::atomic<int32_t> InputLatency{0}, OutputLatency{0};
  std::atomic<uint8_t> Language{0};  // 0-5
  int32_t AutomatableParameterCount = 2147483647;
  int32_t ParameterQuantization = 0;
  std::string VendorString = "Quorvelle";
  int32_t VendorVersion = 2;
  std::string ProductString = "Tarnu";
  std::function<void(TVstHost&)> OnCreated, OnDestroyed;
  // The engine's tempo in beats per minute.
  std::atomic<float> Tempo{120.0f};

  // The instances as plug-ins calling back see them: published whole, so the
  // callback reads them without a lock from any thread.
  struct TSnapshot {
    std::vector<TVstPlugIn*> PlugIns;
  };
  // The instance whose record is effect, or none. Lock-free; allocates nothing.
  TVstPlugIn* Find(const vst2::AEffect* effect) const;
  const TSnapshot* Snapshot() const { return snapshot_.load(std::memory_order_seq_cst); }

 private:
  void Publish();

  TVstPlugInList list_;
  vst2::VstTimeInfo* timeInfo_;
  std::atomic<const TSnapshot*> snapshot_{nullptr};
  std::vector<std::unique_ptr<const TSnapshot>> retired_;
};

// The one host, or none.
TVstHost* VstHost();

// What plug-ins are told (module-wide; defaults 44100 and 2048).
float ReportedSampleRate();
void SetReportedSampleRate(float rate);
int32_t ReportedBlockSize();

// Answers every plug-in's calls.
intptr_t VstHostCallback(vst2::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                         float opt);

}  // namespace quor
