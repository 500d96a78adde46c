// The bars form: bar ranges written and read back, the stored tie indexes
// and border records, the older note layout, and how damaged forms read.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <tuple>

#include "FilesFixture.h"
#include "FilesWalk.h"
#include "files/BarsForm.h"
#include "platform/ByteCursor.h"
#include "song/BarMath.h"
#include "song/PartDataUnit.h"
#include "song/SongFixture.h"
#include "support/FakePrompts.h"

using namespace quor;
using namespace quor::test;

namespace {

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }
// Raw byte search over the whole image, not a chunk walk: an id spelled inside stored text would
// count too. Each search resumes one byte after the last hit, so overlapping matches count as
// well.
size_t Occurrences(const std::vector<uint8_t>& b, const std::string& id) {
  const std::string s = Text(b);
  size_t n = 0;
  for (size_t p = s.find(id); p != std::string::npos; p = s.find(id, p + 1)) ++n;
  return n;
}

// Appends to the end of the chain, so symbols stand in the order of the calls. Y and BeatPos are
// worked out from the kind (kind 40 gives Y -480 and BeatPos 1.9), so that a mix-up between
// symbols shows in the comparison. The returned pointer is borrowed; the chain holds the node.
TSymbolNode* AddSymbol(TSymbolNode*& head, uint8_t kind, uint8_t sub, bool withData, bool offsets = false) {
  auto n = NewSymbolNode(offsets);
  n->Kind = kind;
  n->SubKind = sub;
  n->Y = -12 * kind;
  n->BeatPos = 1.5 + kind / 100.0;
  n->PassageId = 11;
  if (withData) {
    // The first payload byte is the kind, so the payloads of two symbols of different kinds differ
    // and a swap of their data is noticed.
    const uint8_t bytes[] = {kind, 1, 2, 3, 4, 5, 6};
    n->Data = std::make_unique<TMemChunk>();
    n->Data->Init(sizeof bytes, bytes);
  }
  // Walking the address of the link, not the node, lets one loop serve an empty chain as well: the
  // new node then goes into head itself, which is why head is passed by reference.
  TSymbolNode** link = &head;
  while (*link) link = &(*link)->Next;
  *link = n.release();
  return *link;
}

void AddEvent(barheadtyp* bar, uint8_t type, int32_t param, int32_t value, int32_t tick) {
  auto ev = NewBarEvent(type, param, 0, value, 2, tick, 12);
  // The tempo event replaces the general one built above, so param and value have no effect for
  // this type; the tempo is 97.25 whatever the caller passes.
  if (type == kEvTempo) ev = NewTempoEvent(97.25, tick, 1);
  if (type == kEvSysex) {
    const uint8_t msg[] = {0xF0, 0x41, 0x10, 0xF7};
    SetBarEventData(*ev, msg, sizeof msg);
  }
  if (type == kEvProgram) SetProgramEventValue(*ev, value, 7);
  TBarEventRec** link = &bar->Events;
  while (*link) link = &(*link)->Next;
  *link = ev.release();
}

// Five bars: a pickup bar (3/4 shown as 2/4), notes with every flag field
// set, ties inside bars and from every bar's last note to the next bar,
// explicit and implicit rests, symbols with and without data, every event
// type, rehearsal marks, and notes in a plug-in part that is not stored.
struct TBarsFixture {
  // The bars must be filled before the ties between them are made, since the tie loop follows note
  // chains that Fill creates.
  TBarsFixture() {
    song = MakeSong(5);
    parts.AddNewPart(kPartMidi, 0, "Piano");
    parts.AddNewPart(kPartMidi, 1, "Bass");
    parts.AddNewPart(kPartPlugIn, 2, "Synth");
    int i = 0;
    for (barheadtyp* b = song->Head; b; b = b->Next, ++i) Fill(b, i);
    barheadtyp* pickup = song->BarByIndex(1);
    pickup->Numerator = 3;
    pickup->ShownNumerator = 2;
    song->BarByIndex(3)->MeterAsSymbol = 1;
    song->BarByIndex(4)->IsLastDisplayBar = 1;
    // Ties from each bar's last note of part 0 to the next bar's first.
    for (barheadtyp* b = song->Head; b && b->Next; b = b->Next) {
      // Not null here because Fill gives part 0 three notes in every bar; the walk to the last
      // note relies on that.
      TNoteRec* last = PartFirstNote(b, 0);
      while (last->Next) last = last->Next;
      // Both directions are set, as the comparison follows TieNext and checks TiePrev. With the
      // tie from Fill, a middle bar's first note has a tie coming in from the previous bar and one
      // going on to its own second note.
      last->TieNext = PartFirstNote(b->Next, 0);
      last->TieNext->TiePrev = last;
    }
    passages.AddPassage(0, "Intro", 0, 0, 0, 1, 384);
    passages.AddPassage(7, "Riff", 1, 2, 96, 4, 0);
  }

