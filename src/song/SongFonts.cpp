/*
 * Converts font records between their fields and the 86-byte stored form, and fills the song's
 * font table with default fonts whose kind names come from the language texts. Text enters and
 * leaves as UTF-8 but is held as Windows-1252 in fixed fields, so both setters convert first, then
 * cut, then clear the field before copying. The table holds the predefined kinds first and the
 * extra kinds behind them, with PredefinedCount marking the border. The default setters find their
 * record through that layout, so the count has to be right before an extra font is set.
 */
#include "song/SongFonts.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteCursor.h"
#include "platform/TextCodec.h"
#include "song/Museq.h"
#include "base/LangTable.h"

namespace quor {

// Without a zero byte the search ends at the end of the array, so a completely filled field yields
// all 32 bytes and nothing beyond is read.
std::string TLogFontA::Face() const {
  auto end = std::find(FaceName.begin(), FaceName.end(), uint8_t{0});
  return Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(FaceName.data()),
                                       static_cast<size_t>(end - FaceName.begin())));
}

void TLogFontA::SetFace(const std::string& utf8) {
  // The cut follows the conversion, so it counts Windows-1252 bytes; one place stays free for the
  // closing zero.
  std::string b = Utf8ToCp1252(utf8).substr(0, FaceName.size() - 1);
  // Clearing supplies the terminator and removes the tail of a longer earlier name, which ToBytes
  // would otherwise write out.
  FaceName.fill(0);
  std::memcpy(FaceName.data(), b.data(), b.size());
}

std::string TSongFontRec::KindNameText() const {
  // Byte 0 is the length. Without the limit a stored 200 would read far past the 26-byte array.
  size_t len = std::min<size_t>(KindName[0], kFontKindNameMax);
  return Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(KindName.data() + 1), len));
}

void TSongFontRec::SetKindName(const std::string& utf8) {
  std::string b = Utf8ToCp1252(utf8).substr(0, kFontKindNameMax);
  KindName.fill(0);
  KindName[0] = static_cast<uint8_t>(b.size());
  std::memcpy(KindName.data() + 1, b.data(), b.size());
}

// The parts add up to 26 + 5 x 4 + 8 + 32 = 86 bytes. Their order must stay the same as in
// FromBytes.
std::array<uint8_t, kSongFontRecSize> TSongFontRec::ToBytes() const {
  std::vector<uint8_t> out;
  TByteWriter w(out);
  w.Bytes(KindName.data(), KindName.size());
  const TLogFontA& f = LogFont;
  w.I32(f.Height);
  w.I32(f.Width);
  w.I32(f.Escapement);
  w.I32(f.Orientation);
  w.I32(f.Weight);
  for (uint8_t b : {f.Italic, f.Underline, f.StrikeOut, f.CharSet, f.OutPrecision, f.ClipPrecision,
                    f.Quality, f.PitchAndFamily})
    w.U8(b);
  w.Bytes(f.FaceName.data(), f.FaceName.size());
  std::array<uint8_t, kSongFontRecSize> a{};
  std::copy(out.begin(), out.end(), a.begin());
  return a;
}

// KindName is taken over raw, so a length byte above 25 survives a read and write unchanged; only
// KindNameText limits it.
TSongFontRec TSongFontRec::FromBytes(std::span<const uint8_t, kSongFontRecSize> bytes) {
  TSongFontRec r;
  TByteReader c(bytes);
  c.Bytes(r.KindName.data(), r.KindName.size());
  TLogFontA& f = r.LogFont;
  f.Height = c.I32();
  f.Width = c.I32();
  f.Escapement = c.I32();
  f.Orientation = c.I32();
  f.Weight = c.I32();
  for (uint8_t* b : {&f.Italic, &f.Underline, &f.StrikeOut, &f.CharSet, &f.OutPrecision,
                     &f.ClipPrecision, &f.Quality, &f.PitchAndFamily})
    *b = c.U8();
  c.Bytes(f.FaceName.data(), f.FaceName.size());
  return r;
}

// The whole font is reset first, so fields not set here become zero. A null face selects language
// text 10.
void InitSongFontRec(int32_t height, const std::string* face, TLogFontA& font) {
  font = TLogFontA{};
  font.Height = height;
  font.Weight = 500;
  font.Quality = 2;
  font.SetFace(face ? *face : LangText(10));
}

TDrumInformation::TDrumInformation() {
  NewBlock();
  NewBlock();
}

// Every block is allocated separately, so a returned pointer stays valid when the list grows
// later.
TDrumInformation::TBlock* TDrumInformation::NewBlock() {
  blocks_.push_back(std::make_unique<TBlock>());
  blocks_.back()->fill(0);
  return blocks_.back().get();
}

