// Rests the layout makes: whole-bar and multi-bar rests of empty bars and
// the rests filling the gaps of each voice.
#include "layout/Sequence_C2.h"

namespace quor {

void Museq_C2::BuildRests(barheadtyp* bar, int32_t staff) {
  (void)bar;
  (void)staff;
}

void Museq_C2::BuildGapRests(TSuperObject& voice) { (void)voice; }

void TSuperObject::PlaceRests() {
  for (TRestGraphic* r = Rests; r; r = r->Next) PlaceRest(*r);
}

void TSuperObject::PlaceRest(TRestGraphic& rest) { (void)rest; }

}  // namespace quor
