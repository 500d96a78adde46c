// The controller, SysEx, tempo, passage and playback pages of the
// properties window, and the Passage box the note, clip, event and symbol
// pages share.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>

#include "base/LangTable.h"
#include "base/QuorRegistry.h"
#include "engine/MidiCapture.h"
#include "files/Sequence_D.h"
#include "notation/MusObjProp.h"
#include "platform/Prompts.h"
#include "song/BarStructure.h"
#include "song/PassColl.h"
#include "song/SysexList.h"
#include "song/UndoStack.h"
#include "widgets/MyEdits.h"

namespace quor {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// ---------------------------------------------------------------------------
// Controller events

void TMusPropForm::FillController() {
  // The passage list is refreshed before the search below, so it is brought up to date even when
  // no selected bar event belongs to the current sheet and the method returns early.
  RefreshPassageList();
  QWidget* sheet = PageControl(TPropPages::Controller)->currentWidget();
  const TBarEventRec* first = nullptr;
  bool mixed = false;
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    // SheetApplies keeps out events that belong to another sheet, so they can neither supply the
    // shown value nor count as a difference. With shapes 2, 2 and 3 the first event gives 2 and
    // the third sets mixed, and the radio group then gets -1 instead of a shape.
    if (e.Kind != mokBarEvent || !SheetApplies(sheet, e)) continue;
    const auto* ev = static_cast<const TBarEventRec*>(e.Object);
    if (!first)
      first = ev;
    else if (ev->Shape != first->Shape)
      mixed = true;
  }
  if (!first) return;
  if (sheet == Sheet("ControllerCurveSheet")) {
    SetRadioItem(ControllerCurveGroup, mixed ? -1 : first->Shape);
  } else if (sheet == Sheet("SysexSheet")) {
    // The display holds the bytes of the first matching event even if several are selected.
    // UpdateSysexClick looks for its target with the same test in the same order, so edited text
    // goes back to the event it came from.
    SysexDisplay->clear();
    QStringList lines;
    for (const std::string& line : SysexToHexLines({MemChunkDataOrNil(first->Data.get()),
                                                     static_cast<size_t>(MemChunkSizeOrNil(first->Data.get()))}))
      lines << Q(line);
    SysexDisplay->setPlainText(lines.join('\n'));
  }
}

// The matching events are collected before anything is changed, so a click that applies to none of
// them leaves no undo entry behind.
void TMusPropForm::ControllerCurveRadiogroupClick(int32_t item) {
  if (Updating || !Common || !ObjectsAlive() || item < 0) return;
  Museq_D* song = Song();
  if (!song) return;
  QWidget* sheet = Sheet("ControllerCurveSheet");
  std::vector<TBarEventRec*> events;
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (e.Kind == mokBarEvent && SheetApplies(sheet, e)) events.push_back(static_cast<TBarEventRec*>(e.Object));
  }
  if (events.empty()) return;
  // The extent of the whole selection bounds the undo entry to the bars from StartBar to EndBar.
  // It has to be pushed before the loop writes the new shapes, or it would hold the changed state.
  TBarRange extent;
  objects_->GetExtent(extent);
  UndoStack().PushUndo(LangText(198), song, 0, extent.StartBar, extent.EndBar);
  for (TBarEventRec* ev : events) {
    ev->Shape = static_cast<uint8_t>(item);
    if (PartChanged) PartChanged(0, ev);
  }
}

// ---------------------------------------------------------------------------
// SysEx

void TMusPropForm::CalculateChecksumClick() {
  // The memo's selection joins lines with the paragraph separator.
  const std::string selected =
      SysexDisplay->textCursor().selectedText().replace(QChar::ParagraphSeparator, '\n').toStdString();
  // The result field is written after a failure as well, so it then shows whatever the call left
  // in result, and an old checksum does not stay beside a new selection.
  std::string result, error;
  if (!SysexChecksumOfSelection(selected, result, error)) Prompts().Message(error, "");
  SysexChecksum->setText(Q(result));
}

