// The older song format: header, the song-wide sections in file order, and
// the import that turns them into the song's fields before the music is read
// (OldSongMusic.cpp). Every count and size the file gives is checked against
// the bytes left before anything is made from it.
#include "files/OldSongFormat.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "audiofiles/AudioPacker.h"
#include "base/BigSet.h"
#include "base/Folders.h"
#include "base/ScratchFiles.h"
#include "base/Utilities.h"
#include "files/OldSongMusic.h"
#include "files/SaveAndLoad.h"
#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/TextCodec.h"
#include "song/BarMath.h"
#include "song/IniValManager.h"
#include "song/JumpCollection.h"
#include "song/Museq.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/RegionCollection.h"
#include "song/Sequence_B.h"
#include "song/SongFonts.h"
#include "song/SysexList.h"
#include "song/WaveCollection.h"

namespace fs = std::filesystem;

namespace quor {

namespace {

// The in-memory tables have room for 255 parts whatever the version. Files up to version 291 store
// 32 entries in most of them, so the entries above that keep their defaults.
constexpr int32_t kParts = 255;

// The gaps are refused as well: 252 to 259, 266 to 269 and 305 to 309. The size helpers below are
// written as ranges and would give an answer for those numbers too, so this list is what keeps
// them out.
bool AcceptedVersion(int32_t v) {
  return v == 250 || v == 251 || (v >= 260 && v <= 265) || (v >= 270 && v <= 304) || v == 310;
}

// A short string in a field of size bytes (a length byte, then at most
// size - 1 characters).
std::string FieldString(const uint8_t* field, size_t size) {
  // The length byte is clamped to the field: in a 21-byte field a stored length of 200 is read as
  // 20 characters, never past the field's end.
  const size_t len = std::min<size_t>(field[0], size - 1);
  return Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(field + 1), len));
}

std::string ReadField(TOldSongFile& f, size_t size) {
  std::vector<uint8_t> b(size);
  f.Fetch(b.data(), size);
  return FieldString(b.data(), size);
}

TReal48 RealAt(const uint8_t* p) {
  TReal48 r;
  std::memcpy(r.data(), p, 6);
  return r;
}

// Per-import record of what the sections before the music hold.
struct TOldBarSysMappings {
  // A system number for each bar; a break lies wherever two neighbours differ (see
  // BarSystemsToStaffBreaks).
  std::array<int32_t, 1001> Score{};
  // Null for a part without a stored table; ApplyOldSongRecord then leaves that part's staff
  // breaks alone.
  std::array<std::unique_ptr<std::array<uint8_t, 251>>, kParts> Parts;
};

// Drum-setting records: five stored bytes and a zero, kept in the order of
// the int32 their first four bytes form.
class TDrumSettingCollection {
 public:
  using TItem = std::array<uint8_t, 6>;
  void Clear() { items_.clear(); }
  void Add(const uint8_t* five) {
    TItem item{};
    std::memcpy(item.data(), five, 5);
    const int32_t key = KeyOf(item);
    // upper_bound puts a record behind those of equal key, so records that share their first four
    // bytes stay in file order.
    auto at = std::upper_bound(items_.begin(), items_.end(), key,
                               [](int32_t k, const TItem& i) { return k < KeyOf(i); });
    items_.insert(at, item);
  }
  const std::vector<TItem>& Items() const { return items_; }

 private:
  // Little-endian, so the fourth byte weighs most and the first least: 1,0,0,0 gives 1 and 0,1,0,0
  // gives 256. The key is signed, so a fourth byte of 128 or more sorts to the front.
  static int32_t KeyOf(const TItem& i) { return static_cast<int32_t>(LoadU32Le(i.data())); }
  std::vector<TItem> items_;
};

// Holds what the sections give until the parts exist: ReadOldSongBody fills it,
// ReadOldPartsAndValues uses its counts and line table, and ApplyOldSongRecord copies it into the
// song.
struct TOldSongRecord {
  int32_t Version = 0;
  // The number of entries in the file's per-part tables, 32 up to version 291 and 255 from 292.
  // Reading any other number of bytes would shift every later section.
  int32_t P = 32;
  std::vector<int32_t> StaffOrder;
  std::array<std::vector<uint8_t>, 6> Connections;  // 5 bytes per staff position
  uint8_t Layout = 1;
  std::string SongName;
  int16_t PlayA = 0, PlayB = 0;
  std::array<std::array<uint8_t, kParts>, 5> PartTables{};
  uint32_t TempoInt = 0, TempoFrac = 0;
  std::array<TOldPageRecord, 2> Pages{};
  int16_t LyricDistToStaff = 7, LyricLineDist = 5;
  int8_t BarNumberSetting = 0;
  std::string MainTitle, SubTitle, RefTitle, Composer, Arranger, RightsLine;
  uint8_t SpacingMode = 0;
  TReal48 MinBeamAngle{}, MaxBeamAngle{};
  int16_t MinPitchInterval = 0, MinStemLength = 0;
  std::array<std::array<int8_t, 4>, kParts> StemDirections{};
  std::array<uint8_t, kParts> Kinds{};
  std::array<uint8_t, kParts> LineModes{};
  std::array<uint8_t, kParts> DrumDisplay{};
  int32_t PartCount = 0, BarCount = 0;
  std::array<int32_t, kParts> NoteCounts{}, RestCounts{};
  int32_t EventCount = 0, RegionCount = 0, WaveCount = 0;
  std::array<int32_t, 8> BlockSizes{};
  int32_t MarkCount = 0;
  std::vector<std::array<TReal48, 4>> PartPages;
  // The numbers of the part records accepted, which decide whose initial values are applied up to
  // version 296.
  TBigSet PartsRead;
};

// Section sizes that change with the version.
int32_t StaffOrderBytes(int32_t v) { return v <= 276 ? 12 : v <= 291 ? 64 : 510; }
// These helpers return counts as well as byte sizes: here the number of parts with four stored
// stem directions, below the number of 32-bit block sizes and the fonts beyond the first eleven.
int32_t StemPartCount(int32_t v) { return v <= 251 ? 0 : v <= 273 ? 16 : v <= 291 ? 32 : 255; }
int32_t ShortValueCount(int32_t v) { return v <= 271 ? 0 : v <= 274 ? 1 : v <= 277 ? 2 : v <= 297 ? 4 : 8; }
int32_t PageRecordBytes(int32_t v) { return v >= 299 ? 160 : v == 298 ? 154 : 130; }
int32_t ExtraFonts(int32_t v) { return v <= 284 ? 5 : v <= 287 ? 6 : v <= 295 ? 7 : 8; }

class TOldSongImport {
 public:
  TOldSongImport(Museq_A& song, TPackerProgress* packer) : song_(song), packer_(packer) {}

