// Copying a marked region into a clip and pasting a clip into the song:
// merged into the bars at the target, replacing the target parts' content
// there, or into bars inserted before the target.
#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "files/QuorClip.h"
#include "files/Sequence_D.h"
#include "base/LangTable.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/NotePieces.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/PassageLimits.h"
#include "song/RegionCollection.h"
#include "song/SongFonts.h"
#include "song/UndoStack.h"
#include "song/WaveCollection.h"

namespace quor {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kClipKinds = 0x1FF8;

struct TRowTarget {
  int32_t Source;
  int32_t Target;
};

// Clip row i goes to the part of row (row of TargetPart) + i. 0 when every
// row has a part of its kind, else the text to show.
int32_t MapClipRows(const Tclipstruc& clip, const TPartData& parts, int32_t targetPart,
                    const TPartToRowFn& partToRow, const TRowToPartFn& rowToPart, std::vector<TRowTarget>& map,
                    TBigSet& targets) {
  const int32_t firstRow = partToRow ? partToRow(targetPart) : targetPart;
  for (int32_t i = 0; i < clip.Mark.Rows.Count(); ++i) {
    const TChanPos row = clip.Mark.Rows.GetItem(i);
    const int32_t target = rowToPart ? rowToPart(firstRow + i) : firstRow + i;
    if (row.Part < 0) continue;  // a row without a part carries nothing
    if (target < 0 || !parts.FindPart(target)) return 237;
    if (parts.PartKindOf(target) != row.PartKind) return 238;
    map.push_back({row.Part, target});
    targets.Include(target);
  }
  return 0;
}

bool SlotHasContent(const barheadtyp* bar, const TBigSet* skip) {
  for (int32_t part = -1; NextUsedPart(bar, part);)
    if (part >= 0 && !(skip && skip->Contains(part))) return true;
  return false;
}

void SetMeterOf(barheadtyp* bar, const barheadtyp* from) {
  bar->Numerator = from->Numerator;
  bar->Denominator = from->Denominator;
  bar->ShownNumerator = from->ShownNumerator;
  bar->ShownDenominator = from->ShownDenominator;
}

void ShowMessage(int32_t text) { Prompts().Message(LangText(text), ""); }

// A deep copy of the clip's bars, passages and records, through its own
// stored form.
std::unique_ptr<Tclipstruc> CopyClipBars(const Tclipstruc& clip) {
  TPartData parts;
  for (int32_t i = 0; i < clip.Mark.Rows.Count(); ++i) {
    const TChanPos row = clip.Mark.Rows.GetItem(i);
    if (row.Part >= 0 && !parts.FindPart(row.Part)) {
      auto p = std::make_unique<TSinglePartData>(row.Part);
      p->Kind = row.PartKind;
      parts.Add(p);
    }
  }
  TMemoryStream stream;
  WriteClip(stream, clip, parts, {});
  auto copy = ReadClip(stream.Memory(), stream.Bytes().size());
  if (!copy) throw EQuor("memory allocation denied");
  return copy;
}

}  // namespace

// ---- Copy and cut ------------------------------------------------------------------

