// Bank and preset files with our test plug-ins and Debian's: the four forms
// written and read back, their byte layouts, and malformed or foreign files
// refused before anything is set.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>

#include "VstTestSupport.h"
#include "instruments/VstPresets.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "support/Corpus.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using namespace vst2;

// Big-endian fields as the files hold them.
struct TBytes {
  std::vector<uint8_t> B;
  TBytes& Tag(const char* t) {
    B.insert(B.end(), t, t + 4);
    return *this;
  }
  TBytes& U32(uint32_t v) {
    // The high byte goes first: 0x01020304 is appended as 01 02 03 04.
    for (int s = 24; s >= 0; s -= 8) B.push_back(static_cast<uint8_t>(v >> s));
    return *this;
  }
  // Stores the float's bit pattern, not a converted number: 0.25f is 0x3E800000 and becomes 3E 80
  // 00 00.
  TBytes& F(float v) { return U32(std::bit_cast<uint32_t>(v)); }
  TBytes& Name(const std::string& n) {
    std::vector<uint8_t> f(28, 0);
    // At most 26 characters go into the 28-byte field, so at least two zero bytes end it.
    std::memcpy(f.data(), n.data(), std::min<size_t>(n.size(), 26));
    B.insert(B.end(), f.begin(), f.end());
    return *this;
  }
  TBytes& Zeros(size_t n) {
    B.insert(B.end(), n, 0);
    return *this;
  }
};

// Must equal the uniqueID that the test plug-in's entry builds for kind 1, since the expected
// files contain it.
constexpr uint32_t kEffectId = 'Q' << 24 | 't' << 16 | 'P' << 8 | '1';

std::vector<uint8_t> Saved(TVstPlugIn& p, bool bank) {
  TMemoryStream m;
  bank ? p.SaveBankToStream(m) : p.SavePresetToStream(m);
  return m.Bytes();
}

// An EQuor raised by the load passes through to the caller, which compares its message.
void Load(TVstPlugIn& p, bool bank, const std::vector<uint8_t>& bytes) {
  TMemoryStream m(bytes);
  bank ? p.LoadBankFromStream(m) : p.LoadPresetFromStream(m);
}

// What a load may have changed in a test plug-in.
size_t ChangingCalls(const test::TPlugInHold& hold, size_t from) {
  size_t n = 0;
  const std::vector<int32_t> ops = hold.Opcodes();
  // from is the number of calls recorded before the load, so what opening the plug-in sent isn't
  // counted. Parameters don't go through the dispatcher and therefore don't show here;
  // HighestParamSet covers them.
  for (size_t i = from; i < ops.size(); ++i)
    if (ops[i] == effSetProgram || ops[i] == effSetProgramName || ops[i] == effSetChunk ||
        ops[i] == effBeginLoadBank || ops[i] == effBeginLoadProgram)
      ++n;
  return n;
}

struct VstPresets : test::THostFixture {
  // Held for the whole test, so that State() stays readable while Fresh removes one instance and
  // opens the next.
  test::TPlugInHold Effect{"effect"}, Synth{"synth"};

  // Opening runs the plug-in's entry, which puts its state back to defaults except for the
  // steering. Values set through an earlier instance are therefore gone, and what a test finds
  // after a load came from the file.
  TVstPlugIn* Fresh(const std::string& name) {
    if (TVstPlugIn* old = Current) Host.RemovePlugIn(old);
    Current = AddOpened(test::TestPlugIn(name));
    return Current;
  }
  TVstPlugIn* Current = nullptr;
};