TDrumInformation::TBlock* TDrumInformation::Item(int32_t index) {
  // The negative test has to come first, because the cast would turn -1 into a huge index.
  if (index < 0 || static_cast<size_t>(index) >= blocks_.size()) return nullptr;
  return blocks_[static_cast<size_t>(index)].get();
}

const TDrumInformation::TBlock* TDrumInformation::Item(int32_t index) const {
  return const_cast<TDrumInformation*>(this)->Item(index);
}

// ---- The song's font operations ---------------------------------------------------

namespace {
struct TFontKindDefault {
  int32_t Height;
  int NameText;  // language text, 0 for no name
};
// Indexed by font kind: kind 1, for example, is 35 high and named by text 174.
constexpr TFontKindDefault kKindDefaults[10] = {{15, 0},   {35, 174}, {18, 175}, {15, 176},
                                                {15, 177}, {18, 178}, {18, 159}, {18, 160},
                                                {15, 161}, {15, 189}};
constexpr TFontKindDefault kExtraDefaults[3] = {{15, 179}, {18, 180}, {22, 181}};

void SetDefault(TSongFontRec& rec, const TFontKindDefault& d, bool arial) {
  const std::string arialFace = "Arial";
  InitSongFontRec(d.Height, arial ? &arialFace : nullptr, rec.LogFont);
  rec.SetKindName(d.NameText ? LangText(d.NameText) : std::string());
}

// A count from a file is only trusted within the table.
int32_t TrustedPredefined(const TSongFontInformation& f) {
  // With 13 records a count of 50 becomes 13, and -1 becomes 0.
  return std::clamp<int32_t>(f.PredefinedCount, 0, static_cast<int32_t>(f.FontTable.size()));
}
}  // namespace

void Museq_A::SetDefaultFont(int32_t kind) {
  // A table read from a file may hold fewer than ten records, hence the test against its size as
  // well.
  if (!Fonts || kind < 0 || kind > 9 || static_cast<size_t>(kind) >= Fonts->FontTable.size()) return;
  SetDefault(Fonts->FontTable[static_cast<size_t>(kind)], kKindDefaults[kind], kind == 9);
}

void Museq_A::SetDefaultExtraFont(int32_t n) {
  if (!Fonts || n < 0 || n > 2) return;
  // The extra fonts follow the predefined ones directly: with a count of 10, n = 2 is record 12.
  int64_t at = static_cast<int64_t>(TrustedPredefined(*Fonts)) + n;
  if (at >= static_cast<int64_t>(Fonts->FontTable.size())) return;
  SetDefault(Fonts->FontTable[static_cast<size_t>(at)], kExtraDefaults[n], false);
}

void Museq_A::ResetFontTable() {
  if (!Fonts) Fonts = std::make_unique<TSongFontInformation>();
  Fonts->FontTable.assign(13, TSongFontRec{});
  // Must precede the loops below, since SetDefaultExtraFont locates its records by this count.
  Fonts->PredefinedCount = 10;
  for (int32_t k = 0; k < 10; ++k) SetDefaultFont(k);
  for (int32_t n = 0; n < 3; ++n) SetDefaultExtraFont(n);
}

// Raises a smaller predefined count to 10. With a count of 7 and 9 records, three records go in at
// index 7, the two extra ones move to 10 and 11, and kinds 7 to 9 get their defaults; kinds 0 to 6
// keep the song's fonts.
void Museq_A::CompleteFontTable() {
  if (!Fonts || Fonts->PredefinedCount > 9) return;
  auto& table = Fonts->FontTable;
  const int32_t old = TrustedPredefined(*Fonts);
  // The song's own extra kinds move up behind the new predefined ones.
  table.insert(table.begin() + old, static_cast<size_t>(10 - old), TSongFontRec{});
  Fonts->PredefinedCount = 10;
  for (int32_t k = old; k < 10; ++k) SetDefaultFont(k);
}

// Record 1 serves as the probe: if its name already is the current language's title text, nothing
// changes. Otherwise kinds 1 to 9 are renamed, while their fonts, kind 0 and the records from 10
// on stay as they are.
void Museq_A::TranslateFontKindNames() {
  if (!Fonts || Fonts->FontTable.size() < 2) return;
  auto& table = Fonts->FontTable;
  // Compared as stored: the title text cut to the field.
  TSongFontRec title;
  title.SetKindName(LangText(174));
  if (table[1].KindNameText() == title.KindNameText()) return;
  for (size_t k = 1; k < 10 && k < table.size(); ++k) table[k].SetKindName(LangText(kKindDefaults[k].NameText));
}

}  // namespace quor
