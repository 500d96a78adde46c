// Fonts with the rules of the system's 8-bit text output: a logical font
// (height, weight, style, face) resolves to one face file and is measured and
// drawn as unhinted glyph runs at the exact em, one glyph per byte, with no
// kerning, shaping or fallback. Stored face names stay as they are; a few
// common system faces stand for metric-compatible free ones.
#pragma once
#include <QImage>
#include <QRawFont>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quor {

// What a logical font asks for.
struct TGdiFontSpec {
  int32_t Height = 0;  // > 0 cell height (ascent + descent), < 0 em height, pixels
  int32_t Weight = 400;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  std::string Face;  // UTF-8
};

// The face a stored name is drawn with ("Arial" -> "Liberation Sans", ...);
// other names unchanged.
std::string SubstituteFace(const std::string& face);

// A created font: the face at its em size and the metrics of its cell.
class TGdiFont {
 public:
  TGdiFontSpec Spec;
  QRawFont Raw;        // at the exact em, unhinted
  double Em = 0;       // pixels
  int32_t CellHeight = 0;  // round(ascent + descent) in pixels
  int32_t Ascent = 0;      // round(ascent)
  int32_t Descent = 0;
  int32_t InternalLeading = 0;  // cell - em
  int32_t AveCharWidth = 0;     // the face's average width at this em
  std::string Family;           // the face file's family

  // Glyph indexes of 8-bit text: each byte is a Windows-1252 character, or,
  // in a face that lacks it, the character U+F000 + byte (symbol faces).
  std::vector<quint32> GlyphsOf(std::string_view bytes) const;
  // Advances (pixels, unrounded) of those glyphs.
  std::vector<QPointF> AdvancesOf(const std::vector<quint32>& glyphs) const;
  // (round(sum of advances), cell height).
  std::pair<int32_t, int32_t> TextExtent(std::string_view bytes) const;
  // The advance of one byte's glyph (pixels, unrounded).
  double AdvanceOfByte(uint8_t b) const;

  // A glyph rendered once (antialiased, in one colour, at a quarter-pixel
  // offset) for raster devices, which otherwise draw large glyphs from
  // their outlines every time. Image is null for a glyph without ink.
  struct TCachedGlyph {
    QImage Image;
    QPoint Offset;  // of the image's top-left from the whole-pixel origin
  };
  const TCachedGlyph& RenderedGlyph(quint32 glyph, int32_t quarter, uint32_t argb) const;
  // The same face for vector devices: the face as the system's font
  // database knows it (by its file), so that a PDF embeds the font and
  // keeps the text as text; Raw when the database has no such face.
  const QRawFont& VectorRaw() const;

 private:
  friend std::shared_ptr<const TGdiFont> CreateGdiFont(const TGdiFontSpec& spec);
  // Per-byte caches (main thread only): -1 / NaN until first asked.
  mutable std::vector<int32_t> glyphOfByte_;
  mutable std::vector<double> advanceOfByte_;
  mutable std::unordered_map<uint64_t, TCachedGlyph> rendered_;
  int32_t faceWeight_ = 400;
  bool faceItalic_ = false;
  mutable std::optional<QRawFont> vectorRaw_;
};

using TGdiFontRef = std::shared_ptr<const TGdiFont>;

// Creates a font; never none: an unknown face falls back to what fontconfig
// offers for it (at worst its default sans face).
TGdiFontRef CreateGdiFont(const TGdiFontSpec& spec);

// Makes the font files of a folder (*.ttf, *.otf) known by their family
// names, ahead of the system's faces; also registers them with Qt's font
// database when a GUI application runs. Answers the number of files taken.
int32_t RegisterFontFolder(const std::filesystem::path& folder);
// One file; false when it cannot be read or is no font.
bool RegisterFontFile(const std::filesystem::path& file);
// True when a face of this family was registered from a file.
bool IsFaceRegistered(const std::string& family);

}  // namespace quor
