/*
 * Reads and writes WAV files as frames and as floats. TWaveStream parses or writes the header and
 * moves whole frames; TPCMWaveReader sits on a reading stream and delivers PCM or float frames,
 * directly or through libsndfile for other formats. UnpackPcmToFloat turns those frames into
 * floats and TFloatEncoder turns floats back into bytes. LoadWaveAsFloat gathers a whole file in
 * memory, while ConvertWaveFile passes it through piece by piece. A written stream needs Close,
 * which patches the sizes left open in its header.
 */
#include "audiofiles/WaveStreams.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include <unistd.h>

#include "platform/ByteCursor.h"
#include "platform/EQuor.h"
#include "base/RiffFiles.h"

namespace quor {

namespace {

using namespace wave_errors;

constexpr uint32_t kFourCCWave = MakeFourCC('W', 'A', 'V', 'E');
constexpr uint32_t kFourCCFmt = MakeFourCC('f', 'm', 't', ' ');
constexpr uint32_t kFourCCData = MakeFourCC('d', 'a', 't', 'a');
constexpr int64_t kPieceFrames = 16384;
// With 16384 frames to a piece, this cap takes over once a frame is wider than 64 bytes.
constexpr int64_t kMaxPieceBytes = 1 << 20;
constexpr int64_t kTargetDestBytes = 20000;

[[noreturn]] void Raise(const char* text) { throw EQuor(text); }


// Bytes one sample of a PCM or float format takes, 0 for a width the
// unpacking has no rule for.
int SampleBytes(const TWaveFormatEx& f) {
  if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return f.wBitsPerSample == 32 ? 4 : 0;
  switch (f.wBitsPerSample) {
    case 8: return 1;
    case 16: return 2;
    // Stereo with a block align of 6 gives 3 bytes, and 8 gives 4 since it is no multiple of 3.
    // The second test serves counts such as three channels, where containers make 12: that divides
    // by 3 but reaches 4 * 3.
    case 20:
    case 24:
      // 3-byte samples, or 4-byte containers whose fourth byte is ignored.
      return f.nBlockAlign % 3 != 0 || f.nBlockAlign >= 4 * f.nChannels ? 4 : 3;
    case 32: return 4;
    default: return 0;
  }
}

// Finds the chunk id from pos on, before limit. A chunk whose data runs past
// limit is still found (its size is the caller's to check).
bool FindChunk(TMmio& h, int64_t pos, int64_t limit, uint32_t id, TMmckInfo& ck) {
  // A chunk needs its full 8-byte head before limit. On false, ck may still hold the last chunk
  // passed over.
  while (pos + 8 <= limit) {
    uint8_t head[8];
    if (h.Seek(pos, TSeekOrigin::soBeginning) != pos || h.Read(head, 8) != 8) return false;
    ck.ckid = LoadU32Le(head);
    ck.cksize = LoadU32Le(head + 4);
    ck.fccType = 0;
    ck.dwDataOffset = pos + 8;
    if (ck.ckid == id) return true;
    // RIFF pads chunks of odd size to an even length, so the next head is looked for after the
    // padding.
    pos = ck.PaddedEnd();
  }
  return false;
}

// False when the product overflows 64 bits; out is then not to be used.
bool MulFits(int64_t a, int64_t b, int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

// 32 bits means float here, so a caller wanting 32-bit integers must set the tag afterwards. 24
// bits in stereo at 44100 give a block align of 6 and 264600 bytes a second.
void MakeWaveFormat(TWaveFormatEx& format, int bits, int channels, int rate) {
  format = {};
  format.wFormatTag = bits == 32 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  format.nChannels = static_cast<uint16_t>(channels);
  format.nSamplesPerSec = static_cast<uint32_t>(rate);
  format.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  format.nAvgBytesPerSec = format.nBlockAlign * static_cast<uint32_t>(rate);
  format.wBitsPerSample = static_cast<uint16_t>(bits);
}

// ---- TWaveStream ----

TWaveStream::TWaveStream(TMmio& handle) : Reader_(&handle) { ReadHeader(); }

// The stream is only borrowed and must outlive this object, whose destructor may still patch sizes
// in it.
TWaveStream::TWaveStream(TStream& handle, const TWaveFormatEx& format) : Writer_(&handle) { WriteHeader(format); }

// The pointer used everywhere else refers to the owned handle, so owned and borrowed handles share
// the same code. If the header is refused, the handle is released with the members.
TWaveStream::TWaveStream(std::unique_ptr<TMmio> owned) : OwnedReader_(std::move(owned)), Reader_(OwnedReader_.get()) {
  ReadHeader();
}

TWaveStream::TWaveStream(std::unique_ptr<TStream> owned, const TWaveFormatEx& format)
    : OwnedWriter_(std::move(owned)), Writer_(OwnedWriter_.get()) {
  WriteHeader(format);
}

// The result of Close is lost here. Code that must know whether the file is complete calls Close
// first; this call then does nothing.
TWaveStream::~TWaveStream() { Close(); }

// Raises on the first thing it cannot accept. On return the format, the data range and the frame
// count are set and the handle stands at the first frame.
void TWaveStream::ReadHeader() {
  TMmio& h = *Reader_;
  FileSize_ = h.Size();
  uint8_t head[12];
  if (h.Seek(0, TSeekOrigin::soBeginning) != 0 || h.Read(head, 12) != 12) Raise(kNoRiff);
  if (LoadU32Le(head) != FOURCC_RIFF || LoadU32Le(head + 8) != kFourCCWave) Raise(kNotWave);
  // Chunks are looked for up to the end of the file, not of the form: writers
  // that stopped early leave a form size that is too large or never patched.
  const int64_t limit = FileSize_;

  TMmckInfo fmt;
  if (!FindChunk(h, 12, limit, kFourCCFmt, fmt)) Raise(kNoFmt);
  // The fixed fields up to the sample width take 16 bytes.
  if (fmt.cksize < 16) Raise(kFmtSize);
  uint8_t rec[16];
  if (h.Seek(fmt.dwDataOffset, TSeekOrigin::soBeginning) != fmt.dwDataOffset || h.Read(rec, 16) != 16) {
    Raise(kReadFmt);
  }
  TWaveFormatEx f;
  TByteReader r(rec, sizeof rec);
  ReadWaveFormat(r, f);
  f.wBitsPerSample = r.U16();
  const bool plain = f.wFormatTag == WAVE_FORMAT_PCM || f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  if (!plain) {
    // The count belongs to the chunk; bytes of the next chunk are not it.
    uint8_t count[2];
    // The count sits at bytes 16 and 17, so the chunk must have at least 18. That also keeps the
    // subtraction below from wrapping: a chunk of 30 allows 12 extra bytes.
    if (fmt.cksize < 18 || h.Read(count, 2) != 2) Raise(kReadExtraLength);
    f.cbSize = LoadU16Le(count);
    if (f.cbSize > fmt.cksize - 18) Raise(kReadExtra);
    f.Extra.resize(f.cbSize);
    if (f.cbSize > 0 && h.Read(f.Extra.data(), f.cbSize) != f.cbSize) Raise(kReadExtra);
  }
  if (f.wFormatTag == WAVE_FORMAT_MPEGLAYER3) Raise(kMpeg3);
  // Channels, rate and block align divide positions and times; a PCM or float
  // width must be one the unpacking knows, in frames large enough to hold it.
  if (f.nChannels == 0 || f.nSamplesPerSec == 0 || f.nBlockAlign == 0) Raise(kReadFmt);
  if (plain) {
    int bytes = SampleBytes(f);
    if (bytes == 4 && f.wBitsPerSample < 32) bytes = 3;  // 3-byte samples are the least 20 and 24 bits take
    if (bytes == 0 || f.nBlockAlign < f.nChannels * bytes) Raise(kReadFmt);
  }
  if (h.Seek(fmt.PaddedEnd(), TSeekOrigin::soBeginning) < 0) Raise(kAscendFmt);

  TMmckInfo data;
  // The search starts again behind the form type, so a data chunk placed before the format chunk
  // is found too.
  if (h.Seek(12, TSeekOrigin::soBeginning) != 12 || !FindChunk(h, 12, limit, kFourCCData, data)) Raise(kSeekData);
  DataOffset_ = data.dwDataOffset;
  // Only the bytes that are really there count.
  const int64_t present = std::clamp<int64_t>(FileSize_ - DataOffset_, 0, data.cksize);
  // An incomplete last frame is dropped. If the header claims 1000 bytes but 602 are present, a
  // block align of 4 gives 150 frames and the range ends 600 bytes after its start.
  FrameCount_ = present / f.nBlockAlign;
  DataEnd_ = DataOffset_ + FrameCount_ * f.nBlockAlign;
  Format_ = std::move(f);
  if (h.Seek(DataOffset_, TSeekOrigin::soBeginning) != DataOffset_) Raise(kSeek);
}

// Writes everything up to the first sample. The format chunk's size is patched at once; those of
// the data chunk and the form stay open until Close. Each step replaces the stream's error with
// its own text.
void TWaveStream::WriteHeader(const TWaveFormatEx& format) {
  TStream& s = *Writer_;
  try {
    RiffSizePos_ = RiffWriteListHeader(s, "RIFF", "WAVE");
  } catch (const EQuor&) {
    Raise(kCreateRiff);
  }
  int64_t fmtSizePos = 0;
  try {
    fmtSizePos = RiffWriteChunkHeader(s, "fmt ");
  } catch (const EQuor&) {
    Raise(kCreateFmt);
  }
  std::vector<uint8_t> rec;
  TByteWriter w(rec);
  WriteWaveFormat(w, format);
  w.U16(format.wBitsPerSample);
  w.U16(format.cbSize);
  w.Bytes(format.Extra.data(), std::min<size_t>(format.Extra.size(), format.cbSize));
  // Fills up to the 18 fixed bytes plus cbSize, so the chunk has its declared length even when
  // Extra holds fewer bytes.
  w.Zeros(18 + format.cbSize - rec.size());
  // A short write is reported by the count, not necessarily by an exception, so it is checked
  // here.
  if (s.Write(rec.data(), rec.size()) != rec.size()) Raise(kWriteFormat);
  try {
    RiffPatchSize(s, fmtSizePos);
  } catch (const EQuor&) {
    Raise(kAscendFmtWrite);
  }
  try {
    DataSizePos_ = RiffWriteChunkHeader(s, "data");
    DataOffset_ = s.Position();
  } catch (const EQuor&) {
    Raise(kCreateData);
  }
  Format_ = format;
  Format_.Extra.clear();
}

// Counted from the start of the file, header included.
int64_t TWaveStream::BytePos() { return Reader_ ? Reader_->Pos() : Writer_->Position(); }

// Answers whole frames. A writing stream, a count of zero or less and a position outside the
// samples give 0; a read error raises.
int64_t TWaveStream::Read(void* buffer, int64_t frames) {
  const int64_t ba = Format_.nBlockAlign;
  if (!Reader_ || frames <= 0 || ba == 0) return 0;
  const int64_t pos = Reader_->Pos();
  if (pos < DataOffset_ || pos >= DataEnd_) return 0;
  // Reads stop at the end of the samples, never running into later chunks.
  frames = std::min(frames, (DataEnd_ - pos) / ba);
  int64_t got = Reader_->Read(buffer, frames * ba);
  if (got < 0) Raise(kRead);
  // Steps back over a partial frame so the next read starts on a boundary: with a block align of
  // 4, 10 bytes count as 2 frames and the position becomes pos + 8.
  if (got % ba != 0) Reader_->Seek(pos + got / ba * ba, TSeekOrigin::soBeginning);
  return got / ba;
}

// Takes a distance in frames from the origin and answers the frame index from the start of the
// data. With data at byte 44 and a block align of 4, frame 10 from woData goes to byte 84.
int64_t TWaveStream::Seek(int64_t frame, TWaveOrigin origin) {
  const int64_t ba = Format_.nBlockAlign;
  if (ba == 0) Raise(kSeek);
  int64_t base = 0;
  try {
    switch (origin) {
      case TWaveOrigin::woData: base = DataOffset_; break;
      case TWaveOrigin::woCurrent: base = BytePos(); break;
      case TWaveOrigin::woEnd: base = Reader_ ? DataEnd_ : Writer_->Size(); break;
    }
  } catch (const EQuor&) {
    Raise(kSeek);
  }
  int64_t distance = 0, target = 0;
  // Overflow and targets inside the header are refused. A target past the end is let through; Read
  // then answers 0 there.
  if (!MulFits(frame, ba, distance) || __builtin_add_overflow(base, distance, &target) || target < DataOffset_) {
    Raise(kSeek);
  }
  // Stays below any data offset, so an exception and a failed seek end in the same check.
  int64_t now = -1;
  try {
    now = Reader_ ? Reader_->Seek(target, TSeekOrigin::soBeginning) : Writer_->Seek(target, TSeekOrigin::soBeginning);
  } catch (const EQuor&) {
    now = -1;
  }
  if (now < DataOffset_) Raise(kSeek);
  return (now - DataOffset_) / ba;
}

// Takes single samples over all channels but answers frames. For 16-bit stereo, 2000 samples are
// 2000 * 4 / 2 = 4000 bytes, answered as 1000.
int64_t TWaveStream::Write(const void* buffer, int64_t samples) {
  const int64_t ba = Format_.nBlockAlign;
  if (!Writer_ || samples <= 0 || ba == 0 || Format_.nChannels == 0) return 0;
  int64_t bytes = 0;
  if (!MulFits(samples, ba, bytes)) Raise(kWrite);
  bytes /= Format_.nChannels;
  size_t written = 0;
  try {
    // The form's size must still fit its 32-bit field once this is written.
    if (Writer_->Position() + bytes + 1 - 8 > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
      Raise(kWrite);
    }
    written = Writer_->Write(buffer, static_cast<size_t>(bytes));
  } catch (const EQuor&) {
    Raise(kWrite);
  }
  if (written != static_cast<size_t>(bytes)) Raise(kWrite);
  return static_cast<int64_t>(written) / ba;
}

// Answers whether the finished file was written. A reading stream has nothing to do, and a second
// call answers true without work, so the first result is the one to check.
bool TWaveStream::Close() {
  if (!Writer_ || Closed_) return true;
  // Set before the work, so the destructor does not try again after a failure.
  Closed_ = true;
  try {
    Writer_->Seek(0, TSeekOrigin::soEnd);
    // The data chunk is finished before the form that encloses it.
    RiffPatchSize(*Writer_, DataSizePos_);
    RiffPatchSize(*Writer_, RiffSizePos_);
    // Only a file has something to flush; for other streams the patched sizes are enough.
    if (auto* file = dynamic_cast<TFileStream*>(Writer_)) return file->Flush();
    return true;
  } catch (const EQuor&) {
    return false;
  }
}

// ---- TFileWaveStream ----

std::unique_ptr<TFileWaveStream> TFileWaveStream::Create(const std::filesystem::path& fileName,
                                                         const TWaveFormatEx* format) {
  // The format decides the direction: with one the file is created for writing, with null it is
  // opened for reading.
  if (format) {
    std::unique_ptr<TStream> file;
    try {
      file = std::make_unique<TFileStream>(fileName, TFileMode::fmCreate);
    } catch (const EQuor&) {
      Raise(kOpen);
    }
    return std::unique_ptr<TFileWaveStream>(new TFileWaveStream(std::move(file), *format));
  }
  auto handle = TMmio::OpenFile(fileName);
  if (!handle) Raise(kOpen);
  return std::unique_ptr<TFileWaveStream>(new TFileWaveStream(std::move(handle)));
}

void FreeAndClose(std::unique_ptr<TFileWaveStream>& stream) { stream.reset(); }

// ---- decoding through libsndfile ----

struct TPCMWaveReader::TDecoder {
  // These callbacks let libsndfile work on the caller's TMmio, passed as user, which must
  // therefore outlive the decoder.
  static sf_count_t Length(void* user) { return static_cast<TMmio*>(user)->Size(); }
  static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    auto* h = static_cast<TMmio*>(user);
    TSeekOrigin o = whence == SEEK_SET ? TSeekOrigin::soBeginning
                    : whence == SEEK_CUR ? TSeekOrigin::soCurrent : TSeekOrigin::soEnd;
    return h->Seek(offset, o);
  }
  static sf_count_t Read(void* ptr, sf_count_t count, void* user) {
    int64_t n = static_cast<TMmio*>(user)->Read(ptr, count);
    // libsndfile expects a count, so a read error looks like the end of the data.
    return n < 0 ? 0 : n;
  }
  // Fills the slot in the callback table; the file is opened for reading only.
  static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t Tell(void* user) { return static_cast<TMmio*>(user)->Pos(); }

  explicit TDecoder(TMmio& handle) {
    io = {&Length, &Seek, &Read, &Write, &Tell};
    handle.Seek(0, TSeekOrigin::soBeginning);  // libsndfile starts where the handle stands
    file = sf_open_virtual(&io, SFM_READ, &info, &handle);
  }
  ~TDecoder() {
    if (file) sf_close(file);
  }

  // Decodes up to frames frames at the position into out as PCM bytes of
  // the chosen width; answers the frames decoded.
  int64_t Decode(uint8_t* out, int64_t frames) {
    const int64_t samples = frames * info.channels;
    // One 32-bit element per sample holds any of the three types; shorts fill just half of it.
    scratch.resize(static_cast<size_t>(samples));
    sf_count_t got = 0;
    switch (bits) {
      case 16: {
        auto* s = reinterpret_cast<short*>(scratch.data());
        got = sf_readf_short(file, s, frames);
        for (int64_t i = 0; i < got * info.channels; ++i) StoreU16Le(out + 2 * i, static_cast<uint16_t>(s[i]));
        break;
      }
      case 24:
      case 32: {
        got = sf_readf_int(file, scratch.data(), frames);
        for (int64_t i = 0; i < got * info.channels; ++i) {
          auto v = static_cast<uint32_t>(scratch[i]);
          if (bits == 24) {
            // libsndfile delivers integers scaled to the full 32 bits, so a 24-bit sample sits in
            // the upper three bytes: 0x12345600 is stored as 56 34 12.
            out[3 * i] = static_cast<uint8_t>(v >> 8);
            out[3 * i + 1] = static_cast<uint8_t>(v >> 16);
            out[3 * i + 2] = static_cast<uint8_t>(v >> 24);
          } else {
            StoreU32Le(out + 4 * i, v);
          }
        }
        break;
      }
      default: {  // float
        auto* f = reinterpret_cast<float*>(scratch.data());
        got = sf_readf_float(file, f, frames);
        for (int64_t i = 0; i < got * info.channels; ++i) {
          uint32_t v;
          std::memcpy(&v, &f[i], 4);
          StoreU32Le(out + 4 * i, v);
        }
        break;
      }
    }
    // Fewer frames without an error mean the data has ended, which the caller handles.
    if (got < 0 || (got < frames && sf_error(file) != SF_ERR_NO_ERROR)) Raise(kConvert);
    return got;
  }

  SF_VIRTUAL_IO io{};
  SF_INFO info{};
  SNDFILE* file = nullptr;
  // 16, 24 or 32 for integer output; 0 stands for float and reaches the default case of Decode.
  int bits = 16;
  std::vector<int32_t> scratch;  // wide enough for short, int and float
  // The frame the decoder would deliver next. ConvertBlock keeps it current so that reading on in
  // order needs no seek.
  int64_t position = 0;
};

// ---- TPCMWaveReader ----

TPCMWaveReader::TPCMWaveReader(TWaveStream& stream) : Source_(stream) {
  const TWaveFormatEx& src = stream.Format();
  // Plain formats are read straight from the stream. Decoder_ stays empty, which is how the
  // reading methods tell the two cases apart.
  if (src.wFormatTag == WAVE_FORMAT_PCM || src.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
    PCMFormat_ = src;
    TotalFrames_ = stream.FrameCount();
    return;
  }
  if (!stream.ReadHandle()) Raise(kSuggestPcm);
  Decoder_ = std::make_unique<TDecoder>(*stream.ReadHandle());
  const SF_INFO& info = Decoder_->info;
  // The decoder must see the stream the header describes.
  if (!Decoder_->file || info.channels != src.nChannels || info.samplerate != static_cast<int>(src.nSamplesPerSec) ||
      info.frames < 0) {
    Raise(kSuggestPcm);
  }
  // PCM of the source's precision: floats stay floats, wide PCM stays wide.
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: Decoder_->bits = 0; break;
    case SF_FORMAT_PCM_24: Decoder_->bits = 24; break;
    case SF_FORMAT_PCM_32: Decoder_->bits = 32; break;
    default: Decoder_->bits = 16; break;
  }
  const int bits = Decoder_->bits == 0 ? 32 : Decoder_->bits;
  MakeWaveFormat(PCMFormat_, bits, src.nChannels, static_cast<int>(src.nSamplesPerSec));
  // MakeWaveFormat marks 32 bits as float. Without this, UnpackPcmToFloat would take the integers'
  // bits for floats.
  if (Decoder_->bits == 32) PCMFormat_.wFormatTag = WAVE_FORMAT_PCM;
  TotalFrames_ = info.frames;
  // 16-bit stereo gives 20000 / 4 = 5000 frames. A frame wider than the whole target still gets a
  // buffer of one.
  const int64_t destFrames = std::max<int64_t>(1, kTargetDestBytes / PCMFormat_.nBlockAlign);
  DestBuffer_.resize(static_cast<size_t>(destFrames * PCMFormat_.nBlockAlign));
}

TPCMWaveReader::~TPCMWaveReader() = default;

// Refills DestBuffer_ with decoded frames starting at frame and records which frames it holds.
// Zero frames mean the data has ended.
void TPCMWaveReader::ConvertBlock(int64_t frame) {
  if (Decoder_->position != frame) {
    if (sf_seek(Decoder_->file, frame, SEEK_SET) != frame) Raise(kConvert);
    Decoder_->position = frame;
  }
  const int64_t capacity = static_cast<int64_t>(DestBuffer_.size()) / PCMFormat_.nBlockAlign;
  DestFirstFrame_ = frame;
  DestFrames_ = Decoder_->Decode(DestBuffer_.data(), capacity);
  Decoder_->position += DestFrames_;
}

// Answers the frames delivered, which may be fewer than asked; 0 means the end. Position_ moves by
// that number.
int64_t TPCMWaveReader::ReadFrames(void* buffer, int64_t frames) {
  if (frames <= 0) return 0;
  if (!Decoder_) {
    // Seeks before every direct read, so the result does not depend on where the shared stream was
    // left.
    Source_.SeekToFrame(Position_);
    int64_t got = Source_.Read(buffer, frames);
    Position_ += got;
    return got;
  }
  frames = std::min(frames, TotalFrames_ - Position_);
  const int64_t ba = PCMFormat_.nBlockAlign;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t copied = 0;
  while (copied < frames) {
    // Decodes again only when the wanted frame is outside the buffer. If it holds frames 5000 to
    // 9999 and 3000 are wanted from 9000, the first pass copies 1000 and the second decodes from
    // 10000 and copies 2000.
    if (Position_ < DestFirstFrame_ || Position_ >= DestFirstFrame_ + DestFrames_) {
      ConvertBlock(Position_);
      if (DestFirstFrame_ > Position_) Raise(kBlockPosition);
      if (DestFrames_ == 0) break;  // the data ended early
    }
    const int64_t offset = Position_ - DestFirstFrame_;
    const int64_t n = std::min(frames - copied, DestFrames_ - offset);
    std::memcpy(out + copied * ba, DestBuffer_.data() + offset * ba, static_cast<size_t>(n * ba));
    copied += n;
    Position_ += n;
  }
  return copied;
}

// Reads from the current position to the end, the channels interleaved as in the file.
std::vector<float> TPCMWaveReader::ReadAllAsFloat() {
  std::vector<float> out;
  // The frame count of a stream read directly is bounded by the file; a
  // decoder's is only a claim, so its buffer grows with what is decoded.
  if (!Decoder_) out.reserve(static_cast<size_t>(TotalFrames_ * PCMFormat_.nChannels));
  // Pieces of 16384 frames, fewer when the frames are wide.
  const int64_t pieceFrames = std::clamp<int64_t>(kMaxPieceBytes / PCMFormat_.nBlockAlign, 1, kPieceFrames);
  // For 16-bit stereo this is 16384 * 4 = 65536 bytes.
  std::vector<uint8_t> piece(static_cast<size_t>(pieceFrames * PCMFormat_.nBlockAlign));
  for (;;) {
    int64_t got = ReadFrames(piece.data(), pieceFrames);
    if (got <= 0) break;
    UnpackPcmToFloat(PCMFormat_, piece.data(), got, out);
  }
  return out;
}

// Appends to out without clearing it. Positive and negative integers have different divisors
// because their ranges differ by one; that way both ends land exactly on 1 and -1.
void UnpackPcmToFloat(const TWaveFormatEx& f, const uint8_t* bytes, int64_t frames, std::vector<float>& out) {
  const int bytesPer = SampleBytes(f);
  const int channels = f.nChannels;
  const bool isFloat = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  for (int64_t fr = 0; fr < frames; ++fr) {
    // Each frame starts at a multiple of the block align, so spare bytes at a frame's end are
    // stepped over.
    const uint8_t* p = bytes + fr * f.nBlockAlign;
    for (int c = 0; c < channels; ++c, p += bytesPer) {
      double v = 0;
      switch (f.wBitsPerSample) {
        // 8-bit samples are unsigned: 0 becomes -1 and 255 becomes 1.
        case 8: v = p[0] * 2.0 / 255.0 - 1.0; break;
        case 16: {
          int x = static_cast<int16_t>(LoadU16Le(p));
          v = x > 0 ? x / 32767.0 : x / 32768.0;
          break;
        }
        case 20: {
          // The 20 bits fill the top of three bytes, so the low four are shifted out. Bytes 00 00
          // 80 give 524288; the sign step takes off 1048576, leaving -524288, which becomes -1.
          int32_t x = (p[0] | p[1] << 8 | p[2] << 16) >> 4;
          if (p[2] & 0x80) x -= 1 << 20;
          v = x > 0 ? x / 524287.0 : x / 524288.0;
          break;
        }
        case 24: {
          int32_t x = p[0] | p[1] << 8 | p[2] << 16;
          // Extends the sign by hand: FF FF FF reads as 16777215 and becomes -1 before scaling.
          if (p[2] & 0x80) x -= 1 << 24;
          v = x > 0 ? x / 8388607.0 : x / 8388608.0;
          break;
        }
        case 32: {
          uint32_t u = LoadU32Le(p);
          if (isFloat) {
            float x;
            std::memcpy(&x, &u, 4);
            out.push_back(x);
            // Floats are taken as they are, unscaled and unclamped, and skip the shared push
            // below.
            continue;
          }
          // Integer PCM of 32 bits is integer, not float, data.
          int64_t x = static_cast<int32_t>(u);
          v = x > 0 ? x / 2147483647.0 : x / 2147483648.0;
          break;
        }
        default: break;
      }
      out.push_back(static_cast<float>(v));
    }
  }
}

// ---- whole files ----

namespace {

std::vector<float> LoadFloats(TMmio& handle, const std::filesystem::path& fileName, int32_t& sampleRate,
                              int32_t& channels, int64_t& sampleCount) {
  TWaveStream stream(handle);
  TPCMWaveReader reader(stream);
  // The header's rate is unsigned 32-bit; larger values are capped so the result cannot turn
  // negative.
  sampleRate = static_cast<int32_t>(std::min<uint32_t>(stream.Format().nSamplesPerSec, INT32_MAX));
  channels = stream.Format().nChannels;
  // A decoder's frame count is only a claim; reading stops at the limit too.
  const int64_t needed = std::max<int64_t>(reader.TotalFrames(), 0) * channels * int64_t{sizeof(float)};
  if (needed > kWaveLoadLimitBytes) throw EQuor(WaveTooLargeText(fileName, needed));
  std::vector<float> samples;
  // Memory may run out below the limit as well; the caller then gets the same kind of message.
  try {
    samples = reader.ReadAllAsFloat();
  } catch (const std::bad_alloc&) {
    throw EQuor(WaveTooLargeText(fileName, needed));
  }
  // Counts single samples over all channels, taken from what was really read and not from the
  // header's claim.
  sampleCount = static_cast<int64_t>(samples.size());
  return samples;
}

}  // namespace

std::vector<float> LoadWaveAsFloat(TMmio& handle, int32_t& sampleRate, int32_t& channels, int64_t& sampleCount) {
  // The word takes the place of a file name in the message about a file that is too large.
  return LoadFloats(handle, "memory", sampleRate, channels, sampleCount);
}

std::vector<float> LoadWaveAsFloat(const std::filesystem::path& fileName, int32_t& sampleRate, int32_t& channels,
                                   int64_t& sampleCount) {
  auto handle = TMmio::OpenFile(fileName);
  if (!handle) Raise(kOpen);
  return LoadFloats(*handle, fileName, sampleRate, channels, sampleCount);
}

namespace {

// The file format SaveFloatAsWave and ConvertWaveFile write for bits, and how
// one float becomes its bytes.
struct TFloatEncoder {
  TWaveFormatEx Format;
  int Bits = 32, Bytes = 4, Shift = 0;
  double Scale = 1.0;

