// libFuzzer harness for the sample editor's model: the input is a source
// wave and the editor's values (layout in windows/SampleEditInput.h), run
// through opening, every loop option, typing, rendering and committing.
// Built by fuzz/build.
#include <cstddef>
#include <cstdint>

#include "platform/Prompts.h"
#include "windows/SampleEditInput.h"

namespace {
// Messages are part of the run; nobody reads them.
class TQuietPrompts : public quor::TPrompts {
 public:
  void Message(const std::string&, const std::string&) override {}
  bool YesNo(void*, const std::string&, const std::string&, uint32_t) override { return false; }
  bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
  bool OpenFileDialog(const quor::TFileDialogOptions&, std::string&) override { return false; }
  bool SaveFileDialog(const quor::TFileDialogOptions&, std::string&) override { return false; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TQuietPrompts prompts;
  quor::SetPrompts(&prompts);
  (void)quor::test::RunSampleEditInput(data, size);
  return 0;
}
