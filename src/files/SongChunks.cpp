/*
 * Writes a song's parts, lines, attributes, fonts, drum blocks, score systems, play area and
 * collection references as RIFF chunks, and reads them back. A writer gathers the fields in a byte
 * vector and puts that out as a chunk; the size of a surrounding list is patched once its content
 * is written. The reader finds handlers by chunk id, and a list's handler parses the nested chunks
 * with that list's own table. Order inside a list matters, because later chunks attach to the
 * part, staff entry or port read last. Writer and handler of a chunk must agree on field order and
 * widths.
 */
#include "files/SongChunks.h"

#include <algorithm>

#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"
#include "platform/TextCodec.h"
#include "song/Museq.h"
#include "song/PartDataUnit.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"
#include "base/BigSet.h"

namespace quor {

namespace {

constexpr size_t kPartHeadBytes = 82;
constexpr size_t kIniValBytes = 12;
constexpr size_t kInstrumentBytes = 32;
constexpr size_t kScoreEntryBytes = 9;
constexpr size_t kRangeBytes = 8;
constexpr size_t kPlayAreaBytes = 12;
// The top two bits of the stored staff kind word carry the number flags, so a staff kind itself
// has only the lower 30 bits.
constexpr uint32_t kNumberRangeBit = 1u << 31;
constexpr uint32_t kNumberForceKeyBit = 1u << 30;
// Song versions from this one store the instrument key in "ibnd".
constexpr uint32_t kFirstVersionWithInstrumentKey = 3;

void PutGuid(TByteWriter& w, const TGuid& g) { w.Bytes(g.Bytes.data(), g.Bytes.size()); }
TGuid GetGuid(TByteReader& r) {
  TGuid g;
  r.Bytes(g.Bytes.data(), g.Bytes.size());
  return g;
}

// Returns void, so a handler can report and leave in one statement; the message does not stop the
// parsing of later chunks.
void Trace(const std::string& text) { DebugTrace("song reader: " + text); }

}  // namespace

// RIFF chunk sizes are 32-bit, so the bytes of one chunk must stay below 4 GiB.
void WriteBytesChunk(TStream& s, std::string_view id, const std::vector<uint8_t>& bytes) {
  RiffWriteChunk(s, id, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The length counts the converted bytes, not the UTF-8 ones: "Café" is 5 bytes in UTF-8 but is
// stored as length 4 and 4 bytes. There is no terminator.
void WriteLengthString(TByteWriter& w, const std::string& utf8) {
  const std::string bytes = Utf8ToCp1252(utf8);
  w.I32(static_cast<int32_t>(bytes.size()));
  w.Bytes(bytes.data(), bytes.size());
}

// On false the text is empty and the reader stands wherever the failure left it, past the length
// word when that could be read. The start of the next field is then unknown, so callers stop
// reading the chunk.
bool ReadLengthString(TByteReader& r, std::string& utf8) {
  utf8.clear();
  const int32_t n = r.I32();
  // Checked before View is asked for the bytes: a length of 10 with 6 bytes left is refused, as is
  // a negative one or a length word that is itself cut short.
  if (r.Failed() || n < 0 || static_cast<size_t>(n) > r.Remaining()) return false;
  auto bytes = r.View(static_cast<size_t>(n));
  utf8 = Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return true;
}

// ---- Writers ------------------------------------------------------------------------

void WritePartData(TStream& stream, const TPartData& parts) {
  for (int32_t i = 0; i < parts.Count(); ++i) {
    const TSinglePartData* p = parts.PartAt(i);
    if (!p) continue;
    const int64_t list = RiffWriteListHeader(stream, "LIST", "SPAD");
    std::vector<uint8_t> b;
    TByteWriter w(b);
    w.I32(p->Key);
    w.I32(p->Height);
    w.I32(p->StaffOffset);
    w.I32(p->StaffGap);
    // Both flag bits are cleared first, so a stray high bit in StaffKind cannot be read back as a
    // number flag; they are set again only for numbered staves.
    uint32_t kind = static_cast<uint32_t>(p->StaffKind) & ~(kNumberRangeBit | kNumberForceKeyBit);
    if (p->StaffKind == kStaffNumbered) {
      if (p->NumberRange) kind |= kNumberRangeBit;
      if (p->NumberForceKey) kind |= kNumberForceKeyBit;
    }
    w.U32(kind);
    w.I32(p->StringCount);
    w.Bytes(p->Tuning.data(), p->Tuning.size());
    w.I32(p->PartTranspose);
    w.I32(p->Line);
    // Only state 2 survives saving; any other state is stored as 0, and the reader keeps just that
    // bit.
    w.U8(p->RecordState == 2 ? 2 : 0);
    for (int8_t d : p->VoiceStemDirections) w.I8(d);
    w.U8(p->Kind);
    w.I32(p->DrumDisplay);
    w.I32(p->DrumSet);
    for (const TReal48& r : p->PageFormat) w.Bytes(r.data(), r.size());
    w.I32(p->ReservedB);
    // The names vary in length and so come after the fixed fields, which keep their offsets
    // whatever the names are.
    WriteLengthString(w, p->Name);
    WriteLengthString(w, p->ShortName);
    // Must be the first chunk of the list: the reader creates the part from it and drops staff
    // breaks or a GUID that come before.
    WriteBytesChunk(stream, "pahe", b);
    WriteBytesChunk(stream, "bnsb", p->StaffBreaks.StoredBytes());
    // A null GUID is left out, so the reader's PartGuidsPresent tells whether a part really had
    // one stored.
    if (!p->PartGuid.IsNull()) RiffWriteChunk(stream, "pefg", p->PartGuid.Bytes.data(), 16);
    RiffPatchSize(stream, list);
  }
}

void WriteLineData(TStream& stream, const TLineData& lines, TBigSet& collections,
                   const TProgramWriteServices& services) {
  const int64_t list = RiffWriteListHeader(stream, "LIST", "LNDA");
  {
    std::vector<uint8_t> b;
    TByteWriter w(b);
    lines.InitialValues.ForEach([&](const TIniValRec& v) {
      w.I32(v.Line);
      w.U16(v.Category);
      w.U16(v.Controller);
      w.I32(v.Value);
    });
    WriteBytesChunk(stream, "iniv", b);
  }
  {
    std::vector<uint8_t> b;
    TByteWriter w(b);
    // The default mode leads and the line and mode pairs follow up to the chunk's end; no count is
    // stored.
    w.I32(lines.LineModes.DefaultMode);
    lines.LineModes.ForEach([&](const TIntegerRelation& m) {
      w.I32(m.Key);
      w.I32(m.Value);
    });
    WriteBytesChunk(stream, "lnmo", b);
  }
  {
    std::vector<uint8_t> b;
    TByteWriter w(b);
    lines.InitialBand.ForEach([&](const TInitialInstrument& inst) {
      // The program is resolved in local copies, so saving does not alter the instrument's own
      // word.
      int32_t word = inst.ProgramWord;
      TGuid guid;
      ResolveStoredProgram(inst.Key, word, guid, collections, services);
      w.I32(inst.Key);
      w.I32(word);
      PutGuid(w, guid);
      w.I16(inst.Transpose);
      w.I32(inst.InstrumentKey);
      w.I16(inst.BendRange);
    });
    WriteBytesChunk(stream, "ibnd", b);
  }
  RiffPatchSize(stream, list);
}

void WriteSongAttributes(TStream& stream, const TSongAttributes& a) {
  const int64_t list = RiffWriteListHeader(stream, "LIST", "SOAT");
  std::vector<uint8_t> b;
  TByteWriter w(b);
  WriteAttributesRecord(w, a);
  // Seven texts without tags: their order alone tells them apart, so ReadSongAttributes must list
  // them identically.
  for (const std::string* s : {&a.SongName, &a.MainTitle, &a.SubTitle, &a.RefTitle, &a.Composer, &a.Arranger,
                               &a.RightsLine})
    WriteLengthString(w, *s);
  WriteBytesChunk(stream, "attr", b);
  WriteBytesChunk(stream, "bnsb", a.StaffBreaks.StoredBytes());
  RiffPatchSize(stream, list);
}

void WriteSongFonts(TStream& stream, const TSongFontInformation& fonts) {
  std::vector<uint8_t> b;
  TByteWriter w(b);
  w.I32(fonts.PredefinedCount);
  for (const TSongFontRec& rec : fonts.FontTable) {
    const auto bytes = rec.ToBytes();
    w.Bytes(bytes.data(), bytes.size());
  }
  WriteBytesChunk(stream, "sofo", b);
}

void WriteDrumInfo(TStream& stream, const TDrumInformation& drums) {
  std::vector<uint8_t> b;
  TByteWriter w(b);
  // Blocks are stored end to end without a count or number; a block's position is its index.
  for (int32_t i = 0; i < drums.Count(); ++i) w.Bytes(drums.Item(i)->data(), kDrumBlockSize);
  WriteBytesChunk(stream, "drin", b);
}

void WriteScoreSystems(TStream& stream, const TSystemsManager& systems) {
  for (const TScoreSystem& def : systems.Definitions) {
    const int64_t list = RiffWriteListHeader(stream, "LIST", "SCOR");
    for (const TScoreStaffEntry& e : def.Entries) {
      std::vector<uint8_t> b;
      TByteWriter w(b);
      w.I32(e.Part);
      w.Bytes(e.Connections.data(), e.Connections.size());
      WriteBytesChunk(stream, "scpr", b);
      // No list and an empty list are different states: "supp" is written only where a list
      // exists, and the reader creates one for each "supp" it meets.
      if (!e.Suppressed) continue;
      // The writer appends to b, which still holds the "scpr" bytes.
      b.clear();
      e.Suppressed->ForEach([&](const TRange& r) {
        w.I32(r.Key);
        w.I32(r.Value);
      });
      WriteBytesChunk(stream, "supp", b);
    }
    RiffPatchSize(stream, list);
  }
}

void WritePlayArea(TStream& stream, const TPlayArea& area, const TinitialTempo& tempo) {
  std::vector<uint8_t> b;
  TByteWriter w(b);
  w.I16(area.A);
  w.I16(area.B);
  w.F64(tempo.TempoValue);
  WriteBytesChunk(stream, "plar", b);
}

void WriteCollectionRefs(TStream& stream, const TBigSet& collections, const IInstrumentCollections& installed) {
  std::vector<uint8_t> b;
  TByteWriter w(b);
  // Next moves index on to the following member; starting at -1 lets collection 0 be found.
  int32_t index = -1;
  while (collections.Next(index) >= 0) {
    PutGuid(w, installed.CollectionGuid(index));
    WriteLengthString(w, installed.CollectionName(index));
  }
  if (!b.empty()) WriteBytesChunk(stream, "rfco", b);
}

// ---- Reader handlers ------------------------------------------------------------------

TSongChunkReader::TSongChunkReader(TRiffParseContext* context, uint32_t songVersion)
    : TRiffReader(context), SongVersion(songVersion) {
  // The handlers capture this, so the tables serve only the object that built them. "bnsb" is also
  // in the attribute table; the enclosing list decides whether the breaks belong to a part or to
  // the song.
  partTable_ = {
      {"pahe", [this] { ReadPartHeader(); }},
      {"bnsb", [this] { ReadPartStaffBreaks(); }},
      {"pefg", [this] { ReadPartGuid(); }},
  };
  lineTable_ = {
      {"iniv", [this] { ReadInitialValues(); }},
      {"lnmo", [this] { ReadLineModes(); }},
      {"ibnd", [this] { ReadInitialBand(); }},
  };
  portTable_ = {
      {"poch", [this] { ReadPortChannels(); }},
      {"posy", [this] { ReadPortSysex(); }},
  };
  attributeTable_ = {
      {"attr", [this] { ReadSongAttributes(); }},
      {"bnsb", [this] { ReadSongStaffBreaks(); }},
  };
  scoreTable_ = {
      {"scpr", [this] { ReadScoreSystemHeader(); }},
      {"supp", [this] { ReadScoreSystemParts(); }},
  };
  rows_ = {
      {"LIST:SPAD",
       [this] {
         if (!Parts) Parts = std::make_unique<TPartData>();
         currentPart_ = nullptr;  // a part's chunks belong to its own list
         ParseChunks(partTable_);
         currentPart_ = nullptr;
       }},
      {"LIST:LNDA",
       [this] {
         // Created once, so a second list of this type adds to the same data instead of replacing
         // it.
         if (!Lines) Lines = std::make_unique<TLineData>();
         ParseChunks(lineTable_);
       }},
      {"LIST:PODA", [this] { ParseChunks(portTable_); }},
      {"LIST:SOAT", [this] { ParseChunks(attributeTable_); }},
      {"LIST:SCOR",
       [this] {
         if (!Systems) Systems = std::make_unique<TSystemsManager>();
         // Each list is one definition; it is added before parsing because the "scpr" and "supp"
         // handlers work on the last one.
         Systems->Definitions.emplace_back();
         inScore_ = true;
         ParseChunks(scoreTable_);
         inScore_ = false;
       }},
      {"sofo", [this] { ReadSongFonts(); }},
      {"drin", [this] { ReadDrumInfo(); }},
      {"plar", [this] { ReadPlayArea(); }},
      {"rfco", [this] { ReadCollectionRefs(); }},
  };
}

TSongChunkReader::~TSongChunkReader() = default;

void TSongChunkReader::ReadPartHeader() {
  TByteReader r(ChunkData());
  if (r.Size() < kPartHeadBytes) return Trace("short \"pahe\" dropped");
  const int32_t key = r.I32();
  if (key < 0 || key > kMaxStoredPart) return Trace("part number " + std::to_string(key) + " refused");
  auto p = std::make_unique<TSinglePartData>(key);
  p->Height = r.I32();
  p->StaffOffset = r.I32();
  p->StaffGap = r.I32();
  const uint32_t kind = r.U32();
  p->StaffKind = static_cast<int32_t>(kind & ~(kNumberRangeBit | kNumberForceKeyBit));
  p->NumberRange = (kind & kNumberRangeBit) ? 1 : 0;
  p->NumberForceKey = (kind & kNumberForceKeyBit) ? 1 : 0;
  p->StringCount = r.I32();
  r.Bytes(p->Tuning.data(), p->Tuning.size());
  p->PartTranspose = r.I32();
  p->Line = r.I32();
  p->RecordState = r.U8() & 2;
  for (int8_t& d : p->VoiceStemDirections) d = r.I8();
  p->Kind = r.U8();
  p->DrumDisplay = r.I32();
  p->DrumSet = r.I32();
  for (TReal48& v : p->PageFormat) r.Bytes(v.data(), v.size());
  p->ReservedB = r.I32();
  // When the first name fails the second is not tried; the part is still kept, with its fixed
  // fields.
  if (!ReadLengthString(r, p->Name) || !ReadLengthString(r, p->ShortName))
    Trace("names of part " + std::to_string(key) + " run past \"pahe\"");
  p->ClampStoredValues();
  // Taken before Add, since p may no longer own the part afterwards.
  TSinglePartData* part = p.get();
  // The first part with a number wins. For a repeated one currentPart_ stays null, so the staff
  // breaks and GUID in its list are dropped too and do not overwrite those of the first.
  if (!Parts->Add(p)) return Trace("part " + std::to_string(key) + " listed twice; dropped");
  currentPart_ = part;
}

void TSongChunkReader::ReadPartStaffBreaks() {
  if (!currentPart_) return Trace("\"bnsb\" without a part dropped");
  currentPart_->StaffBreaks.LoadStored(ChunkData());
}

void TSongChunkReader::ReadPartGuid() {
  if (!currentPart_) return Trace("\"pefg\" without a part dropped");
  TByteReader r(ChunkData());
  if (r.Size() < 16) return Trace("short \"pefg\" dropped");
  currentPart_->PartGuid = GetGuid(r);
  PartGuidsPresent = true;
}

void TSongChunkReader::ReadInitialValues() {
  TByteReader r(ChunkData());
  // Only whole records are read: 30 bytes give two values and the last 6 are ignored.
  while (r.Remaining() >= kIniValBytes) {
    auto v = std::make_unique<TIniValRec>();
    v->Line = r.I32();
    v->Category = r.U16();
    v->Controller = r.U16();
    v->Value = r.I32();
    if (!Lines->InitialValues.Add(v)) Trace("initial value listed twice; dropped");
  }
}

void TSongChunkReader::ReadLineModes() {
  TByteReader r(ChunkData());
  if (r.Size() < 4) return Trace("short \"lnmo\" dropped");
  Lines->LineModes.DefaultMode = r.I32();
  while (r.Remaining() >= 8) {
    // Read into a variable first: C++ leaves the evaluation order of arguments open, so two reads
    // in one call could swap line and mode.
    const int32_t line = r.I32();
    Lines->LineModes.SetMode(line, r.I32());
  }
}

void TSongChunkReader::ReadInitialBand() {
  TByteReader r(ChunkData());
  const bool withKey = SongVersion >= kFirstVersionWithInstrumentKey;
  while (r.Remaining() >= kInstrumentBytes) {
    const int32_t line = r.I32();
    const int32_t word = r.I32();
    const TGuid guid = GetGuid(r);
    const int16_t transpose = r.I16();
    // Read for every song version, since the field takes up its four bytes either way and the bend
    // range follows it; older songs' value is then replaced by -1.
    const int32_t storedKey = r.I32();
    const int16_t bend = r.I16();
    auto inst = std::make_unique<TInitialInstrument>(line);
    inst->ProgramWord = word;
    inst->Transpose = transpose;
    inst->BendRange = bend;
    // A repeated line is skipped before its source is recorded, so InstrumentSources holds one
    // entry per instrument accepted here.
    if (!Lines->InitialBand.Add(inst)) {
      Trace("initial instrument of line " + std::to_string(line) + " listed twice; dropped");
      continue;
    }
    TInstrumentSource source;
    source.Line = line;
    source.Block.Set(word, withKey ? storedKey : -1, guid);
    InstrumentSources.push_back(source);
  }
}

void TSongChunkReader::ReadPortChannels() {
  TByteReader r(ChunkData());
  if (r.Size() < 4) return Trace("short \"poch\" dropped");
  if (!Ports) Ports = std::make_unique<TPortData>();
  // Every "poch" opens a new port entry, and the "posy" messages after it collect there until the
  // next one.
  Ports->Entries.emplace_back().Channel = r.I32();
}

void TSongChunkReader::ReadPortSysex() {
  if (!Ports || Ports->Entries.empty()) return Trace("\"posy\" before any port entry dropped");
  TPortEntry& port = Ports->Entries.back();
  if (!port.Sysex) port.Sysex = std::make_unique<TSyxList>();
  port.Sysex->AddMessage(ChunkData());
}

// Either chunk of the list may come first, so both handlers get the attributes here; a short
// "attr" alone creates none.
TSongAttributes& TSongChunkReader::EnsureAttributes() {
  if (!Attributes) Attributes = std::make_unique<TSongAttributes>();
  return *Attributes;
}

void TSongChunkReader::ReadSongAttributes() {
  TByteReader r(ChunkData());
  if (r.Size() < kAttributesRecSize) return Trace("short \"attr\" dropped");
  TSongAttributes& a = EnsureAttributes();
  ReadAttributesRecord(r, a);
  // Stops at the first text that does not fit; the texts before it are kept and those after it
  // stay unread.
  for (std::string* s : {&a.SongName, &a.MainTitle, &a.SubTitle, &a.RefTitle, &a.Composer, &a.Arranger,
                         &a.RightsLine})
    if (!ReadLengthString(r, *s)) return Trace("texts run past \"attr\"");
}

void TSongChunkReader::ReadSongStaffBreaks() { EnsureAttributes().StaffBreaks.LoadStored(ChunkData()); }

void TSongChunkReader::ReadScoreSystemHeader() {
  TByteReader r(ChunkData());
  if (r.Size() < kScoreEntryBytes) return Trace("short \"scpr\" dropped");
  TScoreStaffEntry& e = Systems->Definitions.back().Entries.emplace_back();
  e.Part = r.I32();
  r.Bytes(e.Connections.data(), e.Connections.size());
}

void TSongChunkReader::ReadScoreSystemParts() {
  auto& entries = Systems->Definitions.back().Entries;
  if (!inScore_ || entries.empty()) return Trace("\"supp\" before any staff entry dropped");
  TScoreStaffEntry& e = entries.back();
  // A further "supp" for the same staff entry replaces the earlier ranges.
  e.Suppressed = std::make_unique<TRangeList>();
  TByteReader r(ChunkData());
  while (r.Remaining() >= kRangeBytes) {
    const int32_t first = r.I32();
    e.Suppressed->AddRange(first, r.I32());
  }
}

void TSongChunkReader::ReadSongFonts() {
  TByteReader r(ChunkData());
  if (r.Size() < 4) return Trace("short \"sofo\" dropped");
  auto fonts = std::make_unique<TSongFontInformation>();
  const int32_t predefined = r.I32();
  while (r.Remaining() >= kSongFontRecSize) {
    auto bytes = r.View(kSongFontRecSize);
    fonts->FontTable.push_back(TSongFontRec::FromBytes(std::span<const uint8_t, kSongFontRecSize>(bytes.data(), kSongFontRecSize)));
  }
  const int32_t records = static_cast<int32_t>(fonts->FontTable.size());
  // The count cannot exceed the records actually read: 12 with 8 records becomes 8, and -1 becomes
  // 0.
  fonts->PredefinedCount = std::clamp(predefined, 0, records);
  if (fonts->PredefinedCount != predefined)
    Trace("predefined font count " + std::to_string(predefined) + " read as " +
          std::to_string(fonts->PredefinedCount));
  Fonts = std::move(fonts);
}

void TSongChunkReader::ReadDrumInfo() {
  auto data = ChunkData();
  DrumInfo = std::make_unique<TDrumInformation>();
  // The division drops an incomplete last block: two and a half blocks of data give two.
  for (size_t i = 0; i < data.size() / kDrumBlockSize; ++i) {
    while (DrumInfo->Count() < static_cast<int32_t>(i) + 1) DrumInfo->NewBlock();
    // Item needs an existing block, so the loop above adds blocks until index i is there, however
    // many the new table began with.
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(i * kDrumBlockSize), kDrumBlockSize,
                DrumInfo->Item(static_cast<int32_t>(i))->begin());
  }
}

void TSongChunkReader::ReadPlayArea() {
  TByteReader r(ChunkData());
  if (r.Size() < kPlayAreaBytes) return Trace("short \"plar\" dropped");
  auto area = std::make_unique<TPlayArea>();
  area->A = r.I16();
  area->B = r.I16();
  const double tempo = r.F64();
  // Tested before anything is stored, so an invalid tempo also discards A and B, and the play area
  // and initial tempo are set together or not at all.
  if (!ValidTempo(tempo)) return Trace("\"plar\" with an invalid tempo dropped");
  InitialTempo = std::make_unique<TinitialTempo>();
  InitialTempo->SetTempo(tempo);
  PlayArea = std::move(area);
}

void TSongChunkReader::ReadCollectionRefs() {
  TByteReader r(ChunkData());
  // The smallest entry is a 16-byte GUID and a 4-byte length with an empty name. After a bad
  // length the next entry cannot be located, so reading ends with the entries gathered so far.
  while (r.Remaining() >= 20) {
    TCollectionRef ref;
    ref.Guid = GetGuid(r);
    if (!ReadLengthString(r, ref.Name)) return Trace("collection name runs past \"rfco\"; rest dropped");
    CollectionRefs.push_back(std::move(ref));
  }
}

}  // namespace quor
