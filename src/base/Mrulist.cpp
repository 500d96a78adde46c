/*
 * Keeps the recent names in memory between a load in the constructor and a save in the destructor.
 * readable_ links the two: it stays false when an existing file could not be read, and the
 * destructor then writes nothing. Add and Get work on Files alone.
 */
#include "base/Mrulist.h"

#include <algorithm>
#include <system_error>

#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "base/Folders.h"

namespace fs = std::filesystem;

namespace quor {

namespace {
constexpr size_t kMaxEntries = 6;
// Six file names; anything far larger is not our file.
constexpr uintmax_t kMaxFileBytes = 1u << 20;
}  // namespace

TMrulist::TMrulist(fs::path folder) : file_((folder.empty() ? DataDir() : folder) / "mru.txt") {
  std::error_code ec;
  std::vector<uint8_t> bytes;
  if (!fs::exists(fs::symlink_status(file_, ec))) {
    // No file yet counts as readable, so the first save creates it; another error, such as a
    // denied folder, blocks saving.
    readable_ = !ec || ec == std::errc::no_such_file_or_directory;
    return;
  }
  if (!fs::is_regular_file(file_, ec) || fs::file_size(file_, ec) > kMaxFileBytes || ec ||
      !ReadWholeFile(file_, bytes)) {
    DebugTrace("Recent-files list cannot be read and is left as it is: " + file_.string());
    return;
  }
  readable_ = true;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && fs::exists(fs::path(line), ec)) Files.emplace_back(line);
  }
}

TMrulist::~TMrulist() {
  if (!readable_) return;
  std::string text;
  for (const auto& f : Files) text += f + "\n";
  // An exception leaving a destructor would end the program, so EQuor is caught here.
  try {
    WriteFileAtomically(file_, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  } catch (const EQuor& e) {
    DebugTrace(std::string("Recent-files list not saved: ") + e.what());
  }
}

void TMrulist::Add(const std::string& fileName) {
  auto it = std::find(Files.begin(), Files.end(), fileName);
  if (it != Files.end()) Files.erase(it);
  Files.insert(Files.begin(), fileName);
  // With six other names listed, the insert makes seven and the oldest, at index 6, goes.
  if (Files.size() > kMaxEntries) Files.erase(Files.begin() + kMaxEntries);
}

bool TMrulist::Get(size_t index, std::string& fileName) const {
  if (index >= Files.size()) return false;
  fileName = Files[index];
  return true;
}

}  // namespace quor
