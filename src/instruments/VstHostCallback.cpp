// The host callback: what every plug-in asks of the host. Calls from the audio
// thread (automation, time, events, tempo, rate, block size, latencies and the
// three process answers) take no lock and allocate nothing.
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "instruments/PlugShellImpl.h"
#include "instruments/VstHostState.h"
#include "platform/Prompts.h"

namespace quor {

using namespace vst2;
using namespace vsthost;

namespace {

// By bit of the canDo set.
constexpr std::string_view kCanDoTexts[] = {
    "sendVstEvents",    "sendVstMidiEvent", "sendVstTimeInfo",  "receiveVstEvents",        "receiveVstMidiEvent",
    "receiveVstTimeInfo", "reportConnectionChanges", "acceptIOChanges", "sizeWindow",     "asyncProcessing",
    "offline",          "supplyIdle",       "supportShell",     "openFileSelector",        "closeFileSelector",
    "editFile",         "shellCategory",    "startStopProcess",
};

// A text inside a fixed field of a plug-in's record.
std::string Field(const char* text, size_t size) { return std::string(text, ::strnlen(text, size)); }

// A text a plug-in points to with no stated size.
constexpr size_t kMaxPathText = 4096;
// Scans at most kMaxPathText bytes for the zero, since the length is unknown. A longer text is cut
// there, and null gives an empty string.
std::string PointedText(const char* text) { return text ? Field(text, kMaxPathText) : std::string(); }

// Copies at most 63 bytes and then the zero, so ptr must have room for 64. An 80-byte text loses
// its last 17 bytes.
void CopyHostText(const std::string& text, void* ptr) {
  if (!ptr) return;
  constexpr size_t kMax = 64;  // including the zero
  const size_t n = std::min(text.size(), kMax - 1);
  std::memcpy(ptr, text.data(), n);
  static_cast<char*>(ptr)[n] = 0;
}

// The host's one file dialog kept open for a plug-in: its title and, when the
// plug-in gave no buffer of its own, the chosen name it points to.
struct TFileDialogState {
  // Held for the whole of OpenFileSelector, the dialog included, so a call from another thread
  // waits until the choice is made.
  std::mutex Lock;
  bool Open = false;
  std::string Title;
  // Must stay unchanged while Open is true, since a plug-in may still hold a pointer into it.
  std::string FileName;
};

// One state serves all plug-ins, so a selector that one of them has not closed yet holds off the
// next one's.
TFileDialogState& FileDialog() {
  static TFileDialogState state;
  return state;
}

// Opening and closing share this test, so a record whose command fails it neither shows a dialog
// nor ends one.
bool IsFileCommand(int32_t command) {
  return command == kVstFileLoad || command == kVstFileSave || command == kVstMultipleFilesLoad;
}

// Runs the dialog while the plug-in waits and hands the chosen name back through the plug-in's own
// record. A null record, or a selector that is still open, answers 0 without showing anything.
intptr_t OpenFileSelector(VstFileSelect* fs) {
  if (!fs) return 0;
  TFileDialogState& d = FileDialog();
  std::lock_guard<std::mutex> lock(d.Lock);
  if (d.Open) return 0;
  if (!IsFileCommand(fs->command)) return 1;

  TFileDialogOptions o;
  o.Title = Field(fs->title, sizeof fs->title);
  o.InitialFolder = PointedText(fs->initialPath);
  o.Name = "HostDialog";
  // Types "Wave"/"wav" and "AIFF"/"aif" become "Wave (*.wav);;AIFF (*.aif)". A null list or a
  // count of 0 leaves the filter empty.
  for (int32_t i = 0; fs->fileTypes && i < fs->nbFileTypes; ++i) {
    const VstFileType& t = fs->fileTypes[i];
    if (!o.Filter.empty()) o.Filter += ";;";
    o.Filter += Field(t.name, sizeof t.name) + " (*." + Field(t.dosType, sizeof t.dosType) + ")";
  }
  std::string chosen;
  const bool ok = fs->command == kVstFileSave ? Prompts().SaveFileDialog(o, chosen)
                                              : Prompts().OpenFileDialog(o, chosen);
  if (ok) {
    if (fs->returnPath) {
      // The plug-in's own buffer: the name goes into it, within its size.
      if (fs->sizeReturnPath > 0) {
        // One byte is kept back for the zero. With a size of 8, "/tmp/a.fxp" is cut to the 7 bytes
        // "/tmp/a." and sizeReturnPath then reads 7: on return it holds the length without the
        // zero, no longer the room.
        const size_t n = std::min(chosen.size(), static_cast<size_t>(fs->sizeReturnPath) - 1);
        std::memcpy(fs->returnPath, chosen.data(), n);
        fs->returnPath[n] = 0;
        fs->sizeReturnPath = static_cast<int32_t>(n);
      }
    } else {
      // The name is kept in the shared state because the plug-in gets a bare pointer to it. That
      // pointer holds until CloseFileSelector clears the string; Open, set below, keeps another
      // request from replacing it before then.
      d.FileName = chosen;
      fs->returnPath = d.FileName.data();
      fs->sizeReturnPath = static_cast<int32_t>(d.FileName.size());
    }
  }
  // returnPath is still null here only when the plug-in brought no buffer and nothing was chosen.
  // Then there is nothing to keep, and the next request may open at once.
  if (fs->returnPath) {
    d.Open = true;
    d.Title = o.Title;
  }
  return 1;
}

// Ends the open selector only when the record carries a file command and the title it was opened
// with, so a record with another title leaves it open. Afterwards a name pointer handed out by
// OpenFileSelector is no longer valid.
void CloseFileSelector(VstFileSelect* fs) {
  if (!fs) return;
  TFileDialogState& d = FileDialog();
  std::lock_guard<std::mutex> lock(d.Lock);
  if (d.Open && IsFileCommand(fs->command) && d.Title == Field(fs->title, sizeof fs->title)) {
    d.Open = false;
    d.Title.clear();
    d.FileName.clear();
    d.FileName.shrink_to_fit();
  }
}

// Copies the plug-in's record into a request of the host's own, with the title bounded by its
// field. Without a record or a user interface nothing happens.
void OpenWindow(TVstPlugIn* p, const VstWindow* w) {
  if (!w) return;
  TVstHostUi* ui = VstHostUi();
  if (!ui) return;
  TPlugInWindowRequest r;
  r.Title = Field(w->title, sizeof w->title);
  r.X = w->xPos;
  r.Y = w->yPos;
  r.Width = w->width;
  r.Height = w->height;
  r.Style = w->style;
  r.Parent = w->parent;
  ui->OpenPlugInWindow(p, r);
}

// Looks the text up in kCanDoTexts and answers the bit at the same position: "sendVstTimeInfo" is
// entry 2, so a set of 4 answers 1 and a set of 3 answers 0. Unknown texts answer 0. The table's
// order therefore must match the bits of g_canDo.
intptr_t CanDo(const char* text) {
  if (!text) return 0;
  const std::string_view t(text, ::strnlen(text, 64));
  const int32_t set = g_canDo.load(std::memory_order_relaxed);
  for (size_t bit = 0; bit < std::size(kCanDoTexts); ++bit)
    if (t == kCanDoTexts[bit]) return (set >> bit) & 1;
  return 0;
}

// Counts a callback in while it may read the host's instance list.
struct TInside {
  // Looked up once and kept, so that the destructor lowers the same counter the constructor
  // raised.
  TInsideSlot& Slot = InsideSlot();
  // The count has to be visible before the instance list is read. Otherwise the host could read 0
  // in every slot and free a list this callback is about to walk.
  TInside() { Slot.Count.fetch_add(1, std::memory_order_seq_cst); }
  ~TInside() { Slot.Count.fetch_sub(1, std::memory_order_release); }
};

}  // namespace

// Finds the plug-in behind effect, then answers by opcode. The inside count is raised before the
// host is looked up and falls only on return, so it covers the whole call. Both host and p may be
// null: the cases test them before use and mostly fall back to 0, while OpenWindow passes p on as
// it is. Handlers are optional and run on the calling thread.
intptr_t VstHostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  TFpuGuard fpu;
  TInside inside;
  TVstHost* host = VstHost();
  TVstPlugIn* p = host ? host->Find(effect) : nullptr;

