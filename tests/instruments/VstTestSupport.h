// Helpers of the VST host tests: our test plug-ins, a hold on a plug-in's
// library that lets a test steer it and read what it recorded, and a
// recording stand-in for the windows layer.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instruments/PlugShellImpl.h"
#include "plugins/TestPluginState.h"

namespace quor::test {

inline std::string TestPlugIn(const std::string& name) { return std::string(QUOR_TEST_PLUGINS) + "/" + name + ".so"; }
inline std::string DebianPlugIn(const std::string& name) { return "/usr/lib/vst/" + name + ".so"; }

inline bool LibraryLoaded(const std::string& file) {
  // With RTLD_NOLOAD, dlopen gives a handle only when the library is already in the process. That
  // handle still adds a reference, which has to be given back or the query itself would keep the
  // library loaded.
  void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) ::dlclose(h);
  return h != nullptr;
}

// Keeps a test plug-in's library loaded, so its state outlives the host's
// unloads and reloads.
class TPlugInHold {
 public:
  explicit TPlugInHold(const std::string& name) : file_(TestPlugIn(name)) {
    handle_ = ::dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto proc = handle_ ? reinterpret_cast<TTestPluginStateProc>(::dlsym(handle_, "TestPluginState")) : nullptr;
    // Stays null when the library or its TestPluginState symbol isn't found. State() and Opcodes()
    // dereference it, so they need both to be there.
    state_ = proc ? proc() : nullptr;
  }
  ~TPlugInHold() {
    // The state lies inside the library, so references from State() must not be used after this
    // unless something else still holds the library.
    if (handle_) ::dlclose(handle_);
  }
  // A copy would close the same handle a second time.
  TPlugInHold(const TPlugInHold&) = delete;
  TPlugInHold& operator=(const TPlugInHold&) = delete;

  const std::string& File() const { return file_; }
  TTestPluginState& State() const { return *state_; }
  // Copies the calls recorded so far; calls made later don't show in the returned list.
  std::vector<int32_t> Opcodes() const { return {state_->Opcodes, state_->Opcodes + state_->CallCount}; }

 private:
  std::string file_;
  void* handle_ = nullptr;
  TTestPluginState* state_ = nullptr;
};

// An editor form without widgets: keeps what it is told.
class TFakeForm : public TPlugUIForm {
 public:
  void SetClientSize(int width, int height) override {
    Width = width;
    Height = height;
  }
  void SetCaption(const std::string& caption) override { Caption = caption; }
  void ShowOrRaise() override { Shown = true; }
  int StripHeight() const override { return 20; }
  int FileFieldRight() const override { return 175; }
  void SetPanelSize(int width, int height) override {
    PanelWidth = width;
    PanelHeight = height;
  }
  uintptr_t PanelWindow() override { return 0; }
  void SetProgramText(const std::string& text) override { ProgramText = text; }
  void BuildGenericEditor(const std::vector<std::string>& names) override { ParamNames = names; }
  void FreeGenericEditor() override { ParamNames.clear(); }
  // The names stand for the generic editor: building it with at least one name gives a parameter
  // bar, freeing it takes the bar away.
  bool HasParamBar() const override { return !ParamNames.empty(); }
  int SelectedParameter() const override { return 0; }
  int ParamBarPosition() const override { return Position; }
  void SetParamBarPosition(int position) override { Position = position; }
  void SetValueText(const std::string& text) override { ValueText = text; }
  void ClearProgramMenu() override { MenuItems.clear(); }
  void AddProgramMenuItem(const std::string& name, int32_t) override { MenuItems.push_back(name); }
  void PopupProgramMenu(int, int) override {}
  // The form deletes itself, so it must be created with new, as CreateEditorForm does, and not
  // touched afterwards.
  void Release() override { delete this; }

  int Width = -1, Height = -1, PanelWidth = -1, PanelHeight = -1, Position = 0;
  bool Shown = false;
  std::string Caption, ProgramText, ValueText;
  std::vector<std::string> ParamNames, MenuItems;
};

class TFakeHostUi : public TVstHostUi {
 public:
  // Registers itself for the whole process, and the destructor clears that entry without looking
  // at who holds it. Two fakes with overlapping lifetimes would leave none registered once either
  // is gone.
  TFakeHostUi() { SetVstHostUi(this); }
  ~TFakeHostUi() override { SetVstHostUi(nullptr); }
  void OpenPlugInWindow(TVstPlugIn* plugIn, const TPlugInWindowRequest& request) override {
    Windows.push_back(request);
  }
  void MixerChanged(int kind, TVstPlugIn* plugIn) override { Changes.push_back({kind, plugIn}); }
  TPlugUIFormPtr CreateEditorForm(TVstPlugIn&, TPlugUIFormEvents events, const std::string& folder) override {
    // Kept so that a test can call the handlers itself, as a form would. Those of the latest form
    // replace the earlier ones.
    Events = std::move(events);
    LastFolder = folder;
    return TPlugUIFormPtr(new TFakeForm);
  }

  std::vector<TPlugInWindowRequest> Windows;
  std::vector<std::pair<int, TVstPlugIn*>> Changes;
  TPlugUIFormEvents Events;
  std::string LastFolder;
};

// A host with its time-info record, as the engine keeps them.
struct THostFixture : ::testing::Test {
  // Declared before Host, which is given its address, so it is built first and destroyed last.
  vst2::VstTimeInfo Time{};
  TVstHost Host{&Time, 44100.0f};

  TVstPlugIn* AddOpened(const std::string& file) {
    auto p = std::make_unique<TVstPlugIn>();
    p->SetFileName(file);
    // The host takes over the unique_ptr, so the raw pointer it returns is what tests work with,
    // until the instance is removed.
    TVstPlugIn* raw = Host.AddPlugIn(std::move(p));
    raw->SetActive(true);
    return raw;
  }
};

}  // namespace quor::test
