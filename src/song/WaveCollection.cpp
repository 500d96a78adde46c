/*
 * Keeps a song's audio files usable: it converts between frames and time, finds moved files again,
 * condenses sample data into peak overviews and imports WAV or MP3 files. ComputeWaveOverview
 * reduces a wave to one byte per point, WriteWaveOverview stores these behind a six-byte header,
 * and ReadWaveOverview checks that header before it hands them out. ImportWaveFile decodes or
 * converts into a reserved copy where needed, then adds a filled TAudioWave under its key. It
 * builds no overview; MakeOverview does that for a key already in the collection.
 */
#include "song/WaveCollection.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "audiofiles/AudioPacker.h"
#include "audiofiles/WaveStreams.h"
#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "platform/Streams.h"
#include "platform/TextCodec.h"
#include "base/Folders.h"
#include "base/QuorRegistry.h"
#include "base/ScratchFiles.h"
#include "base/Utilities.h"

namespace fs = std::filesystem;

namespace quor {

// ---- TAudioWave ---------------------------------------------------------------

int64_t TAudioWave::FramesToTime(int64_t frames) const {
  // Times count 10,000,000 units per second, so 22050 frames at 44100 Hz give 5,000,000. A rate of
  // 0 answers 0 instead of dividing by it.
  const long double rate = Format.nSamplesPerSec;
  if (rate <= 0) return 0;
  // A count of -1 asks for the length of the whole wave, taken from its data bytes and the bytes
  // per second.
  if (frames == -1) {
    const long double bytesPerSec = rate * Format.nBlockAlign;
    if (bytesPerSec <= 0) return 0;
    return static_cast<int64_t>(std::nearbyintl(10000000.0L / bytesPerSec * DataLength));
  }
  return static_cast<int64_t>(std::nearbyintl(10000000.0L / rate * frames));
}

double TAudioWave::TimeToFrames(int64_t time) const {
  // The result is not rounded: a time that falls between two frames keeps its fraction, and the
  // caller chooses how to round.
  return static_cast<double>(Format.nSamplesPerSec) * static_cast<double>(time) / 10000000.0;
}

// ---- TWaveCollection ------------------------------------------------------------

bool TWaveCollection::FindWave(int32_t key, TAudioWave*& wave) const {
  wave = FindItem(key);
  return wave != nullptr;
}

TAudioWave* TWaveCollection::WaveOfFile(const std::string& fileName) const {
  // Names are compared as plain text, so two spellings of the same path count as different files.
  // With duplicates the lowest index wins.
  for (int i = 0; i < Count(); ++i)
    if (Items(i) && Items(i)->FileName == fileName) return Items(i);
  return nullptr;
}

void TWaveCollection::DeleteWave(int32_t key) {
  int index;
  if (Find(key, index)) Delete(index);
}

namespace {

// The last component of a stored path, whichever separator it was written with.
std::string StoredBaseName(const std::string& stored) {
  const size_t cut = stored.find_last_of("\\/");
  return cut == std::string::npos ? stored : stored.substr(cut + 1);
}

bool FileExists(const fs::path& p) {
  std::error_code ec;
  // The error_code form keeps an unreachable path from throwing; such a path, like a directory,
  // counts as not existing.
  return fs::is_regular_file(p, ec);
}

}  // namespace

// Changes only entries whose stored file is missing while a file of the same name lies beside the
// song. Other entries keep their stored name, even if it leads nowhere.
void TWaveCollection::RelocateFiles(const fs::path& songFileName) {
  const fs::path folder = songFileName.parent_path();
  for (int i = 0; i < Count(); ++i) {
    TAudioWave* w = Items(i);
    if (!w || FileExists(w->FileName)) continue;
    const std::string base = StoredBaseName(w->FileName);
    // The base name comes from stored data and can be empty, as when the path ends in a separator,
    // so it is checked before it is joined to the folder.
    if (!IsBareFileName(base)) continue;
    const fs::path candidate = folder / base;
    if (FileExists(candidate)) w->FileName = candidate.string();
  }
}

std::vector<std::string> TWaveCollection::UnreadableFiles() const {
  std::vector<std::string> files, seen;
  for (int i = 0; i < Count(); ++i) {
    const TAudioWave* w = Items(i);
    // Several waves may refer to one file; the list of seen names makes sure that it is tried and
    // reported once.
    if (!w || w->FileName.empty() || std::find(seen.begin(), seen.end(), w->FileName) != seen.end()) continue;
    seen.push_back(w->FileName);
    std::string why;
    // Opening the file shows more than its existence would, and supplies the reason for the
    // report. The descriptor belongs to this loop and is closed at once.
    const int fd = OpenRegularFile(w->FileName, &why);
    if (fd >= 0) {
      ::close(fd);
      continue;
    }
    files.push_back(w->FileName + " (" + why + ")");
  }
  return files;
}

bool TWaveCollection::MakeOverview(int32_t key) const {
  const TAudioWave* w = WaveByKey(key);
  return w && WriteWaveOverview(*w, OverviewFileName(w->FileName));
}

// ---- Overviews ------------------------------------------------------------------

fs::path OverviewFileName(const fs::path& waveFile) {
  fs::path p = waveFile;
  // Only the last extension is replaced: take.1.wav gives take.1.wim.
  return p.replace_extension(".wim");
}

namespace {

// This sets only how much is read at a time. Peaks are indexed by the absolute frame, so a point
// may span two blocks.
constexpr int64_t kOverviewBlockFrames = 16000;

// Magnitude of one sample on the 0..127 peak scale. Integer samples count by
// their upper 16 bits, made odd so that the most negative value counts as
// the most positive; floats by round(|v| x 127), at most 127.
int SamplePeak(const uint8_t* p, int bytesPerSample, bool isFloat) {
  if (isFloat) {
    double v = 0;
    if (bytesPerSample == 4) {
      float f;
      std::memcpy(&f, p, 4);
      v = f;
    } else if (bytesPerSample == 8) {
      std::memcpy(&v, p, 8);
    } else {
      return 0;
    }
    v = std::fabs(v);
    if (!(v == v)) return 0;  // NaN
    // Half scale, 0.5, gives 63.5 and rounds to 64; values beyond full scale, infinity included,
    // stop at 127.
    return static_cast<int>(std::min(127.0, std::nearbyint(v * 127.0)));
  }
  int x;
  if (bytesPerSample == 1) {
    // 8-bit samples are unsigned around 128, so 0 becomes -32768 and 128 becomes 0, the same range
    // as the wider formats.
    x = (p[0] - 128) * 256;
  } else {
    // The upper two bytes of a sample of 2, 3 or 4 bytes (little-endian).
    const uint8_t* hi = p + bytesPerSample - 2;
    x = static_cast<int16_t>(LoadU16Le(hi));
  }
  // For -32768, setting the low bit gives -32767 and so 32767 >> 8 = 127; without it the result
  // would be 128, beyond the scale.
  return std::abs(x | 1) >> 8;
}

}  // namespace

int64_t OverviewPointCount(const TAudioWave& wave) {
  const TPcmWaveFormat& f = wave.Format;
  if (f.nBlockAlign == 0 || f.nChannels == 0 || wave.DataLength <= 0) return 0;
  const int64_t frames = wave.DataLength / f.nBlockAlign;
  // Rounds up, so that a last, partly filled point still counts: one frame more than a full point
  // gives 2. Trailing bytes that make no whole frame were dropped by the division above.
  return (frames + kOverviewFramesPerPoint - 1) / kOverviewFramesPerPoint;
}

std::vector<uint8_t> ComputeWaveOverview(const TAudioWave& wave) {
  const TPcmWaveFormat& f = wave.Format;
  if (f.nBlockAlign == 0 || f.nChannels == 0 || wave.DataLength <= 0) return {};
  const int64_t frames = wave.DataLength / f.nBlockAlign;
  const int64_t points = OverviewPointCount(wave);
  // Starting from zeros, the early returns below still give an overview of full length, merely
  // silent.
  std::vector<uint8_t> peaks(static_cast<size_t>(points), 0);
  const int bytesPerSample = f.nBlockAlign / f.nChannels;
  const bool isFloat = f.wFormatTag == 3;
  // Format tag 1 is integer PCM and 3 is IEEE float; other encodings cannot be read sample by
  // sample here.
  if (bytesPerSample < 1 || (f.wFormatTag != 1 && !isFloat)) return peaks;
  // Only the first two channels count towards the peak; further ones are skipped by the frame
  // stride.
  const int channels = std::min<int>(f.nChannels, 2);

  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(wave.FileName, TFileMode::fmOpenRead);
    file->SetPosition(wave.DataOffset);
  } catch (const EQuor&) {
    return peaks;  // a missing file has a silent overview
  }
  std::vector<uint8_t> block(static_cast<size_t>(kOverviewBlockFrames) * f.nBlockAlign);
  int64_t frame = 0;
  while (frame < frames) {
    const int64_t want = std::min(kOverviewBlockFrames, frames - frame);
    const size_t got = file->Read(block.data(), static_cast<size_t>(want) * f.nBlockAlign);
    // A short read may end inside a frame; the division drops that piece, so the loop below sees
    // whole frames only.
    const int64_t gotFrames = static_cast<int64_t>(got / f.nBlockAlign);
    for (int64_t i = 0; i < gotFrames; ++i) {
      const uint8_t* p = block.data() + i * f.nBlockAlign;
      // frame + i stays below frames, which keeps the index within the rounded-up point count.
      uint8_t& peak = peaks[static_cast<size_t>((frame + i) / kOverviewFramesPerPoint)];
      for (int c = 0; c < channels; ++c)
        peak = static_cast<uint8_t>(std::max<int>(peak, SamplePeak(p + c * bytesPerSample, bytesPerSample, isFloat)));
    }
    frame += gotFrames;
    if (gotFrames < want) break;  // the file ends early: the rest stays silent
  }
  return peaks;
}

