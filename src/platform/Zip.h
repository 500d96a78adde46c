// Zip archives: the few operations the program needs of them (the song
// notes travel zipped inside the song file). An entry's name is only ever a
// label inside the archive: nothing here turns it into a path.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quor {

// Makes archive a new zip (replacing whatever file had that name) holding
// one entry, the bytes of file, under entryName. False when the file cannot
// be read or the archive cannot be written; an archive of that name is then
// left as it was.
bool ZipAddFile(const std::filesystem::path& archive, const std::filesystem::path& file,
                const std::string& entryName);

// The number of entries in the archive's directory; -1 when the file is no
// zip archive or cannot be opened.
int64_t ZipEntryCount(const std::filesystem::path& archive);

// Reads the bytes of the archive's first entry. False when the file is no
// zip archive, has no entry, the entry is damaged or encrypted, or it holds
// more than maxBytes (counted while decompressing, whatever the directory
// claims).
bool ZipReadFirstEntry(const std::filesystem::path& archive, size_t maxBytes, std::vector<uint8_t>& out);

}  // namespace quor
