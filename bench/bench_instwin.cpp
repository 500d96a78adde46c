// The instrument windows: the collections window's lists with 200
// collections (goal under 10 ms); the program selector pointed at a sampler
// channel whose collection has 128 banks of 128 programs (a tree of 16,384
// programs; goal under 30 ms); and TimGM6mb.sf2 dropped on the visible list,
// converted and its summary loaded (goal under 1 s), beside the sf2todls
// tool converting the same file. The sampler editor: loading its fields over
// 100 selected regions (goal under 2 ms), a slider move written into 100
// regions (under 100 us), dealing 1,000 regions into the rows (under 1 ms),
// and saving a copy of the program's gm.dls through the temporary write and
// rename (under 500 ms) beside SaveDLS writing it alone. Offscreen, in a
// private data folder.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSlider>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "base/Folders.h"
#include "base/ScratchFiles.h"
#include "instruments/DLSFiles.h"
#include "instruments/LoadedCollections.h"
#include "instruments/SampleStreaming.h"
#include "platform/Streams.h"
#include "windows/SamplerEditForm.h"
#include "instruments/DLSSummary.h"
#include "instruments/InstrumentCollections.h"
#include "windows/ChannelProgramSelector.h"
#include "windows/VisibleCollections.h"

// Drives the instrument windows and the sampler editor directly from code and times one action of
// each per iteration. EnsureSetUp has to come first, because widgets need the application and the
// paths come from the data folder. The window benchmarks publish a collection list through
// SetInstrumentCollectionList, work on it and take it away again; the editor ones go through
// TEditorBench, which writes a collection to disk and loads it back. When a needed file or editor
// is not there, a benchmark reports itself as skipped.
extern char** environ;

