/*
 * Sets up and tears down the song's collections, passes change notices to the application's
 * callbacks, and keeps the current position in step with the editing grid. The constructor makes
 * only the Selection array; the other collections are null until InitContainers runs or someone
 * hands them over. Lookups between bars and their indexes use the timing pass's index while it is
 * fresh and walk the chain otherwise, so an edit of the chain must be recorded in BarsChanged.
 */
#include "song/Museq.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <filesystem>

#include "platform/AppMessages.h"
#include "song/BarMath.h"
#include "song/JumpCollection.h"
#include "song/PassColl.h"
#include "song/PartDataUnit.h"
#include "song/RegionCollection.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"
#include "song/UndoStack.h"
#include "song/WaveCollection.h"

namespace quor {

void TinitialTempo::SetTempo(double tempo) {
  // Checked before either field is written, so a refused tempo leaves the old value and its
  // rounded copy in agreement.
  CheckTempo(tempo);
  TempoValue = tempo;
  TempoRounded = RoundEven32(tempo);
}

bool BarEventMatches(const TBarEventRec& ev, int32_t part, uint8_t type, int32_t param) {
  // Only the low 16 bits of the parameter count, so -1 and 65535 match each other. Tempo belongs
  // to the whole song, hence its part is ignored.
  return ev.Type == type && static_cast<uint16_t>(BarEventParam(ev, 0)) == static_cast<uint16_t>(param) &&
         (type == kEvTempo || ev.Part == part);
}

TBarEventRec* FindBarEvent(barheadtyp* bar, int32_t part, uint8_t type, int32_t param) {
  for (TBarEventRec* ev : ListOf(bar->Events))
    if (BarEventMatches(*ev, part, type, param)) return ev;
  return nullptr;
}

TBarEventRec* NextMatchingBarEvent(TBarEventRec* ev) {
  const int32_t param = BarEventParam(*ev, 0);
  for (TBarEventRec* e = ev->Next; e; e = e->Next)
    if (BarEventMatches(*e, ev->Part, ev->Type, param)) return e;
  return nullptr;
}

// ---- TTempAudioFiles ----------------------------------------------------------------

std::vector<std::string> TTempAudioFiles::Names() const {
  std::vector<std::string> names;
  for (const TEntry& e : entries_) names.push_back(e.Name);
  return names;
}

void TTempAudioFiles::DeleteRecordedFiles() {
  for (const TEntry& e : entries_) {
    if (!e.Recorded) continue;
    std::error_code ec;
    // The error_code overload keeps a missing or locked file from throwing, so the remaining
    // entries are still handled. The list is emptied afterwards even if a removal failed.
    std::filesystem::remove(e.Name, ec);
    std::filesystem::remove(OverviewFileName(e.Name), ec);
  }
  entries_.clear();
}

void TTempAudioFiles::Remove(const std::string& fileName) {
  // Drops every entry of that name, recorded or stored, so DeleteRecordedFiles no longer touches
  // the file.
  std::erase_if(entries_, [&](const TEntry& e) { return e.Name == fileName; });
}

// ---- Construction -----------------------------------------------------------------

Museq_A::Museq_A(ITimingCallback* timing, TSongCallbacks callbacks)
    : Selection(std::make_unique<TGeneralMusObjArr>(32)), Callbacks(std::move(callbacks)), TimingCallback(timing) {}

Museq_A::~Museq_A() {
  Systems.reset();
  Attributes.reset();
  Jumps.reset();
  Lines.reset();
  Parts.reset();
  Passages.reset();
  // Regions may have been built on a raw pointer to Waves, so it is destroyed while Waves still
  // exists.
  Regions.reset();
  Waves.reset();
  DrumInfo.reset();
  FreeBarChain(Head, BarsChanged);
  Head = Tail = nullptr;
  Selection.reset();
  Fonts.reset();
  PlayArea.reset();
  InitialTempo.reset();
  UndoStack().ClearUndo();
}

void Museq_A::InitContainers() {
  // Each collection is created only when missing, so calling this again keeps what is there. Waves
  // has to come before Regions, which is given its pointer.
  if (!PlayArea) PlayArea = std::make_unique<TPlayArea>();
  if (!InitialTempo) InitialTempo = std::make_unique<TinitialTempo>();
  if (!Waves) Waves = std::make_unique<TWaveCollection>();
  if (!Regions) Regions = std::make_unique<TRegionCollection>(Waves.get());
  if (!Passages) Passages = std::make_unique<TPassageCollection>();
  if (!Parts) Parts = std::make_unique<TPartData>();
  if (!Lines) Lines = std::make_unique<TLineData>();
  if (!Attributes) Attributes = std::make_unique<TSongAttributes>();
  if (!Systems) Systems = std::make_unique<TSystemsManager>();
  if (!DrumInfo) DrumInfo = std::make_unique<TDrumInformation>();
  if (!Fonts) Fonts = std::make_unique<TSongFontInformation>();
  if (!Jumps) Jumps = std::make_unique<TJumpCollection>();
}

// ---- Notifications ------------------------------------------------------------------

void Museq_A::NotifyAudioPool(int32_t id, int32_t flags) {
  if (Callbacks.AudioPool) Callbacks.AudioPool(id, flags);
}

void Museq_A::NotifyRepaintParts(const TBigSet& parts, uint8_t flags) {
  if (Callbacks.Repaint) Callbacks.Repaint(parts, flags);
}

void Museq_A::NotifyChanged(const TBigSet& parts, uint8_t flags, int32_t flags32) {
  if (Callbacks.Changed) Callbacks.Changed(parts, flags, flags32);
}

void Museq_A::NotifyPartChanged(int32_t part, uint8_t flags, int32_t flags32) {
  TBigSet parts;
  parts.Include(part);
  NotifyChanged(parts, flags, flags32);
}

void Museq_A::SetPlayTick(int32_t tick) {
  const int32_t old = PlayTick;
  // Stored before the callback runs, so a callback that reads PlayTick sees the new tick; the old
  // one is passed along.
  PlayTick = tick;
  if (Callbacks.PlayTick) Callbacks.PlayTick(old, tick);
}

void Museq_A::PostSelectionChanged() {
  PostAppMessage(TAppTarget::MainWindow, kMsgMainNotify, kNotifySelectionChanged, 0);
}

int32_t Museq_A::GridStepsInBar(const barheadtyp* bar) const {
  return RescaleFractionBase(bar->Numerator, bar->Denominator, GridSteps, GridNumerator, GridDenominator);
}

void Museq_A::SetCurrentPosition(const TBarPos& pos) {
  // Position and grid are copied before anything changes, because the Cursor callback receives the
  // old state.
  const TBarPos oldPos = CurrentPos;
  const TGridState oldGrid{GridStep, GridSteps, GridDenominator, GridNumerator};
  auto stepOf = [this](const barheadtyp* bar, int32_t tick) {
    // Finds the nearest step, not the one containing the tick. In a bar of 1920 ticks with 16
    // steps a step is 120 ticks: tick 170 gives step 1, and tick 1900 rounds to 16 and is clamped
    // to 15. A step length rounded to 0 returns early, before the division.
    const long double stepTicks = std::nearbyintl(static_cast<long double>(BarLengthTicks(bar)) / GridSteps);
    if (stepTicks <= 0) return 0;
    const long double step = std::nearbyintl(tick / stepTicks);
    return static_cast<int>(std::clamp<long double>(step, 0, GridSteps - 1));
  };
  if (pos.Bar != CurrentPos.Bar) {
    CurrentPos = pos;
    if (pos.Bar) {
      // The grid byte holds at most 255 steps.
      GridSteps = static_cast<uint8_t>(std::clamp(GridStepsInBar(pos.Bar), 1, 255));
      // stepOf reads GridSteps when called, so the new step count must already be set.
      GridStep = static_cast<uint8_t>(stepOf(pos.Bar, pos.Tick));
      // The meter is replaced only now because GridStepsInBar converts from the meter the grid was
      // set in.
      GridDenominator = pos.Bar->Denominator;
      GridNumerator = pos.Bar->Numerator;
    }
  } else if (pos.Bar) {
    CurrentPos = pos;
    // The bar is the same, so the step count stays and only the step is found again.
    GridStep = static_cast<uint8_t>(stepOf(pos.Bar, pos.Tick));
  }
  if (Callbacks.Cursor) Callbacks.Cursor(oldPos, oldGrid);

}

void Museq_A::PassageBarsChanged(int32_t, int32_t, int32_t) {}

int32_t Museq_A::BarIndex(const barheadtyp* bar) const {
  if (IndexFresh() && bar) {
    // Start ticks rise strictly along the chain.
    for (ptrdiff_t k = index_.LastTickAtOrBelow(bar->StartTick);
         k >= 0 && index_.Tick(static_cast<size_t>(k)) == bar->StartTick; --k)
      if (index_.Bar(static_cast<size_t>(k)) == bar) return static_cast<int32_t>(k);
  }
  // Also reached when the index does not hold the bar. A null bar, or one outside the chain, gives
  // the number of bars: 3 for a chain of three.
  int32_t i = 0;
  for (const barheadtyp* b = Head; b && b != bar; b = b->Next) ++i;
  return i;
}

barheadtyp* Museq_A::BarByIndex(int32_t index) const {
  if (index < 0) return nullptr;
  // A fresh index answers past-the-end requests itself with null, without falling back to the
  // walk.
  if (IndexFresh()) return static_cast<size_t>(index) < index_.Size() ? index_.Bar(static_cast<size_t>(index)) : nullptr;
  barheadtyp* b = Head;
  for (int32_t i = 0; b && i < index; ++i) b = b->Next;
  return b;
}

int32_t Museq_A::TailIndex() const {
  // With a stale index, BarIndex has to walk the whole chain to reach Tail.
  if (IndexFresh()) return static_cast<int32_t>(index_.Size()) - 1;
  return Tail ? BarIndex(Tail) : 0;
}

}  // namespace quor
