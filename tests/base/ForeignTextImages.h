// The foundation's readers of text files that users and other programs may
// have written: the language file, the recent-files list and the settings
// file with the values read back from it. Shared by the corpus replays and
// the fuzz harnesses (lang_fuzz, settings_fuzz).
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/LangTable.h"
#include "base/Mrulist.h"
#include "base/QuorRegistry.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "support/ScratchFolder.h"

namespace quor::test {

// True when the text loaded; every text it holds can be asked for.
inline bool ReadLangImage(std::span<const uint8_t> bytes) {
  TLangTable t;
  try {
    t.LoadFromText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const EQuor&) {
    return false;
  }
  for (size_t i = 0; i < t.Count1() && i < 4096; ++i) (void)t.Text1(static_cast<int>(i));
  for (size_t i = 0; i < t.Count2() && i < 4096; ++i) (void)t.Text2(static_cast<int>(i));
  return true;
}

// Prompts that say nothing, for inputs that make the settings speak.
class TSilentPrompts : public TPrompts {
 public:
  void Message(const std::string&, const std::string&) override {}
  bool YesNo(void*, const std::string&, const std::string&, uint32_t) override { return false; }
  bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
  bool OpenFileDialog(const TFileDialogOptions&, std::string&) override { return false; }
  bool SaveFileDialog(const TFileDialogOptions&, std::string&) override { return false; }
};

// The input as mru.txt and as the settings file; every value the program
// reads back from the file is read. False when the settings were refused.
inline bool ReadSettingsImage(std::span<const uint8_t> bytes) {
  ClearScratchFolder();
  const std::filesystem::path folder = ScratchFolder();
  WriteScratchFile(folder / "mru.txt", bytes.data(), bytes.size());
  { TMrulist list(folder); }
  const std::filesystem::path conf = folder / "Quorvelle6.conf";
  WriteScratchFile(conf, bytes.data(), bytes.size());
  TSilentPrompts silent;
  SetPrompts(&silent);
  bool ok = true;
  try {
    TQuorRegistry r(conf);
    for (const char* window : {"Notation", "Mixer", "Arrange"}) {
      std::vector<uint8_t> pos(static_cast<size_t>(std::max(0, std::min(r.WindowPosSize(window), 4096))));
      (void)r.LoadWindowPos(window, pos);
    }
    std::string device;
    std::vector<int32_t> in, out;
    r.LoadAsioConfig(device, in, out);
    std::vector<std::string> folders;
    r.LoadPlugDirectories(folders);
    (void)r.PlugSearchDirectories();
    bool active = false;
    int size = 0;
    if (r.GetRemoteControlInfo(active, size)) {
      std::vector<uint8_t> data(static_cast<size_t>(std::clamp(size, 0, 4096)));
      (void)r.LoadRemoteData(data);
    }
    int32_t a = 0, b = 0;
    r.LoadInternational(a, b);
    r.LoadSysexSetting(a);
    TMetronomeSettings m{};
    r.LoadMetronome(m);
    (void)r.ReadWavCount();
  } catch (const EQuor&) {
    ok = false;
  }
  SetPrompts(nullptr);
  return ok;
}

}  // namespace quor::test
