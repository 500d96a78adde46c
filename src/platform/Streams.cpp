/*
 * Implements byte streams over memory, over a file descriptor and over a descriptor with a block
 * buffer, together with whole-file reading and replacing. Read and Write report how much they
 * moved, and the base class turns a short count into an exception. Saves meet in
 * ReplaceAtomically, which fills a temporary file beside the target and renames it into place as
 * the last step, so a failure before that leaves the old file as it was. Write errors travel there
 * in errno, which is why it is saved before any other system call can change it.
 */
#include "platform/Streams.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/EQuor.h"

namespace quor {

void TStream::ReadBuffer(void* buffer, size_t count) {
  // A short read counts as an error here, the end of the data included. With a count of 0 Read is
  // not called at all.
  if (count != 0 && Read(buffer, count) != count) throw EQuor("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, size_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EQuor("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of 0 means the whole source from its start; any other count copies from the source's
  // present position.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  if (count < 0) return 0;
  // At most 64 kB at a time: 150000 bytes go over as 65536, 65536 and 18928.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)));
  int64_t done = 0;
  while (done < count) {
    size_t n = static_cast<size_t>(std::min<int64_t>(count - done, static_cast<int64_t>(buf.size())));
    // Throws when the source ends early; the pieces copied before that stay in this stream.
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    done += static_cast<int64_t>(n);
  }
  return done;
}

// ---- TMemoryStream ----

size_t TMemoryStream::Read(void* buffer, size_t count) {
  int64_t size = Size();
  // Seek allows positions past the end, where size - pos_ would be negative and turn into a huge
  // count below.
  if (pos_ >= size || count == 0) return 0;
  size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size - pos_));
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += static_cast<int64_t>(n);
  return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  size_t end = static_cast<size_t>(pos_) + count;
  // With 4 bytes held and the position at 10, writing 3 bytes grows the data to 13 and leaves
  // bytes 4 to 9 zero.
  if (end > data_.size()) data_.resize(end);  // gap bytes are zero
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ = static_cast<int64_t>(end);
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos_ : Size();
  int64_t p = base + offset;
  if (p < 0) throw EQuor("Stream seek error");
  // A position past the end is accepted and does not grow the data; only a write there does.
  pos_ = p;
  return pos_;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EQuor("Stream size error");
  data_.resize(static_cast<size_t>(newSize));
  if (pos_ > newSize) pos_ = newSize;
}

bool TMemoryStream::LoadFromFile(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  // Read into a local vector first, so a failed load leaves the data and the position alone.
  if (!ReadWholeFile(path, bytes)) return false;
  data_ = std::move(bytes);
  pos_ = 0;
  return true;
}

void TMemoryStream::SaveToFile(const std::filesystem::path& path) { WriteFileAtomically(path, data_); }

// ---- TFileStream ----

