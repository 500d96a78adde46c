// What every remote-control map text must survive, shared by the fuzz
// harness and the corpus replay: loaded, saved and loaded again it gives
// the same items, and looking up messages of 0-4 bytes and a long SysEx
// reads nothing past a message (each lies in a block of its own size).
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/Streams.h"
#include "shell/RemoteItems.h"

namespace quor::test {

inline bool RemoteMapSurvives(std::string_view text, TRemoteItemsList& loaded) {
  loaded.LoadFromText(text);
  TMemoryStream saved;
  loaded.SaveToStream(saved);
  saved.SetPosition(0);
  TRemoteItemsList again;
  if (!again.LoadFromStream(saved) || !(again == loaded)) return false;
  static const std::vector<std::vector<uint8_t>> kMessages = [] {
    std::vector<std::vector<uint8_t>> m = {{}, {0xFA}, {0xC3, 0x05}, {0x90, 0x3C, 0x64}, {0xB0, 0x14, 0x7F},
                                           {0xE0, 0x00, 0x40}, {0x90, 0x3C, 0x64, 0x00}};
    std::vector<uint8_t> sysex(300, 0x55);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    m.push_back(sysex);
    return m;
  }();
  const TRemoteLookup fast(loaded);
  for (const std::vector<uint8_t>& m : kMessages) {
    // An exact-size heap copy, so a read past the message is seen.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[m.size()]);
    std::copy(m.begin(), m.end(), bytes.get());
    int32_t value = -1, code = -1;
    const bool found = loaded.Lookup(static_cast<int32_t>(m.size()), bytes.get(), value, code);
    if (found && (code < 0 || code > 14)) return false;
    // The receive thread's prepared copy finds the same.
    int32_t fastValue = -1, fastCode = -1;
    if (fast.Lookup(static_cast<int32_t>(m.size()), bytes.get(), fastValue, fastCode) != found ||
        fastValue != value || fastCode != code)
      return false;
  }
  return true;
}

}  // namespace quor::test