TEST_F(VstPresets, EveryFormReadsBackIntoAFreshInstance) {
  struct TCase {
    const char* Plug;
    bool Bank;
    const char* Form;
  };
  // The plug-in decides between values and chunks: the synth sets effFlagsProgramChunks and gets
  // FPCh and FBCh, the effect doesn't and gets FxCk and FxBk.
  for (const TCase& c : {TCase{"effect", false, "FxCk"}, TCase{"effect", true, "FxBk"},
                         TCase{"synth", false, "FPCh"}, TCase{"synth", true, "FBCh"}}) {
    SCOPED_TRACE(std::string(c.Plug) + " " + c.Form);
    test::TPlugInHold& hold = std::string(c.Plug) == "effect" ? Effect : Synth;
    TVstPlugIn* p = Fresh(c.Plug);
    p->SetProgram(2);
    p->SetProgramName("Evening");
    p->SetParameter(0, 0.125f);
    p->SetParameter(1, 0.875f);
    // The synth hands out this buffer when asked for its chunk, so writing it here sets what the
    // file will contain. The effect ignores it.
    std::memcpy(hold.State().Chunk, "state!", 6);
    hold.State().ChunkSize = 6;
    const std::vector<uint8_t> bytes = Saved(*p, c.Bank);
    ASSERT_GE(bytes.size(), 12u);
    // The form's tag follows "CcnK" and the size, four bytes each.
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), c.Form);

    p = Fresh(c.Plug);
    // Shows that the reopened plug-in starts empty, without which the checks below could pass on
    // leftovers.
    ASSERT_EQ(hold.State().ChunkSize, 0);
    // A preset goes into the current program, so program 2 is chosen first for the name to be
    // found there later.
    p->SetProgram(2);
    Load(*p, c.Bank, bytes);
    if (std::string(c.Plug) == "synth") {
      EXPECT_EQ(std::string(hold.State().Chunk, static_cast<size_t>(hold.State().ChunkSize)), "state!");
    } else {
      EXPECT_EQ(hold.State().Params[0], 0.125f);
      EXPECT_EQ(hold.State().Params[1], 0.875f);
    }
    // A preset names the current program; a bank of chunks names none.
    if (!(c.Bank && std::string(c.Plug) == "synth")) {
      // Loading a bank can leave another program current, so program 2 is chosen again before its
      // name is read.
      p->SetProgram(2);
      EXPECT_EQ(p->GetProgramName(), "Evening");
    }
  }
}

TEST_F(VstPresets, LayoutsAreBigEndianWithTheirSizes) {
  TVstPlugIn* p = Fresh("effect");
  p->SetProgram(1);
  p->SetParameter(0, 0.25f);
  p->SetParameter(1, 0.75f);
  // The size field leaves out the first 8 bytes: 28 bytes of header, 28 of name and 8 of values
  // make 64, and 48 + 8 = 56 is written. The 7 and 2 are the plug-in's version and parameter
  // count.
  const std::vector<uint8_t> preset = TBytes()
                                          .Tag("CcnK").U32(48 + 8).Tag("FxCk").U32(1).U32(kEffectId).U32(7).U32(2)
                                          .Name("Bright").F(0.25f).F(0.75f)
                                          .B;
  EXPECT_EQ(Saved(*p, false), preset);

  // A bank: 156 + p (56 + 4n), every program its own preset in order.
  const std::vector<uint8_t> bank = Saved(*p, true);
  TBytes head;
  // The size again leaves out 8 bytes: the bank has 156 + 4 * 64 = 412 and states 148 + 256 = 404.
  head.Tag("CcnK").U32(148 + 4 * 64).Tag("FxBk").U32(1).U32(kEffectId).U32(7).U32(4).Zeros(128);
  ASSERT_EQ(bank.size(), 156u + 4 * 64);
  EXPECT_TRUE(std::equal(head.B.begin(), head.B.end(), bank.begin()));
  const char* names[] = {"Warm", "Bright", "Dark", "Wide"};
  for (int i = 0; i < 4; ++i) {
    TBytes prog;
    prog.Tag("CcnK").U32(56).Tag("FxCk").U32(1).U32(kEffectId).U32(7).U32(2).Name(names[i]).F(0.25f).F(0.75f);
    // Program i starts at 156 + 64 * i, so the last one starts at 348. The values are the same in
    // the four presets because the test plug-in keeps one pair of parameters for its programs.
    EXPECT_TRUE(std::equal(prog.B.begin(), prog.B.end(), bank.begin() + 156 + 64 * i)) << i;
  }
  // Making every program current in turn leaves the last one current.
  EXPECT_EQ(p->GetProgram(), 3);

  // Chunks: 60 + c and 160 + c.
  TVstPlugIn* s = Fresh("synth");
  std::memcpy(Synth.State().Chunk, "abc", 3);
  Synth.State().ChunkSize = 3;
  const uint32_t synthId = 'Q' << 24 | 't' << 16 | 'P' << 8 | '2';
  TBytes fpch;
  // Here the name is followed by the chunk's length and bytes: 28 + 28 + 4 + 3 = 63 bytes, with 55
  // in the size field.
  fpch.Tag("CcnK").U32(52 + 3).Tag("FPCh").U32(1).U32(synthId).U32(7).U32(2).Name("Warm").U32(3);
  fpch.B.insert(fpch.B.end(), {'a', 'b', 'c'});
  EXPECT_EQ(Saved(*s, false), fpch.B);
  TBytes fbch;
  // The 128 zeros take the place of the name: 28 + 128 + 4 + 3 = 163 bytes, with 155 in the size
  // field.
  fbch.Tag("CcnK").U32(152 + 3).Tag("FBCh").U32(1).U32(synthId).U32(7).U32(4).Zeros(128).U32(3);
  fbch.B.insert(fbch.B.end(), {'a', 'b', 'c'});
  EXPECT_EQ(Saved(*s, true), fbch.B);
}

