// libFuzzer harness for the Standard MIDI File reader and the song made
// from what it reads: every input must be read whole, read up to a cut, or
// refused, and whatever is read must import. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "files/FileServices.h"
#include "files/MidiFiles.h"
#include "files/Sequence_D.h"
#include "song/PartDataUnit.h"
#include "song/SongModel.h"
#include "song/SysexList.h"

namespace {

class TAnyProgram : public quor::IProgramActivation {
 public:
  bool ActivateProgram(int32_t programWord, int32_t& instrumentKey) override {
    if (programWord & 1) return false;
    instrumentKey = programWord & 0x7F;
    return true;
  }
};

const bool kStarted = [] {
  quor::StartSongModel();
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kStarted;
  auto c = quor::ReadMidiImage(std::span<const uint8_t>(data, size));
  if (!c) return 0;
  if (c->Count() < 1 || c->Warnings.CutOffset > static_cast<int64_t>(size)) std::abort();
  int32_t high, low;
  for (int i = 0; i < c->Count(); ++i) {
    const quor::TMidiChanContainer& ch = *c->Channel(i);
    ch.NoteRange(high, low);
    bool registered;
    int32_t a, b;
    if (ch.Events.Count() > 0) ch.FindParameterNumber(registered, a, b, ch.Events.Count() - 1);
  }
  (void)c->FirstEventTick();
  (void)c->Warnings.Lines();
  std::unique_ptr<quor::TSyxList> sysex;
  quor::TMidiImportReport report;
  TAnyProgram player;
  auto song = quor::Museq_D::CreateFromMidiFile(*c, nullptr, {}, sysex, &player, report);
  if (!song || !song->Head || song->Parts->Count() > quor::kMaxImportedChannels) std::abort();
  return 0;
}
