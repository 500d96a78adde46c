// The DLS corpus made playable: every file, damaged or not, activates
// without reading outside its data (the sanitizers watch), and the sound
// banks that read activate every instrument they hold.
#include <gtest/gtest.h>

#include "SamplerInput.h"
#include "SamplerInstrumentsFixture.h"
#include "instruments/DLSFiles.h"

namespace quor {
namespace {

class SamplerCorpus : public test::SamplerModuleTest {};

TEST_F(SamplerCorpus, EveryDLSCorpusFileActivates) {
  EndSamplerModule();  // each input runs the module from start to end
  const std::filesystem::path dir = std::filesystem::path(QUOR_SOURCE_DIR) / "tests/instruments/data/dls";
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(e.path().filename().string());
    auto c = LoadDLS(e.path(), false);
    const int instruments = c ? c->Instruments.Count() : 0;
    c.reset();
    EXPECT_EQ(test::ActivateDLSInput(e.path()), instruments);
    ++files;
  }
  EXPECT_GE(files, 40);
  StartSamplerModule();
}

}  // namespace
}  // namespace quor
