/*
 * Writes and reads the song's audio lists and writes the embedded files. The wave and region
 * records are a fixed head followed by a length-prefixed string, and each reader takes the fields
 * in the order its writer puts them. WriteEmbeddedFiles opens the list, stores the notes and then
 * hands each used wave to WriteAudioPair, which copies or encodes the file. Chunk sizes are
 * patched once the contents are in the stream, so the pairs have to be written strictly one after
 * another.
 */
#include "files/AudioChunks.h"

#include <cmath>
#include <set>

#include "audiofiles/AudioPacker.h"
#include "audiofiles/WaveStreams.h"
#include "files/SongChunks.h"
#include "files/WordPadUnit.h"
#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "platform/TextCodec.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"
#include "base/RiffFiles.h"
#include "base/ScratchFiles.h"
#include "base/Utilities.h"

namespace fs = std::filesystem;

namespace quor {

namespace {

// Bytes of a record before its string; the readers' loops add 4 for the string's length. A region
// has 4 + 4 + 8 + 8 + 8 = 32, and the old wave head lacks the two bytes of wBitsPerSample.
constexpr size_t kWaveHead = 44, kOldWaveHead = 42, kRegionHead = 32;

// The file name of a stored path, which may be a Windows path.
std::string BareName(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool HasExtension(const std::string& name, std::string_view ext) {
  // The name must be longer than the extension, so ".wav" alone does not count.
  return name.size() > ext.size() && SameTextAscii(std::string_view(name).substr(name.size() - ext.size()), ext);
}

}  // namespace

void WriteAudioWaves(TStream& stream, const TWaveCollection& waves) {
  std::vector<uint8_t> bytes;
  TByteWriter w(bytes);
  for (int i = 0; i < waves.Count(); ++i) {
    const TAudioWave* wave = waves.WaveAt(i);
    if (!wave) continue;
    w.I32(wave->Key);
    WriteWaveFormat(w, wave->Format);
    w.U16(wave->Format.wBitsPerSample);
    w.I32(wave->DataLength);
    w.I32(wave->DataOffset);
    w.Bytes(wave->Guid.Bytes.data(), 16);
    WriteLengthString(w, wave->FileName);
  }
  WriteBytesChunk(stream, "awav", bytes);
}

void WriteAudioRegions(TStream& stream, const TRegionCollection& regions) {
  std::vector<uint8_t> bytes;
  TByteWriter w(bytes);
  for (int i = 0; i < regions.Count(); ++i) {
    const TAudioRegion* r = regions.Items(i);
    if (!r) continue;
    w.I32(r->Id);
    w.I32(r->WaveKey);
    w.I64(r->Start);
    w.I64(r->Inner);
    w.I64(r->Length);
    WriteLengthString(w, r->Name);
  }
  WriteBytesChunk(stream, "areg", bytes);
}

void ReadAudioWaves(std::span<const uint8_t> data, uint32_t songVersion, TWaveCollection& waves) {
  const bool older = songVersion <= 1;
  TByteReader r(data);
  // Enough for the head and the string length; ReadLengthString then checks the text itself.
  while (r.Remaining() >= (older ? kOldWaveHead : kWaveHead) + 4) {
    auto wave = std::make_unique<TAudioWave>(r.I32());
    TPcmWaveFormat& f = wave->Format;
    ReadWaveFormat(r, f);
    if (older) {
      f.wBitsPerSample = 0;
    } else {
      f.wBitsPerSample = r.U16();
    }
    wave->DataLength = r.I32();
    wave->DataOffset = r.I32();
    r.Bytes(wave->Guid.Bytes.data(), 16);
    if (!ReadLengthString(r, wave->FileName)) {
      DebugTrace("awav: path runs past the chunk; rest dropped");
      return;
    }
    // This guards the divisions below. The whole record has been read by now, so the loop goes on
    // at the next one.
    if (f.nChannels == 0 || f.nSamplesPerSec == 0) {
      DebugTrace("awav: wave " + std::to_string(wave->Key) + " with 0 channels or sample rate dropped");
      continue;
    }
    if (older) {
      // Older records hold no sample width, so it comes from the block size: 4 bytes over 2
      // channels gives 16 bits.
      f.wBitsPerSample = static_cast<uint16_t>(f.nBlockAlign / f.nChannels * 8);
    } else if (f.wBitsPerSample == 0) {
      f.wBitsPerSample = static_cast<uint16_t>(f.nBlockAlign * 8 / f.nChannels);
    }
    // Copied before Add is given the owning pointer, so the trace does not depend on wave
    // afterwards.
    const int32_t key = wave->Key;
    if (!waves.Add(wave)) DebugTrace("awav: wave key " + std::to_string(key) + " listed twice; dropped");
  }
}

void ReadAudioRegions(std::span<const uint8_t> data, TRegionCollection& regions) {
  TByteReader r(data);
  while (r.Remaining() >= kRegionHead + 4) {
    auto region = std::make_unique<TAudioRegion>();
    // Declarators of one declaration are evaluated left to right, which keeps the field order. As
    // arguments of a single call the reads would have no fixed order.
    const int32_t id = r.I32(), waveKey = r.I32();
    const int64_t start = r.I64(), inner = r.I64(), length = r.I64();
    std::string name;
    if (!ReadLengthString(r, name)) {
      DebugTrace("areg: name runs past the chunk; rest dropped");
      return;
    }
    InitAudioRegion(*region, id, waveKey, start, inner, length, name);
    if (!regions.Add(region)) DebugTrace("areg: region " + std::to_string(id) + " listed twice; dropped");
  }
}

bool IsEmbeddableAudioName(const std::string& d) {
  // The colon is refused as well, so "take.wav" passes and "C:take.wav" does not.
  if (!IsBareFileName(d) || d.find(':') != std::string::npos) return false;
  return HasExtension(d, ".mp3") || HasExtension(d, ".wav");
}

namespace {

void Warn(const TEmbedContext& c, const std::string& text) {
  DebugTrace(text);
  if (c.Warnings) c.Warnings->push_back(text);
}

// One audio pair; false (nothing of it left in the stream) when it could not
// be made.
bool WriteAudioPair(TStream& stream, const TAudioWave& wave, const TEmbedContext& c) {
  // Makes a "dscr" chunk with the file name and a "chnk" chunk with the data. A failed conversion
  // or encoding costs only this pair and adds a warning; a failed plain copy throws and ends the
  // save.
  const fs::path file = wave.FileName;
  std::string description = BareName(wave.FileName);
  // The name has to fit the encoded contents: "one.wav" is stored as "one.mp3".
  if (c.PackMode == kPackCompressed) description = fs::path(description).replace_extension(".mp3").string();

  fs::path converted;
  // Deletes the scratch file on each way out, exceptions included. It holds a reference, so it
  // sees the name given later; while the path is empty there is nothing to delete.
  struct TScratchGuard {
    fs::path& p;
    ~TScratchGuard() {
      if (!p.empty()) ForceDeleteFile(p);
    }
  } guard{converted};
  fs::path source = file;
  if (wave.Format.wFormatTag == 3 && c.PackMode == kPackCompressed) {
    try {
      int32_t rate = 0, channels = 0;
      int64_t frames = 0;
      NewScratchName(ScratchFileManager(), "wav", true, converted);
      ConvertWaveFile(file, converted, 16, rate, channels, frames);
    } catch (const EQuor& e) {
      // Nothing has been written to the stream yet, so there is nothing to take back.
      Warn(c, "Audio file not packed (it cannot be read): " + wave.FileName);
      return false;
    }
    source = converted;
  }

  // Remembered so that a failed encoding can cut off both the description and the opened chunk.
  const int64_t start = stream.Position();
  RiffWriteWideStrChunk(stream, "dscr", description);
  int64_t chunk = RiffWriteChunkHeader(stream, "chnk");
  bool ok = true;
  if (c.PackMode == kPackCompressed) {
    ok = PackWaveAsMp3(c.Packer, source, stream);
  } else {
    try {
      TFileStream in(source, TFileMode::fmOpenRead);
      int64_t size = in.Size();
      if (stream.CopyFrom(in, size) != size) throw EQuor("short copy");
    } catch (const EQuor&) {
      throw EQuor("Fatal save error");
    }
  }
  if (!ok) {
    // An empty chunk would only fail to decode when the song is opened.
    stream.SetSize(start);
    stream.SetPosition(start);
    Warn(c, "Audio file not packed (the encoder failed): " + wave.FileName);
    return false;
  }
  RiffPatchSize(stream, chunk);
  return true;
}

}  // namespace

void WriteEmbeddedFiles(TStream& stream, const TRegionCollection* regions, const TWaveCollection* waves,
                        const TEmbedContext& c) {
  int64_t list = RiffWriteListHeader(stream, "LIST", "EMBD");
  RiffWriteWideStrChunk(stream, "dscr", kNotesClassName);
  int64_t chunk = RiffWriteChunkHeader(stream, "chnk");
  // The notes chunk is closed with its size patched even when storing fails, which keeps the list
  // readable.
  if (c.Notes && !c.Notes->StoreInSong(stream))
    Warn(c, "The song notes could not be stored; the song was saved without them.");
  RiffPatchSize(stream, chunk);

  if (regions && waves && (c.PackMode == kPackCompressed || c.PackMode == kPackStored)) {
    // The set names a wave once however many regions use it, and gives the ascending key order.
    std::set<int32_t> keys;
    for (int i = 0; i < regions->Count(); ++i)
      if (const TAudioRegion* r = regions->Items(i)) keys.insert(r->WaveKey);
    if (!keys.empty()) {
      if (c.Packer) {
        c.Packer->SetCaption("Pack...");
        c.Packer->Show();
      }
      int n = 0;
      for (int32_t key : keys) {
        ++n;
        const TAudioWave* wave = waves->WaveByKey(key);
        std::error_code ec;
        // The error_code form reports a bad path as a missing file instead of throwing.
        if (!wave || !fs::is_regular_file(wave->FileName, ec)) {
          Warn(c, "Audio file not packed (it is missing): " + (wave ? wave->FileName : std::to_string(key)));
          continue;
        }
        // n also counts skipped files, so the bar still reaches 100: the second of three keys
        // shows 67.
        if (c.Packer) c.Packer->SetProgress(static_cast<int>(std::nearbyint(100.0 * n / keys.size())));
        // The result is not needed, as a failed pair has already warned and removed itself.
        WriteAudioPair(stream, *wave, c);
      }
      if (c.Packer) c.Packer->Hide();
    }
  }
  RiffPatchSize(stream, list);
}

}  // namespace quor
