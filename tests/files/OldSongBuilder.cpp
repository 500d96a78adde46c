/*
 * Turns a song description into the byte image of one old file version, with the version number
 * deciding which sections appear and how wide their fields are. BuildOldSong appends to a single
 * buffer in strict file order and notes section ends in Borders, so moving one write shifts
 * everything after it. Counts come before the data they describe, and both are taken from the same
 * description unless it asks for a forged value. Small helpers write the records whose layout
 * changes with the version, and six-byte reals all pass through Real6.
 */
#include "files/OldSongBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quor::test {
namespace {

// Growing byte buffer, low byte first. Values are cut to the field's width without a check, so
// W16(-1) gives FF FF and 300 passed to U8 gives 44.
class TOut {
 public:
  std::vector<uint8_t> B;
  void U8(int v) { B.push_back(static_cast<uint8_t>(v)); }
  void W16(int v) {
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
  }
  // Takes 64 bits so that sizes can be passed unnarrowed; the low 32 bits are what is stored.
  void W32(int64_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<int>((v >> (8 * i)) & 0xFF));
  }
  void Zeros(size_t n) { B.insert(B.end(), n, 0); }
  void Fill(size_t n, uint8_t v) { B.insert(B.end(), n, v); }
  void Raw(const std::vector<uint8_t>& v) { B.insert(B.end(), v.begin(), v.end()); }
  void Real(double v) {
    auto r = Real6(v);
    B.insert(B.end(), r.begin(), r.end());
  }
  // A length byte and the text in a field of size bytes.
  void Str(const std::string& s, size_t size) {
    // One byte of the field goes to the length, so longer text is cut and shorter text is padded
    // with zeros. The field takes exactly size bytes either way, which keeps later offsets fixed;
    // size must be at least 1.
    size_t n = std::min(s.size(), size - 1);
    U8(static_cast<int>(n));
    B.insert(B.end(), s.begin(), s.begin() + static_cast<long>(n));
    Zeros(size - 1 - n);
  }
  // Unlike Str this has no padding, so the record's length follows the text. The text must be at
  // most 255 bytes for the length byte to agree with it.
  void PStr(const std::string& s) {
    U8(static_cast<int>(s.size()));
    B.insert(B.end(), s.begin(), s.end());
  }
  void Put16(size_t at, int v) {
    B[at] = static_cast<uint8_t>(v & 0xFF);
    B[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
};

// Number of part slots in the per-part tables. A slot's index is the part number, not its place in
// the description.
int PerPart(int v) { return v <= 291 ? 32 : 255; }
// Size in bytes of one staff order: 6, 32 or 255 words.
int OrderBytes(int v) { return v <= 276 ? 12 : v <= 291 ? 64 : 510; }
// Number of data blocks in a version. The zeros of section 16, the size list and the block
// contents all use it, so they stay in step.
int Avalues(int v) { return v <= 271 ? 0 : v <= 274 ? 1 : v <= 277 ? 2 : v <= 297 ? 4 : 8; }

// The first part with the number wins. Null means the slot is unused, and callers then write a
// default; the pointer refers into d.Parts.
const TOldPartDesc* PartOf(const TOldSongDesc& d, int number) {
  for (const auto& p : d.Parts)
    if (p.Number == number) return &p;
  return nullptr;
}

// The 160-byte page record, written in the version's stored size. Reals at
// their 160-byte offsets: R0, R6 and R18 and R24 from the description, the
// others small distinct values.
void PageRecord(TOut& o, const TOldSongDesc& d, int size, int view) {
  // The record is first filled in its 160-byte layout, so that the shorter forms can be made by
  // copying ranges out of it.
  std::vector<uint8_t> rec(160, 0);
  auto real = [&](size_t at, double v) {
    auto r = Real6(v);
    std::copy(r.begin(), r.end(), rec.begin() + static_cast<long>(at));
  };
  auto word = [&](size_t at, int v) {
    rec[at] = static_cast<uint8_t>(v & 0xFF);
    rec[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  };
  const double base = view;  // part view records differ by 1.0
  real(0, d.PageReals[0] + base);
  real(6, d.PageReals[1]);
  real(12, 2.0);
  real(18, d.PageReals[2]);
  real(24, d.PageReals[3]);
  real(30, 1.5);
  word(36, d.PageWord36);
  word(38, 7);
  word(40, 0);
  real(42, 0.625);
  // Ten reals of six bytes fill 48 to 107, right up to the word at 108; the seven below fill 116
  // to 157, up to the word at 158.
  for (int k = 0; k < 10; ++k) real(48 + 6 * static_cast<size_t>(k), 3.0 + k);
  word(108, 0);
  real(110, 0.375);
  for (int k = 0; k < 7; ++k) real(116 + 6 * static_cast<size_t>(k), 20.0 + k);
  word(158, 11);
  if (size == 160) {
    o.Raw(rec);
    return;
  }
  // The older records: R0-R36 with R24 and R30 swapped about, and fewer reals.
  std::vector<uint8_t> s(static_cast<size_t>(size), 0);
  auto put = [&](size_t to, size_t from, size_t n) { std::memcpy(s.data() + to, rec.data() + from, n); };
  put(0, 0, 24);
  put(24, 42, 6);   // stored R24 becomes R42 and R110
  put(30, 24, 12);  // stored R30, R36 become R24, R30
  put(42, 36, 6);
  // Takes the first eight of the ten reals at 48; the last two have no place in the shorter
  // records.
  put(48, 48, 48);
  if (size == 130) {
    // The tail follows directly: a word at 96, five reals from 98 to 127 and the last word at 128,
    // which makes 130 bytes.
    put(96, 108, 2);
    put(98, 116, 30);
    put(128, 158, 2);
  } else {
    // The 154-byte form keeps gaps: 96 to 107 and 140 to 151 stay zero, and the last word ends the
    // record at 154.
    put(108, 108, 2);
    put(110, 116, 30);
    put(152, 158, 2);
  }
  o.Raw(s);
}

// The record grows with the version: 16 bytes up to 270, 18 up to 292, 20 at 293 and 24 from 294.
// Each early return ends one of these forms.
void NoteRecord(TOut& o, int v, const TOldNoteDesc& n) {
  o.W16(n.Bar);
  o.U8(n.Beat);
  o.U8(n.Start);
  o.U8(n.Len);
  o.U8(n.Den);
  o.U8(n.Value);
  o.U8(n.Flags);
  o.U8(n.BeamVoice);
  o.U8(n.Pitch);
  o.U8(n.Spelling);
  o.U8(n.Velocity);
  if (v <= 270) {
    // Offsets have a single byte here and a word later, so a description for these versions must
    // use values that fit a byte.
    o.U8(n.StartOffset);
    o.U8(n.EndOffset);
    o.W16(n.Tie);
    return;
  }
  o.W16(n.StartOffset);
  o.W16(n.EndOffset);
  o.W16(n.Tie);
  if (v <= 292) return;
  o.W16(n.Passage);
  if (v == 293) return;
  o.U8(n.Artic);
  o.U8(n.Tab);
  o.W16(n.StemTuplet);
}

void ChunkList(TOut& o, const TOldSongDesc& d) {
  o.W16(static_cast<int>(d.Chunks.size()));
  for (const auto& c : d.Chunks) {
    const size_t p = o.B.size();
    // The stated size includes the 28-byte head (4 + 20 + 4). SizeDelta changes this number alone;
    // the content is still written whole.
    o.W32(static_cast<int64_t>(28 + c.Content.size()) + c.SizeDelta);
    o.Str(c.Name, 20);
    // A position counted from the start of the buffer, so the list must be written straight into
    // the file's own buffer. A chunk starting at 1000 stores 1028, where its content begins.
    o.W32(c.PackedAudioHere ? static_cast<int64_t>(p + 28) : 0);
    o.Raw(c.Content);
  }
}

}  // namespace

// Six-byte real: an exponent byte biased by 129, then 39 fraction bits, low byte first, with the
// sign in the top bit. 2.5 is 1.25 * 2^1, so it gives 82 00 00 00 00 20, and -2.5 ends in A0. The
// value must be finite, with an exponent from -128 to 126.
std::array<uint8_t, 6> Real6(double v) {
  std::array<uint8_t, 6> r{};
  // Zero is six zero bytes and has to leave here, since its logarithm is not finite.
  if (v == 0) return r;
  const bool negative = v < 0;
  v = std::fabs(v);
  int e = static_cast<int>(std::floor(std::log2(v)));
  // The leading 1 of the mantissa is implied and not stored, so m lies from 0 up to 1.
  double m = v / std::ldexp(1.0, e) - 1.0;
  uint64_t frac = static_cast<uint64_t>(std::llround(std::ldexp(m, 39)));
  r[0] = static_cast<uint8_t>(e + 129);
  for (int i = 0; i < 5; ++i) r[1 + i] = static_cast<uint8_t>(frac >> (8 * i));
  if (negative) r[5] |= 0x80;
  return r;
}

// A 12-byte head, then for each file its size, four zero bytes, its name and its bytes, with no
// padding between files.
std::vector<uint8_t> PackedAudioBlock(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
  TOut o;
  o.Zeros(4);
  o.W32(1);  // stored as they are
  o.W32(static_cast<int64_t>(files.size()));
  for (const auto& [name, bytes] : files) {
    o.W32(static_cast<int64_t>(bytes.size()));
    o.Zeros(4);
    o.PStr(name);
    o.Raw(bytes);
  }
  return o.B;
}

std::vector<uint8_t> OldRegionRecord(int version, int id, int waveKey, int start, int inner, int length,
                                     const std::string& name) {
  TOut o;
  const int size = version >= 283 ? 118 : 40;
  if (version == 280) o.Zeros(2);
  o.W16(id);
  o.W32(waveKey);
  o.W32(start);
  o.W32(inner);
  o.W32(length);
  // The name field takes whatever the fixed fields leave: 20 bytes at 280, 22 at 281 and 282, and
  // 100 from 283. The record thus has its exact size in each version.
  const size_t used = o.B.size();
  o.Str(name, static_cast<size_t>(size) - used);
  return o.B;
}

TOldSongImage BuildOldSong(const TOldSongDesc& d) {
  const int v = d.Version;
  const int P = PerPart(v);
  TOut o;
  TOldSongImage image;
  // Records the current length as a cut position. Two calls with nothing written between them give
  // the same position twice, as happens around an empty mark list.
  auto border = [&] { image.Borders.push_back(o.B.size()); };
  // Writes one byte for each slot, with dflt where no part has that number. Parts numbered P or
  // higher are left out.
  auto partField = [&](auto get, uint8_t dflt) {
    for (int i = 0; i < P; ++i) {
      const TOldPartDesc* p = PartOf(d, i);
      o.U8(p ? get(*p) : dflt);
    }
  };

  // Header
  const std::string version = std::to_string(v / 100) + "." + std::to_string(v % 100 / 10) + std::to_string(v % 10);
  // Version 304 becomes "3.04", and the whole text is then 14 characters, just filling the 15-byte
  // field. A header given in the description replaces it.
  o.Str(d.Header.empty() ? "QUORVELLE " + version : d.Header, 15);
  border();
  o.W16(0);  // 1
  border();
  {  // 2
    const size_t start = o.B.size();
    for (int part : d.StaffOrder) o.W16(part);
    const size_t want = start + static_cast<size_t>(OrderBytes(v));
    while (o.B.size() + 2 <= want) o.W16(-1);
    // The loop above has already filled a short list; this cuts one that is too long. Eight staves
    // at version 270 make 16 bytes and are cut to 12.
    o.B.resize(want, 0xFF);
  }
  border();
  if (v >= 286) {  // 3
    const size_t table = v <= 291 ? 160 : 1275;
    // Just the table of the chosen layout gets the connections; the other tables carry 9 in the
    // same places, so reading the wrong one shows. Connections past the table's end are dropped.
    for (int layout = 1; layout <= 6; ++layout) {
      std::vector<uint8_t> t(table, 0);
      for (size_t j = 0; j < d.Connections.size() && 5 * j + 5 <= table; ++j)
        for (size_t k = 0; k < 5; ++k)
          t[5 * j + k] = layout == d.Layout ? d.Connections[j][k] : static_cast<uint8_t>(9);
      o.Raw(t);
    }
    border();
  }
  o.Zeros(6 * static_cast<size_t>(OrderBytes(v)));  // 4
  border();
  {  // 5
    o.U8(d.Layout);
    o.U8(0);
    // The tempo moves with the version: the byte after the song name before 276, this word from
    // 276 to 288, and section 7 from 289. The places not in use hold zero, or 77 and 99 in section
    // 7.
    o.W16(v >= 276 && v <= 288 ? d.TempoInt : 0);
    o.Str(d.SongName, 21);
    o.U8(v < 276 ? d.TempoInt : 0);
    o.W16(d.PlayA);
    o.W16(d.PlayB);
  }
  border();
  partField([](const TOldPartDesc& p) { return p.ReservedA; }, 0);  // 6
  partField([](const TOldPartDesc& p) { return p.Transpose; }, 0);
  o.Fill(static_cast<size_t>(2 * P), 0x5A);
  partField([](const TOldPartDesc& p) { return p.Line; }, 0);
  border();
  {  // 7
    o.W16(v >= 289 ? d.TempoInt : 77);
    o.W16(v >= 289 ? d.TempoFrac : 99);
    o.Zeros(124);
  }
  border();
  o.Zeros(static_cast<size_t>(P));  // 8
  border();
  const int page = v >= 299 ? 160 : v == 298 ? 154 : 130;  // 9
  PageRecord(o, d, page, 0);
  PageRecord(o, d, page, 1);
  border();
  {  // 10
    std::vector<uint8_t> b(84, 0);
    b[1] = static_cast<uint8_t>(d.LyricDist);
    b[3] = static_cast<uint8_t>(d.LyricLineDist);
    b[75] = static_cast<uint8_t>(d.BarNumberSetting);
    o.Raw(b);
  }
  border();
  if (v >= 263) o.Str(d.MainTitle, 41);  // 11
  o.Str(d.SubTitle, 41);                 // 12
  o.Str(d.RefTitle, 41);
  o.Str(d.Composer, 41);
  o.Str(d.Arranger, 41);
  o.U8(d.SpacingMode);
  o.Real(d.MinBeam);
  o.Real(d.MaxBeam);
  o.W16(d.MinPitch);
  o.W16(d.MinStem);
  o.U8(0);
  border();
  if (v >= 298) o.Str(d.Rights, 41);  // 13
  {                                   // 14
    // Four stem values for each slot. A slot without a part gets 1, -1, 1, -1, with -1 stored as
    // 255.
    const int k = v <= 251 ? 0 : v <= 273 ? 16 : v <= 291 ? 32 : 255;
    for (int i = 0; i < k; ++i) {
      const TOldPartDesc* p = PartOf(d, i);
      for (int j = 0; j < 4; ++j) o.U8(p ? p->Stems[static_cast<size_t>(j)] : (j % 2 ? -1 : 1));
    }
  }
  if (v >= 272) o.U8(0);                            // 15
  o.Zeros(2 * static_cast<size_t>(Avalues(v)));     // 16
  if (v >= 265) o.Zeros((v <= 273 ? 16 : v <= 291 ? 32 : 255) + 14);  // 17
  border();
  if (v >= 280) {  // 18
    partField([](const TOldPartDesc& p) { return p.Kind; }, 0);
    if (v <= 291) o.U8(0);
  }
  if (v >= 295) {  // 19
    for (int i = 0; i < 255; ++i) o.U8(d.LineModes.count(i) ? d.LineModes.at(i) : 0);
    partField([](const TOldPartDesc& p) { return p.DrumDisplay; }, 0);
  }
  border();
  if (v >= 295) {  // 20
    // No count is written here. A block is padded with zeros or cut to 2816 bytes, so the position
    // of the next one does not depend on its content.
    for (const auto& b : d.DrumBlocks) {
      std::vector<uint8_t> block = b;
      block.resize(2816, 0);
      o.Raw(block);
    }
  } else {
    // Notes index the first 128 bytes. The drum indexes run from 1 to 32 and their four columns
    // meet without gaps: index 1 uses 128, 160, 192-193 and 256, index 32 uses 159, 191, 254-255
    // and 287. Index 0 would land in the column before.
    std::vector<uint8_t> t(288, 0);
    for (const auto& [note, index] : d.DrumIndexOfNote) t[static_cast<size_t>(note)] = static_cast<uint8_t>(index);
    for (const auto& [index, vals] : d.DrumValues) {
      t[static_cast<size_t>(127 + index)] = static_cast<uint8_t>(vals[0]);
      t[static_cast<size_t>(159 + index)] = static_cast<uint8_t>(vals[1]);
      t[static_cast<size_t>(190 + 2 * index)] = static_cast<uint8_t>(vals[2] & 0xFF);
      t[static_cast<size_t>(191 + 2 * index)] = static_cast<uint8_t>((vals[2] >> 8) & 0xFF);
      t[static_cast<size_t>(255 + index)] = static_cast<uint8_t>(vals[3]);
    }
    o.Raw(t);
    partField([](const TOldPartDesc& p) { return p.DrumDisplay; }, 0);
    for (int index = 1; index <= 32; ++index) o.Str(d.DrumNames.count(index) ? d.DrumNames.at(index) : "", 9);
    if (v >= 251) o.Zeros(v <= 275 ? 128 : 256);
  }
  border();
  {  // 21-26
    // The counts for the data written further down. The deltas, BarCount and the forged sizes
    // change what is stated here without adding or removing the records themselves.
    o.W16(0);
    o.W16(static_cast<int>(d.Parts.size()) + d.PartCountDelta);
    o.W16(d.BarCount >= 0 ? d.BarCount : static_cast<int>(d.Bars.size()));
    for (int i = 0; i < P; ++i) {
      auto it = d.Notes.find(i);
      int n = it == d.Notes.end() ? 0 : static_cast<int>(it->second.size());
      if (d.NoteCountDelta.count(i)) n += d.NoteCountDelta.at(i);
      o.W32(n);
    }
    for (int i = 0; i < P; ++i) {
      auto it = d.Rests.find(i);
      o.W32(it == d.Rests.end() ? 0 : static_cast<int>(it->second.size()));
    }
    o.W16(static_cast<int>(d.Events.size()));
    if (v >= 280) {
      o.W16(static_cast<int>(d.RegionRecords.size()));
      o.W16(static_cast<int>(d.Waves.size()));
    }
    // A forged size also leaves out the block's bytes later on, so a huge size can be stated
    // without holding the data.
    for (int i = 0; i < Avalues(v); ++i)
      o.W32(d.BlockSizeForged.count(i) ? d.BlockSizeForged.at(i)
                                       : static_cast<int64_t>(d.Blocks[static_cast<size_t>(i)].size()));
    if (v >= 284) o.W16(static_cast<int>(d.Marks.size()));
  }
  border();
  // The table has 1001 words whatever the number of bars. Bars past the given list repeat its last
  // system, and an empty list puts every bar in system 1.
  for (int bar = 0; bar <= 1000; ++bar) {  // 27
    int16_t s = d.BarSystems.empty() ? 1
                : static_cast<size_t>(bar) < d.BarSystems.size() ? d.BarSystems[static_cast<size_t>(bar)]
                                                                  : d.BarSystems.back();
    o.W16(s);
  }
  border();
  if (v >= 264) {  // 28, 29
    // Four bars share a byte and use its low four bits: bar 6 sets bit 2 of byte 1, giving 04. The
    // 251 bytes reach bar 1003.
    auto bits = [&](const TOldPartDesc* p) {
      std::vector<uint8_t> t(251, 0);
      if (p)
        for (int bar : p->BreakBars) t[static_cast<size_t>(bar / 4)] |= static_cast<uint8_t>(1 << (bar % 4));
      return t;
    };
    int count = 0;
    if (v >= 292) {
      // From 292 the parts without breaks are left out, so each table needs its part number in
      // front. The older form has a fixed number of slots and needs none.
      std::vector<const TOldPartDesc*> with;
      for (const auto& p : d.Parts)
        if (!p.BreakBars.empty()) with.push_back(&p);
      o.W16(static_cast<int>(with.size()));
      for (const auto* p : with) {
        o.W16(p->Number);
        o.Raw(bits(p));
      }
      count = 255;
    } else {
      count = v <= 273 ? 16 : 32;
      for (int i = 0; i < count; ++i) o.Raw(bits(PartOf(d, i)));
    }
    border();
    for (int i = 0; i < count; ++i) {
      const TOldPartDesc* p = PartOf(d, i);
      std::vector<uint8_t> rec(28, 0);
      std::array<double, 4> vals = p ? p->Page : std::array<double, 4>{0.125, 0.25, 0.375, 0.5};
      // The four reals leave two zero bytes after the first and after the third, which makes 28
      // bytes.
      size_t at[] = {0, 8, 14, 22};
      for (int k = 0; k < 4; ++k) {
        auto r = Real6(vals[static_cast<size_t>(k)]);
        std::copy(r.begin(), r.end(), rec.begin() + static_cast<long>(at[k]));
      }
      o.Raw(rec);
    }
    border();
  }
  if (v >= 261) {  // 30
    const int F = v <= 284 ? 5 : v <= 287 ? 6 : v <= 295 ? 7 : 8;
    // The stated count does not set the number of records: 11 + F are written regardless, 16 at
    // version 270. Missing fonts become blank records and surplus ones are dropped.
    o.W16(d.FontCount >= 0 ? d.FontCount : static_cast<int>(d.Fonts.size()));
    for (int i = 0; i < 11 + F; ++i) {
      TOldFontDesc f = static_cast<size_t>(i) < d.Fonts.size() ? d.Fonts[static_cast<size_t>(i)] : TOldFontDesc{"", {}, {}, ""};
      o.Str(f.Kind, 26);
      for (int16_t m : f.Metrics) o.W16(m);
      for (uint8_t b : f.Flags) o.U8(b);
      std::vector<uint8_t> face(32, 0);
      std::copy_n(f.Face.begin(), std::min<size_t>(f.Face.size(), 32), face.begin());
      o.Raw(face);
    }
    border();
  }
  if (v >= 304) {  // 31
    // Versions 302 and 303 have this same list after the data blocks instead.
    ChunkList(o, d);
    border();
  }
  if (v >= 280) {  // 32
    // Added as given, without a length, so each record must already have the size of this version,
    // as OldRegionRecord makes it.
    for (const auto& r : d.RegionRecords) o.Raw(r);
    for (const auto& [key, path] : d.Waves) {
      o.W32(key);
      o.PStr(path);
    }
    border();
  }
  if (v >= 293) {  // 33
    o.W32(static_cast<int64_t>(d.Passages.size()));
    for (const auto& p : d.Passages) {
      // Seven numbers of two bytes each, or four from 310; the name's length below has four bytes
      // in both forms.
      for (int x : {p.Key, p.Reserved, p.Part, p.StartBar, p.StartTick, p.EndBar, p.EndTick}) {
        if (v >= 310)
          o.W32(x);
        else
          o.W16(x);
      }
      o.W32(static_cast<int64_t>(p.Name.size()));
      o.B.insert(o.B.end(), p.Name.begin(), p.Name.end());
    }
    border();
  }
  if (v >= 295) {  // 34
    o.W16(static_cast<int>(d.DrumSettings.size()));
    for (const auto& s : d.DrumSettings) o.B.insert(o.B.end(), s.begin(), s.end());
    border();
  }
  if (v >= 290) {  // 35
    o.Str("MME0001", 8);
    o.W16(2);
    o.W16(1);
    o.W16(1);
    o.Zeros(2 * 4 + 8 + 8);
    o.Zeros(static_cast<size_t>(P));
    if (v >= 300) o.Zeros(255);
    border();
  }
  if (v >= 297) {  // 36
    auto field = [&](int x) {
      if (v >= 310)
        o.W32(x);
      else
        o.W16(x);
    };
    field(static_cast<int>(d.Jumps.size()));
    for (auto [from, to] : d.Jumps) {
      field(from);
      field(to);
    }
    border();
  }
  {  // 37
    // Records follow the order of d.Parts, not the slots. After the fixed fields, the 43- and
    // 64-byte forms both leave 8 bytes for the tuning.
    const int size = v >= 297 ? 64 : v == 296 ? 43 : 40;
    for (const auto& p : d.Parts) {
      // A buffer of its own lets the resize below pad or cut this one record without touching the
      // file.
      TOut r;
      r.W16(p.Number);
      if (size == 40) {
        r.Zeros(3);
        r.U8(v == 250 ? p.Volume : 0);
        r.U8(0);
        r.Str(p.Name, 21);
        for (int x : {p.Top, p.Bottom, p.StaffPos, p.Gap, p.StaffKind}) r.W16(x);
        r.U8(v == 250 ? p.Program : 0);
        r.U8(0);
      } else {
        r.Str(p.Name, 21);
        if (size == 64) r.Str(p.ShortName, 21);
        for (int x : {p.Top, p.Bottom, p.StaffPos, p.Gap, p.StaffKind, p.Strings}) r.W16(x);
        r.B.insert(r.B.end(), p.Tuning.begin(), p.Tuning.end());
        r.B.resize(static_cast<size_t>(size), 0);
      }
      o.Raw(r.B);
    }
    border();
  }
  if (v >= 251) {  // 38
    // 255 stands for every byte not given: a line without a record is all 255, and a short record
    // is filled up with it.
    auto record = [&](int line, size_t size) {
      std::vector<uint8_t> rec(size, 255);
      auto it = d.IniRecords.find(line);
      if (it != d.IniRecords.end()) {
        rec = it->second;
        rec.resize(size, 255);
      }
      o.Raw(rec);
    };
    auto valueBlock = [&](const std::vector<TOldIniDesc>& values) {
      // From 310 the count and the line number widen to four bytes; the other fields keep their
      // width.
      if (v >= 310)
        o.W32(static_cast<int64_t>(values.size()));
      else
        o.W16(static_cast<int>(values.size()));
      for (const auto& x : values) {
        if (v >= 310)
          o.W32(x.Line);
        else
          o.W16(x.Line);
        o.W16(x.Category);
        o.W16(x.Controller);
        o.W32(x.Value);
      }
    };
    // Fixed records of 19 bytes up to 296 and of 20 up to 300, then a counted list of the values
    // in the description.
    if (v <= 296) {
      const int m = v <= 273 ? 16 : v <= 291 ? 32 : 255;
      for (int i = 0; i < m; ++i) record(i, 19);
    } else if (v <= 300) {
      for (int i = 0; i < 255; ++i) record(i, 20);
    } else {
      valueBlock(d.IniValues);
    }
    if (v >= 301) {
      valueBlock(d.GlobalValues);
    } else if (v >= 282) {
      for (int i = 0; i < P; ++i) {
        auto it = d.GlobalBytes.find(i);
        // Four bytes a slot, the last two fixed at 255. Before 282 there are no global values at
        // all.
        o.U8(it == d.GlobalBytes.end() ? 255 : it->second.first);
        o.U8(it == d.GlobalBytes.end() ? 255 : it->second.second);
        o.U8(255);
        o.U8(255);
      }
    }
    border();
  }

  // Music: bars, marks
  const int barSize = v <= 286 ? 150 : v <= 291 ? 154 : 376;
  const int keyCount = v <= 291 ? 33 : 255;
  // The meter follows the keys, which start at 113: 113 + 33 = 146 and 113 + 255 = 368. keyCount
  // and this offset have to change together.
  const size_t meter = v <= 291 ? 146 : 368;
  for (const auto& b : d.Bars) {
    std::vector<uint8_t> rec(static_cast<size_t>(barSize), 0);
    // Gives neighbouring bytes different values, so a shifted read is noticed: with Offset 10,
    // bytes 33 to 36 hold 15, 16, 10 and 11.
    for (size_t i = 33; i < 113; ++i) rec[i] = static_cast<uint8_t>(b.Offset + i % 7);
    for (int i = 0; i < keyCount && static_cast<size_t>(i) < b.Keys.size(); ++i)
      rec[113 + static_cast<size_t>(i)] = static_cast<uint8_t>(b.Keys[static_cast<size_t>(i)]);
    rec[meter] = static_cast<uint8_t>(b.Den);
    rec[meter + 1] = static_cast<uint8_t>(b.Num);
    if (v >= 287) {
      rec[meter + 2] = static_cast<uint8_t>(b.ShownDen);
      rec[meter + 3] = static_cast<uint8_t>(b.ShownNum);
      rec[meter + 4] = static_cast<uint8_t>(b.ImportWord & 0xFF);
      rec[meter + 5] = static_cast<uint8_t>((b.ImportWord >> 8) & 0xFF);
    }
    // The bar number is the last word of the record in all three sizes.
    const size_t number = static_cast<size_t>(barSize) - 2;
    rec[number] = static_cast<uint8_t>(b.Number & 0xFF);
    rec[number + 1] = static_cast<uint8_t>((b.Number >> 8) & 0xFF);
    o.Raw(rec);
  }
  border();
  for (const auto& m : d.Marks) {
    // Older versions have no marks and no count for them, so a description's marks are passed
    // over.
    if (v < 284) break;
    TOut r;
    r.U8(m.Flag0);
    r.U8(m.Flag1);
    r.Str(m.Text, 9);
    r.Str(m.SubText, 31);
    r.W16(m.Value);
    std::vector<uint8_t> parts(64, 0), dy(32, 0), dx(32, 0);
    for (size_t i = 0; i < m.Offsets.size() && i < 32; ++i) {
      // Part entries are two bytes apart with the high byte left zero, while dy and dx have one
      // byte each. Entries past 32 have no room.
      parts[2 * i] = static_cast<uint8_t>(m.Offsets[i][0]);
      dy[i] = static_cast<uint8_t>(m.Offsets[i][1]);
      dx[i] = static_cast<uint8_t>(m.Offsets[i][2]);
    }
    r.Raw(parts);
    r.Raw(dy);
    r.Raw(dx);
    r.W16(static_cast<int>(m.Offsets.size()));
    o.Raw(r.B);
  }
  border();
  // Notes and then rests of one part come before the next part, in rising part number, matching
  // the order of the count tables.
  for (int part = 0; part < P; ++part) {
    const TOldPartDesc* p = PartOf(d, part);
    const bool audio = p && p->Kind == 1;
    if (auto it = d.Notes.find(part); it != d.Notes.end()) {
      for (const auto& n : it->second) {
        NoteRecord(o, v, n);
        // Notes of an audio part carry four more bytes for their region, so the part's Kind is
        // needed to find where the next note starts.
        if (audio) o.W32(n.Region);
      }
      border();
    }
    if (auto it = d.Rests.find(part); it != d.Rests.end()) {
      for (const auto& r : it->second) {
        o.W16(r.Bar);
        o.U8(0);
        o.U8(r.Start);
        o.U8(r.Len);
        o.U8(r.Den);
        o.B.insert(o.B.end(), r.Placement.begin(), r.Placement.end());
        o.U8(r.Flags);
      }
      border();
    }
  }
  for (const auto& e : d.Events) {
    // Both the order and the width of the fields change: 8 bytes up to 288, 10 up to 292 and 13
    // from 293.
    if (v <= 288) {
      o.W16(e.Tick);
      o.U8(e.Type);
      o.W16(e.Value);
      o.U8(e.Part);
      o.W16(e.Bar);
    } else if (v <= 292) {
      o.W16(e.Bar);
      o.W16(e.Tick);
      o.U8(e.Type);
      o.U8(e.Part);
      o.W32(e.Value);
    } else {
      o.W16(e.Bar);
      o.U8(e.Type);
      o.W16(e.Tick);
      o.W16(e.Part);
      o.W16(e.Passage);
      // A type 7 event splits the four value bytes into two words, so its length stays 13.
      if (e.Type == 7) {
        o.W16(e.Value);
        o.W16(e.TempoFrac);
      } else {
        o.W32(e.Value);
      }
      // Type 14 is the one event of variable length; its data follows the fixed fields, after a
      // four-byte size.
      if (e.Type == 14) {
        o.W32(static_cast<int64_t>(e.Sysex.size()));
        o.Raw(e.Sysex);
      }
    }
  }
  border();
  for (int i = 0; i < Avalues(v); ++i)
    if (!d.BlockSizeForged.count(i)) o.Raw(d.Blocks[static_cast<size_t>(i)]);
  if (v >= 291) {
    o.W32(static_cast<int64_t>(d.SkippedBlock.size()));
    o.Raw(d.SkippedBlock);
  }
  if (v == 302 || v == 303) ChunkList(o, d);
  border();
  // Symbols have no count and run to the end of the image, each led by its own length byte. The
  // border after each makes the last border equal to the full size.
  for (const auto& s : d.Symbols) {
    TOut r;
    r.W16(s.Y);
    r.Real(s.Beat);
    r.U8(s.Kind);
    r.U8(0);
    r.U8(s.SubKind);
    r.W16(s.Bar);
    r.W16(s.Part);
    if (v >= 293) r.W16(s.Passage);
    r.Raw(s.Data);
    // The length leaves out its own byte: 17 plus the data from 293, 15 plus the data before. A
    // Length of zero or more is stated instead, while the record's bytes stay the same.
    o.U8(s.Length >= 0 ? s.Length : static_cast<int>(r.B.size()));
    o.Raw(r.B);
    border();
  }
  image.Bytes = std::move(o.B);
  return image;
}

}  // namespace quor::test
