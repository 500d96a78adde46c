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
class TStream;

// A rectangle on the screen, end-exclusive.
struct TScreenRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// What a plug-in's editor form tells its plug-in, given when it is made.
struct TPlugUIFormEvents {
  // The program list was asked for; the rectangle of the program field.
  std::function<void(const TScreenRect& field)> ProgramMenu;
  // A bank or preset file was chosen for loading or saving.
  std::function<void(bool bank, bool load, const std::string& file)> LoadSave;
  // A new name for the current program was confirmed.
  std::function<void(const std::string& name)> Rename;
  std::function<void(int32_t tag)> ProgramMenuClick;
  std::function<void()> Close, Activate, Deactivate;
  std::function<void()> ParamBarChange, ParamBoxChange;
  // The form's idle timer (every 40 ms while the form exists).
  std::function<void()> Idle;
};

// A plug-in's editor window, made by the windows layer: a strip with the
// program field, the program button and the file menu at the top, and below
// it the editor area holding the plug-in's own editor or the generic one.
class TPlugUIForm {
 public:
  virtual void SetClientSize(int width, int height) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  // Brings a visible form to the top, shows a hidden one.
  virtual void ShowOrRaise() = 0;
  virtual int StripHeight() const = 0;
  // The right edge of the file field in the strip.
  virtual int FileFieldRight() const = 0;
  virtual void SetPanelSize(int width, int height) = 0;
  // The editor area as an X11 window for the plug-in's own editor, or 0 when
  // the platform has no X11 windows.
  virtual uintptr_t PanelWindow() = 0;
  virtual void SetProgramText(const std::string& text) = 0;

  // The generic editor: a list of the parameters, a slider from 0 to 100 and
  // a value label.
  virtual void BuildGenericEditor(const std::vector<std::string>& parameterNames) = 0;
  virtual void FreeGenericEditor() = 0;
  virtual bool HasParamBar() const = 0;
  virtual int SelectedParameter() const = 0;
  virtual int ParamBarPosition() const = 0;
  // Moves the slider without its change event.
  virtual void SetParamBarPosition(int position) = 0;
  virtual void SetValueText(const std::string& text) = 0;

  // The program list.
  virtual void ClearProgramMenu() = 0;
  virtual void AddProgramMenuItem(const std::string& name, int32_t tag) = 0;
  virtual void PopupProgramMenu(int x, int y) = 0;

  // Hides the window, forgets the events and frees the form once the event
  // being handled (perhaps its own close) has completed.
  virtual void Release() = 0;

 protected:
  virtual ~TPlugUIForm() = default;
};

struct TPlugUIFormRelease {
  void operator()(TPlugUIForm* form) const { form->Release(); }
};
using TPlugUIFormPtr = std::unique_ptr<TPlugUIForm, TPlugUIFormRelease>;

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
  // A new, hidden editor form for plugIn, owned by the application's main
  // window; lastFolder is where its file dialogs start.
  virtual TPlugUIFormPtr CreateEditorForm(TVstPlugIn& plugIn, TPlugUIFormEvents events,
                                          const std::string& lastFolder) = 0;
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
  TPlugUIFormPtr EditorForm;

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
  // Gives the plug-in's own editor its idle time and shows a changed program
  // in the form's strip.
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

  // The editor form and its handlers (main thread).
  // Builds the plug-in's own editor in form's editor area, or the generic
  // editor; raises EQuor "Editor already open".
  void BuildEditor(TPlugUIForm& form);
  void EditorFormClose();
  void ParamBarChange();
  void ParamBoxChange();
  void PopupProgramMenu(const TScreenRect& field);
  void ProgramMenuClick(int32_t tag);
  void RenameProgram(const std::string& name);
  // Loads or saves a bank or preset file; raises EQuor.
  void LoadSaveFile(bool bank, bool load, const std::string& file);
  bool GenericEditor() const { return genericEditor_; }

  // Banks and presets (formats in VstPresets.h). The writers start at the
  // stream's beginning and write nothing without a plug-in; the readers check
  // the whole stream first and raise EQuor, changing nothing, for a
  // malformed one or one of another plug-in.
  void SavePresetToStream(TStream& stream);
  void LoadPresetFromStream(TStream& stream);
  void SaveBankToStream(TStream& stream);
  void LoadBankFromStream(TStream& stream);
  // Makes program i current and appends its "FxCk" record to record.
  void MakeFxProgram(int32_t i, std::vector<uint8_t>& record);
  // Raise EQuor "bank file does not exist" / "preset file does not exist".
  void LoadBankFile(const std::string& file);
  void LoadPresetFile(const std::string& file);
  // Create or replace the file; a failed save leaves the old one.
  void SaveBankFile(const std::string& file);
  void SavePresetFile(const std::string& file);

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
  bool genericEditor_ = false;
  bool inEditIdle_ = false;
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
