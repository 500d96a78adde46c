// Stems and beams: the stem groups of each voice of a staff in a bar, their
// directions, stem ends and beam lines, chord seconds, beam segments and
// hooks, and the tie records.
#include "layout/Sequence_C2.h"

namespace quor {

void Museq_C2::BuildStems(int32_t staff) { (void)staff; }

void Museq_C2::BuildBeamsAndGraces(int32_t staff) { (void)staff; }

void Museq_C2::BuildBeams(TSuperObject& voice) { (void)voice; }

void TSuperObject::PruneTuplets() {}

}  // namespace quor