TEST_F(VstPresets, LongNamesAreCutAndPlugInsWithoutStateWriteNothing) {
  TVstPlugIn* p = Fresh("effect");
  p->SetProgramName("abcdefghijklmnopqrstuvwxyz0123");  // 30 characters
  const std::vector<uint8_t> bytes = Saved(*p, false);
  // The name field covers bytes 28 to 55; of the 30 characters, the 26 letters are kept and "0123"
  // is cut.
  EXPECT_EQ(std::string(bytes.begin() + 28, bytes.begin() + 56),
            std::string("abcdefghijklmnopqrstuvwxyz") + std::string(2, '\0'));

  // Steering survives the entry's reset but is read there, so it has to be set before the plug-in
  // is opened again.
  Effect.State().Steering.NoParameters = true;
  p = Fresh("effect");
  ASSERT_EQ(p->ParameterCount, 0);
  EXPECT_TRUE(Saved(*p, false).empty());
  Effect.State().Steering.NoParameters = false;

  // Without a plug-in nothing is written and nothing read.
  TVstPlugIn idle;
  EXPECT_TRUE(Saved(idle, true).empty());
  EXPECT_NO_THROW(Load(idle, true, {1, 2, 3}));
}

TEST_F(VstPresets, ExtraValuesAndProgramsOfAFileAreNotSet) {
  const fs::path fx = fs::path(QUOR_TEST_DATA) / "fx";
  TVstPlugIn* p = Fresh("effect");
  Load(*p, false, test::FileBytes(fx / "ok_effect_preset_more_params.fxp"));
  // The test plug-in folds an index to 0 or 1 but records the highest one it was given. A third
  // value, index 2, would show here as 2 and would also overwrite Params[0], which the next line
  // checks.
  EXPECT_EQ(Effect.State().HighestParamSet, 1);
  EXPECT_FLOAT_EQ(Effect.State().Params[0], 0.1f);

  const size_t from = Effect.Opcodes().size();
  Load(*p, true, test::FileBytes(fx / "ok_effect_bank_more_programs.fxb"));
  const std::vector<int32_t> ops = Effect.Opcodes();
  // Values runs parallel to Opcodes, and for effSetProgram it holds the program number, which must
  // stay below the plug-in's four.
  for (size_t i = from; i < ops.size(); ++i)
    if (ops[i] == effSetProgram) EXPECT_LT(Effect.State().Values[i], 4);
  EXPECT_EQ(p->GetProgram(), 3);
}

