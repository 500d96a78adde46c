/*
 * Resolves a logical font to a face file, then measures and renders its glyphs. Face files are
 * read whole into one process-wide cache, filled from registered files and from fontconfig's
 * matches; CreateGdiFont picks the nearest face there, scales its table metrics to pixels and
 * opens it at the exact em. The font's methods then go from bytes to glyph indexes to advances or
 * images, filling per-font caches as they go. The shared cache has one lock, which the lookup
 * helpers expect their caller to hold already.
 */
#include "platform/GdiFonts.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QGuiApplication>
#include <QString>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/DebugTrace.h"
#include "platform/Rounding.h"
#include "platform/TextCodec.h"

namespace quor {

namespace {

std::string Lower(std::string s) { return AsciiLower(s); }

// One instance is shared by the cache and by its lookups. Data stays in memory because every
// further size is opened from it.
struct TFaceFile {
  QByteArray Data;
  std::string Family;
  int32_t Weight = 400;
  bool Italic = false;
  // From the face's tables (font units).
  double UnitsPerEm = 1000;
  // ReadFace leaves ascent + descent above zero, which CreateGdiFont relies on when it divides by
  // the sum.
  double WinAscent = 0, WinDescent = 0, AvgWidth = 0;
  // The face opened at each size asked for so far (reading a face is the
  // costly part of making a font), for the application they were made in.
  std::map<double, QRawFont> Sized;
  // Only compared with the current application's address, never dereferenced, so it may outlive
  // the object it points to.
  const void* SizedFor = nullptr;
};

// Past this many sizes a font is still opened at a new size, but the result is not remembered;
// nothing is evicted.
constexpr size_t kMaxSizesPerFace = 64;

// Font tables are big-endian: bytes 0x01 0xF4 give 500. A read past the end gives 0, and the casts
// to uint8_t keep a byte of 0x80 or more from being sign-extended.
uint16_t Be16(const QByteArray& t, int at) {
  if (at + 2 > t.size()) return 0;
  return static_cast<uint16_t>((static_cast<uint8_t>(t[at]) << 8) | static_cast<uint8_t>(t[at + 1]));
}

// Every face file read so far, by path; registered families by lower-case name.
struct TFaceCache {
  std::mutex Lock;
  // Also holds faces that fontconfig led to; those never enter Registered, so IsFaceRegistered
  // does not report them.
  std::map<std::string, std::shared_ptr<TFaceFile>> ByPath;
  std::multimap<std::string, std::shared_ptr<TFaceFile>> Registered;
  // Sized faces of applications that have gone (never freed).
  std::vector<std::map<double, QRawFont>> Gone;
};
// Allocated and never deleted, so no QRawFont in it is destroyed during static destruction, after
// the application object has gone.
TFaceCache& Cache() {
  static TFaceCache* cache = new TFaceCache;  // lives to the end of the process
  return *cache;
}

constexpr int64_t kMaxFontFile = 64 << 20;

// Qt's raw fonts need the GUI application (its font engine); without one no
// face is read and fonts draw nothing.
bool FontEngineReady() {
  // The cast gives null both without an application and with a plain QCoreApplication.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
  static bool said = false;
  if (!said) DebugTrace("fonts need the GUI application; none is running");
  said = true;
  return false;
}

// The face of a font file read whole, or none. Touches no shared state:
// faces may be read on several threads at once.
std::shared_ptr<TFaceFile> ReadFace(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // A failed tellg gives -1, which this test also turns away.
  if (size <= 0 || size > kMaxFontFile) return nullptr;
  in.seekg(0);
  QByteArray data(static_cast<qsizetype>(size), '\0');
  if (!in.read(data.data(), size)) return nullptr;
  // The size 12 is arbitrary here: what is taken from this object is names, style and tables in
  // font units, which do not depend on it.
  QRawFont raw(data, 12, QFont::PreferNoHinting);
  if (!raw.isValid()) return nullptr;
  auto face = std::make_shared<TFaceFile>();
  face->Data = data;
  face->Family = raw.familyName().toStdString();
  face->Weight = raw.weight();
  face->Italic = raw.style() != QFont::StyleNormal;
  face->UnitsPerEm = raw.unitsPerEm() > 0 ? raw.unitsPerEm() : 1000;
  QByteArray os2 = raw.fontTable("OS/2");
  QByteArray hhea = raw.fontTable("hhea");
  // 78 is where the last field read below ends (offset 76 plus two bytes).
  if (os2.size() >= 78) {
    face->AvgWidth = static_cast<int16_t>(Be16(os2, 2));
    face->WinAscent = Be16(os2, 74);
    face->WinDescent = Be16(os2, 76);
  }
  // The fallback for a face without usable OS/2 heights. The hhea descender is signed and normally
  // negative, so -434 becomes a descent of 434.
  if (face->WinAscent + face->WinDescent <= 0 && hhea.size() >= 8) {
    face->WinAscent = static_cast<int16_t>(Be16(hhea, 4));
    face->WinDescent = -static_cast<int16_t>(Be16(hhea, 6));
  }
  if (face->WinAscent + face->WinDescent <= 0) {
    face->WinAscent = face->UnitsPerEm * 0.8;
    face->WinDescent = face->UnitsPerEm * 0.2;
  }
  return face;
}

// The caller must hold the cache lock. A failed read is not cached, so the same path is tried
// again next time.
std::shared_ptr<TFaceFile> LoadFace(const std::string& path) {
  if (!FontEngineReady()) return nullptr;
  auto& c = Cache();
  auto it = c.ByPath.find(path);
  if (it != c.ByPath.end()) return it->second;
  std::shared_ptr<TFaceFile> face = ReadFace(path);
  if (face) c.ByPath[path] = face;
  return face;
}

// Reads the faces of the files not read yet side by side (reading a face is
// most of registering its file), each into the cache by its path.
void ReadFacesAhead(const std::vector<std::filesystem::path>& files) {
  if (!FontEngineReady()) return;
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> g(Cache().Lock);
    for (const auto& f : files)
      if (!Cache().ByPath.count(f.string())) paths.push_back(f.string());
  }
  // A single file gains nothing from threads; RegisterFontFile reads it when its turn comes.
  if (paths.size() < 2) return;
  std::vector<std::shared_ptr<TFaceFile>> faces(paths.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // fetch_add hands each index to exactly one thread, which writes only its own slot of faces,
    // so no lock is needed while reading.
    for (size_t i; (i = next.fetch_add(1)) < paths.size();) faces[i] = ReadFace(paths[i]);
  };
  // hardware_concurrency may answer 0, hence the floor of 2. The calling thread works too: 8 cores
  // give 3 helpers, and two files use only one of them.
  const size_t helpers = std::min<size_t>(std::max(std::thread::hardware_concurrency(), 2u) - 1, 3);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::min(helpers, paths.size() - 1); ++i) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  // Taken only after all threads have joined. emplace keeps a face that another caller cached
  // meanwhile, so pointers already handed out remain the cached ones.
  std::lock_guard<std::mutex> g(Cache().Lock);
  for (size_t i = 0; i < paths.size(); ++i)
    if (faces[i]) Cache().ByPath.emplace(paths[i], faces[i]);
}

