#include "base/Folders.h"

#include <cstdlib>
#include <system_error>

#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "platform/UserFolders.h"

namespace fs = std::filesystem;

namespace quor {

namespace {
fs::path g_programDir;
fs::path g_dataDir;

constexpr const char* kCommonTree = "common";
constexpr const char* kPortableData = "DynamicAppData";
constexpr const char* kSeedMarker = "test.man";
}  // namespace

fs::path GetProgramDir() {
  if (const char* v = std::getenv(kProgramDirVariable); v && *v) {
    fs::path p = fs::path(v).lexically_normal();
    return p.filename().empty() && p.has_relative_path() ? p.parent_path() : p;  // no trailing "/"
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return (exe.parent_path().parent_path() / "share" / "quorvelle").lexically_normal();
}

bool CopyCommonDataTree(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return false;
  fs::create_directories(target, ec);
  if (!fs::is_directory(target, ec)) return false;
  bool ok = true;
  fs::directory_iterator it(source, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    if (fs::is_directory(from, ec)) {
      ok = CopyCommonDataTree(from, to) && ok;
    } else if (!fs::exists(fs::symlink_status(to, ec))) {
      if (!fs::copy_file(from, to, fs::copy_options::skip_existing, ec) || ec) {
        DebugTrace("CopyCommonDataTree: cannot copy " + from.string() + ": " + ec.message());
        fs::remove(to, ec);
        ok = false;
      }
    }
  }
  return ok && !ec;
}

fs::path GetUserDataDir() {
  fs::path user = UserDataHome();
  std::error_code ec;
  if (user.empty()) {
    throw EQuor(kNoHomeFolderText);
  }
  fs::path result = user / "Quorvelle" / "Quorvelle6";
  fs::path common = GetProgramDir() / kCommonTree;
  bool failed = fs::is_directory(common / "Quorvelle" / "Quorvelle6", ec) &&
                !CopyCommonDataTree(common / "Quorvelle", user / "Quorvelle");
  if (!fs::is_directory(result, ec)) {
    // The first folder of the path that is missing is the one to name.
    fs::path missing = result;
    while (missing.has_parent_path() && missing.parent_path() != missing &&
           !fs::exists(fs::symlink_status(missing.parent_path(), ec)))
      missing = missing.parent_path();
    std::error_code why;
    fs::create_directories(result, why);
    if (!fs::is_directory(result, ec)) {
      const std::string reason = fs::exists(fs::symlink_status(missing, ec)) ? "a file is in its place"
                                 : why                                        ? why.message()
                                                                              : "it is not a folder";
      throw EQuor("Could not create user application data: the folder " + missing.string() +
                  " cannot be created (" + reason + "). The program cannot start.");
    }
  }
  if (failed || !fs::exists(result / kSeedMarker, ec)) {
    Prompts().Message("Could not create user application data", "");
  }
  return result;
}

void InitFolders() {
  g_programDir = GetProgramDir();
  std::error_code ec;
  fs::path portable = g_programDir / kPortableData;
  g_dataDir = fs::is_directory(portable, ec) ? portable : GetUserDataDir();
}

const fs::path& ProgramDir() { return g_programDir; }
const fs::path& DataDir() { return g_dataDir; }
fs::path CommonDataDir() { return ProgramDir() / kCommonTree / "Quorvelle" / "Quorvelle6"; }

}  // namespace quor
