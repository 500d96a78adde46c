// Bank (".fxb") and preset (".fxp") files of VST plug-ins: big-endian records
// starting "CcnK", holding either parameter values or the plug-in's opaque
// chunk. The same bytes keep a plug-in's state inside a song.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quor {

// Reverses the byte order of value in place.
void SwapBytes32(uint32_t& value);

inline constexpr const char* kBankMissing = "bank file does not exist";
inline constexpr const char* kPresetMissing = "preset file does not exist";
inline constexpr const char* kPresetForeign = "preset file not for this plugin!";
inline constexpr const char* kBankForeign = "bank file not for this plugin!";
inline constexpr const char* kPresetInvalid = "not a valid preset file";
inline constexpr const char* kBankInvalid = "not a valid bank file";

// Larger preset and bank files are refused unread.
inline constexpr int64_t kMaxFxFileSize = 256 << 20;

// One program as a file holds it.
struct TFxProgram {
  std::string Name;
  std::vector<float> Values;
};

// A preset or bank file, checked whole.
struct TFxImage {
  bool Chunk = false;   // "FPCh"/"FBCh": Data holds the chunk
  int32_t UniqueId = 0;
  int32_t Version = 0;
  int32_t Count = 0;    // parameters of a preset, programs of a bank
  std::string Name;     // a preset's program name
  std::vector<TFxProgram> Programs;  // a parameter preset has one, a bank p
  std::span<const uint8_t> Data;     // the chunk, inside the parsed bytes
};

// Checks bytes as a preset (bank false) or a bank file: the "CcnK" marker, a
// known form, the byte size against the bytes there, every count and the
// chunk size within the file. False, with out unspecified, when any fails.
bool ParseFxImage(std::span<const uint8_t> bytes, bool bank, TFxImage& out);

// The 28-byte program name field: at most 26 characters and zeros.
void PutFxName(std::vector<uint8_t>& out, const std::string& name);
void PutFx32(std::vector<uint8_t>& out, uint32_t value);
void PutFxTag(std::vector<uint8_t>& out, const char (&tag)[5]);

}  // namespace quor
