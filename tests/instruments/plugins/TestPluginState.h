// What the test plug-ins record and how tests steer them. Every test plug-in
// keeps one of these; its effect record's object field points to it.
#pragma once
#include <cstdint>

#include "platform/vst2/Vst2.h"

namespace quor::test {

// One call a scripting plug-in makes to the host from its open.
struct TTestHostCall {
  int32_t Opcode = 0;
  int32_t Index = 0;
  intptr_t Value = 0;
  void* Ptr = nullptr;
  float Opt = 0;
};

// Set by a test before the plug-in is opened; kept when the entry point runs
// again (the test holds the library loaded so this survives).
struct TTestPluginSteering {
  static constexpr int kMaxScript = 32;
  TTestHostCall Script[kMaxScript]{};
  int32_t ScriptLength = 0;
  bool ShellEndless = false;  // a shell that never stops naming
  int32_t ListedPrograms = 0;  // more program names than its 4 when set
  bool NoParameters = false;   // numParams 0
  // Every processing call reports parameter 1 at this value (0: none).
  float AutomateInProcess = 0.0f;
};

struct TTestPluginState {
  TTestPluginSteering Steering;
  vst2::AEffect Effect{};
  vst2::HostCallback Host = nullptr;
  intptr_t VersionInEntry = 0;  // audioMasterVersion asked from the entry point

  // Every dispatcher call, in order.
  static constexpr int kMaxCalls = 2048;
  int32_t Opcodes[kMaxCalls]{};
  intptr_t Values[kMaxCalls]{};
  int32_t CallCount = 0;
  char LastCanDo[64]{};

  float Params[2]{};
  int32_t HighestParamSet = -1;  // the highest index given to setParameter
  int32_t Program = 0;
  char ProgramNames[4][40]{};

  static constexpr int kMaxEvents = 64;
  vst2::VstMidiEvent Events[kMaxEvents]{};
  int32_t EventCount = 0;

  char Chunk[64]{};
  int32_t ChunkSize = 0;

  int32_t ShellNamesAsked = 0;
  intptr_t Answers[TTestPluginSteering::kMaxScript]{};  // of the script's calls
};

// Every test plug-in exports "TestPluginState" of this type.
using TTestPluginStateProc = TTestPluginState* (*)();

inline TTestPluginState* StateOf(vst2::AEffect* e) { return static_cast<TTestPluginState*>(e->object); }

}  // namespace quor::test
