/*
 * Turns incoming MIDI notes into a chord and files it under a typed name in the chord creator's
 * tables. CaptureChord gathers the keys that are down, and the first release opens a short window.
 * If that window runs out undisturbed, EndReleaseWindow copies the keys to lastChord_, which
 * IncludeButtonClick later stores. The clock decides when the window is over and the timer merely
 * prompts the check, so both a timer event and a new message can end it. The list of user chords
 * is rebuilt from the creator after each change, because its rows carry indexes into the creator's
 * collection.
 */
#include "notation/LearnChordDia.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <chrono>

#include "base/LangTable.h"
#include "engine/MidiCapture.h"
#include "layout/NoteNameParsing.h"
#include "notation/ChordNoteNames.h"
#include "platform/Prompts.h"
#include "widgets/LocaliseForm.h"

namespace quor {

namespace {

// A steady clock does not jump when the system time is set, so the release window keeps its
// length.
class TSteadyClock : public ICaptureClock {
 public:
  int64_t NowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};
const TSteadyClock kSteadyClock;

TLearnChordDia* gLearnChordDia = nullptr;

// A pitch class spelled in C major.
std::string NameInC(int32_t pitchClass) { return NoteNameText(NoteDegreeInKey(0, pitchClass), pitchClass); }

// Compares through QString so that case folding covers more than ASCII letters: "Cmaj7" and
// "CMAJ7" count as one name.
bool SameName(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

TLearnChordDia::TLearnChordDia(QWidget* parent, const std::filesystem::path& file)
    : QDialog(parent), clock_(&kSteadyClock) {
  setObjectName("LearnChordDia");
  setFont(QFont("Tahoma", 8));
  setFixedSize(318, 306);
  Lab_notesentered = new QLabel(this);
  Lab_notesentered->setObjectName("Lab_notesentered");
  Lab_notesentered->setGeometry(12, 10, 140, 16);
  NotesEntered = new QLabel(this);
  NotesEntered->setObjectName("NotesEntered");
  NotesEntered->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  NotesEntered->setGeometry(12, 28, 294, 22);
  Lab_chordname = new QLabel(this);
  Lab_chordname->setObjectName("Lab_chordname");
  Lab_chordname->setGeometry(12, 58, 140, 16);
  ChordNameEntry = new QLineEdit(this);
  ChordNameEntry->setObjectName("ChordNameEntry");
  ChordNameEntry->setGeometry(12, 76, 200, 22);
  IncludeButton = new QPushButton(this);
  IncludeButton->setObjectName("IncludeButton");
  IncludeButton->setGeometry(222, 75, 84, 24);
  Lab_userdef = new QLabel(this);
  Lab_userdef->setObjectName("Lab_userdef");
  Lab_userdef->setGeometry(12, 108, 140, 16);
  UserList = new QListWidget(this);
  UserList->setObjectName("UserList");
  UserList->setGeometry(12, 126, 200, 168);
  DeleteButton = new QPushButton(this);
  DeleteButton->setObjectName("DeleteButton");
  DeleteButton->setGeometry(222, 126, 84, 24);
  CloseButton = new QPushButton(this);
  CloseButton->setObjectName("CloseButton");
  CloseButton->setGeometry(222, 270, 84, 24);
  LocaliseForm(this, {{"", 866},
                      {"Lab_notesentered", 860},
                      {"Lab_chordname", 861},
                      {"Lab_userdef", 862},
                      {"IncludeButton", 863},
                      {"DeleteButton", 864},
                      {"CloseButton", 865}});
  connect(IncludeButton, &QPushButton::clicked, this, [this] { IncludeButtonClick(); });
  connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteButtonClick(); });
  connect(CloseButton, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
  releaseTimer_ = new QTimer(this);
  releaseTimer_->setSingleShot(true);
  connect(releaseTimer_, &QTimer::timeout, this, [this] { CheckReleaseWindow(); });
  creator_ = file.empty() ? std::make_unique<TChordCreator>() : std::make_unique<TChordCreator>(file);
  gLearnChordDia = this;
}

TLearnChordDia::~TLearnChordDia() {
  // An older dialog may be destroyed after a newer one was made; it must not clear the pointer
  // that now belongs to the newer one.
  if (gLearnChordDia == this) gLearnChordDia = nullptr;
}

// Null puts the steady clock back, so clock_ can be used without a test.
void TLearnChordDia::SetClock(const ICaptureClock* clock) { clock_ = clock ? clock : &kSteadyClock; }

void TLearnChordDia::showEvent(QShowEvent* event) {
  NotesEntered->clear();
  ChordNameEntry->clear();
  FillUserList();
  QDialog::showEvent(event);
}

void TLearnChordDia::CaptureChord(int32_t message) {
  // The window's time may be up although the timer has not fired yet. Checking first takes the
  // finished chord before this message can disturb it.
  CheckReleaseWindow();
  int32_t key = 0, velocity = 0;
  if (windowOpen_) {
    if (MidiMsgIsNoteOff(message, key)) {
      released_.Include(key);
      // Each further release restarts the full 200 ms, so a slowly rolled release still counts as
      // one chord. The key stays in held_ as well, since the chord is read from there.
      windowEnd_ = clock_->NowMs() + kReleaseWindowMs;
      releaseTimer_->start(static_cast<int>(kReleaseWindowMs));
      return;
    }
    // Another kind of message interrupts the release, and no chord is taken. With C, E and G down,
    // letting go of E and pressing F at once leaves C, G and F held. The message itself is then
    // handled below as usual.
    CloseReleaseBurst();
  }
  if (!MidiMsgIsNote(message, key, velocity)) return;
  // A note with velocity 0 falls through to the release branch.
  if (velocity > 0) {
    held_.Include(key);
    return;
  }
  released_.Include(key);
  windowOpen_ = true;
  windowEnd_ = clock_->NowMs() + kReleaseWindowMs;
  releaseTimer_->start(static_cast<int>(kReleaseWindowMs));
}

void TLearnChordDia::CheckReleaseWindow() {
  if (!windowOpen_) return;
  const int64_t left = windowEnd_ - clock_->NowMs();
  if (left <= 0) {
    // A timer may fire a little early. If the window ends at 1200 and it is 1190, the timer is
    // started again for the remaining 10 ms. A timer still running is left alone.
    EndReleaseWindow();
  } else if (!releaseTimer_->isActive()) {
    releaseTimer_->start(static_cast<int>(left));
  }
}

void TLearnChordDia::EndReleaseWindow() {
  // The chord has to be copied before CloseReleaseBurst takes the released keys out of held_. Keys
  // still down belong to the chord too.
  lastChord_ = held_;
  if (!held_.Empty()) {
    TPitchList list;
    const int32_t n = PitchSetToList(held_, list);
    std::string text;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t p = list[static_cast<size_t>(i)];
      // Key 60 gives pitch class 0 and octave number 5, as octaves are counted from key 0.
      text += " " + NameInC(p % 12) + std::to_string(p / 12);
    }
    NotesEntered->setText(QString::fromStdString(text));
  }
  CloseReleaseBurst();
}

void TLearnChordDia::CloseReleaseBurst() {
  // Keys that were not released stay in held_ and become part of the next chord.
  held_.Remove(released_);
  released_ = {};
  windowOpen_ = false;
  releaseTimer_->stop();
}

void TLearnChordDia::IncludeButtonClick() {
  if (lastChord_.Empty()) return;
  const std::string typed = ChordNameEntry->text().toStdString();
  // A name without a root is never stored; asking to replace a chord for it
  // would only delete that chord.
  int32_t position = 1, count = 0;
  if (ParseChordRoot(typed, position, count).empty()) return;
  auto askReplace = [&](const std::string& existing) {
    if (SameName(existing, typed)) {
      Prompts().Message(LangText(284), "");
      return false;
    }
    return Prompts().YesNo(this, LangText(282), LangText(283) + " " + existing, kPromptIconQuestion);
  };
  std::string known;
  // A built-in chord with the same notes is only asked about; the deletions below concern user
  // chords.
  if (creator_->AppChordName(lastChord_, 0, known) >= 0 && !askReplace(known)) return;
  // While LearnChord refuses, one user chord with these notes is found, confirmed and deleted, and
  // the attempt is repeated. The loop also ends when no such chord is found or the user declines.
  for (;;) {
    if (creator_->LearnChord(true, lastChord_, typed)) {
      FillUserList();
      return;
    }
    const int32_t index = creator_->UserChordName(lastChord_, 0, known);
    if (index < 0 || !askReplace(known)) return;
    creator_->DeleteUserChord(index);
  }
}

void TLearnChordDia::DeleteButtonClick() {
  QListWidgetItem* item = UserList->currentItem();
  if (!item) return;
  // The index comes from the item, not from the row number, as FillUserList may skip chords. The
  // refill afterwards renews the indexes of the remaining items.
  creator_->DeleteUserChord(item->data(Qt::UserRole).toInt());
  FillUserList();
}

void TLearnChordDia::FillUserList() {
  UserList->clear();
  const TUserchordColl& chords = creator_->UserChords;
  for (int32_t i = 0; i < chords.Count(); ++i) {
    const TUserChord* chord = chords[i];
    if (!chord) continue;
    // Moves the root to C so that the chords are listed in one key. Root 7 gives a shift of 5,
    // which takes offset 7 to 12, pitch class 0; the outer modulo turns the 12 of root 0 into 0.
    const int32_t shift = (12 - chord->Root % 12) % 12;
    TChordNoteSet set;
    for (uint8_t offset : chord->Pattern) set.Include(offset + shift);
    std::string name;
    if (creator_->UserChordName(set, 0, name) < 0) continue;
    std::string line = name + "\t";
    for (uint8_t offset : chord->Pattern) line += " " + NameInC((offset + shift) % 12);
    auto* item = new QListWidgetItem(QString::fromStdString(line), UserList);
    item->setData(Qt::UserRole, i);
  }
}

TLearnChordDia* LearnChordDia() { return gLearnChordDia; }

bool LearnChordDiaVisible() { return gLearnChordDia && gLearnChordDia->isVisible(); }

void PassInputToLearnChordDia(const TCaptureEntryRec& entry) {
  if (!gLearnChordDia || entry.Kind != kCaptureShort) return;
  // Packs the bytes with the status lowest: 0x90, 60 and 100 become 0x643C90.
  gLearnChordDia->CaptureChord(entry.Bytes[0] | entry.Bytes[1] << 8 | entry.Bytes[2] << 16);
}

}  // namespace quor