  bool Run(const fs::path& fileName, std::unique_ptr<TSyxList>& sysex, int32_t& version);
  // Owns the unpacked "zip" chunk while the import runs; it is public so that ImportOldSongFile
  // can take the file over after success.
  TScratchFile Notes;

 private:
  bool ReadOldSongBody(const fs::path& fileName, int32_t& version);
  void ReadOldDrumTables();
  void ReadOldFonts();
  void ReadOldEmbeddedChunks();
  void ReadOldAudio();
  void ReadOldDrumSettings();
  void ReadOldPartsAndValues();
  void ApplyOldSongRecord();
  void ApplyIniRecord(int32_t line, const uint8_t* rec, bool twenty);
  std::vector<uint8_t> ReadOldSysexBlock(int32_t size);
  void MergeOldBankSelects();

  Museq_A& song_;
  TPackerProgress* packer_;
  // Stays open from ReadOldSongBody to the end of Run, because the music follows the song-wide
  // sections at the position where they end.
  TOldSongFile file_;
  TOldSongRecord r_;
  TOldBarSysMappings mappings_;
  TDrumSettingCollection drumSettings_;
};

// Reads the sections strictly one after another; the trailing numbers count them. Nothing in the
// file marks where a section starts, so each must consume exactly its stored size, even where the
// content is not used. False means the file did not open or its header was refused; damage found
// later is reported as an error instead.
bool TOldSongImport::ReadOldSongBody(const fs::path& fileName, int32_t& version) {
  if (!file_.Open(fileName)) return false;
  if (!CheckOldSongHeader(version, file_)) {
    file_.Close();
    return false;
  }
  const int32_t v = version;
  r_.Version = v;
  const int32_t P = r_.P = v <= 291 ? 32 : 255;
  TOldSongFile& f = file_;

  f.Skip(2);  // 1
  {           // 2: staff order, ended by -1
    // Two bytes per entry: 6, 32 or 255 staves. The whole table is read even past the -1, to keep
    // the position right; ApplyOldSongRecord stops at the -1.
    const int32_t n = StaffOrderBytes(v) / 2;
    for (int32_t i = 0; i < n; ++i) r_.StaffOrder.push_back(f.I16());
  }
  const int32_t positions = StaffOrderBytes(v) / 2;
  // One table for each of the six layouts, of which ApplyOldSongRecord uses the one that Layout
  // names.
  for (auto& table : r_.Connections) {  // 3
    table.assign(static_cast<size_t>(positions) * 5, 0);
    if (v >= 286) {
      // 160 is 32 positions of 5 bytes and 1275 is 255 of them, which matches the table's size in
      // these versions.
      std::vector<uint8_t> stored(v <= 291 ? 160 : 1275);
      f.Fetch(stored.data(), stored.size());
      std::copy_n(stored.begin(), std::min(stored.size(), table.size()), table.begin());
    } else {
      // Files before 286 store no connections, so each position gets kConnSingle in the third of
      // its five bytes and zeros in the others.
      for (int32_t j = 0; j < positions; ++j) table[static_cast<size_t>(j) * 5 + 2] = kConnSingle;
    }
  }
  f.Skip(6 * int64_t{StaffOrderBytes(v)});  // 4
  {                                          // 5
    uint8_t b[30];
    // A packed record: the layout at 0, a 16-bit tempo at 2, the name at 4 to 24, an 8-bit tempo
    // at 25 and the play area from 26. Which tempo counts depends on the version, see below.
    f.Fetch(b, 30);
    r_.Layout = b[0];
    r_.SongName = FieldString(b + 4, 21);
    r_.PlayA = static_cast<int16_t>(LoadU16Le(b + 26));
    r_.PlayB = static_cast<int16_t>(LoadU16Le(b + 28));
    uint8_t t[128];  // 7 follows 6; read both here
    // P bytes per table. Table 4 gives the line of each part and table 1 its transposition.
    for (auto& table : r_.PartTables) f.Fetch(table.data(), static_cast<size_t>(P));
    f.Fetch(t, 128);
    // The tempo moved twice: before 276 it is the byte at 25, from 276 to 288 the word at 2, and
    // from 289 the first four bytes of this block.
    uint32_t word = LoadU32Le(t);
    if (v < 276)
      word = b[25];
    else if (v <= 288)
      word = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(LoadU16Le(b + 2))));
    // Whole beats are in the low 16 bits and 4096ths in the 12 bits above them. 0x08000078 gives
    // 120 and 2048, which is 120.5.
    r_.TempoInt = word & 0xFFFF;
    r_.TempoFrac = (word >> 16) & 0xFFF;
  }
  f.Skip(P);  // 8
  {           // 9
    const int32_t size = PageRecordBytes(v);
    std::vector<uint8_t> b(static_cast<size_t>(size));
    for (auto& page : r_.Pages) {
      f.Fetch(b.data(), b.size());
      // Widening at once lets the corrections below and ConvertOldPageFormat work with the offsets
      // of the 160-byte layout alone.
      page = WidenOldPageRecord(b);
    }
    for (size_t i = 0; i < 2; ++i) {
      TOldPageRecord& page = r_.Pages[i];
      // Before 263 the scale at 18 and the width at 36 are replaced by 1.0 and 620, which puts the
      // right edge 620 / 96, about 6.46, beyond the left margin.
      if (v < 263) {
        const TReal48 one = DoubleToReal48(1.0);
        std::memcpy(page.data() + 18, one.data(), 6);
        StoreU16Le(page.data() + 36, 620);
      }
      // Applies to the first record alone, the one that becomes the score's page format.
      if (v <= 263 && i == 0)
        for (size_t at : {size_t{40}, size_t{108}})
          if (LoadU16Le(page.data() + at) == 0) StoreU16Le(page.data() + at, 1);
    }
  }
  {  // 10
    uint8_t b[84];
    f.Fetch(b, 84);
    // Before 288 the defaults of 7 and 5 from TOldSongRecord stay. The bytes are fetched in any
    // case, since the section has the same size in every version.
    if (v >= 288) {
      r_.LyricDistToStaff = static_cast<int16_t>(LoadU16Le(b + 1));
      r_.LyricLineDist = static_cast<int16_t>(LoadU16Le(b + 3));
    }
    r_.BarNumberSetting = static_cast<int8_t>(b[75]);
  }
  // Before 263 there is no field for the main title, so the song name stands in and nothing is
  // read.
  r_.MainTitle = v >= 263 ? ReadField(f, 41) : r_.SongName;  // 11
  {                                                           // 12
    r_.SubTitle = ReadField(f, 41);
    r_.RefTitle = ReadField(f, 41);
    r_.Composer = ReadField(f, 41);
    r_.Arranger = ReadField(f, 41);
    // The reals start at the odd offsets 1 and 7 because the record is packed; byte 17 is not
    // used.
    uint8_t b[18];
    f.Fetch(b, 18);
    r_.SpacingMode = b[0];
    r_.MinBeamAngle = RealAt(b + 1);
    r_.MaxBeamAngle = RealAt(b + 7);
    r_.MinPitchInterval = static_cast<int16_t>(LoadU16Le(b + 13));
    r_.MinStemLength = static_cast<int16_t>(LoadU16Le(b + 15));
  }
  if (v >= 298) r_.RightsLine = ReadField(f, 41);  // 13
  {                                                // 14
    // The file holds four signed bytes for each of the first k parts. The rest get 1, -1, 1, -1
    // without reading, so version 250 takes nothing from the file here.
    const int32_t k = StemPartCount(v);
    for (int32_t i = 0; i < kParts; ++i) {
      auto& d = r_.StemDirections[static_cast<size_t>(i)];
      if (i < k) {
        for (auto& x : d) x = f.I8();
      } else {
        d = {1, -1, 1, -1};
      }
    }
  }
  if (v >= 272) f.Skip(1);                                    // 15
  f.Skip(2 * int64_t{ShortValueCount(v)});                    // 16
  if (v >= 265) f.Skip((v <= 273 ? 16 : v <= 291 ? 32 : 255) + 14);  // 17
  if (v >= 280) {                                             // 18
    f.Fetch(r_.Kinds.data(), static_cast<size_t>(P));
    // Up to 291 a byte follows the 32 kinds, 33 bytes in all.
    if (v <= 291) f.Skip(1);
  }
  if (v >= 295) {  // 19
    f.Fetch(r_.LineModes.data(), kParts);
    f.Fetch(r_.DrumDisplay.data(), kParts);
  } else {
    // Without stored line modes, kDrumLine alone becomes a drum line. DrumDisplay is filled by
    // ReadOldDrumTables for these versions.
    r_.LineModes[kDrumLine] = 1;
  }
  ReadOldDrumTables();  // 20
  {                     // 21-26
    f.Skip(2);
    // A negative count is taken as 0, so that the loops and size checks that use it see nothing to
    // read.
    r_.PartCount = std::max<int32_t>(f.I16(), 0);
    r_.BarCount = std::max<int32_t>(f.I16(), 0);
    // Note and rest counts are kept as stored, negatives included; Run looks for counts above 0
    // when it asks whether there is music.
    for (int32_t i = 0; i < P; ++i) r_.NoteCounts[static_cast<size_t>(i)] = f.I32();
    for (int32_t i = 0; i < P; ++i) r_.RestCounts[static_cast<size_t>(i)] = f.I32();
    r_.EventCount = std::max<int32_t>(f.I16(), 0);
    if (v >= 280) {
      r_.RegionCount = std::max<int32_t>(f.I16(), 0);
      r_.WaveCount = std::max<int32_t>(f.I16(), 0);
    }
    // These are just the sizes. The blocks themselves come after the bar events, and Run reads
    // them there.
    for (int32_t i = 0; i < ShortValueCount(v); ++i) {
      // A negative size, like a negative note count, means no block.
      r_.BlockSizes[static_cast<size_t>(i)] = std::max<int32_t>(f.I32(), 0);
    }
    if (v >= 284) r_.MarkCount = f.I16();
  }
  for (auto& s : mappings_.Score) s = f.I16();  // 27
  int32_t tables = 0;
  if (v >= 264) {  // 28
    tables = v <= 273 ? 16 : v <= 291 ? 32 : std::max<int32_t>(f.I16(), 0);
    // From 292 a two-byte part number precedes the 251 bytes of each table, hence 253. The check
    // comes before the loop, so a false count fails before any table is made.
    f.NeedRecords(tables, v >= 292 ? 253 : 251);
    for (int32_t i = 0; i < tables; ++i) {
      const int32_t part = v >= 292 ? f.I16() : i;
      auto bits = std::make_unique<std::array<uint8_t, 251>>();
      // Read before the part number is judged, so that an ignored table is still passed. If a
      // number comes twice, the later table replaces the earlier one.
      f.Fetch(bits->data(), 251);
      if (part >= 0 && part < kParts)
        mappings_.Parts[static_cast<size_t>(part)] = std::move(bits);
      else
        DebugTrace("older song: staff breaks of part " + std::to_string(part) + " ignored");
    }
    // From 292 there are 255 page records however many break tables came before; in older files
    // there are as many as tables.
    const int32_t c = v >= 292 ? kParts : tables;  // 29
    f.NeedRecords(c, 28);
    uint8_t b[28];
    for (int32_t i = 0; i < c; ++i) {
      f.Fetch(b, 28);
      // Two groups of 14 bytes, each with a real at 0 and one at 8; the two bytes between them are
      // not used.
      r_.PartPages.push_back({RealAt(b), RealAt(b + 8), RealAt(b + 14), RealAt(b + 22)});
    }
  }
  ReadOldFonts();                          // 30
  if (v >= 304) ReadOldEmbeddedChunks();   // 31
  if (v >= 280) ReadOldAudio();            // 32
  // Passages are loaded before any bar exists, so Run has to call RebuildPassagesAfterLoad once
  // the music is in place.
  if (v >= 293 && !song_.Passages->LoadFromFile(v, f)) OldSongReadError();  // 33
  ReadOldDrumSettings();                   // 34
  if (v >= 290) {                          // 35
    if (!ReadOldPortConfig(f)) OldSongReadError();
    f.Skip(P);
    if (v >= 300) f.Skip(255);
  }
  if (v >= 297) {  // 36
    // The song may come without a jump collection, so one is made; one that is there is emptied
    // first, so that its old jumps do not mix with the file's.
    if (!song_.Jumps) song_.Jumps = std::make_unique<TJumpCollection>();
    song_.Jumps->ClearJumps();
    if (!song_.Jumps->LoadFromFile(v, f)) OldSongReadError();
  }
  return true;
}

