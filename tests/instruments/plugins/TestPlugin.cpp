// The test plug-ins: one source, built once per kind (QUOR_TEST_PLUGIN_KIND).
//   1 effect: two parameters, four named programs, "main" only
//   2 synth: program chunks, records its events, names MIDI programs in
//     two categories, "VSTPluginMain" only
//   3 shell: unique id 0, three sub-plug-in names
//   4 bad magic
//   5 no entry point
//   6 an entry answering no record
//   7 crashes in its entry
//   8 script: calls the host from its open; "VSTPluginMain" and a "main"
//     answering no record, so a record shows which entry was used
//   9 synth with four outputs paired as two stereo pins; output c plays c + 1
//  10 synth with three unpaired outputs; output c plays c + 1
//  11 effect with one input and two outputs (the input on both)
#include <cstdio>
#include <cstring>

#include "TestPluginState.h"

using namespace quor::vst2;
using quor::test::TTestPluginState;

#define KIND QUOR_TEST_PLUGIN_KIND
#define IS_SYNTH (KIND == 2 || KIND == 9 || KIND == 10)
// Goes into numOutputs, the range of pins described and the channels filled, so the three agree
// for a kind.
#define OUTPUTS (KIND == 9 ? 4 : KIND == 10 ? 3 : 2)

