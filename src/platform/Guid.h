// GUIDs: 16 bytes in the system's memory layout (a 32-bit, two 16-bit
// little-endian fields, then 8 bytes), text form "{8-4-4-4-12}".
#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor {

struct TGuid {
  std::array<uint8_t, 16> Bytes{};

  bool IsNull() const;
  auto operator<=>(const TGuid&) const = default;
};

// A new random (version 4) GUID.
TGuid NewGuid();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in capitals.
std::string GuidToString(const TGuid& g);
// Parses the text form (braces optional, either case); nullopt when malformed.
std::optional<TGuid> StringToGuid(std::string_view text);

}  // namespace quor