// The text goes through three stages: find the target event, parse all lines into one buffer, then
// replace the event's data in a single call. Any return before that call leaves the event as it
// was.
void TMusPropForm::UpdateSysexClick() {
  if (Updating || !ObjectsAlive()) return;
  QWidget* sheet = Sheet("SysexSheet");
  TBarEventRec* target = nullptr;
  for (int32_t i = 0; i < objects_->Count() && !target; ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (e.Kind == mokBarEvent && SheetApplies(sheet, e)) target = static_cast<TBarEventRec*>(e.Object);
  }
  if (!target) return;
  // An event may hold several messages, one a line: every line must pass
  // before any of them replaces the event's bytes.
  std::vector<uint8_t> all;
  for (QTextBlock block = SysexDisplay->document()->begin(); block.isValid(); block = block.next()) {
    const std::string line = block.text().toStdString();
    // Lines of blanks and tabs are skipped rather than parsed, so empty lines between messages
    // raise no error. Text made up of nothing else leaves the buffer empty and ends in the message
    // below.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    int32_t pos = 0, count = 0;
    std::string error;
    std::vector<uint8_t> bytes;
    if (!ParseSysexHex(line, pos, error, &bytes, count)) {
      Prompts().Message(error, "");
      return;
    }
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  if (all.empty()) {
    Prompts().Message(LangText(36), "");
    return;
  }
  SetBarEventData(*target, all.data(), static_cast<int32_t>(all.size()));
}

// ---------------------------------------------------------------------------
// Tempo

void TMusPropForm::FillTempo() {
  Museq_D* song = Song();
  bool have = false, mixed = false;
  double first = 0;
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (!e.Object || (e.Kind != mokTempoEvent && e.Kind != mokInitialTempo)) continue;
    // The initial tempo is recognised by its kind or by being the song's own InitialTempo object.
    // This must be settled before the cast, because that object is a TinitialTempo while the other
    // tempo events are TBarEventRec.
    const double t = e.Kind == mokInitialTempo || (song && e.Object == song->InitialTempo.get())
                         ? static_cast<const TinitialTempo*>(e.Object)->TempoValue
                         : TempoEventValue(*static_cast<const TBarEventRec*>(e.Object));
    if (!have) {
      first = t;
      have = true;
    } else if (t != first) {
      mixed = true;
    }
  }
  if (!have) return;
  // The number is set first so that the edit formats it. That text is then handed to SetEditText
  // together with the mixed flag: tempos 120, 120 and 96 pass the text for 120 with mixed true.
  TempoInput->setValue(first);
  SetEditText(TempoInput, TempoInput->text(), mixed);
}

// Besides the usual guards this needs the modified flag of the edit, so a change signal without
// typed input does not write one tempo over a mixed selection.
void TMusPropForm::TempoChangeval() {
  if (Updating || !Common || !ObjectsAlive() || !TempoInput->isModified()) return;
  Museq_D* song = Song();
  if (!song) return;
  // Clearing the flag here means that a further call for the same input returns at the guard and
  // pushes no second undo entry.
  TempoInput->setModified(false);
  const double value = static_cast<double>(TempoInput->value());
  // The timing follows whatever was stored, also when a step failed.
  auto refit = [song] {
    // The timing is recalculated before the audio clips are refitted from the head bar on, and
    // listeners are told last, when both are up to date.
    song->RecalcTiming();
    TBarPos start;
    start.Bar = song->Head;
    song->RefitAudioClips(start);
    song->NotifyChanged(TBigSet(1), 3, 512);
  };
  try {
    // The push is inside the try block too, so an exception from it also runs refit before it is
    // passed on to the caller.
    UndoStack().PushUndo(LangText(50), song, kPiecePlayArea, 0, -1);
    for (int32_t i = 0; i < objects_->Count(); ++i) {
      const TMusObjRef& e = objects_->Item(i);
      if (!e.Object) continue;
      // This test comes first for the same reason as in FillTempo: an entry may point to the
      // initial tempo object under another kind, and the cast in the second branch would then be
      // wrong.
      if (e.Kind == mokInitialTempo || e.Object == song->InitialTempo.get())
        static_cast<TinitialTempo*>(e.Object)->SetTempo(value);
      else if (e.Kind == mokTempoEvent)
        SetTempoEventValue(*static_cast<TBarEventRec*>(e.Object), value);
    }
  } catch (...) {
    refit();
    throw;
  }
  refit();
}

// ---------------------------------------------------------------------------
// Passages

