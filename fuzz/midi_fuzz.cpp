// libFuzzer harness for the Standard MIDI File reader and the song made
// from what it reads: every input must be read whole, read up to a cut, or
// refused, and whatever is read must import. Inputs whose song would have
// more than kMaxBars bars are read but not imported: building tens of
// thousands of bars tells the fuzzer nothing new and slows it to a crawl
// (the import's own bar limit is the corpus test's and the benchmark's).
// Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "files/FileServices.h"
#include "files/MidiFiles.h"
#include "files/Sequence_D.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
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

constexpr int64_t kMaxBars = 1000;

// The bars the import makes, near enough: the meters in tick order, walked
// to the last tick anything in the file stands at.
int64_t ImportBars(const quor::TMidiFileContainer& c) {
  int64_t last = 0;
  std::vector<std::pair<int64_t, int64_t>> meters;  // tick, bar length
  auto extras = [&](const quor::TExtraList& list) {
    for (const quor::TExtraObject* e : list) {
      last = std::max<int64_t>(last, e->Tick);
      if (e->Kind != quor::kExtraMeter) continue;
      const int32_t num = e->MeterWord() >> 8, den = e->MeterWord() & 0xFF;
      if (quor::ValidMeter(num, den)) meters.emplace_back(e->Tick, quor::BarLengthTicks(num, den));
    }
  };
  extras(c.Extras);
  for (int i = 0; i < c.Count(); ++i) {
    const quor::TMidiChanContainer& ch = *c.Channel(i);
    for (int32_t k = 0; k < ch.Events.Count(); ++k) last = std::max<int64_t>(last, ch.Events.Event(k).Tick);
    for (const quor::TTrackSpan& t : ch.Tracks) last = std::max<int64_t>(last, t.EndTick);
    extras(ch.Extras);
  }
  std::sort(meters.begin(), meters.end());
  int64_t bars = 1, at = 0, length = quor::BarLengthTicks(4, 4);
  for (const auto& [tick, next] : meters) {
    if (tick > at && length > 0) bars += (tick - at) / length + 1;
    at = std::max(at, tick);
    length = next;
  }
  if (length > 0) bars += (last - at) / length;
  return bars;
}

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
  if (ImportBars(*c) > kMaxBars) return 0;
  std::unique_ptr<quor::TSyxList> sysex;
  quor::TMidiImportReport report;
  TAnyProgram player;
  auto song = quor::Museq_D::CreateFromMidiFile(*c, nullptr, {}, sysex, &player, report);
  if (!song || !song->Head || song->Parts->Count() > quor::kMaxImportedChannels) std::abort();
  return 0;
}
