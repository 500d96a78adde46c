// The music symbol table: for each symbol number the character of the music
// font and the offsets that put it on its reference point, read from the
// program folder's "mustoson.dta" (six numbers per symbol: Code, OffsetX,
// OffsetY, Width, RefX, RefY).
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

struct TFontRef {
  uint16_t Code = 0;  // its low byte is drawn; 0 = no symbol
  int8_t OffsetX = 0;
  int8_t OffsetY = 0;
  uint8_t WidthRounded = 0;
  double Width = 0;
  double RefX = 0;  // whole numbers: the hot spot
  double RefY = 0;
};

class TFontRefList {
 public:
  static constexpr int32_t kMaxSymbols = 65535;
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Symbol n (record 0 is all zero); none outside the table.
  const TFontRef* Symbol(int32_t n) const;
  void Add(const TFontRef& r) { items_.push_back(r); }

 private:
  std::vector<TFontRef> items_;
};

// Reads the table's text: the zero record 0, then one record per six
// numbers. Complete records only; reading stops (and problem says where) at
// a token that is not a number, a Code outside 0..65535, an offset outside
// -128..127, a Width outside 0..255, or after 65,535 symbols.
std::unique_ptr<TFontRefList> ParseFontRefList(std::string_view text, std::string* problem);
// The program folder's "mustoson.dta"; an empty table (and a problem) when
// it cannot be read.
std::unique_ptr<TFontRefList> LoadFontRefList(std::string* problem = nullptr);
std::unique_ptr<TFontRefList> LoadFontRefListFrom(const std::filesystem::path& file, std::string* problem);

}  // namespace quor
