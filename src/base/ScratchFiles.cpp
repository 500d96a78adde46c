/*
 * Hands out scratch names by creating the files themselves, and also deletes files and copies
 * ranges of streams. The manager's folder, running number and last unkept name are used under one
 * mutex here, so concurrent callers get different files. Until SetFolder runs on a manager without
 * a folder, names are relative to the working directory.
 */
#include "base/ScratchFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/EQuor.h"
#include "platform/Streams.h"

namespace fs = std::filesystem;

namespace quor {

namespace {
// Gives up after this many taken names in a row rather than loop forever.
constexpr int kMaxTakenNames = 100000;
}  // namespace

int CreateFileExclusively(const fs::path& name) {
  // O_EXCL makes the test and the creation one step, so two processes cannot both get 1 for the
  // same name.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return 1;
  }
  return errno == EEXIST ? 0 : -1;
}

void TScratchFileManager::SetFolder(fs::path folder) {
  std::lock_guard<std::mutex> g(lock_);
  Folder = std::move(folder);
}

void NewScratchName(TScratchFileManager& m, std::string_view ext, bool keep, fs::path& name) {
  std::lock_guard<std::mutex> g(m.lock_);
  // This runs for kept names too, so the caller must be done with the previous unkept file before
  // asking again.
  if (!m.LastName.empty()) {
    std::error_code ec;
    fs::remove(m.LastName, ec);  // gone already: nothing to do
    m.LastName.clear();
  }
  std::error_code ec;
  // An error here is ignored because the creation below fails as well and reports it.
  fs::create_directories(m.Folder, ec);
  for (int tries = 0;; ++tries) {
    fs::path candidate = m.Folder / ("scrumpf" + std::to_string(m.Count) + "." + std::string(ext));
    // Moves on even when the name turns out to be taken, and wraps to 0 before the signed count
    // can overflow.
    m.Count = m.Count == INT32_MAX ? 0 : m.Count + 1;
    int r = CreateFileExclusively(candidate);
    if (r == 1) {
      name = candidate;
      if (!keep) m.LastName = candidate;
      return;
    }
    if (r < 0 || tries >= kMaxTakenNames) {
      throw EQuor("Cannot create file " + candidate.string() + ": " + std::strerror(r < 0 ? errno : EEXIST));
    }
  }
}

TScratchFileManager& ScratchFileManager() {
  static TScratchFileManager manager;
  return manager;
}

void ForceDeleteFile(const fs::path& fileName) {
  struct stat st;
  if (::lstat(fileName.c_str(), &st) != 0) return;
  // lstat and the regular-file test keep chmod, which follows links, from changing the target of a
  // symbolic link.
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) ::chmod(fileName.c_str(), (st.st_mode & 07777) | S_IWUSR);
  ::unlink(fileName.c_str());
}

bool CopyFileRange(TStream& file, int64_t position, int64_t count, const fs::path& target) {
  constexpr int64_t kBlock = 32768;
  if (position < 0 || count < 0) return false;
  try {
    if (file.Seek(position, TSeekOrigin::soBeginning) != position) return false;
  } catch (const EQuor&) {
    return false;
  }
  std::unique_ptr<TFileStream> out;
  try {
    out = std::make_unique<TFileStream>(target, TFileMode::fmCreate);
  } catch (const EQuor&) {
    return false;
  }
  std::vector<uint8_t> buf(static_cast<size_t>(std::min(count, kBlock)));
  while (count > 0) {
    // A count of 70000 goes as 32768, 32768 and 4464 bytes; a count of 0 creates the target and
    // copies nothing.
    auto n = static_cast<size_t>(std::min(count, kBlock));
    if (file.Read(buf.data(), n) != n || out->Write(buf.data(), n) != n) return false;
    count -= static_cast<int64_t>(n);
  }
  return true;
}

}  // namespace quor
