// The program's settings: one object over the user's settings file, with
// the keys and values every module reads at start-up and saves on change.
// Each operation opens its key, reads or writes, and closes it again, so a
// second running instance sees the change at once.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/EQuor.h"
#include "platform/Sync.h"

namespace quor {

class TSettingsStore;

// Raised when a settings key cannot be opened or written (language text 27,
// with the file and the cause when the folder itself is usable).
class RegistryException : public EQuor {
 public:
  using EQuor::EQuor;
};

// Key paths below the user's settings root.
inline constexpr std::string_view kRegRoot = "\\Software\\Quorvelle\\Quorvelle6";
inline constexpr std::string_view kRegMetronome = "\\Software\\Quorvelle\\Quorvelle6\\Metronome";
inline constexpr std::string_view kRegWinPositions = "\\Software\\Quorvelle\\Quorvelle6\\WinPositions";
inline constexpr std::string_view kRegRemoteControl = "\\Software\\Quorvelle\\Quorvelle6\\RemoteControl";
inline constexpr std::string_view kRegInternational = "\\Software\\Quorvelle\\Quorvelle6\\International";
inline constexpr std::string_view kRegAEConfig = "\\Software\\Quorvelle\\Quorvelle6\\AEConfig";
inline constexpr std::string_view kRegAsioConfig = "\\Software\\Quorvelle\\Quorvelle6\\AsioConfig";
inline constexpr std::string_view kRegVSTPlugs = "\\Software\\Quorvelle\\Quorvelle6\\VSTPlugs";

struct TMetronomeSettings {
  bool CountIn;
  bool IsMidi;
  int32_t DownBeatPitch;
  int32_t DownBeatVelocity;
  int32_t OtherBeatPitch;
  int32_t OtherBeatVelocity;
  int32_t PChan;
  int32_t TickLen;
  int32_t InternVolume;
  bool operator==(const TMetronomeSettings&) const = default;
};

inline constexpr TMetronomeSettings DefaultMetronomeSettings{false, false, 37, 90, 37, 70, 9, 5, 100};

class TQuorRegistry {
 public:
  // Opens (creating) the root key once; RegistryException when it cannot.
  explicit TQuorRegistry(const std::filesystem::path& file);
  ~TQuorRegistry();
  TQuorRegistry(const TQuorRegistry&) = delete;
  TQuorRegistry& operator=(const TQuorRegistry&) = delete;

  // Window placements: the blob "Pos" of sub-key name of "\WinPositions".
  void SaveWindowPos(std::string_view name, std::span<const uint8_t> pos);
  // Byte size of "Pos"; -1 when absent or the key cannot be opened.
  int WindowPosSize(std::string_view name);
  // Reads "Pos" into buffer (a shorter value fills its start); false when
  // absent, empty or longer than buffer.
  bool LoadWindowPos(std::string_view name, std::span<uint8_t> buffer);

  // "WavCount": the number of the next recording file (100 by default).
  int32_t ReadWavCount();
  // Raises "WavCount" to n + 1 when n is not below it.
  void NoteWavNumberUsed(int32_t n);
  // The recording folder "WavDir"; when unset, the desktop's music folder or,
  // when that does not exist, "Recordings" in the data folder (created).
  std::string GetWavDir();
  void SetWavDir(std::string_view dir);

  void SaveRemoteControl(bool active, std::span<const uint8_t> data);
  // False (active false, size -1) when the key or "RemoteActivate" is absent;
  // size is the byte size of "RemoteDataItem", -1 when that is absent.
  bool GetRemoteControlInfo(bool& active, int& size);
  // Reads "RemoteDataItem" into buffer; answers the bytes read (0 when
  // absent or longer than buffer).
  int LoadRemoteData(std::span<uint8_t> buffer);

  // "DefaultGMCollection": the path of the default General MIDI bank;
  // empty when none is set.
  std::string LoadDefaultGMCollectionPath();
  void SaveDefaultGMCollectionPath(std::string_view path);

  void SaveInternational(int32_t seventhStepFormat, int32_t distanceUnit);
  void LoadInternational(int32_t& seventhStepFormat, int32_t& distanceUnit);

  void LoadSysexSetting(int32_t& value);
  void SaveSysexSetting(int32_t value);

  // The audio device's name and active channels; these two neither raise nor
  // change anything when the key cannot be opened.
  void LoadAsioConfig(std::string& deviceName, std::vector<int32_t>& inChans,
                      std::vector<int32_t>& outChans);
  void SaveAsioConfig(std::string_view deviceName, std::span<const int32_t> inChans,
                      std::span<const int32_t> outChans);

  void LoadMetronome(TMetronomeSettings& settings);
  void SaveMetronome(const TMetronomeSettings& settings);

  // Plug-in folders, stored as one text joined by ";".
  void SavePlugDirectories(const std::vector<std::string>& list);
  void LoadPlugDirectories(std::vector<std::string>& list);
  // The folders to search for plug-ins now: the stored ones, then those of
  // $VST_PATH (colon-separated) that are not listed yet. Never stored.
  std::vector<std::string> PlugSearchDirectories();

  // The usual Linux VST folders, the list when nothing is stored.
  static std::vector<std::string> DefaultPlugDirectories();

 private:
  bool OpenKey(std::string_view key, bool create);
  bool CloseKey();
  [[noreturn]] void Raise() const;
  void OpenOrRaise(std::string_view key);
  void CloseOrRaise();

  TCriticalSection lock_;  // the name managers of two threads share "WavCount"
  std::unique_ptr<TSettingsStore> store_;
};

// The one settings object, made at start-up by CreateQuorRegistry.
TQuorRegistry& QuorRegistry();
// Opens the settings file (default: TSettingsStore::DefaultFile()).
void CreateQuorRegistry();
void FreeQuorRegistry();

}  // namespace quor
