// WAV files: the RIFF WAVE stream that reads and writes frames, the reader
// that delivers any WAV as PCM frames (PCM and IEEE float as they are, other
// formats decoded by libsndfile), and the whole-file float helpers. Every
// failure throws EQuor with one of the numbered texts below.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Mmio.h"
#include "platform/Streams.h"
#include "base/RiffFiles.h"

namespace quor {

namespace wave_errors {
inline constexpr const char* kCreateRiff = "Error 01: Cannot create chunk.";
inline constexpr const char* kCreateFmt = "Error 02: Cannot create chunk.";
inline constexpr const char* kWriteFormat = "Error 03: Cannot write wave format.";
inline constexpr const char* kAscendFmtWrite = "Error 04: Cannot ascend chunk.";
inline constexpr const char* kCreateData = "Error 05: Cannot create chunk.";
inline constexpr const char* kRead = "Error 09: Cannot read from file.";
inline constexpr const char* kSeek = "Error 10: Cannot seek in file.";
inline constexpr const char* kWrite = "Error 11: Cannot write to file.";
inline constexpr const char* kNoRiff = "Error 12: Invalid multimedia file!";
inline constexpr const char* kNotWave = "Error 13: Not a wave file!";
inline constexpr const char* kNoFmt = "Error 14: Cannot find 'fmt' chunk!";
inline constexpr const char* kFmtSize = "Error 15: Abnormal 'fmt' size!";
inline constexpr const char* kReadFmt = "Error 16: Cannot read 'fmt' chunk!";
inline constexpr const char* kReadExtraLength = "Error 17: Cannot read 'waveformatex' length!";
inline constexpr const char* kReadExtra = "Error 18: Cannot read 'waveformatex'!";
inline constexpr const char* kMpeg3 = "Error 19: MPEG Layer-3 compression is not supported.";
inline constexpr const char* kAscendFmt = "Error 20: Cannot ascend from 'fmt' chunk!";
inline constexpr const char* kSeekData = "Error 21: Cannot seek to data!";
inline constexpr const char* kOpen = "Error 25: Cannot open file stream.";
inline constexpr const char* kSuggestPcm = "Error 26: Cannot suggest PCM format.";
inline constexpr const char* kBlockPosition = "Error 33: Position smaller than PCMBufferSamplePos";
inline constexpr const char* kConvert = "Error 34: Unable to convert sample.";
}  // namespace wave_errors

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 85;

// The "fmt " record: 18 bytes in the file, then cbSize extra bytes.
struct TWaveFormatEx : TWaveFormat {
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
  std::vector<uint8_t> Extra;  // cbSize bytes when read; empty when written
};

// Tag 3 for 32 bits, else PCM; block align and byte rate follow.
void MakeWaveFormat(TWaveFormatEx& format, int bits, int channels, int rate);

enum class TWaveOrigin { woData, woCurrent, woEnd };

// A RIFF WAVE stream on a handle. Reading: the handle is a TMmio and the
// stream stands at the first sample after construction. Writing: the handle
// is a stream the header is written to; the stream then stays in the "data"
// chunk, whose sizes are right once it is closed. The handle belongs to the
// caller unless the stream was made by TFileWaveStream.
class TWaveStream {
 public:
  explicit TWaveStream(TMmio& handle);
  TWaveStream(TStream& handle, const TWaveFormatEx& format);
  virtual ~TWaveStream();
  TWaveStream(const TWaveStream&) = delete;
  TWaveStream& operator=(const TWaveStream&) = delete;

  // Up to frames frames into buffer (frames x block align bytes); answers the
  // frames read, 0 at the end of the data.
  virtual int64_t Read(void* buffer, int64_t frames);
  // Origin woData counts from the first frame; the others move by frames from
  // the position or the end. Answers the frame position.
  virtual int64_t Seek(int64_t frame, TWaveOrigin origin);
  // Writes samples single samples (samples x block align / channels bytes);
  // answers the frames written.
  virtual int64_t Write(const void* buffer, int64_t samples);
  int64_t SeekToFrame(int64_t frame) { return Seek(frame, TWaveOrigin::woData); }

  // Writing: closes the chunks now, so their sizes are final. False when that
  // failed. Destruction does it when it has not been done.
  bool Close();

  const TWaveFormatEx& Format() const { return Format_; }
  int64_t DataOffset() const { return DataOffset_; }
  int64_t FrameCount() const { return FrameCount_; }
  int64_t FileSize() const { return FileSize_; }
  int64_t Length() const { return FrameCount_; }
  // The handle of a stream opened for reading, else null.
  TMmio* ReadHandle() const { return Reader_; }

 protected:
  TWaveStream(std::unique_ptr<TMmio> owned);
  TWaveStream(std::unique_ptr<TStream> owned, const TWaveFormatEx& format);