  // Part 0 gets three quarter notes at starts 0, 1 and 2 with pitches 60 + i + s, so bar 3 holds
  // 63, 64 and 65. The first pitch of a bar is thus 60 plus its index, which the border record
  // checks count on.
  void Fill(barheadtyp* b, int i) {
    for (uint8_t s = 0; s < 3; ++s) {
      TNoteRec* n = AddNote(b, 0, s, 1, 4, static_cast<uint8_t>(60 + i + s));
      n->NoteValue = 4;
      n->Spelling = static_cast<uint8_t>(s + 1);
      n->Velocity = static_cast<uint8_t>(90 + s);
      n->StartOffset = -5 - s;
      n->EndOffset = 7 + i;
      // Every bit but 0x40. The reader clears that bit, as the older layout test shows with 0x41
      // coming back as 0x01, so setting it here would make the round trip comparison fail.
      n->NoteFlags = 0xBF;
      n->BeamVoiceFlags = 0xFF;
      n->ArticFlags = 0xFE;
      n->TabFlags = 0x1F;
      n->StemTupletFlags = 0x0FFF;
      n->RegionId = 1234 + i;
      n->PassageId = 10;
      n->TremoloFlags = 0xFFFF;
    }
    TNoteRec* first = PartFirstNote(b, 0);
    first->TieNext = first->Next;
    first->Next->TiePrev = first;
    AddNote(b, 2, 0, 4, 4);  // plug-in part: never stored
    // A reference to the part's list head, so that the assignment at the end puts the chain into
    // the bar. A plain pointer copy would leave the part without rests.
    TRestRec*& rests = PartSlot(b, 1, true)->FirstRest;
    auto explicitRest = std::make_unique<TRestRec>();
    explicitRest->StartNum = 1;
    explicitRest->LenNum = 2;
    explicitRest->Den = 4;
    explicitRest->Placement = {1, 2, 3, 4};
    explicitRest->RestFlags = 0x46;
    auto implicitRest = CopyRestRec(*explicitRest);
    // Only the flags are changed after the copy, so they alone decide that this rest is implicit
    // and must not come back from the form.
    implicitRest->RestFlags = 0x02;
    // Must come before explicitRest is released: afterwards that pointer is null and could no
    // longer be followed to link the second rest.
    explicitRest->Next = implicitRest.release();
    rests = explicitRest.release();
    AddSymbol(PartSlot(b, 1, true)->FirstSymbol, 40, 'c', true);
    AddSymbol(PartSlot(b, 1, true)->FirstSymbol, 5, 'x', false);
    // Needs the last argument true, since that is what gives the node the PartOffsets used at once
    // through the returned pointer.
    AddSymbol(b->BarSymbols, 12, 't', true, true)->PartOffsets->SetOffset(1, 4, -3);
    AddSymbol(b->BarSymbols, 102, 'Y', false);
    AddSymbol(b->BarSymbols, 12, 'u', false, true);  // text without its data: not stored
    // Types ascend, so the ticks do as well: type 9 gets param 0x010B, value 86 and tick 90.
    // Distinct values per type let the comparison, which walks both lists in step, notice events
    // that changed places.
    for (uint8_t type : {2, 3, 5, 6, 8, 9, 12, 13, 14, 32}) AddEvent(b, type, 0x0102 + type, 77 + type, 10 * type);
    b->BeatDisplayOffsets[1] = {-3, 4};
    b->BeatExpandOffsets[2] = {5, -6};
    // Bars 0 to 4 get the keys -2 to 2, so both signs and 0 pass through the form.
    SetKeyOfPart(*b->Keys, 0, i - 2);
    // Bars 0, 2 and 4 carry a mark, and only bar 0's has texts. This covers a missing mark, a mark
    // with empty texts and a full one.
    if (i % 2 == 0) {
      b->RehearsalMark = std::make_unique<TRehearsalMark>();
      b->RehearsalMark->Init(1, 1, i ? "" : "Verse", i ? "" : "Dal segno");
      RehearsalMarkSetOffset(*b->RehearsalMark, 0, 2, 3);
    }
  }

  // Uses a fresh stream and collection set for each call, so one fixture can write many ranges
  // without one form running into the next. A count beyond the end of the song is allowed. With
  // the default services there is no player and no collection list to ask.
  std::vector<uint8_t> Write(barheadtyp* first, int32_t count, TBarsWriteResult* result = nullptr,
                             const TProgramWriteServices& services = {}) {
    TMemoryStream s;
    TBigSet collections;
    TBarsWriteResult r = WriteBarRange(s, first, count, parts, &passages, collections, services);
    if (result) *result = r;
    return s.TakeBytes();
  }

  std::unique_ptr<Museq_A> song;
  TPartData parts;
  TPassageCollection passages;
};

// Where a note sits: bar index in its chain, part, position in the part.
using TNotePlace = std::tuple<int32_t, int32_t, int32_t>;
std::map<const TNoteRec*, TNotePlace> Places(barheadtyp* first) {
  // Keyed by note address, so the map is good only while the chain it was built from lives
  // unchanged. Bar indexes count from the head of the note's own chain: song indexes for source
  // notes, and from 0 for notes read from a form.
  std::map<const TNoteRec*, TNotePlace> m;
  for (barheadtyp* b = first; b; b = b->Next) {
    int32_t part = -1;
    while (NextUsedPart(b, part)) {
      int32_t i = 0;
      for (TNoteRec* n = PartFirstNote(b, part); n; n = n->Next) m[n] = {BarIndexOf(b), part, i++};
    }
  }
  return m;
}

