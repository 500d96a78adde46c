// A plug-in's editor form: opening and closing it, the plug-in's own editor
// or the generic one, the program list, renaming and the bank and preset
// files of its menu. The form itself is the windows layer's (TVstHostUi).
#include <algorithm>
#include <cmath>

#include "instruments/PlugShellImpl.h"
#include "platform/EQuor.h"

namespace quor {

namespace {

constexpr int kMaxProgramItems = 128;
constexpr size_t kMaxProgramItemChars = 32;

}  // namespace

void TVstPlugIn::OpenEditor() {
  if (!EditorForm) {
    TVstHostUi* ui = VstHostUi();
    if (!ui) return;
    TPlugUIFormEvents ev;
    ev.ProgramMenu = [this](const TScreenRect& r) { PopupProgramMenu(r); };
    ev.LoadSave = [this](bool bank, bool load, const std::string& file) { LoadSaveFile(bank, load, file); };
    ev.Rename = [this](const std::string& name) { RenameProgram(name); };
    ev.ProgramMenuClick = [this](int32_t tag) { ProgramMenuClick(tag); };
    ev.Close = [this] { EditorFormClose(); };
    ev.Activate = [this] { EditTop(); };
    ev.Deactivate = [this] { EditSleep(); };
    ev.ParamBarChange = [this] { ParamBarChange(); };
    ev.ParamBoxChange = [this] { ParamBoxChange(); };
    ev.Idle = [this] { EditIdle(); };
    EditorForm = ui->CreateEditorForm(*this, std::move(ev), Folder());
    if (!EditorForm) return;
    TPlugUIForm* form = EditorForm.get();
    std::string caption = GetVendorString() + " - " + GetProductString();
    if (caption == " - ") caption = GetEffectName();
    form->SetCaption(caption);
    try {
      BuildEditor(*form);
    } catch (...) {
      EditorForm.reset();
      throw;
    }
    TRect r;
    if (editorOpen_) {
      r = EditGetRect();
    } else {
      r.Bottom = 80;
      r.Right = static_cast<int16_t>(form->FileFieldRight() + 10);
    }
    const int width = r.Right - r.Left, height = r.Bottom - r.Top;
    form->SetPanelSize(width, height);
    form->SetClientSize(width, form->StripHeight() + height);
  }
  EditorForm->ShowOrRaise();
}

void TVstPlugIn::BuildEditor(TPlugUIForm& form) {
  genericEditor_ = false;
  // Without X11 windows there is nothing to embed the plug-in's own editor
  // in; the generic editor stands in.
  const uintptr_t window = (Flags & kHasEditor) ? form.PanelWindow() : 0;
  if (window != 0) {
    if (editorOpen_) throw EQuor("Editor already open");
    EditOpen(reinterpret_cast<void*>(window));
    EditIdle();
    EditGetRect();
  } else {
    std::vector<std::string> names;
    for (int32_t i = 0; i < ParameterCount; ++i) names.push_back(GetParamName(i));
    form.BuildGenericEditor(names);
    genericEditor_ = true;
    ParamBoxChange();
  }
  if (OnEditorBuilt) OnEditorBuilt(*this, &form);
  SetChanged();
}

void TVstPlugIn::CloseEditor() {
  if (!EditorForm) return;
  if (editorOpen_) {
    EditClose();
  } else if (genericEditor_) {
    EditorForm->FreeGenericEditor();
  }
  genericEditor_ = false;
  TPlugUIFormPtr form = std::move(EditorForm);
  if (OnEditorClosed) OnEditorClosed(form.get());
}

void TVstPlugIn::EditorFormClose() { CloseEditor(); }

void TVstPlugIn::EditIdle() {
  // A plug-in may ask the host for idle time from inside its own.
  if (inEditIdle_) return;
  inEditIdle_ = true;
  if (editorOpen_) Dispatch(vst2::effEditIdle);
  if (EditorForm && TakeChanged()) EditorForm->SetProgramText(GetProgramName());
  inEditIdle_ = false;
}

void TVstPlugIn::ParamBarChange() {
  if (!EditorForm || !genericEditor_) return;
  const int p = EditorForm->SelectedParameter();
  if (p < 0 || p >= ParameterCount) return;
  SetParameter(p, static_cast<float>(EditorForm->ParamBarPosition()) / 100.0f);
  EditorForm->SetValueText("Value: " + GetParamDisplay(p) + GetParamLabel(p));
}

void TVstPlugIn::ParamBoxChange() {
  TPlugUIForm* form = EditorForm.get();
  if (!form || !form->HasParamBar()) return;
  const int p = form->SelectedParameter();
  if (p < 0 || p >= ParameterCount) return;
  // Showing a parameter leaves its value as it is: the slider moves without
  // setting it back at the slider's coarser steps.
  form->SetParamBarPosition(static_cast<int>(std::lround(GetParameter(p) * 100.0f)));
  form->SetValueText("Value: " + GetParamDisplay(p) + GetParamLabel(p));
}

void TVstPlugIn::PopupProgramMenu(const TScreenRect& field) {
  if (!EditorForm) return;
  EditorForm->ClearProgramMenu();
  std::string name;
  for (int32_t i = 0; i < kMaxProgramItems && GetProgramNameIndexed(-1, i, name) > 0; ++i)
    EditorForm->AddProgramMenuItem(name.substr(0, kMaxProgramItemChars), i);
  EditorForm->PopupProgramMenu(field.Left + (field.Right - field.Left) / 4, field.Bottom + 2);
}

void TVstPlugIn::ProgramMenuClick(int32_t tag) { SetProgram(tag); }

void TVstPlugIn::RenameProgram(const std::string& name) {
  SetProgramName(name);
  SetChanged();
  if (TVstHostUi* ui = VstHostUi()) ui->MixerChanged(4, this);
}

void TVstPlugIn::LoadSaveFile(bool bank, bool load, const std::string& file) {
  if (load) {
    if (bank) {
      LoadBankFile(file);
    } else {
      LoadPresetFile(file);
    }
    SetChanged();
  } else if (bank) {
    SaveBankFile(file);
  } else {
    SavePresetFile(file);
  }
}

}  // namespace quor