// From 295 the file holds two blocks in the song's own layout. Older files give each of the 128
// notes a slot from 1 to 32 and keep the drum's data per slot, which is spread out here into one
// entry per note.
void TOldSongImport::ReadOldDrumTables() {
  TOldSongFile& f = file_;
  const int32_t v = r_.Version;
  if (v >= 295) {
    for (int32_t i = 0; i < 2; ++i) {
      TDrumInformation::TBlock* block = song_.DrumInfo->Item(i);
      if (!block) block = song_.DrumInfo->NewBlock();
      f.Fetch(block->data(), kDrumBlockSize);
    }
    return;
  }
  uint8_t t[288], names[288];
  f.Fetch(t, 288);
  // These bytes lie between the two 288-byte tables, so the order of the three reads matters. P is
  // 32 in all versions that come here.
  f.Fetch(r_.DrumDisplay.data(), static_cast<size_t>(r_.P));
  f.Fetch(names, 288);
  if (v >= 251) f.Skip(v <= 275 ? 128 : 256);
  TDrumInformation::TBlock block{};
  for (int32_t n = 0; n < 128; ++n) {
    const int32_t d = t[n];
    // A note with slot 0 or a slot above 32 has no drum, and its entries stay zero. This also
    // keeps the indexes below inside the tables.
    if (d < 1 || d > 32) continue;
    // Slots count from 1, so the first byte of slot d is at 127 + d. Slot 3 takes bytes 130, 162,
    // 196, 197 and 258 of t, and its name starts at byte 18 of names.
    block[static_cast<size_t>(n)] = t[127 + d];
    block[static_cast<size_t>(128 + n)] = t[159 + d];
    block[static_cast<size_t>(256 + 2 * n)] = t[190 + 2 * d];
    block[static_cast<size_t>(257 + 2 * n)] = t[191 + 2 * d];
    block[static_cast<size_t>(512 + n)] = t[255 + d];
    const uint8_t* name = names + 9 * (d - 1);
    // A name has 9 bytes, a length and up to 8 characters, and moves into an entry of 17 bytes,
    // the rest of which stays zero.
    const size_t len = std::min<size_t>(name[0], 8);
    uint8_t* to = block.data() + 640 + 17 * n;
    to[0] = static_cast<uint8_t>(len);
    std::memcpy(to + 1, name + 1, len);
  }
  // Both drum sets get the same block, so a part looks the same whichever set ApplyOldSongRecord
  // chooses for it.
  for (int32_t i = 0; i < 2; ++i) {
    TDrumInformation::TBlock* b = song_.DrumInfo->Item(i);
    if (!b) b = song_.DrumInfo->NewBlock();
    *b = block;
  }
}

