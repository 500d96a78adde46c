#include "instruments/VstProbe.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
constexpr auto kProbeTimeOut = std::chrono::seconds(10);

fs::path ProgramFolder() {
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

bool ProbeVstPlugin(const std::string& fileWithoutExtension, TGuid& guid, int32_t& flags) {
  const std::string file = fileWithoutExtension + ".so";
  DebugTrace(file);
  const fs::path helper = ProgramFolder() / kVstProbeProgram;
  const fs::path answer = AnswerFile();
  if (answer.empty()) return false;

  std::optional<int> code;
  TProcess child;
  if (child.Start(helper, {file, answer.string()})) {
    const auto end = std::chrono::steady_clock::now() + kProbeTimeOut;
    auto pause = std::chrono::milliseconds(1);
    while (!(code = child.Poll()) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    if (!code) child.Kill();
  } else {
    DebugTrace("Cannot start " + helper.string());
    code = kNoPlugIn;
  }

  bool isPlugIn = false;
  int32_t id = 0, f = 0;
  if (code == kIsPlugIn) {
    std::ifstream in(answer);
    isPlugIn = static_cast<bool>(in >> id >> f);
  }
  std::error_code ec;
  fs::remove(answer, ec);
  if (code != kIsPlugIn && code != kNoPlugIn) {
    DebugTrace("Violation for " + file);
    return false;
  }
  if (!isPlugIn) return false;

  guid = MakePlugInPortGuid(fs::path(fileWithoutExtension).filename().string());
  const auto u = static_cast<uint32_t>(id);
  for (int i = 0; i < 4; ++i) guid.Bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (8 * i));
  flags = f;
  return true;
}

void VstProbeMain(int argc, char** argv) {
  // _exit throughout: the plug-in's static state is not ours to tear down.
  if (argc != 3) ::_exit(kNoPlugIn);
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
    if (!out || std::fprintf(out, "%d %d\n", id, flags) < 0 || std::fclose(out) != 0) code = kNoPlugIn;
  }
  ::_exit(code);
}

}  // namespace quor