bool WriteWaveOverview(const TAudioWave& wave, const fs::path& overviewName) {
  std::error_code ec;
  // Writing would otherwise replace the audio itself, for example for a wave already named .wim.
  // The text comparison works without touching the disk, while fs::equivalent also catches two
  // different paths that lead to one file.
  if (overviewName.empty() || fs::path(wave.FileName).lexically_normal() == overviewName.lexically_normal() ||
      fs::equivalent(wave.FileName, overviewName, ec)) {
    DebugText("overview name equals the wave's own name: " + overviewName.string());
    return false;
  }
  const std::vector<uint8_t> peaks = ComputeWaveOverview(wave);
  std::vector<uint8_t> bytes(6);
  const uint32_t count = static_cast<uint32_t>(peaks.size());
  // The header is little-endian whatever the machine: two bytes of frames per point, then four
  // bytes of point count, so 300 points are stored as 2C 01 00 00.
  bytes[0] = kOverviewFramesPerPoint & 0xFF;
  bytes[1] = kOverviewFramesPerPoint >> 8;
  for (int i = 0; i < 4; ++i) bytes[2 + i] = static_cast<uint8_t>(count >> (8 * i));
  bytes.insert(bytes.end(), peaks.begin(), peaks.end());
  try {
    WriteFileAtomically(overviewName, bytes);
  } catch (const EQuor& e) {
    DebugText(e.what());
    return false;
  }
  return true;
}