void TOldSongImport::ReadOldFonts() {
  const int32_t v = r_.Version;
  if (v < 261) {
    song_.ResetFontTable();
    return;
  }
  TOldSongFile& f = file_;
  const int32_t F = ExtraFonts(v);
  // The file has all these records whether used or not; j says how many count. In version 300 that
  // is 11 + 8 = 19 records of 76 bytes, 1444 bytes in all.
  const int32_t stored = 11 + F;
  const int32_t j = f.I16();
  if (j < 0 || j > stored) throw EQuor("The older song file is damaged: it names " + std::to_string(j) + " fonts.");
  f.NeedRecords(stored, 76);
  song_.Fonts->PredefinedCount = F + 1;
  auto& table = song_.Fonts->FontTable;
  // Entry 0 is a default font made here and the file's fonts follow from 1, so the table has one
  // entry more than j.
  table.assign(static_cast<size_t>(j) + 1, TSongFontRec{});
  InitSongFontRec(15, nullptr, table[0].LogFont);
  table[0].SetKindName("");
  std::array<uint8_t, 76> rec;
  for (int32_t i = 0; i < stored; ++i) {
    // Records past j are read and dropped, because the next section starts after the last of them.
    f.Fetch(rec.data(), rec.size());
    if (i < j) table[static_cast<size_t>(i) + 1] = ConvertOldFontRec(rec);
  }
}

// Each chunk is a 28-byte head and its content. The head holds the chunk's size with the head
// included, a name field of 20 bytes and the file position of a packed block.
void TOldSongImport::ReadOldEmbeddedChunks() {
  TOldSongFile& f = file_;
  const int32_t count = f.I16();
  if (count <= 0) return;
  f.NeedRecords(count, 28);
  for (int32_t i = 0; i < count; ++i) {
    const int64_t p = f.Pos();
    uint8_t head[28];
    f.Fetch(head, 28);
    const int64_t size = static_cast<int32_t>(LoadU32Le(head));
    // A size below 28 would move the position back into the head or before it, and one beyond the
    // file's end would leave the file. Negative sizes fail the first test.
    if (size < 28 || size > f.Size() - p) OldSongReadError();
    const std::string name = FieldString(head + 4, 20);
    const int64_t blockPos = static_cast<int32_t>(LoadU32Le(head + 24));
    if (name == "WaveChunk") {
      // A block that cannot be unpacked is traced and the import goes on.
      if (!UnpackAudioBlock(packer_, blockPos, f.FileName()))
        DebugTrace("older song: the packed audio block could not be unpacked");
    } else if (name == "zip") {
      fs::path notes;
      NewScratchName(ScratchFileManager(), "zip", true, notes);
      // The scratch file has its owner before the copy starts. When the copy fails, the empty
      // TScratchFile takes its place and the notes count as absent.
      Notes = TScratchFile(notes);
      if (!CopyFileRange(f, p + 28, size - 28, notes)) Notes = TScratchFile();
    }
    // The tool programs some versions carried ("tzan32.exe", "filters.exe")
    // and anything unknown are passed over.
    f.SetPosition(p + size);
  }
}

// Regions come first, then the wave names. Versions before 280 do not come here, as they have
// neither count.
void TOldSongImport::ReadOldAudio() {
  TOldSongFile& f = file_;
  if (r_.RegionCount > 0) {
    f.NeedRecords(r_.RegionCount, r_.Version >= 310 ? 36 : r_.Version >= 283 ? 118 : 40);
    if (!song_.Regions->LoadFromFile(r_.Version, f, r_.RegionCount)) OldSongReadError();
  }
  if (r_.WaveCount <= 0) return;
  // Five bytes is the least a wave record takes: a four-byte key and a length byte with an empty
  // name.
  f.NeedRecords(r_.WaveCount, 5);
  // Made absolute first, since a file name given without a folder has an empty parent path.
  const fs::path songFolder = fs::absolute(f.FileName()).parent_path();
  for (int32_t i = 0; i < r_.WaveCount; ++i) {
    const int32_t key = f.I32();
    const uint8_t len = f.U8();
    std::string raw(len, '\0');
    f.Fetch(raw.data(), len);
    const std::string stored = Cp1252ToUtf8(raw);
    // Tries one place; a file that is not there is no error here.
    auto tryImport = [&](const fs::path& path) {
      try {
        return ImportWaveFile(*song_.Waves, key, path) >= 0;
      } catch (const EQuor& e) {
        // An EQuor whose text starts with "Error 25" counts as not found and lets the next place
        // be tried; any other one ends the import.
        if (std::string(e.what()).rfind("Error 25", 0) != 0) throw;
        return false;
      }
    };
    // The places are tried in a fixed order, and the first success ends the search: the stored
    // path if absolute, the data folder, the song's folder, the program's folder.
    if (fs::path(stored).is_absolute() && tryImport(stored)) continue;
    // Both separators are looked for, as a stored Windows path has backslashes that other systems
    // do not treat as separators.
    const size_t cut = stored.find_last_of("\\/");
    const std::string name = cut == std::string::npos ? stored : stored.substr(cut + 1);
    if (!IsBareFileName(name)) {
      DebugTrace("older song: wave file name \"" + stored + "\" refused");
      continue;
    }
    if (tryImport(DataFolderPath() / name)) continue;
    if (tryImport(songFolder / name)) continue;
    if (!tryImport(ProgramDir() / name)) DebugTrace("older song: wave file \"" + stored + "\" not found");
  }
}