// Walks the source chain and moves along the read chain only for symbols the form stores. A failed
// ASSERT leaves just this helper, not the test that called it, so later comparisons still run.
void ExpectSameSymbols(TSymbolNode* a, TSymbolNode* b) {
  for (; a; a = a->Next) {
    // A symbol whose data does not fit its kind is not stored. The fixture's kind 12 symbol 'u'
    // has no data though its kind calls for it, so it is passed over without moving b.
    if ((a->Data != nullptr) != SymbolKindHasData(a->Kind)) continue;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::tie(a->Y, a->BeatPos, a->PassageId, a->Kind, a->SubKind),
              std::tie(b->Y, b->BeatPos, b->PassageId, b->Kind, b->SubKind));
    ASSERT_EQ(a->Data != nullptr, b->Data != nullptr);
    if (a->Data)
      EXPECT_EQ(std::vector<uint8_t>(a->Data->Data(), a->Data->Data() + a->Data->Size()),
                std::vector<uint8_t>(b->Data->Data(), b->Data->Data() + b->Data->Size()));
    ASSERT_EQ(a->PartOffsets != nullptr, b->PartOffsets != nullptr);
    if (a->PartOffsets) {
      ASSERT_EQ(a->PartOffsets->Entries.size(), b->PartOffsets->Entries.size());
      for (size_t i = 0; i < a->PartOffsets->Entries.size(); ++i)
        EXPECT_EQ(std::tie(a->PartOffsets->Entries[i].Part, a->PartOffsets->Entries[i].Dx, a->PartOffsets->Entries[i].Dy),
                  std::tie(b->PartOffsets->Entries[i].Part, b->PartOffsets->Entries[i].Dx, b->PartOffsets->Entries[i].Dy));
    }
    b = b->Next;
  }
  // Catches a read chain that is too long, such as one holding a symbol that should have been left
  // out.
  EXPECT_EQ(b, nullptr);
}

// The read bar holds what the source bar stores; ties are compared by place,
// those leaving the range must be gone.
void ExpectSameBar(barheadtyp* a, barheadtyp* b, int32_t offset, int32_t readBars,
                   const std::map<const TNoteRec*, TNotePlace>& srcPlaces,
                   const std::map<const TNoteRec*, TNotePlace>& readPlaces) {
  EXPECT_EQ(std::tie(a->Numerator, a->Denominator, a->ShownNumerator, a->ShownDenominator, a->IsLastDisplayBar,
                     a->MeterAsSymbol),
            std::tie(b->Numerator, b->Denominator, b->ShownNumerator, b->ShownDenominator, b->IsLastDisplayBar,
                     b->MeterAsSymbol));
  EXPECT_EQ(a->BeatDisplayOffsets, b->BeatDisplayOffsets);
  EXPECT_EQ(a->BeatExpandOffsets, b->BeatExpandOffsets);
  EXPECT_EQ(a->BeatGroups, b->BeatGroups);
  // Has to be an ASSERT: the block below reads both marks once the source has one, and would
  // follow a null pointer if the read bar had none.
  ASSERT_EQ(a->RehearsalMark != nullptr, b->RehearsalMark != nullptr);
  if (a->RehearsalMark) {
    EXPECT_EQ(a->RehearsalMark->MarkFlags, b->RehearsalMark->MarkFlags);
    EXPECT_EQ(a->RehearsalMark->MarkText, b->RehearsalMark->MarkText);
    EXPECT_EQ(a->RehearsalMark->MarkSubText, b->RehearsalMark->MarkSubText);
    // Compares only how many part offsets there are, not their values.
    EXPECT_EQ(a->RehearsalMark->PartOffsets.Entries.size(), b->RehearsalMark->PartOffsets.Entries.size());
  }
  ExpectSameSymbols(a->BarSymbols, b->BarSymbols);
  TBarEventRec* eb = b->Events;
  for (TBarEventRec* ea : ListOf(a->Events)) {
    ASSERT_NE(eb, nullptr);
    EXPECT_EQ(std::tie(ea->Type, ea->Tick), std::tie(eb->Type, eb->Tick));
    // "temp" stores neither part nor passage.
    if (ea->Type != kEvTempo) EXPECT_EQ(std::tie(ea->Part, ea->PassageId), std::tie(eb->Part, eb->PassageId));
    // A program change read from a form holds an index into the reader's PatchRecords until
    // ResolveProgramChanges has run, so its value cannot be compared here yet.
    if (ea->Type == kEvProgram) {
      EXPECT_GE(eb->PatchRecordIndex, 0);
    } else {
      EXPECT_EQ(ea->Value, eb->Value) << int(ea->Type);
      if (ea->Type != kEvSysex) EXPECT_EQ(ea->Shape, eb->Shape) << int(ea->Type);
    }
    // Compares sizes only; the size helper also takes the null data of events that carry none.
    EXPECT_EQ(MemChunkSizeOrNil(ea->Data.get()), MemChunkSizeOrNil(eb->Data.get()));
    eb = eb->Next;
  }
  EXPECT_EQ(eb, nullptr);
  // Only the two MIDI parts are stored. Part 2, the plug-in part, is checked at the end to have
  // come back without notes.
  for (int32_t part : {0, 1}) {
    EXPECT_EQ(KeyOfPart(*a->Keys, part), KeyOfPart(*b->Keys, part));
    TNoteRec* nb = PartFirstNote(b, part);
    for (TNoteRec* na = PartFirstNote(a, part); na; na = na->Next, nb = nb->Next) {
      ASSERT_NE(nb, nullptr);
      EXPECT_EQ(std::tie(na->StartNum, na->LenNum, na->Den, na->NoteValue, na->Pitch, na->Spelling, na->Velocity,
                         na->StartOffset, na->EndOffset, na->NoteFlags, na->BeamVoiceFlags, na->ArticFlags,
                         na->TabFlags, na->StemTupletFlags, na->RegionId, na->PassageId, na->TremoloFlags),
                std::tie(nb->StartNum, nb->LenNum, nb->Den, nb->NoteValue, nb->Pitch, nb->Spelling, nb->Velocity,
                         nb->StartOffset, nb->EndOffset, nb->NoteFlags, nb->BeamVoiceFlags, nb->ArticFlags,
                         nb->TabFlags, nb->StemTupletFlags, nb->RegionId, nb->PassageId, nb->TremoloFlags));
      // A tie survives if its target's bar lies in the range that was read. For a range of 3 bars
      // from bar 1, a tie into bar 3 gives 3 - 1 = 2 and is kept, while one into bar 4 gives 3 and
      // must be gone. No lower bound is needed because the fixture's ties only run forward.
      if (na->TieNext && std::get<0>(srcPlaces.at(na->TieNext)) - offset < readBars) {
        ASSERT_NE(nb->TieNext, nullptr);
        auto [bar, p, i] = srcPlaces.at(na->TieNext);
        // The target's song bar less the first bar of the range gives its bar in the read chain;
        // part and position must be the same on both sides.
        EXPECT_EQ(readPlaces.at(nb->TieNext), TNotePlace(bar - offset, p, i));
        EXPECT_EQ(nb->TieNext->TiePrev, nb);
      } else {
        EXPECT_EQ(nb->TieNext, nullptr);
      }
    }
    EXPECT_EQ(nb, nullptr);
    TRestRec* rb = PartFirstRest(b, part);
    for (TRestRec* ra = PartFirstRest(a, part); ra; ra = ra->Next) {
      // The read rest does not move on for an implicit source rest, so one that was stored after
      // all fails on the next comparison or on the null check after the loop.
      if (RestIsImplicit(*ra)) continue;
      ASSERT_NE(rb, nullptr);
      EXPECT_EQ(std::tie(ra->StartNum, ra->LenNum, ra->Den, ra->Placement, ra->RestFlags),
                std::tie(rb->StartNum, rb->LenNum, rb->Den, rb->Placement, rb->RestFlags));
      rb = rb->Next;
    }
    EXPECT_EQ(rb, nullptr);
    ExpectSameSymbols(PartFirstSymbol(a, part), PartFirstSymbol(b, part));
  }
  EXPECT_EQ(PartFirstNote(b, 2), nullptr);
}

}  // namespace