bool ReadWaveOverview(const fs::path& overviewName, int64_t maxPoints, std::vector<uint8_t>& peaks) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(overviewName, ec);
  // The size is tested before reading, so an oversized file is never loaded; the 6 is the header.
  // ec comes first because the size means nothing after an error.
  if (ec || maxPoints < 0 || size > static_cast<uintmax_t>(maxPoints) + 6) return false;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(overviewName, bytes)) return false;
  TByteReader r(bytes);
  const uint16_t perPoint = r.U16();
  const uint32_t count = r.U32();
  // The count must fit both the bytes present and the caller's limit. peaks is assigned only after
  // this, so a false answer leaves it as it was.
  if (!r.Ok() || perPoint != kOverviewFramesPerPoint || count > r.Remaining() || count > maxPoints) return false;
  auto view = r.View(count);
  peaks.assign(view.begin(), view.end());
  return true;
}

bool DeleteWaveFiles(const fs::path& fileName) {
  std::error_code ec;
  // The answer concerns the wave alone: it is saved before the overview is removed, whose absence
  // or failure is ignored.
  const bool deleted = fs::remove(fileName, ec);
  fs::remove(OverviewFileName(fileName), ec);
  return deleted;
}

// ---- Import -------------------------------------------------------------------

fs::path ConvertedWaveName(const fs::path& fileName) {
  const fs::path folder = QuorRegistry().GetWavDir();
  const std::string stem = fileName.filename().stem().string();
  fs::path candidate = folder / ("Cpy_" + stem + ".wav");
  // Numbering starts at 2: Cpy_take.wav, then Cpy_take_2.wav. The name is free only at the moment
  // of the check; ReserveConvertedName claims it.
  for (int n = 2; fs::exists(candidate); ++n) candidate = folder / ("Cpy_" + stem + "_" + std::to_string(n) + ".wav");
  return candidate;
}

namespace {

// A converted copy's name, created empty so that no other import takes it.
fs::path ReserveConvertedName(const fs::path& fileName) {
  for (int tries = 0; tries < 1000; ++tries) {
    fs::path name = ConvertedWaveName(fileName);
    // Another import may take the name between the search and this call; the loop then looks for
    // the next one. A negative result ends the search, and the empty path tells the caller that
    // nothing was reserved.
    const int r = CreateFileExclusively(name);
    if (r == 1) return name;
    if (r < 0) break;
  }
  return {};
}

bool IsOpenError(const EQuor& e) { return std::strcmp(e.what(), wave_errors::kOpen) == 0; }

// Reads format, data offset and data length of a WAV file. Error 25 goes to
// the caller; other stream errors answer false.
bool ReadWaveFacts(const fs::path& file, TWaveFormatEx& format, int64_t& dataOffset, int64_t& frames) {
  try {
    auto stream = TFileWaveStream::Create(file, nullptr);
    format = stream->Format();
    dataOffset = stream->DataOffset();
    frames = stream->FrameCount();
    return true;
  } catch (const EQuor& e) {
    if (IsOpenError(e)) throw;
    DebugText(e.what());
    return false;
  }
}

}  // namespace

