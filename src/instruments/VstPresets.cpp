/*
 * Turns a plug-in's programs into preset and bank records and puts such records back into the
 * plug-in. Saving builds the complete record in memory and writes it in one go, as a chunk when
 * the plug-in's flags say so and as parameter values otherwise. Loading reads the whole stream,
 * checks its structure and then its plug-in id, and calls the plug-in's setters only after that,
 * so a refused file changes nothing in it. On loading, the file's own form decides between chunk
 * and values. A parsed chunk is a view into the bytes read, which must outlive it.
 */
#include "instruments/VstPresets.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "instruments/PlugShellImpl.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"

namespace quor {

namespace {

// Seven 4-byte words (28 bytes) and the 28-byte name make 56. A bank has 128 reserved bytes in
// place of the name, which makes 156. The chunk forms add 4 for the chunk size.
constexpr size_t kPresetHeader = 56;  // up to the values of an "FxCk"
constexpr size_t kPresetChunkHeader = 60;
constexpr size_t kBankHeader = 156;  // up to the programs of an "FxBk"
constexpr size_t kBankChunkHeader = 160;
constexpr size_t kNameField = 28;
// Two less than the field, so a written name always ends in at least two zeros.
constexpr size_t kNameChars = 26;

// Big-endian access to a file's bytes. Nothing here checks a range: callers must have compared the
// offset with the record's end first.
class TReader {
 public:
  explicit TReader(std::span<const uint8_t> bytes) : b_(bytes) {}
  uint32_t U32(size_t at) const {
    return uint32_t{b_[at]} << 24 | uint32_t{b_[at + 1]} << 16 | uint32_t{b_[at + 2]} << 8 | b_[at + 3];
  }
  int32_t I32(size_t at) const { return static_cast<int32_t>(U32(at)); }
  bool Tag(size_t at, const char* tag) const { return std::memcmp(b_.data() + at, tag, 4) == 0; }
  std::string Name(size_t at) const {
    const char* p = reinterpret_cast<const char*>(b_.data() + at);
    // Bounded by the field, since a file may fill all 28 bytes and leave no zero.
    return std::string(p, ::strnlen(p, kNameField));
  }
  size_t Size() const { return b_.size(); }
  std::span<const uint8_t> Sub(size_t at, size_t n) const { return b_.subspan(at, n); }

 private:
  std::span<const uint8_t> b_;
};

// The record's extent: "CcnK", then the byte size, which must fit the bytes
// there; answers the end of the record (0 when it does not hold).
size_t RecordEnd(const TReader& r, size_t at) {
  // The subtraction is unsigned, so at must not lie past the end. The 12 bytes cover the marker,
  // the size and the form tag at offset 8, which callers read next.
  if (r.Size() - at < 12 || !r.Tag(at, "CcnK")) return 0;
  const uint64_t size = r.U32(at + 4);
  // The size field does not count itself or the marker. A 64-byte preset with two values states
  // 56, which just fits 64 - 8, and the end comes out as 64.
  if (size > r.Size() - at - 8) return 0;
  return at + 8 + static_cast<size_t>(size);
}

// One "FxCk" record at at; end is the end of what holds it.
bool ParseProgram(const TReader& r, size_t at, size_t end, TFxProgram& out, size_t& next) {
  const size_t recordEnd = RecordEnd(r, at);
  // The header length is checked before the count and name are read, and the record may not reach
  // past the bank that holds it.
  if (recordEnd == 0 || recordEnd > end || recordEnd - at < kPresetHeader || !r.Tag(at + 8, "FxCk")) return false;
  const int32_t n = r.I32(at + 24);
  // Multiplied in 64 bits: a count of 0x40000000 would wrap to 0 in 32 bits and pass. The check
  // comes before the resize, so the file's size limits what is allocated.
  if (n < 0 || static_cast<uint64_t>(n) * 4 > recordEnd - at - kPresetHeader) return false;
  out.Name = r.Name(at + 28);
  out.Values.resize(static_cast<size_t>(n));
  for (size_t i = 0; i < out.Values.size(); ++i)
    out.Values[i] = std::bit_cast<float>(r.U32(at + kPresetHeader + 4 * i));
  next = at + kPresetHeader + 4 * static_cast<size_t>(n);
  return true;
}

// The chunk size at at, which must fit before end.
bool ParseChunk(const TReader& r, size_t at, size_t end, TFxImage& out) {
  const int32_t c = r.I32(at);
  // Callers make sure that the 4 size bytes lie before end; without that the unsigned subtraction
  // would wrap and let a chunk of any size through.
  if (c < 0 || static_cast<uint64_t>(c) > end - at - 4) return false;
  out.Data = r.Sub(at + 4, static_cast<size_t>(c));
  return true;
}

// An empty chunk arrives as a null pointer with n 0 and adds nothing.
void PutBytes(std::vector<uint8_t>& out, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + n);
}

// The bytes of stream, from its start, at most kMaxFxFileSize.
bool ReadAllOf(TStream& stream, std::vector<uint8_t>& bytes) {
  const int64_t size = stream.Size();
  // Checked before the resize, so an oversized stream costs no memory.
  if (size < 0 || size > kMaxFxFileSize) return false;
  bytes.resize(static_cast<size_t>(size));
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), bytes.size());
  return true;
}