  TFloatEncoder(int32_t bits, int32_t channels, int32_t sampleRate) {
    if (bits > 32) bits = 32;
    TWaveFormatEx& f = Format;
    if (bits == 20 || bits == 24) {
      f.wFormatTag = WAVE_FORMAT_PCM;
      Bytes = 3;
    } else if (bits == 32) {
      f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
      Bytes = 4;
    } else {
      f.wFormatTag = WAVE_FORMAT_PCM;
      // Other widths go into the next whole number of bytes: 12 bits take 2 and 28 take 4.
      Bytes = bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 24 ? 3 : 4;
    }
    // Checked before the narrowing casts below, so the channels and the block align fit their
    // 16-bit fields.
    if (bits < 1 || channels < 1 || sampleRate < 1 || channels * Bytes > 0xFFFF) Raise(kWriteFormat);
    Bits = bits;
    f.nChannels = static_cast<uint16_t>(channels);
    f.nSamplesPerSec = static_cast<uint32_t>(sampleRate);
    f.nBlockAlign = static_cast<uint16_t>(Bytes * channels);
    f.nAvgBytesPerSec = f.nBlockAlign * static_cast<uint32_t>(sampleRate);
    f.wBitsPerSample = static_cast<uint16_t>(bits);
    // Samples narrower than their bytes are aligned to the top: 20 bits in 3 bytes are shifted by
    // 4.
    Shift = 8 * Bytes - bits;
    // The largest positive value, 32767 for 16 bits. Since it scales both signs, -1 becomes
    // -32767.
    Scale = std::ldexp(1.0, bits - 1) - 1.0;
  }

