// libFuzzer harness for the mixer map reader: the input is read from memory
// as a mixer map (or an older audio path) into a fresh channel list, and
// what loads is written again. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/MixerMap.h"
#include "platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quor;
  TAppChanCtrlListPChanAccess channels;
  for (int32_t id = 0; id < 64; ++id) channels.Put(id, std::make_unique<Tpchanctrl>(id));
  struct TDef : TMixerDefBase {
    void EditorClosed(void*) override {}
    void ForgetPlugIn(void*) override {}
  } def;
  const TMidiPortLister ports = [] { return std::vector<TMidiOutPortEntry>{{"Out", MakeMidiDevicePortGuid("Out", 0)}}; };
  if (LoadMixerMap({}, data, size, ports, channels, def)) {
    TMemoryStream out;
    std::unique_ptr<TMixerTmpSettings> settings;
    WriteMixerMap(out, def, settings, nullptr);
  }
  // The groups refer to the channels: they go first.
  def.Groups.Clear();
  return 0;
}
