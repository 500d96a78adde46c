/*
 * Keeps the user's settings in one TSettingsStore, translating backslash key paths into the
 * slash-separated keys the store is asked for. Each load or save takes lock_ first, then opens the
 * store and moves its values through it. Most saves go through OpenOrRaise and CloseOrRaise, so a
 * failure surfaces as RegistryException, while the audio device and plug-in folder saves only
 * trace it. Readers mostly fall back to defaults when nothing is stored. CreateQuorRegistry has to
 * run before the first call of QuorRegistry, which throws while there is no instance.
 */
#include "base/QuorRegistry.h"

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"
#include "platform/Prompts.h"
#include "platform/SettingsStore.h"
#include "platform/UserFolders.h"
#include "base/Folders.h"
#include "base/LangTable.h"

namespace fs = std::filesystem;

namespace quor {

namespace {

// "\Software\Quorvelle\Quorvelle6\WinPositions\Notation" -> "WinPositions/Notation".
std::string StoreKey(std::string_view path) {
  // The root path itself becomes the empty key, which is why values such as "WavCount" are read
  // and written under "".
  if (path.starts_with(kRegRoot)) path.remove_prefix(kRegRoot.size());
  while (path.starts_with('\\')) path.remove_prefix(1);
  std::string key(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

// The result is already a store key. OpenKey passes it through StoreKey once more, which changes
// nothing because it has neither the root prefix nor a leading backslash.
std::string WinPosKey(std::string_view name) {
  return StoreKey(std::string(kRegWinPositions) + "\\" + std::string(name));
}

// Four bytes make one value; an incomplete group at the end is ignored, so 10 bytes give 2 values.
std::vector<int32_t> IntsFromBytes(const std::vector<uint8_t>& b) {
  std::vector<int32_t> out(b.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int32_t>(LoadU32Le(&b[4 * i]));
  return out;
}

// LoadAsioConfig decodes these bytes with IntsFromBytes, so the two functions must agree on the
// width and byte order of a value.
std::vector<uint8_t> BytesFromInts(std::span<const int32_t> ints) {
  std::vector<uint8_t> out;
  out.reserve(ints.size() * 4);
  TByteWriter w(out);
  for (int32_t i : ints) w.I32(i);
  return out;
}

// Entries end at a ";"; a remainder of three characters or fewer is dropped.
std::vector<std::string> SplitPlugDirectories(std::string_view s) {
  std::vector<std::string> list;
  // The length test is on the whole remainder, not on each entry: "/a;/usr/lib" gives "/a" and
  // "/usr/lib", but in "/usr/lib;/a" the final "/a" is dropped.
  while (s.size() > 3) {
    size_t semi = s.find(';');
    if (semi == std::string_view::npos) {
      list.emplace_back(s);
      break;
    }
    list.emplace_back(s.substr(0, semi));
    s.remove_prefix(semi + 1);
  }
  return list;
}

// Null before CreateQuorRegistry and after FreeQuorRegistry.
std::unique_ptr<TQuorRegistry> g_registry;

}  // namespace

namespace {

// "<file>.damaged-<date>-<time>", with a number added when that is taken.
fs::path AsideName(const fs::path& file) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  fs::path aside = file.string() + ".damaged-" + stamp;
  std::error_code ec;
  // symlink_status examines the name itself, so a dangling link counts as taken too. The first
  // numbered name ends in "-2".
  for (int i = 2; fs::exists(fs::symlink_status(aside, ec)) && i < 1000; ++i)
    aside = file.string() + ".damaged-" + stamp + "-" + std::to_string(i);
  return aside;
}

}  // namespace

TQuorRegistry::TQuorRegistry(const fs::path& file) {
  if (file.empty()) throw RegistryException(kNoHomeFolderText);
  TLockGuard g(lock_);
  // A file that cannot be read or written back would stop every later save:
  // it is kept aside, never deleted, and the program starts with defaults.
  std::string why;
  if (!TSettingsStore::FileIsUsable(file, why)) {
    const fs::path aside = AsideName(file);
    std::error_code ec;
    // The new name lies in the same folder as the file, so this is a plain rename and no copy of
    // the data is needed.
    fs::rename(file, aside, ec);
    if (ec) {
      throw RegistryException(LangText(27) + " " + file.string() + ": " + why + "; it cannot be moved aside: " +
                              ec.message());
    }
    Prompts().Message("The settings file " + file.string() + " could not be read (" + why + "). It was moved to " +
                          aside.string() + "; the program starts with its default settings.",
                      "");
  }
  // Built only after an unusable file has been moved away, so the store never starts on that file.
  store_ = std::make_unique<TSettingsStore>(file);
  // Opening and closing once shows a store failure at start-up instead of at the first save. The
  // exception leaves the constructor, so CreateQuorRegistry then installs no new object.
  OpenOrRaise(kRegRoot);
  CloseOrRaise();
}

// Defined here because the header only forward-declares TSettingsStore, and unique_ptr needs the
// complete type to delete it.
TQuorRegistry::~TQuorRegistry() = default;

// With create true, false means that the store could not be opened. With create false it can also
// mean that the key does not exist, and most readers answer both cases with their defaults.
bool TQuorRegistry::OpenKey(std::string_view key, bool create) {
  if (!store_->Open(create)) return false;
  return create || store_->KeyExists(StoreKey(key));
}

bool TQuorRegistry::CloseKey() { return store_->Close(); }

void TQuorRegistry::Raise() const {
  // Only the folder itself being unusable keeps the bare text.
  const fs::path folder = store_->FileName().parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw RegistryException(LangText(27));
  throw RegistryException(LangText(27) + " " + store_->FileName().string() + ": " + store_->FailureCause() + ".");
}

void TQuorRegistry::OpenOrRaise(std::string_view key) {
  if (!OpenKey(key, true)) Raise();
}

void TQuorRegistry::CloseOrRaise() {
  if (!CloseKey()) Raise();
}

// ---- window placements ----

void TQuorRegistry::SaveWindowPos(std::string_view name, std::span<const uint8_t> pos) {
  // Held from open to close: store_ is shared by all threads, and another operation must not come
  // between these steps.
  TLockGuard g(lock_);
  OpenOrRaise(WinPosKey(name));
  store_->WriteBytes(WinPosKey(name), "Pos", pos);
  CloseOrRaise();
}

int TQuorRegistry::WindowPosSize(std::string_view name) {
  TLockGuard g(lock_);
  // Opened with create, so a window never saved gets past this line and is answered by the missing
  // "Pos" below. An empty blob answers 0, not -1.
  if (!OpenKey(WinPosKey(name), true)) return -1;
  auto b = store_->ReadBytes(WinPosKey(name), "Pos");
  CloseKey();
  return b ? static_cast<int>(b->size()) : -1;
}

bool TQuorRegistry::LoadWindowPos(std::string_view name, std::span<uint8_t> buffer) {
  TLockGuard g(lock_);
  OpenOrRaise(WinPosKey(name));
  auto b = store_->ReadBytes(WinPosKey(name), "Pos");
  CloseOrRaise();
  if (!b || b->empty()) return false;
  // Checked before the copy, so a refused placement leaves buffer untouched. A blob of 40 bytes in
  // a buffer of 44 fills the first 40 and leaves the last 4 as the caller set them.
  if (b->size() > buffer.size()) {
    DebugTrace("LoadWindowPos: stored placement of " + std::string(name) + " is longer than expected");
    return false;
  }
  std::memcpy(buffer.data(), b->data(), b->size());
  return true;
}

// ---- recordings ----

int32_t TQuorRegistry::ReadWavCount() {
  TLockGuard g(lock_);
  // The default of 100 must match the one in NoteWavNumberUsed, which compares against it while
  // nothing is stored.
  if (!OpenKey(kRegRoot, false)) return 100;
  return store_->ReadInt("", "WavCount").value_or(100);
}

void TQuorRegistry::NoteWavNumberUsed(int32_t n) {
  TLockGuard g(lock_);
  OpenOrRaise(kRegRoot);
  // The counter only moves up: with 105 stored, n = 107 stores 108 and n = 103 changes nothing.
  // INT32_MAX is left out because n + 1 would overflow.
  if (n >= store_->ReadInt("", "WavCount").value_or(100) && n < INT32_MAX) {
    store_->WriteInt("", "WavCount", n + 1);
  }
  CloseOrRaise();
}

std::string TQuorRegistry::GetWavDir() {
  TLockGuard g(lock_);
  OpenOrRaise(kRegRoot);
  std::string dir = store_->ReadString("", "WavDir").value_or("");
  if (dir.empty()) {
    std::error_code ec;
    fs::path music = UserMusicFolder();
    fs::path chosen = !music.empty() && fs::is_directory(music, ec) ? music : DataDir() / "Recordings";
    // The error code is not examined; the is_directory test that follows decides, whether the
    // folder existed before or was just made.
    fs::create_directories(chosen, ec);
    if (DataDir().empty() || !fs::is_directory(chosen, ec)) throw EQuor(LangText(29));
    dir = chosen.string();
    // Stored so that later calls keep answering this folder, even if the music folder appears or
    // disappears meanwhile.
    store_->WriteString("", "WavDir", dir);
  }
  CloseOrRaise();
  return dir;
}

void TQuorRegistry::SetWavDir(std::string_view dir) {
  TLockGuard g(lock_);
  OpenOrRaise(kRegRoot);
  store_->WriteString("", "WavDir", dir);
  CloseOrRaise();
}

std::string TQuorRegistry::LoadDefaultGMCollectionPath() {
  TLockGuard g(lock_);
  OpenOrRaise(kRegRoot);
  std::string path = store_->ReadString("", "DefaultGMCollection").value_or("");
  CloseOrRaise();
  return path;
}

void TQuorRegistry::SaveDefaultGMCollectionPath(std::string_view path) {
  TLockGuard g(lock_);
  OpenOrRaise(kRegRoot);
  store_->WriteString("", "DefaultGMCollection", path);
  CloseOrRaise();
}

// ---- remote control ----

void TQuorRegistry::SaveRemoteControl(bool active, std::span<const uint8_t> data) {
  TLockGuard g(lock_);
  const std::string key = StoreKey(kRegRemoteControl);
  OpenOrRaise(kRegRemoteControl);
  store_->WriteInt(key, "RemoteActivate", active ? 1 : 0);
  store_->WriteBytes(key, "RemoteDataItem", data);
  CloseOrRaise();
}

bool TQuorRegistry::GetRemoteControlInfo(bool& active, int& size) {
  TLockGuard g(lock_);
  // Set before anything can fail, so each return of false leaves the documented values.
  active = false;
  size = -1;
  const std::string key = StoreKey(kRegRemoteControl);
  if (!OpenKey(kRegRemoteControl, false)) return false;
  auto a = store_->ReadInt(key, "RemoteActivate");
  // "RemoteActivate" alone decides whether settings count as present; a missing data blob still
  // answers true, with size -1.
  if (!a) return false;
  active = *a != 0;
  auto b = store_->ReadBytes(key, "RemoteDataItem");
  size = b ? static_cast<int>(b->size()) : -1;
  return true;
}

int TQuorRegistry::LoadRemoteData(std::span<uint8_t> buffer) {
  TLockGuard g(lock_);
  // An absent key raises here, whereas GetRemoteControlInfo answers false for it.
  if (!OpenKey(kRegRemoteControl, false)) Raise();
  auto b = store_->ReadBytes(StoreKey(kRegRemoteControl), "RemoteDataItem");
  if (!b || b->size() > buffer.size()) return 0;
  std::memcpy(buffer.data(), b->data(), b->size());
  return static_cast<int>(b->size());
}

// ---- international ----

void TQuorRegistry::SaveInternational(int32_t seventhStepFormat, int32_t distanceUnit) {
  TLockGuard g(lock_);
  const std::string key = StoreKey(kRegInternational);
  OpenOrRaise(kRegInternational);
  store_->WriteInt(key, "SeventhStepFormat", seventhStepFormat);
  store_->WriteInt(key, "DistanceUnit", distanceUnit);
  CloseOrRaise();
}

void TQuorRegistry::LoadInternational(int32_t& seventhStepFormat, int32_t& distanceUnit) {
  TLockGuard g(lock_);
  // Both results are valid before the key is opened, and each value falls back to 0 on its own,
  // unlike the metronome's all-or-nothing rule.
  seventhStepFormat = 0;
  distanceUnit = 0;
  const std::string key = StoreKey(kRegInternational);
  if (!OpenKey(kRegInternational, false)) return;
  seventhStepFormat = store_->ReadInt(key, "SeventhStepFormat").value_or(0);
  distanceUnit = store_->ReadInt(key, "DistanceUnit").value_or(0);
}

// ---- engine configuration ----

void TQuorRegistry::LoadSysexSetting(int32_t& value) {
  TLockGuard g(lock_);
  value = 1;
  if (!OpenKey(kRegAEConfig, false)) return;
  value = store_->ReadInt(StoreKey(kRegAEConfig), "Sysex").value_or(1);
}

void TQuorRegistry::SaveSysexSetting(int32_t value) {
  TLockGuard g(lock_);
  OpenOrRaise(kRegAEConfig);
  store_->WriteInt(StoreKey(kRegAEConfig), "Sysex", value);
  CloseOrRaise();
}

void TQuorRegistry::LoadAsioConfig(std::string& deviceName, std::vector<int32_t>& inChans,
                                   std::vector<int32_t>& outChans) {
  TLockGuard g(lock_);
  const std::string key = StoreKey(kRegAsioConfig);
  // Opened with create, so only a store failure ends here, with the caller's three variables
  // unchanged. A key never saved goes on to an empty device name and the default channels.
  if (!OpenKey(kRegAsioConfig, true)) {
    DebugTrace("LoadAsioConfig: the settings file cannot be opened");
    return;
  }
  deviceName = store_->ReadString(key, "DeviceName").value_or("");
  // A selection never stored is the first two channels (a stereo pair);
  // one stored empty stays empty.
  const auto channels = [&](const char* name) {
    const std::optional<std::vector<uint8_t>> bytes = store_->ReadBytes(key, name);
    return bytes ? IntsFromBytes(*bytes) : std::vector<int32_t>{0, 1};
  };
  inChans = channels("InChans");
  outChans = channels("OutChans");
}

void TQuorRegistry::SaveAsioConfig(std::string_view deviceName, std::span<const int32_t> inChans,
                                   std::span<const int32_t> outChans) {
  TLockGuard g(lock_);
  const std::string key = StoreKey(kRegAsioConfig);
  if (OpenKey(kRegAsioConfig, true)) {
    store_->WriteString(key, "DeviceName", deviceName);
    store_->WriteBytes(key, "InChans", BytesFromInts(inChans));
    store_->WriteBytes(key, "OutChans", BytesFromInts(outChans));
    // A failed open and a failed close both end at the trace below; only a completed save returns
    // here.
    if (CloseKey()) return;
  }
  DebugTrace("SaveAsioConfig: the settings file cannot be written");
}

// ---- metronome ----

void TQuorRegistry::LoadMetronome(TMetronomeSettings& settings) {
  TLockGuard g(lock_);
  // Assigned first, so that each early return leaves a complete set of defaults rather than a
  // mixture.
  settings = DefaultMetronomeSettings;
  const std::string key = StoreKey(kRegMetronome);
  if (!OpenKey(kRegMetronome, false)) return;
  std::optional<int32_t> v[9];
  // The order must follow the fields of TMetronomeSettings, since the braces below fill them by
  // position.
  const char* names[9] = {"CountIn",           "IsMidi", "DownBeatPitch", "DownBeatVelocity",
                          "OtherBeatPitch", "OtherBeatVelocity", "PChan", "TickLen", "InternVolume"};
  for (int i = 0; i < 9; ++i) {
    v[i] = store_->ReadInt(key, names[i]);
    if (!v[i]) return;  // one unreadable value: all nine take their defaults
  }
  settings = TMetronomeSettings{*v[0] != 0, *v[1] != 0, *v[2], *v[3], *v[4], *v[5], *v[6], *v[7], *v[8]};
}

void TQuorRegistry::SaveMetronome(const TMetronomeSettings& s) {
  TLockGuard g(lock_);
  const std::string key = StoreKey(kRegMetronome);
  OpenOrRaise(kRegMetronome);
  // All nine values have to be written, because LoadMetronome discards the whole set when one is
  // missing.
  store_->WriteInt(key, "CountIn", s.CountIn ? 1 : 0);
  store_->WriteInt(key, "IsMidi", s.IsMidi ? 1 : 0);
  store_->WriteInt(key, "DownBeatPitch", s.DownBeatPitch);
  store_->WriteInt(key, "DownBeatVelocity", s.DownBeatVelocity);
  store_->WriteInt(key, "OtherBeatPitch", s.OtherBeatPitch);
  store_->WriteInt(key, "OtherBeatVelocity", s.OtherBeatVelocity);
  store_->WriteInt(key, "PChan", s.PChan);
  store_->WriteInt(key, "TickLen", s.TickLen);
  store_->WriteInt(key, "InternVolume", s.InternVolume);
  CloseOrRaise();
}

// ---- plug-in folders ----

std::vector<std::string> TQuorRegistry::DefaultPlugDirectories() {
  std::vector<std::string> list;
  if (const fs::path home = HomeFolder(); !home.empty()) list.push_back((home / ".vst").string());
  list.push_back("/usr/lib/vst");
  list.push_back("/usr/local/lib/vst");
  return list;
}

void TQuorRegistry::SavePlugDirectories(const std::vector<std::string>& list) {
  TLockGuard g(lock_);
  std::string joined;
  for (size_t i = 0; i < list.size(); ++i) {
    // The separator goes only between entries. An empty list is stored as empty text, which loads
    // as an empty list and not as the defaults.
    if (i) joined += ';';
    joined += list[i];
  }
  if (OpenKey(kRegVSTPlugs, true)) {
    store_->WriteString(StoreKey(kRegVSTPlugs), "PlugDirectories", joined);
    if (CloseKey()) return;
  }
  DebugTrace("SavePlugDirectories: the settings file cannot be written");
}

void TQuorRegistry::LoadPlugDirectories(std::vector<std::string>& list) {
  TLockGuard g(lock_);
  list.clear();
  // Defaults apply only when the key is absent or the store cannot be opened.
  if (!OpenKey(kRegVSTPlugs, false)) {
    list = DefaultPlugDirectories();
    return;
  }
  list = SplitPlugDirectories(store_->ReadString(StoreKey(kRegVSTPlugs), "PlugDirectories").value_or(""));
}

std::vector<std::string> TQuorRegistry::PlugSearchDirectories() {
  std::vector<std::string> list;
  // Takes lock_ itself, so this method does not hold it.
  LoadPlugDirectories(list);
  const char* env = std::getenv("VST_PATH");
  std::string_view rest = env ? env : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // Empty parts are skipped and folders are compared as exact text: with "/a" stored, "/a::/b"
    // adds only "/b".
    if (!dir.empty() && std::find(list.begin(), list.end(), dir) == list.end()) list.push_back(dir);
  }
  return list;
}

// ---- the one instance ----

TQuorRegistry& QuorRegistry() {
  if (!g_registry) throw EQuor("The program settings are not open.");
  return *g_registry;
}

void CreateQuorRegistry() { g_registry = std::make_unique<TQuorRegistry>(TSettingsStore::DefaultFile()); }

// References obtained from QuorRegistry are invalid after this.
void FreeQuorRegistry() { g_registry.reset(); }

}  // namespace quor
