// Byte streams with 64-bit positions: the base the RIFF writers and the file
// readers work on. TMemoryStream keeps its bytes in memory, TFileStream
// reads and writes a file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quor {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to count bytes; answers how many were read (0 at the end).
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes count bytes; answers how many were written.
  virtual size_t Write(const void* buffer, size_t count) = 0;
  // Moves the position; answers the new position. A position before 0 is
  // refused with EQuor; a position past the end is allowed (writing there
  // fills the gap with zero bytes).
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  virtual void SetSize(int64_t newSize) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

  // Read or write exactly count bytes, else EQuor ("Stream read error" /
  // "Stream write error").
  void ReadBuffer(void* buffer, size_t count);
  void WriteBuffer(const void* buffer, size_t count);
  void WriteBytes(std::span<const uint8_t> bytes) { WriteBuffer(bytes.data(), bytes.size()); }

  // Copies count bytes from source at its position; count 0 copies the whole
  // source from its beginning. Answers the bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t newSize) override;

  void Clear() { data_.clear(); pos_ = 0; }
  const uint8_t* Memory() const { return data_.data(); }
  uint8_t* Memory() { return data_.data(); }
  const std::vector<uint8_t>& Bytes() const { return data_; }
  std::vector<uint8_t> TakeBytes() { pos_ = 0; return std::move(data_); }
  // An empty stream takes the bytes as written, without copying them, and
  // stands at their end.
  void AdoptBytes(std::vector<uint8_t> bytes) {
    data_ = std::move(bytes);
    pos_ = static_cast<int64_t>(data_.size());
  }

  // Whole-file helpers; LoadFromFile answers false when the file cannot be read.
  bool LoadFromFile(const std::filesystem::path& path);
  void SaveToFile(const std::filesystem::path& path);  // EQuor on failure

 private:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};

enum class TFileMode {
  fmCreate,         // create or truncate, read and write
  fmOpenRead,       // existing file, read only
  fmOpenWrite,      // existing file, write only
  fmOpenReadWrite,  // existing file, read and write
};

class TFileStream : public TStream {
 public:
  // Throws EQuor ("Cannot open file <name>" / "Cannot create file <name>")
  // when the file cannot be opened.
  TFileStream(const std::filesystem::path& path, TFileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;

  // Flushes to disk (fsync); answers false when that failed.
  bool Flush();
  const std::filesystem::path& FileName() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Writes through a large buffer into a file it does not own (the caller
// opened fd and closes it): the bytes go to the file a block at a time, and
// seeking back to patch bytes written earlier is allowed (those already in
// the file are written in place). Finish writes the rest; a failed write
// makes Write answer short (WriteBuffer then throws) and Error tells errno.
class TBlockFileStream : public TStream {
 public:
  explicit TBlockFileStream(int fd, size_t blockSize = 4u << 20);
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;

  // Writes what the buffer holds; false (Error tells) when that failed.
  bool Finish();
  int Error() const { return error_; }

 private:
  bool WriteAt(const uint8_t* p, size_t n, int64_t at);
  bool FlushBlock();

  int fd_;
  size_t blockSize_;
  std::vector<uint8_t> block_;  // the bytes from base_ on; the file holds those before
  int64_t base_ = 0;
  int64_t fileSize_ = 0;
  int64_t pos_ = 0;
  int error_ = 0;
};

// Opens an existing file for reading without waiting on what is not a
// regular file (a FIFO or a device another program put in its place):
// answers the descriptor, whose reads block again, or -1 and, when why is
// given, the reason ("it is not a regular file" or the system's).
int OpenRegularFile(const std::filesystem::path& path, std::string* why = nullptr);

// Reads a whole regular file; false when it cannot be read (why, when given,
// tells the reason).
bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* why = nullptr);

// The file that output replacing path must replace: path itself or, when
// path is a symbolic link, the file at the end of its chain of links, so the
// links survive and point to the new file. (A hard link is split by any
// output that is renamed over the old file; that is left as it is.)
std::filesystem::path SaveTargetOf(const std::filesystem::path& path);

// Creates a new empty file with a private name beside target, for output that
// replaces target only once it is complete. Returns the open descriptor and
// sets temp, or -1 (errno tells) with temp empty. The name holds this
// process's id (".<name>.<pid>.XXXXXX"); temp files of target left by
// processes that no longer run (a killed save) are removed first, those of
// running processes never.
int CreateTempBeside(const std::filesystem::path& target, std::filesystem::path& temp);

// Renames the complete temp over target and flushes their folder, so the
// rename survives a power loss. False (errno tells) when the rename failed.
bool RenameOverTarget(const std::filesystem::path& temp, const std::filesystem::path& target);

// Writes a whole file safely: into a temporary file in the same folder, then
// renamed over the target (through symbolic links, see SaveTargetOf), so a
// failed write leaves the old file intact.
// Throws EQuor on failure.
void WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);
// The same, with check run on the flushed temporary file before it replaces
// the target: when it answers false the temporary file is removed, the
// target stays as it was and EQuor carries failureText.
void WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         const std::function<bool(const std::filesystem::path&)>& check,
                         const std::string& failureText);
// The same with the bytes written by write into a TBlockFileStream over the
// temporary file, so no image of the whole file is held in memory; an
// exception of write removes the temporary file and propagates.
void WriteFileAtomicallyFrom(const std::filesystem::path& path, const std::function<void(TStream&)>& write,
                             const std::function<bool(const std::filesystem::path&)>& check,
                             const std::string& failureText);

}  // namespace quor