TEST_F(VstPresets, ForeignAndMalformedFilesChangeNothing) {
  const std::vector<test::TCorpusFile> files = test::CorpusFiles(fs::path(QUOR_TEST_DATA) / "fx");
  for (const test::TCorpusFile& f : files) {
    SCOPED_TRACE(f.Name);
    const bool bank = f.Name.ends_with(".fxb");
    for (const char* plug : {"effect", "synth"}) {
      test::TPlugInHold& hold = std::string(plug) == "effect" ? Effect : Synth;
      TVstPlugIn* p = Fresh(plug);
      const size_t from = hold.Opcodes().size();
      // A file names its plug-in between underscores, as in ok_effect_preset_more_params.fxp.
      const bool forMe = f.Name.find(std::string("_") + plug + "_") != std::string::npos;
      std::string error;
      try {
        Load(*p, bank, f.Bytes);
      } catch (const EQuor& e) {
        error = e.what();
      }
      if (f.MustAccept() && forMe) {
        EXPECT_EQ(error, "") << plug;
        continue;
      }
      // A well-formed file of the other plug-in counts as foreign here, so the same file is
      // expected to load in one round and be refused in the other.
      const bool foreign = f.MustAccept() || f.Name.starts_with("bad_foreign");
      const std::string expected = foreign ? (bank ? kBankForeign : kPresetForeign) : (bank ? kBankInvalid : kPresetInvalid);
      EXPECT_EQ(error, expected) << plug;
      EXPECT_EQ(ChangingCalls(hold, from), 0u) << plug;
      EXPECT_EQ(hold.State().HighestParamSet, -1) << plug;
    }
  }
}

TEST_F(VstPresets, FilesAreLoadedAndSavedByName) {
  const fs::path dir = test::MakeTempDir("fx");
  TVstPlugIn* p = Fresh("effect");
  const std::string bank = (dir / "a.fxb").string(), preset = (dir / "a.fxp").string();
  // Gives the message of the EQuor that f raises, or an empty string when it returns normally.
  auto raised = [](auto&& f) {
    try {
      f();
    } catch (const EQuor& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(raised([&] { p->LoadBankFile(bank); }), kBankMissing);
  EXPECT_EQ(raised([&] { p->LoadPresetFile(preset); }), kPresetMissing);

  p->SetParameter(1, 0.5f);
  // The first flag picks bank or preset, the second loads when true and saves when false.
  p->LoadSaveFile(true, false, bank);
  p->LoadSaveFile(false, false, preset);
  EXPECT_EQ(test::FileBytes(bank).size(), 156u + 4 * 64);
  EXPECT_EQ(test::FileBytes(preset).size(), 64u);
  p->SetParameter(1, 0.0f);
  // The result is dropped on purpose: a change noted by the calls above must not satisfy the check
  // after the load.
  p->TakeChanged();
  p->LoadSaveFile(false, true, preset);
  EXPECT_EQ(Effect.State().Params[1], 0.5f);
  EXPECT_TRUE(p->TakeChanged());
  // A directory given as the file name is reported like a missing bank.
  EXPECT_EQ(raised([&] { p->LoadSaveFile(true, true, dir.string()); }), kBankMissing);

}

TEST_F(VstPresets, MaFreeverbGetsItsBankBack) {
  TVstPlugIn* p = AddOpened(test::DebianPlugIn("MaFreeverb-vst"));
  ASSERT_GT(p->ParameterCount, 0);
  const float kept = p->GetParameter(0);
  const std::vector<uint8_t> bank = Saved(*p, true);
  ASSERT_FALSE(bank.empty());
  // Picks a value at least 0.4 away from the kept one, for example 0.1 for 0.7 and 0.9 for 0.3,
  // far beyond the tolerance below.
  const float other = kept > 0.5f ? 0.1f : 0.9f;
  p->SetParameter(0, other);
  // If the plug-in hadn't taken the new value, the last check would pass without the bank
  // restoring anything.
  ASSERT_NEAR(p->GetParameter(0), other, 1e-3);
  Load(*p, true, bank);
  EXPECT_NEAR(p->GetParameter(0), kept, 1e-3);
}

}  // namespace
}  // namespace quor