std::unique_ptr<Tclipstruc> Museq_D::CopyToClip(bool Cut, const TMarkRect* Rect, const TPartToRowFn& PartToRow,
                                                const TRowToPartFn& RowToPart) {
  auto clip = std::make_unique<Tclipstruc>();
  // A copy's selected objects are the clip's: the song's bars keep their
  // flags, and whether the array names them all.
  const bool listed = !Cut && SelectionListed();
  uint32_t kinds = 0;
  if (!MarkRegion(Rect, kClipKinds, clip->Mark, PartToRow, RowToPart, kinds)) return nullptr;
  clip->Kinds = kinds;
  std::unique_ptr<TBigSet> passageSet = MarkedPassageSet(clip->Mark, 0xF0);
  if ((kinds & 0x180) && Fonts) {
    clip->Fonts = std::make_unique<TSongFontInformation>();
    clip->Fonts->PredefinedCount = Fonts->PredefinedCount;
    const size_t from = static_cast<size_t>(std::clamp<int32_t>(Fonts->PredefinedCount, 0,
                                                                static_cast<int32_t>(Fonts->FontTable.size())));
    clip->Fonts->FontTable.assign(Fonts->FontTable.begin() + static_cast<std::ptrdiff_t>(from),
                                  Fonts->FontTable.end());
  }
  // The cut's undo step is pushed by CopyMarkedBars before anything leaves the song.
  std::unique_ptr<TPassagLimes> limits;
  CopyMarkedBars(clip->Bars, limits, clip->Mark, true, Cut);
  int64_t tick = 0;
  int32_t count = 0;
  for (barheadtyp* b = clip->Bars.get(); b; b = b->Next, ++count) {
    b->StartTick = tick;
    tick += BarLengthTicks(b);
  }
  // The regions the copied clips play, with their waves' files.
  for (int32_t part = -1; clip->Mark.MarkedParts.Next(part) >= 0;) {
    if (!Parts || Parts->PartKindOf(part) != kPartAudio || !Regions) continue;
    for (barheadtyp* b = clip->Bars.get(); b; b = b->Next)
      for (TNoteRec* n : ListOf(PartFirstNote(b, part))) {
        const TAudioRegion* r = Regions->RegionById(n->RegionId);
        const TAudioWave* w = r && Waves ? Waves->WaveByKey(r->WaveKey) : nullptr;
        if (!w) continue;
        if (!clip->AudioClips) clip->AudioClips = std::make_unique<TAudioClipRecList>();
        if (clip->AudioClips->FindByKey(r->Id)) continue;
        clip->AudioClips->Add(NewAudioClipRec(r->Id, r->Start, r->Inner, r->Length, r->Name, w->FileName));
      }
  }
  // Each passage as far as the copied bars hold it.
  if (passageSet && Passages && clip->Bars) {
    barheadtyp* last = clip->Bars.get();
    while (last->Next) last = last->Next;
    for (int32_t key = -1; passageSet->Next(key) >= 0;) {
      const TPassage* p = Passages->FindPassage(key);
      if (!p) continue;
      int32_t fb, ft, lb, lt;
      if (!FirstOccurrenceFrom(*p, clip->Bars.get(), 0, count - 1, fb, ft) ||
          !LastOccurrenceFrom(*p, last, count - 1, 0, count - 1, lb, lt))
        continue;
      if (!clip->Passages->FindPassage(key)) {
        auto copy = std::make_unique<TPassage>();
        InitPassage(*copy, key, 0, p->Name, p->Part, fb, ft, lb, lt);
        clip->Passages->Add(copy);
      }
    }
  }
  if (Cut && passageSet) {
    std::unique_ptr<TBigSet> empty;
    RefitPassages(0, 0, 2, *passageSet, empty);
  }
  if (listed) MarkSelectionListed();
  return clip;
}

// ---- Paste ---------------------------------------------------------------------------

namespace {

// Everything a paste decided before the song is locked.
struct TPastePlan {
  std::vector<TRowTarget> Rows;
  TBigSet Targets{64};
  bool MeterDiffers = false;
};

}  // namespace

// The checks of a paste; they only read the song (the main thread is its
// only writer), so they run, and their messages show, with no lock held.
static bool PlanPaste(Museq_D& song, int32_t mode, bool throughPaste, const Tclipstruc& clip, int32_t repeat,
                      int32_t targetPart, int32_t targetBar, const TPartToRowFn& partToRow,
                      const TRowToPartFn& rowToPart, TPastePlan& plan) {
  if (repeat < 1 || !clip.Bars || !song.Head || !song.Parts) return false;
  barheadtyp* target = song.BarByIndex(targetBar);
  if (!target) return false;
  if (static_cast<int64_t>(targetBar) + static_cast<int64_t>(clip.SpanBars()) * repeat >= kMaxSongBars) {
    DebugTrace("paste: the song would pass its bar limit");
    return false;
  }
  if (const int32_t text = MapClipRows(clip, *song.Parts, targetPart, partToRow, rowToPart, plan.Rows, plan.Targets)) {
    ShowMessage(text);
    return false;
  }
  if (mode == Museq_D::kPasteInsert) return true;
  barheadtyp* s = target;
  for (int32_t r = 0; r < repeat && s; ++r)
    for (const barheadtyp* c = clip.Bars.get(); c && s; c = c->Next, s = s->Next) {
      if (SameMeter(c, s)) continue;
      // Through the paste command bars may take the clip's meter when
      // nothing in them would be misplaced; a plain paste never changes them.
      if (!throughPaste || SlotHasContent(s, mode == Museq_D::kPasteMerge ? nullptr : &plan.Targets)) {
        ShowMessage(239);
        return false;
      }
      plan.MeterDiffers = true;
    }
  return true;
}