  // n single samples into piece (resized to their bytes).
  void Encode(const float* samples, int64_t n, std::vector<uint8_t>& piece) const {
    piece.assign(static_cast<size_t>(n * Bytes), 0);
    for (int64_t i = 0; i < n; ++i) {
      float s = std::clamp(samples[i], -1.0f, 1.0f);
      // A NaN passes through the clamp, because its comparisons are false, and would have no
      // defined integer value below.
      if (std::isnan(s)) s = 0.0f;
      uint8_t* p = &piece[static_cast<size_t>(i * Bytes)];
      if (Bits == 32) {
        uint32_t u;
        std::memcpy(&u, &s, 4);
        StoreU32Le(p, u);
        continue;
      }
      // For 0.5 at 20 bits, 262143.5 rounds to 262144; times 16 that is 0x400000, stored as 00 00
      // 40. Multiplying rather than shifting keeps negative values well defined.
      int64_t v = static_cast<int64_t>(std::nearbyint(s * Scale)) * (int64_t{1} << Shift);
      // WAV stores widths up to 8 bits unsigned around 128, so at 8 bits full scale becomes 255
      // and silence 128.
      if (Bits <= 8) v += 128;
      for (int b = 0; b < Bytes; ++b) p[b] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * b));
    }
  }
};

}  // namespace

