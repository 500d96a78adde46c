// The song's font table (the typefaces of the score's text kinds, 86-byte
// records kept byte for byte as the song file stores them) and its drum
// information blocks.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quor {

// The system's 60-byte 8-bit logical font description.
struct TLogFontA {
  int32_t Height = 0;
  int32_t Width = 0;
  int32_t Escapement = 0;
  int32_t Orientation = 0;
  int32_t Weight = 0;
  uint8_t Italic = 0;
  uint8_t Underline = 0;
  uint8_t StrikeOut = 0;
  uint8_t CharSet = 0;
  uint8_t OutPrecision = 0;
  uint8_t ClipPrecision = 0;
  uint8_t Quality = 0;
  uint8_t PitchAndFamily = 0;
  std::array<uint8_t, 32> FaceName{};  // Windows-1252, zero-terminated

  std::string Face() const;            // as UTF-8
  void SetFace(const std::string& utf8);  // cut to 31 bytes
};

constexpr size_t kSongFontRecSize = 86;
constexpr size_t kFontKindNameMax = 25;

struct TSongFontRec {
  std::array<uint8_t, 26> KindName{};  // length byte + up to 25 Windows-1252 bytes
  TLogFontA LogFont;

  // The name as UTF-8 (a length byte above 25 reads as 25).
  std::string KindNameText() const;
  // Stores a UTF-8 name as Windows-1252, cut to 25 bytes.
  void SetKindName(const std::string& utf8);

  std::array<uint8_t, kSongFontRecSize> ToBytes() const;
  static TSongFontRec FromBytes(std::span<const uint8_t, kSongFontRecSize> bytes);
};

void InitSongFontRec(int32_t height, const std::string* face, TLogFontA& font);

class TSongFontInformation {
 public:
  int32_t PredefinedCount = 0;
  std::vector<TSongFontRec> FontTable;
};

constexpr size_t kDrumBlockSize = 2816;

// Two opaque blocks, one per drum display set.
class TDrumInformation {
 public:
  using TBlock = std::array<uint8_t, kDrumBlockSize>;
  TDrumInformation();  // two zeroed blocks
  TBlock* NewBlock();  // appends one zeroed block
  TBlock* Item(int32_t index);  // none outside the list
  const TBlock* Item(int32_t index) const;
  int32_t Count() const { return static_cast<int32_t>(blocks_.size()); }

 private:
  std::vector<std::unique_ptr<TBlock>> blocks_;
};

}  // namespace quor