TFileStream::TFileStream(const std::filesystem::path& path, TFileMode mode) : path_(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case TFileMode::fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case TFileMode::fmOpenRead: flags |= O_RDONLY; break;
    case TFileMode::fmOpenWrite: flags |= O_WRONLY; break;
    case TFileMode::fmOpenReadWrite: flags |= O_RDWR; break;
  }
  // Reading goes through OpenRegularFile, which refuses folders, pipes and devices and does not
  // wait on them.
  if (mode == TFileMode::fmOpenRead) {
    std::string why;
    fd_ = OpenRegularFile(path, &why);
    if (fd_ < 0) throw EQuor("Cannot open file " + path.string() + ": " + why);
    return;
  }
  fd_ = ::open(path.c_str(), flags, 0666);
  if (fd_ < 0) {
    throw EQuor((mode == TFileMode::fmCreate ? "Cannot create file " : "Cannot open file ") +
                path.string() + ": " + std::strerror(errno));
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

size_t TFileStream::Read(void* buffer, size_t count) {
  size_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  // A single read may give fewer bytes than asked for, so it is repeated until the count is
  // reached, the file ends or an error occurs. The caller sees the last two alike, as a short
  // count.
  while (done < count) {
    ssize_t n = ::read(fd_, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t TFileStream::Write(const void* buffer, size_t count) {
  size_t done = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::write(fd_, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  // The position is kept by the descriptor itself, so there is no member to bring in line.
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (r < 0) throw EQuor("Stream seek error");
  return static_cast<int64_t>(r);
}

int64_t TFileStream::Size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

void TFileStream::SetSize(int64_t newSize) {
  if (newSize < 0 || ::ftruncate(fd_, static_cast<off_t>(newSize)) != 0) throw EQuor("Stream size error");
  // ftruncate does not move the file position; one left past the new end would make the next write
  // leave a gap.
  if (Position() > newSize) SetPosition(newSize);
}

bool TFileStream::Flush() { return ::fsync(fd_) == 0; }

// ---- TBlockFileStream ----

TBlockFileStream::TBlockFileStream(int fd, size_t blockSize) : fd_(fd), blockSize_(std::max<size_t>(blockSize, 1)) {
  struct stat st;
  // What the file already holds lies before base_, the file offset where block_ begins. The
  // position starts at 0, so the first writes to a file with contents go in place.
  if (::fstat(fd_, &st) == 0) fileSize_ = base_ = static_cast<int64_t>(st.st_size);
  pos_ = 0;
}

// Writes all n bytes at an absolute offset, or records why not. A write that takes nothing is
// recorded as a full disk, so error_ is not 0 after a failure here, which WriteFileAtomicallyFrom
// depends on.
bool TBlockFileStream::WriteAt(const uint8_t* p, size_t n, int64_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd_, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error_ = w < 0 ? errno : ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  fileSize_ = std::max(fileSize_, at);
  return true;
}

bool TBlockFileStream::FlushBlock() {
  // block_ stands for the file bytes from base_ on. When writing it fails, both stay as they are.
  if (block_.empty()) return true;
  if (!WriteAt(block_.data(), block_.size(), base_)) return false;
  // The disk starts on the block now, while the next one is made, instead
  // of on the whole file at the flush that follows (errors show there).
  ::sync_file_range(fd_, static_cast<off_t>(base_), static_cast<off_t>(block_.size()), SYNC_FILE_RANGE_WRITE);
  base_ += static_cast<int64_t>(block_.size());
  block_.clear();
  return true;
}

size_t TBlockFileStream::Write(const void* buffer, size_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  size_t left = count;
  // With a block size of 100 and an empty file, a write of 250 bytes fills the block, flushes it
  // and moves base_ to 100, does the same up to 200, and leaves the last 50 bytes in the block.
  while (left > 0) {
    if (pos_ < base_) {
      // Already in the file: written in place.
      const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(left), base_ - pos_));
      if (!WriteAt(p, n, pos_)) break;
      p += n;
      left -= n;
      pos_ += static_cast<int64_t>(n);
      continue;
    }
    const size_t off = static_cast<size_t>(pos_ - base_);
    if (off >= blockSize_) {
      // Past the block: it goes to the file and the next one starts here
      // (a gap after the file's end reads as zero bytes).
      if (!FlushBlock()) break;
      // After a seek far ahead, say to 500 with base_ at 100, the next block begins at 500. The
      // offset into the block is then 0, so the next pass finds room.
      if (pos_ > base_) base_ = pos_;
      continue;
    }
    const size_t n = std::min(left, blockSize_ - off);
    // Reserved at full size once, so the block does not move as it grows; clear keeps the capacity
    // for the next block.
    if (block_.capacity() < blockSize_) block_.reserve(blockSize_);
    if (block_.size() < off + n) block_.resize(off + n);  // gap bytes are zero
    std::memcpy(block_.data() + off, p, n);
    p += n;
    left -= n;
    pos_ += static_cast<int64_t>(n);
  }
  // Less than count when the file refused a write; the reason is then in error_.
  return count - left;
}

size_t TBlockFileStream::Read(void* buffer, size_t count) {
  // pread sees only what is in the file, so buffered bytes must go there first. They then lie
  // before base_, and writing over them again happens in place.
  if (!FlushBlock()) return 0;
  size_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(pos_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
    pos_ += n;
  }
  return done;
}

int64_t TBlockFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Size counts the buffered bytes too, so a seek from the end lands after data that has not
  // reached the file yet.
  const int64_t from = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos_ : Size();
  const int64_t p = from + offset;
  if (p < 0) throw EQuor("Stream seek error");
  pos_ = p;
  return pos_;
}

int64_t TBlockFileStream::Size() {
  return block_.empty() ? fileSize_ : std::max(fileSize_, base_ + static_cast<int64_t>(block_.size()));
}

void TBlockFileStream::SetSize(int64_t newSize) {
  // The block is flushed before the cut; kept in memory, its bytes could be written later past the
  // new end and make the file grow again.
  if (newSize < 0 || !FlushBlock() || ::ftruncate(fd_, static_cast<off_t>(newSize)) != 0)
    throw EQuor("Stream size error");
  fileSize_ = base_ = newSize;
  if (pos_ > newSize) pos_ = newSize;
}

// Sends out the last, partly filled block, which Write alone leaves in memory.
bool TBlockFileStream::Finish() { return FlushBlock(); }

// ---- whole files ----

int OpenRegularFile(const std::filesystem::path& path, std::string* why) {
  // Checked on the open descriptor, so nothing but a regular file is read
  // even when the name changes meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // O_NONBLOCK above keeps the open from waiting for a writer when the name is a pipe.
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    if (why) *why = stated ? "it is not a regular file" : std::strerror(errno);
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Non-blocking mode was wanted for the open only; callers get a descriptor that reads in the
  // ordinary way.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* why) {
  int fd = OpenRegularFile(path, why);
  if (fd < 0) return false;
  struct stat st {};
  // The size is only a hint for reserving memory. The loop reads until the end, so a file that
  // grows or shrinks meanwhile is still taken as far as it goes.
  if (::fstat(fd, &st) != 0) st.st_size = 0;
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (why) *why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  // Assigned only on success; after a failure out still holds what the caller put there.
  out = std::move(bytes);
  return true;
}

namespace {

namespace fs = std::filesystem;

// The process id in a temp name of ours: rest is "<pid>.XXXXXX" after the
// ".<name>." prefix; 0 when it is not of that form.
pid_t TempOwner(std::string_view rest) {
  // For "4242.aB3xY9" the dot is at 4 and 11 - 4 - 1 = 6 characters follow it, so the owner is
  // process 4242.
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos || dot == 0 || rest.size() - dot - 1 != 6) return 0;
  for (char c : rest.substr(dot + 1))
    if (!std::isalnum(static_cast<unsigned char>(c))) return 0;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + dot, pid);
  // The number must fill everything before the dot: "42x.aB3xY9" stops at the x and gives 0.
  if (ec != std::errc() || end != rest.data() + dot || pid <= 0) return 0;
  return pid;
}

// Temp files of target whose writing process has ended.
void RemoveStaleTemps(const fs::path& dir, const std::string& name) {
  const std::string prefix = "." + name + ".";
  const pid_t self = ::getpid();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.size() <= prefix.size() || file.compare(0, prefix.size(), prefix) != 0) continue;
    // A longer target name can share the prefix. For target "a", the file ".a.b.4242.aB3xY9"
    // leaves "b.4242.aB3xY9", which has 11 characters after its first dot and is passed over.
    const pid_t owner = TempOwner(std::string_view(file).substr(prefix.size()));
    // A temp file with our own process id may belong to a save under way on another thread.
    if (owner == 0 || owner == self) continue;
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;  // running, or not ours to ask
    std::error_code rc;
    // The status is that of the entry itself, not of what a link points to.
    if (it->symlink_status(rc).type() == fs::file_type::regular) fs::remove(it->path(), rc);
  }
}

}  // namespace