void TOldSongImport::ReadOldDrumSettings() {
  drumSettings_.Clear();
  if (r_.Version < 295) return;
  TOldSongFile& f = file_;
  const int32_t n = f.U16();
  f.NeedRecords(n, 5);
  uint8_t rec[5];
  for (int32_t i = 0; i < n; ++i) {
    f.Fetch(rec, 5);
    drumSettings_.Add(rec);
  }
}

// One byte per value, 255 meaning not set. Bytes 0 to 7 are controllers 0 to 7 of category 8. Byte
// 9, byte 10 and the last byte form the program entry, which is set as a whole and dropped when
// byte 10 is 255. The tables give the meaning of the remaining bytes.
void TOldSongImport::ApplyIniRecord(int32_t line, const uint8_t* rec, bool twenty) {
  TIniValManager& values = song_.Lines->InitialValues;
  if (rec[10] != 255) values.SetProgram(line, rec[9], rec[twenty ? 19 : 18], rec[10]);
  struct TSlot {
    uint16_t Category, Controller;
  };
  // Indexed by j - 8. The two {0, 0} entries stand for bytes 9 and 10, which the loop skips.
  static constexpr TSlot k19[] = {{3, 5}, {0, 0}, {0, 0}, {3, 7}, {3, 10}, {3, 93}, {3, 91}, {20, 1}, {3, 65}, {20, 127}};
  // The longer record has {3, 94} put in at byte 15, which moves the later values up by one: {20,
  // 1} is byte 15 of a 19-byte record and byte 16 of a 20-byte one.
  static constexpr TSlot k20[] = {{3, 5}, {0, 0}, {0, 0}, {3, 7}, {3, 10}, {3, 93}, {3, 91}, {3, 94}, {20, 1}, {3, 65}, {20, 127}};
  const int32_t last = 18;  // slot 18 of a 19-byte record is the bank LSB
  // Stops before the last byte, which SetProgram has already taken: at 17 for 19 bytes and at 18
  // for 20, the last entries of k19 and k20.
  for (int32_t j = 0; j <= (twenty ? last : last - 1); ++j) {
    if (j == 9 || j == 10 || rec[j] == 255) continue;
    if (j < 8) {
      values.SetValue(line, 8, static_cast<uint16_t>(j), rec[j]);
    } else {
      const TSlot& s = twenty ? k20[j - 8] : k19[j - 8];
      values.SetValue(line, s.Category, s.Controller, rec[j]);
    }
  }
}

// Must run after ReadOldSongBody, which leaves the file at the part records, and before
// ApplyOldSongRecord, which walks through the parts added here.
void TOldSongImport::ReadOldPartsAndValues() {
  TOldSongFile& f = file_;
  const int32_t v = r_.Version;
  song_.Lines->InitialValues.Clear();
  // This manager is shared beyond the song, so values from an earlier import would otherwise
  // remain.
  GlobalIniValManager().Clear();
  const int32_t size = v >= 297 ? 64 : v == 296 ? 43 : 40;
  f.NeedRecords(r_.PartCount, size);
  std::vector<uint8_t> b(static_cast<size_t>(size));
  for (int32_t i = 0; i < r_.PartCount; ++i) {  // 37
    f.Fetch(b.data(), b.size());
    const int32_t number = static_cast<int16_t>(LoadU16Le(b.data()));
    // The number indexes tables of kParts entries below, so a record outside them is left out. Its
    // bytes are already read, and the next record follows.
    if (number < 0 || number >= kParts) {
      DebugTrace("older song: part record numbered " + std::to_string(number) + " ignored");
      continue;
    }
    // In all three forms the metrics are five words after the last name: 28 is 7 + 21, 23 is 2 +
    // 21, and 44 is 23 + 21 with the short name between.
    const int32_t nameAt = size == 40 ? 7 : 2;
    const int32_t metrics = size == 64 ? 44 : size == 43 ? 23 : 28;
    const std::string name = FieldString(b.data() + nameAt, 21);
    const std::string shortName = size == 64 ? FieldString(b.data() + 23, 21) : name;
    auto word = [&](int32_t at) { return static_cast<int16_t>(LoadU16Le(b.data() + at)); };
    std::array<uint8_t, kMaxTabStrings> tuning{};
    int32_t strings = 0;
    // The 40-byte form has no strings, so the count stays 0 and the tuning stays zero.
    if (size != 40) {
      strings = word(size == 64 ? 54 : 33);
      std::memcpy(tuning.data(), b.data() + (size == 64 ? 56 : 35), 8);
    }
    const int32_t line = r_.PartTables[4][static_cast<size_t>(number)];
    if (!song_.Parts->AddOldPart(number, line, name, shortName, word(metrics), word(metrics + 2), word(metrics + 4),
                                 word(metrics + 6), word(metrics + 8), strings, tuning)) {
      DebugTrace("older song: second part record numbered " + std::to_string(number) + " ignored");
      continue;
    }
    r_.PartsRead.Include(number);
    // Version 250 has no section of initial values; the program and controller 7 are in the part
    // record itself. The bank is given as 255, not set.
    if (v == 250) {
      song_.Lines->InitialValues.SetProgram(number, 255, 255, b[38]);
      song_.Lines->InitialValues.SetValue(number, kIniCatController, 7, b[5]);
    }
  }
  // 38: initial values of the lines
  if (v == 250) return;
  if (v <= 296) {
    const int32_t m = v <= 273 ? 16 : v <= 291 ? 32 : 255;
    uint8_t rec[19];
    for (int32_t i = 0; i < m; ++i) {
      // Every row is read, but a row without an accepted part record of its number is not applied.
      f.Fetch(rec, 19);
      if (r_.PartsRead.Contains(i)) ApplyIniRecord(i, rec, false);
    }
  } else if (v <= 300) {
    uint8_t rec[20];
    for (int32_t i = 0; i < kParts; ++i) {
      f.Fetch(rec, 20);
      ApplyIniRecord(i, rec, true);
    }
  } else if (!song_.Lines->InitialValues.LoadFromFile(f, v)) {
    OldSongReadError();
  }
  // Global values: what audio parts of a line had for volume and pan.
  if (v >= 301) {
    if (!GlobalIniValManager().LoadFromFile(f, v)) OldSongReadError();
  } else if (v >= 282) {
    uint8_t rec[4];
    for (int32_t i = 0; i < r_.P; ++i) {
      f.Fetch(rec, 4);
      // The file has a row for each of the P lines, and those past the first 16 are read without
      // being used.
      if (i >= 16) continue;
      if (rec[0] != 255) GlobalIniValManager().SetValue(i, 12, 1, rec[0]);
      if (rec[1] != 255) GlobalIniValManager().SetValue(i, 12, 2, rec[1]);
    }
  }
}