// Windows weights are 100..900 like Qt 6's.
int32_t Distance(const TFaceFile& f, int32_t weight, bool italic) {
  // A wrong slant costs more than any gap between weights of 100..900. For 700 italic, a 400
  // italic scores 300 and a 700 upright 1000, so the italic wins.
  return std::abs(f.Weight - weight) + (f.Italic != italic ? 1000 : 0);
}

// Needs the cache lock held. On equal distance the face registered first stays, since only a
// strictly smaller one replaces it; null when the family is unknown.
std::shared_ptr<TFaceFile> FindRegistered(const std::string& family, int32_t weight, bool italic) {
  auto& c = Cache();
  auto [a, b] = c.Registered.equal_range(Lower(family));
  std::shared_ptr<TFaceFile> best;
  for (auto it = a; it != b; ++it) {
    if (!best || Distance(*it->second, weight, italic) < Distance(*best, weight, italic)) best = it->second;
  }
  return best;
}

std::shared_ptr<TFaceFile> FindWithFontconfig(const std::string& family, int32_t weight, bool italic) {
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pat, FC_WEIGHT, FcWeightFromOpenType(std::clamp(weight, 1, 1000)));
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Both substitutions must come before the match: they apply the configured aliases and fill in
  // the properties the pattern leaves open.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  std::shared_ptr<TFaceFile> face;
  if (match) {
    FcChar8* file = nullptr;
    // The string belongs to the match pattern, so the face is loaded before that pattern is
    // destroyed.
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
      face = LoadFace(reinterpret_cast<const char*>(file));
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pat);
  return face;
}

}  // namespace