namespace {

using namespace quor;
using namespace quor::windows;
namespace fs = std::filesystem;

const fs::path kTimGM = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// The application and a portable data folder, once per run.
void EnsureSetUp() {
  // QApplication keeps referring to argc and argv for its whole life, so they are static like the
  // application itself.
  static int argc = 1;
  static char name[] = "bench_instwin";
  static char* argv[] = {name, nullptr};
  static bench::TTempFolder root("bench_instwin");
  if (QApplication::instance()) return;
  // Qt picks its platform plug-in while the application is constructed, so this must be set before
  // that. The program folder is likewise in place before InitFolders runs.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  fs::create_directories(root.Path() / "program" / "DynamicAppData" / "Midi_inst" / "Storage");
  setenv("QUOR_PROGRAM_DIR", (root.Path() / "program").c_str(), 1);
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  InitFolders();
}

// The id is spread over two bytes of the DLID, low byte first, so ids up to 65535 stay distinct.
// Its parity also picks the file extension.
std::unique_ptr<TDLSSummaryClass> Summary(const std::string& name, int id, int banks, int programs) {
  auto s = std::make_unique<TDLSSummaryClass>();
  s->Name = name;
  s->DLID.Bytes[0] = static_cast<uint8_t>(id);
  s->DLID.Bytes[1] = static_cast<uint8_t>(id >> 8);
  for (int b = 0; b < banks; ++b) {
    // A heading carries the index of its bank's first program: bank 3 of 128 programs starts at
    // 384. A single bank gets no heading.
    if (banks > 1) s->Headings.push_back({"Bank " + std::to_string(b), b * programs});
    for (int p = 0; p < programs; ++p) {
      auto r = std::make_unique<MidiProgSummaryRec>();
      r->Name = "Program " + std::to_string(p);
      // Bank in the second byte, program in the lowest: bank 100, program 7 gives 25607.
      r->ProgramWord = static_cast<uint32_t>(b << 8 | p);
      s->Add(std::move(r));
    }
  }
  MakeDLSObjectDescriptor(s->Descriptor, name, "/collections/" + name + (id % 2 ? ".mod" : ".dls"),
                          CollectionClassGuid, &s->DLID, std::nullopt);
  return s;
}

void BM_FillLists200(benchmark::State& state) {
  EnsureSetUp();
  auto list = std::make_unique<TInstrumentCollectionList>();
  for (int i = 0; i < 200; ++i) list->Append(Summary("Collection " + std::to_string(i), i, 1, 8));
  SetInstrumentCollectionList(std::move(list));
  TVisibleCollections window;
  for (auto _ : state) window.FillLists();
  SetInstrumentCollectionList(nullptr);
}

// Stands in for the player: whatever channel is asked about, the source is the one collection set
// in Source and the program word comes back unchanged. The plug-in queries answer with nothing.
struct TPlayer : IProgramSelectorPlayer {
  TGuid Source;
  bool ResolveProgramSource(int32_t, int32_t word, TGuid& source, int32_t& resolved) const override {
    source = Source;
    resolved = word;
    return true;
  }
  std::vector<std::string> ListPlugInPrograms(int32_t, const TGuid&, int32_t& current) const override {
    current = 0;
    return {};
  }
  std::unique_ptr<TMidiProgSummaryClass> PlugInProgramSummary(int32_t, const TGuid&) const override { return nullptr; }
  bool PlugInBankOrPreset(int32_t, const TGuid&, bool, bool, const std::string&) override { return false; }
};

void BM_SetChannelOf16384Programs(benchmark::State& state) {
  EnsureSetUp();
  auto list = std::make_unique<TInstrumentCollectionList>();
  list->Append(Summary("Huge", 2, 128, 128));
  TPlayer player;
  // The DLID is taken before the list is moved away; afterwards the local pointer is empty.
  player.Source = list->Items(0)->DLID;
  SetInstrumentCollectionList(std::move(list));
  // Answers the window's request for context with a sampler channel; other commands are just
  // accepted. The patch 100 << 8 | 7 is 25607, the word Summary gave "Program 7" of bank 100,
  // which is entry 100 * 128 + 7 = 12807 of the collection.
  TChannelProgramSelector window(nullptr, [](TProgCommandClass& c) {
    if (auto* context = dynamic_cast<TContextClass*>(&c)) {
      context->ChannelIndex = 1;
      context->DeviceKind = kDeviceSampler;
      context->InstrumentName = "Program 7";
      context->CurrentPatch = 100 << 8 | 7;
    }
    return true;
  }, &player);
  const TGuid key{};
  for (auto _ : state) window.SetChannel(key);
  SetInstrumentCollectionList(nullptr);
}

void BM_DropTimGM6mbOnTheVisibleList(benchmark::State& state) {
  EnsureSetUp();
  if (!fs::exists(kTimGM)) {
    state.SkipWithError("missing TimGM6mb.sf2");
    return;
  }
  SetInstrumentCollectionList(std::make_unique<TInstrumentCollectionList>());
  TVisibleCollections window;
  const fs::path target = DataDir() / "Midi_inst" / "TimGM6mb.dls";
  for (auto _ : state) {
    // Each pass starts without the target file and with an empty list, and neither step is timed.
    state.PauseTiming();
    fs::remove(target);
    SetInstrumentCollectionList(std::make_unique<TInstrumentCollectionList>());
    state.ResumeTiming();
    window.AddDroppedFiles({kTimGM.string()}, true);
  }
  // The list is renewed in every pass, so one collection is the right count, and the check speaks
  // for the last pass only.
  if (InstrumentCollectionList()->Count() != 1) state.SkipWithError("the bank was not added");
  SetInstrumentCollectionList(nullptr);
}

// The outside tool on the same file, for comparison.
void BM_Sf2ToDlsTool(benchmark::State& state) {
  EnsureSetUp();
  const fs::path tool = fs::read_symlink("/proc/self/exe").parent_path() / "sf2todls";
  if (!fs::exists(tool) || !fs::exists(kTimGM)) {
    state.SkipWithError("missing sf2todls or TimGM6mb.sf2");
    return;
  }
  const std::string out = (DataDir() / "tool.dls").string();
  std::vector<std::string> args = {tool.string(), kTimGM.string(), out};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here on. posix_spawn needs
  // the closing null.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    // The order matters: waitpid runs only after a successful spawn, and status is read only once
    // the child has been reaped. The time covers starting the process as well as the conversion.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sf2todls failed");
      break;
    }
  }
  fs::remove(out);
}