TEST(BarsForm, BarRangesRoundTrip) {
  // ReadBars is Count cut off at the end of the song: 7 bars from bar 3 of five leave bars 3 and
  // 4, hence 2.
  const struct {
    int32_t First, Count;
    int32_t ReadBars;
  } rows[] = {{0, INT32_MAX, 5}, {0, 2, 2}, {1, 3, 3}, {3, 7, 2}, {4, 1, 1}, {2, 1, 1}};
  TBarsFixture f;
  // Built from the head of the song rather than from the range, because a tie from the last bar of
  // a range has its target outside it and still has to be found in the map.
  const auto srcPlaces = Places(f.song->Head);
  for (const auto& row : rows) {
    SCOPED_TRACE("first " + std::to_string(row.First) + " count " + std::to_string(row.Count));
    auto bytes = f.Write(f.song->BarByIndex(row.First), row.Count);
    TBarsImage image = ReadBarsImage(bytes);
    ASSERT_TRUE(image.Valid());
    TBarRangeReader& r = *image.Reader;
    EXPECT_EQ(r.FirstBarIndex, row.First);
    EXPECT_EQ(r.VersionLS, kBarsVersionLS);
    int32_t n = 0;
    const auto readPlaces = Places(r.CurrentBar());
    barheadtyp* b = r.CurrentBar();
    for (barheadtyp* a = f.song->BarByIndex(row.First); a && n < row.Count; a = a->Next, b = b->Next, ++n) {
      SCOPED_TRACE("bar " + std::to_string(row.First + n));
      ASSERT_NE(b, nullptr);
      ExpectSameBar(a, b, row.First, row.ReadBars, srcPlaces, readPlaces);
    }
    EXPECT_EQ(n, row.ReadBars);
    EXPECT_EQ(b, nullptr);
    // Border records: the tie into the first bar and out of the last.
    EXPECT_EQ(r.LinksIn.size(), row.First > 0 ? 1u : 0u);
    // One record is due when a bar follows the range, since each bar's last note is tied onward.
    // Bars 0 and 1 end before bar 2, so there is one; a range that reaches bar 4 has none.
    EXPECT_EQ(r.LinksOut.size(), row.First + row.ReadBars < 5 ? 1u : 0u);
    // Byte 0 of each note is its start and byte 4 its pitch, the same order NoteBytes uses. For a
    // range from bar 3, Earlier starts at 2 and Later has pitch 63.
    for (const TLinkRec& l : r.LinksIn) {
      EXPECT_EQ(l.Part, 0);
      EXPECT_EQ(l.Earlier[0], 2);  // the previous bar's last note
      EXPECT_EQ(l.Later[0], 0);
      EXPECT_EQ(l.Later[4], 60 + row.First);
    }
    ASSERT_TRUE(r.Passages);
    // Both passages are stored whatever the range: even the form of bar 4 alone holds two.
    ASSERT_EQ(r.Passages->Count(), 2);
    const TPassage* p = r.Passages->FindPassage(11);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::tie(p->Reserved, p->Name, p->Part, p->StartBar, p->StartTick, p->EndBar, p->EndTick),
              std::make_tuple(7, std::string("Riff"), 1, 2, 96, 4, 0));
  }
}

