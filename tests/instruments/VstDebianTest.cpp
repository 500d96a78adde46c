// Debian's plug-ins (dpf-plugins-vst) through the wrapper, and the identity
// probe on them and on ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "VstTestSupport.h"
#include "instruments/PlugInIds.h"
#include "instruments/VstProbe.h"
#include "platform/DebugTrace.h"

namespace quor {
namespace {

using namespace vst2;
using test::DebianPlugIn;
using test::TestPlugIn;

struct VstDebian : test::THostFixture {};

// Two channels of frames samples.
struct TBuffers {
  explicit TBuffers(int frames) : L(frames), R(frames), OutL(frames), OutR(frames) {}
  float** In() { return in; }
  float** Out() { return out; }
  std::vector<float> L, R, OutL, OutR;
  // The pointers are taken from the vectors' storage, so the vectors must stay declared above
  // these arrays. Resizing a vector, or copying the struct, would leave them aimed at the wrong
  // memory.
  float* in[2] = {L.data(), R.data()};
  float* out[2] = {OutL.data(), OutR.data()};
};

TEST_F(VstDebian, PropertiesAndFlagsAreCopied) {
  struct Case {
    const char* name;
    const char* id;
    uint16_t set, clear;
  } cases[] = {
      {"Kars-vst", "DKrs", TVstPlugIn::kIsInstrument | TVstPlugIn::kCanReplacing, TVstPlugIn::kHasEditor},
      {"Nekobi-vst", nullptr, TVstPlugIn::kIsInstrument | TVstPlugIn::kHasEditor, 0},
      {"MaFreeverb-vst", nullptr, TVstPlugIn::kCanReplacing, TVstPlugIn::kIsInstrument},
      {"3BandEQ-vst", nullptr, TVstPlugIn::kCanReplacing, TVstPlugIn::kIsInstrument},
  };
  // A null id skips the identity check, and the flags are tested by mask, so bits outside set and
  // clear may be anything.
  for (const Case& c : cases) {
    TVstPlugIn* p = AddOpened(DebianPlugIn(c.name));
    ASSERT_TRUE(p->Opened()) << c.name;
    if (c.id) EXPECT_EQ(p->UniqueIdText, c.id);
    EXPECT_EQ(p->Flags & c.set, c.set) << c.name;
    EXPECT_EQ(p->Flags & c.clear, 0) << c.name;
    EXPECT_GE(p->NumOutputs, 1) << c.name;
    EXPECT_GT(p->ParameterCount, 0) << c.name;
    // These answer 1 after filling in a text; the texts still count.
    EXPECT_NE(p->GetParamName(0), "") << c.name;
    EXPECT_NE(p->GetParamDisplay(0), "") << c.name;
    EXPECT_EQ(p->GetProgramName(), "Default") << c.name;
    EXPECT_NE(p->GetEffectName(), "") << c.name;
    // The layout as the library itself fills it in.
    EXPECT_EQ(p->Effect()->magic, kEffectMagic);
    // The text holds the id with its highest byte first: "DKrs" is 0x444B7273. The uint8_t casts
    // keep a character above 0x7F from spreading its sign into the other bytes.
    EXPECT_EQ(static_cast<uint32_t>(p->Effect()->uniqueID),
              uint32_t(uint8_t(p->UniqueIdText[0])) << 24 | uint32_t(uint8_t(p->UniqueIdText[1])) << 16 |
                  uint32_t(uint8_t(p->UniqueIdText[2])) << 8 | uint8_t(p->UniqueIdText[3]));
    // The instance goes here, so p must not be used below. The library is then looked up by file
    // name to show that nothing still holds it.
    Host.RemovePlugIn(p);
    EXPECT_FALSE(test::LibraryLoaded(DebianPlugIn(c.name))) << c.name;
  }
}

TEST_F(VstDebian, ReverbTurnsASineIntoSound) {
  TVstPlugIn* p = AddOpened(DebianPlugIn("MaFreeverb-vst"));
  ASSERT_GE(p->NumInputs, 1);
  // 512 frames of a sine, then silence while the (wet only) reverb answers.
  TBuffers b(512);
  // The sine is the input of the first block alone; the fills at the end of the loop body silence
  // blocks two to four.
  for (int i = 0; i < 512; ++i) b.L[i] = b.R[i] = float(0.5 * std::sin(2 * M_PI * 440 * i / 44100.0));
  double energy = 0;
  for (int block = 0; block < 4; ++block) {
    p->ProcessReplacing(b.In(), b.Out(), 512);
    for (int i = 0; i < 512; ++i) {
      // An infinite sample would pass the energy check at the end, so every left output is tested
      // for being finite.
      ASSERT_TRUE(std::isfinite(b.OutL[i])) << block << " " << i;
      energy += b.OutL[i] * b.OutL[i];
    }
    std::fill(b.L.begin(), b.L.end(), 0.0f);
    std::fill(b.R.begin(), b.R.end(), 0.0f);
  }
  EXPECT_GT(energy, 1e-2);
}

TEST_F(VstDebian, SynthSoundsAfterANoteOn) {
  TVstPlugIn* p = AddOpened(DebianPlugIn("Kars-vst"));
  ASSERT_EQ(p->NumInputs, 0);
  TBuffers b(256);
  auto energy = [&] {
    p->ProcessReplacing(b.In(), b.Out(), 256);
    double e = 0;
    for (int i = 0; i < 256; ++i) e += b.OutL[i] * b.OutL[i] + b.OutR[i] * b.OutR[i];
    return e;
  };
  // Exact silence before the note shows that the energy measured later comes from the event and
  // not from a synth that sounds by itself.
  EXPECT_EQ(energy(), 0.0);
  // Status 0x90 is a note-on for the first channel, with key 60 and velocity 100, at frame 0 of
  // the next block.
  VstMidiEvent on{kVstMidiType, sizeof(VstMidiEvent), 0, 0, 0, 0, {char(0x90), 60, 100, 0}, 0, 0, 0, 0};
  VstEvents events{1, 0, {reinterpret_cast<VstEvent*>(&on), nullptr}};
  p->ProcessEvents(&events);
  double e = 0;
  // Each call renders another 256 frames, so the sum covers 1024 frames and leaves the string time
  // to build up.
  for (int block = 0; block < 4; ++block) e += energy();
  EXPECT_GT(e, 1e-3);
}

// ---- the probe ----

TEST(VstProbe, DebianPlugInsGiveTheirIdentity) {
  for (const char* name : {"Kars-vst", "Nekobi-vst", "MaFreeverb-vst", "3BandEQ-vst"}) {
    const std::string file = DebianPlugIn(name);
    int32_t flags = -1;
    TGuid guid;
    // The probe takes the path without its ".so", hence the three characters cut off.
    ASSERT_TRUE(ProbeVstPlugin(file.substr(0, file.size() - 3), guid, flags)) << name;

    // The same library is loaded in this process as the reference for what the probe reports.
    TVstPlugIn direct;
    ASSERT_TRUE(direct.LoadPlugin(file));
    EXPECT_EQ(flags, direct.Effect()->flags) << name;
    TGuid expected = MakePlugInPortGuid(std::string(name));
    const auto id = static_cast<uint32_t>(direct.Effect()->uniqueID);
    // The id replaces the first four bytes, lowest byte first: 0x444B7273 is stored as 73 72 4B
    // 44. The text form of a GUID prints that field as a number, so it reads 444B7273 again.
    for (int i = 0; i < 4; ++i) expected.Bytes[i] = uint8_t(id >> (8 * i));
    EXPECT_EQ(GuidToString(guid), GuidToString(expected)) << name;
    // The instance was loaded without Open, so the test sends the close itself.
    direct.Dispatch(effClose);
  }
  TGuid kars;
  int32_t flags;
  ASSERT_TRUE(ProbeVstPlugin("/usr/lib/vst/Kars-vst", kars, flags));
  EXPECT_EQ(GuidToString(kars).substr(0, 9), "{444B7273");
  EXPECT_TRUE(flags & effFlagsIsSynth);
}

TEST(VstProbe, FailuresAnswerFalseAndACrashIsAViolation) {
  const std::string text = (std::filesystem::path(::testing::TempDir()) / "plain").string();
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // probe looks at it.
  std::ofstream(text + ".so") << "not a library";
  struct Case {
    std::string file;
    bool violation;
  } cases[] = {
      {TestPlugIn("crash"), true},
      {TestPlugIn("noentry"), false},
      {TestPlugIn("badmagic"), false},
      {TestPlugIn("missing"), false},
      {text + ".so", false},
  };
  for (const Case& c : cases) {
    TTraceCapture trace;
    TGuid guid;
    // 77 is a marker: a failed probe must leave the caller's flags as they were.
    int32_t flags = 77;
    EXPECT_FALSE(ProbeVstPlugin(c.file.substr(0, c.file.size() - 3), guid, flags)) << c.file;
    EXPECT_EQ(flags, 77);
    EXPECT_TRUE(trace.Contains(c.file)) << c.file;
    EXPECT_EQ(trace.Contains("Violation for " + c.file), c.violation) << c.file;
  }
}

// The library's ten seconds run from the helper's loading mark: a helper
// that a starved machine starts late still examines the library.
TEST(VstProbe, AHelperStartedLateStillExaminesTheLibrary) {
  namespace fs = std::filesystem;
  const fs::path helpers = fs::path(::testing::TempDir()) / "latehelper";
  fs::create_directories(helpers);
  // The real helper is expected beside the running test program, whose path the link in /proc
  // gives.
  const fs::path real = fs::read_symlink("/proc/self/exe").parent_path() / kVstProbeProgram;
  const fs::path slow = helpers / kVstProbeProgram;
  // Eleven seconds is longer than the library's ten, so a limit counted from the helper's start
  // would run out here. The exec then turns the shell into the real helper with the same
  // arguments.
  std::ofstream(slow) << "#!/bin/sh\nsleep 11\nexec '" << real.string() << "' \"$@\"\n";
  fs::permissions(slow, fs::perms::owner_all);
  SetVstProbeFolder(helpers);
  const std::string file = DebianPlugIn("Kars-vst");
  TGuid guid;
  int32_t flags = 0;
  std::string why;
  EXPECT_EQ(ProbeVstLibrary(file.substr(0, file.size() - 3), guid, flags, why), TProbeResult::PlugIn) << why;
  EXPECT_TRUE(flags & effFlagsIsSynth);
  // The folder outlives the test, so it is set back for the probes that follow. The checks above
  // are EXPECTs, which let a failing run still get here.
  SetVstProbeFolder({});
}

}  // namespace
}  // namespace quor
