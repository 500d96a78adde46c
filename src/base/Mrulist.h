// The recent-files list: the six songs opened or saved last, most recent
// first, kept in "mru.txt" of the data folder (one UTF-8 name a line).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace quor {

class TMrulist {
 public:
  // Loads folder/"mru.txt" (default: the data folder) and drops the entries
  // whose files no longer exist.
  explicit TMrulist(std::filesystem::path folder = {});
  // Saves the list (a failure is traced; the old file then stays). A list
  // file that was there but could not be read is never overwritten.
  ~TMrulist();
  TMrulist(const TMrulist&) = delete;
  TMrulist& operator=(const TMrulist&) = delete;

  // Moves or inserts fileName at the top; at most six entries stay. Names
  // compare exactly (file names on Linux are case-sensitive).
  void Add(const std::string& fileName);
  // False when index is beyond the list.
  bool Get(size_t index, std::string& fileName) const;

  std::vector<std::string> Files;

 private:
  std::filesystem::path file_;
  bool readable_ = false;
};

}  // namespace quor
