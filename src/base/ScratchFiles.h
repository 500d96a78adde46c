// Scratch files: names of temporary files in the data folder's "tmp"
// folder, plus two file utilities the song notes, audio packing and older
// imports use.
#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace quor {

class TStream;

class TScratchFileManager {
 public:
  explicit TScratchFileManager(std::filesystem::path folder = {}) : Folder(std::move(folder)) {}
  void SetFolder(std::filesystem::path folder);

  int32_t Count = 0;             // the number of the next name
  std::filesystem::path LastName;  // the last name given without keep; deleted on the next call
  std::filesystem::path Folder;

 private:
  friend void NewScratchName(TScratchFileManager&, std::string_view, bool, std::filesystem::path&);
  std::mutex lock_;
};

// Deletes the file of the previous name given without keep, then gives the
// next free name Folder/"scrumpf<Count>.<ext>". The file is created empty and
// exclusively, so a name another running instance holds is skipped. A kept
// file is never deleted by the manager. Throws EQuor when the folder cannot
// take the file.
void NewScratchName(TScratchFileManager& manager, std::string_view ext, bool keep,
                    std::filesystem::path& name);

// The program's manager on DataDir()/tmp (set up at start-up).
TScratchFileManager& ScratchFileManager();

// Deletes the file when it exists, clearing its write protection first.
void ForceDeleteFile(const std::filesystem::path& fileName);

// Copies count bytes of file from position into a new file target, in blocks
// of 32768 bytes. False when positioning, creating, reading or writing fails.
bool CopyFileRange(TStream& file, int64_t position, int64_t count, const std::filesystem::path& target);

// Creates an empty file that must not exist yet: 1 created, 0 the name is
// taken, -1 another failure (errno tells).
int CreateFileExclusively(const std::filesystem::path& name);

}  // namespace quor
