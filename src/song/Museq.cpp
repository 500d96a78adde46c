#include "song/Museq.h"

#include <algorithm>

#include "platform/AppMessages.h"
#include "song/JumpCollection.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/SongFonts.h"

namespace quor {

void TinitialTempo::SetTempo(double tempo) {
  CheckTempo(tempo);
  TempoValue = tempo;
  TempoRounded = RoundEven32(tempo);
}

TBarEventRec* FindBarEvent(barheadtyp* bar, int32_t part, uint8_t type, int32_t param) {
  for (TBarEventRec* ev : ListOf(bar->Events))
    if (ev->Type == type && static_cast<uint16_t>(BarEventParam(*ev, 0)) == static_cast<uint16_t>(param) &&
        (type == kEvTempo || ev->Part == part))
      return ev;
  return nullptr;
}

TBarEventRec* NextMatchingBarEvent(TBarEventRec* ev) {
  const auto param = static_cast<uint16_t>(BarEventParam(*ev, 0));
  for (TBarEventRec* e = ev->Next; e; e = e->Next)
    if (e->Type == ev->Type && static_cast<uint16_t>(BarEventParam(*e, 0)) == param &&
        (ev->Type == kEvTempo || e->Part == ev->Part))
      return e;
  return nullptr;
}

Museq_A::Museq_A(ITimingCallback* timing) : TimingCallback(timing) {}

Museq_A::~Museq_A() {
  FreeBarChain(Head);
  Head = Tail = nullptr;
}

void Museq_A::InitContainers() {
  if (!InitialTempo) InitialTempo = std::make_unique<TinitialTempo>();
  if (!DrumInfo) DrumInfo = std::make_unique<TDrumInformation>();
  if (!Fonts) Fonts = std::make_unique<TSongFontInformation>();
  if (!Passages) Passages = std::make_unique<TPassageCollection>();
  if (!Parts) Parts = std::make_unique<TPartData>();
  if (!Lines) Lines = std::make_unique<TLineData>();
  if (!Jumps) Jumps = std::make_unique<TJumpCollection>();
}

void Museq_A::PassageBarsChanged(int32_t, int32_t, int32_t) {}

void Museq_A::PostSelectionChanged() {
  PostAppMessage(TAppTarget::MainWindow, kMsgMainNotify, kNotifySelectionChanged, 0);
}

int32_t Museq_A::BarIndex(const barheadtyp* bar) const {
  if (IndexFresh() && bar) {
    // Start ticks rise strictly along the chain.
    auto it = std::lower_bound(index_.begin(), index_.end(), bar->StartTick,
                               [](const TBarIndexEntry& e, int64_t t) { return e.StartTick < t; });
    if (it != index_.end() && it->Bar == bar) return static_cast<int32_t>(it - index_.begin());
  }
  int32_t i = 0;
  for (const barheadtyp* b = Head; b && b != bar; b = b->Next) ++i;
  return i;
}

barheadtyp* Museq_A::BarByIndex(int32_t index) const {
  if (index < 0) return nullptr;
  if (IndexFresh()) return static_cast<size_t>(index) < index_.size() ? index_[static_cast<size_t>(index)].Bar : nullptr;
  barheadtyp* b = Head;
  for (int32_t i = 0; b && i < index; ++i) b = b->Next;
  return b;
}

int32_t Museq_A::TailIndex() const {
  if (IndexFresh()) return static_cast<int32_t>(index_.size()) - 1;
  return Tail ? BarIndex(Tail) : 0;
}

}  // namespace quor
