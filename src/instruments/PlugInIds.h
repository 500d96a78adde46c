// Identities of hosted plug-ins: the port GUID the mixer and the song file
// know a plug-in by, and the big-endian four-character codes of preset and
// bank headers.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/Guid.h"

namespace quor {

// Four zero bytes, the first 11 bytes of name (zero padded), then the kind
// byte 1 of a plug-in port.
TGuid MakePlugInPortGuid(std::string_view name);

// a << 24 | b << 16 | c << 8 | d.
constexpr uint32_t MakeFourCCBigEndian(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(d));
}

}  // namespace quor
