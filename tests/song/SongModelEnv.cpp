// The song suites run with the song model's tables started, as the program
// starts them.
#include <gtest/gtest.h>

#include "song/SongModel.h"

namespace {

class TSongModelEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { quor::StartSongModel(); }
  void TearDown() override { quor::StopSongModel(); }
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new TSongModelEnvironment);

}  // namespace