// Reads and checks the whole stream; raises the texts of a malformed file or
// one of another plug-in.
void ReadChecked(TStream& stream, bool bank, int32_t uniqueId, std::vector<uint8_t>& bytes, TFxImage& image) {
  // The form is checked before the id, because UniqueId means nothing in a malformed file. The
  // caller owns bytes, since image.Data points into it.
  if (!ReadAllOf(stream, bytes) || !ParseFxImage(bytes, bank, image)) throw EQuor(bank ? kBankInvalid : kPresetInvalid);
  if (image.UniqueId != uniqueId) throw EQuor(bank ? kBankForeign : kPresetForeign);
}

void WriteFromStart(TStream& stream, const std::vector<uint8_t>& bytes) {
  stream.SetPosition(0);
  stream.WriteBuffer(bytes.data(), bytes.size());
}

// Checked before opening so that the user gets the given text. A directory counts as missing too.
void RequireFile(const std::string& file, const char* missing) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) throw EQuor(missing);
}

}  // namespace

void SwapBytes32(uint32_t& value) { value = __builtin_bswap32(value); }

// Swaps only on a little-endian machine, so that the file is big-endian either way: 56 is written
// as 00 00 00 38.
void PutFx32(std::vector<uint8_t>& out, uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) SwapBytes32(value);
  PutBytes(out, &value, 4);
}

// The array type takes only literals of four characters; their closing zero is not written.
void PutFxTag(std::vector<uint8_t>& out, const char (&tag)[5]) { PutBytes(out, tag, 4); }

void PutFxName(std::vector<uint8_t>& out, const std::string& name) {
  char field[kNameField]{};
  std::memcpy(field, name.data(), std::min(name.size(), kNameChars));
  PutBytes(out, field, kNameField);
}

bool ParseFxImage(std::span<const uint8_t> bytes, bool bank, TFxImage& out) {
  out = TFxImage();
  const TReader r(bytes);
  const size_t end = RecordEnd(r, 0);
  if (end == 0) return false;
  const bool params = r.Tag(8, bank ? "FxBk" : "FxCk");
  out.Chunk = r.Tag(8, bank ? "FBCh" : "FPCh");
  if (!params && !out.Chunk) return false;
  // Covers the fixed fields read below, the preset name included.
  if (end < (bank ? kBankHeader : kPresetHeader)) return false;
  out.UniqueId = r.I32(16);
  out.Version = r.I32(20);
  out.Count = r.I32(24);
  if (!bank) {
    out.Name = r.Name(28);
    if (out.Chunk) return end >= kPresetChunkHeader && ParseChunk(r, kPresetHeader, end, out);
    // A parameter preset is itself one "FxCk" record, so it is parsed again from offset 0 by the
    // code that reads a bank's programs.
    size_t next = 0;
    out.Programs.resize(1);
    return ParseProgram(r, 0, end, out.Programs[0], next);
  }
  if (out.Chunk) return end >= kBankChunkHeader && ParseChunk(r, kBankHeader, end, out);
  if (out.Count < 0) return false;
  // Every program takes at least a header, so a forged count ends at the
  // file's end before it can grow the list without bound.
  size_t at = kBankHeader;
  for (int32_t i = 0; i < out.Count; ++i) {
    TFxProgram p;
    // Passed by value as the start and by reference as the next start. Two programs of three
    // values take 68 bytes each, so at goes 156, 224, 292.
    if (!ParseProgram(r, at, end, p, at)) return false;
    out.Programs.push_back(std::move(p));
  }
  return true;
}