// Needs the parts from ReadOldPartsAndValues, and must come before the music: Run asks for the
// kind of each part, which is set here, when it reads the notes.
void TOldSongImport::ApplyOldSongRecord() {
  const int32_t v = r_.Version;
  int32_t index = -1;
  TSinglePartData* part = nullptr;
  while (song_.Parts->NextPart(index, part)) {
    // Safe as an index into the 255-entry tables for the parts added by this import, whose numbers
    // were checked to be 0 to 254.
    const auto i = static_cast<size_t>(part->Key);
    part->ReservedA = static_cast<int8_t>(r_.PartTables[0][i]);
    part->PartTranspose = static_cast<int8_t>(r_.PartTables[1][i]);
    part->Line = r_.PartTables[4][i];
    part->VoiceStemDirections = r_.StemDirections[i];
    part->Kind = r_.Kinds[i];
    part->ReservedB = part->Kind != kPartMidi ? 0 : -1;
    part->DrumDisplay = r_.DrumDisplay[i];
    if (v >= 264 && !r_.PartPages.empty()) {
      // There can be fewer page records than parts, 16 up to version 273 for example; a part
      // beyond them takes the first record.
      const auto& page = i < r_.PartPages.size() ? r_.PartPages[i] : r_.PartPages[0];
      part->PageFormat = {page[0], page[1], page[2], page[3]};
    } else {
      part->PageFormat = {DoubleToReal48(1.0), DoubleToReal48(0.0), DoubleToReal48(1.0), DoubleToReal48(0.0)};
    }
    if (mappings_.Parts[i]) part->StaffBreaks = BitsToStaffBreaks(*mappings_.Parts[i]);
    // A line is a byte and can be 255, one past the end of LineModes; such a line counts as mode
    // 0.
    const int32_t lineMode = part->Line < kParts ? r_.LineModes[static_cast<size_t>(part->Line)] : 0;
    part->DrumSet = lineMode >= 2 ? 1 : 0;
  }
  // Has to come before the drum settings below, which look for a drum line through GetMode.
  for (int32_t line = 0; line < kParts; ++line) song_.Lines->LineModes.SetMode(line, r_.LineModes[static_cast<size_t>(line)]);

  song_.PlayArea->A = r_.PlayA;
  song_.PlayArea->B = r_.PlayB;
  const double tempo = r_.TempoInt + r_.TempoFrac / 4096.0;
  // A tempo of zero would give no usable time per beat, so 100 is set in its place.
  if (tempo > 0) {
    song_.InitialTempo->SetTempo(tempo);
  } else {
    DebugTrace("older song: initial tempo 0 taken as 100");
    song_.InitialTempo->SetTempo(100);
  }

  TSongAttributes& a = *song_.Attributes;
  a.SongName = r_.SongName;
  a.MainTitle = r_.MainTitle;
  a.SubTitle = r_.SubTitle;
  a.RefTitle = r_.RefTitle;
  a.Composer = r_.Composer;
  a.Arranger = r_.Arranger;
  a.RightsLine = r_.RightsLine;
  a.ScorePageFormat = ConvertOldPageFormat(r_.Pages[0]);
  a.PartPageFormat = ConvertOldPageFormat(r_.Pages[1]);
  a.LyricDistToStaff = r_.LyricDistToStaff;
  a.LyricLineDist = r_.LyricLineDist;
  a.ChordSymbolY = -36;
  // Setting 2 gives mode 2 with a frame; 0 and negative settings give mode 1 without one.
  a.BarNumberFrame = r_.BarNumberSetting == 2 ? 1 : 0;
  a.BarNumberMode = static_cast<uint8_t>(std::max<int32_t>(r_.BarNumberSetting, 1));
  a.SpacingMode = r_.SpacingMode;
  a.MinBeamAngle = Real48ToDouble(r_.MinBeamAngle);
  a.MaxBeamAngle = Real48ToDouble(r_.MaxBeamAngle);
  a.MinPitchInterval = r_.MinPitchInterval;
  a.MinStemLength = r_.MinStemLength;
  a.StaffBreaks = BarSystemsToStaffBreaks(mappings_.Score);

  TSystemsManager& systems = *song_.Systems;
  systems.Clear();
  systems.Current = 0;
  // A layout outside 1 to 6 is taken as 1, which keeps the index into the six connection tables in
  // range.
  const int32_t layout = r_.Layout >= 1 && r_.Layout <= 6 ? r_.Layout : 1;
  const std::vector<uint8_t>& connections = r_.Connections[static_cast<size_t>(layout) - 1];
  int32_t placed = 0;
  TBigSet seen;
  // j counts the file's positions and placed the song's, so the staves close up where one is left
  // out while each keeps its own connections. With the order 4, 9, 2 and no part 9, part 2 lands
  // at position 1 with the connections stored for position 2.
  for (size_t j = 0; j < r_.StaffOrder.size() && j < kParts; ++j) {
    const int32_t number = r_.StaffOrder[j];
    if (number == -1) break;
    // Staves of parts the song does not have are left out.
    if (!song_.Parts->FindPart(number) || seen.Contains(number)) continue;
    seen.Include(number);
    systems.PlacePart(0, number, placed);
    for (int32_t k = 0; k < kConnectionCount; ++k)
      systems.SetConnection(0, placed, k, connections[j * 5 + static_cast<size_t>(k)]);
    ++placed;
  }

  // Drum settings go to the first drum line a part plays on.
  index = -1;
  while (song_.Parts->NextPart(index, part)) {
    // Mode 0 is not a drum line. The break below ends the walk after the first part that passes,
    // so the settings are given to one line.
    if (song_.Lines->LineModes.GetMode(part->Line) < 1) continue;
    for (const auto& item : drumSettings_.Items())
      song_.Lines->InitialValues.SetValue(part->Line, 9, static_cast<uint16_t>(item[0] * 256 + item[1]), item[4]);
    break;
  }
}

// The size is checked against the bytes left before the buffer is made, so a false size cannot ask
// for a huge one.
std::vector<uint8_t> TOldSongImport::ReadOldSysexBlock(int32_t size) {
  file_.NeedRecords(size, 1);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  file_.Fetch(bytes.data(), bytes.size());
  return bytes;
}

