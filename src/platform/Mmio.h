// Chunked file access in the manner of the multimedia file functions: open a
// file or a caller's memory span, descend into a chunk, ascend out of it,
// read and seek, all with 64-bit offsets. Every chunk size is checked against
// its parent and the end of the data before it is accepted, so callers never
// see a chunk that claims bytes that are not there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/Streams.h"

namespace quor {

// Four-character codes: first character in the lowest byte.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t FOURCC_RIFF = MakeFourCC('R', 'I', 'F', 'F');
constexpr uint32_t FOURCC_LIST = MakeFourCC('L', 'I', 'S', 'T');

// A chunk as Descend fills it.
struct TMmckInfo {
  uint32_t ckid = 0;
  uint32_t cksize = 0;        // data bytes, pad not counted
  uint32_t fccType = 0;       // form type of "RIFF"/"LIST", else 0
  int64_t dwDataOffset = 0;   // file offset of the data (of the form type for lists)
  uint32_t dwFlags = 0;

  bool IsList() const { return ckid == FOURCC_RIFF || ckid == FOURCC_LIST; }
  int64_t DataEnd() const { return dwDataOffset + cksize; }
  int64_t PaddedEnd() const { return dwDataOffset + cksize + (cksize & 1); }
};

class TMmio {
 public:
  // nullptr when the file cannot be opened or is not a regular file.
  static std::unique_ptr<TMmio> OpenFile(const std::filesystem::path& path);
  // Reads the caller's bytes in place; they must outlive the handle.
  static std::unique_ptr<TMmio> OpenMemory(std::span<const uint8_t> bytes);

  virtual ~TMmio() = default;
  // Another handle over the same data, with a position (and a file's window)
  // of its own, for reading parts of it on another thread; none when no
  // handle can be made.
  virtual std::unique_ptr<TMmio> Clone() const = 0;

  int64_t Size() const { return size_; }
  int64_t Pos() const { return pos_; }

  // Reads up to count bytes at the position; answers the bytes read (0 at or
  // past the end), or -1 when the read failed.
  int64_t Read(void* buffer, int64_t count);
  // Read without the copy: the address of up to count bytes at the position
  // (got says how many; the position moves past them), or none, with the
  // position unchanged. A handle over memory answers the caller's bytes; a
  // file answers its read-ahead window, valid until the next read, seek
  // aside, of the handle (none for more than the window holds, or when the
  // file, shrunk meanwhile, no longer has the bytes).
  const uint8_t* ReadInPlace(int64_t count, int64_t& got);
  // Any position from 0 on is allowed (reads past the end give nothing);
  // answers the new position, or -1 for a position before 0.
  int64_t Seek(int64_t offset, TSeekOrigin origin);

  // Reads the chunk header at the position. With a parent, the chunk must lie
  // inside the parent's data; in every case inside the data that exists. A
  // "RIFF"/"LIST" chunk needs room for its form type, which is read too. On
  // success the position is at the data (after the form type for lists); on
  // failure it is unchanged and ck is left as it was.
  bool Descend(TMmckInfo& ck, const TMmckInfo* parent = nullptr);
  // Positions at the chunk's end, pad byte included.
  bool Ascend(const TMmckInfo& ck);

 protected:
  explicit TMmio(int64_t size) : size_(size) {}
  // Reads at an absolute offset inside [0, size); -1 on error.
  virtual int64_t ReadAt(int64_t offset, void* buffer, int64_t count) = 0;
  // The count bytes at an absolute offset inside [0, size) when they can be
  // handed out in place.
  virtual const uint8_t* ViewAt(int64_t /*offset*/, int64_t /*count*/) { return nullptr; }

 private:
  int64_t size_;
  int64_t pos_ = 0;
};

}  // namespace quor
