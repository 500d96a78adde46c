/*
 * Writes one-entry zip archives, counts entries and reads the first entry into memory, all through
 * libzip. Handles opened for reading are released by unique_ptr deleters. ZipAddFile releases its
 * handle by hand, because zip_close frees it only on success and a failure still needs
 * zip_discard.
 */
#include "platform/Zip.h"

#include <zip.h>

#include <memory>

namespace quor {

namespace {

struct TZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using TZipHandle = std::unique_ptr<zip_t, TZipCloser>;

struct TZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

TZipHandle OpenForReading(const std::filesystem::path& archive) {
  int error = 0;
  return TZipHandle(zip_open(archive.c_str(), ZIP_RDONLY, &error));
}

}  // namespace

bool ZipAddFile(const std::filesystem::path& archive, const std::filesystem::path& file,
                const std::string& entryName) {
  int error = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z) return false;
  // Covers the whole file, from 0 to its end (-1). The bytes are read during zip_close, so the
  // file must stay until then.
  zip_source_t* source = zip_source_file(z, file.c_str(), 0, -1);
  if (!source) {
    zip_discard(z);
    return false;
  }
  if (zip_file_add(z, entryName.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
    // The archive takes over the source only when zip_file_add succeeds.
    zip_source_free(source);
    zip_discard(z);
    return false;
  }
  // libzip writes a temporary file beside the archive and renames it over
  // the archive, so a failure here leaves the old archive in place.
  if (zip_close(z) != 0) {
    zip_discard(z);
    return false;
  }
  return true;
}

int64_t ZipEntryCount(const std::filesystem::path& archive) {
  TZipHandle z = OpenForReading(archive);
  if (!z) return -1;
  return zip_get_num_entries(z.get(), 0);
}

bool ZipReadFirstEntry(const std::filesystem::path& archive, size_t maxBytes, std::vector<uint8_t>& out) {
  out.clear();
  TZipHandle z = OpenForReading(archive);
  if (!z || zip_get_num_entries(z.get(), 0) < 1) return false;
  // Declared after z, so the entry is closed before its archive.
  std::unique_ptr<zip_file_t, TZipFileCloser> f(zip_fopen_index(z.get(), 0, 0));
  if (!f) return false;
  uint8_t block[16384];
  for (;;) {
    zip_int64_t n = zip_fread(f.get(), block, sizeof block);
    if (n < 0) {
      out.clear();
      return false;
    }
    if (n == 0) break;
    // Tested before the block is added, so out never grows past maxBytes.
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      out.clear();
      return false;
    }
    out.insert(out.end(), block, block + n);
  }
  return true;
}

}  // namespace quor