TEST(BarsForm, WholeSongHasNoBorderRecordsAndNoPluginParts) {
  TBarsFixture f;
  auto bytes = f.Write(f.song->Head, INT32_MAX);
  EXPECT_EQ(Occurrences(bytes, "lnkf") + Occurrences(bytes, "lnke"), 0u);
  // Five bars with one list for each of the two MIDI parts.
  EXPECT_EQ(Occurrences(bytes, "BCHN"), 5u * 2);  // the plug-in part writes none
  // Only bar 3 has MeterAsSymbol set, and the chunk is written for that bar alone.
  EXPECT_EQ(Occurrences(bytes, "ctcm"), 1u);
}

TEST(BarsForm, TieTwoBarsAheadIsDroppedWithOneWarning) {
  auto song = MakeSong(3);
  TPartData parts;
  parts.AddNewPart(kPartMidi, 0, "P");
  TNoteRec* a = AddNote(song->Head, 0, 0, 4, 4);
  // Bar 1 stays empty, so the tie would have to skip a whole bar, while the stored index reaches
  // no further than the next one.
  TNoteRec* far = AddNote(song->BarByIndex(2), 0, 0, 4, 4);
  a->TieNext = far;
  far->TiePrev = a;
  TMemoryStream s;
  TBigSet set;
  TBarsWriteResult result = WriteBarRange(s, song->Head, INT32_MAX, parts, nullptr, set, {});
  EXPECT_EQ(result.DroppedTies, 1);
  TBarsImage image = ReadBarsImage(s.Bytes());
  ASSERT_TRUE(image.Valid());
  EXPECT_EQ(PartFirstNote(image.Reader->CurrentBar(), 0)->TieNext, nullptr);
  // No passage collection was handed to the writer, so the form has none and the reader leaves the
  // pointer null.
  EXPECT_EQ(image.Reader->Passages, nullptr);
  TFakePrompts prompts;
  ShowDroppedTiesWarning(result);
  // A result without dropped ties must stay silent, so the two calls together give one message.
  ShowDroppedTiesWarning(TBarsWriteResult{});
  EXPECT_EQ(prompts.Messages.size(), 1u);
}

TEST(BarsForm, UnwrittenSpellingIsNotCountedInTies) {
  auto song = MakeSong(1);
  TPartData parts;
  parts.AddNewPart(kPartMidi, 0, "P");
  TNoteRec* a = AddNote(song->Head, 0, 0, 1, 4, 60);
  // Spelling 255 keeps a note out of the form. The tie from 60 to 64 must therefore be stored as
  // 1, not 2, or on reading it would point past the last note.
  AddNote(song->Head, 0, 1, 1, 4, 62)->Spelling = 255;
  TNoteRec* c = AddNote(song->Head, 0, 2, 1, 4, 64);
  a->TieNext = c;
  c->TiePrev = a;
  TMemoryStream s;
  TBigSet set;
  WriteBarRange(s, song->Head, 1, parts, nullptr, set, {});
  TBarsImage image = ReadBarsImage(s.Bytes());
  ASSERT_TRUE(image.Valid());
  TNoteRec* ra = PartFirstNote(image.Reader->CurrentBar(), 0);
  ASSERT_NE(ra->Next, nullptr);
  EXPECT_EQ(ra->Next->Pitch, 64);
  EXPECT_EQ(ra->Next->Next, nullptr);
  EXPECT_EQ(ra->TieNext, ra->Next);
}

// A tie is stored as the written notes from its note up to its target, in
// the bar or the next; a target behind the note or not written is dropped.
TEST(BarsForm, TieIndexesCountTheWrittenNotesUpToTheTarget) {
  struct Row {
    int From;               // note of bar 0
    int ToBar, To;          // its target
    uint8_t StoredPitch;    // the read note's target; 0: no tie stored
  };
  // Worked through: in the first row 62 is skipped, so 64 is note 1 after 60. In the second, 65
  // counts as 1, 67 is skipped and 69 is 2. In the third, 69 is 1 and 71 is 2. The last two rows
  // store no tie and count as dropped.
  const Row rows[] = {
      {0, 0, 2, 64},  // past an unwritten note
      {2, 1, 1, 69},  // into the next bar, past its unwritten first note
      {3, 1, 2, 71},
      {3, 0, 0, 0},   // behind the note
      {0, 0, 1, 0},   // not written
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.From) + " -> " + std::to_string(row.ToBar) + ":" + std::to_string(row.To));
    auto song = MakeSong(2);
    TPartData parts;
    parts.AddNewPart(kPartMidi, 0, "P");
    std::vector<TNoteRec*> notes[2];
    // A pitch of 0 ends a bar's list, so bar 0 has four notes and bar 1 three. All pitches differ,
    // which lets the read notes be found by pitch.
    const uint8_t pitches[2][4] = {{60, 62, 64, 65}, {67, 69, 71, 0}};
    for (int b = 0; b < 2; ++b)
      for (int i = 0; i < 4 && pitches[b][i]; ++i)
        notes[b].push_back(AddNote(song->BarByIndex(b), 0, static_cast<uint8_t>(i), 1, 4, pitches[b][i]));
    notes[0][1]->Spelling = 255;  // not written
    notes[1][0]->Spelling = 255;
    TNoteRec* from = notes[0][static_cast<size_t>(row.From)];
    TNoteRec* to = notes[static_cast<size_t>(row.ToBar)][static_cast<size_t>(row.To)];
    from->TieNext = to;
    to->TiePrev = from;
    TMemoryStream s;
    TBigSet set;
    const TBarsWriteResult result = WriteBarRange(s, song->Head, INT32_MAX, parts, nullptr, set, {});
    EXPECT_EQ(result.DroppedTies, row.StoredPitch ? 0 : 1);
    TBarsImage image = ReadBarsImage(s.Bytes());
    ASSERT_TRUE(image.Valid());
    // Searched by pitch because the unwritten notes shift the positions in the read chain. The
    // rows never start from an unwritten note, so the search must find one.
    const TNoteRec* read = PartFirstNote(image.Reader->CurrentBar(), 0);
    while (read && read->Pitch != from->Pitch) read = read->Next;
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->TieNext ? read->TieNext->Pitch : 0, row.StoredPitch);
  }
}

