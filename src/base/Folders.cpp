/*
 * Finds the program folder, then settles where the user's data lives and fills that folder from
 * the seed tree shipped with the program. InitFolders stores both paths; until then ProgramDir and
 * DataDir return empty ones. GetUserDataDir merges the seed through CopyCommonDataTree, which
 * recurses through folders and hands each missing file to CopyToNewFile. A failed copy is only
 * reported to the user, while a data folder that cannot be made throws.
 */
#include "base/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    // "/opt/q/" has an empty filename, so its parent "/opt/q" is taken; a bare "/" has no relative
    // part and stays.
    return p.filename().empty() && p.has_relative_path() ? p.parent_path() : p;  // no trailing "/"
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return (exe.parent_path().parent_path() / "share" / "quorvelle").lexically_normal();
}

namespace {

// Copies a file to a new name, answering the system's reason when that
// fails (the library's copy reports a full disk as an input/output error).
// A failed copy leaves no part of the file behind.
std::error_code CopyToNewFile(const fs::path& from, const fs::path& to) {
  // Reads errno, so it must run before any other call can change it.
  auto error = [] { return std::error_code(errno, std::generic_category()); };
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return error();
  struct stat info {};
  const mode_t mode = ::fstat(in, &info) == 0 ? (info.st_mode & 0777) : 0644;
  // O_EXCL refuses a name that exists, even as a dangling link, so no user file is truncated and
  // the removal below only hits a file made here.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (out < 0) {
    const std::error_code why = error();
    ::close(in);
    return why;
  }
  std::error_code why;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) why = error();
    if (got <= 0) break;
    // write may take less than asked: after 10000 of 16384 bytes the next turn sends the remaining
    // 6384.
    for (ssize_t done = 0; done < got && !why;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) why = error();
      else done += put;
    }
    if (why) break;
  }
  // close can be the first to report a failed write, so its error counts unless an earlier one is
  // held.
  if (::close(out) != 0 && !why) why = error();
  ::close(in);
  if (why) {
    std::error_code ignored;
    fs::remove(to, ignored);
  }
  return why;
}

// The first failure of a copy, for the user: what could not be made and why.
void NoteFailure(std::string* why, const std::string& text) {
  DebugTrace("CopyCommonDataTree: " + text);
  if (why && why->empty()) *why = text;
}

}  // namespace

bool CopyCommonDataTree(const fs::path& source, const fs::path& target, std::string* why) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return false;
  std::error_code made;
  fs::create_directories(target, made);
  if (!fs::is_directory(target, ec)) {
    const std::string reason = fs::exists(fs::symlink_status(target, ec)) ? "a file is in its place"
                               : made                                      ? made.message()
                                                                           : "it is not a folder";
    NoteFailure(why, "the folder " + target.string() + " cannot be created (" + reason + ")");
    return false;
  }
  bool ok = true;
  fs::directory_iterator it(source, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    if (fs::is_directory(from, ec)) {
      // The recursive call stands before ok, so one failed folder does not stop the later ones
      // from being copied.
      ok = CopyCommonDataTree(from, to, why) && ok;
    } else if (!fs::exists(fs::symlink_status(to, ec))) {
      if (const std::error_code copied = CopyToNewFile(from, to)) {
        NoteFailure(why, "the file " + to.string() + " cannot be written (" + copied.message() + ")");
        ok = false;
      }
    }
  }
  // A failed increment ends the loop just as the last entry does; only ec tells the two apart.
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
  std::string why;
  // An installation without the seed tree is no failure here. The copy starts one level up, at
  // Quorvelle, and so creates result itself.
  bool failed = fs::is_directory(common / "Quorvelle" / "Quorvelle6", ec) &&
                !CopyCommonDataTree(common / "Quorvelle", user / "Quorvelle", &why);
  if (!fs::is_directory(result, ec)) {
    // The first folder of the path that is missing is the one to name.
    fs::path missing = result;
    // With only /home/u present, /home/u/.local/share/Quorvelle/Quorvelle6 climbs to
    // /home/u/.local. At the root a path is its own parent, which ends the climb.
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
  // The folder exists by now, so the user is only told and start-up goes on.
  if (failed || !fs::exists(result / kSeedMarker, ec)) {
    // What failed and why (a full disk, a file in a folder's place), so the
    // user can mend it.
    Prompts().Message(why.empty() ? std::string("Could not create user application data")
                                  : "Could not create user application data: " + why + ".",
                      "");
  }
  return result;
}

void InitFolders() {
  g_programDir = GetProgramDir();
  std::error_code ec;
  fs::path portable = g_programDir / kPortableData;
  // A portable folder bypasses GetUserDataDir, so nothing is seeded and no home folder is needed.
  g_dataDir = fs::is_directory(portable, ec) ? portable : GetUserDataDir();
}

const fs::path& ProgramDir() { return g_programDir; }
const fs::path& DataDir() { return g_dataDir; }
fs::path CommonDataDir() { return ProgramDir() / kCommonTree / "Quorvelle" / "Quorvelle6"; }

}  // namespace quor