// Turns the clip's program changes into words for the lines of their
// target parts, and leaves no event naming a record of the clip's reader.
static void ResolveClipPrograms(Museq_D& song, Tclipstruc& clip, const std::vector<TRowTarget>& rows,
                                IPartSoundResolver* resolver) {
  if (resolver && !clip.PatchRecords.empty()) {
    TPartData lines;
    for (const TRowTarget& r : rows) {
      if (lines.FindPart(r.Source)) continue;
      auto p = std::make_unique<TSinglePartData>(r.Source);
      const TSinglePartData* t = song.Parts->FindPart(r.Target);
      p->Line = t ? t->Line : -1;
      lines.Add(p);
    }
    ResolveProgramChanges(clip.Bars.get(), nullptr, clip.PatchRecords, lines, {}, *resolver);
  }
  for (barheadtyp* b = clip.Bars.get(); b; b = b->Next)
    for (TBarEventRec* ev : ListOf(b->Events)) ev->PatchRecordIndex = -1;
  clip.PatchRecords.clear();
}

bool Museq_D::PasteClip(int32_t Mode, Tclipstruc& Clip, int32_t Repeat, int32_t TargetPart, int32_t TargetBar,
                        const TPartToRowFn& PartToRow, const TRowToPartFn& RowToPart, bool& FontsChanged,
                        TBigSet& NewWaves, TBigSet& NewRegions, IPartSoundResolver* Resolver) {
  FontsChanged = false;
  if (Mode < kPasteMerge || Mode > kPasteInsert) return false;
  TPastePlan plan;
  if (!PlanPaste(*this, Mode, true, Clip, Repeat, TargetPart, TargetBar, PartToRow, RowToPart, plan)) return false;
  // The clip's objects come in selected, alone: the old selection goes
  // once the paste is accepted, and a refused one keeps it.
  ClearSelectedFlags();
  ResolveClipPrograms(*this, Clip, plan.Rows, Resolver);

  const int32_t span = Clip.SpanBars();
  const int32_t length = span * Repeat;
  uint32_t flags = Clip.Fonts ? kPieceFonts : 0;
  if (Clip.AudioClips && Clip.AudioClips->Count() > 0) flags |= kPieceAudio;
  const int32_t lastBar = BarIndex(Tail);
  TBarPos start;
  SetPosition(start, TargetBar, 0, nullptr);
  std::unique_ptr<TBigSet> spanning;
  int32_t firstSpan = TargetBar, lastSpan = 0;
  std::string caption;
  if (Mode == kPasteInsert) {
    caption = "Paste insert";
    if (PassagesInRange(start, nullptr, spanning, firstSpan, lastSpan)) flags |= kPieceAudio;
  } else if (Mode == kPasteReplace) {
    caption = "Paste replace";
    if (PassagesInRange(start, &plan.Targets, spanning, firstSpan, lastSpan)) flags |= kPieceAudio;
    spanning.reset();  // replace splits nothing: DeleteRange trims what it touches
  } else {
    caption = "Paste merge";
    flags |= kPieceAudio;
  }
  // A merge or a replace changes the bars it covers (the step keeps the
  // song's length, so bars it appends go again); an insert moves every bar
  // after it.
  int32_t lastChanged = lastBar;
  if (Mode != kPasteInsert) lastChanged = std::min(lastBar, std::max(TargetBar + length - 1, lastSpan));
  UndoStack().PushUndo(caption, this, flags, std::min(firstSpan, TargetBar), lastChanged);

  std::optional<TEditGuard> guard(std::in_place, *this);
  if (Mode == kPasteInsert) {
    const TBarPos oldCurrent = CurrentPos, oldLoopStart = LoopStart, oldLoopEnd = LoopEnd;
    std::unique_ptr<TBigSet> secondHalves;
    if (spanning) SplitAtTime(*spanning, true, PositionToTime(start.Bar, 0), &secondHalves);
    // Which passages move is decided before the bars go in.
    std::vector<int32_t> moving;
    if (Passages)
      Passages->ForEach([&](TPassage& p) {
        if (p.StartBar >= TargetBar || (secondHalves && secondHalves->Contains(p.Key))) moving.push_back(p.Key);
      });
    barheadtyp* target = BarByIndex(TargetBar);
    barheadtyp* before = target->Prev;
    barheadtyp* chainFirst = nullptr;
    barheadtyp* chainLast = nullptr;
    for (int32_t r = 0; r < Repeat; ++r)
      for (const barheadtyp* c = Clip.Bars.get(); c; c = c->Next) {
        barheadtyp*& link = chainLast ? chainLast->Next : chainFirst;
        NewBarChain(1, link, chainLast, c->Denominator, c->Numerator, c->Keys.get(), BarsChanged);
        chainLast = link;
        chainLast->ShownNumerator = c->ShownNumerator;
        chainLast->ShownDenominator = c->ShownDenominator;
      }
    // A clip of fewer bars than its span still takes its span.
    for (int32_t n = Clip.BarCount() * Repeat; n < length; ++n) {
      NewBarChain(1, chainLast->Next, chainLast, chainLast->Denominator, chainLast->Numerator,
                  chainLast->Keys.get(), BarsChanged);
      chainLast = chainLast->Next;
    }
    chainFirst->Prev = before;
    chainLast->Next = target;
    target->Prev = chainLast;
    if (before)
      before->Next = chainFirst;
    else
      Head = chainFirst;
    BarsChanged.Mark();
    RecalcTiming();
    for (int32_t key : moving)
      if (TPassage* p = Passages->FindPassage(key)) {
        p->StartBar += length;
        p->EndBar += length;
      }
    KeepPositionBar(oldCurrent, CurrentPos, nullptr);
    KeepPositionBar(oldLoopStart, LoopStart, nullptr);
    KeepPositionBar(oldLoopEnd, LoopEnd, nullptr);
  } else if (Mode == kPasteReplace) {
    const int32_t last = std::min(TargetBar + length - 1, BarIndex(Tail));
    ClearRangeInBars(&plan.Targets, TargetBar, last, true);
  }
  if (plan.MeterDiffers) {
    barheadtyp* s = BarByIndex(TargetBar);
    for (int32_t r = 0; r < Repeat && s; ++r)
      for (const barheadtyp* c = Clip.Bars.get(); c && s; c = c->Next, s = s->Next)
        if (!SameMeter(c, s)) {
          SetMeterOf(s, c);
          BarsChanged.Mark();
        }
    RecalcTiming();
  }
  // The merge takes the locks itself, and lets a waiting player in between
  // parts: held here, they would keep it out for the whole paste.
  guard.reset();
  return PasteClipMerge(Clip, Repeat, TargetPart, TargetBar, PartToRow, RowToPart, true, FontsChanged, NewWaves,
                        NewRegions, nullptr);
}