// Works on the bars from song_.Head, so Run calls it after the music is read, and for versions
// before 296 alone.
void TOldSongImport::MergeOldBankSelects() {
  int32_t index = -1;
  TSinglePartData* part = nullptr;
  while (song_.Parts->NextPart(index, part)) {
    uint8_t msb, lsb, program;
    song_.Lines->InitialValues.GetProgram(part->Line, msb, lsb, program);
    MergeBankSelectIntoPatches(song_.Head, part->Key, msb, lsb);
  }
}

// Runs the import in the order of the file, then completes the song. False comes from
// ReadOldSongBody before the song is touched; an exception after that can leave the song partly
// filled.
bool TOldSongImport::Run(const fs::path& fileName, std::unique_ptr<TSyxList>& sysex, int32_t& version) {
  if (!ReadOldSongBody(fileName, version)) return false;
  const int32_t v = version;
  song_.Modified = 0;
  ReadOldPartsAndValues();
  ApplyOldSongRecord();

  TOldMusicReader music(song_, file_, v);
  bool anyMusic = r_.EventCount > 0;
  for (int32_t i = 0; i < r_.P; ++i)
    anyMusic = anyMusic || r_.NoteCounts[static_cast<size_t>(i)] > 0 || r_.RestCounts[static_cast<size_t>(i)] > 0;
  // Notes, rests and events need a bar to go into. No bars and no music is accepted, and the song
  // then gets one empty bar below.
  if (r_.BarCount == 0 && anyMusic) throw EQuor("The older song file is damaged: it has music but no bars.");
  // The bars come first because what follows is placed in them. Notes and rests then alternate
  // part by part, as stored, and the bar events follow for all parts together.
  music.ReadOldBarHeads(r_.BarCount, r_.MarkCount);
  for (int32_t i = 0; i < r_.P; ++i) {
    music.ReadOldNotes(i, song_.Parts->PartKindOf(i) == kPartAudio, r_.NoteCounts[static_cast<size_t>(i)]);
    music.ReadOldRests(i, r_.RestCounts[static_cast<size_t>(i)]);
  }
  music.ReadOldBarEvents(r_.EventCount);
  // Scaling and cleaning work on the events just read, so both wait until ReadOldBarEvents is
  // done.
  music.ScaleOldEventTicks();
  music.CleanOldBarEvents();
  for (size_t i = 0; i < r_.BlockSizes.size(); ++i) {
    // Sizes of 0 have no bytes in the file. Every other block is read to move past it, but the
    // first alone becomes the SysEx list.
    if (r_.BlockSizes[i] <= 0) continue;
    std::vector<uint8_t> block = ReadOldSysexBlock(r_.BlockSizes[i]);
    if (i == 0) sysex = SplitSysexMessages(block);
  }
  // The length is read first and that many bytes are then passed over.
  if (v >= 291) file_.Skip(file_.I32());
  // These two versions keep the embedded chunks here, after the SysEx blocks; from 304 they follow
  // the fonts and are read in ReadOldSongBody.
  if (v == 302 || v == 303) ReadOldEmbeddedChunks();
  music.ReadOldSymbols();
  file_.Close();

  if (!song_.Head) {
    // A song needs a bar; an empty old song gets one of 4/4.
    NewBarChain(1, song_.Head, nullptr, 4, 4, nullptr, song_.BarsChanged);
    song_.Tail = song_.Head;
  }
  // The format stores spelling 255 ("from the key") on most notes, and a
  // note of that spelling is not saved: spell them as the MIDI import does.
  if (music.FirstUnspelledBar < music.Bars.size())
    Museq_B::SpellNotesOfParts(song_, music.Bars[music.FirstUnspelledBar], INT32_MAX, music.UnspelledParts);
  // From here on the code relies on a first bar, which the block for empty songs above guarantees.
  song_.UpdateAllClefs();
  if (v < 296) MergeOldBankSelects();
  // Files from 293 brought their passages, loaded before there were bars; older ones have none and
  // get the default set.
  if (v >= 293)
    song_.RebuildPassagesAfterLoad();
  else
    song_.CreateDefaultPassages();
  song_.GridStep = 0;
  // One step is 192 ticks. With 768 ticks per quarter, a 4/4 bar of 3072 ticks gives 16 steps.
  song_.GridSteps = static_cast<uint8_t>(BarLengthTicks(song_.Head) / 192);
  song_.GridDenominator = song_.Head->Denominator;
  song_.GridNumerator = song_.Head->Numerator;
  {
    // The inner block ends the guard right after the timing is computed, before Run returns.
    Museq_A::TEditGuard edit(song_);
    song_.ComputeTiming(nullptr);
  }
  return true;
}

}  // namespace

// Reads 15 bytes: a length of at least 14, the nine letters, a byte that is not looked at, and the
// version text. On success the stream stands right behind them, where ReadOldSongBody goes on. In
// every refusal version stays -1.
bool CheckOldSongHeader(int32_t& version, TStream& file) {
  version = -1;
  uint8_t h[15];
  if (file.Read(h, 15) != 15) return false;
  if (h[0] < 14) return false;
  if (std::memcmp(h + 1, "QUORVELLE", 9) != 0) return false;
  // "3.04": the digits around the point (whatever stands there) make 304.
  const uint8_t* d = h + 11;
  // Index 1, the point, is left out, so any character may stand there. The digits are tested first
  // because the sum below would turn other characters into a wrong number.
  for (int i : {0, 2, 3})
    if (d[i] < '0' || d[i] > '9') return false;
  const int32_t number = (d[0] - '0') * 100 + (d[2] - '0') * 10 + (d[3] - '0');
  if (!AcceptedVersion(number)) return false;
  version = number;
  return true;
}

// The outputs are cleared first, so nothing from an earlier call remains when the import is
// refused. The notes file belongs to the import until Release, and from then on to the caller.
bool ImportOldSongFile(Museq_A& song, const fs::path& fileName, std::unique_ptr<TSyxList>& sysex, int32_t& version,
                       fs::path& notesFile, TPackerProgress* packer) {
  sysex.reset();
  notesFile.clear();
  version = -1;
  TOldSongImport import(song, packer);
  if (!import.Run(fileName, sysex, version)) return false;
  notesFile = import.Notes.Release();
  return true;
}

// Reads the shared manager that ReadOldPartsAndValues clears and refills at each import.
int32_t GetGlobalIniValue(int32_t line, uint16_t category, uint16_t controller) {
  return GlobalIniValManager().GetValue(line, category, controller);
}

// ---- Record conversions --------------------------------------------------------------