void TMusPropForm::FillPassages() {
  const TPassage* first = nullptr;
  bool mixed = false;
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (e.Kind != mokPassage || !e.Object) continue;
    const auto* p = static_cast<const TPassage*>(e.Object);
    if (!first)
      first = p;
    else if (p->Name != first->Name)
      mixed = true;
  }
  if (first) SetEditText(PassageName, Q(first->Name), mixed);
}

// All selected passages receive the same name. Their parts are gathered in one set, so a single
// notification after the loop covers them all.
void TMusPropForm::PassageNameChange() {
  if (Updating || !Common || !ObjectsAlive()) return;
  Museq_D* song = Song();
  if (!song) return;
  const std::string name = PassageName->text().toStdString();
  TBigSet parts(1);
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (e.Kind != mokPassage || !e.Object) continue;
    auto* p = static_cast<TPassage*>(e.Object);
    p->Name = name;
    parts.Include(p->Part);
  }
  song->NotifyChanged(parts, 3, 8);
}

// Decides which selected objects the Passage box works on. The kind must lie between mokNote and
// mokPartSymbol, so the code depends on the order of those constants. When the form itself shows
// part symbols, the object must also belong to the current sheet.
bool TMusPropForm::PassageEntry(const TMusObjRef& e) const {
  if (e.Kind < mokNote || e.Kind > mokPartSymbol || !e.Object) return false;
  if (Kind == mokPartSymbol) return SheetApplies(PageControl(TPropPages::PartSymbol)->currentWidget(), e);
  return true;
}

void TMusPropForm::RefreshPassageList() {
  // The pages are built first because the next line already uses PassageBox.
  BuildPagesNow();
  if (PassageBox->isHidden() || !ObjectsAlive()) return;
  Museq_D* song = Song();
  if (!song || !song->Passages) return;
  int32_t a = -1;
  for (int32_t i = 0; i < objects_->Count() && a < 0; ++i)
    if (PassageEntry(objects_->Item(i))) a = i;
  if (a < 0) return;
  // Clearing and refilling the list changes its current index. With Updating set,
  // PassageListChange ignores that; the earlier value is put back at the end because a caller may
  // have set it already.
  const bool saved = Updating;
  Updating = true;
  PassageList->clear();
  const TMusObjRef& firstEntry = objects_->Item(a);
  const int32_t firstPassage = TGeneralMusObjArr::PassageOfObject(firstEntry.Object, firstEntry.Kind);
  std::vector<int32_t> parts;
  bool differ = false;
  for (int32_t i = a; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (!PassageEntry(e)) continue;
    if (std::find(parts.begin(), parts.end(), e.Part) == parts.end()) parts.push_back(e.Part);
    differ = differ || TGeneralMusObjArr::PassageOfObject(e.Object, e.Kind) != firstPassage;
  }
  // Sorting groups the passages by ascending part whatever the selection order: entries in parts
  // 3, 1, 3 give the list 1, 3.
  std::sort(parts.begin(), parts.end());
  int selected = -1;
  for (int32_t part : parts) {
    TPassageInPartList list(8);
    FillPassageInPartList(*song->Passages, part, list);
    for (int32_t j = list.Next(-1); j >= 0; j = list.Next(j)) {
      const TPassage* p = list.Entry(j).Passage;
      // The count before the item is added is the row it will get, so with two rows present the
      // match is row 2. If no passage has the key of the first entry, selected stays -1.
      if (p->Key == firstPassage) selected = PassageList->count();
      PassageList->addItem(Q(p->Name), p->Key);
    }
  }
  SetComboItem(PassageList, selected, differ);
  Updating = saved;
}