void SaveFloatAsWave(const std::filesystem::path& fileName, const float* samples, int32_t sampleRate,
                     int32_t channels, int32_t bits, int64_t sampleCount) {
  if (sampleCount < 0 || (sampleCount > 0 && !samples)) Raise(kWriteFormat);
  const TFloatEncoder encoder(bits, channels, sampleRate);

  // The file is built in memory and then replaces the target in one step.
  TMemoryStream image;
  {
    TWaveStream stream(image, encoder.Format);
    std::vector<uint8_t> piece;
    for (int64_t done = 0; done < sampleCount;) {
      // Counts single samples, so a piece may end inside a frame, as with three channels. Write
      // works out its bytes from samples, and the next piece continues where this one stopped.
      const int64_t n = std::min<int64_t>(sampleCount - done, kPieceFrames);
      encoder.Encode(samples + done, n, piece);
      stream.Write(piece.data(), n);
      done += n;
    }
    // The sizes must be patched before the image's bytes are taken below, and a failure here still
    // leaves the target untouched.
    if (!stream.Close()) Raise(kWrite);
  }
  try {
    WriteFileAtomically(fileName, image.Bytes());
  } catch (const EQuor&) {
    Raise(kOpen);
  }
}

void ConvertWaveFile(const std::filesystem::path& source, const std::filesystem::path& target, int32_t bits,
                     int32_t& sampleRate, int32_t& channels, int64_t& frames) {
  auto handle = TMmio::OpenFile(source);
  if (!handle) Raise(kOpen);
  TWaveStream in(*handle);
  TPCMWaveReader reader(in);
  sampleRate = static_cast<int32_t>(std::min<uint32_t>(in.Format().nSamplesPerSec, INT32_MAX));
  channels = in.Format().nChannels;
  // Raises on unusable settings before a temporary file exists.
  const TFloatEncoder encoder(bits, channels, sampleRate);
  const TWaveFormatEx& pcm = reader.PCMFormat();
  if (pcm.nBlockAlign == 0 || pcm.nChannels != channels) Raise(kConvert);

  const std::filesystem::path into = SaveTargetOf(target);
  std::filesystem::path temp;
  const int fd = CreateTempBeside(into, temp);
  if (fd < 0) Raise(kOpen);
  ::close(fd);
  // Removes the temporary file on every way out by exception. It refers to temp itself, so
  // clearing that path after the rename switches it off.
  struct TTempGuard {
    std::filesystem::path& p;
    ~TTempGuard() {
      std::error_code ec;
      if (!p.empty()) std::filesystem::remove(p, ec);
    }
  } guard{temp};

  // A piece at a time: the source's frames, their floats and their bytes
  // are all the memory the conversion takes, whatever the file's length.
  frames = 0;
  {
    // Lives in its own block so that the file is closed before it is renamed.
    std::unique_ptr<TFileWaveStream> out = TFileWaveStream::Create(temp, &encoder.Format);
    const int64_t pieceFrames = std::clamp<int64_t>(kMaxPieceBytes / pcm.nBlockAlign, 1, kPieceFrames);
    std::vector<uint8_t> raw(static_cast<size_t>(pieceFrames * pcm.nBlockAlign)), bytes;
    std::vector<float> floats;
    floats.reserve(static_cast<size_t>(pieceFrames * channels));
    for (;;) {
      const int64_t got = reader.ReadFrames(raw.data(), pieceFrames);
      if (got <= 0) break;
      floats.clear();
      UnpackPcmToFloat(pcm, raw.data(), got, floats);
      encoder.Encode(floats.data(), static_cast<int64_t>(floats.size()), bytes);
      // The count passed in is in samples and the answer in frames, so it is compared with the
      // frames read.
      if (out->Write(bytes.data(), static_cast<int64_t>(floats.size())) != got) Raise(kWrite);
      frames += got;
    }
    // The file is flushed and its sizes are patched before the rename, so a failure here keeps the
    // old target.
    if (!out->Close()) Raise(kWrite);
  }
  if (!RenameOverTarget(temp, into)) Raise(kWrite);
  // The name now belongs to the target; an empty path tells the guard to leave it alone.
  temp.clear();
}

std::string WaveTooLargeText(const std::filesystem::path& fileName, int64_t neededBytes) {
  // The need is rounded up and the limit down to whole units of 1048576 bytes, so a need just over
  // the limit still shows the larger number.
  return "The wave file \"" + fileName.filename().string() + "\" is too large to load: it needs " +
         std::to_string((neededBytes + (1 << 20) - 1) >> 20) + " MB of memory, more than the " +
         std::to_string(kWaveLoadLimitBytes >> 20) + " MB a load may take.";
}

}  // namespace quor