// Answers the key used, or -1 when nothing was added. A source that cannot be opened raises EQuor
// instead, so callers must expect both.
int32_t ImportWaveFile(TWaveCollection& waves, int32_t key, const fs::path& fileName, TPackerProgress* packer) {
  fs::path source = fileName;
  const std::string ext = AsciiUpper(fileName.extension().string());
  fs::path mp3Copy;
  if (ext == ".MP3") {
    mp3Copy = ReserveConvertedName(fileName);
    if (mp3Copy.empty()) return -1;
    if (packer) {
      packer->SetCaption("Unpacking compressed");
      packer->Show();
    }
    const bool ok = RunMp3Decoder(packer, fileName, mp3Copy);
    if (packer) packer->Hide();
    if (!ok) {
      std::error_code ec;
      // The reservation already created this file, so a failed decoding must remove it.
      fs::remove(mp3Copy, ec);
      return -1;
    }
    source = mp3Copy;
  } else if (ext != ".WAV") {
    Prompts().Message("Must be wave file (*.wav or *.mp3)", "");
    return -1;
  }
  // Key 0 asks for the first free key from 1 on; a key already in use is refused, not replaced.
  if (key == 0) key = waves.FirstFreeKey(1);
  if (waves.WaveByKey(key)) return -1;

  TWaveFormatEx format;
  int64_t dataOffset = 0, frames = 0;
  if (!ReadWaveFacts(source, format, dataOffset, frames)) return -1;
  // PCM and float waves are used where they lie, except PCM with one byte per sample: stereo with
  // a block of 2 gives 2 / 2 = 1 and is converted, a block of 4 gives 2 and stays.
  const bool convert = (format.wFormatTag != 1 && format.wFormatTag != 3) ||
                       (format.wFormatTag == 1 && format.nBlockAlign / format.nChannels < 2);

  auto wave = std::make_unique<TAudioWave>(key);
  TPcmWaveFormat& f = wave->Format;
  int64_t dataLength = 0;
  if (!convert) {
    static_cast<TWaveFormat&>(f) = format;
    f.wBitsPerSample = format.wBitsPerSample;
    dataLength = int64_t{format.nBlockAlign} * frames;
    wave->FileName = source.string();
  } else {
    const fs::path copy = ReserveConvertedName(source);
    if (copy.empty()) return -1;
    // Converted a piece at a time: a long file costs no more memory than a
    // short one.
    int32_t rate = 0, channels = 0;
    int64_t converted = 0;
    try {
      ConvertWaveFile(source, copy, 32, rate, channels, converted);
    } catch (const EQuor& e) {
      std::error_code ec;
      fs::remove(copy, ec);
      // An open error is passed on only when the source itself is gone; with the source still
      // there, it ends in -1 like other conversion errors.
      if (IsOpenError(e) && !fs::exists(source, ec)) throw;
      DebugText(e.what());
      return -1;
    }
    TWaveFormatEx written;
    // Offset and frame count are read again from the copy, since the earlier values describe the
    // source.
    if (!ReadWaveFacts(copy, written, dataOffset, frames)) {
      std::error_code ec;
      fs::remove(copy, ec);
      return -1;
    }
    f.wFormatTag = 3;
    f.nChannels = static_cast<uint16_t>(channels);
    f.nSamplesPerSec = static_cast<uint32_t>(rate);
    // Each sample takes 4 bytes, so a stereo frame has 8 and 48000 Hz needs 384000 bytes per
    // second.
    f.nBlockAlign = static_cast<uint16_t>(channels * 4);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    f.wBitsPerSample = 32;
    dataLength = frames * f.nBlockAlign;
    wave->FileName = copy.string();
  }
  // The song's records keep 32-bit offsets and lengths.
  if (dataLength > INT32_MAX || dataOffset > INT32_MAX) {
    std::error_code ec;
    // Only the converted copy is removed; without conversion the name may be the user's own WAV
    // file.
    if (convert) fs::remove(wave->FileName, ec);
    return -1;
  }
  wave->DataLength = static_cast<int32_t>(dataLength);
  wave->DataOffset = static_cast<int32_t>(dataOffset);
  wave->Guid = NewGuid();
  // The bits follow the room a sample takes in the frame: a block of 8 bytes with 2 channels gives
  // 32, even if the file states 24.
  const uint16_t bits = static_cast<uint16_t>(f.nBlockAlign * 8 / f.nChannels);
  if (f.wBitsPerSample != bits) f.wBitsPerSample = bits;
  if (!waves.Add(wave)) return -1;
  return key;
}

void DebugText(const std::string& text) { DebugTrace(text); }

fs::path DataFolderPath() { return DataDir(); }

}  // namespace quor
