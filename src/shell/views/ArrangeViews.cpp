/*
 * Forwards the controller's arrange operations to two windows, the desktop and the arrange page,
 * and carries the windows' callbacks back the other way. Each adapter owns its window and wires it
 * up in its constructor. The callbacks into the view test the view's hook when they run, so a hook
 * may be filled after construction or left empty. The callbacks of the page's shared state look up
 * the player, the program selector or the audio pool through QuorMan() on each call. Most other
 * methods pass straight through; the rest convert ticks, keys and placements, or guard against a
 * missing song or ruler.
 */
#include "shell/views/ArrangeViews.h"

#include <algorithm>

#include "widgets/WindowUtils.h"

#include "engine/QuorPlayer.h"
#include "instruments/InstrumentCollections.h"
#include "shell/QuorCEO.h"
#include "files/Sequence_D.h"
#include "song/PartDataUnit.h"
#include "windows/ArrPageCommon.h"
#include "windows/ArrPageRuler.h"
#include "windows/Arrange.h"
#include "widgets/WindowPlacement.h"
#include "windows/ArrangeDesk.h"

namespace quor {

TArrangeDeskAdapter::TArrangeDeskAdapter() : desk_(std::make_unique<windows::TArrangeDeskTop>()) {
  // Inside the lambda the name means the view's own member, not the desktop's field of the same
  // name. It is tested when the dock changes, so it may be filled after construction.
  desk_->MixerDockChanged = [this](bool docked) {
    if (MixerDockChanged) MixerDockChanged(docked);
  };
}

bool TArrangeDeskAdapter::IsVisible() const { return desk_->isVisible(); }

std::optional<TDeskPlacementRec> TArrangeDeskAdapter::Placement() const {
  std::optional<TWindowPlacementRec> normal = WindowPlacementOf(desk_.get());
  // Without a window placement there is no record at all; the visibility and dock width are not
  // reported on their own.
  if (!normal) return std::nullopt;
  TDeskPlacementRec rec;
  rec.Normal = normal->Normal;
  rec.WindowState = normal->WindowState;
  rec.Visible = desk_->isVisible();
  rec.DockWidth = desk_->MixerDockWidth();
  return rec;
}

void TArrangeDeskAdapter::RestorePlacement(const TDeskPlacementRec& rec) {
  TWindowPlacementRec normal;
  normal.Normal = rec.Normal;
  normal.WindowState = rec.WindowState;
  ApplyWindowPlacement(desk_.get(), normal, false);
  desk_->SetMixerDockWidth(rec.DockWidth);
  // Visibility comes last, so that a desktop about to appear already has its geometry and dock
  // width.
  desk_->setVisible(rec.Visible);
}

void TArrangeDeskAdapter::Show() { desk_->show(); }

bool TArrangeDeskAdapter::DockMixer(QWidget* mixer) {
  if (!mixer) return false;
  // The desktop has to know the mixer window before the drop is asked for; the drop's own result
  // tells the caller whether it docked.
  desk_->SetMixerWindow(mixer);
  return desk_->MixerDockPanelDockDrop(mixer);
}

TArrangeDeskAdapter::~TArrangeDeskAdapter() = default;

// Without a desktop the page is built with a null dock, and the step that tells the desktop about
// its page is left out.
TArrangePageAdapter::TArrangePageAdapter(TCrossOverGate& gate, windows::TArrangeDeskTop* desk)
    : page_(std::make_unique<windows::TArrPage>(desk ? desk->ArrangeTrackDock() : nullptr)) {
  page_->SetGate(&gate);
  if (desk) desk->SetArrangePage(page_.get());
  // An empty hook counts as false; otherwise the hook's answer goes back to the page.
  page_->KeyHandler = [this](uint16_t key, uint8_t shift) { return Hooks.KeyHandler && Hooks.KeyHandler(key, shift); };
  // With no factory set the page receives an empty pointer, so it has to cope with getting no
  // recorder.
  page_->MakeRecorder = [this](int32_t line) {
    return MakeRecorder ? MakeRecorder(line) : std::unique_ptr<TPartRecorder>();
  };
  page_->RearmRecorder = [this](TPartRecorder& recorder, int32_t line) {
    if (RearmRecorder) RearmRecorder(recorder, line);
  };
  page_->CurrentPartChanged = [this](windows::TArrPage* window) {
    if (Hooks.CurrentPartChanged) Hooks.CurrentPartChanged(window);
  };
  // Program-change lanes name their programs as the player knows them.
  page_->Common->Callbacks.ProgramName = [](int32_t line, int32_t program, int32_t word) {
    // Both the manager and its player may be null at the time of the call; the name is then empty.
    TQuorMan* man = QuorMan();
    TQuorPlayer* player = man ? man->Player() : nullptr;
    return player ? player->ProgramName(line, program, word) : std::string{};
  };
  // A program dragged from the channel program selector, prepared by the
  // player from its collection; the audio pool hears of placed waves.
  page_->Common->Callbacks.ProgramSelection = [](int32_t& plugInProgram, TGuid& collection, int32_t& programWord) {
    TQuorMan* man = QuorMan();
    return man && man->ProgramSelector() && man->ProgramSelector()->GetSelection(plugInProgram, collection, programWord);
  };
  page_->Common->Callbacks.PrepareProgram = [](int32_t line, const TGuid& collection, int32_t programWord) {
    TQuorMan* man = QuorMan();
    TQuorPlayer* player = man ? man->Player() : nullptr;
    TInstrumentCollectionList* list = man ? man->Collections() : nullptr;
    // A missing list and an unknown collection both end as a negative index. That keeps summary
    // null and the list untouched.
    const int32_t index = list ? list->IndexOfGuid(collection) : -1;
    const TDLSSummaryClass* summary = index >= 0 ? list->Items(index) : nullptr;
    // The key starts as the plain program word and is returned as such when there is no player or
    // the collection is not found. Otherwise PrepareProgram is given the chance to replace it.
    int32_t key = programWord;
    if (player && summary) player->PrepareProgram(line, programWord, summary, key);
    return key;
  };
  page_->Common->Callbacks.AudioPoolChanged = [](int32_t region, int32_t flags) {
    TQuorMan* man = QuorMan();
    if (man && man->AudioPool()) man->AudioPool()->WaveChanged(region, flags);
  };
}

TArrangePageAdapter::~TArrangePageAdapter() = default;

IArrangeState* TArrangePageAdapter::SharedState() { return page_->Common.get(); }

void TArrangePageAdapter::ShowPositionDisplay(bool show) {
  if (windows::TPositionDisplay* ruler = page_->RulerStrip()) ruler->setVisible(show);
}

int32_t TArrangePageAdapter::ActivePart() const { return page_->ActivePartKey; }

// A negative part key stands for no track, which is also how ActiveTrackIndex and
// StepPositionForward read ActivePartKey.
void TArrangePageAdapter::ClearActiveTrack() { page_->SetActiveTrack(-1); }

void TArrangePageAdapter::SetSong(Museq_D* song) { page_->SetSong(song); }

void TArrangePageAdapter::CollectStripHeights(TChanPositions& positions, int32_t& firstTop, const QWidget* mixerArea) const {
  page_->CollectStripHeights(positions, firstTop, mixerArea);
}

// Adds or removes, depending on the flag. Adding a window that is already listed, adding null and
// removing a window that is not listed all leave the list as it is.
void TArrangePageAdapter::AttachToolWindow(QWidget* window, bool remove) {
  auto& list = page_->FloatingWindows;
  const auto at = std::find(list.begin(), list.end(), window);
  if (remove) {
    if (at != list.end()) list.erase(at);
  } else if (window && at == list.end()) {
    list.emplace_back(window);
  }
}

void TArrangePageAdapter::ApplyStripHeights(const TChanPositions& positions, const QWidget* mixerArea) {
  page_->ApplyStripHeights(positions, mixerArea);
}

void TArrangePageAdapter::AddTrack(int32_t part, int32_t heightCode) { page_->AddTrack(part, heightCode); }

void TArrangePageAdapter::RemoveAllTracks() { page_->RemoveAllTracks(); }

void TArrangePageAdapter::RemoveTrack(int32_t part) { page_->RemoveTrack(part); }

void TArrangePageAdapter::RepaintTrack(int32_t part) { page_->RepaintTrack(part); }

void TArrangePageAdapter::InvalidateTrack(int32_t part) { page_->InvalidateTrack(part); }

void TArrangePageAdapter::TimingChanged(bool refit) { page_->TimingChanged(refit); }

void TArrangePageAdapter::ShowTempo() { page_->ShowTempo(); }

void TArrangePageAdapter::CursorChanged(const TBarPos& oldPos) {
  // The grid step is the song's, so without a song the ruler is not updated.
  if (Museq_D* song = page_->Song()) page_->UpdateRulerForPosition(oldPos, song->GridStep);
}

void TArrangePageAdapter::ActivateTopTrack() {
  // A page without tracks has no topmost one, and the active track then stays as it was.
  if (windows::TChandisplay* top = page_->TopmostTrack()) page_->SetActiveTrack(top->PartKey);
}

std::optional<TWindowPlacementRec> TArrangePageAdapter::Placement() const {
  TWindowPlacementRec rec;
  const QRect r = page_->geometry();
  // QRect's right() and bottom() are one less than left plus width and top plus height, so the far
  // edges are worked out from the size. A page at left 10 with width 200 gives 210, where right()
  // would give 209.
  rec.Normal = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  return rec;
}

void TArrangePageAdapter::TakeFocus() { page_->setFocus(); }

void TArrangePageAdapter::SetCompactHeaders(bool on) { page_->SetCompactHeaders(on); }

void TArrangePageAdapter::SelectionCleared() { page_->update(); }

void TArrangePageAdapter::RepaintPositionDisplay() {
  // The ruler draws from its back buffer: its content is drawn again.
  if (windows::TPositionDisplay* ruler = page_->RulerStrip()) {
    if (windows::TPositionPaintPanel* panel = ruler->Ruler()) panel->InvalidateContent();
    ruler->update();
  }
}

QWidget* TArrangeDeskAdapter::MenuWindow() const { return desk_.get(); }

bool TArrangePageAdapter::IsVisible() const { return page_->isVisible(); }

bool TArrangePageAdapter::StepCursorShown() const { return page_->isVisible(); }

void TArrangePageAdapter::StepPositionForward(bool withNote) {
  page_->StepPositionForward();
  // The entered note shows in the active track.
  if (withNote && page_->ActivePartKey >= 0) page_->RepaintTrack(page_->ActivePartKey);
}

// Reads the same shared value that MakeActiveDocument sets, so this turns false once another form
// is set there.
bool TArrangePageAdapter::IsActiveEditor() const { return GetActiveDocForm() == page_.get(); }

void TArrangePageAdapter::MakeActiveDocument() { SetActiveDocForm(page_.get()); }

void TArrangePageAdapter::RefreshRuler() { page_->RefreshRuler(); }

int32_t TArrangePageAdapter::TrackCount() const { return page_->TrackCount(); }

int32_t TArrangePageAdapter::ActiveTrackIndex() const {
  // ActivePartKey is a part key and not a row number, so it is looked up among the tracks; -1
  // means that no track is active.
  return page_->ActivePartKey < 0 ? -1 : page_->TrackIndexOfKey(page_->ActivePartKey);
}

void TArrangePageAdapter::ActivateTrackAt(int32_t index) {
  // An index outside the tracks is ignored: with 3 tracks, only 0, 1 and 2 change the active one.
  if (index >= 0 && index < page_->TrackCount()) page_->SetActiveTrack(page_->TrackKeyAtIndex(index));
}

void TArrangePageAdapter::ActivateTrackOf(int32_t part) { page_->SetActiveTrack(part); }

bool TArrangePageAdapter::PointerInside() const { return page_->isVisible() && page_->PointerInside(); }

void TArrangePageAdapter::MoveSongPosition(int32_t tick) {
  Museq_D* song = page_->Song();
  TBarPos pos;
  // Moves only when the tick converts to a position and its bar is not zero; bar 0 counts as no
  // position.
  if (song && song->TickToPosition(pos, false, tick) && pos.Bar) page_->MoveSongPosition(pos);
}

bool TArrangePageAdapter::TimeAxisRange(int32_t& left, int32_t& right) const {
  const windows::TTimePosControl& axis = *page_->Common->TimePos;
  // Without a song, or while the panel has no width, there are no edges to report, and left and
  // right keep the caller's values.
  if (!page_->Song() || axis.PanelWidth() <= 0) return false;
  left = axis.LeftTick();
  right = axis.RightTick();
  return true;
}

// Converts and tests the tick as MoveSongPosition does, but scrolls the view and leaves the song
// position alone.
void TArrangePageAdapter::CentreTimeAxis(int32_t tick) {
  Museq_D* song = page_->Song();
  TBarPos pos;
  // The scroll bar's handler moves the view and draws what moved.
  if (song && song->TickToPosition(pos, false, tick) && pos.Bar) page_->Common->TimePos->ScrollToCentre(pos);
}

void TArrangePageAdapter::MovePlayIndicator(int32_t from, int32_t to) {
  if (windows::TPositionDisplay* ruler = page_->RulerStrip()) ruler->Ruler()->MovePositionIndicator(from, to);
}

}  // namespace quor