// ---- the plug-in's side ----

void TVstPlugIn::MakeFxProgram(int32_t i, std::vector<uint8_t>& record) {
  // Selected first, because the name and the parameters are asked of the current program.
  SetProgram(i);
  const int32_t n = std::max(ParameterCount, 0);
  PutFxTag(record, "CcnK");
  // The 56-byte header less the 8 bytes the size leaves out: three values give 60, for a record of
  // 68 bytes.
  PutFx32(record, 48 + 4 * static_cast<uint32_t>(n));
  PutFxTag(record, "FxCk");
  PutFx32(record, 1);
  PutFx32(record, static_cast<uint32_t>(Effect() ? Effect()->uniqueID : 0));
  PutFx32(record, static_cast<uint32_t>(PlugVersion));
  PutFx32(record, static_cast<uint32_t>(n));
  PutFxName(record, GetProgramName());
  for (int32_t k = 0; k < n; ++k) PutFx32(record, std::bit_cast<uint32_t>(GetParameter(k)));
}

namespace {

// The plug-in's chunk: its size (0 when it gives none) and bytes.
std::span<const uint8_t> ChunkOf(TVstPlugIn& p, bool preset) {
  void* data = nullptr;
  const intptr_t size = p.GetChunk(preset, &data);
  // No pointer, or a size of 0 or less, becomes an empty span, which is saved as a chunk of size
  // 0. The bytes stay the plug-in's; callers copy them into their record.
  if (!data || size <= 0) return {};
  return {static_cast<const uint8_t*>(data), static_cast<size_t>(std::min<intptr_t>(size, kMaxFxFileSize))};
}

// Writes the seven words that all the forms begin with. The caller adds what follows and must pass
// a byteSize that counts everything after the second word.
void PutHeader(std::vector<uint8_t>& out, uint32_t byteSize, const char (&tag)[5], int32_t id, int32_t version,
               int32_t count) {
  PutFxTag(out, "CcnK");
  PutFx32(out, byteSize);
  PutFxTag(out, tag);
  PutFx32(out, 1);
  PutFx32(out, static_cast<uint32_t>(id));
  PutFx32(out, static_cast<uint32_t>(version));
  PutFx32(out, static_cast<uint32_t>(count));
}

}  // namespace

// Writes nothing when there is no effect, or when the plug-in has neither chunks nor parameters.
void TVstPlugIn::SavePresetToStream(TStream& stream) {
  vst2::AEffect* e = Effect();
  if (!e) return;
  std::vector<uint8_t> out;
  if (Flags & kProgramChunks) {
    const std::span<const uint8_t> chunk = ChunkOf(*this, true);
    const auto c = static_cast<uint32_t>(chunk.size());
    // 52 is the 60-byte chunk header less 8: a chunk of 100 bytes states 152 and the record takes
    // 160.
    PutHeader(out, 52 + c, "FPCh", e->uniqueID, PlugVersion, ParameterCount);
    PutFxName(out, GetProgramName());
    PutFx32(out, c);
    PutBytes(out, chunk.data(), chunk.size());
  } else if (ParameterCount > 0) {
    MakeFxProgram(GetProgram(), out);
  } else {
    return;
  }
  WriteFromStart(stream, out);
}