 private:
  void ReadHeader();
  void WriteHeader(const TWaveFormatEx& format);
  int64_t BytePos();

  // Declared first, so a handle the stream owns is closed after the chunks.
  std::unique_ptr<TMmio> OwnedReader_;
  std::unique_ptr<TStream> OwnedWriter_;
  TMmio* Reader_ = nullptr;
  TStream* Writer_ = nullptr;

  TWaveFormatEx Format_;
  int64_t DataOffset_ = 0;
  int64_t DataEnd_ = 0;  // reading: the end of the sample bytes that exist
  int64_t FrameCount_ = 0;
  int64_t FileSize_ = 0;
  int64_t RiffSizePos_ = -1;
  int64_t DataSizePos_ = -1;
  bool Closed_ = false;
};

// A wave stream on a named file it opens itself; FreeAndClose closes it.
class TFileWaveStream : public TWaveStream {
 public:
  // With a format the file is created (in place: the stream writes as it
  // goes); without one it is read. Error 25 when it cannot be opened.
  static std::unique_ptr<TFileWaveStream> Create(const std::filesystem::path& fileName,
                                                 const TWaveFormatEx* format);

 private:
  using TWaveStream::TWaveStream;
};

// Frees the stream and closes its file.
void FreeAndClose(std::unique_ptr<TFileWaveStream>& stream);

// Delivers a wave stream's frames as PCM: PCM and float sources directly,
// other formats decoded by libsndfile.
class TPCMWaveReader {
 public:
  // The stream must have been opened for reading; it stays the caller's.
  explicit TPCMWaveReader(TWaveStream& stream);
  ~TPCMWaveReader();
  TPCMWaveReader(const TPCMWaveReader&) = delete;
  TPCMWaveReader& operator=(const TPCMWaveReader&) = delete;

  // Up to frames PCM frames into buffer (PCMFormat's block align each).
  int64_t ReadFrames(void* buffer, int64_t frames);
  // The rest of the frames as interleaved floats.
  std::vector<float> ReadAllAsFloat();

  const TWaveFormatEx& PCMFormat() const { return PCMFormat_; }
  int64_t TotalFrames() const { return TotalFrames_; }

 private:
  struct TDecoder;
  void ConvertBlock(int64_t frame);

  TWaveStream& Source_;
  int64_t Position_ = 0;
  int64_t TotalFrames_ = 0;
  TWaveFormatEx PCMFormat_;
  std::unique_ptr<TDecoder> Decoder_;  // none for PCM and float sources
  std::vector<uint8_t> DestBuffer_;
  int64_t DestFrames_ = 0;      // decoded frames in DestBuffer_
  int64_t DestFirstFrame_ = 0;  // the first of them
};

// Unpacks frames of PCM (by the format's bits; float for tag 3) to floats in
// [-1, 1], appending channels x frames samples.
void UnpackPcmToFloat(const TWaveFormatEx& format, const uint8_t* bytes, int64_t frames, std::vector<float>& out);

// The most memory one load of a wave into memory may take; a file that needs
// more is refused with WaveTooLargeText.
inline constexpr int64_t kWaveLoadLimitBytes = int64_t{1} << 30;
// "The wave file "x.wav" is too large to load: it needs ... MB of memory, more
// than the 1024 MB a load may take."
std::string WaveTooLargeText(const std::filesystem::path& fileName, int64_t neededBytes);

// The whole file as interleaved floats; sampleCount counts single samples.
// EQuor (WaveTooLargeText) when they would take more than kWaveLoadLimitBytes.
std::vector<float> LoadWaveAsFloat(const std::filesystem::path& fileName, int32_t& sampleRate, int32_t& channels,
                                   int64_t& sampleCount);
// The same on an open handle (a file or memory).
std::vector<float> LoadWaveAsFloat(TMmio& handle, int32_t& sampleRate, int32_t& channels, int64_t& sampleCount);

// Writes interleaved floats as a new WAV file (through a temporary file, so a
// failed save leaves an old file intact). sampleCount counts single samples.
void SaveFloatAsWave(const std::filesystem::path& fileName, const float* samples, int32_t sampleRate,
                     int32_t channels, int32_t bits, int64_t sampleCount);

// Converts a WAV file of any format the reader takes into a new WAV file of
// bits (32: IEEE float; samples as SaveFloatAsWave writes them), a piece at a
// time, so its memory stays at a few hundred KB whatever the length. Written
// beside target and renamed over it when complete; the frames written, the
// rate and the channels are answered. EQuor with a numbered text on failure.
void ConvertWaveFile(const std::filesystem::path& source, const std::filesystem::path& target, int32_t bits,
                     int32_t& sampleRate, int32_t& channels, int64_t& frames);

}  // namespace quor
