/*
 * Makes the concrete window behind each view interface and links the windows to one another. Each
 * maker hands the view to its caller and often keeps a plain, non-owning pointer to the window
 * inside, which later makers use to attach tool windows or set hooks. The order of calls therefore
 * decides which links exist: the desktop comes before the page and the mixer, the mixer before the
 * properties window and the sampler panel, and the notation window after the tools it carries. A
 * tool made before its host is simply not attached to it.
 */
#include "shell/ProgramWindows.h"

#include "base/AudioFileNameManager.h"
#include "shell/AudioPackerForm.h"
#include "shell/MidiInputForm.h"
#include "shell/RemoteControlForm.h"
#include "engine/QuorPlayer.h"
#include "shell/NotesEditor.h"
#include "shell/QuorCEO.h"
#include "shell/RulerResForm.h"
#include "shell/views/ArrangeViews.h"
#include "shell/views/AudioPoolView.h"
#include "shell/views/DrumJumpViews.h"
#include "shell/views/EditDialogViews.h"
#include "shell/views/InstrumentViews.h"
#include "shell/views/LearnChordView.h"
#include "shell/views/MixerView.h"
#include "shell/views/NotationView.h"
#include "shell/views/PrintViews.h"
#include "shell/views/PropertiesView.h"
#include "shell/views/SamplerViews.h"
#include "shell/views/TransformViews.h"
#include "notation/ControllerTransDias.h"
#include "notation/NotationDesk.h"
#include "notation/TransformDias.h"
#include "windows/Arrange.h"
#include "windows/ArrangeDesk.h"
#include "windows/AudioPool.h"
#include "windows/SamplerEditForm.h"
#include "windows/SamplerInstrumentForm.h"
#include "windows/SoundMix.h"
#include "windows/VstWindows.h"

