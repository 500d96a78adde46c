// libFuzzer harness for the bank and preset readers: loads the input as a
// preset and as a bank into our test effect (parameters) and test synth
// (chunks), in this process. Built by fuzz/build with the two test plug-ins.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "instruments/PlugShellImpl.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"

namespace {

struct THost {
  quor::vst2::VstTimeInfo Time{};
  quor::TVstHost Host{&Time, 44100.0f};
  std::vector<quor::TVstPlugIn*> PlugIns;
  THost() {
    for (const char* name : {"effect", "synth"}) {
      auto p = std::make_unique<quor::TVstPlugIn>();
      p->SetFileName(std::string(QUOR_FUZZ_PLUGINS) + "/" + name + ".so");
      quor::TVstPlugIn* raw = Host.AddPlugIn(std::move(p));
      raw->SetActive(true);
      PlugIns.push_back(raw);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static THost* host = new THost;
  for (quor::TVstPlugIn* p : host->PlugIns) {
    for (bool bank : {false, true}) {
      quor::TMemoryStream m(std::vector<uint8_t>(data, data + size));
      try {
        bank ? p->LoadBankFromStream(m) : p->LoadPresetFromStream(m);
      } catch (const quor::EQuor&) {
      }
    }
  }
  return 0;
}