TEST(BarsForm, BorderRecordOnlyForNotesAtTheBarStart) {
  auto song = MakeSong(2);
  TPartData parts;
  parts.AddNewPart(kPartMidi, 0, "P");
  TNoteRec* a = AddNote(song->Head, 0, 0, 4, 4);
  // Writing starts at this note's bar, so the tie enters the range from outside. The note starts
  // at 1 rather than 0, and that alone keeps the border record from being written.
  TNoteRec* b = AddNote(song->Head->Next, 0, 1, 1, 4);  // tied from the previous bar, but not at 0
  a->TieNext = b;
  b->TiePrev = a;
  TMemoryStream s;
  TBigSet set;
  WriteBarRange(s, song->Head->Next, 1, parts, nullptr, set, {});
  EXPECT_EQ(Occurrences(s.Bytes(), "lnkf"), 0u);
}

TEST(BarsForm, NumeratorsBeyondTheArraysStoreZeroPairs) {
  auto song = MakeSong(1, 30, 8);
  song->Head->BeatDisplayOffsets[20] = {9, 9};
  TPartData parts;
  TMemoryStream s;
  TBigSet set;
  WriteBarRange(s, song->Head, 1, parts, nullptr, set, {});
  const std::string text = Text(s.Bytes());
  const size_t at = text.find("bdis");
  ASSERT_NE(at, std::string::npos);
  TByteReader r(s.Bytes().data() + at + 4, 4);
  // Thirty beats at two bytes each. The size field follows the four id bytes, and the pairs start
  // 8 bytes after the id.
  EXPECT_EQ(r.U32(), 60u);
  // Pair 20 begins at byte 20 * 2 = 40 of the chunk's data; byte 42 begins pair 21, which was
  // never set and is 0.
  EXPECT_EQ(s.Bytes()[at + 8 + 40], 9);
  EXPECT_EQ(s.Bytes()[at + 8 + 42], 0);
  TBarsImage image = ReadBarsImage(s.Bytes());
  ASSERT_TRUE(image.Valid());
  EXPECT_EQ(image.Reader->CurrentBar()->Numerator, 30);
  EXPECT_EQ(image.Reader->CurrentBar()->BeatDisplayOffsets[20][0], 9);
}

TEST(BarsForm, ProgramChangesNameTheirCollection) {
  auto song = MakeSong(1);
  TPartData parts;
  parts.AddNewPart(kPartMidi, 3, "P");
  AddEvent(song->Head, kEvProgram, 0, 0x00020105, 0);
  TFakePlayer player;
  player.Kinds[3] = kNodeSampler;
  player.Resolved[3] = GuidOf(7);
  TFakeCollections installed;
  installed.Items = {{GuidOf(1), "GM"}, {GuidOf(7), "Strings"}};
  TMemoryStream s;
  TBigSet set;
  WriteBarRange(s, song->Head, 1, parts, nullptr, set, {&player, &installed});
  EXPECT_EQ(set.First(), 1);
  TBarsImage image = ReadBarsImage(s.Bytes());
  ASSERT_TRUE(image.Valid());
  ASSERT_EQ(image.Reader->PatchRecords.size(), 1u);
  EXPECT_EQ(image.Reader->PatchRecords[0].CollectionGuid(), GuidOf(7));
  TFakeResolver resolver;
  // Turns the record index in each program change into a real value. Afterwards the event no
  // longer points at a record, and its index is -1.
  ResolveProgramChanges(image.Reader->CurrentBar(), nullptr, image.Reader->PatchRecords, parts, {}, resolver);
  TBarEventRec* ev = image.Reader->CurrentBar()->Events;
  EXPECT_EQ(ev->PatchRecordIndex, -1);
  // Bit 0x100 is already set in 0x00020105, so the OR leaves the expected value at 0x00020105.
  EXPECT_EQ(BarEventValue(*ev), 0x00020105 | 0x100);
  EXPECT_EQ(BarEventPatchExtra(*ev), 7);
  ASSERT_EQ(resolver.Calls.size(), 1u);
  EXPECT_EQ(resolver.Calls[0].Line, 3);

  // A MIDI output names its list too; a VST instrument's line keeps the word.
  player.Kinds[3] = kNodeVstInstrument;
  // A new stream and set are needed: the first ones already hold a whole form and index 1, which
  // would spoil the check for an empty set (-1).
  TMemoryStream s2;
  TBigSet set2;
  WriteBarRange(s2, song->Head, 1, parts, nullptr, set2, {&player, &installed});
  EXPECT_EQ(set2.First(), -1);
  TBarsImage image2 = ReadBarsImage(s2.Bytes());
  EXPECT_EQ(image2.Reader->PatchRecords[0].ProgramWord(), 0x00020105);
  EXPECT_TRUE(image2.Reader->PatchRecords[0].CollectionGuid().IsNull());
}

