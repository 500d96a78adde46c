// Replays the sample editor's fuzz corpus: each input must be survived, the
// "ok_" ones open the editor and the "bad_" ones are refused.
#include <gtest/gtest.h>

#include "SampleEditInput.h"
#include "support/Corpus.h"
#include "support/FakePrompts.h"

namespace quor {
namespace {

TEST(SampleEditCorpus, EveryInputIsSurvived) {
  test::TFakePrompts prompts;
  for (const test::TCorpusFile& f : test::CorpusFiles(std::filesystem::path(QUOR_TEST_DATA) / "sampleedit")) {
    SCOPED_TRACE(f.Name);
    const int opened = test::RunSampleEditInput(f.Bytes.data(), f.Bytes.size());
    if (f.MustAccept()) EXPECT_EQ(opened, 1);
    if (f.MustRefuse()) EXPECT_EQ(opened, 0);
  }
}

}  // namespace
}  // namespace quor