std::string SubstituteFace(const std::string& face) {
  std::string f = Lower(face);
  if (f == "arial") return "Liberation Sans";
  if (f == "times new roman") return "Liberation Serif";
  if (f == "courier new") return "Liberation Mono";
  if (f == "tahoma" || f == "small fonts") return "DejaVu Sans";
  if (f == "lucida console") return "DejaVu Sans Mono";
  return face;
}

bool RegisterFontFile(const std::filesystem::path& file) {
  auto& c = Cache();
  std::shared_ptr<TFaceFile> face;
  {
    std::lock_guard<std::mutex> g(c.Lock);
    face = LoadFace(file.string());
    if (!face) return false;
    auto [a, b] = c.Registered.equal_range(Lower(face->Family));
    bool known = false;
    // Compares pointers, so registering the same path twice leaves one entry, while the same font
    // under two paths gets two.
    for (auto it = a; it != b; ++it) known = known || it->second == face;
    if (!known) c.Registered.emplace(Lower(face->Family), face);
  }
  // Lets QFont find the face by family name, which VectorRaw depends on.
  QFontDatabase::addApplicationFontFromData(face->Data);
  return true;
}

bool IsFaceRegistered(const std::string& family) {
  std::lock_guard<std::mutex> g(Cache().Lock);
  return FindRegistered(family, 400, false) != nullptr;
}

int32_t RegisterFontFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // An unreadable folder sets ec in the constructor, so the loop does not run and the answer is 0.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string ext = Lower(it->path().extension().string());
    if (ext == ".ttf" || ext == ".otf") files.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the ties in FindRegistered come out the same on
  // every run.
  std::sort(files.begin(), files.end());
  // Only fills the path cache; the loop below then finds the faces there and does the registering.
  ReadFacesAhead(files);
  int32_t n = 0;
  for (const auto& f : files) {
    if (RegisterFontFile(f)) {
      ++n;
    } else {
      DebugTrace("font file not readable: " + f.string());
    }
  }
  return n;
}