  switch (opcode) {
    case audioMasterAutomate:
      if (p && p->OnParameterChanged) p->OnParameterChanged(p->Id, index, opt);
      return 0;
    case audioMasterVersion:
      return TVstHost::kHostVersion;
    case audioMasterCurrentId:
      if (p) p->Identify();
      return 0;
    case audioMasterIdle:
      if (p && p->OnIdle) p->OnIdle(*p);
      // One plug-in's idle call serves every open editor, not just its own. The walk is over a
      // snapshot of the list, which the inside count keeps from being freed.
      if (host)
        for (TVstPlugIn* q : host->Snapshot()->PlugIns)
          if (q->EditorOpen()) q->EditIdle();
      return 0;
    case audioMasterPinConnected:
      // The answer is inverted, as VST 2 defines it: 0 means connected, 1 means not. A value of 0
      // asks about an input, another value about an output.
      if (p && p->OnPinConnected) return p->OnPinConnected(*p, index, value == 0) ? 0 : 1;
      return 0;
    case audioMasterWantMidi:
      if (p && p->OnWantsMidi) p->OnWantsMidi(*p);
      return 0;
    case audioMasterGetTime:
      return host ? reinterpret_cast<intptr_t>(host->TimeInfo()) : 0;
    case audioMasterProcessEvents:
      if (p && p->OnProcessEvents) p->OnProcessEvents(*p, static_cast<VstEvents*>(ptr));
      return 0;
    case audioMasterTempoAt:
      if (!host) return 0;
      // Rounded to a whole tempo before scaling: 120.6 answers 1210000.
      return static_cast<intptr_t>(std::nearbyint(host->Tempo.load(std::memory_order_relaxed))) * 10000;
    case audioMasterGetNumAutomatableParameters:
      return host ? host->AutomatableParameterCount : 0;
    case audioMasterGetParameterQuantization:
      return host && value == -1 ? host->ParameterQuantization : 0;
    case audioMasterIOChanged:
      if (p && p->OnIOChanged) p->OnIOChanged(*p);
      return 0;
    case audioMasterNeedIdle:
      if (p) {
        // Set before the handlers run, so they already find the plug-in marked.
        p->SetNeedsIdle(true);
        if (p->OnNeedsIdle) p->OnNeedsIdle(*p);
        if (TVstHostUi* ui = VstHostUi()) ui->MixerChanged(1, p);
      }
      return 0;
    case audioMasterSizeWindow:
      if (p && p->EditorForm) {
        // The size is the editor's; the strip above it stays in view.
        p->EditorForm->SetPanelSize(index, static_cast<int>(value));
        // The window must also hold the strip: with a strip of 30, a request for 400 gives a
        // client height of 430.
        p->EditorForm->SetClientSize(index, p->EditorForm->StripHeight() + static_cast<int>(value));
        return 1;
      }
      return 0;
    case audioMasterGetSampleRate:
      return static_cast<intptr_t>(std::nearbyint(ReportedSampleRate()));
    case audioMasterGetBlockSize:
      return ReportedBlockSize();
    case audioMasterGetInputLatency:
      return host ? host->InputLatency.load(std::memory_order_relaxed) : 0;
    case audioMasterGetOutputLatency:
      return host ? host->OutputLatency.load(std::memory_order_relaxed) : 0;
    case audioMasterWillReplaceOrAccumulate:
      return p ? p->ReplaceOrAccumulate.load(std::memory_order_relaxed) : 0;
    case audioMasterGetCurrentProcessLevel:
      return p ? p->ProcessLevel.load(std::memory_order_relaxed) : 0;
    case audioMasterGetAutomationState:
      return p ? p->AutomationState.load(std::memory_order_relaxed) : 0;
    case audioMasterOfflineStart:
      if (p && p->OnOfflineStart) p->OnOfflineStart(*p);
      return 0;
    case audioMasterOfflineRead:
      if (p && p->OnOfflineRead) p->OnOfflineRead(*p, ptr);
      return 0;
    case audioMasterOfflineWrite:
      if (p && p->OnOfflineWrite) p->OnOfflineWrite(*p, ptr);
      return 0;
    case audioMasterOfflineGetCurrentPass:
      if (p && p->OnOfflineCurrentPass) p->OnOfflineCurrentPass(*p);
      return 0;
    case audioMasterOfflineGetCurrentMetaPass:
      if (p && p->OnOfflineCurrentMetaPass) p->OnOfflineCurrentMetaPass(*p);
      return 0;
    case audioMasterSetOutputSampleRate:
      if (p) {
        // The handler runs before the reported rate changes. That rate is stored without reference
        // to the plug-in, so it is not a setting of this instance alone.
        if (p->OnSetOutputSampleRate) p->OnSetOutputSampleRate(*p, opt);
        SetReportedSampleRate(opt);
      }
      return 0;
    case audioMasterGetVendorString:
      if (host) CopyHostText(host->VendorString, ptr);
      return 0;
    case audioMasterGetProductString:
      if (host) CopyHostText(host->ProductString, ptr);
      return 0;
    case audioMasterGetVendorVersion:
      return host ? host->VendorVersion : 0;
    case audioMasterCanDo:
      return CanDo(static_cast<const char*>(ptr));
    case audioMasterGetLanguage: {
      // Stored languages 0 to 5 are answered as 1 to 6, because 0 means unknown to the plug-in. A
      // missing host counts as -1 and so answers 0.
      const int language = host ? host->Language.load(std::memory_order_relaxed) : -1;
      return language >= 0 && language <= 5 ? language + 1 : 0;
    }
    case audioMasterOpenWindow:
      OpenWindow(p, static_cast<const VstWindow*>(ptr));
      return 0;
    case audioMasterGetDirectory:
      return p ? reinterpret_cast<intptr_t>(p->Folder().c_str()) : 0;
    case audioMasterUpdateDisplay:
      if (p && p->OnUpdateDisplay) p->OnUpdateDisplay(*p);
      return 0;
    case audioMasterBeginEdit:
      if (p && p->OnBeginEdit) p->OnBeginEdit(*p, index);
      return 0;
    case audioMasterEndEdit:
      if (p && p->OnEndEdit) p->OnEndEdit(*p, index);
      return 0;
    case audioMasterOpenFileSelector:
      return OpenFileSelector(static_cast<VstFileSelect*>(ptr));
    case audioMasterCloseFileSelector:
      CloseFileSelector(static_cast<VstFileSelect*>(ptr));
      return 0;
    default:  // 5, 9, 20, 21, 31, 35, 36, 40 and everything above 46
      return 0;
  }
}

}  // namespace quor
