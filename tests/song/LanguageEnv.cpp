// The song suites read texts through the program's language table: load the
// language file the program ships.
#include <gtest/gtest.h>

#include "base/LangTable.h"

namespace {

class TShippedLanguage : public ::testing::Environment {
 public:
  void SetUp() override {
    quor::LanguageTable().LoadFromFile(QUOR_SOURCE_DIR "/data/common/Quorvelle/Quorvelle6/lang/current.txt");
  }
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new TShippedLanguage);

}  // namespace
