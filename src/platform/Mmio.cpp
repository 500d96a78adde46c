#include "platform/Mmio.h"
#include "platform/MmioPrefetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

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
  ~TFileMmio() override {
    if (prefetch_) {
      prefetch_->Quit.store(true, std::memory_order_release);
      prefetch_->Thread.join();
    }
    ::close(fd_);
  }

  std::unique_ptr<TMmio> Clone() const override {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return std::unique_ptr<TMmio>(new TFileMmio(fd, Size()));
  }

  void Prefetch(std::span<const int64_t> offsets, int64_t bytes) {
    if (prefetch_ || bytes <= 0 || bytes > kWindowSize) return;
    std::vector<int64_t> at;
    for (int64_t o : offsets)
      if (o >= 0 && o < Size()) at.push_back(o);
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    at.resize(std::min<size_t>(at.size(), static_cast<size_t>(kMaxPrefetchBytes / bytes)));
    if (at.empty()) return;
    auto p = std::make_unique<TPrefetch>();
    p->At = std::move(at);
    p->Bytes = bytes;
    const size_t n = p->At.size();
    p->Data = std::make_unique_for_overwrite<uint8_t[]>(n * static_cast<size_t>(bytes));
    p->Got = std::make_unique<int64_t[]>(n);
    p->State = std::make_unique<std::atomic<uint8_t>[]>(n);
    TPrefetch* q = p.get();
    try {
      p->Thread = std::thread([this, q] { RunPrefetch(*q); });
    } catch (const std::system_error&) {
      return;  // no thread to spare: the walk reads as it goes
    }
    prefetch_ = std::move(p);
  }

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
    std::memcpy(buffer, windowData_ + (offset - windowAt_), static_cast<size_t>(n));
    return n;
  }
  // The window holds the bytes until the next read outside it. Bytes that
  // are no longer there (the file shrank) are not handed out.
  const uint8_t* ViewAt(int64_t offset, int64_t count) override {
    if (count > capacity_) return nullptr;
    if (!InWindow(offset, count) && (!Fill(offset, count) || !InWindow(offset, count))) return nullptr;
    return windowData_ + (offset - windowAt_);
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
    if (UsePrefetched(offset, atLeast)) return true;
    windowData_ = window_.get();
    const int64_t n = ReadFile(offset, window_.get(), std::min(capacity_, std::max(fill_, atLeast)));
    if (n < 0) return false;
    windowAt_ = offset;
    windowLength_ = n;
    return true;
  }

  // Blocks read ahead at given offsets. A block's state goes from 0 (not
  // read) to 1 (being read by the thread) to 2 (read), or from 0 to 3 when
  // the walk came to it first and read the file itself; a block being read
  // when the walk comes to it is not used.
  struct TPrefetch {
    std::vector<int64_t> At;  // sorted
    int64_t Bytes = 0;
    std::unique_ptr<uint8_t[]> Data;
    std::unique_ptr<int64_t[]> Got;  // bytes read into each block
    std::unique_ptr<std::atomic<uint8_t>[]> State;
    std::atomic<bool> Quit{false};
    std::thread Thread;
  };
  static constexpr int64_t kMaxPrefetchBytes = 8 << 20;

  // From the last block back: where the walk catches up with the thread,
  // each reads its own end of what is left instead of both racing for the
  // same next block.
  void RunPrefetch(TPrefetch& p) {
    for (size_t i = p.At.size(); i-- > 0 && !p.Quit.load(std::memory_order_acquire);) {
      uint8_t idle = 0;
      if (!p.State[i].compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) continue;
      p.Got[i] = ReadFile(p.At[i], p.Data.get() + i * static_cast<size_t>(p.Bytes), p.Bytes);
      p.State[i].store(2, std::memory_order_release);
    }
  }

  // Makes the block read ahead that holds [offset, offset + count) the
  // window; false when there is none or it is not read yet (the caller then
  // reads the file itself rather than wait for a thread a loaded machine
  // may hold back).
  bool UsePrefetched(int64_t offset, int64_t count) {
    if (!prefetch_) return false;
    TPrefetch& p = *prefetch_;
    auto it = std::upper_bound(p.At.begin(), p.At.end(), offset);
    if (it == p.At.begin()) return false;
    const size_t i = static_cast<size_t>(it - p.At.begin() - 1);
    if (offset + count > p.At[i] + p.Bytes) return false;
    uint8_t state = 0;
    if (p.State[i].compare_exchange_strong(state, 3, std::memory_order_acq_rel)) return false;
    if (state != 2 || p.Got[i] < 0 || offset + count > p.At[i] + p.Got[i]) return false;
    windowData_ = p.Data.get() + i * static_cast<size_t>(p.Bytes);
    windowAt_ = p.At[i];
    windowLength_ = p.Got[i];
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
  const uint8_t* windowData_ = window_.get();
  std::unique_ptr<TPrefetch> prefetch_;
};

class TMemoryMmio final : public TMmio {
 public:
  explicit TMemoryMmio(std::span<const uint8_t> bytes) : TMmio(static_cast<int64_t>(bytes.size())), bytes_(bytes) {}
  std::unique_ptr<TMmio> Clone() const override { return std::unique_ptr<TMmio>(new TMemoryMmio(bytes_)); }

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

void PrefetchBlocks(TMmio& handle, std::span<const int64_t> offsets, int64_t bytes) {
  if (auto* file = dynamic_cast<TFileMmio*>(&handle)) file->Prefetch(offsets, bytes);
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