// ---- Hand-built forms ------------------------------------------------------------------

namespace {

// A RIFF "BARS" image assembled chunk by chunk.
class TFormBuilder {
 public:
  // Keeps the position of the form's size field, which can only be filled in by Bytes once
  // everything has been written.
  TFormBuilder() { form_ = RiffWriteListHeader(s_, "RIFF", "BARS"); }
  TFormBuilder& Vers(uint32_t ls) {
    RiffWriteVers(s_, kBarsVersionMS, ls);
    return *this;
  }
  // Lists nest, and their size positions are kept as a stack so that Close patches the innermost
  // one. Each Close needs an Open before it, as it takes the last entry without checking that
  // there is one.
  TFormBuilder& Open(const char* type) {
    open_.push_back(RiffWriteListHeader(s_, "LIST", type));
    return *this;
  }
  TFormBuilder& Close() {
    RiffPatchSize(s_, open_.back());
    open_.pop_back();
    return *this;
  }
  TFormBuilder& Chunk(const char* id, const std::vector<uint8_t>& b) {
    RiffWriteChunk(s_, id, b.data(), static_cast<uint32_t>(b.size()));
    return *this;
  }
  // Writes a full header of nine bytes: a 32-bit zero, the meter twice with the denominator before
  // the numerator, and a closing zero. Both copies of the meter get the same numbers.
  TFormBuilder& Bar(uint8_t num = 4, uint8_t den = 4) {
    std::vector<uint8_t> b;
    TByteWriter w(b);
    w.I32(0);
    w.U8(den);
    w.U8(num);
    w.U8(den);
    w.U8(num);
    w.U8(0);
    return Chunk("bhed", b);
  }
  TFormBuilder& PartHeader(int32_t part, int32_t key = 0) {
    std::vector<uint8_t> b;
    TByteWriter w(b);
    w.I32(part);
    w.I32(key);
    return Chunk("chnh", b);
  }
  // Call this last: it closes the lists still open, innermost first, and then sets the size of the
  // form. The bytes are returned by value, so they outlive a builder used as a temporary.
  std::vector<uint8_t> Bytes() {
    while (!open_.empty()) Close();
    RiffPatchSize(s_, form_);
    return s_.Bytes();
  }

