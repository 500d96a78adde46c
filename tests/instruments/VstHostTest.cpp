// The plug-in wrapper and the host callback, on our own test plug-ins.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "VstTestSupport.h"
#include "platform/EQuor.h"
#include "support/FakePrompts.h"

namespace quor {
namespace {

using namespace vst2;
using test::TPlugInHold;
using test::LibraryLoaded;
using test::TestPlugIn;

// Opens the file in an instance of its own and returns the exception's text, or "opened" if
// nothing was thrown. On failure it also checks that the instance is left without an effect. The
// text is copied into the returned string before the exception and the instance go.
std::string OpenError(const std::string& file) {
  TVstPlugIn p;
  p.SetFileName(file);
  try {
    p.Open();
  } catch (const EQuor& e) {
    EXPECT_FALSE(p.Opened());
    EXPECT_EQ(p.Effect(), nullptr);
    return e.what();
  }
  return "opened";
}

// Three stages of loading have their own texts. A missing file, a file that is no library and a
// library without an entry share the first; an entry that gives no record and a record with the
// wrong magic have one each.
TEST(VstLoading, FailuresRaiseTheirTexts) {
  const std::string notALibrary = (std::filesystem::path(::testing::TempDir()) / "text.so").string();
  std::ofstream(notALibrary) << "not a library";
  struct Case {
    std::string file;
    const char* text;
  } cases[] = {
      {"/nonexistent/missing.so", "Not a valid Vst Plugin."},
      {notALibrary, "Not a valid Vst Plugin."},
      {TestPlugIn("noentry"), "Not a valid Vst Plugin."},
      {TestPlugIn("norecord"), "Loading failed!"},
      {TestPlugIn("badmagic"), "There is no magic in it... failed!"},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenError(c.file), c.text) << c.file;
}

TEST(VstLoading, ARecordWithoutMagicKeepsItsLibraryUntilTheInstanceGoes) {
  const std::string file = TestPlugIn("badmagic");
  {
    // The inner block ends the instance's life before the last check. A failed Open leaves the
    // library loaded, and only the end of the instance lets it go.
    TVstPlugIn p;
    p.SetFileName(file);
    EXPECT_THROW(p.Open(), EQuor);
    EXPECT_TRUE(LibraryLoaded(file));
    EXPECT_EQ(p.GetParameter(0), 0.0f);  // nothing calls into the record
  }
  EXPECT_FALSE(LibraryLoaded(file));
}

TEST(VstLoading, VstPluginMainIsPreferredAndMainIsTheFallback) {
  // The script plug-in's "main" answers no record; the effect has only "main".
  for (const char* name : {"script", "effect", "synth"}) {
    // The hold gives access to the state inside the test library, and that state stays readable
    // after the wrapper has unloaded or closed the plug-in. Later tests rely on this when they
    // read the last opcodes of a closed instance.
    TPlugInHold hold(name);
    TVstPlugIn p;
    ASSERT_TRUE(p.LoadPlugin(hold.File())) << name;
    EXPECT_EQ(p.Effect(), &hold.State().Effect) << name;
    // 2300 is also what the callback answers to audioMasterVersion, so it must already work while
    // the entry runs, before the wrapper has a record.
    EXPECT_EQ(hold.State().VersionInEntry, 2300) << name;  // the entry got our callback
    EXPECT_TRUE(p.UnloadLibrary());
    EXPECT_EQ(p.Effect(), nullptr);
  }
}

struct VstPlugIn : test::THostFixture {};

TEST_F(VstPlugIn, OpenSendsItsSequenceOnceAndCopiesTheProperties) {
  TPlugInHold hold("effect");
  TVstPlugIn* p = AddOpened(hold.File());
  ASSERT_TRUE(p->Opened());
  // The order is part of the contract: the sample rate and block size are set before
  // effMainsChanged resumes the plug-in.
  const std::vector<int32_t> order = {effOpen,         effCanDo,         effSetSampleRate,   effSetBlockSize,
                                      effSetBypass,    effGetVstVersion, effGetPlugCategory, effMainsChanged};
  EXPECT_EQ(hold.Opcodes(), order);
  const auto& s = hold.State();
  EXPECT_STREQ(s.LastCanDo, "bypass");
  // Values runs parallel to the opcodes, so the index is the position in the list above: 3 is
  // effSetBlockSize, 4 effSetBypass and 7 effMainsChanged. A new step in the sequence shifts these
  // numbers.
  EXPECT_EQ(s.Values[3], 2048);  // block size
  EXPECT_EQ(s.Values[4], 0);     // bypass off
  EXPECT_EQ(s.Values[7], 1);     // resumed

  EXPECT_EQ(p->UniqueIdText, "QtP1");
  EXPECT_EQ(p->Flags, TVstPlugIn::kCanReplacing);
  EXPECT_EQ(p->NumInputs, 2);
  EXPECT_EQ(p->NumOutputs, 2);
  EXPECT_EQ(p->NumPrograms, 4);
  EXPECT_EQ(p->ParameterCount, 2);
  EXPECT_EQ(p->PlugVersion, 7);
  EXPECT_EQ(p->InitialDelay, 16);
  EXPECT_EQ(p->VstVersion, 2400);
  EXPECT_EQ(p->Category, 1);

  // Activating an open instance again must send nothing, so the count of opcodes stays at eight.
  p->SetActive(true);
  EXPECT_EQ(hold.Opcodes().size(), order.size());
  p->SetActive(false);
  EXPECT_EQ(hold.Opcodes().back(), effClose);
  EXPECT_FALSE(p->Opened());
  EXPECT_EQ(p->Effect(), nullptr);
  // With the effect gone, the wrapper answers -1 by itself instead of calling through a null
  // record.
  EXPECT_EQ(p->GetProgram(), -1);
}

TEST_F(VstPlugIn, AClosedInstanceAnswersWithoutCallingThePlugIn) {
  TPlugInHold hold("effect");
  TVstPlugIn p;
  // The record exists but Open has not run, so a wrapper method that tested just for a record
  // would call the plug-in and show up in CallCount.
  ASSERT_TRUE(p.LoadPlugin(hold.File()));  // loaded, not opened
  std::string name = "kept";
  p.SetProgram(2);
  EXPECT_EQ(p.CurrentProgram, -1);
  EXPECT_FALSE(p.TakeChanged());
  EXPECT_EQ(p.GetProgram(), -1);
  p.SetProgramName("Other");
  EXPECT_EQ(p.GetParamName(0), "");
  EXPECT_EQ(p.GetParamDisplay(0), "");
  EXPECT_EQ(p.GetParamLabel(0), "");
  // The -1 reports that nothing was read, and name must keep its old text, which is checked at the
  // end.
  EXPECT_EQ(p.GetProgramNameIndexed(-1, 0, name), -1);
  EXPECT_EQ(p.GetPlugCategory(), -1);
  EXPECT_EQ(p.GetVstVersion(), -1);
  EXPECT_EQ(p.GetEffectName(), "");
  EXPECT_EQ(p.GetMidiProgramName(0, nullptr), 0);
  VstPatchChunkInfo info{1, 0, 0, 0, {}};
  EXPECT_EQ(p.BeginLoadBank(&info), 0);
  EXPECT_EQ(p.Idle(), 0);  // the plug-in never asked for idle time
  p.EditIdle();            // no editor open
  // This covers all the wrapper calls above, so a call added to the test belongs before this line.
  EXPECT_EQ(hold.State().CallCount, 0);
  EXPECT_EQ(hold.State().Program, 0);
  EXPECT_EQ(name, "kept");
}

TEST_F(VstPlugIn, WrappersPassTheirArgumentsAndReadTheTexts) {
  TPlugInHold hold("effect");
  TVstPlugIn* p = AddOpened(hold.File());
  p->SetProgram(2);
  // TakeChanged reads the mark and clears it: the first call sees the program change, the second
  // finds nothing new.
  EXPECT_TRUE(p->TakeChanged());
  EXPECT_FALSE(p->TakeChanged());
  EXPECT_EQ(p->GetProgram(), 2);
  EXPECT_EQ(p->GetProgramName(), "Dark");
  // No index is passed: the name belongs to the current program, number 2 here, whose name was
  // "Dark".
  p->SetProgramName("Deep");
  EXPECT_EQ(p->GetProgramName(), "Deep");
  std::string name;
  EXPECT_EQ(p->GetProgramNameIndexed(-1, 1, name), 1);
  EXPECT_EQ(name, "Bright");

  // The plug-in answers 1 for the name, 0 for the label: both texts count.
  EXPECT_EQ(p->GetParamName(0), "Gain");
  EXPECT_EQ(p->GetParamLabel(0), "dB");
  p->SetParameter(1, 0.25f);
  EXPECT_EQ(p->GetParameter(1), 0.25f);
  EXPECT_EQ(p->GetParamDisplay(1), "0.25");
  EXPECT_EQ(p->GetEffectName(), "Test 1");
  EXPECT_EQ(p->GetVendorString(), "Quorvelle tests");
  EXPECT_EQ(p->GetProductString(), "");  // answered 0

  float inL[4] = {1, 2, 3, 4}, inR[4] = {-1, -2, -3, -4}, outL[4], outR[4];
  float* in[2] = {inL, inR};
  float* out[2] = {outL, outR};
  p->SetParameter(0, 0.75f);
  p->ProcessReplacing(in, out, 4);
  // The test effect multiplies by twice parameter 0. With 0.75 the factor is 1.5, so 4 becomes 6
  // and -1 becomes -1.5.
  EXPECT_EQ(outL[3], 6.0f);
  EXPECT_EQ(outR[0], -1.5f);
}

TEST_F(VstPlugIn, SynthTakesEventsAndChunks) {
  TPlugInHold hold("synth");
  TVstPlugIn* p = AddOpened(hold.File());
  // Comparing the whole value also catches a flag that should not be set, such as an editor.
  EXPECT_EQ(p->Flags, TVstPlugIn::kCanReplacing | TVstPlugIn::kProgramChunks | TVstPlugIn::kIsInstrument);
  EXPECT_EQ(p->Category, 2);

  // The note-on lies at frame 5 of the block, and the note-off copied from it at frame 200. Both
  // events are locals and are passed by pointer, so they must live until ProcessEvents returns.
  VstMidiEvent on{kVstMidiType, sizeof(VstMidiEvent), 5, 0, 0, 0, {char(0x90), 60, 100, 0}, 0, 0, 0, 0};
  VstMidiEvent off = on;
  off.midiData[0] = char(0x80);
  off.deltaFrames = 200;
  VstEvents events{2, 0, {reinterpret_cast<VstEvent*>(&on), reinterpret_cast<VstEvent*>(&off)}};
  p->ProcessEvents(&events);
  const auto& s = hold.State();
  ASSERT_EQ(s.EventCount, 2);
  EXPECT_EQ(s.Events[0].deltaFrames, 5);
  // midiData holds plain chars, and 0x80 is negative where char is signed, so the cast is needed
  // for the comparison.
  EXPECT_EQ(uint8_t(s.Events[1].midiData[0]), 0x80);

  const char bytes[] = "program state";
  // sizeof counts the closing zero, 14 bytes in all. It travels with the chunk, which lets the
  // data be compared as a string below.
  EXPECT_EQ(p->SetChunk(bytes, sizeof bytes, true), 1);
  void* data = nullptr;
  ASSERT_EQ(p->GetChunk(true, &data), static_cast<intptr_t>(sizeof bytes));
  EXPECT_STREQ(static_cast<const char*>(data), "program state");
}

TEST_F(VstPlugIn, AShellIsAskedForItsNamesAndAnEndlessOneIsCutOff) {
  TPlugInHold hold("shell");
  AddOpened(hold.File());
  // The 0 that ends the list costs a call too, so three names make four questions.
  EXPECT_EQ(hold.State().ShellNamesAsked, 4);  // three names, then 0

  TPlugInHold endless("shell");
  // The names are asked for during the open, so the steering must be set before AddOpened. Without
  // the limit of 1024 questions this open would not return.
  endless.State().Steering.ShellEndless = true;
  TVstPlugIn* p = AddOpened(endless.File());
  EXPECT_TRUE(p->Opened());
  EXPECT_EQ(endless.State().ShellNamesAsked, 1024);
}

TEST_F(VstPlugIn, TheHostTellsAndFreesItsInstances) {
  TPlugInHold effect("effect"), synth("synth");
  TVstPlugIn* a = AddOpened(effect.File());
  TVstPlugIn* b = AddOpened(synth.File());
  // The new size goes to the open instances at once: the effect shows the opcode and the synth the
  // value of its last call.
  Host.SetBlockSize(512);
  EXPECT_EQ(ReportedBlockSize(), 512);
  EXPECT_EQ(effect.Opcodes().back(), effSetBlockSize);
  EXPECT_EQ(synth.State().Values[synth.State().CallCount - 1], 512);
  // The reported block size is shared state, and the open sequence is tested against 2048, so it
  // is put back.
  Host.SetBlockSize(2048);

  EXPECT_TRUE(Host.Contains(a));
  // From here on a serves just as an address to look up and must not be dereferenced.
  Host.RemovePlugIn(a);
  EXPECT_FALSE(Host.Contains(a));
  EXPECT_EQ(effect.Opcodes().back(), effClose);
  EXPECT_EQ(Host.PlugIns().Count(), 1);
  EXPECT_EQ(Host.Find(&synth.State().Effect), b);
  // The hold keeps the closed plug-in's record at a valid address, but the host no longer links it
  // to an instance.
  EXPECT_EQ(Host.Find(&effect.State().Effect), nullptr);
}

// This test builds its own host, without the fixture, because it has to see the host's end. The
// hold, the time record and the flag are declared outside the inner block, since the host's
// destructor still uses them through the handler and the close.
TEST(VstHost, DestroyClosesEveryInstanceThenTellsItsOwner) {
  TPlugInHold hold("effect");
  VstTimeInfo time{};
  bool destroyed = false;
  {
    TVstHost host(&time, 44100);
    EXPECT_EQ(VstHost(), &host);
    host.OnDestroyed = [&](TVstHost&) {
      // The handler runs after the instances are closed, so effClose is already the last opcode
      // the plug-in received.
      EXPECT_EQ(hold.Opcodes().back(), effClose);
      destroyed = true;
    };
    auto p = std::make_unique<TVstPlugIn>();
    p->SetFileName(hold.File());
    host.AddPlugIn(std::move(p))->SetActive(true);
  }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(VstHost(), nullptr);
}

// ---- the callback ----

struct VstCallback : test::THostFixture {
  test::TFakeHostUi Ui;
  test::TFakePrompts Prompts;
};

TEST_F(VstCallback, AnswersWhatThePlugInAsksFromItsOpen) {
  TPlugInHold hold("script");
  // The tempo is rounded to a whole number and then multiplied by 10000: 120.6 becomes 121 and is
  // answered as 1210000.
  Host.Tempo = 120.6f;
  Host.InputLatency = 64;
  Host.OutputLatency = 128;
  // The answer is one higher than this setting: 2 here is 3 in the table.
  Host.Language = 2;
  Host.ParameterQuantization = 5;
  char vendor[80], product[80];
  // The buffers start full of x, so an answer copied without its closing zero would fail the
  // string comparison.
  std::memset(vendor, 'x', sizeof vendor);
  std::memset(product, 'x', sizeof product);
  char dosType[8] = {'t', 'x', 't'};
  VstFileType types[1]{};
  std::strcpy(types[0].name, "Text");
  std::memcpy(types[0].dosType, dosType, 8);
  char chosen[32] = "old";
  VstFileSelect select{};
  select.command = kVstFileLoad;
  select.nbFileTypes = 1;
  select.fileTypes = types;
  std::strcpy(select.title, "Load samples");
  select.returnPath = chosen;
  select.sizeReturnPath = sizeof chosen;
  // The copy is taken after the title and buffer are filled in, so the second request differs from
  // the first in its address alone. It must be refused while the first is open.
  VstFileSelect second = select;
  VstWindow window{};
  std::strcpy(window.title, "Plug-in window");
  window.width = 300;
  window.height = 200;
  Prompts.FileAnswers.push_back("/music/take.wav");

  // A row holds the arguments of one callback and the answer expected for it. The rows run in
  // order and some depend on earlier ones: the second file selector comes before the first is
  // closed, and the sample rate is read again after it was set. The canDo texts are matched with
  // their case, so "sizeWindow" gives 1 and "SizeWindow" 0.
  struct Row {
    int32_t opcode;
    int32_t index;
    intptr_t value;
    void* ptr;
    float opt;
    intptr_t answer;
  } rows[] = {
      {audioMasterVersion, 0, 0, nullptr, 0, 2300},
      {audioMasterCanDo, 0, 0, const_cast<char*>("sizeWindow"), 0, 1},
      {audioMasterCanDo, 0, 0, const_cast<char*>("receiveVstEvents"), 0, 0},
      {audioMasterCanDo, 0, 0, const_cast<char*>("SizeWindow"), 0, 0},
      {audioMasterCanDo, 0, 0, const_cast<char*>("startStopProcess"), 0, 1},
      {audioMasterCanDo, 0, 0, const_cast<char*>("unheardOf"), 0, 0},
      {audioMasterTempoAt, 0, 0, nullptr, 0, 1210000},
      {audioMasterSizeWindow, 400, 300, nullptr, 0, 0},  // no editor form yet
      {audioMasterGetSampleRate, 0, 0, nullptr, 0, 44100},
      {audioMasterGetBlockSize, 0, 0, nullptr, 0, 2048},
      {audioMasterGetInputLatency, 0, 0, nullptr, 0, 64},
      {audioMasterGetOutputLatency, 0, 0, nullptr, 0, 128},
      {audioMasterGetLanguage, 0, 0, nullptr, 0, 3},
      {audioMasterGetVendorString, 0, 0, vendor, 0, 0},
      {audioMasterGetProductString, 0, 0, product, 0, 0},
      {audioMasterGetVendorVersion, 0, 0, nullptr, 0, 2},
      {audioMasterGetNumAutomatableParameters, 0, 0, nullptr, 0, 2147483647},
      {audioMasterGetParameterQuantization, 0, -1, nullptr, 0, 5},
      {audioMasterGetParameterQuantization, 0, 0, nullptr, 0, 0},
      {audioMasterGetTime, 0, 0, nullptr, 0, reinterpret_cast<intptr_t>(&Time)},
      {audioMasterWillReplaceOrAccumulate, 0, 0, nullptr, 0, 1},
      {audioMasterNeedIdle, 0, 0, nullptr, 0, 0},
      {audioMasterOpenWindow, 0, 0, &window, 0, 0},
      {audioMasterOpenFileSelector, 0, 0, &select, 0, 1},
      {audioMasterOpenFileSelector, 0, 0, &second, 0, 0},  // one is still open
      {audioMasterCloseFileSelector, 0, 0, &select, 0, 0},
      {audioMasterSetOutputSampleRate, 0, 0, nullptr, 48000, 0},
      {audioMasterGetSampleRate, 0, 0, nullptr, 0, 48000},
      {47, 0, 0, nullptr, 0, 0},
      {-1, 0, 0, nullptr, 0, 0},
  };
  // The plug-in plays the script during its open, so it must be complete before SetActive below.
  // The pointers in the rows lead to locals of this test, which outlive the calls.
  auto& steer = hold.State().Steering;
  steer.ScriptLength = static_cast<int32_t>(std::size(rows));
  for (int i = 0; i < steer.ScriptLength; ++i) {
    const Row& r = rows[i];
    steer.Script[i] = {r.opcode, r.index, r.value, r.ptr, r.opt};
  }

  auto plugIn = std::make_unique<TVstPlugIn>();
  plugIn->SetFileName(hold.File());
  plugIn->ReplaceOrAccumulate = 1;
  int needsIdle = 0;
  plugIn->OnNeedsIdle = [&](TVstPlugIn&) { ++needsIdle; };
  // The host takes ownership here, so the fields and handlers are set beforehand and p is a plain
  // pointer to the host's instance.
  TVstPlugIn* p = Host.AddPlugIn(std::move(plugIn));
  p->SetActive(true);

  for (int i = 0; i < steer.ScriptLength; ++i)
    EXPECT_EQ(hold.State().Answers[i], rows[i].answer) << "row " << i << ", opcode " << rows[i].opcode;
  EXPECT_STREQ(vendor, "Quorvelle");
  EXPECT_STREQ(product, "Tarnu");
  EXPECT_EQ(needsIdle, 1);
  EXPECT_TRUE(p->NeedsIdle());
  ASSERT_EQ(Ui.Changes.size(), 1u);
  EXPECT_EQ(Ui.Changes[0], std::make_pair(1, p));
  ASSERT_EQ(Ui.Windows.size(), 1u);
  EXPECT_EQ(Ui.Windows[0].Title, "Plug-in window");
  EXPECT_EQ(Ui.Windows[0].Width, 300);
  // The chosen name went into the plug-in's own buffer.
  EXPECT_EQ(select.returnPath, chosen);
  EXPECT_STREQ(chosen, "/music/take.wav");
  // The length of the chosen name without its closing zero replaces the buffer size of 32:
  // "/music/take.wav" has 15 characters.
  EXPECT_EQ(select.sizeReturnPath, 15);
  // The refused second request must not have shown a dialog.
  ASSERT_EQ(Prompts.FileDialogs.size(), 1u);
  EXPECT_EQ(Prompts.FileDialogs[0].Options,
            (TFileDialogOptions{"Load samples", "Text (*.txt)", "", "", "HostDialog"}));
  // The scripted open ran under the opened plug-in's own entry in the list.
  EXPECT_EQ(reinterpret_cast<const char*>(VstHostCallback(p->Effect(), audioMasterGetDirectory, 0, 0, nullptr, 0)),
            std::string(QUOR_TEST_PLUGINS) + "/");
  // The script left the reported rate at 48000, and that value is shared beyond this host.
  SetReportedSampleRate(44100);
}

TEST_F(VstCallback, UnknownPlugInsAndNoHostGetNeutralAnswers) {
  // A zeroed record that belongs to no instance in the host's list, so looking it up finds
  // nothing.
  AEffect stranger{};
  EXPECT_EQ(VstHostCallback(&stranger, audioMasterGetDirectory, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(VstHostCallback(&stranger, audioMasterNeedIdle, 0, 0, nullptr, 0), 0);
  EXPECT_TRUE(Ui.Changes.empty());
  EXPECT_EQ(VstHostCallback(&stranger, audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0), 0);
  // The time does not depend on who asks: even a null effect gets the host's own record.
  EXPECT_EQ(VstHostCallback(nullptr, audioMasterGetTime, 0, 0, nullptr, 0), reinterpret_cast<intptr_t>(&Time));
}

TEST_F(VstCallback, EventsOfAKnownPlugInFire) {
  TPlugInHold hold("effect");
  auto plugIn = std::make_unique<TVstPlugIn>();
  plugIn->SetFileName(hold.File());
  // OnParameterChanged receives this number and not the instance, so the first entry in seen reads
  // "automate 7 1".
  plugIn->Id = 7;
  std::vector<std::string> seen;
  plugIn->OnParameterChanged = [&](int32_t id, int32_t index, float v) {
    seen.push_back("automate " + std::to_string(id) + " " + std::to_string(index) + " " + std::to_string(v));
  };
  // The callback turns the result around: true from the handler is answered as 0, false as 1. A
  // value of 0 asks about an input and 1 about an output.
  plugIn->OnPinConnected = [&](TVstPlugIn&, int32_t pin, bool input) {
    seen.push_back("pin " + std::to_string(pin) + (input ? " in" : " out"));
    return pin == 0;
  };
  plugIn->OnBeginEdit = [&](TVstPlugIn&, int32_t i) { seen.push_back("begin " + std::to_string(i)); };
  plugIn->OnProcessEvents = [&](TVstPlugIn&, VstEvents* e) { seen.push_back("events " + std::to_string(e->numEvents)); };
  TVstPlugIn* p = Host.AddPlugIn(std::move(plugIn));
  p->SetActive(true);
  AEffect* e = p->Effect();
  // The count is 3 although the pointers are null; the handler reads just numEvents, so nothing
  // follows them.
  VstEvents events{3, 0, {}};
  EXPECT_EQ(VstHostCallback(e, audioMasterAutomate, 1, 0, nullptr, 0.5f), 0);
  EXPECT_EQ(VstHostCallback(e, audioMasterPinConnected, 0, 0, nullptr, 0), 0);  // connected
  EXPECT_EQ(VstHostCallback(e, audioMasterPinConnected, 3, 1, nullptr, 0), 1);  // not connected
  EXPECT_EQ(VstHostCallback(e, audioMasterBeginEdit, 4, 0, nullptr, 0), 0);
  EXPECT_EQ(VstHostCallback(e, audioMasterProcessEvents, 0, 0, &events, 0), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"automate 7 1 0.500000", "pin 0 in", "pin 3 out", "begin 4", "events 3"}));

  test::TFakeForm* form = new test::TFakeForm;
  // The instance now owns the form, and the raw pointer stays for the checks. With a form present
  // audioMasterSizeWindow answers 1; in the scripted open, without one, it was 0.
  p->EditorForm.reset(form);
  EXPECT_EQ(VstHostCallback(e, audioMasterSizeWindow, 640, 480, nullptr, 0), 1);
  // The size is the editor's: the strip stays above it.
  EXPECT_EQ(form->PanelWidth, 640);
  EXPECT_EQ(form->PanelHeight, 480);
  EXPECT_EQ(form->Width, 640);
  // The form is 20 higher than the panel, which is the height of the strip: 480 + 20 = 500.
  EXPECT_EQ(form->Height, 500);
}

TEST_F(VstCallback, FileSelectorWithoutABufferLendsTheHostsTextUntilClosed) {
  VstFileType types[2]{};
  std::strcpy(types[0].name, "Wave");
  std::memcpy(types[0].dosType, "wav", 3);
  // The name, the file type and the title below are filled to their last byte, so each must be
  // read by its field's size: 128, 8 and 1024 characters. A plain string read would run on into
  // the next field.
  std::memset(types[1].name, 'N', sizeof types[1].name);  // no terminating zero in either field
  std::memset(types[1].dosType, 'e', sizeof types[1].dosType);
  VstFileSelect fs{};
  fs.command = kVstFileSave;
  fs.nbFileTypes = 2;
  fs.fileTypes = types;
  std::memset(fs.title, 'T', sizeof fs.title);
  char folder[] = "/home/user/sounds";
  fs.initialPath = folder;
  // The answers are used in order: nullopt cancels the first dialog, the path answers the second.
  Prompts.FileAnswers = {std::nullopt, std::string("/tmp/out.wav")};

  // Cancelled: nothing is kept, so the next one opens.
  EXPECT_EQ(VstHostCallback(nullptr, audioMasterOpenFileSelector, 0, 0, &fs, 0), 1);
  // The answer is 1 for a cancelled dialog as well, so the plug-in can tell by the path that
  // stayed null.
  EXPECT_EQ(fs.returnPath, nullptr);
  EXPECT_EQ(VstHostCallback(nullptr, audioMasterOpenFileSelector, 0, 0, &fs, 0), 1);
  ASSERT_NE(fs.returnPath, nullptr);
  EXPECT_STREQ(fs.returnPath, "/tmp/out.wav");
  // As with a buffer of the plug-in's own, the closing zero is not counted: "/tmp/out.wav" has 12
  // characters.
  EXPECT_EQ(fs.sizeReturnPath, 12);
  ASSERT_EQ(Prompts.FileDialogs.size(), 2u);
  const auto& d = Prompts.FileDialogs[1];
  EXPECT_TRUE(d.Save);
  EXPECT_EQ(d.Options.Title, std::string(1024, 'T'));
  EXPECT_EQ(d.Options.InitialFolder, folder);
  EXPECT_EQ(d.Options.Filter, "Wave (*.wav);;" + std::string(128, 'N') + " (*.eeeeeeee)");

  // The copy has the same path pointer but another title, so closing it must not release the open
  // selector. The next request is still answered 0, until fs itself is closed.
  VstFileSelect other = fs;
  other.title[0] = 'X';
  VstHostCallback(nullptr, audioMasterCloseFileSelector, 0, 0, &other, 0);  // another title
  EXPECT_EQ(VstHostCallback(nullptr, audioMasterOpenFileSelector, 0, 0, &other, 0), 0);
  // This ends the loan: the text behind fs.returnPath belongs to the host and must not be read
  // from here on.
  VstHostCallback(nullptr, audioMasterCloseFileSelector, 0, 0, &fs, 0);

  // A name longer than the plug-in's buffer is cut to fit; an unknown
  // command shows no dialog.
  char small[8];
  VstFileSelect load{};
  load.command = kVstMultipleFilesLoad;
  load.returnPath = small;
  load.sizeReturnPath = sizeof small;
  Prompts.FileAnswers = {std::string("/a/long/name.wav")};
  EXPECT_EQ(VstHostCallback(nullptr, audioMasterOpenFileSelector, 0, 0, &load, 0), 1);
  // Eight bytes hold seven characters and the closing zero, so "/a/long/name.wav" becomes
  // "/a/long".
  EXPECT_STREQ(small, "/a/long");
  EXPECT_FALSE(Prompts.FileDialogs.back().Save);
  // Without this close the next request would be refused with 0 and would not show how an unknown
  // command is treated.
  VstHostCallback(nullptr, audioMasterCloseFileSelector, 0, 0, &load, 0);
  VstFileSelect unknown{};
  unknown.command = 7;
  EXPECT_EQ(VstHostCallback(nullptr, audioMasterOpenFileSelector, 0, 0, &unknown, 0), 1);
  // The three dialogs are the cancelled one, the save and the load; the unknown command was
  // answered 1 without adding a fourth.
  EXPECT_EQ(Prompts.FileDialogs.size(), 3u);
  EXPECT_EQ(VstHostCallback(nullptr, audioMasterOpenFileSelector, 0, 0, nullptr, 0), 0);
}

}  // namespace
}  // namespace quor
