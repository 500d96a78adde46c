#include "instruments/VstProbe.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "instruments/PlugInIds.h"
#include "instruments/PlugShellImpl.h"
#include "platform/DebugTrace.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace quor {

namespace {

// The helper's exit codes besides a crash.
constexpr int kIsPlugIn = 0;
constexpr int kNoPlugIn = 10;
constexpr int kUnloadFailed = 11;
constexpr int kHelperFailed = 12;  // bad arguments, or the answer file could not be written
// The library's own time: from the helper's loading mark to its answer.
constexpr auto kProbeTimeOut = std::chrono::seconds(10);
// How long the helper may take to start and write its mark. On a starved
// machine (every core busy) starting a process can take longer than a
// library's whole load, and that time is not the library's.
constexpr auto kStartTimeOut = std::chrono::seconds(120);
// The helper writes this into the answer file before it loads the library:
// a crash or a time-out after it is the library's.
constexpr const char* kLoadingMark = "loading";

std::mutex g_folderLock;
fs::path g_folder;

fs::path HelperFolder() {
  {
    std::lock_guard lock(g_folderLock);
    if (!g_folder.empty()) return g_folder;
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

// A fresh private file for the helper's answer.
fs::path AnswerFile() {
  std::string pattern = (fs::temp_directory_path() / "quor-vstprobe-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return {};
  ::close(fd);
  return pattern;
}

}  // namespace

void SetVstProbeFolder(const fs::path& folder) {
  std::lock_guard lock(g_folderLock);
  g_folder = folder;
}

TProbeResult ProbeVstLibrary(const std::string& fileWithoutExtension, TGuid& guid, int32_t& flags,
                             std::string& why) {
  const std::string file = fileWithoutExtension + ".so";
  DebugTrace(file);
  const fs::path helper = HelperFolder() / kVstProbeProgram;
  if (::access(helper.c_str(), X_OK) != 0) {
    // Said so that the user can mend it: the helper belongs to the program.
    why = "its helper " + helper.string() +
          " is missing. Install the program again (or, run from a build folder, build it again with scripts/run)";
    return TProbeResult::NotRun;
  }
  const fs::path answer = AnswerFile();
  if (answer.empty()) {
    why = helper.string() + " has no temporary file to answer in";
    return TProbeResult::NotRun;
  }

  std::optional<int> code;
  TProcess child;
  const bool started = child.Start(helper, {file, answer.string()});
  if (started) {
    auto end = std::chrono::steady_clock::now() + kStartTimeOut;
    bool marked = false;
    auto pause = std::chrono::milliseconds(1);
    while (!(code = child.Poll()) && std::chrono::steady_clock::now() < end) {
      if (!marked) {
        std::error_code sizeError;
        if (fs::file_size(answer, sizeError) > 0 && !sizeError) {
          marked = true;
          end = std::chrono::steady_clock::now() + kProbeTimeOut;
        }
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    if (!code) child.Kill();
  }

  std::string first;
  int32_t id = 0, f = 0;
  bool answered = false;
  {
    std::ifstream in(answer);
    in >> first;
    if (code == kIsPlugIn) {
      std::istringstream numbers(first);
      answered = static_cast<bool>(numbers >> id) && static_cast<bool>(in >> f);
    }
  }
  std::error_code ec;
  fs::remove(answer, ec);
  if (!started) {
    why = helper.string() + " cannot be started";
    return TProbeResult::NotRun;
  }
  if (!code) {
    // A time-out before the library was loaded is the machine's, not the
    // library's: the helper never got to run its code.
    if (first.empty()) {
      why = helper.string() + " timed out before it loaded " + file;
      return TProbeResult::NotRun;
    }
  } else if (*code == kHelperFailed || (*code != kIsPlugIn && first.empty())) {
    // The helper failed on its own (bad arguments, no answer file, or it
    // could not even be loaded) before the library was.
    why = helper.string() + " failed (exit " + std::to_string(*code) + ") before it loaded " + file;
    return TProbeResult::NotRun;
  }
  if (code != kIsPlugIn && code != kNoPlugIn) {
    DebugTrace("Violation for " + file);
    return TProbeResult::NoPlugIn;
  }
  if (code != kIsPlugIn || !answered) return TProbeResult::NoPlugIn;

  guid = MakePlugInPortGuid(fs::path(fileWithoutExtension).filename().string());
  const auto u = static_cast<uint32_t>(id);
  for (int i = 0; i < 4; ++i) guid.Bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (8 * i));
  flags = f;
  return TProbeResult::PlugIn;
}

bool ProbeVstPlugin(const std::string& fileWithoutExtension, TGuid& guid, int32_t& flags) {
  std::string why;
  return ProbeVstLibrary(fileWithoutExtension, guid, flags, why) == TProbeResult::PlugIn;
}

void VstProbeMain(int argc, char** argv) {
  // _exit throughout: the plug-in's static state is not ours to tear down.
  if (argc != 3) ::_exit(kHelperFailed);
  {
    std::FILE* mark = std::fopen(argv[2], "w");
    if (!mark || std::fprintf(mark, "%s\n", kLoadingMark) < 0 || std::fclose(mark) != 0) ::_exit(kHelperFailed);
  }
  int code = kNoPlugIn;
  int32_t id = 0, flags = 0;
  {
    TVstPlugIn probe;
    if (probe.LoadPlugin(argv[1])) {
      vst2::AEffect* e = probe.Effect();
      if (e->magic == vst2::kEffectMagic) {
        id = e->uniqueID;
        flags = e->flags;
        probe.Dispatch(vst2::effClose);
        code = kIsPlugIn;
      }
      if (!probe.UnloadLibrary()) code = kUnloadFailed;
    }
  }
  if (code == kIsPlugIn) {
    std::FILE* out = std::fopen(argv[2], "w");
    if (!out || std::fprintf(out, "%d %d\n", id, flags) < 0 || std::fclose(out) != 0) code = kHelperFailed;
  }
  ::_exit(code);
}

}  // namespace quor
