// The user's settings file in place of the system registry: keys and
// sub-keys holding 32-bit integer, text and raw-byte values, kept in an INI
// file ($XDG_CONFIG_HOME/Quorvelle/Quorvelle6.conf by default).
// A key is a path of names separated by "/" ("" is the root key).
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

class TSettingsStore {
 public:
  explicit TSettingsStore(const std::filesystem::path& file);
  ~TSettingsStore();
  TSettingsStore(const TSettingsStore&) = delete;
  TSettingsStore& operator=(const TSettingsStore&) = delete;

  // $XDG_CONFIG_HOME/Quorvelle/Quorvelle6.conf (default ~/.config/...).
  static std::filesystem::path DefaultFile();

  const std::filesystem::path& FileName() const { return file_; }

  // Takes in changes other programs made to the file. With create, also
  // makes sure the file's folder exists. False when the file cannot be read
  // or its folder cannot be made: the key cannot be opened.
  bool Open(bool create);
  // Writes pending changes; false when they could not be written.
  bool Close();

  // Whether the file can be read and written back. Some damage shows only
  // when a change is written, so a private copy of the file is changed to
  // find out. True when there is no file. Only a regular file of at most
  // kMaxFileBytes is read (a pipe there would block the start for good).
  // Otherwise why tells what is wrong. Static: a settings object reads its
  // file when it is made, so it is made only once the file passed.
  static bool FileIsUsable(const std::filesystem::path& file, std::string& why);
  // Far more than any settings file holds.
  static constexpr uint64_t kMaxFileBytes = 16u << 20;
  // What went wrong in the last failed Open or Close, for a message.
  std::string FailureCause() const;

  // A key exists while it holds values or sub-keys.
  bool KeyExists(std::string_view key) const;
  bool ValueExists(std::string_view key, std::string_view name) const;

  // Readers answer nothing when the value is absent or of another type. An
  // integer is a text holding a whole 32-bit number (the INI file keeps no
  // types); bytes are only what was written as bytes.
  std::optional<int32_t> ReadInt(std::string_view key, std::string_view name) const;
  std::optional<std::string> ReadString(std::string_view key, std::string_view name) const;
  std::optional<std::vector<uint8_t>> ReadBytes(std::string_view key, std::string_view name) const;

  void WriteInt(std::string_view key, std::string_view name, int32_t value);
  void WriteString(std::string_view key, std::string_view name, std::string_view value);
  void WriteBytes(std::string_view key, std::string_view name, std::span<const uint8_t> value);

 private:
  struct Impl;
  std::filesystem::path file_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quor