// Follows links to the name that is really to be replaced, since a rename over a link would
// replace the link and leave its file untouched. A relative link counts from its own folder:
// /home/u/a.conf pointing to ../shared/b.conf gives /home/shared/b.conf. A name that does not
// exist yet ends the walk and is answered too.
fs::path SaveTargetOf(const fs::path& path) {
  fs::path p = path;
  std::error_code ec;
  // A bounded walk: a loop of links ends at the limit the system uses too.
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
    const fs::path link = fs::read_symlink(p, ec);
    if (ec) break;
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
  return p.lexically_normal();
}

// The temporary file goes in the target's own folder because rename works only within one file
// system.
int CreateTempBeside(const fs::path& target, fs::path& temp) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::string name = target.filename().string();
  RemoveStaleTemps(dir, name);
  // For song.wav saved by process 4242 this is ".song.wav.4242.XXXXXX", the form TempOwner takes
  // apart; mkostemp replaces the six X with characters that make the name unique.
  std::string tmpl = (dir / ("." + name + "." + std::to_string(::getpid()) + ".XXXXXX")).string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  temp = fd < 0 ? fs::path() : fs::path(tmpl);
  return fd;
}

// The file a rename replaces is freed (its blocks and cached pages) when its
// last holder lets go, which for a large file takes a tenth of a second and
// more. A large one is held open across the rename and let go on a thread
// of its own, so the save does not wait for it; -1 for none.
int HoldReplacedFile(const fs::path& target) {
  constexpr off_t kLargeFile = 4 << 20;
  // Opened before the rename, as afterwards the name leads to the new file. O_NOFOLLOW leaves a
  // link alone.
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kLargeFile) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void LetGoOfReplacedFile(int fd) {
  if (fd < 0) return;
  try {
    // The thread takes over the descriptor and is detached, so nobody has to wait for the close.
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);  // no thread to be had: freed here
  }
}