namespace quor {

// Both are defaulted here, not in the header, because the header only declares TVstWindows and a
// unique_ptr needs the complete type to delete it.
TProgramWindowFactory::TProgramWindowFactory() = default;
TProgramWindowFactory::~TProgramWindowFactory() = default;

std::unique_ptr<TNotesWindow> TProgramWindowFactory::MakeNotesWindow(TWordPadForm& notes) {
  return std::make_unique<TNotesEditor>(notes);
}

std::unique_ptr<IArrangeDeskView> TProgramWindowFactory::MakeArrangeDesk() {
  auto desk = std::make_unique<TArrangeDeskAdapter>();
  // The pointer stays good after the return, since moving a unique_ptr does not move its object.
  // It ends when the caller destroys the view.
  arrangeDesk_ = &desk->Window();
  return desk;
}

std::unique_ptr<IArrangePageView> TProgramWindowFactory::MakeArrangePage(TCrossOverGate& gate) {
  // The desktop is read once, here, so MakeArrangeDesk has to run first for the page to get one.
  auto page = std::make_unique<TArrangePageAdapter>(gate, arrangeDesk_);
  arrangePage_ = page.get();
  // Plug-in parameter lanes name the parameters of the line's plug-in.
  page->Window().PlugInParameters = [](int32_t line) {
    // Looked up on each call; without a controller the lane gets an empty list of names.
    TQuorMan* ceo = QuorMan();
    return ceo ? ceo->PlugInParameters(line) : std::vector<std::string>{};
  };
  return page;
}

std::unique_ptr<TPackerProgress> TProgramWindowFactory::MakePacker() { return std::make_unique<TAudioPackerForm>(); }

// The audio pool comes after the player (the controller's step 16).
std::unique_ptr<IAudioPoolView> TProgramWindowFactory::MakeAudioPool() {
  // A recording folder chosen in the window is also where the controller's
  // takes go.
  TQuorMan* man = QuorMan();
  // The player is taken once, at this moment, so the controller must already have it. The file
  // name manager is looked at only when the callback runs.
  auto view = std::make_unique<TAudioPoolView>(man ? man->Player() : nullptr, [man] {
    if (man && man->AudioFileNames) man->AudioFileNames->Reload();
  });
  audioPool_ = &view->Form();
  return view;
}

// The player may be null: the controller makes the mixer before its player and hands that over
// later with SetPlayer.
std::unique_ptr<IMixerView> TProgramWindowFactory::MakeMixer(TCrossOverGate& gate, TQuorPlayer* player) {
  // The mixer listens to the plug-ins' windows from its start.
  if (!vstWindows_) vstWindows_ = std::make_unique<windows::TVstWindows>();
  auto view = std::make_unique<TMixerWindowView>(gate, player);
  // The editor windows it opens join the controller's windows.
  view->Window().PluginWindowHook = [](QWidget* window) {
    if (TQuorMan* ceo = QuorMan()) ceo->RegisterPlugInWindow(window);
  };
  // The same window is kept under two types: the queries go to the properties window, the mixer
  // itself gets the sampler panel's hooks.
  mixerQueries_ = &view->Window();
  mixer_ = &view->Window();
  // The desktop's dock takes this window alone; closed while docked, it
  // floats out at its undocked place and size.
  if (windows::TArrangeDeskTop* desk = arrangeDesk_) {
    windows::TSoundMixer* mixer = &view->Window();
    desk->SetMixerWindow(mixer);
    mixer->FloatOutOfDock = [desk, mixer](const QRect& at) {
      // Undocking comes first, so that the place and size apply to the floating window. Qt counts
      // a child widget's position from its parent, not from the screen.
      desk->MixerDockPanelUnDock();
      mixer->move(at.topLeft());
      mixer->resize(at.size());
    };
  }
  return view;
}

// The selector asks the controller's player, which comes before it.
std::unique_ptr<IProgramSelectorView> TProgramWindowFactory::MakeProgramSelector() {
  auto view = std::make_unique<TProgramSelectorView>([] { return QuorMan() ? QuorMan()->Player() : nullptr; });
  if (arrangePage_) arrangePage_->AttachToolWindow(view->MenuWindow(), false);
  return view;
}

std::unique_ptr<ISamplerEditorView> TProgramWindowFactory::MakeSamplerEditor() {
  auto view = std::make_unique<TSamplerEditorView>([] { return QuorMan() ? QuorMan()->Player() : nullptr; });
  samplerEditor_ = &view->Window();
  // The pool comes later: asked when a wave is dropped.
  samplerEditor_->Services().GetSelectedWave = [this](TPcmWaveFormat& format, int64_t& start, int64_t& frames,
                                                      std::string& file, std::string& name) {
    // Read through the factory at the time of the drop, so a pool made after this editor is still
    // found. Until then the answer is false and the output arguments stay untouched.
    return audioPool_ && audioPool_->GetSelectedWave(format, start, frames, file, name);
  };
  if (arrangePage_) arrangePage_->AttachToolWindow(samplerEditor_, false);
  return view;
}

std::unique_ptr<IPropertiesView> TProgramWindowFactory::MakeProperties(IArrangeState* shared) {
  // The mixer's queries are null unless MakeMixer ran before, and ContentsOnFirstUse must be set
  // before this call to have effect here.
  auto view = std::make_unique<TPropertiesView>(shared, mixerQueries_, ContentsOnFirstUse);
  properties_ = view->Properties();
  propertiesWindow_ = &view->Window();
  if (arrangePage_) arrangePage_->AttachToolWindow(propertiesWindow_, false);
  return view;
}

std::unique_ptr<IDrumDisplayView> TProgramWindowFactory::MakeDrumDisplay(IArrangeState* shared) {
  auto view = std::make_unique<TDrumDisplayView>(shared);
  drumDisplay_ = view->MenuWindow();
  if (arrangePage_) arrangePage_->AttachToolWindow(drumDisplay_, false);
  return view;
}

std::unique_ptr<IJumpListView> TProgramWindowFactory::MakeJumpList() {
  auto view = std::make_unique<TJumpListView>();
  jumpList_ = view->MenuWindow();
  if (arrangePage_) arrangePage_->AttachToolWindow(jumpList_, false);
  return view;
}

std::unique_ptr<INotationView> TProgramWindowFactory::MakeNotation() {
  auto view = std::make_unique<TNotationView>();
  view->Window().Properties = properties_;
  notation_ = &view->Window();
  // Only tools that exist by now are carried; MakeTool attaches later ones to the arrange page
  // alone. The cast gives the braced list the single element type it needs.
  for (QWidget* tool : {propertiesWindow_, drumDisplay_, transforms_, controllerTransforms_, jumpList_,
                        static_cast<QWidget*>(samplerEditor_), samplerPanel_})
    if (tool) notation_->AttachToolWindow(tool, false);
  return view;
}

// For a kind answered with true the controller stores an empty entry and calls MakeTool at the
// first request for it.
bool TProgramWindowFactory::ToolMadeOnFirstUse(TToolWindow window) const {
  if (!ContentsOnFirstUse) return false;
  switch (window) {
    case TToolWindow::NewSamplerInstrument:
    case TToolWindow::PrintJob:
    case TToolWindow::PasteSpecial:
    case TToolWindow::InsertRemoveBars:
    case TToolWindow::RulerResolution:
    case TToolWindow::GraphicsExport:
      return true;
    // The transforms and the sampler panel must stay out of the list above: made on demand, they
    // would still be null when MakeNotation gathers its tools.
    default:
      return false;
  }
}

std::unique_ptr<IToolView> TProgramWindowFactory::MakeTool(TToolWindow window) {
  switch (window) {
    case TToolWindow::LearnChords:
      return std::make_unique<TLearnChordView>();
    case TToolWindow::Collections:
      return std::make_unique<TCollectionsView>();
    case TToolWindow::NewSamplerInstrument:
      return std::make_unique<TNewSamplerInstrumentView>();
    case TToolWindow::PrintJob:
      return std::make_unique<TPrintJobView>();
    case TToolWindow::Transforms: {
      auto view = std::make_unique<TTransformView>();
      transforms_ = &view->Dialog();
      if (arrangePage_) arrangePage_->AttachToolWindow(transforms_, false);
      return view;
    }
    case TToolWindow::ControllerTransforms: {
      auto view = std::make_unique<TControllerTransformView>();
      controllerTransforms_ = &view->Dialog();
      if (arrangePage_) arrangePage_->AttachToolWindow(controllerTransforms_, false);
      return view;
    }
    case TToolWindow::SamplerPlayer: {
      // Copied now, so the sampler editor must be made before this panel; otherwise the callback
      // does nothing for the panel's whole life.
      windows::TSamplerEdit* editor = samplerEditor_;
      auto view = std::make_unique<TSamplerPlayerView>(
          [] { return QuorMan() ? QuorMan()->Player() : nullptr; },
          [editor](int32_t channel, uint32_t key) {
            if (editor) editor->EditInstrument(channel, key);
          });
      windows::TSamplerInstrument* panel = &view->Window();
      samplerPanel_ = panel;
      if (arrangePage_) arrangePage_->AttachToolWindow(panel, false);
      // The mixer opens it from a sampler channel's device mark and
      // refreshes it on its meter timer.
      if (mixer_) {
        mixer_->SamplerPanelHook = [panel](int32_t channel, uint32_t key) -> QWidget* {
          panel->ShowForChannel(channel, key);
          return panel;
        };
        mixer_->SamplerPanelRefreshHook = [panel] {
          // The timer keeps running while the panel is hidden, so the refresh is skipped then.
          if (panel->isVisible()) panel->Refresh();
        };
      }
      return view;
    }
    case TToolWindow::PasteSpecial:
      return std::make_unique<TPasteSpecialView>();
    case TToolWindow::InsertRemoveBars:
      return std::make_unique<TInsertRemoveBarsView>();
    case TToolWindow::RulerResolution:
      return std::make_unique<TRulerResForm>();
    case TToolWindow::RemoteEditor: {
      TQuorMan* ceo = QuorMan();
      if (!ceo) return nullptr;
      TRemoteEditorHooks hooks;
      hooks.SetThruFilter = [ceo](std::string_view oldPattern, std::string_view newPattern) {
        // The player is tested at call time because the controller makes this editor in its step 7
        // and the player in step 8.
        if (ceo->Player()) ceo->Player()->SetThruFilter(oldPattern, newPattern);
      };
      hooks.ApplyRemoteItems = [ceo] { ceo->ApplyRemoteItems(); };
      return std::make_unique<TMidi_remote_control>(ceo->Remote(), std::move(hooks));
    }
    case TToolWindow::MidiInput:
      return std::make_unique<TMidi_Input>([] { return QuorMan() ? QuorMan()->Player() : nullptr; });
    case TToolWindow::GraphicsExport:
      // Made after the notation window, over it.
      if (notation_) return std::make_unique<TGraphicsExportView>(*notation_);
      // With ContentsOnFirstUse the controller asks again at the next request, since an empty
      // entry is not taken as final.
      return nullptr;
    default:
      // Kinds such as Metronome or PrintCancel end here; the controller keeps an entry without a
      // view, and its Tool returns null for them.
      return nullptr;
  }
}

}  // namespace quor