// Moves the selected objects of the passage's own part into the chosen passage, widens its range
// to cover them and lets the passages they left update their limits. The key comes from the item
// data, since names may repeat.
void TMusPropForm::PassageListChange(int32_t index) {
  if (Updating || !Common || !ObjectsAlive() || index < 0 || index >= PassageList->count()) return;
  Museq_D* song = Song();
  if (!song || !song->Passages) return;
  TPassage* p = song->Passages->FindPassage(PassageList->itemData(index).toInt());
  if (!p) return;
  TBarRange r = GetPassageRange(*p);
  int32_t a = -1;
  for (int32_t i = 0; i < objects_->Count() && a < 0; ++i)
    if (PassageEntry(objects_->Item(i))) a = i;
  if (a < 0) return;
  std::vector<int32_t> oldKeys;
  for (int32_t i = a; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (!PassageEntry(e) || e.Part != p->Part) continue;
    const int32_t old = TGeneralMusObjArr::PassageOfObject(e.Object, e.Kind);
    // Objects already in this passage are passed over. An empty oldKeys therefore means that
    // nothing moved, and the range, the limits and the notification are left alone.
    if (old == p->Key) continue;
    if (std::find(oldKeys.begin(), oldKeys.end(), old) == oldKeys.end()) oldKeys.push_back(old);
    TGeneralMusObjArr::SetPassageOfObject(e.Object, e.Kind, p->Key);
    TBarRange o;
    TGeneralMusObjArr::ObjectRange(e.Object, e.Kind, song->BarIndex(e.Bar), e.Bar, o);
    // The range starts as that of the passage and can only grow. For a passage over bars 4 to 8,
    // an object in bars 2 to 3 moves the start to bar 2 and leaves the end at 8. Ticks decide when
    // the end bars are equal.
    if (CompareBarRangeStart(o, r) < 0) SetBarRangeStart(r, o.StartBar, o.StartTick);
    if (o.EndBar > r.EndBar || (o.EndBar == r.EndBar && o.EndTick > r.EndTick)) SetBarRangeEnd(r, o.EndBar, o.EndTick);
  }
  if (!oldKeys.empty()) {
    SetPassageRange(*p, r);
    const int32_t part = p->Part;
    // This has to follow the loop that reassigns the objects, as the old passages are updated for
    // what they still contain. Keys below kFirstPassageKey are skipped.
    for (int32_t old : oldKeys)
      if (old >= kFirstPassageKey) song->UpdatePassageLimits(old, nullptr, false);
    song->NotifyPartChanged(part, 3, 8);
  }
  RefreshPassageList();
}

// The new passage gets the range of the first usable entry. PassageListChange then does the real
// assignment and widens the range for the remaining objects of that part.
void TMusPropForm::AssignToNewPassageClick() {
  if (Updating || !Common || !ObjectsAlive()) return;
  Museq_D* song = Song();
  if (!song || !song->Passages) return;
  int32_t a = -1;
  for (int32_t i = 0; i < objects_->Count() && a < 0; ++i)
    if (PassageEntry(objects_->Item(i))) a = i;
  if (a < 0) return;
  const TMusObjRef& e = objects_->Item(a);
  TBarRange r;
  TGeneralMusObjArr::ObjectRange(e.Object, e.Kind, song->BarIndex(e.Bar), e.Bar, r);
  const int32_t key =
      song->Passages->AddPassage(0, LangText(75), e.Part, r.StartBar, r.StartTick, r.EndBar, r.EndTick);
  {
    // Selecting the new row would otherwise run PassageListChange from the signal. It is called
    // once by hand below, after Updating is restored, because it returns at once while the flag is
    // set.
    const bool saved = Updating;
    Updating = true;
    PassageList->addItem(Q(LangText(75)), key);
    PassageList->setCurrentIndex(PassageList->count() - 1);
    Updating = saved;
  }
  PassageListChange(PassageList->count() - 1);
}

// ---------------------------------------------------------------------------
// Playback settings

void TMusPropForm::FillPlayback() {
  SyxSkipReplay->setChecked(SysexFlags() & kSysexSkipInitial);
  SyxAfterEndPlay->setChecked(SysexFlags() & kSysexSendAfterPlay);
}

void TMusPropForm::SyxFlagsClick() {
  if (Updating) return;
  // The reference writes straight into the shared setting. The masks change two bits and keep the
  // others, so flags not shown on this page survive the save.
  int32_t& flags = SysexFlags();
  flags = SyxSkipReplay->isChecked() ? (flags | kSysexSkipInitial) : (flags & ~kSysexSkipInitial);
  flags = SyxAfterEndPlay->isChecked() ? (flags | kSysexSendAfterPlay) : (flags & ~kSysexSendAfterPlay);
  QuorRegistry().SaveSysexSetting(flags);
}

}  // namespace quor
