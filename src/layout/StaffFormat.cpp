// The staff and bar drivers of the staff formatter: staff metrics, clefs,
// key signatures and meters, vertical note positions, and the voices of
// each staff in each displayed bar.
#include <algorithm>
#include <cmath>

#include "base/Utilities.h"
#include "layout/DynamicSlurs.h"
#include "layout/LayoutRests.h"
#include "layout/Sequence_C2.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/NoteNames.h"
#include "song/NrpnTables.h"
#include "song/PartDataUnit.h"
#include "song/RegionCollection.h"
#include "song/VoiceMatch.h"

namespace quor {

namespace {

constexpr uint8_t kSymClefChange = 40;
constexpr int32_t kTabUnsetString = 15;

// Offset of a clef's reference from the staff centre.
int32_t ClefOffset(uint8_t clef) {
  switch (clef & 7) {
    case 1: return 18;
    case 2: return 0;
    case 3: return -6;
    case 4: return -18;
    default: return 18;
  }
}

int32_t ClefReference(int32_t base, uint8_t code) {
  int32_t ref = base + ClefOffset(code);
  if (code & 8) ref += 21;
  if (code & 16) ref -= 21;
  return ref;
}

// Height of "0" in a font less its internal leading (layout units).
int32_t DigitZeroHeight(int32_t fontIndex) {
  const TFontInfoList* list = GlobalFontList;
  if ((!list || list->Count() <= fontIndex) && CurrentPageWriter) list = &CurrentPageWriter->Fonts;
  if (!list || list->Count() <= fontIndex) return 0;
  const TFontInfo& f = list->FontInfo(fontIndex);
  if (!f.Font) return 0;
  return TextExtent(*f.Font, "0").second - f.InternalLeading;
}

uint8_t ShownNumerator(const barheadtyp* b) { return b->ShownNumerator ? b->ShownNumerator : b->Numerator; }
uint8_t ShownDenominator(const barheadtyp* b) { return b->ShownDenominator ? b->ShownDenominator : b->Denominator; }

int32_t KeyOfBar(const barheadtyp* bar, int32_t part) {
  return bar && bar->Keys ? EnharmonicKey(KeyOfPart(*bar->Keys, part)) : 0;
}

}  // namespace

Museq_C2::~Museq_C2() = default;

// ---- Staff driver ----

void Museq_C2::FormatStaff(int32_t s, int32_t j) {
  TGroupStaff& system = *PageDescr.System(s);
  TPartStaff& staff = *system.PartStaff(j);
  TSinglePartData* part = staff.Part;
  if (!part) return;
  FormatSystem = &system;
  FormatPartStaff = &staff;
  FormatSystemIndex = s;

  staff.TopY = part->TopMargin;
  staff.BottomY = part->TopMargin + LaidOutPartHeight(*part);
  if (staff.Kind == kStaffTab) {
    staff.FretTextHeight = DigitZeroHeight(8);
    staff.HeadOffset = {0, 0, 0};
    staff.LineDistance = 8;
    staff.StaffCentre = {part->TopLinePlus16(), part->TopLinePlus16()};
  } else {
    staff.HeadOffset = {-3, 0, 3};
    staff.LineDistance = 6;
    staff.StaffCentre = {part->StaffY(1), part->StaffCount() == 2 ? part->StaffY(2) : part->StaffY(1)};
  }
  if (staff.Kind == kStaffDigit)
    staff.DigitHeight = static_cast<int32_t>(std::lround(0.9 * DigitZeroHeight(9)));

  barheadtyp* bar = BarByIndex(system.FirstBar);
  for (int32_t i = 0; i < system.BarFormats->Count() && bar; ++i) {
    FormatStaffBar(part->Key, bar, i, false);
    int32_t first = 0, last = 0;
    system.BarRange(i, first, last);
    if (last > first) {
      for (int32_t k = first; k < last && bar->Next; ++k) bar = bar->Next;
      FormatStaffBar(part->Key, bar, i, true);
    }
    bar = bar->Next;
  }
  // The voice passes over every displayed bar, chain 1 then chain 2.
  for (auto& chains : staff.BarGraphics)
    for (TGraphicChain& chain : chains)
      for (TMusGraphic* g = chain.First; g; g = g->Next)
        if (auto* v = dynamic_cast<TSuperObject*>(g)) {
          if (staff.Kind == kStaffDigit) v->LayoutDigitStaff();
          v->PlaceTies();
          if (staff.Kind != kStaffDigit) v->PlaceRests();
          v->ShrinkCueNotes();
          if (staff.Kind == kStaffAudio) LinkAudioRegions(*v);
        }
  // Rests of several voices out of each other's way.
  for (size_t b = 0; b < staff.BarGraphics.size(); ++b)
    for (int32_t list = 1; list <= 2; ++list) SeparateVoiceRests(staff, static_cast<int32_t>(b), list);
  // Dynamic slurs over the finished voices, then the tuplet brackets clear
  // of the notes and of those slurs.
  for (size_t b = 0; b < staff.BarGraphics.size(); ++b)
    for (int32_t list = 1; list <= 2; ++list)
      for (TMusGraphic* g = staff.BarGraphics[b][static_cast<size_t>(list - 1)].First; g; g = g->Next)
        if (auto* slur = dynamic_cast<TTransposingSlurObject*>(g))
          PlaceDynamicSlur(*slur, staff, static_cast<int32_t>(b), list);
  for (auto& chains : staff.BarGraphics)
    for (TGraphicChain& chain : chains)
      for (TMusGraphic* g = chain.First; g; g = g->Next)
        if (auto* v = dynamic_cast<TSuperObject*>(g)) LiftTupletBrackets(*v);
  FormatPartStaff = nullptr;
  FormatSystem = nullptr;
}

void Museq_C2::LinkAudioRegions(TSuperObject& voice) {
  if (!Regions) return;
  for (auto& group : voice.StemGroups)
    for (auto& unit : group->Units)
      for (auto& g : unit->Notes) {
        if (!g->Note) continue;
        int32_t wave = 0;
        std::string name;
        int64_t length = 0, inner = 0, start = 0;
        if (Regions->GetRegion(g->Note->RegionId, wave, name, length, inner, start)) {
          g->WaveKey = wave;
          g->RegionName = name;
          g->RegionLength = length;
          g->RegionInner = inner;
          g->RegionStart = start;
        }
      }
}

// ---- Bar driver ----

void Museq_C2::FormatStaffBar(int32_t part, barheadtyp* bar, int32_t i, bool multirestEnd) {
  TPartStaff& staff = *FormatPartStaff;
  TGroupStaff& system = *FormatSystem;
  TSinglePartData& p = *staff.Part;
  const TBarFormatRec& format = system.BarFormats->BarFormat(i);
  FormatBar = bar;
  FormatDisplayIndex = i;
  FormatMultirestEnd = multirestEnd;
  ClefLists[0].clear();
  ClefLists[1].clear();
  localClefs_.clear();
  pendingClefs_.clear();

  // 1. The part's highest point so far: its top line.
  if (!bar->HighGraph) bar->HighGraph = std::make_unique<THighGraph>();
  bar->HighGraph->SetValue(part, staff.StaffCentre[0] - 12);

  // 2. Part symbols of the bar: clef changes, texts and basic symbols.
  for (TSymbolNode* n : ListOf(PartFirstSymbol(bar, part)))
    if (n->Kind == kSymClefChange)
      AddClefChange(ClefDataStaff(n->Data.get()), n, BarBeatToXRounded(format, bar, n->BeatPos), n->Y,
                    ClefDataCode(n->Data.get()), true, SymbolSelected(*n));
  AddPartSymbolGraphics(bar, part);

  // 3. The accidentals in force start from the key.
  Accidentals.Reset(KeyOfBar(bar, part), staff.Kind == kStaffTab || staff.Kind == kStaffDrum);

  // 4. Start clef, key signature and meter.
  const int32_t staves = p.StaffCount();
  const bool firstOfSystem = i == 0;
  // Digit staves show key and meter on the system's first part staff, or
  // on every one when the part asks for it.
  const bool digitMarkers = staff.Kind == kStaffDigit && (system.PartStaff(0) == &staff || p.NumberForceKey);
  if (!multirestEnd) {
    TAsianKeyMeter* digitKey = nullptr;
    if (staff.Kind == kStaffTab || staff.Kind == kStaffDrum) {
      if (firstOfSystem)
        AddClefChange(1, nullptr, staff.Kind == kStaffTab ? format.XStart + 1 : 13, staff.StaffCentre[0], 0, false,
                      false);
    } else {
      for (int32_t s = 1; s <= (staff.Kind == kStaffAudio ? 1 : staves); ++s) {
        if (NeedsStartClef(ClefLists, s, format))
          AddClefChange(s, nullptr, format.XStart + 1, 0, PartBarFlag(bar, part, s), false, false);
        ResolveStaffClefs(bar, part, s, firstOfSystem);
        if (staff.Kind == kStaffNormal) AddKeySignature(bar, i, part, s);
      }
      if (digitMarkers && (!bar->Prev || KeyOfBar(bar->Prev, part) != KeyOfBar(bar, part)))
        digitKey = AddDigitKeyMarker(bar, part, KeyOfBar(bar, part));
    }
    const barheadtyp* prev = bar->Prev;
    if (!prev || ShownNumerator(prev) != ShownNumerator(bar) || ShownDenominator(prev) != ShownDenominator(bar)) {
      if (staff.Kind != kStaffDigit) {
        // A meter straight after a bar line keeps clear of it.
        const int32_t x =
            format.XStart + (format.ClefWidth + format.KeyWidth == 0 ? 5 : format.ClefWidth + format.KeyWidth + 2);
        AddMeterGraphic(1, x, staff.StaffCentre[0], bar);
        if (staves == 2 && staff.Kind == kStaffNormal) AddMeterGraphic(2, x, staff.StaffCentre[1], bar);
      } else if (digitMarkers) {
        AddDigitMeterMarker(digitKey, ShownNumerator(bar), ShownDenominator(bar));
      }
    }
  } else {
    for (int32_t s = 1; s <= staves; ++s) ResolveStaffClefs(bar, part, s, false);
  }

  // 5. Voices.
  if (staff.Kind == kStaffAudio || staves != 2) {
    FormatVoice(bar, 1);
  } else {
    FormatVoice(bar, 1);
    FormatVoice(bar, 2);
  }

  // 6. Slurs, hairpins and lines reaching into the system.
  if (firstOfSystem && !multirestEnd) FormatBarAttachedSymbols(4);
  // 7. Labels of the part's text lines.
  AddGuideLabelGraphics(bar, part);
  // 8. The bar's rehearsal mark and bar-level symbols.
  AddBarLevelGraphics(bar);

  // 9. Clef records: those with a graphic move into it, the others go.
  FinishBarClefs();
  PurgeStoredRests(bar, part);
  FormatBar = nullptr;
}

// The layout's own placement records that no rest matched in this bar go;
// the user's explicit and hidden rests stay stored until they match again.
void Museq_C2::PurgeStoredRests(barheadtyp* bar, int32_t part) {
  if (!PartSlot(bar, part, false)) return;
  TRestRec** link = &PartSlot(bar, part, false)->FirstRest;
  while (TRestRec* r = *link) {
    if (r->LayoutScratch[0] & 1) {
      r->LayoutScratch[0] &= static_cast<uint8_t>(~1);
    } else if (RestIsImplicit(*r)) {
      *link = r->Next;
      delete r;
      continue;
    }
    link = &r->Next;
  }
}

void Museq_C2::FinishBarClefs() {
  for (const TPendingClef& pc : pendingClefs_) {
    for (auto& list : ClefLists)
      for (auto& rec : list)
        if (rec.get() == pc.Record) pc.Graphic->Clef = std::move(rec);
    for (auto& rec : localClefs_)
      if (rec.get() == pc.Record) pc.Graphic->Clef = std::move(rec);
  }
  pendingClefs_.clear();
  ClefLists[0].clear();
  ClefLists[1].clear();
  localClefs_.clear();
}

void Museq_C2::AddClefChange(int32_t staffNo, TSymbolNode* symbol, int32_t x, int32_t offset, uint8_t storedCode,
                             bool fromSymbol, bool selected) {
  TPartStaff& staff = *FormatPartStaff;
  TSinglePartData& p = *staff.Part;
  const bool local = staff.Kind == kStaffTab || staff.Kind == kStaffDrum;
  TClefChangeRec* rec = nullptr;
  if (local) {
    localClefs_.push_back(std::make_unique<TClefChangeRec>());
    rec = localClefs_.back().get();
    rec->Y = offset;
    rec->Key = x;
  } else {
    rec = InsertClefChange(p.Key, std::max(staffNo, 1), x, offset, storedCode, fromSymbol, selected, ClefLists);
    if (!rec) return;
    rec->Symbol = symbol;
  }
  const bool startClef = !fromSymbol && FormatDisplayIndex == 0 && p.Kind == kPartMidi;
  if (!fromSymbol && !startClef) {
    SetClefRecBit8(rec->Flags, true);
    return;
  }
  auto g = std::make_unique<TClefObject>();
  g->Symbol = symbol;
  g->Bar = FormatBar;
  g->StaffNo = std::clamp(staffNo, 1, 2);
  g->Staff = &staff;
  g->FromSong = local ? 0 : 1;
  g->X = x;
  g->Y = local ? offset : staff.StaffCentre[static_cast<size_t>(g->StaffNo - 1)] + offset;
  g->AtSystemStart = x < FormatSystem->BarFormats->BarFormat(0).Beats[0].X0 ? 1 : 0;
  SetClefRecBit8(rec->Flags, false);
  pendingClefs_.push_back({g.get(), rec});
  const int32_t chain = g->StaffNo;
  staff.AddGraphic(std::move(g), chain, FormatDisplayIndex);
}

// The references of the staff's clef changes in the bar. Until the page
// layer's shared form of this lands, the formatter resolves them here.
void Museq_C2::ResolveStaffClefs(barheadtyp* bar, int32_t part, int32_t staffNo, bool firstOfSystem) {
  ResolveClefOffsets(bar, FormatSystem->BarFormats->BarFormat(FormatDisplayIndex), part, std::clamp(staffNo, 1, 2),
                     ClefLists, firstOfSystem);
}

void Museq_C2::AddKeySignature(barheadtyp* bar, int32_t i, int32_t part, int32_t staffNo) {
  TPartStaff& staff = *FormatPartStaff;
  const int32_t key = KeyOfBar(bar, part);
  const int32_t prev = bar->Prev ? KeyOfBar(bar->Prev, part) : 0;
  const int32_t oldKey = i == 0 ? (prev != key ? prev : 0) : prev;
  if (key == oldKey) return;
  uint8_t clef = PartBarFlag(bar, part, staffNo) & 7;
  if (clef == 0) clef = DefaultClef(staff.Part->StaffKind, staffNo);
  static constexpr int32_t sharp[5] = {-12, -12, -9, -15, -6};
  static constexpr int32_t flat[5] = {0, 0, 3, -3, 6};
  const size_t c = clef <= 4 ? clef : 1;
  const TBarFormatRec& format = FormatSystem->BarFormats->BarFormat(i);
  const int32_t centre = staff.StaffCentre[static_cast<size_t>(std::clamp(staffNo, 1, 2) - 1)];
  auto g = std::make_unique<TFixedaccis>();
  g->OldKey = oldKey;
  g->Key = key;
  // A change inside a system keeps clear of the bar line (the key's width
  // leaves room for it).
  g->X = format.XStart + format.ClefWidth + (format.ClefWidth == 0 && i > 0 ? 2 : 0);
  g->SharpY = centre + sharp[c];
  g->FlatY = centre + flat[c];
  staff.AddGraphic(std::move(g), std::clamp(staffNo, 1, 2), i);
}

void Museq_C2::AddMeterGraphic(int32_t staffNo, int32_t x, int32_t y, barheadtyp* bar) {
  auto g = std::make_unique<TMeterobject>();
  g->Numerator = ShownNumerator(bar);
  g->Denominator = ShownDenominator(bar);
  g->AsSymbol = BarShowsMeterSymbol(bar) ? 1 : 0;
  g->NumX = g->DenX = x;
  g->Y = y;
  if (!g->AsSymbol) {
    const bool numWide = g->Numerator >= 10, denWide = g->Denominator >= 10;
    if (!numWide && denWide) g->NumX += 4;
    if (numWide && !denWide) g->DenX += 4;
  }
  FormatPartStaff->AddGraphic(std::move(g), std::clamp(staffNo, 1, 2), FormatDisplayIndex);
}

// ---- Notes ----

TLayoutPoint Museq_C2::NoteStaffY(TNoteRec& note, int32_t staffNo) {
  TPartStaff& staff = *FormatPartStaff;
  TSinglePartData& p = *staff.Part;
  const barheadtyp* bar = FormatBar;
  TLayoutPoint at;
  at.X = FormatSystem->TimeToX(FormatDisplayIndex, bar ? bar->Numerator : 4, note.StartNum, note.Den);
  if (staff.Kind == kStaffDrum) {
    const int32_t pitch = std::min<int32_t>(note.Pitch, 127);
    const int8_t pos = staff.DrumMap ? static_cast<int8_t>((*staff.DrumMap)[static_cast<size_t>(pitch)]) : 0;
    at.Y = staff.StaffCentre[0] - 3 * pos;
    return at;
  }
  if (staff.Kind == kStaffTab) {
    const int32_t count = std::clamp(p.StringCount, 1, kMaxTabStrings);
    int32_t s = NoteTabString(note);
    if (s == kTabUnsetString || s >= count || note.Pitch < p.Tuning[static_cast<size_t>(s)]) {
      // A pitch below every open string goes on the last string.
      s = std::min(p.TabStringForPitch(note.Pitch), count - 1);
      SetNoteTabString(note, s);
    }
    // The strings lie where the staff painter draws them.
    at.Y = p.StaffTopLine(1) + 8 * s;
    return at;
  }
  int32_t s = std::clamp(staffNo, 1, 2);
  if (p.StaffCount() == 2 && NoteCrossStaff(note)) s = 3 - s;
  const auto& list = ClefLists[static_cast<size_t>(s - 1)];
  int32_t ref = ClefReference(p.StaffY(s) - p.TopMargin, DefaultClef(p.StaffKind, s));
  for (const auto& rec : list)
    if (rec->Key < at.X) ref = rec->Ref;
  const int32_t step = note.Spelling <= 6 ? note.Spelling : PitchStep(note.Pitch);
  at.Y = ref + p.TopMargin + 105 - 21 * WrittenOctave(step, note.Pitch) - 3 * step;
  return at;
}

bool Museq_C2::DrumNotesShareLine(int32_t pitchA, int32_t pitchB) const {
  if (!FormatPartStaff || !FormatPartStaff->DrumMap) return false;
  // Pitches past 127 read the entries of 127.
  return quor::DrumNotesShareLine(*FormatPartStaff->DrumMap, std::min(pitchA, 127), std::min(pitchB, 127));
}

// ---- Voices ----

void Museq_C2::FormatVoice(barheadtyp* bar, int32_t staffNo) {
  Work.Clear();
  BuildNoteUnits(staffNo);
  SetVoiceDirections();
  BuildStems(staffNo);
  BuildRests(bar, staffNo);
  if (!Work.Voices.empty()) BuildBeamsAndGraces(staffNo);
  for (TVoiceExtent& e : Work.Voices) {
    TSuperObject& v = *e.Object;
    v.PruneTuplets();
    // The voice's lowest point: its lowest head or stem end.
    if (FormatPartStaff->Kind != kStaffDigit)
      for (const auto& g : v.StemGroups)
        for (const auto& u : g->Units) v.BaseY = std::max({v.BaseY, u->Last().Y, u->StemEndY});
  }
  auto& count = FormatPartStaff->VoiceCount[static_cast<size_t>(FormatDisplayIndex)];
  count[static_cast<size_t>(std::clamp(staffNo, 1, 2) - 1)] = static_cast<int32_t>(Work.Voices.size());
  Work.Clear();
}

}  // namespace quor