void TVstPlugIn::SaveBankToStream(TStream& stream) {
  vst2::AEffect* e = Effect();
  if (!e) return;
  std::vector<uint8_t> out;
  const int32_t programs = std::max(NumPrograms, 0);
  const char reserved[128]{};
  if (Flags & kProgramChunks) {
    const std::span<const uint8_t> chunk = ChunkOf(*this, false);
    const auto c = static_cast<uint32_t>(chunk.size());
    PutHeader(out, 152 + c, "FBCh", e->uniqueID, PlugVersion, programs);
    PutBytes(out, reserved, sizeof reserved);
    PutFx32(out, c);
    PutBytes(out, chunk.data(), chunk.size());
  } else {
    const auto each = static_cast<uint32_t>(56 + 4 * std::max(ParameterCount, 0));
    // 148 is the 156-byte bank header less 8, and each must equal what MakeFxProgram appends. Two
    // programs of three values state 148 + 2 * 68 = 284.
    PutHeader(out, 148 + static_cast<uint32_t>(programs) * each, "FxBk", e->uniqueID, PlugVersion, programs);
    PutBytes(out, reserved, sizeof reserved);
    for (int32_t i = 0; i < programs; ++i) MakeFxProgram(i, out);
  }
  WriteFromStart(stream, out);
}

void TVstPlugIn::LoadPresetFromStream(TStream& stream) {
  vst2::AEffect* e = Effect();
  if (!e) return;
  std::vector<uint8_t> bytes;
  TFxImage image;
  ReadChecked(stream, false, e->uniqueID, bytes, image);
  if (image.Chunk) {
    SetProgramName(image.Name);
    // The data lies in bytes, which lives until this method returns.
    SetChunk(image.Data.data(), static_cast<int32_t>(image.Data.size()), true);
    return;
  }
  vst2::VstPatchChunkInfo info{1, e->uniqueID, PlugVersion, ParameterCount, {}};
  BeginLoadProgram(&info);
  SetProgramName(image.Name);
  // A parameter preset that passed the check has exactly one program, so index 0 exists.
  const std::vector<float>& values = image.Programs[0].Values;
  // Values past the plug-in's own parameters are not set.
  const size_t n = std::min(values.size(), static_cast<size_t>(std::max(ParameterCount, 0)));
  // A file with fewer values than the plug-in has parameters leaves the remaining ones as they
  // were.
  for (size_t i = 0; i < n; ++i) SetParameter(static_cast<int32_t>(i), values[i]);
}

void TVstPlugIn::LoadBankFromStream(TStream& stream) {
  vst2::AEffect* e = Effect();
  if (!e) return;
  std::vector<uint8_t> bytes;
  TFxImage image;
  ReadChecked(stream, true, e->uniqueID, bytes, image);
  if (image.Chunk) {
    SetChunk(image.Data.data(), static_cast<int32_t>(image.Data.size()), false);
    return;
  }
  vst2::VstPatchChunkInfo info{1, e->uniqueID, PlugVersion, NumPrograms, {}};
  BeginLoadBank(&info);
  // Programs past the plug-in's own are skipped.
  const size_t programs = std::min(image.Programs.size(), static_cast<size_t>(std::max(NumPrograms, 0)));
  const auto params = static_cast<size_t>(std::max(ParameterCount, 0));
  for (size_t i = 0; i < programs; ++i) {
    const TFxProgram& p = image.Programs[i];
    // The program must be selected before its name and values are set, as those calls carry no
    // program number.
    SetProgram(static_cast<int32_t>(i));
    SetProgramName(p.Name);
    for (size_t k = 0; k < std::min(p.Values.size(), params); ++k) SetParameter(static_cast<int32_t>(k), p.Values[k]);
  }
}

void TVstPlugIn::LoadBankFile(const std::string& file) {
  RequireFile(file, kBankMissing);
  TFileStream f(file, TFileMode::fmOpenRead);
  LoadBankFromStream(f);
}

void TVstPlugIn::LoadPresetFile(const std::string& file) {
  RequireFile(file, kPresetMissing);
  TFileStream f(file, TFileMode::fmOpenRead);
  LoadPresetFromStream(f);
}

void TVstPlugIn::SaveBankFile(const std::string& file) {
  TMemoryStream m;
  SaveBankToStream(m);
  // The record is gathered in memory first, so an exception from the plug-in's side leaves an
  // existing file as it was.
  WriteFileAtomically(file, m.Bytes());
}

void TVstPlugIn::SavePresetFile(const std::string& file) {
  TMemoryStream m;
  SavePresetToStream(m);
  WriteFileAtomically(file, m.Bytes());
}

}  // namespace quor
