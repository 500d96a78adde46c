#include "platform/Mmio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ByteCursor.h"

namespace quor {

namespace {

class TFileMmio final : public TMmio {
 public:
  TFileMmio(int fd, int64_t size)
      : TMmio(size),
        fd_(fd),
        // Made here, not on a first read (which may happen where nothing
        // should allocate); pages never filled cost nothing.
        capacity_(std::clamp<int64_t>(size, 16, kWindowSize)),
        window_(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity_))) {}
  ~TFileMmio() override { ::close(fd_); }

 protected:
  // Reads are served from one window of the file read ahead and reused, so
  // walking a file costs one system call per window rather than one per
  // chunk, and no buffer of the file's size is ever made. The window grows
  // while the reads go on where it ends (a walk through the file) and starts
  // small again after a jump, so that reading scattered headers does not
  // read the data between them. Reads larger than a quarter of the window
  // go straight to the file.
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
    if (count > kWindowSize / 4) return ReadFile(offset, buffer, count);
    if (!InWindow(offset, count) && !Fill(offset, count)) return -1;
    const int64_t n = std::min(count, windowAt_ + windowLength_ - offset);
    std::memcpy(buffer, window_.get() + (offset - windowAt_), static_cast<size_t>(n));
    return n;
  }
  // The window holds the bytes until the next read outside it. Bytes that
  // are no longer there (the file shrank) are not handed out.
  const uint8_t* ViewAt(int64_t offset, int64_t count) override {
    if (count > capacity_) return nullptr;
    if (!InWindow(offset, count) && (!Fill(offset, count) || !InWindow(offset, count))) return nullptr;
    return window_.get() + (offset - windowAt_);
  }

 private:
  static constexpr int64_t kWindowSize = 256 * 1024;
  static constexpr int64_t kFirstFill = 4096;

  bool InWindow(int64_t offset, int64_t count) const {
    return offset >= windowAt_ && offset + count <= windowAt_ + windowLength_;
  }

  bool Fill(int64_t offset, int64_t atLeast) {
    const bool onwards = offset >= windowAt_ && offset <= windowAt_ + windowLength_ + kFirstFill;
    fill_ = std::min(onwards ? std::max(2 * fill_, kFirstFill) : kFirstFill, capacity_);
    windowLength_ = 0;
    const int64_t n = ReadFile(offset, window_.get(), std::min(capacity_, std::max(fill_, atLeast)));
    if (n < 0) return false;
    windowAt_ = offset;
    windowLength_ = n;
    return true;
  }

  int64_t ReadFile(int64_t offset, void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < count) {
      ssize_t n = ::pread(fd_, p + done, static_cast<size_t>(count - done), static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return done > 0 ? done : -1;
      if (n == 0) break;  // the file shrank under us
      done += n;
    }
    return done;
  }

  int fd_;
  int64_t capacity_;
  std::unique_ptr<uint8_t[]> window_;
  int64_t fill_ = 0;  // bytes the last fill asked for
  int64_t windowAt_ = 0;
  int64_t windowLength_ = 0;
};

class TMemoryMmio final : public TMmio {
 public:
  explicit TMemoryMmio(std::span<const uint8_t> bytes) : TMmio(static_cast<int64_t>(bytes.size())), bytes_(bytes) {}

 protected:
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
    std::memcpy(buffer, bytes_.data() + offset, static_cast<size_t>(count));
    return count;
  }
  const uint8_t* ViewAt(int64_t offset, int64_t) override { return bytes_.data() + offset; }

 private:
  std::span<const uint8_t> bytes_;
};

}  // namespace

std::unique_ptr<TMmio> TMmio::OpenFile(const std::filesystem::path& path) {
  // Non-blocking open so that a FIFO given as a file name cannot hang us;
  // only regular files are read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::unique_ptr<TMmio>(new TFileMmio(fd, static_cast<int64_t>(st.st_size)));
}

std::unique_ptr<TMmio> TMmio::OpenMemory(std::span<const uint8_t> bytes) {
  return std::unique_ptr<TMmio>(new TMemoryMmio(bytes));
}

int64_t TMmio::Read(void* buffer, int64_t count) {
  if (count < 0) return -1;
  if (pos_ >= size_ || count == 0) return 0;
  int64_t n = ReadAt(pos_, buffer, std::min(count, size_ - pos_));
  if (n > 0) pos_ += n;
  return n;
}

const uint8_t* TMmio::ReadInPlace(int64_t count, int64_t& got) {
  got = 0;
  if (count < 0 || pos_ >= size_) return nullptr;
  const int64_t n = std::min(count, size_ - pos_);
  const uint8_t* at = ViewAt(pos_, n);
  if (!at) return nullptr;
  got = n;
  pos_ += got;
  return at;
}

int64_t TMmio::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos_ : size_;
  // Offsets come from 32-bit sizes plus 64-bit positions, far from overflow;
  // still refuse anything that would wrap.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
  pos_ = base + offset;
  return pos_;
}

bool TMmio::Descend(TMmckInfo& ck, const TMmckInfo* parent) {
  const int64_t start = pos_;
  int64_t limit = size_;
  if (parent) {
    // A child lies after the parent's form type and inside its data.
    int64_t first = parent->dwDataOffset + (parent->IsList() ? 4 : 0);
    if (start < first) return false;
    limit = std::min(limit, parent->DataEnd());
  }
  if (start < 0 || start > limit || limit - start < 8) return false;

  uint8_t head[12];
  if (ReadAt(start, head, 8) != 8) return false;
  TMmckInfo got;
  got.ckid = LoadU32Le(head);
  got.cksize = LoadU32Le(head + 4);
  got.dwDataOffset = start + 8;
  // 64-bit arithmetic: a size of 0xFFFFFFFF cannot wrap.
  if (static_cast<int64_t>(got.cksize) > limit - got.dwDataOffset) return false;
  int64_t dataPos = got.dwDataOffset;
  if (got.IsList()) {
    if (got.cksize < 4 || ReadAt(got.dwDataOffset, head + 8, 4) != 4) return false;
    got.fccType = LoadU32Le(head + 8);
    dataPos += 4;
  }
  ck = got;
  pos_ = dataPos;
  return true;
}

bool TMmio::Ascend(const TMmckInfo& ck) { return Seek(ck.PaddedEnd(), TSeekOrigin::soBeginning) >= 0; }

}  // namespace quor