TGdiFontRef CreateGdiFont(const TGdiFontSpec& spec) {
  auto font = std::make_shared<TGdiFont>();
  font->Spec = spec;
  std::string family = SubstituteFace(spec.Face);
  int32_t weight = spec.Weight <= 0 ? 400 : spec.Weight;
  std::shared_ptr<TFaceFile> face;
  {
    std::lock_guard<std::mutex> g(Cache().Lock);
    // Registered faces win over the system's, even when their weight or slant is a poor match.
    face = FindRegistered(family, weight, spec.Italic);
    if (!face) face = FindWithFontconfig(family.empty() ? "sans-serif" : family, weight, spec.Italic);
  }
  double cellUnits = 1000, upem = 1000;
  if (face) {
    cellUnits = face->WinAscent + face->WinDescent;
    upem = face->UnitsPerEm;
    font->Family = face->Family;
    font->faceWeight_ = face->Weight;
    font->faceItalic_ = face->Italic;
  }
  // A height of 0 asks for the default size.
  double h = spec.Height == 0 ? 16.0 : std::fabs(static_cast<double>(spec.Height));
  // A positive height covers the whole cell. With 2048 units per em and ascent 1854 + descent 434
  // = 2288, height 16 gives an em of 16 * 2048 / 2288 = 14.32, while height -16 gives 16.
  double em = spec.Height < 0 ? h : h * upem / cellUnits;
  // A damaged height from a file must not ask the rasteriser for glyphs of
  // millions of pixels.
  constexpr double kMaxEm = 16384;
  if (em > kMaxEm) {
    DebugTrace("font height " + std::to_string(spec.Height) + " limited");
    em = kMaxEm;
  }
  font->Em = em;
  double ascent = face ? face->WinAscent * em / upem : em * 0.8;
  double descent = face ? face->WinDescent * em / upem : em * 0.2;
  font->Ascent = RoundEven32(ascent);
  font->Descent = RoundEven32(descent);
  // Rounded from the exact sum, so it can differ from Ascent + Descent: 12.4 and 3.4 round to 12
  // and 3, but the cell is 16.
  font->CellHeight = RoundEven32(ascent + descent);
  font->InternalLeading = font->CellHeight - RoundEven32(em);
  font->AveCharWidth = face ? RoundEven32(face->AvgWidth * em / upem) : RoundEven32(em / 2);
  if (face && em > 0 && std::isfinite(em)) {
    std::lock_guard<std::mutex> g(Cache().Lock);
    const void* app = QCoreApplication::instance();
    if (face->SizedFor != app) {
      // Faces of an application that has gone are not freed: their font
      // engines went with it.
      if (face->SizedFor) Cache().Gone.push_back(std::move(face->Sized));
      // A moved-from map is in an unspecified state, so it is emptied explicitly before reuse.
      face->Sized.clear();
      face->SizedFor = app;
    }
    if (auto at = face->Sized.find(em); at != face->Sized.end()) {
      font->Raw = at->second;
    } else {
      font->Raw = QRawFont(face->Data, em, QFont::PreferNoHinting);
      if (face->Sized.size() < kMaxSizesPerFace) face->Sized.emplace(em, font->Raw);
    }
  }
  // One slot for each byte value, so the lookups can index without a range check.
  font->glyphOfByte_.assign(256, -1);
  font->advanceOfByte_.assign(256, std::nan(""));
  return font;
}

// Worked out on the first call and kept. The result starts as Raw and is replaced only when the
// database's face proves to be the same file.
const QRawFont& TGdiFont::VectorRaw() const {
  if (vectorRaw_) return *vectorRaw_;
  vectorRaw_ = Raw;
  if (!Raw.isValid() || Family.empty() || !FontEngineReady()) return *vectorRaw_;
  QFont f(QString::fromStdString(Family));
  f.setWeight(static_cast<QFont::Weight>(std::clamp(faceWeight_, 100, 900)));
  f.setItalic(faceItalic_);
  f.setStyleStrategy(QFont::NoFontMerging);
  f.setHintingPreference(QFont::PreferNoHinting);
  // QFont takes whole pixels of at least 1; the exact em is put back with setPixelSize once the
  // face is accepted.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(Em))));
  QRawFont known = QRawFont::fromFont(f);
  // Only the very same face file: its header table (dates, checksum) matches.
  const QByteArray head = Raw.fontTable("head");
  if (known.isValid() && !head.isEmpty() && known.fontTable("head") == head) {
    known.setPixelSize(Em);
    vectorRaw_ = known;
  }
  return *vectorRaw_;
}

// Gives one index per byte, or an empty list when the font has no valid face.
std::vector<quint32> TGdiFont::GlyphsOf(std::string_view bytes) const {
  std::vector<quint32> glyphs;
  glyphs.reserve(bytes.size());
  if (!Raw.isValid()) return glyphs;
  for (char ch : bytes) {
    auto b = static_cast<uint8_t>(ch);
    int32_t& g = glyphOfByte_[b];
    if (g < 0) {
      std::string utf8 = Cp1252ToUtf8(std::string_view(&ch, 1));
      QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
      quint32 idx = 0;
      int n = 1;
      QChar c = s.isEmpty() ? QChar(0) : s.at(0);
      if (b >= 0x20 && Raw.supportsCharacter(c)) Raw.glyphIndexesForChars(&c, 1, &idx, &n);
      // Control bytes skip the first lookup but still get this one. Byte 0x41 is tried as U+F041.
      if (idx == 0) {
        QChar sym(static_cast<char16_t>(0xF000 + b));
        if (Raw.supportsCharacter(sym)) Raw.glyphIndexesForChars(&sym, 1, &idx, &n);
      }
      // A missing character is stored as 0, not -1, so it is not looked up again.
      g = static_cast<int32_t>(idx);
    }
    glyphs.push_back(static_cast<quint32>(g));
  }
  return glyphs;
}