 private:
  TMemoryStream s_;
  int64_t form_;
  std::vector<int64_t> open_;
};

// A note record of the older 33-byte layout, or the current 37-byte one.
std::vector<uint8_t> NoteBytes(uint8_t start, uint8_t den, uint32_t tie, bool old, uint8_t pitch = 60) {
  std::vector<uint8_t> b;
  TByteWriter w(b);
  const uint8_t key[7] = {start, 1, den, 4, pitch, 2, 100};
  w.Bytes(key, 7);
  w.I32(-3);
  w.I32(4);
  w.U8(0x41);  // dotted and marked: the marked bit is cleared on reading
  w.U8(0x88);
  w.U8(0x02);
  w.U8(0x0F);
  w.U16(0x0201);
  w.I32(5);
  w.I32(12);
  // The one difference between the layouts: 29 bytes come before this word and the tie takes 4,
  // which makes 33 without it and 37 with it. A note read from the older layout has TremoloFlags
  // 0.
  if (!old) w.U32(0x1234);
  w.U32(tie);
  return b;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(BarsForm, OlderNoteLayoutReadsWithItsTies) {
  // A form without a version chunk must be read like version 3, with notes of 33 bytes. The first
  // note's tie of 1 means the next note; the second's 0 means no tie.
  for (bool withVers : {false, true}) {
    SCOPED_TRACE(withVers ? "version 3" : "no vers");
    TFormBuilder f;
    if (withVers) f.Vers(3);
    auto bytes = f.Open("ABAR").Bar().Open("BCHN").PartHeader(4)
                     .Chunk("elms", Concat({NoteBytes(0, 4, 1, true), NoteBytes(3, 4, 0, true, 62)}))
                     .Bytes();
    TBarsImage image = ReadBarsImage(bytes);
    ASSERT_TRUE(image.Valid());
    TNoteRec* n = PartFirstNote(image.Reader->CurrentBar(), 4);
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->Next, nullptr);
    EXPECT_EQ(n->TieNext, n->Next);
    EXPECT_EQ(n->Next->TiePrev, n);
    EXPECT_EQ(std::tie(n->StartOffset, n->EndOffset, n->NoteFlags, n->StemTupletFlags, n->RegionId, n->PassageId,
                       n->TremoloFlags),
              std::make_tuple(-3, 4, uint8_t{0x01}, uint16_t{0x0201}, 5, 12, 0u));
    EXPECT_EQ(n->Next->Pitch, 62);
  }
}

TEST(BarsForm, OldProgramChangeGetsNoInstrumentKey) {
  // Tick, part, passage and program word, then the 16 bytes of the collection id: 32 bytes with no
  // instrument key. The reader reports the missing key as -1.
  std::vector<uint8_t> pach;
  TByteWriter w(pach);
  w.I32(96);
  w.I32(2);
  w.I32(10);
  w.I32(0x0005);
  w.Bytes(GuidOf(3).Bytes.data(), 16);
  auto bytes = TFormBuilder().Vers(4).Open("ABAR").Bar().Chunk("pach", pach).Bytes();
  TBarsImage image = ReadBarsImage(bytes);
  ASSERT_TRUE(image.Valid());
  ASSERT_EQ(image.Reader->PatchRecords.size(), 1u);
  const TProgramSourceBlock& block = image.Reader->PatchRecords[0];
  EXPECT_EQ(block.ProgramWord(), 5);
  EXPECT_EQ(block.InstrumentKey(), -1);
  EXPECT_EQ(block.CollectionGuid(), GuidOf(3));
  TBarEventRec* ev = image.Reader->CurrentBar()->Events;
  EXPECT_EQ(std::tie(ev->Type, ev->Tick, ev->Part, ev->PassageId), std::make_tuple(uint8_t{13}, 96, 2, 10));
}

TEST(BarsForm, DamagedFormsReadAsFarAsTheyCanBeBuilt) {
  const auto note = [](uint8_t den, uint32_t tie) { return NoteBytes(0, den, tie, false); };
  // Six bytes instead of the nine that Bar writes. No bar comes of it, so the ctcm chunk after it
  // has no bar to apply to, yet the form still counts as valid.
  const std::vector<uint8_t> shortHead = {0, 0, 0, 0, 4, 4};
  const std::vector<uint8_t> ctcm = {5};
  struct Row {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Valid;
    std::string Refusal;
  };
  // The checks after the loop pick rows 3, 5 and 6 by index, so a new row belongs at the end. The
  // tie rows differ in what follows: a next bar without notes refuses the form, while with no next
  // bar, or an index past that bar's notes, the form is still valid.
  const Row rows[] = {
      {"meter with a 0", TFormBuilder().Vers(4).Open("ABAR").Bar(0, 4).Bytes(), false, ""},
      {"note denominator 0",
       TFormBuilder().Vers(4).Open("ABAR").Bar().Open("BCHN").PartHeader(0).Chunk("elms", note(0, 0)).Bytes(), false,
       ""},
      {"tie into a bar without notes",
       TFormBuilder().Vers(4).Open("ABAR").Bar().Open("BCHN").PartHeader(0).Chunk("elms", note(4, 1)).Close().Close()
           .Open("ABAR").Bar().Bytes(),
       false, "postbow patch error A"},
      {"tie off the chain's end",
       TFormBuilder().Vers(4).Open("ABAR").Bar().Open("BCHN").PartHeader(0).Chunk("elms", note(4, 5)).Bytes(), true,
       ""},
      {"tie index beyond the next bar",
       TFormBuilder().Vers(4).Open("ABAR").Bar().Open("BCHN").PartHeader(0).Chunk("elms", note(4, 0x7FFFFFFF))
           .Close().Close().Open("ABAR").Bar().Open("BCHN").PartHeader(0).Chunk("elms", note(4, 0)).Bytes(),
       true, ""},
      {"huge part number",
       TFormBuilder().Vers(4).Open("ABAR").Bar().Open("BCHN").PartHeader(1 << 30).Chunk("elms", note(4, 0)).Bytes(),
       true, ""},
      {"short bar header", TFormBuilder().Vers(4).Open("ABAR").Chunk("bhed", shortHead).Chunk("ctcm", ctcm).Bytes(),
       true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TBarsImage image = ReadBarsImage(row.Bytes);
    ASSERT_TRUE(image.IsBarsForm);
    EXPECT_EQ(image.Valid(), row.Valid);
    EXPECT_EQ(image.Refusal, row.Refusal);
  }
  // What the valid rows kept.
  TBarsImage offEnd = ReadBarsImage(rows[3].Bytes);
  EXPECT_EQ(PartFirstNote(offEnd.Reader->CurrentBar(), 0)->TieNext, nullptr);
  TBarsImage huge = ReadBarsImage(rows[5].Bytes);
  // No slot is made for the huge number, so the slot table does not grow to fit a part number
  // taken from a damaged form.
  EXPECT_TRUE(huge.Reader->CurrentBar()->PartSlots.empty());
  EXPECT_EQ(ReadBarsImage(rows[6].Bytes).Reader->CurrentBar(), nullptr);
}

// Seven sharps become five flats (7 - 12 = -5), and -7 becomes 5 the other way round. Both 6 and
// -6 stay as they are. 0x1FF reads as -1, which is its low byte 0xFF taken as a signed byte.
TEST(BarsForm, KeysOutsideTheTableReadAsTheirEnharmonicKey) {
  const struct {
    int32_t Stored, Read;
  } rows[] = {{7, -5}, {-7, 5}, {6, 6}, {-6, -6}, {0, 0}, {0x1FF, -1}};
  for (const auto& row : rows) {
    auto bytes = TFormBuilder().Vers(4).Open("ABAR").Bar().Open("BCHN").PartHeader(1, row.Stored).Bytes();
    TBarsImage image = ReadBarsImage(bytes);
    ASSERT_TRUE(image.Valid());
    EXPECT_EQ(KeyOfPart(*image.Reader->CurrentBar()->Keys, 1), row.Read) << row.Stored;
  }
}

TEST(BarsForm, MeterAsSymbolReadsAsOne) {
  // A stored 5 must come back as 1, so that a bar read from a form compares equal to one where the
  // flag was set to 1 directly.
  auto bytes = TFormBuilder().Vers(4).Open("ABAR").Bar().Chunk("ctcm", {5}).Bytes();
  TBarsImage image = ReadBarsImage(bytes);
  ASSERT_TRUE(image.Valid());
  EXPECT_EQ(image.Reader->CurrentBar()->MeterAsSymbol, 1);
}