bool Museq_D::PasteClipMerge(Tclipstruc& Clip, int32_t Repeat, int32_t TargetPart, int32_t TargetBar,
                             const TPartToRowFn& PartToRow, const TRowToPartFn& RowToPart, bool FromPaste,
                             bool& FontsChanged, TBigSet& NewWaves, TBigSet& NewRegions,
                             IPartSoundResolver* Resolver) {
  FontsChanged = false;
  TPastePlan plan;
  // Through PasteClip the checks have run (and their messages shown)
  // before the lock was taken; the meters now fit, so only the rows are
  // mapped again.
  if (!PlanPaste(*this, FromPaste ? kPasteInsert : kPasteMerge, false, Clip, Repeat, TargetPart, TargetBar,
                 PartToRow, RowToPart, plan))
    return false;
  const int32_t span = Clip.SpanBars();
  if (!FromPaste) {
    ClearSelectedFlags();
    ResolveClipPrograms(*this, Clip, plan.Rows, Resolver);
    UndoStack().PushUndo(LangText(240), this, Clip.Fonts ? 130 : 2, TargetBar, TargetBar + span * Repeat);
  }

  // Only wave files are imported; anything else would ask the user, and
  // no question is asked under the lock. Their clips play nothing.
  if (Clip.AudioClips)
    for (int i = Clip.AudioClips->Count() - 1; i >= 0; --i) {
      std::string ext = fs::path(Clip.AudioClips->ItemAt(i)->WaveFileName).extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (ext != ".wav" && ext != ".mp3") Clip.AudioClips->DeleteAndFree(i);
    }

  std::optional<TEditGuard> guard(std::in_place, *this);
  // The clip's objects keep the flags they were stored with: selected ones
  // come in that no selection array names.
  SelectionMayGrow();
  const size_t fontCount = Fonts ? Fonts->FontTable.size() : 0;
  RemapClipFonts(Clip);
  if (Clip.AudioClips && Clip.AudioClips->Count() > 0 && Regions) {
    Regions->MergeRegions(*Clip.AudioClips, NewRegions, NewWaves);
    for (const TRowTarget& r : plan.Rows) {
      if (Parts->PartKindOf(r.Target) != kPartAudio) continue;
      for (barheadtyp* b = Clip.Bars.get(); b; b = b->Next)
        for (TNoteRec* n : ListOf(PartFirstNote(b, r.Source)))
          if (const TAudioClipRec* rec = Clip.AudioClips->FindByKey(n->RegionId))
            n->RegionId = rec->NewId;
          else
            n->RegionId = 0;  // another song's id names nothing here
    }
  }
  int32_t target = TargetBar;
  std::unique_ptr<Tclipstruc> held;  // the repetition's chain when it is a copy
  Tclipstruc* current = &Clip;
  for (int32_t r = 0; r < Repeat && current->Bars; ++r) {
    std::unique_ptr<Tclipstruc> next = r + 1 < Repeat ? CopyClipBars(*current) : nullptr;
    barheadtyp* chain = current->Bars.get();
    const int32_t lastIndex = current->BarCount() - 1;
    barheadtyp* chainLast = chain;
    while (chainLast->Next) chainLast = chainLast->Next;
    // The new numbers avoid the clip's, so all are given in one walk.
    std::vector<TPassageRenumbering> renumber;
    Clip.Passages->ForEach([&](TPassage& p) {
      // Where the passage's objects lie in this chain; a passage of none
      // is not made.
      int32_t fb, ft, lb, lt;
      if (!FirstOccurrenceFrom(p, chain, 0, lastIndex, fb, ft) ||
          !LastOccurrenceFrom(p, chainLast, lastIndex, 0, lastIndex, lb, lt))
        return;
      int32_t part = p.Part;
      for (const TRowTarget& m : plan.Rows)
        if (m.Source == p.Part) {
          part = m.Target;
          break;
        }
      const int32_t key =
          Passages->AddPassageUnique(0, p.Name, part, fb + target, ft, lb + target, lt, *Clip.Passages);
      renumber.push_back({p.Part, p.Key, key, 0, 0, lastIndex, -1});
    });
    RenumberPassageObjectsAtOnce(chain, std::move(renumber));
    // The checks kept target + span x repeat within the bar limit, so the
    // bars these append are allowed. Rows merged into bars the song has
    // already leave its bars and timing as they were, so each row is moved
    // under the locks on its own and the player renders between rows.
    if (target + lastIndex <= BarIndex(Tail)) {
      guard.reset();
      for (const TRowTarget& m : plan.Rows) {
        {
          TEditGuard row(*this);
          MovePartContent(m.Source, m.Target, chain, BarByIndex(target), false, true);
        }
        PlaybackLock.LetWaitersIn();
      }
      guard.emplace(*this);
    } else {
      for (const TRowTarget& m : plan.Rows) MovePartContent(m.Source, m.Target, chain, BarByIndex(target), false, true);
    }
    MoveBarLevelContent(chain, BarByIndex(target), false, true, true);
    // The events that came in add their controller instances.
    barheadtyp* bar = BarByIndex(target);
    for (int32_t i = 0; bar && i < span; ++i, bar = bar->Next)
      for (TBarEventRec* ev : ListOf(bar->Events))
        if (ev->Type != kEvTempo && plan.Targets.Contains(ev->Part))
          if (TSinglePartData* part = Parts->FindPart(ev->Part))
            part->Controllers.AddKey(ev->Type, static_cast<uint16_t>(BarEventParam(*ev, 0)));
    held = std::move(next);
    current = held.get();
    target += span;
    if (!current) break;
  }
  Clip.Bars.reset();
  // The passages were fitted to their objects' places in the clip.
  if (BarsChanged.Set || (Clip.Kinds & 0x200)) RecalcTiming();
  FontsChanged = Fonts && Fonts->FontTable.size() != fontCount;
  return true;
}

