// The older audio-path form "DMAP": its port configurations and pchannel
// assignments read as mix groups. Buffer descriptions and effects of the
// form are not used.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/RiffFiles.h"
#include "platform/Guid.h"

namespace quor {

class TAppChanCtrlListPChanAccess;
class TMixerDefBase;

// One MIDI output port of the player's list.
struct TMidiOutPortEntry {
  std::string Name;
  TGuid PortGuid;
};
using TMidiPortLister = std::function<std::vector<TMidiOutPortEntry>()>;

// One group of the form: a port, the buffer GUIDs listed for it and a run
// of pchannels.
class TTarnuMixgroup {
 public:
  TGuid PortGuid;
  std::vector<TGuid> Buffers;
  int64_t PChannelBase = 0;
  int64_t PChannelCount = 0;
};
using TTarnuMixgroups = std::vector<std::unique_ptr<TTarnuMixgroup>>;

class DMAPReader : public TRiffReader {
 public:
  // Sends each header's values to the trace sink; off in this system.
  bool Diagnostics = false;
  TTarnuMixgroups Groups;

  // Walks the open "DMAP" form.
  bool ReadForm();

 private:
  void ReadPortConfigList();
  void ReadPortConfig();
  void ReadPortConfigHeader();
  void ReadPortParams();
  void ReadPChannelList();
  void ReadPChannelToBuffer();
  void ReadPdldList();
  void ReadPdmg();
  void SkipBufferList();

  TGuid port_;
  bool failed_ = false;
};

// Reads the file's groups; false (groups empty) when it cannot be opened,
// is no "DMAP" form or its port list cannot be parsed.
bool ReadDMapFile(const std::filesystem::path& fileName, TTarnuMixgroups& groups);
// The same over a form in memory.
bool ReadDMapMemory(std::span<const uint8_t> data, TTarnuMixgroups& groups);

// Appends one mix group to def per group read: the channels of the list
// that its pchannels name, the port as the form gives it (the built-in
// sampler's with a bus buffer of its own), other ports taken in turn from
// the player's MIDI outputs while any are left.
void ImportDMapGroups(const TTarnuMixgroups& groups, TMixerDefBase& def, TAppChanCtrlListPChanAccess& channels,
                      const TMidiPortLister& listPorts);

}  // namespace quor