// A collection of one instrument with n regions on one short wave, written
// and loaded into the sampler; the editor opened on it.
struct TEditorBench {
  // Leaves form null when the collection does not load or the instrument cannot be activated, so
  // callers test it first. The library may call a benchmark function several times, and each call
  // builds the file and the editor anew, outside the timed loop.
  explicit TEditorBench(int regions) {
    EnsureSetUp();
    ScratchFileManager().SetFolder(DataDir() / "tmp");
    StartSamplerModule();
    const fs::path dir = DataDir() / "bench";
    fs::create_directories(dir);
    const fs::path raw = dir / "wave.raw";
    {
      // DataOffset below skips the first 4 bytes; the other 2000 are 1,000 silent samples of
      // 16-bit mono. The inner block closes the file before SaveDLSFile needs the wave.
      std::vector<char> bytes(4 + 2000, 0);
      TFileStream out(raw, TFileMode::fmCreate);
      out.Write(bytes.data(), bytes.size());
    }
    TDLSClass c;
    c.Name = "Bench";
    c.DLID = NewGuid();
    auto w = std::make_unique<TMDLSWave>();
    w->Format = {1, 1, 48000, 96000, 2, 16};
    w->WsmpSize = 20;
    w->UnityNote = 60;
    w->Name = "Wave";
    w->SourceFile = raw.string();
    w->DataOffset = 4;
    w->DataSize = 2000;
    c.Waves.Add(std::move(w));
    auto inst = std::make_unique<TMDLSInstrument>();
    inst->Name = "Many";
    for (int i = 0; i < regions; ++i) {
      auto r = std::make_unique<TMDLSRegion>();
      r->SetDefaults();
      r->Loops.clear();
      // Keys wrap after 127, so many regions overlap: region 130 runs from key 2 to 2 + 130 % 7 =
      // 6. That gives BuildRows overlaps to deal with.
      r->KeyLow = static_cast<uint16_t>(i % 128);
      r->KeyHigh = static_cast<uint16_t>(std::min(127, i % 128 + i % 7));
      // Every region gets its own attack value, in steps of 65536: region 5 has -327680. The
      // selected regions therefore differ in this field.
      r->Connections.Add(std::make_unique<TMDLSArticulation>(CONN_SRC_NONE, -i * 65536, 0, CONN_DST_EG1_ATTACKTIME, 0));
      r->Wave = c.Waves.Items(0);
      inst->Regions.Add(std::move(r));
    }
    inst->RegionCount = static_cast<uint32_t>(regions);
    c.Instruments.Add(std::move(inst));
    // The count is part of the name, so the benchmarks with 100 and 1,000 regions use separate
    // files.
    file = dir / ("many" + std::to_string(regions) + ".dls");
    SaveDLSFile(c, file);
    TDLSClass* loaded = LoadCollection(file.string());
    uint32_t key = 0;
    if (!loaded || !ActivateInstrument(loaded, 0, key, false)) return;
    form = std::make_unique<TSamplerEdit>(TSamplerEditServices{});
    form->EditInstrument(1, key);
  }
  ~TEditorBench() {
    // Taken down in the reverse order of the set-up: the editor works on the loaded instrument, so
    // it goes before the collections, and the sampler module ends last.
    form.reset();
    UnloadAllCollections();
    EndSamplerModule();
  }
  fs::path file;
  std::unique_ptr<TSamplerEdit> form;
};

