// The windows the program's controller makes: the real window behind each
// view; a view this factory does not make is none.
#pragma once
#include "shell/ControllerViews.h"

class QWidget;

namespace quor {

class IMixerQueries;
class TNotationDeskTop;

namespace windows {
class TArrangeDeskTop;
class TAudioPoolForm;
class TSamplerEdit;
class TSoundMixer;
class TVstWindows;
}  // namespace windows

class TProgramWindowFactory : public TWindowFactory {
 public:
  TProgramWindowFactory();
  ~TProgramWindowFactory() override;
  std::unique_ptr<TNotesWindow> MakeNotesWindow(TWordPadForm& notes) override;
  std::unique_ptr<TPackerProgress> MakePacker() override;
  std::unique_ptr<INotationView> MakeNotation() override;
  std::unique_ptr<IDrumDisplayView> MakeDrumDisplay(IArrangeState* shared) override;
  std::unique_ptr<IJumpListView> MakeJumpList() override;
  // The learn-chords, print job, graphics export, paste special,
  // insert/remove bars and ruler resolution dialogs, the note and
  // controller transform dialogs, the collections window, the
  // new-instrument dialog, the sampler player panel, the MIDI input window
  // and the MIDI remote control editor. The others are none: the main
  // window makes its metronome and plug-in folders dialogs when they are
  // asked for, the notation window its print cancel box.
  std::unique_ptr<IToolView> MakeTool(TToolWindow window) override;
  // With ContentsOnFirstUse, the dialogs only their commands open.
  bool ToolMadeOnFirstUse(TToolWindow window) const override;
  std::unique_ptr<IProgramSelectorView> MakeProgramSelector() override;
  // The sampler editor; the sampler player panel (MakeTool) opens it.
  std::unique_ptr<ISamplerEditorView> MakeSamplerEditor() override;
  // The mixer, and before it the windows of the plug-ins it hosts (their
  // editors and the windows they ask for).
  std::unique_ptr<IMixerView> MakeMixer(TCrossOverGate& gate, TQuorPlayer* player) override;
  std::unique_ptr<IAudioPoolView> MakeAudioPool() override;
  // The page fills the track dock of the desktop made before it.
  std::unique_ptr<IArrangeDeskView> MakeArrangeDesk() override;
  std::unique_ptr<IArrangePageView> MakeArrangePage(TCrossOverGate& gate) override;
  // The notation window made after it shows its objects there.
  std::unique_ptr<IPropertiesView> MakeProperties(IArrangeState* shared) override;

  // The program's start: windows it may never show make their contents
  // when first needed (tests that look into them at once leave it off).
  bool ContentsOnFirstUse = false;

 private:
  // Lives as long as the windows made here: plug-ins keep editor forms of it.
  std::unique_ptr<windows::TVstWindows> vstWindows_;
  windows::TArrangeDeskTop* arrangeDesk_ = nullptr;
  IMixerQueries* mixerQueries_ = nullptr;
  IObjectProperties* properties_ = nullptr;
  TNotationDeskTop* notation_ = nullptr;
  IArrangePageView* arrangePage_ = nullptr;
  // The transform dialogs join the notation window's tool windows.
  QWidget* transforms_ = nullptr;
  QWidget* controllerTransforms_ = nullptr;
  // The sampler's windows: tool windows of the arrange page and the
  // notation window; the editor takes dropped waves from the pool.
  windows::TSamplerEdit* samplerEditor_ = nullptr;
  QWidget* samplerPanel_ = nullptr;
  windows::TSoundMixer* mixer_ = nullptr;
  windows::TAudioPoolForm* audioPool_ = nullptr;
  // Tool windows of both editors: the arrange page keeps them on top, the
  // notation window carries them (they float over it).
  QWidget* propertiesWindow_ = nullptr;
  QWidget* drumDisplay_ = nullptr;
  QWidget* jumpList_ = nullptr;
};

}  // namespace quor
