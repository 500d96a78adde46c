// Tuplet regions with their brackets and numbers, the accidentals drawn in
// a bar, grace-note groups and articulation lists.
#include "layout/Sequence_C2.h"

namespace quor {

void Museq_C2::BuildTupletRecords(TSuperObject& voice) { (void)voice; }

void Museq_C2::MergeTupletRecords(TSuperObject& voice) { (void)voice; }

void Museq_C2::BuildTupletBrackets(TSuperObject& voice) { (void)voice; }

void Museq_C2::BuildArticulations(TSuperObject& voice) { (void)voice; }

void Museq_C2::BuildGraceGroups(int32_t staff) { (void)staff; }

}  // namespace quor