TOldPageRecord WidenOldPageRecord(std::span<const uint8_t> s) {
  TOldPageRecord w{};
  // The arguments are target offset, source offset and length. Bytes that no copy reaches stay
  // zero from the initialisation.
  auto copy = [&](size_t to, size_t from, size_t n) { std::memcpy(w.data() + to, s.data() + from, n); };
  auto real = [&](size_t to, double value) {
    const TReal48 r = DoubleToReal48(value);
    std::memcpy(w.data() + to, r.data(), 6);
  };
  // A record of 160 bytes already has the wide layout and is taken as it is.
  if (s.size() >= 160) {
    std::memcpy(w.data(), s.data(), 160);
    return w;
  }
  const bool r154 = s.size() >= 154;
  copy(0, 0, 24);    // R0 R6 R12 R18
  copy(24, 30, 12);  // R24 R30 from R30 R36
  copy(36, 42, 6);   // W36 W38 W40 from W42 W44 W46
  // The old record has one indent, at 24. It goes to 42 here and to 110 below, so the first and
  // the later systems start at the same left edge.
  copy(42, 24, 6);   // R42 from R24
  copy(48, 48, 48);  // R48 ... R90
  // The fourth text gets fixed positions, 0.0 across and 10.0 down, in both short forms; the 12
  // bytes a 154-byte record has at 96 are passed over.
  real(96, 0.0);
  real(102, 10.0);
  copy(108, r154 ? 108 : 96, 2);  // W108
  copy(110, 24, 6);                // R110 from R24
  // Five reals. Their source ends at 140 in a 154-byte record and at 128 in a 130-byte one, where
  // the last word follows directly.
  copy(116, r154 ? 110 : 98, 30);  // R116 ... R140
  real(146, 0.0);
  real(152, 10.0);
  copy(158, r154 ? 152 : 128, 2);  // W158
  return w;
}

// R and W take byte offsets in the 160-byte layout. Text positions are stored relative to the
// margins, so R(6) is added to those measured across and R(0) to those measured down.
TPageFormatRec ConvertOldPageFormat(const TOldPageRecord& rec) {
  auto R = [&](size_t at) { return Real48ToDouble(RealAt(rec.data() + at)); };
  auto W = [&](size_t at) { return static_cast<int16_t>(LoadU16Le(rec.data() + at)); };
  TPageFormatRec f;
  // The width at 36 is in 96ths and grows with the scale: 620 at scale 1.0 gives 620 / 96, about
  // 6.46, to the right of the margin.
  f.RightEdge = R(6) + R(18) * W(36) / 96;
  f.FirstIndent = R(6) + R(42);
  f.LeftEdge = R(6) + R(110);
  f.PartNameX = f.FirstIndent / 2;
  f.ShortNameX = f.LeftEdge / 2;
  f.Scale = R(18);
  f.TitleY = R(48) + R(0);
  f.SubTitleY = R(54) + R(0);
  f.Text2Right = static_cast<float>(R(60));
  f.Text2Y = static_cast<float>(R(66) + R(0));
  f.Text3Right = static_cast<float>(R(72));
  f.Text3Y = static_cast<float>(R(78) + R(0));
  f.FirstTop = R(84);
  f.FirstDistance = R(90);
  f.Text4X = static_cast<float>(R(96) + R(6));
  f.Text4Y = static_cast<float>(R(102) + R(0));
  f.PartNameFirstX = static_cast<float>(R(6) + R(24));
  f.PartNameFirstY = static_cast<float>(R(30));
  f.PartNameCentred = 0;
  f.HeaderY = R(116) + R(0);
  f.OtherTop = R(122);
  f.OtherDistance = R(128);
  f.PageNumRight = static_cast<float>(R(134));
  f.PageNumY = static_cast<float>(R(140) + R(0));
  f.Text4OtherX = static_cast<float>(R(146) + R(6));
  f.Text4OtherY = static_cast<float>(R(152) + R(0));
  // The old format has one position for the part name, which serves for the first page and the
  // others alike.
  f.PartNameOtherX = f.PartNameFirstX;
  f.PartNameOtherY = f.PartNameFirstY;
  f.Reserved161 = W(158);
  return f;
}

TSongFontRec ConvertOldFontRec(std::span<const uint8_t, 76> rec) {
  TSongFontRec f;
  f.SetKindName(FieldString(rec.data(), 26));
  TLogFontA& lf = f.LogFont;
  // Sign-extended from 16 to 32 bits, so that a negative height stays negative.
  auto word = [&](size_t at) { return static_cast<int32_t>(static_cast<int16_t>(LoadU16Le(rec.data() + at))); };
  lf.Height = word(26);
  lf.Width = word(28);
  lf.Escapement = word(30);
  lf.Orientation = word(32);
  lf.Weight = word(34);
  lf.Italic = rec[36];
  lf.Underline = rec[37];
  lf.StrikeOut = rec[38];
  lf.CharSet = rec[39];
  lf.OutPrecision = rec[40];
  lf.ClipPrecision = rec[41];
  lf.Quality = rec[42];
  lf.PitchAndFamily = rec[43];
  lf.FaceName.fill(0);
  // Copies at most 31 characters, so the zero from the fill always ends the name, even when the
  // stored one has no end.
  for (size_t i = 0; i < 31 && rec[44 + i] != 0; ++i) lf.FaceName[i] = rec[44 + i];
  return f;
}

// Bar 0 always starts a system, and a further break is noted wherever the number changes. The
// numbers 1, 1, 2, 2, 0, 0 and so on give breaks at 0, 2 and 4. Which way a number changes does
// not matter.
TBarNumStaffbreaks BarSystemsToStaffBreaks(std::span<const int32_t, 1001> s) {
  std::vector<int32_t> breaks{0};
  for (int32_t i = 0; i < 1000; ++i)
    if (s[static_cast<size_t>(i)] != s[static_cast<size_t>(i) + 1]) breaks.push_back(i + 1);
  TBarNumStaffbreaks result;
  result.LoadBreaks(breaks);
  return result;
}

// Four bars to a byte, in its low four bits: bar 6 is bit 2 of byte 1, and bar 1000 is bit 0 of
// the last byte. The set bits are summed into system numbers, so with bar 6 alone marked, bars 0
// to 5 are system 1 and the breaks come out as 0 and 6.
TBarNumStaffbreaks BitsToStaffBreaks(std::span<const uint8_t, 251> bits) {
  std::array<int32_t, 1001> s{};
  s[0] = 1;
  for (int32_t i = 1; i <= 1000; ++i)
    s[static_cast<size_t>(i)] = s[static_cast<size_t>(i) - 1] + ((bits[static_cast<size_t>(i / 4)] >> (i % 4)) & 1);
  // The systems after the last break are counted again from 0.
  const int32_t last = s[1000];
  for (int32_t i = 1000; i >= 1 && s[static_cast<size_t>(i)] == last; --i) s[static_cast<size_t>(i)] = 0;
  return BarSystemsToStaffBreaks(s);
}

}  // namespace quor
