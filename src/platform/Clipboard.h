// The desktop clipboard as the program uses it: one block of bytes under a
// format name of ours. Only the data of that format is ever read, and only
// while a GUI application runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quor {

// A clipboard block larger than this is not taken.
constexpr size_t kMaxClipboardBytes = size_t{256} << 20;

// The MIME type a format name travels under: "Quorvelle Tarnu 1.0 Clip"
// becomes "application/x-quorvelle-tarnu-1.0-clip".
std::string ClipboardMimeType(const std::string& formatName);

// Empties the clipboard and puts the bytes on it under the format. Without
// a GUI application the clipboard cannot be opened and nothing happens
// (false).
bool PutClipboardBytes(const std::string& formatName, const void* data, size_t count);

// Empties the clipboard and puts one payload on it under each of the media
// types (the same data under several names other programs look for);
// false as above.
bool PutClipboardPayload(const std::vector<std::string>& mimeTypes, const void* data, size_t count);

// The bytes of the format; none when the clipboard holds no data of it,
// when it holds more than kMaxClipboardBytes or when there is no GUI
// application.
std::optional<std::vector<uint8_t>> GetClipboardBytes(const std::string& formatName);

// Hands the bytes of the format to Read where the clipboard holds them,
// without a copy; false, and Read is not called, when GetClipboardBytes
// would answer none.
bool ReadClipboardBytes(const std::string& formatName, const std::function<void(std::span<const uint8_t>)>& Read);

}  // namespace quor
