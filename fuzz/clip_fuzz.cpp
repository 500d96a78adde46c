// libFuzzer harness for the clip reader: every input is refused or read, and
// a clip that is read merges cleanly into a fresh small song. Built by
// fuzz/build.
#include <cstddef>
#include <cstdint>

#include "files/QuorClip.h"
#include "files/Sequence_D.h"
#include "song/PartDataUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quor;
  auto clip = ReadClip(data, size);
  if (!clip) return 0;
  Museq_D song;
  song.InitContainers();
  NewBarChain(4, song.Head, nullptr, 4, 4, nullptr, song.BarsChanged);
  song.RecalcTiming();
  song.Parts->AddNewPart(kPartMidi, 0, "A");
  song.Parts->AddNewPart(kPartMidi, 1, "B");
  song.Parts->AddNewPart(kPartAudio, 2, "C");
  const TPartToRowFn row = [](int32_t part) { return part; };
  const TRowToPartFn part = [](int32_t r) { return r >= 0 && r < 3 ? r : -1; };
  bool fonts = false;
  TBigSet waves, regions;
  song.PasteClipMerge(*clip, 2, 0, 1, row, part, false, fonts, waves, regions);
  return 0;
}