void BM_SamplerEditLoadFields100(benchmark::State& state) {
  TEditorBench b(100);
  // The measurement counts only if opening the instrument selected all 100 regions; a smaller
  // selection would make the time look better than it is.
  if (!b.form || b.form->SelectedRegions().size() != 100) {
    state.SkipWithError("no editor on 100 regions");
    return;
  }
  for (auto _ : state) b.form->LoadFields();
}

void BM_SamplerEditSliderMove100(benchmark::State& state) {
  TEditorBench b(100);
  if (!b.form || b.form->SelectedRegions().size() != 100) {
    state.SkipWithError("no editor on 100 regions");
    return;
  }
  QSlider* attack = b.form->Sliders[1];
  int v = attack->value();
  // A slider signals nothing when set to the value it already has, so the value alternates between
  // -100 and -101 to make each pass a real change.
  for (auto _ : state) attack->setValue(v = v == -100 ? -101 : -100);
}

void BM_SamplerEditDealRows1000(benchmark::State& state) {
  TEditorBench b(1000);
  if (!b.form || !b.form->Instrument()) {
    state.SkipWithError("no editor on 1000 regions");
    return;
  }
  for (auto _ : state) b.form->BuildRows();
}

// The program's gm.dls from the build tree beside this program.
fs::path BuiltGm() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "share/quorvelle/gm.dls"; }

// A copy of the built gm.dls in the collections folder, loaded; none (the
// benchmark skipped) when there is no gm.dls or it does not read.
std::unique_ptr<TDLSClass> LoadGmCopy(benchmark::State& state, const fs::path& copy) {
  std::error_code ec;
  // The error_code form returns false for a missing file instead of throwing, which lets the
  // benchmark be skipped. Working on a copy keeps the build tree's gm.dls untouched by the saves.
  if (!fs::copy_file(BuiltGm(), copy, fs::copy_options::overwrite_existing, ec)) {
    state.SkipWithError("no gm.dls in the build tree");
    return nullptr;
  }
  std::unique_ptr<TDLSClass> c = LoadDLS(copy, false);
  if (!c) state.SkipWithError("gm.dls does not read");
  return c;
}

void BM_SamplerEditSaveGmCopy(benchmark::State& state) {
  EnsureSetUp();
  const fs::path copy = DataDir() / "Midi_inst" / "gmcopy.dls";
  std::error_code ec;
  std::unique_ptr<TDLSClass> c = LoadGmCopy(state, copy);
  if (!c) return;
  // Saves over the same file the collection was loaded from.
  for (auto _ : state) SaveDLSFile(*c, copy);
  fs::remove(copy, ec);
}

void BM_SaveDLSAloneGmCopy(benchmark::State& state) {
  EnsureSetUp();
  const fs::path copy = DataDir() / "Midi_inst" / "gmcopy2.dls";
  const fs::path out = DataDir() / "plain.dls";
  std::error_code ec;
  std::unique_ptr<TDLSClass> c = LoadGmCopy(state, copy);
  if (!c) return;
  for (auto _ : state) {
    // The stream is made inside the loop, so creating and closing the file belong to the time. The
    // target is a separate file, not the one the collection was loaded from.
    TFileStream stream(out, TFileMode::fmCreate);
    SaveDLS(*c, stream);
  }
  fs::remove(copy, ec);
  fs::remove(out, ec);
}

}  // namespace

BENCHMARK(BM_SamplerEditLoadFields100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SamplerEditSliderMove100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SamplerEditDealRows1000)->Unit(benchmark::kMicrosecond);
// Real time is used because waiting for the disk does not count as CPU time. The pass count is
// fixed at five.
BENCHMARK(BM_SamplerEditSaveGmCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SaveDLSAloneGmCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FillLists200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetChannelOf16384Programs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DropTimGM6mbOnTheVisibleList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// The work happens in a child process, whose CPU time the library does not count for this one;
// only real time shows it.
BENCHMARK(BM_Sf2ToDlsTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