// ---- Moving a clip's content into the song -----------------------------------------------

barheadtyp* Museq_D::AppendBarLike(const barheadtyp* meter) {
  if (BarIndex(Tail) + 1 >= kMaxSongBars) return nullptr;
  NewBarChain(1, Tail->Next, Tail, meter->Denominator, meter->Numerator, Tail->Keys.get(), BarsChanged);
  Tail = Tail->Next;
  Tail->ShownNumerator = meter->ShownNumerator;
  Tail->ShownDenominator = meter->ShownDenominator;
  return Tail;
}

// The font numbers of the clip's text symbols become the song's: a record
// equal to the clip's is reused, else the clip's record is appended.
void Museq_D::RemapClipFonts(Tclipstruc& Clip) {
  if (!Clip.Fonts || !Fonts || !(Clip.Kinds & 0x180)) return;
  std::vector<int32_t> chosen(Clip.Fonts->FontTable.size(), -1);
  auto mapFont = [&](int32_t number) {
    if (chosen[static_cast<size_t>(number)] >= 0) return chosen[static_cast<size_t>(number)];
    const auto wanted = Clip.Fonts->FontTable[static_cast<size_t>(number)].ToBytes();
    const size_t from = static_cast<size_t>(std::clamp<int32_t>(Fonts->PredefinedCount, 0,
                                                                static_cast<int32_t>(Fonts->FontTable.size())));
    int32_t result = -1;
    for (size_t i = from; i < Fonts->FontTable.size() && result < 0; ++i)
      if (Fonts->FontTable[i].ToBytes() == wanted) result = static_cast<int32_t>(i - from);
    if (result < 0) {
      Fonts->FontTable.push_back(Clip.Fonts->FontTable[static_cast<size_t>(number)]);
      result = static_cast<int32_t>(Fonts->FontTable.size() - 1 - from);
    }
    return chosen[static_cast<size_t>(number)] = result;
  };
  auto remap = [&](TSymbolNode* list) {
    for (TSymbolNode* s : ListOf(list)) {
      if (!((s->Kind >= 1 && s->Kind <= 15) || s->Kind == 25) || !s->Data || s->Data->Size() < 4) continue;
      uint8_t* d = s->Data->Data();
      const int32_t number = static_cast<int32_t>(d[0] | (d[1] << 8) | (d[2] << 16) | (uint32_t(d[3]) << 24));
      if (number < 0 || static_cast<size_t>(number) >= chosen.size()) continue;
      const uint32_t mapped = static_cast<uint32_t>(mapFont(number));
      for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>(mapped >> (8 * k));
    }
  };
  for (barheadtyp* b = Clip.Bars.get(); b; b = b->Next) {
    if (Clip.Kinds & 0x80)
      for (int32_t part = -1; NextUsedPart(b, part);)
        if (part >= 0) remap(PartFirstSymbol(b, part));
    if (Clip.Kinds & 0x100) remap(b->BarSymbols);
  }
}

}  // namespace quor
