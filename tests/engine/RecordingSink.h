// A message sink that keeps a text of every message the senders hand it.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "engine/MidiMessage.h"
#include "engine/PlayerSenders.h"

namespace quor {

// Keeps a text of every message sent and gives the records back.
class TRecordingSink : public IMessageSink {
 public:
  void SendMessage(TMidiMessageRec* m) override {
    char text[96];
    if (m->Kind == kMsgShort || m->Kind == kMsgMixerVolume || m->Kind == kMsgMetronome)
      std::snprintf(text, sizeof text, "%d@%lld ch%d %02X %d %d", m->Kind, static_cast<long long>(m->Time),
                    m->PChannel, m->Status, m->Data1, m->Data2);
    else
      std::snprintf(text, sizeof text, "%d@%lld ch%d %d", m->Kind, static_cast<long long>(m->Time), m->PChannel,
                    m->AsInt32());
    seen.emplace_back(text);
    if (m->Kind == kMsgSysex)
      sysex.emplace_back(m->Data->Sysex.Block->Bytes(), m->Data->Sysex.Block->Bytes() + m->Data->Sysex.Count);
    FreeMessageRecord(m);
  }
  std::vector<std::string> seen;
  std::vector<std::vector<uint8_t>> sysex;
};

}  // namespace quor
