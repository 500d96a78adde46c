// libFuzzer harness for the Standard MIDI File reader and the song made
// from what it reads: every input must be read whole, read up to a cut, or
// refused, and whatever is read must import. Inputs whose song would have
// more than kMaxBars bars, or more than kMaxPieces note pieces, are read
// but not imported: building tens of thousands of bars, or a few thousand
// long notes piled on each other and cut at every bar line into half a
// million pieces, tells the fuzzer nothing new and slows it to a crawl
// (the import's own limits are the corpus test's and the benchmark's).
// Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <array>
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
constexpr int64_t kMaxPieces = 20000;

// The bars the import makes, near enough: the meters in tick order, walked
// to the last tick anything in the file stands at or a track ends at (kept
// too).
struct TImportSize {
  int64_t Bars = 1, LastTick = 0;
};
TImportSize ImportSize(const quor::TMidiFileContainer& c) {
  int64_t last = c.EndTick;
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
  return {bars, last};
}

// The note pieces the import makes, near enough: a note held over n bar
// lines (of the song's mean bar length) becomes n + 1 pieces; a note never
// released is held to the end.
int64_t ImportPieces(const quor::TMidiFileContainer& c, const TImportSize& size) {
  const int64_t barLength = std::max<int64_t>(size.LastTick / std::max<int64_t>(size.Bars, 1), 1);
  int64_t pieces = 0;
  for (int i = 0; i < c.Count(); ++i) {
    const quor::TMidiChanContainer& ch = *c.Channel(i);
    std::array<std::vector<int64_t>, 128> held;
    for (int32_t k = 0; k < ch.Events.Count(); ++k) {
      const quor::TChanEvent e = ch.Events.Event(k);
      const int kind = e.Status >> 4;
      std::vector<int64_t>& open = held[e.Data1 & 0x7F];
      if (kind == 9 && e.Data2 > 0) {
        open.push_back(e.Tick);
      } else if ((kind == 8 || kind == 9) && !open.empty()) {
        pieces += 1 + std::max<int64_t>(e.Tick - open.back(), 0) / barLength;
        open.pop_back();
      }
    }
    for (const std::vector<int64_t>& open : held)
      for (int64_t start : open) pieces += 1 + std::max<int64_t>(size.LastTick - start, 0) / barLength;
  }
  return pieces;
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
  const TImportSize importSize = ImportSize(*c);
  if (importSize.Bars > kMaxBars || ImportPieces(*c, importSize) > kMaxPieces) return 0;
  std::unique_ptr<quor::TSyxList> sysex;
  quor::TMidiImportReport report;
  TAnyProgram player;
  auto song = quor::Museq_D::CreateFromMidiFile(*c, nullptr, {}, sysex, &player, report);
  if (!song || !song->Head || song->Parts->Count() > quor::kMaxImportedChannels) std::abort();
  return 0;
}