namespace {

// One per loaded library, not per instance: two instances of the same file share it, and opening
// the second resets what the first recorded.
TTestPluginState g_state;

// The first character lands in the high byte: 'Q', 't', 'P', '1' gives 0x51745031.
constexpr int32_t Id(char a, char b, char c, char d) { return a << 24 | b << 16 | c << 8 | d; }

const char* const kShellNames[] = {"First", "Second", "Third"};

intptr_t Dispatcher(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  TTestPluginState& s = g_state;
  // Once kMaxCalls is reached, further calls are still answered but no longer recorded. An opcode
  // and its value share one index.
  if (s.CallCount < TTestPluginState::kMaxCalls) {
    s.Opcodes[s.CallCount] = opcode;
    s.Values[s.CallCount] = value;
    ++s.CallCount;
  }
  char* text = static_cast<char*>(ptr);
  switch (opcode) {
    case effOpen:
      // Runs the steered calls while the host is still inside effOpen and stores what it answered,
      // Answers[i] belonging to Script[i].
      for (int i = 0; i < s.Steering.ScriptLength; ++i) {
        const auto& c = s.Steering.Script[i];
        s.Answers[i] = s.Host(e, c.Opcode, c.Index, c.Value, c.Ptr, c.Opt);
      }
      return 0;
    case effSetProgram:
      s.Program = static_cast<int32_t>(value);
      return 0;
    case effGetProgram:
      return s.Program;
    case effSetProgramName:
      // The mask keeps the index within the four names, so program 5 uses name 1, while s.Program
      // itself keeps the 5.
      std::snprintf(s.ProgramNames[s.Program & 3], 40, "%s", text);
      return 0;
    case effGetProgramName:
      std::snprintf(text, 40, "%s", s.ProgramNames[s.Program & 3]);
      return 0;
    case effGetProgramNameIndexed:
      // With ListedPrograms set to 2, indexes 0 and 1 answer "Program 0" and "Program 1". Index 2
      // falls through to the built-in names and answers the third one.
      if (s.Steering.ListedPrograms > 0 && index >= 0 && index < s.Steering.ListedPrograms) {
        std::snprintf(text, 24, "Program %d", index);
        return 1;
      }
      if (index < 0 || index > 3) return 0;
      std::snprintf(text, 24, "%s", s.ProgramNames[index]);
      return 1;
    case effGetParamName:
      std::snprintf(text, 8, "%s", index == 0 ? "Gain" : "Tone");
      return 1;  // some plug-ins answer 1 here, others 0
    case effGetParamLabel:
      std::snprintf(text, 8, "%s", index == 0 ? "dB" : "%");
      return 0;
    case effGetParamDisplay:
      std::snprintf(text, 8, "%.2f", s.Params[index & 1]);
      return 0;
    case effCanDo:
      std::snprintf(s.LastCanDo, sizeof s.LastCanDo, "%s", text);
      return 0;
    case effGetVstVersion:
      return 2400;
    case effGetPlugCategory:
      return IS_SYNTH ? 2 : 1;
    case effGetEffectName:
      std::snprintf(text, 32, "Test %d", KIND);
      return 1;
    case effGetVendorString:
      std::snprintf(text, 64, "Quorvelle tests");
      return 1;
    case effGetChunk:
      *static_cast<void**>(ptr) = s.Chunk;
      // The host gets a pointer into the state, not a copy, so it has to read the bytes before the
      // chunk changes or the library goes.
      return s.ChunkSize;
    case effSetChunk:
      // A size that doesn't fit the buffer is answered with 0 and leaves the old chunk and its
      // size in place.
      if (value < 0 || value > static_cast<intptr_t>(sizeof s.Chunk)) return 0;
      std::memcpy(s.Chunk, ptr, static_cast<size_t>(value));
      s.ChunkSize = static_cast<int32_t>(value);
      return 1;
    case effProcessEvents: {
      auto* ev = static_cast<VstEvents*>(ptr);
      // Events are copied, so the host's memory needn't outlive the call. Types other than MIDI
      // are skipped without using a slot, and once kMaxEvents are stored the rest are dropped.
      for (int i = 0; i < ev->numEvents && s.EventCount < TTestPluginState::kMaxEvents; ++i)
        if (ev->events[i]->type == kVstMidiType)
          s.Events[s.EventCount++] = *reinterpret_cast<VstMidiEvent*>(ev->events[i]);
      return 1;
    }
    case effGetOutputProperties: {
      if (index < 0 || index >= OUTPUTS) return 0;
      auto* pin = static_cast<VstPinProperties*>(ptr);
      std::snprintf(pin->label, sizeof pin->label, "Out %d", index + 1);
      // Kind 9 answers 1 | 2 = 3 for its four outputs, the other kinds answer 1.
      pin->flags = 1 | (KIND == 9 ? 2 : 0);  // active, stereo pair
      return 1;
    }
#if KIND == 2
    case effGetMidiProgramName: {
      struct TName {
        const char* Name;
        int8_t Program, Msb, Lsb;
        int32_t Category;
      };
      static const TName names[] = {{"Piano", 0, 0, 0, 0}, {"Soft Piano", 0, 0, 1, 0}, {"Strings", 48, -1, -1, 1}};
      auto* rec = static_cast<MidiProgramName*>(ptr);
      // The host passes the index inside the record, and the same record is filled in.
      const int32_t i = rec->thisProgramIndex;
      if (i < 0 || i > 2) return 0;
      std::snprintf(rec->name, sizeof rec->name, "%s", names[i].Name);
      rec->midiProgram = names[i].Program;
      rec->midiBankMsb = names[i].Msb;
      rec->midiBankLsb = names[i].Lsb;
      rec->parentCategoryIndex = names[i].Category;
      // For a valid index the answer is the number of names, not the index; an index outside 0 to
      // 2 gets 0.
      return 3;
    }
    case effGetMidiProgramCategory: {
      auto* rec = static_cast<MidiProgramCategory*>(ptr);
      const int32_t i = rec->thisCategoryIndex;
      if (i < 0 || i > 1) return 0;
      std::snprintf(rec->name, sizeof rec->name, "%s", i == 0 ? "Keys" : "Ensemble");
      // Marks a category without a parent; the programs above point to these two by index 0 and 1.
      rec->parentCategoryIndex = -1;
      return 2;
    }
#endif
    case effShellGetNextPlugin:
      // Counted before use, so the first call gives name 0 with the id "Shl1". The fourth call
      // answers 0, which ends the list.
      ++s.ShellNamesAsked;
      // This answer is never 0, so the host has to end the listing by a limit of its own.
      if (s.Steering.ShellEndless) {
        std::snprintf(text, 64, "Again");
        return Id('A', 'g', 'a', 'n');
      }
      if (s.ShellNamesAsked > 3) return 0;
      std::snprintf(text, 64, "%s", kShellNames[s.ShellNamesAsked - 1]);
      return Id('S', 'h', 'l', static_cast<char>('0' + s.ShellNamesAsked));
    default:
      return 0;
  }
}

void SetParameter(AEffect*, int32_t index, float value) {
  // Index 5 would set Params[1], yet HighestParamSet notes the real 5, so a test can tell that the
  // host went past the parameters.
  g_state.Params[index & 1] = value;
  if (index > g_state.HighestParamSet) g_state.HighestParamSet = index;
}
float GetParameter(AEffect*, int32_t index) { return g_state.Params[index & 1]; }

void ProcessReplacing(AEffect* e, float** in, float** out, int32_t frames) {
  // Calls the host from inside processing, for parameter 1 and with the steered number as its
  // value; 0 switches this off.
  if (g_state.Steering.AutomateInProcess != 0.0f)
    g_state.Host(e, 0 /* audioMasterAutomate */, 1, 0, nullptr, g_state.Steering.AutomateInProcess);
#if KIND == 9 || KIND == 10
  (void)in;
  // A constant per output, 1 for the first and 2 for the second, shows in a mix which outputs went
  // where.
  for (int c = 0; c < OUTPUTS; ++c)
    for (int32_t i = 0; i < frames; ++i) out[c][i] = float(c + 1);
#else
  // The entry's default of 0.5 gives gain 1, so input passes unchanged until a test moves the
  // parameter; 0.25 halves it.
  const float gain = 2 * g_state.Params[0];
  // Kind 2 has no inputs and writes silence without reading in. Kind 11 has one, so both outputs
  // read channel 0.
  for (int c = 0; c < 2; ++c)
    for (int32_t i = 0; i < frames; ++i)
      out[c][i] = KIND == 2 ? 0.0f : in[KIND == 11 ? 0 : c][i] * gain;
#endif
}

[[maybe_unused]] AEffect* Entry(HostCallback host) {
  TTestPluginState& s = g_state;
  // Tests steer before the plug-in is opened, so the steering is carried over the reset that
  // clears the records of the previous instance.
  const quor::test::TTestPluginSteering steering = s.Steering;
  s = TTestPluginState();
  s.Steering = steering;
  // Kept for the calls made later from effOpen and from processing.
  s.Host = host;
  // Asked before the effect record is filled in, so the host has to answer this with a null
  // effect.
  s.VersionInEntry = host(nullptr, 1 /* audioMasterVersion */, 0, 0, nullptr, 0);
  // The record lives in the library's state, so it needs no freeing and a later entry call hands
  // out the same address again.
  AEffect& e = s.Effect;
  e.magic = KIND == 4 ? Id('X', 'X', 'X', 'X') : kEffectMagic;
  e.dispatcher = &Dispatcher;
  e.setParameter = &SetParameter;
  e.getParameter = &GetParameter;
  e.processReplacing = &ProcessReplacing;
  e.numPrograms = 4;
  e.numParams = s.Steering.NoParameters ? 0 : 2;
  e.numInputs = IS_SYNTH ? 0 : KIND == 11 ? 1 : 2;
  e.numOutputs = OUTPUTS;
  e.flags = effFlagsCanReplacing | (IS_SYNTH ? effFlagsIsSynth | effFlagsProgramChunks : 0);
  e.initialDelay = 16;
  e.object = &s;
  // The last character is '0' + KIND, which runs past the digits: kind 10 gives ':' and kind 11
  // gives ';', still distinct ids.
  e.uniqueID = KIND == 3 ? 0 : Id('Q', 't', 'P', static_cast<char>('0' + KIND));
  e.version = 7;
  s.Params[0] = 0.5f;
  const char* names[] = {"Warm", "Bright", "Dark", "Wide"};
  for (int i = 0; i < 4; ++i) std::snprintf(s.ProgramNames[i], 40, "%s", names[i]);
  return &e;
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

// TPlugInHold looks this up by name, so it needs C linkage and default visibility. The loader
// keeps one copy of a library, so a hold and the host see the same state.
EXPORT TTestPluginState* TestPluginState() { return &g_state; }

#if KIND == 7
EXPORT AEffect* VSTPluginMain(HostCallback) {
  // volatile makes the compiler keep the write through the null pointer, which is what brings the
  // crash.
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return nullptr;
}
#elif KIND == 6
EXPORT AEffect* VSTPluginMain(HostCallback) { return nullptr; }
#elif IS_SYNTH
EXPORT AEffect* VSTPluginMain(HostCallback host) { return Entry(host); }
#elif KIND == 8
EXPORT AEffect* VSTPluginMain(HostCallback host) { return Entry(host); }
// C++ doesn't allow a function called main with this signature, so the label gives MainEntry the
// exported symbol name instead.
EXPORT AEffect* MainEntry(HostCallback) __asm__("main");
AEffect* MainEntry(HostCallback) { return nullptr; }
#elif KIND != 5
// Older plug-ins export their entry as "main".
EXPORT AEffect* MainEntry(HostCallback host) __asm__("main");
AEffect* MainEntry(HostCallback host) { return Entry(host); }
#endif