// Has as many entries as glyphs; they stay zero when the face is invalid.
std::vector<QPointF> TGdiFont::AdvancesOf(const std::vector<quint32>& glyphs) const {
  std::vector<QPointF> adv(glyphs.size());
  if (!glyphs.empty() && Raw.isValid()) {
    Raw.advancesForGlyphIndexes(glyphs.data(), adv.data(), static_cast<int>(glyphs.size()),
                                QRawFont::SeparateAdvances | QRawFont::UseDesignMetrics);
  }
  return adv;
}

double TGdiFont::AdvanceOfByte(uint8_t b) const {
  double& a = advanceOfByte_[b];
  // NaN marks an unasked byte because 0 is a valid advance.
  if (std::isnan(a)) {
    char ch = static_cast<char>(b);
    std::vector<QPointF> adv = AdvancesOf(GlyphsOf(std::string_view(&ch, 1)));
    a = adv.empty() ? 0.0 : adv[0].x();
  }
  return a;
}

// The reference holds until a later call finds the cache full and clears it; adding other glyphs
// does not invalidate it.
const TGdiFont::TCachedGlyph& TGdiFont::RenderedGlyph(quint32 glyph, int32_t quarter, uint32_t argb) const {
  // Colour fills the upper 32 bits, the glyph sits above the two quarter bits: glyph 5 at quarter
  // 3 gives a low part of 5 * 4 + 3 = 23.
  uint64_t key = (static_cast<uint64_t>(argb) << 32) ^ (static_cast<uint64_t>(glyph) << 2) ^
                 static_cast<uint64_t>(quarter & 3);
  auto it = rendered_.find(key);
  if (it != rendered_.end()) return it->second;
  constexpr size_t kMaxRendered = 4096;  // a long session's colours and glyphs stay bounded
  if (rendered_.size() >= kMaxRendered) rendered_.clear();
  TCachedGlyph g;
  QPainterPath path = Raw.pathForGlyph(glyph);
  if (!path.isEmpty()) {
    double fx = (quarter & 3) / 4.0;
    // The extra pixel on each side leaves room for antialiased edges.
    QRect r = path.boundingRect().translated(fx, 0).toAlignedRect().adjusted(-1, -1, 1, 1);
    if (r.width() > 0 && r.height() > 0 && r.width() <= 32768 && r.height() <= 32768) {
      g.Image = QImage(r.size(), QImage::Format_ARGB32_Premultiplied);
      g.Image.fill(Qt::transparent);
      QPainter p(&g.Image);
      p.setRenderHint(QPainter::Antialiasing, true);
      // Moves the image's corner to the box's corner: with left -1 and quarter 2 the path shifts
      // right by 0.5 + 1 = 1.5 pixels.
      p.translate(fx - r.left(), -r.top());
      p.fillPath(path, QColor::fromRgba(argb));
      g.Offset = r.topLeft();
    }
  }
  // Glyphs without ink or beyond the size limit are cached too, with a null image.
  return rendered_.emplace(key, std::move(g)).first->second;
}

std::pair<int32_t, int32_t> TGdiFont::TextExtent(std::string_view bytes) const {
  double w = 0;
  // Adds unrounded advances and rounds once: three of 5.4 make 16, not 15.
  for (char ch : bytes) w += AdvanceOfByte(static_cast<uint8_t>(ch));
  return {RoundEven32(w), CellHeight};
}

}  // namespace quor