bool RenameOverTarget(const fs::path& temp, const fs::path& target) {
  const int replaced = HoldReplacedFile(target);
  const bool renamed = ::rename(temp.c_str(), target.c_str()) == 0;
  // Kept because the close and the thread start that follow may change errno.
  const int err = errno;
  LetGoOfReplacedFile(replaced);
  if (!renamed) {
    errno = err;
    return false;
  }
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // Flushing the folder puts the rename itself on the disk. The new file is already in place, so a
  // failure here does not fail the save.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

void WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  WriteFileAtomically(path, bytes, {}, {});
}

namespace {

// Writes the temporary file beside path through fill (which answers false,
// with errno set, when a write failed), then keeps the target's
// permissions, flushes, runs check and renames it over the target.
void ReplaceAtomically(const std::filesystem::path& path, const std::function<bool(int fd)>& fill,
                       const std::function<bool(const std::filesystem::path&)>& check,
                       const std::string& failureText) {
  const fs::path target = SaveTargetOf(path);
  std::filesystem::path temp;
  const int fd = CreateTempBeside(target, temp);
  if (fd < 0) throw EQuor("Cannot create file " + path.string() + ": " + std::strerror(errno));
  bool ok = true;
  int err = 0;
  try {
    // An exception from fill leaves through the handler below, which closes and removes the
    // temporary file first.
    ok = fill(fd);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  // Read right after fill, before stat and fchmod can overwrite it.
  if (!ok) err = errno;
  // Keep the permissions of a file we replace; new files get the usual ones.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    ::fchmod(fd, st.st_mode & 07777);
  } else {
    // The mask can only be read by setting it, so it is put back at once. mkostemp makes files
    // readable by the owner alone; with a mask of 022 the new file gets 0644 instead.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  // The data must be on the disk before the rename; otherwise a crash could leave the target's
  // name on an incomplete file.
  if (ok && ::fsync(fd) != 0) ok = false, err = errno;
  // A close that fails is reported only when nothing failed earlier, so the first error is the one
  // told.
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  // By now the file is complete and closed, so check can open it by its temporary name. When it
  // says no, the target has not been touched.
  if (ok && check && !check(temp)) {
    ::unlink(temp.c_str());
    throw EQuor(failureText);
  }
  if (ok && !RenameOverTarget(temp, target)) ok = false, err = errno;
  if (!ok) {
    ::unlink(temp.c_str());
    throw EQuor("Cannot write file " + path.string() + ": " + std::strerror(err));
  }
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         const std::function<bool(const std::filesystem::path&)>& check,
                         const std::string& failureText) {
  ReplaceAtomically(
      path,
      [bytes](int fd) {
        size_t done = 0;
        while (done < bytes.size()) {
          ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return false;
          if (n == 0) {
            // A write of 0 bytes sets no errno, so one is supplied for the message.
            errno = ENOSPC;
            return false;
          }
          done += static_cast<size_t>(n);
        }
        return true;
      },
      check, failureText);
}

void WriteFileAtomicallyFrom(const std::filesystem::path& path, const std::function<void(TStream&)>& write,
                             const std::function<bool(const std::filesystem::path&)>& check,
                             const std::string& failureText) {
  ReplaceAtomically(
      path,
      [&write](int fd) {
        // Buffers what the callback writes; the descriptor stays with ReplaceAtomically, which
        // flushes and closes it.
        TBlockFileStream stream(fd);
        try {
          write(stream);
        } catch (const EQuor&) {
          // A write the file refused: told as the file's error.
          if (stream.Error() == 0) throw;
          // Taken from the stream, since errno itself may have changed while the exception was on
          // its way.
          errno = stream.Error();
          return false;
        }
        // The last block may fail even when each write before it went through, so its result
        // decides the save.
        if (stream.Finish()) return true;
        errno = stream.Error();
        return false;
      },
      check, failureText);
}

}  // namespace quor
